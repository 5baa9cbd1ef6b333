#pragma once

// The results table of the "Analyze Duplicates" tab: a model that shows the rows
// of a comparison or of a duplicate search filtered and stably sorted, and the view
// that holds it, with widths that follow the zoom and a two-entry row menu.

#include "gui/workers/compare_worker.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QHeaderView;
class QTableView;

namespace mervak {

// One row per copy of a duplicate set: the keys of a comparison row plus the
// number of the copy's set.
struct DuplicateResultRow : CompareResultRow {
    std::int64_t set = 0;

    friend bool operator==(const DuplicateResultRow&, const DuplicateResultRow&) = default;
};

// A MODIFIED cell: the local "yyyy-MM-dd HH:mm" of `modified` seconds after the
// epoch, seconds dropped; empty for no time and for a time no calendar date holds.
QString format_modified(std::optional<double> modified);

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int FILENAME = 0;
    static constexpr int LOCATION = 1;
    static constexpr int FOUND_IN = 2;
    static constexpr int COPIES = 3;
    static constexpr int SIZE = 4;
    static constexpr int SET = 5;
    static constexpr int MODIFIED = 6;
    static constexpr std::array<const char*, 7> COLUMN_LABELS{
        "FILENAME", "LOCATION", "FOUND IN", "COPIES", "SIZE", "SET", "MODIFIED"};
    // The FILENAME cell gives its row's path under this role.
    static constexpr int PATH_ROLE = Qt::UserRole;
    static const QString SET_HEADER_TOOLTIP;

    explicit ResultsModel(QObject* parent = nullptr);

    // Replaces every row (one model reset); all are visible, in the current sort,
    // until the next filter. The list is kept as given: rows are told apart by
    // their place in it, never by their fields.
    void set_results(QList<CompareResultRow> rows);
    void set_results(QList<DuplicateResultRow> rows);

    // Shows the rows whose folded file name or location holds the folded text, whose
    // found-in equals `found_in` (any when none) and, with `hide_empty`, whose size
    // is not 0; keeps the current sort. Returns the number of visible rows.
    int set_filter(const QString& text, const std::optional<QString>& found_in, bool hide_empty);

    // A negative column goes back to arrival order among the visible rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int total_count() const;
    // The record shown at a visible row, and its set number (none for comparison rows).
    const CompareResultRow& result_at(int row) const;
    std::optional<std::int64_t> set_at(int row) const;

    std::optional<int> sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    const CompareResultRow& record(int arrival) const;
    std::optional<std::int64_t> set_of(int arrival) const;
    void replace_rows();
    void relayout(std::vector<int> visible);
    void apply_sort();

    // The caller's rows, one of the two lists in use; implicitly shared, never changed.
    QList<CompareResultRow> compare_rows_;
    QList<DuplicateResultRow> duplicate_rows_;
    bool duplicates_ = false;
    // The rows on display, as places in the list above, in display order.
    std::vector<int> visible_results_;
    std::optional<int> sort_column_;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

class ResultsTable : public QWidget {
    Q_OBJECT
public:
    // Design widths of FILENAME to SET; MODIFIED stretches. SET shows a six-digit
    // set number ("100,000") whole at every zoom, cell padding included.
    static constexpr std::array<int, 6> COLUMN_WIDTHS{200, 290, 200, 70, 90, 90};
    static constexpr int ROW_HEIGHT = 34;

    explicit ResultsTable(QWidget* parent = nullptr);
    ~ResultsTable() override;

    void populate_results(QList<CompareResultRow> results);
    void populate_results(QList<DuplicateResultRow> results);
    int apply_filter(const QString& text, const std::optional<QString>& found_in, bool hide_empty);
    int total_row_count() const;
    void clear_results();
    QTableView* get_table_widget() const { return table; }

    ResultsModel* model;
    QTableView* table;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_ui();
    void apply_scaled_sizes();
    void show_context_menu(const QPoint& position);

    std::optional<double> applied_scale_;
    QHeaderView* header_ = nullptr;
    // Each sized column's last width while it was shown: a hidden column reports 0.
    std::array<int, 6> shown_widths_{};
    QPointer<QTableView> own_table_;
};

} // namespace mervak
