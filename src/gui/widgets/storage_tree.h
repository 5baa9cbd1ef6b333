#pragma once

// The storage tree: the result view of the storage tab and the store behind it.
// Every folder record of a run is kept in light maps; rows exist only for the
// analysed folder, its direct subfolders and the folders the user opened. A
// folder's own files are read from disk the first time it is opened, off the
// window thread: its "Loading…" row stands until they are shown, a slice of rows
// per turn of the event loop.
//
// StorageTreeWidget is a holder, never laid out or shown: the tab places only
// the view that get_tree_widget returns.

#include "data_types/storage_records.h"
#include "platform/file_system.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHeaderView;
class QTimer;
class QTreeWidget;

namespace mervak {

// "0%", "<1%", "12%" (halves to even, no upper bound).
QString format_share(double share);

namespace storage_tree {

// Columns.
inline constexpr int NAME = 0;
inline constexpr int FILES = 1;
inline constexpr int FOLDERS = 2;
inline constexpr int SIZE = 3;
inline constexpr int SHARE = 4;
inline constexpr int COLUMN_COUNT = 5;

// Item data roles. Qt::UserRole on NAME holds every row's path.
inline constexpr int PATH_ROLE = Qt::UserRole;
inline constexpr int SORT_ROLE = Qt::UserRole + 1;
inline constexpr int IS_FILE_ROLE = Qt::UserRole + 2;
inline const QString PLACEHOLDER = QStringLiteral("__placeholder__");
inline constexpr std::int64_t BELOW_EMPTY = -1;

// Geometry, in design pixels (through px at every use).
inline constexpr int BAR_WIDTH = 120;
inline constexpr int BAR_HEIGHT = 6;
inline constexpr int BAR_GAP = 16;
inline constexpr int PERCENT_WIDTH = 44;
inline constexpr int NUMBER_COLUMN_WIDTH = 94;
inline constexpr int SHARE_COLUMN_PADDING = 18;
inline constexpr int HEADER_RIGHT_PADDING = 22;
// Least space kept left of the widest figure of a number column.
inline constexpr int FIGURE_LEFT_GAP = 6;
// The share bar's corner radius, in real pixels at every zoom.
inline constexpr double SHARE_BAR_RADIUS = 3.0;

inline constexpr double SMALLEST_SHOWN_SHARE = 0.01;
inline const QString NO_ACCESS = QStringLiteral("No access");
inline const QString NOT_COUNTED = QStringLiteral("\u2014");
inline const QString LOADING = QStringLiteral("Loading\u2026");
inline const QString SHARE_LEGEND = QStringLiteral(
    "SHARE is the percentage of the scanned folder's size, not of the parent folder");
inline const QString COUNT_LEGEND =
    QStringLiteral("ALL FILES and FOLDERS count everything inside a folder, at every depth");
inline const QString SHARE_HEADER_TOOLTIP =
    SHARE_LEGEND + QStringLiteral(". Hover a row for its exact figure.");
inline const QString FILES_HEADER_TOOLTIP =
    QStringLiteral("Every file in the folder, including those in all the folders below it");
inline const QString FOLDERS_HEADER_TOOLTIP =
    QStringLiteral("Every folder below this one, at every depth");
inline constexpr std::int64_t LARGE_EXPANSION_ROW_THRESHOLD = 5000;

} // namespace storage_tree

// One row of the tree: a folder, a folder that could not be opened, a listed file,
// or the "Loading…" row that a folder holds until its content has rows. Its texts,
// path, file mark and sort keys are answered from a few plain members (under their
// roles, as any item's data), so a folder of ten thousand files builds and sorts
// its rows without a variant or a stored text per cell. A row keeps one text: a
// file row its name (its path is its folder's path joined with the name), a folder
// row its path, whose last part is its name. The name's lower case, the sort key,
// is made as rows are compared, never kept. What few rows have (a name apart from
// the path, a path tail apart from the name, keys set by hand) is kept among the
// item's own data.
class StorageItem : public QTreeWidgetItem {
public:
    static constexpr int ITEM_TYPE = QTreeWidgetItem::UserType + 1;
    enum class Kind : std::uint8_t { Folder, Unopened, File, Placeholder };

    explicit StorageItem(Kind kind = Kind::Folder) : QTreeWidgetItem(ITEM_TYPE), kind_(kind) {}

    // A folder row (an unopened one when the record has a reason).
    static StorageItem* folder(const NodeInfo& node_info);
    // A file row; `path_tail` is the last part of its path when that differs from
    // the shown name (a name that is no valid UTF-8), else empty.
    static StorageItem* file(QString name, std::int64_t size_bytes, QString path_tail = {});
    static StorageItem* placeholder();

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    bool operator<(const QTreeWidgetItem& other) const override;

