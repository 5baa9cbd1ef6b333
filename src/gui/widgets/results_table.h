#pragma once

// The results table of the "Analyze Duplicates" tab: a model that shows the rows
// of a comparison or of a duplicate search filtered and stably sorted, and the view
// that holds it, with widths that follow the zoom and a two-entry row menu.

#include "gui/workers/compare_worker.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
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

struct ResultRows;
struct ColumnRanks;

// What a filter keeps: rows whose folded file name or location holds the folded
// text, whose found-in equals `found_in` (any when none) and, with `hide_empty`,
// whose size is not 0.
struct ResultFilter {
    QString text;
    std::optional<QString> found_in;
    bool hide_empty = false;
};

// The model of the results table. A large table ranks its rows for a sort and
// matches them against a filter text on a thread of its own, so that neither a
// header click nor a key press in the filter waits for the whole table: the
// operations are applied in the order they were asked for, each as soon as what
// it needs is ready, and what they show is exactly what doing them at once
// shows. A filter asked for while earlier ones wait replaces them.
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
    // From this many rows on, sorts and text filters are worked out off the
    // window thread.
    static constexpr int BACKGROUND_ROWS = 20000;

    explicit ResultsModel(QObject* parent = nullptr);
    ~ResultsModel() override;

    // Replaces every row (one model reset); all are visible, in the current sort,
    // until the next filter. The list is kept as given: rows are told apart by
    // their place in it, never by their fields. A large table shows the new rows
    // in the order given until their sort is ready.
    void set_results(QList<CompareResultRow> rows);
    void set_results(QList<DuplicateResultRow> rows);

    // Applies everything asked for before, then this filter, before it returns;
    // keeps the current sort. Returns the number of visible rows.
    int set_filter(const QString& text, const std::optional<QString>& found_in, bool hide_empty);
    // The same filter, applied once it is worked out (at once on a small table);
    // filter_applied tells when.
    void request_filter(const ResultFilter& filter);

    // A negative column goes back to arrival order among the visible rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Whether an asked-for sort or filter is still being worked out.
    bool busy() const { return !pending_.empty(); }
    // Tables of at least `rows` rows work in the background (tests lower it).
    void set_background_rows(int rows) { background_rows_ = rows; }
    // The view's selection, which a sort or a filter carries over by the
    // records it holds.
    void follow_selection(QItemSelectionModel* selection) { selection_ = selection; }

    int total_count() const;
    // The record shown at a visible row, and its set number (none for comparison rows).
    const CompareResultRow& result_at(int row) const;
    std::optional<std::int64_t> set_at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // After every filter that is applied, with the number of visible rows.
    void filter_applied(int visible);

private:
    struct Mailbox;
    // Runs, on the model's thread, the answers the mailbox holds.
    Q_INVOKABLE void take_mail();
    using Ranks = std::shared_ptr<const std::vector<int>>;
    using RankOrder = std::shared_ptr<const ColumnRanks>;
    // A sort or a filter that was asked for, waiting for what it needs.
    struct Op {
        bool filter = false;
        // A sort: the column asked for. A filter: the sort its rows are shown in.
        std::optional<int> column;
        Qt::SortOrder order = Qt::AscendingOrder;
        ResultFilter wanted;
        // A filter's rows, in arrival order, once matched.
        Ranks matches;
        // A sort's rows in their new order, once worked out (in the background).
        Ranks ordered;
        std::shared_ptr<std::atomic<bool>> ordering;
        quint64 serial = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    void replace_rows(std::shared_ptr<const ResultRows> rows);
    bool in_background() const;
    void enqueue(Op op);
    // Applies the waiting operations whose inputs are ready, in order; starts the
    // work the first waiting one needs. `now` works everything out at once.
    void drain(bool now);
    bool ready(Op& op, bool now);
    void apply(const Op& op);
    void start_ranks(int column);
    void take_ranks(quint64 generation, int column, RankOrder ranks);
    void take_matches(quint64 generation, quint64 serial, Ranks matches);
    void start_ordering(Op& op);
    void take_ordered(quint64 generation, quint64 serial, Ranks ordered);
    void cancel_all();
    void relayout(std::vector<int> visible);
    void relayout_rows(std::vector<int> visible);
    // Which records the selection holds (empty when none), the selection cleared;
    // and the same records selected again where the rows now show them.
    std::vector<bool> take_selected_records();
    void select_records(const std::vector<bool>& records);

    // The caller's rows, shared with the work in the background; never changed.
    std::shared_ptr<const ResultRows> rows_;
    quint64 generation_ = 0;
    // The rows on display, as places in the list above, in display order.
    std::vector<int> visible_results_;
    std::optional<int> sort_column_;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    // Per column, the rows in rank order, kept for the column in use; and the
    // rankings under way.
    std::array<RankOrder, 7> ranks_{};
    std::array<std::shared_ptr<std::atomic<bool>>, 7> ranking_{};
    std::deque<Op> pending_;
    quint64 next_serial_ = 0;
    int background_rows_ = BACKGROUND_ROWS;
    std::shared_ptr<Mailbox> mailbox_;
    QPointer<QItemSelectionModel> selection_;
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
    // As apply_filter, applied once worked out: the model's filter_applied tells.
    void request_filter(const ResultFilter& filter);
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