    // The view's row order by `column`: folders above files in both directions,
    // raw keys where both rows have them, else the display texts.
    static bool less(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column,
                     bool descending);

    Kind kind() const { return kind_; }
    bool is_file() const { return kind_ == Kind::File; }
    bool is_placeholder() const { return kind_ == Kind::Placeholder; }
    bool is_folder() const { return kind_ == Kind::Folder || kind_ == Kind::Unopened; }
    // The folder's path, a file's full path, or the placeholder marker.
    QString path() const;
    // A file row's last path part.
    QString path_tail() const;
    std::int64_t size_bytes() const { return size_; }

private:
    friend class StorageFolderRow;
    // Where the rare texts and keys are kept, among the item's own data.
    enum : int {
        NAME_APART_ROLE = Qt::UserRole + 64,
        PATH_APART_ROLE,
        NAME_KEY_ROLE,
        SHARE_KEY_ROLE,
        FILES_KEY_ROLE,
        FOLDERS_KEY_ROLE
    };
    // Bits of apart_.
    enum : std::uint8_t {
        HAS_PATH = 1,       // a folder's path, or a path set on a file row by hand
        NAME_APART = 2,     // a folder's name that is not its path's tail
        PATH_APART = 4,     // a file's path tail (or path) apart from its name
        OWN_NAME_KEY = 8,   // a name key set by hand
        OWN_SHARE_KEY = 16, // a share key set by hand (else the size)
        COUNTS_HELD = 32,   // a folder row made with room for its counts
        COUNTS_EMPTY = 64,  // a file row's counts: below every folder's
        COUNTS_APART = 128  // counts set by hand on a row without room for them
    };
    bool has_path() const { return (apart_ & HAS_PATH) != 0; }
    QString name() const;
    // The name without a copy, when the row keeps it in its own text.
    std::optional<QStringView> name_view() const;
    QString apart(int role) const;
    // Keeps `name` and `path` (a file's: the tail or a path set by hand) the way
    // the row's kind keeps them.
    void keep(const QString& name, const QString& path);
    std::optional<std::int64_t> key(int column) const;
    // The count of files (0) or folders (1) below the row.
    std::int64_t count(int which) const;

    // The small members first: they sit in the base's tail padding.
    std::uint8_t has_keys_ = 0;  // bit 0: NAME, bits 1 to 4: FILES to SHARE
    std::uint8_t apart_ = 0;     // the bits above
    std::uint8_t name_size_ = 0; // a folder's name: the last name_size_ units of text_
    Kind kind_;
    QString text_; // a file's name, a folder's path
    std::int64_t size_ = 0;
    // A folder row's counts follow these members (StorageFolderRow): a file row,
    // most of the rows, has no room for them.
};

class StorageTreeWidget;
class SortingPause;

// Off the window thread: what one folder's listing gave for its file rows.
struct FileListing;
class FileLister;

// FILES, FOLDERS and SIZE: right-aligned figures ending under their header label.
class NumberCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NumberCellDelegate(StorageTreeWidget* tree);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QColor text_colour(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    StorageTreeWidget* tree_;
};

// SHARE: a bar and a percentage, with the exact figure as tooltip.
class ShareDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ShareDelegate(StorageTreeWidget* tree);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    static void draw_text(QPainter* painter, const QStyleOptionViewItem& option,
                          const QRectF& text_rect, const QString& text);

private:
    StorageTreeWidget* tree_;
};

class StorageTreeWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t DEFAULT_EXPAND_DEPTH = 1;

    explicit StorageTreeWidget(QWidget* parent = nullptr);
    // Frees the rows that never reached the view, then the view itself when
    // nothing else took it.
    ~StorageTreeWidget() override;

    QTreeWidget* get_tree_widget() const { return tree_; }

    // --- state the tab reads and writes ---
    // Whether opening a folder lists its hidden files; written before each run.
    bool include_hidden = false;
    // Every record of the current run, in arrival order.
    const std::vector<NodeInfo>& records() const { return records_; }
    const NodeInfo* node(const QString& path) const;
    std::int64_t root_size_bytes() const { return root_size_bytes_; }
    bool is_populating() const { return populating_; }
    // Every row that exists for a folder (in the view or waiting for its parent).
    QTreeWidgetItem* folder_item(const QString& path) const { return loaded_items_.value(path); }
    qsizetype loaded_item_count() const { return loaded_items_.size(); }
    bool files_listed(const QString& path) const { return files_listed_.contains(path); }
    // The size of a listed file that has its row, by its path.
    std::optional<std::int64_t> file_size(const QString& path) const;
    qsizetype file_row_count() const { return file_rows_; }
    // Whether an opened folder's files are still being read or shown.
    bool listing_files() const { return !pending_listings_.isEmpty(); }
    // Whether a bulk expansion is still loading or opening its rows.
    bool expanding() const { return bulk_ != nullptr; }

    // --- the run ---
    void clear_tree();
    void add_node(const NodeInfo& node_info);
    void finish_population();
    // total_nodes, loaded_items, memory_saved_percent.
    QMap<QString, std::int64_t> get_stats() const;

    // --- queries of the cell painters ---
    double share_of(const QString& path) const;
    std::optional<double> share_of_index(const QModelIndex& index) const;
    std::optional<QString> share_tooltip_of_index(const QModelIndex& index) const;
    bool is_unopened_index(const QModelIndex& index) const;
    bool is_unopened(const QString& path) const;

    // --- bulk expansion ---
    // An expansion loads its rows first (the files of every folder it opens are
    // listed off the window thread), then opens them, a slice per turn of the event
    // loop, with sorting, painting and the select step off until it ends.
    void expand_all();
    void collapse_all();
    void expand_one_level();
    void contract_one_level();
    void expand_to_depth(int depth);
    // Estimated rows of an expansion to that depth (none: the whole tree), cached.
    std::int64_t rows_to_load(std::optional<int> depth_limit);

    // Creates the child rows of an opened (or about to be opened) folder row.
    void on_item_expanded(QTreeWidgetItem* item);

    // Answers the large-expansion question; replaceable in tests of the wording.
    bool confirm_expansion(std::int64_t rows, const QString& what);
    // The same question for an expansion to `depth_limit` (none: the whole tree).
    // While it is open the tree may still grow (a run's records arrive) or end its
    // run: its count is the tree's, reworded in place as the tree changes.
    bool confirm_expansion_to(std::optional<int> depth_limit, const QString& what);
    // How often an open question's count follows arriving records.
    static constexpr int QUESTION_FOLLOW_MS = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class BulkToggle;
    friend class BulkExpansion;
    friend class FileLister;
    friend class SortingPause;
    struct BulkRun;

    void setup_ui();
    void apply_column_widths();
    // The width of a number column at the current zoom: its design width, or more
    // where its header label or the widest figure it holds needs more.
    int figure_column_width(int column) const;
    // Notes the figures of a record; widens the columns when a figure grows a digit.
    void note_figures(const NodeInfo& node_info);

    void store_node_data(const NodeInfo& node_info);
    void create_tree_item(const NodeInfo& node_info);
    void attach_root(QTreeWidgetItem* item);
    void attach_to_parent(QTreeWidgetItem* item, QTreeWidgetItem* parent_item, std::int64_t depth);
    void attach_existing_orphan_children(QTreeWidgetItem* item, const QString& path);
    void maybe_add_placeholder(QTreeWidgetItem* item, const QString& path);
    void load_child_items(QTreeWidgetItem* parent_item, const QString& parent_path);
    // Asks for the folder's own files; they come back to show_listed_files.
    void load_file_items(QTreeWidgetItem* parent_item, const QString& parent_path);
    void send_listing_requests();
    // What opening a folder row loads: its child folder rows and its files.
    void load_folder(QTreeWidgetItem* item);
    // Removes a folder row's "Loading…" rows, all or all but one.
    void remove_placeholders(QTreeWidgetItem* item, bool keep_one);
    void update_placeholder_mark(QTreeWidgetItem* item);
    // Adds rows under `parent` where the view's order puts them, so that the view
    // never re-sorts the whole tree for them.
    void add_rows(QTreeWidgetItem* parent, QList<QTreeWidgetItem*> rows);
    // The order rows are kept in: the view's sort, or none when it does not sort.
    std::optional<std::pair<int, bool>> kept_order() const;
    void on_listings_ready();
    // Adds the rows of the listings that came back, a slice per turn of the loop.
    void show_listed_files();
    void drop_listing_of(const QString& path);
    void toggle_expanded(QTreeWidgetItem* item, int column);
    void select_on_toggle(QTreeWidgetItem* item);
    void on_item_collapsed(QTreeWidgetItem* item);
    std::optional<QString> parent_path_of(const QString& path) const;
    QString path_of_index(const QModelIndex& index, bool* is_text) const;
    StorageItem* item_of_index(const QModelIndex& index) const;

    void count_rows_by_depth();
    // The open expansion question's count follows the tree: at once, or at the
    // next follow tick.
    void follow_question_now();
    void follow_question_soon();
    // Every folder row open now and its depth, and the deepest level shown, as the
    // last bulk expansion left them; forgotten when a row opens or closes otherwise.
    void forget_open_rows();
    // The top rows of the current run; a cleared run's, hidden while they are
    // taken apart, follow them.
    std::vector<QTreeWidgetItem*> top_level_rows() const;
    int live_top_count() const;
    // Takes the rows of a cleared run out of the view, deepest folders first, for
    // one turn of the event loop; false once the last has gone.
    bool take_apart_slice();
    // Takes what is left at once and frees it here.
    void take_apart_now();
    void end_take_apart_pause();
    std::vector<QTreeWidgetItem*> folder_children(QTreeWidgetItem* item) const;
    void start_bulk_expansion(int depth);
    // One slice of the running bulk expansion; false once it has ended.
    bool run_bulk_slice();
    // Ends the running bulk expansion where it stands; with `restore`, the rows
    // that were expanded when it started are expanded again.
    void end_bulk_expansion(bool restore);
    // `sorted`: the view sorts, so a row's file rows follow its folder rows.
    static int deepest_expanded_no_leaf_filter(QTreeWidgetItem* item, int current_depth,
                                               bool sorted);
    // An open folder row, its depth (a top row's is 0), and whether every row
    // above it is open too, so that it shows.
    struct OpenFolder {
        QTreeWidgetItem* item;
        int depth;
        bool shown;
    };
    // Every open folder row of the view, parents before children, asked of the view
    // by index; in a sorted view no file row is visited.
    std::vector<OpenFolder> open_folder_rows() const;

    QTreeWidget* tree_;
    std::vector<NodeInfo> records_;          // arrival order; a replaced record keeps its place
    QHash<QString, std::size_t> node_index_; // path -> position in records_
    QHash<QString, QTreeWidgetItem*> loaded_items_;
    QHash<QString, std::vector<QString>> children_map_;
    QSet<QString> files_listed_;
    // The folder rows that hold a "Loading…" row.
    QSet<const QTreeWidgetItem*> with_placeholder_;
    qsizetype file_rows_ = 0;
    // Folders whose files are asked for, with the serial of the wanted listing;
    // a listing that comes back under another serial (the tree was cleared, the
    // folder closed before it came) is dropped.
    QHash<QString, std::uint64_t> pending_listings_;
    std::uint64_t last_listing_serial_ = 0;
    struct Arrived {
        explicit Arrived(std::shared_ptr<FileListing> l) : listing(std::move(l)) {}
        std::shared_ptr<FileListing> listing;
        std::size_t shown = 0; // its rows handed to the view or dropped
        bool checked = false;  // whether the folder's own file rows were looked at
        QSet<QString> had;     // the path tails of the file rows the folder had then
    };
    std::deque<Arrived> arrived_;
    QTimer* show_timer_ = nullptr;
    std::shared_ptr<FileLister> lister_;
    // Folders whose files are asked for at the end of the turn, all at once.
    struct UnsentListing {
        std::uint64_t serial;
        QString folder;
        bool include_hidden;
        std::optional<std::pair<int, bool>> order;
    };
    std::vector<UnsentListing> unsent_;
    QTimer* send_timer_ = nullptr;
    QTimer* ready_timer_ = nullptr;
    // A cleared run's rows, out of sight at the end of the top level until each
    // is taken out of the view: folder rows, the deepest last, whose rows go next;
    // the hidden top rows; the rows taken so far, freed away from the window thread
    // once the last has gone. The view does not sort meanwhile.
    std::vector<QTreeWidgetItem*> to_take_apart_;
    int old_top_rows_ = 0;
    std::vector<QTreeWidgetItem*> taken_rows_;
    std::unique_ptr<SortingPause> take_apart_pause_;
    QTimer* take_apart_timer_ = nullptr;
    std::unique_ptr<BulkRun> bulk_;
    QTimer* bulk_timer_ = nullptr;
    int sorting_pauses_ = 0;
    int sorting_held_off_ = 0; // pauses and guards that hold the view's sorting off
    // Rows to load per depth limit (the last: the whole tree), counted once per run.
    std::vector<std::int64_t> rows_by_depth_;
    bool rows_counted_ = false;
    // Rewords the open expansion question with the tree's count; empty when none
    // is open.
    std::function<void()> follow_question_;
    QTimer* question_timer_ = nullptr;
    std::optional<int> shown_depth_;
    std::optional<std::vector<std::pair<QTreeWidgetItem*, int>>> open_rows_;
    std::int64_t root_size_bytes_ = 0;
    bool populating_ = true;
    bool selecting_on_toggle_ = true;
    QHeaderView* header_ = nullptr;
    QString header_rule_;
    bool applying_widths_ = false;
    // The most digits of the counts (files, folders) and of the size texts' whole
    // parts that the run's records hold; 0 before the first record.
    int figure_digits_[3] = {0, 0, 0};
};

} // namespace mervak
