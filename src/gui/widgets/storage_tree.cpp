#include "gui/widgets/storage_tree.h"

#include "gui/dialogs/message_box.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "gui/widgets/plain_text.h"
#include "gui/workers/analyze_storage_worker.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/guarded.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.storage_tree")

using namespace storage_tree;

const PathRules& rules() {
    return PathRules::native();
}

QString bytes_tooltip(std::int64_t size_bytes) {
    return group_thousands(size_bytes) + QStringLiteral(" bytes");
}

QString unopened_text(const NodeInfo& node) {
    return QStringLiteral("Mervak could not open this folder: ") +
           node.unopened_reason.value_or(QString()) +
           QStringLiteral(". Its contents are not counted in the totals.");
}

bool is_placeholder(const QTreeWidgetItem* item) {
    const QVariant path = item->data(NAME, PATH_ROLE);
    return path.typeId() == QMetaType::QString && path.toString() == PLACEHOLDER;
}

// Sorting off for a batch of new rows, restored afterwards whatever happens.
class SortingPause {
public:
    explicit SortingPause(QTreeWidget* tree) : tree_(tree), kept_(tree->isSortingEnabled()) {
        tree_->setSortingEnabled(false);
    }
    ~SortingPause() { tree_->setSortingEnabled(kept_); }
    SortingPause(const SortingPause&) = delete;
    SortingPause& operator=(const SortingPause&) = delete;

private:
    QTreeWidget* tree_;
    bool kept_;
};

// The view's header: a sort chevron painted inside the right padding of the sorted
// section. The theme gives this header no arrow of its own, because the style
// sheet's arrow would take its width from the label of every section and push
// the labels away from the figures they head.
class StorageHeader : public QHeaderView {
public:
    StorageHeader() : QHeaderView(Qt::Horizontal) {
        setObjectName(QStringLiteral("storageTreeHeader"));
        // What a tree view gives its own header.
        setSectionsMovable(true);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override {
        QHeaderView::paintSection(painter, rect, logical_index);
        if (!isSortIndicatorShown() || sortIndicatorSection() != logical_index) {
            return;
        }
        guarded(lc, "Painting the sort chevron", [&] {
            const double half_width = px(8) / 2.0;
            const double half_height = px(4) / 2.0;
            const double cx = rect.right() - px(HEADER_RIGHT_PADDING) / 2.0;
            const double cy = rect.center().y() + 0.5;
            const double tip =
                sortIndicatorOrder() == Qt::AscendingOrder ? -half_height : half_height;
            painter->save();
            // The style's section painting leaves the painter clipped to nothing.
            painter->setClipRect(rect);
            painter->setRenderHint(QPainter::Antialiasing);
            QPen pen(qcolor(QStringLiteral("text_label")), 1.3);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->setPen(pen);
            const QPointF points[] = {
                {cx - half_width, cy - tip}, {cx, cy + tip}, {cx + half_width, cy - tip}};
            painter->drawPolyline(points, 3);
            painter->restore();
        });
    }
};

} // namespace

// --- texts ---

QString format_share(double share) {
    if (!(share > 0)) {
        return QStringLiteral("0%");
    }
    if (share < SMALLEST_SHOWN_SHARE) {
        return QStringLiteral("<1%");
    }
    return format_fixed(share * 100.0, 0) + u'%';
}

void storage_tree::set_sort_keys(QTreeWidgetItem* item, const QString& name, std::int64_t files,
                                 std::int64_t folders, std::int64_t size_bytes) {
    item->setData(NAME, SORT_ROLE, name.toLower());
    item->setData(FILES, SORT_ROLE, QVariant::fromValue<qint64>(files));
    item->setData(FOLDERS, SORT_ROLE, QVariant::fromValue<qint64>(folders));
    item->setData(SIZE, SORT_ROLE, QVariant::fromValue<qint64>(size_bytes));
    item->setData(SHARE, SORT_ROLE, QVariant::fromValue<qint64>(size_bytes));
}

// --- rows ---

QVariant StorageItem::data(int column, int role) const {
    if (own_texts_ && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        if (column == NAME) {
            return shown_name_;
        }
        return column == SIZE ? QVariant(size_text_) : QVariant();
    }
    if (role == SORT_ROLE) {
        if (column == NAME) {
            return has_name_key_ ? QVariant(name_key_) : QVariant();
        }
        if (column > NAME && column < COLUMN_COUNT && has_keys_[column - 1]) {
            return QVariant::fromValue<qint64>(keys_[column - 1]);
        }
        return {};
    }
    if (column == NAME && role == PATH_ROLE && has_path_) {
        return path_;
    }
    if (column == NAME && role == IS_FILE_ROLE) {
        return is_file_ ? QVariant(true) : QVariant();
    }
    if (role == Qt::TextAlignmentRole && column >= FILES && column <= SIZE) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role == Qt::ToolTipRole && column == SIZE) {
        const QVariant own = QTreeWidgetItem::data(column, role);
        if (own.isValid() || !has_keys_[SIZE - 1] || keys_[SIZE - 1] < 0) {
            return own;
        }
        return bytes_tooltip(keys_[SIZE - 1]);
    }
    return QTreeWidgetItem::data(column, role);
}

void StorageItem::setData(int column, int role, const QVariant& value) {
    if (own_texts_ && (role == Qt::DisplayRole || role == Qt::EditRole) &&
        (column == NAME || column == SIZE)) {
        (column == NAME ? shown_name_ : size_text_) = value.toString();
    } else if (role == SORT_ROLE && column >= NAME && column < COLUMN_COUNT) {
        if (column == NAME) {
            name_key_ = value.toString();
            has_name_key_ = value.isValid();
        } else {
            keys_[column - 1] = value.toLongLong();
            has_keys_[column - 1] = value.isValid();
        }
    } else if (column == NAME && role == PATH_ROLE && value.typeId() == QMetaType::QString) {
        path_ = value.toString();
        has_path_ = true;
    } else if (column == NAME && role == IS_FILE_ROLE) {
        is_file_ = value.toBool();
    } else {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    if (treeWidget() != nullptr) {
        emitDataChanged();
    }
}

void StorageItem::set_file_texts(QString name, QString size_text) {
    shown_name_ = std::move(name);
    size_text_ = std::move(size_text);
    own_texts_ = true;
}

void StorageItem::set_row(const QString& path, bool is_file, const QString& name,
                          std::int64_t files, std::int64_t folders, std::int64_t size_bytes) {
    set_row_keyed(path, is_file, name.toLower(), files, folders, size_bytes);
}

void StorageItem::set_row_keyed(const QString& path, bool is_file, QString name_key,
                                std::int64_t files, std::int64_t folders, std::int64_t size_bytes) {
    path_ = path;
    has_path_ = true;
    is_file_ = is_file;
    name_key_ = std::move(name_key);
    has_name_key_ = true;
    const std::int64_t keys[4] = {files, folders, size_bytes, size_bytes};
    for (int i = 0; i < 4; ++i) {
        keys_[i] = keys[i];
        has_keys_[i] = true;
    }
}

bool StorageItem::operator<(const QTreeWidgetItem& other) const {
    QTreeWidget* view = treeWidget();
    const int column = view != nullptr ? view->sortColumn() : NAME;
    const auto* peer =
        other.type() == ITEM_TYPE ? static_cast<const StorageItem*>(&other) : nullptr;
    const bool this_file = is_file_;
    const bool other_file =
        peer != nullptr ? peer->is_file_ : other.data(NAME, IS_FILE_ROLE).toBool();
    if (this_file != other_file) {
        const bool descending =
            view != nullptr && view->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        return this_file == descending;
    }
    if (peer != nullptr && column >= NAME && column < COLUMN_COUNT) {
        // Both rows keep their keys in members: no variants on the sorting path.
        if (column == NAME && has_name_key_ && peer->has_name_key_) {
            return compare_code_points(name_key_, peer->name_key_) < 0;
        }
        if (column > NAME && has_keys_[column - 1] && peer->has_keys_[column - 1]) {
            return keys_[column - 1] < peer->keys_[column - 1];
        }
    }
    const QVariant a = data(column, SORT_ROLE);
    const QVariant b = other.data(column, SORT_ROLE);
    if (!a.isValid() || !b.isValid()) {
        return code_point_less(text(column), other.text(column));
    }
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
        return code_point_less(a.toString(), b.toString());
    }
    return a.toLongLong() < b.toLongLong();
}

// --- delegates ---

NumberCellDelegate::NumberCellDelegate(StorageTreeWidget* tree)
    : QStyledItemDelegate(tree->get_tree_widget()), tree_(tree) {}

QColor NumberCellDelegate::text_colour(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    if (index.column() == SIZE && tree_->is_unopened_index(index)) {
        return qcolor(QStringLiteral("danger"));
    }
    if (option.state & QStyle::State_Selected) {
        return qcolor(QStringLiteral("text_high"));
    }
    return qcolor(QStringLiteral("text_body"));
}

void NumberCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    guarded(lc, "Painting a number cell", [&] {
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
        painter->save();
        painter->setFont(option.font);
        painter->setPen(text_colour(option, index));
        const QVariant text = index.data(Qt::DisplayRole);
        if (text.isValid()) {
            const QRect rect = option.rect.adjusted(0, 0, -px(HEADER_RIGHT_PADDING), 0);
            painter->drawText(rect, Qt::AlignRight | Qt::AlignVCenter, text.toString());
        }
        painter->restore();
    });
}

ShareDelegate::ShareDelegate(StorageTreeWidget* tree)
    : QStyledItemDelegate(tree->get_tree_widget()), tree_(tree) {}

void ShareDelegate::draw_text(QPainter* painter, const QStyleOptionViewItem& option,
                              const QRectF& text_rect, const QString& text) {
    painter->save();
    painter->setPen(qcolor(QStringLiteral("text_body")));
    painter->setFont(option.font);
    painter->drawText(text_rect, Qt::AlignRight | Qt::AlignVCenter, text);
    painter->restore();
}

void ShareDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    guarded(lc, "Painting a share cell", [&] {
        QStyledItemDelegate::paint(painter, option, index);
        const std::optional<double> share = tree_->share_of_index(index);
        const int bar_w = px(BAR_WIDTH);
        const int bar_h = px(BAR_HEIGHT);
        const int pct_w = px(PERCENT_WIDTH);
        const int right = option.rect.right() - px(HEADER_RIGHT_PADDING);
        const QRectF percent_box(right - pct_w, option.rect.top(), pct_w, option.rect.height());
        if (!share) {
            if (tree_->is_unopened_index(index)) {
                draw_text(painter, option, percent_box, NOT_COUNTED);
            }
            return;
        }
        const double bar_x = right - pct_w - px(BAR_GAP) - bar_w;
        const double bar_y = option.rect.center().y() - bar_h / 2.0;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(QStringLiteral("well")));
        painter->drawRoundedRect(QRectF(bar_x, bar_y, bar_w, bar_h), SHARE_BAR_RADIUS,
                                 SHARE_BAR_RADIUS);
        const double filled = bar_w * std::clamp(*share, 0.0, 1.0);
        if (filled > 0) {
            painter->setBrush(qcolor(QStringLiteral("accent")));
            painter->drawRoundedRect(QRectF(bar_x, bar_y, filled, bar_h), SHARE_BAR_RADIUS,
                                     SHARE_BAR_RADIUS);
        }
        painter->restore();
        draw_text(painter, option, percent_box, format_share(*share));
    });
}

bool ShareDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                              const QStyleOptionViewItem& option, const QModelIndex& index) {
    const std::optional<QString> tooltip = tree_->share_tooltip_of_index(index);
    if (event == nullptr || event->type() != QEvent::ToolTip || !tooltip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QToolTip::showText(event->globalPos(), *tooltip, view);
    return true;
}

// --- a folder's own files, listed off the window thread ---

// What a folder's listing gave for its file rows: everything a row needs that
// can be worked out away from the window thread.
struct FileListing {
    QString folder;
    std::optional<QString> failure; // why the folder could not be listed
    struct File {
        QString path;
        QString name;
        QString name_key; // the name lower-cased
        QString size_text;
        std::int64_t size = 0;
    };
    std::vector<File> files; // in listing order
};

namespace {

// Rows of one turn of the event loop at most.
constexpr std::size_t FILE_ROWS_PER_TURN = 20000;
// A turn that took this long to build its rows gives the loop back, so that the
// view's own re-sort and layout of the slice stay within a frame's patience...
constexpr qint64 FILE_ROWS_TURN_MS = 12;
// ...or half as long as the last re-sort took, up to this: on a tree of a great
// many rows (a whole tree expanded) every slice pays a re-sort of all of them,
// and slices that small would spend nearly all their time re-sorting.
constexpr qint64 FILE_ROWS_TURN_MAX_MS = 120;

// How the view sorts when a listing is asked for.
struct SortOrderOfView {
    int column = NAME;
    Qt::SortOrder order = Qt::AscendingOrder;
};

// The file rows in the order the view will give them, as far as the order asked
// for tells (a file row has no counts, so FILES and FOLDERS keep listing order):
// added in this order after the folder rows, no row moves when the view sorts.
void presort(std::vector<FileListing::File>& files, SortOrderOfView sort) {
    auto less = [column = sort.column](const FileListing::File& a, const FileListing::File& b) {
        if (column == NAME) {
            return compare_code_points(a.name_key, b.name_key) < 0;
        }
        if (column == SIZE || column == SHARE) {
            return a.size < b.size;
        }
        return false;
    };
    if (sort.order == Qt::AscendingOrder) {
        std::stable_sort(files.begin(), files.end(), less);
    } else {
        std::stable_sort(
            files.begin(), files.end(),
            [&](const FileListing::File& a, const FileListing::File& b) { return less(b, a); });
    }
}

FileListing list_folder_files(const QString& folder, bool include_hidden, SortOrderOfView sort) {
    FileListing out;
    out.folder = folder;
    std::vector<platform::DirEntry> entries;
    try {
        entries = platform::fs().list_directory_with_sizes(to_native_path(folder));
    } catch (const std::exception& e) {
        out.failure = QString::fromUtf8(e.what());
        return out;
    }
    out.files.reserve(entries.size());
    platform::Status st;
    for (const platform::DirEntry& entry : entries) {
        const QString name = from_native_name(entry.name);
        if (!include_hidden && is_hidden_entry(name, entry)) {
            continue;
        }
        std::int64_t size = 0;
        if (entry.type == platform::EntryType::Regular && entry.has_size) {
            size = entry.size;
        } else if (entry.type == platform::EntryType::Regular ||
                   entry.type == platform::EntryType::Other) {
            // The listing did not settle it: ask without following links.
            std::error_code ec;
            if (!platform::fs().entry_status(entry, false, st, ec) ||
                st.type != platform::EntryType::Regular) {
                continue;
            }
            size = st.size;
        } else {
            continue; // folders and links of any kind are never listed
        }
        FileListing::File file;
        // Two names that are no valid UTF-8 keep two paths, as their folders do.
        file.path = rules().join(folder, AnalyzeStorageWorker::name_text(entry.name));
        file.name_key = name.toLower();
        file.name = name;
        file.size_text = format_size(size);
        file.size = size;
        out.files.push_back(std::move(file));
    }
    presort(out.files, sort);
    return out;
}

} // namespace

// One thread that lists opened folders, one at a time in the order asked, and
// hands each listing back to its tree by a queued call on the window thread. The
// tree may go at any time: it lets go of the lister, which then sends nothing
// more and ends after the listing in hand (that one is never waited for).
class FileLister {
public:
    explicit FileLister(StorageTreeWidget* tree) : tree_(tree) {}

    static void ask(const std::shared_ptr<FileLister>& self, std::uint64_t serial,
                    const QString& folder, bool include_hidden, SortOrderOfView sort) {
        std::lock_guard lock(self->mutex_);
        if (!self->thread_.joinable()) {
            self->thread_ = std::thread([self] { self->run(); }); // may throw: nothing queued
        }
        self->queue_.push_back({serial, folder, include_hidden, sort});
        self->wake_.notify_one();
    }

    // Forgets what waits to be listed (the tree was cleared).
    void drop_queued() {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

    void release() {
        std::lock_guard lock(mutex_);
        tree_ = nullptr;
        queue_.clear();
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

private:
    struct Request {
        std::uint64_t serial;
        QString folder;
        bool include_hidden;
        SortOrderOfView sort;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return tree_ == nullptr || !queue_.empty(); });
            if (tree_ == nullptr) {
                return;
            }
            Request request = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            auto listing = std::make_shared<FileListing>();
            try {
                *listing = list_folder_files(request.folder, request.include_hidden, request.sort);
            } catch (...) {
                listing->folder = request.folder;
                listing->files.clear();
                listing->failure = QStringLiteral("the listing failed");
            }
            lock.lock();
            if (tree_ != nullptr) {
                // Posted under the lock: the tree cannot be half gone meanwhile, and a
                // call still queued when it goes is dropped with it.
                StorageTreeWidget* tree = tree_;
                QMetaObject::invokeMethod(
                    tree,
                    [tree, serial = request.serial, listing] {
                        tree->on_files_listed(serial, listing);
                    },
                    Qt::QueuedConnection);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    StorageTreeWidget* tree_; // none once the tree has let go
    std::deque<Request> queue_;
    std::thread thread_;
};

// --- the widget ---

StorageTreeWidget::StorageTreeWidget(QWidget* parent) : QWidget(parent), tree_(new QTreeWidget) {
    setup_ui();
    // A timer, not a queued call: the loop handles input, paints and timers
    // between two slices of rows.
    show_timer_ = new QTimer(this);
    show_timer_->setSingleShot(true);
    show_timer_->setInterval(0);
    connect(show_timer_, &QTimer::timeout, this, &StorageTreeWidget::show_listed_files);
    // The loading step runs before the select step for one expansion.
    connect(tree_, &QTreeWidget::itemExpanded, this, &StorageTreeWidget::on_item_expanded);
    connect(tree_, &QTreeWidget::itemClicked, this, &StorageTreeWidget::toggle_expanded);
    connect(tree_, &QTreeWidget::itemExpanded, this, &StorageTreeWidget::select_on_toggle);
    connect(tree_, &QTreeWidget::itemCollapsed, this, &StorageTreeWidget::select_on_toggle);
    // A folder closed before its files came no longer wants them.
    connect(tree_, &QTreeWidget::itemCollapsed, this, &StorageTreeWidget::on_item_collapsed);
}

StorageTreeWidget::~StorageTreeWidget() {
    if (lister_) {
        lister_->release();
    }
    if (header_ != nullptr) {
        header_->removeEventFilter(this);
    }
    delete_orphan_rows();
    if (tree_->parent() == nullptr) {
        delete tree_;
    } else {
        // The view outlives its holder inside the tab's card: it must not call back.
        disconnect(tree_, nullptr, this, nullptr);
    }
}

void StorageTreeWidget::setup_ui() {
    tree_->setObjectName(QStringLiteral("storageTree"));
    tree_->setHeader(new StorageHeader);
    tree_->setColumnCount(COLUMN_COUNT);
    tree_->setHeaderLabels({QStringLiteral("NAME"), QStringLiteral("ALL FILES"),
                            QStringLiteral("FOLDERS"), QStringLiteral("SIZE"),
                            QStringLiteral("SHARE")});
    tree_->setAlternatingRowColors(true);
    tree_->setSortingEnabled(true);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    tree_->setItemDelegateForColumn(SHARE, new ShareDelegate(this));
    auto* numbers = new NumberCellDelegate(this);
    tree_->setItemDelegateForColumn(FILES, numbers);
    tree_->setItemDelegateForColumn(FOLDERS, numbers);
    tree_->setItemDelegateForColumn(SIZE, numbers);
    tree_->setExpandsOnDoubleClick(false);
    QTreeWidgetItem* header_item = tree_->headerItem();
    header_item->setToolTip(FILES, FILES_HEADER_TOOLTIP);
    header_item->setToolTip(FOLDERS, FOLDERS_HEADER_TOOLTIP);
    header_item->setToolTip(SHARE, SHARE_HEADER_TOOLTIP);
    QHeaderView* header = tree_->header();
    set_scaled_font(header, table_header_font);
    for (int column : {FILES, FOLDERS, SIZE, SHARE}) {
        header_item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    header->setStretchLastSection(false);
    header->setSectionResizeMode(NAME, QHeaderView::Stretch);
    for (int column : {FILES, FOLDERS, SIZE, SHARE}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    header_ = header;
    apply_column_widths();
    header->installEventFilter(this);
}

void StorageTreeWidget::apply_column_widths() {
    if (header_ == nullptr || applying_widths_) {
        return;
    }
    // Setting a style sheet sends the header another font change: once is enough.
    applying_widths_ = true;
    const QString rule = QStringLiteral("QHeaderView::section { padding-right: %1px; }")
                             .arg(px(HEADER_RIGHT_PADDING));
    if (rule != header_rule_) {
        header_rule_ = rule;
        header_->setStyleSheet(rule);
    }
    for (int column : {FILES, FOLDERS, SIZE}) {
        tree_->setColumnWidth(column, px(NUMBER_COLUMN_WIDTH));
    }
    tree_->setColumnWidth(SHARE, px(BAR_WIDTH + BAR_GAP + PERCENT_WIDTH + SHARE_COLUMN_PADDING +
                                    HEADER_RIGHT_PADDING));
    applying_widths_ = false;
}

bool StorageTreeWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::FontChange) {
        apply_column_widths();
    }
    return QWidget::eventFilter(watched, event);
}

void StorageTreeWidget::delete_orphan_rows() {
    // Rows waiting for a parent row belong to no view and no row.
    for (auto it = loaded_items_.cbegin(); it != loaded_items_.cend(); ++it) {
        QTreeWidgetItem* item = it.value();
        if (item->parent() == nullptr && item->treeWidget() == nullptr) {
            delete item;
        }
    }
}

void StorageTreeWidget::clear_tree() {
    delete_orphan_rows();
    tree_->clear();
    records_.clear();
    node_index_.clear();
    loaded_items_.clear();
    children_map_.clear();
    file_sizes_.clear();
    files_listed_.clear();
    // Listings on their way belong to the rows just removed.
    pending_listings_.clear();
    arrived_.clear();
    file_rows_turn_ms_ = FILE_ROWS_TURN_MS;
    if (lister_) {
        lister_->drop_queued();
    }
    row_counts_.clear();
    root_size_bytes_ = 0;
    populating_ = true;
}

QMap<QString, std::int64_t> StorageTreeWidget::get_stats() const {
    const auto total = static_cast<std::int64_t>(records_.size());
    const auto loaded = static_cast<std::int64_t>(loaded_items_.size());
    const double saved = (1.0 - static_cast<double>(loaded) /
                                    static_cast<double>(std::max<std::int64_t>(1, total))) *
                         100.0;
    return {{QStringLiteral("total_nodes"), total},
            {QStringLiteral("loaded_items"), loaded},
            {QStringLiteral("memory_saved_percent"), static_cast<std::int64_t>(saved)}};
}

const NodeInfo* StorageTreeWidget::node(const QString& path) const {
    const auto it = node_index_.constFind(path);
    return it == node_index_.constEnd() ? nullptr : &records_[*it];
}

std::optional<std::int64_t> StorageTreeWidget::file_size(const QString& path) const {
    const auto it = file_sizes_.constFind(path);
    if (it == file_sizes_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// --- share queries ---

double StorageTreeWidget::share_of(const QString& path) const {
    if (root_size_bytes_ == 0) {
        return 0.0;
    }
    std::int64_t size = 0;
    if (const NodeInfo* record = node(path)) {
        size = record->size_bytes;
    } else if (const auto file = file_size(path)) {
        size = *file;
    } else {
        return 0.0;
    }
    return static_cast<double>(size) / static_cast<double>(root_size_bytes_);
}

QString StorageTreeWidget::path_of_index(const QModelIndex& index, bool* is_text) const {
    *is_text = false;
    if (!index.isValid() || index.model() == nullptr) {
        return {};
    }
    const QVariant value = index.model()->index(index.row(), NAME, index.parent()).data(PATH_ROLE);
    if (value.typeId() != QMetaType::QString) {
        return {};
    }
    *is_text = true;
    return value.toString();
}

std::optional<double> StorageTreeWidget::share_of_index(const QModelIndex& index) const {
    bool is_text = false;
    const QString path = path_of_index(index, &is_text);
    if (!is_text || (node(path) == nullptr && !file_sizes_.contains(path))) {
        return std::nullopt;
    }
    if (is_unopened(path)) {
        return std::nullopt;
    }
    return share_of(path);
}

std::optional<QString> StorageTreeWidget::share_tooltip_of_index(const QModelIndex& index) const {
    const std::optional<double> share = share_of_index(index);
    if (!share) {
        return std::nullopt;
    }
    bool is_text = false;
    const QString path = path_of_index(index, &is_text);
    const NodeInfo* record = node(path);
    const std::int64_t size = record != nullptr ? record->size_bytes : file_sizes_.value(path);
    const QString percent = format_fixed(*share * 100.0, *share < SMALLEST_SHOWN_SHARE ? 2 : 1);
    return percent + QStringLiteral("% of the scanned folder (") + format_size(size) +
           QStringLiteral(" of ") + format_size(root_size_bytes_) + u')';
}

bool StorageTreeWidget::is_unopened(const QString& path) const {
    const NodeInfo* record = node(path);
    return record != nullptr && record->unopened_reason.has_value();
}

bool StorageTreeWidget::is_unopened_index(const QModelIndex& index) const {
    bool is_text = false;
    const QString path = path_of_index(index, &is_text);
    return is_text && is_unopened(path);
}

// --- population ---

std::optional<QString> StorageTreeWidget::parent_path_of(const QString& path) const {
    QString parent = rules().parent(path);
    if (parent == path) {
        return std::nullopt; // a root is its own parent
    }
    return parent;
}

void StorageTreeWidget::add_node(const NodeInfo& node_info) {
    if (node_info.depth == 0) {
        root_size_bytes_ = node_info.size_bytes;
    }
    store_node_data(node_info);
    if (node_info.depth <= DEFAULT_EXPAND_DEPTH) {
        create_tree_item(node_info);
    }
}

void StorageTreeWidget::store_node_data(const NodeInfo& node_info) {
    const auto it = node_index_.constFind(node_info.path);
    if (it != node_index_.constEnd()) {
        records_[*it] = node_info;
    } else {
        node_index_.insert(node_info.path, records_.size());
        records_.push_back(node_info);
    }
    row_counts_.clear();
    if (const std::optional<QString> parent = parent_path_of(node_info.path)) {
        children_map_[*parent].push_back(node_info.path);
    }
}

StorageItem* StorageTreeWidget::new_item(const NodeInfo& node_info) {
    if (node_info.unopened_reason) {
        return new_unopened_item(node_info);
    }
    auto* item = new StorageItem(QStringList{node_info.name, group_thousands(node_info.file_count),
                                             group_thousands(node_info.folder_count),
                                             format_size(node_info.size_bytes), QString()});
    item->set_row(node_info.path, false, node_info.name, node_info.file_count,
                  node_info.folder_count, node_info.size_bytes);
    return item;
}

StorageItem* StorageTreeWidget::new_unopened_item(const NodeInfo& node_info) {
    auto* item = new StorageItem(
        QStringList{node_info.name, NOT_COUNTED, NOT_COUNTED, NO_ACCESS, QString()});
    item->set_row(node_info.path, false, node_info.name, BELOW_EMPTY, BELOW_EMPTY, BELOW_EMPTY);
    const QString tip = plain_tooltip(unopened_text(node_info));
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        item->setToolTip(column, tip);
    }
    return item;
}

StorageItem* StorageTreeWidget::new_file_item(const QString& path, const QString& name,
                                              QString name_key, const QString& size_text,
                                              std::int64_t size_bytes) {
    // A file row has no counts: its FILES, FOLDERS and SHARE cells carry no text.
    auto* item = new StorageItem();
    item->set_file_texts(name, size_text);
    item->set_row_keyed(path, true, std::move(name_key), BELOW_EMPTY, BELOW_EMPTY, size_bytes);
    return item;
}

void StorageTreeWidget::create_tree_item(const NodeInfo& node_info) {
    if (loaded_items_.contains(node_info.path)) {
        return;
    }
    StorageItem* item = new_item(node_info);
    const std::optional<QString> parent = parent_path_of(node_info.path);
    if (node_info.depth == 0) {
        attach_root(item);
    } else if (parent) {
        if (QTreeWidgetItem* parent_item = loaded_items_.value(*parent)) {
            attach_to_parent(item, parent_item, node_info.depth);
        }
    }
    loaded_items_.insert(node_info.path, item);
    attach_existing_orphan_children(item, node_info.path);
    maybe_add_placeholder(item, node_info.path);
}

void StorageTreeWidget::attach_root(QTreeWidgetItem* item) {
    tree_->addTopLevelItem(item);
    // Emits itemExpanded inside this call: the root's files are listed now.
    item->setExpanded(true);
}

void StorageTreeWidget::attach_to_parent(QTreeWidgetItem* item, QTreeWidgetItem* parent_item,
                                         std::int64_t depth) {
    parent_item->addChild(item);
    if (depth < DEFAULT_EXPAND_DEPTH) {
        item->setExpanded(true);
    }
    if (parent_item->childCount() > 1) {
        for (int i = 0; i < parent_item->childCount(); ++i) {
            if (is_placeholder(parent_item->child(i))) {
                delete parent_item->takeChild(i);
                break;
            }
        }
    }
}

void StorageTreeWidget::attach_existing_orphan_children(QTreeWidgetItem* item,
                                                        const QString& path) {
    const auto list = children_map_.constFind(path);
    if (list == children_map_.constEnd()) {
        return;
    }
    QList<QTreeWidgetItem*> adopted;
    for (const QString& child_path : *list) {
        QTreeWidgetItem* child = loaded_items_.value(child_path);
        if (child == nullptr || child->parent() != nullptr ||
            tree_->indexOfTopLevelItem(child) >= 0 || adopted.contains(child)) {
            continue;
        }
        adopted.append(child);
    }
    // One batch: the view sorts once, not once per row.
    item->addChildren(adopted);
    for (QTreeWidgetItem* child : adopted) {
        const NodeInfo* record = node(child->data(NAME, PATH_ROLE).toString());
        if (record != nullptr && record->depth < DEFAULT_EXPAND_DEPTH) {
            child->setExpanded(true);
        }
    }
}

void StorageTreeWidget::maybe_add_placeholder(QTreeWidgetItem* item, const QString& path) {
    if (item->isExpanded() || files_listed_.contains(path)) {
        return;
    }
    bool unattached = false;
    const auto list = children_map_.constFind(path);
    if (list != children_map_.constEnd()) {
        unattached = std::any_of(list->begin(), list->end(), [this](const QString& child) {
            return !loaded_items_.contains(child);
        });
    }
    const NodeInfo* record = node(path);
    const bool holds_files = record != nullptr && record->file_count > 0;
    if (!unattached && !holds_files) {
        return;
    }
    auto* placeholder = new QTreeWidgetItem(QStringList{LOADING});
    placeholder->setData(NAME, PATH_ROLE, PLACEHOLDER);
    item->addChild(placeholder);
}

void StorageTreeWidget::load_child_items(QTreeWidgetItem* parent_item, const QString& parent_path) {
    const auto list = children_map_.constFind(parent_path);
    if (list == children_map_.constEnd()) {
        return;
    }
    SortingPause pause(tree_);
    QList<QTreeWidgetItem*> rows;
    for (const QString& child_path : *list) {
        const NodeInfo* record = node(child_path);
        if (record == nullptr || loaded_items_.contains(child_path)) {
            continue;
        }
        StorageItem* item = new_item(*record);
        loaded_items_.insert(child_path, item);
        maybe_add_placeholder(item, child_path);
        rows.append(item);
    }
    parent_item->addChildren(rows);
}

void StorageTreeWidget::load_file_items(QTreeWidgetItem* parent_item, const QString& parent_path) {
    if (!lister_) {
        lister_ = std::make_shared<FileLister>(this);
    }
    const std::uint64_t serial = ++last_listing_serial_;
    pending_listings_.insert(parent_path, serial);
    try {
        FileLister::ask(
            lister_, serial, parent_path, include_hidden,
            {tree_->header()->sortIndicatorSection(), tree_->header()->sortIndicatorOrder()});
    } catch (const std::system_error& e) {
        // No thread to list on: the folder ends as one that could not be listed.
        auto failed = std::make_shared<FileListing>();
        failed->folder = parent_path;
        failed->failure = QString::fromUtf8(e.what());
        on_files_listed(serial, failed);
    }
    // The waiting row stands until the files are shown.
    for (int i = 0; i < parent_item->childCount(); ++i) {
        if (is_placeholder(parent_item->child(i))) {
            return;
        }
    }
    auto* placeholder = new QTreeWidgetItem(QStringList{LOADING});
    placeholder->setData(NAME, PATH_ROLE, PLACEHOLDER);
    parent_item->addChild(placeholder);
}

void StorageTreeWidget::on_files_listed(std::uint64_t serial,
                                        const std::shared_ptr<FileListing>& listing) {
    const auto wanted = pending_listings_.constFind(listing->folder);
    if (wanted == pending_listings_.constEnd() || *wanted != serial) {
        return; // the tree was cleared, or the folder closed, since it was asked for
    }
    arrived_.push_back({listing, 0});
    if (!show_timer_->isActive()) {
        show_timer_->start();
    }
}

void StorageTreeWidget::show_listed_files() {
    if (arrived_.empty()) {
        return;
    }
    guarded(lc, "Showing a folder's files", [&] {
        QElapsedTimer clock;
        clock.start();
        // One re-sort for the whole slice, however many folders it serves.
        std::optional<SortingPause> pause;
        std::size_t budget = FILE_ROWS_PER_TURN;
        const qint64 build_ms = file_rows_turn_ms_;
        while (!arrived_.empty() && budget > 0 && clock.elapsed() < build_ms) {
            Arrived& next = arrived_.front();
            const FileListing& listing = *next.listing;
            QTreeWidgetItem* parent_item = loaded_items_.value(listing.folder);
            if (parent_item == nullptr || !pending_listings_.contains(listing.folder)) {
                arrived_.pop_front();
                continue;
            }
            if (listing.failure) {
                qCWarning(lc, "Could not list files in %s", qUtf8Printable(listing.folder));
                qCDebug(lc, "%s", qUtf8Printable(*listing.failure));
            }
            QList<QTreeWidgetItem*> rows;
            while (next.shown < listing.files.size() && budget > 0) {
                const FileListing::File& file = listing.files[next.shown++];
                --budget;
                const qsizetype before = file_sizes_.size();
                std::int64_t& slot = file_sizes_[file.path];
                if (file_sizes_.size() == before) {
                    continue; // this file has its row already
                }
                slot = file.size;
                rows.append(
                    new_file_item(file.path, file.name, file.name_key, file.size_text, file.size));
                if ((next.shown & 255) == 0 && clock.elapsed() >= build_ms) {
                    break;
                }
            }
            if (!rows.isEmpty()) {
                if (!pause) {
                    pause.emplace(tree_);
                }
                parent_item->addChildren(rows);
            }
            if (next.shown < listing.files.size()) {
                break; // the rest in the next turn
            }
            // Shown whole: the waiting row goes.
            for (int i = parent_item->childCount() - 1; i >= 0; --i) {
                if (is_placeholder(parent_item->child(i))) {
                    delete parent_item->takeChild(i);
                }
            }
            pending_listings_.remove(listing.folder);
            arrived_.pop_front();
        }
        if (pause) {
            const qint64 sorting_from = clock.elapsed();
            pause.reset(); // the view re-sorts here
            file_rows_turn_ms_ = std::clamp<qint64>((clock.elapsed() - sorting_from) / 2,
                                                    FILE_ROWS_TURN_MS, FILE_ROWS_TURN_MAX_MS);
        }
    });
    if (!arrived_.empty()) {
        show_timer_->start();
    }
}

void StorageTreeWidget::drop_listing_of(const QString& path) {
    if (!pending_listings_.remove(path)) {
        return;
    }
    // Not listed after all: opening it again asks once more.
    files_listed_.remove(path);
    std::erase_if(arrived_, [&](const Arrived& a) { return a.listing->folder == path; });
}

void StorageTreeWidget::on_item_collapsed(QTreeWidgetItem* item) {
    if (item == nullptr) {
        return;
    }
    const QVariant path = item->data(NAME, PATH_ROLE);
    if (path.typeId() == QMetaType::QString) {
        drop_listing_of(path.toString());
    }
}

void StorageTreeWidget::on_item_expanded(QTreeWidgetItem* item) {
    if (item == nullptr) {
        return;
    }
    guarded(lc, "Opening a folder row", [&] {
        const QVariant value = item->data(NAME, PATH_ROLE);
        const QString path = value.toString();
        if (path == PLACEHOLDER || node(path) == nullptr || is_unopened(path)) {
            return;
        }
        const bool has_children = children_map_.contains(path);
        const bool list_files = !files_listed_.contains(path);
        // A row whose files are on their way, or are about to be asked for, keeps
        // one waiting row: it stands for them until they are shown.
        bool keep_one = list_files || pending_listings_.contains(path);
        for (int i = item->childCount() - 1; i >= 0; --i) {
            if (is_placeholder(item->child(i))) {
                if (keep_one) {
                    keep_one = false;
                    continue;
                }
                delete item->takeChild(i);
            }
        }
        // Child rows and the waiting row in one batch: the view sorts once.
        std::optional<SortingPause> pause;
        if (has_children || list_files) {
            pause.emplace(tree_);
        }
        if (has_children) {
            load_child_items(item, path);
        }
        if (!list_files) {
            return;
        }
        files_listed_.insert(path);
        load_file_items(item, path);
    });
}

void StorageTreeWidget::toggle_expanded(QTreeWidgetItem* item, int) {
    if (item == nullptr) {
        return;
    }
    const QString path = item->data(NAME, PATH_ROLE).toString();
    if (node(path) == nullptr || is_unopened(path)) {
        return;
    }
    item->setExpanded(!item->isExpanded());
}

void StorageTreeWidget::select_on_toggle(QTreeWidgetItem* item) {
    if (populating_ || !selecting_on_toggle_) {
        return;
    }
    tree_->setCurrentItem(item);
}

void StorageTreeWidget::finish_population() {
    populating_ = false;
    tree_->clearSelection();
    tree_->setCurrentIndex(QModelIndex());
}

// --- bulk expansion ---

// Silences the select-on-toggle step while many rows open and close.
class BulkToggle {
public:
    explicit BulkToggle(StorageTreeWidget* tree) : tree_(tree) {
        tree_->selecting_on_toggle_ = false;
    }
    ~BulkToggle() { tree_->selecting_on_toggle_ = true; }
    BulkToggle(const BulkToggle&) = delete;
    BulkToggle& operator=(const BulkToggle&) = delete;

private:
    StorageTreeWidget* tree_;
};

// Sorting and painting off and a wait cursor for a whole bulk expansion: one
// re-sort and one repaint at the end instead of one per opened folder.
class BulkExpansion {
public:
    explicit BulkExpansion(StorageTreeWidget* tree)
        : view_(tree->tree_), kept_sorting_(view_->isSortingEnabled()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        view_->setSortingEnabled(false);
        view_->setUpdatesEnabled(false);
        toggle_.emplace(tree);
    }
    ~BulkExpansion() {
        toggle_.reset();
        view_->setUpdatesEnabled(true);
        view_->setSortingEnabled(kept_sorting_);
        QApplication::restoreOverrideCursor();
    }
    BulkExpansion(const BulkExpansion&) = delete;
    BulkExpansion& operator=(const BulkExpansion&) = delete;

private:
    QTreeWidget* view_;
    bool kept_sorting_;
    std::optional<BulkToggle> toggle_;
};

std::int64_t StorageTreeWidget::count_rows(std::optional<int> depth_limit) const {
    std::int64_t rows = 0;
    for (const NodeInfo& record : records_) {
        if (depth_limit && record.depth > *depth_limit) {
            continue;
        }
        rows += 1;
        if (!depth_limit || record.depth < *depth_limit) {
            std::int64_t in_children = 0;
            const auto list = children_map_.constFind(record.path);
            if (list != children_map_.constEnd()) {
                for (const QString& child : *list) {
                    if (const NodeInfo* child_record = node(child)) {
                        in_children += child_record->file_count;
                    }
                }
            }
            rows += std::max<std::int64_t>(0, record.file_count - in_children);
        }
    }
    return rows;
}

std::int64_t StorageTreeWidget::rows_to_load(std::optional<int> depth_limit) {
    const auto it = row_counts_.find(depth_limit);
    if (it != row_counts_.end()) {
        return it->second;
    }
    const std::int64_t rows = count_rows(depth_limit);
    row_counts_.emplace(depth_limit, rows);
    return rows;
}

bool StorageTreeWidget::confirm_expansion(std::int64_t rows, const QString& what) {
    if (rows <= LARGE_EXPANSION_ROW_THRESHOLD) {
        return true;
    }
    // Over the visible view, so the question opens over the window.
    return ask_question(tree_, QStringLiteral("Expand storage tree"),
                        what + QStringLiteral(" will load about ") + group_thousands(rows) +
                            QStringLiteral(" rows"),
                        QStringLiteral("The window may stop responding while they load. "
                                       "Expanding single folders is much faster."),
                        QStringLiteral("Expand anyway"), QStringLiteral("Cancel"));
}

std::vector<QTreeWidgetItem*> StorageTreeWidget::top_level_rows() const {
    std::vector<QTreeWidgetItem*> tops;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* top = tree_->topLevelItem(i)) {
            tops.push_back(top);
        }
    }
    return tops;
}

std::vector<QTreeWidgetItem*> StorageTreeWidget::folder_children(QTreeWidgetItem* item) const {
    std::vector<QTreeWidgetItem*> children;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const QVariant path = child->data(NAME, PATH_ROLE);
        if (path.typeId() == QMetaType::QString && node(path.toString()) != nullptr) {
            children.push_back(child);
        }
    }
    return children;
}

void StorageTreeWidget::load_recursive(QTreeWidgetItem* item, int current_depth, int depth) {
    if (current_depth >= depth) {
        return;
    }
    if (!item->isExpanded()) {
        on_item_expanded(item);
    }
    for (QTreeWidgetItem* child : folder_children(item)) {
        load_recursive(child, current_depth + 1, depth);
    }
}

void StorageTreeWidget::expand_recursive(QTreeWidgetItem* item, int current_depth, int depth) {
    if (current_depth < depth) {
        for (QTreeWidgetItem* child : folder_children(item)) {
            expand_recursive(child, current_depth + 1, depth);
        }
        item->setExpanded(true);
    } else if (item->isExpanded()) {
        item->setExpanded(false);
    }
}

void StorageTreeWidget::expand_to_depth(int depth) {
    const std::vector<QTreeWidgetItem*> tops = top_level_rows();
    for (QTreeWidgetItem* top : tops) {
        load_recursive(top, 0, depth);
    }
    for (QTreeWidgetItem* top : tops) {
        expand_recursive(top, 0, depth);
    }
}

void StorageTreeWidget::expand_all() {
    if (!confirm_expansion(rows_to_load(std::nullopt), QStringLiteral("Expanding everything"))) {
        return;
    }
    std::int64_t deepest = 0;
    for (const NodeInfo& record : records_) {
        deepest = std::max(deepest, record.depth);
    }
    BulkExpansion guard(this);
    expand_to_depth(static_cast<int>(deepest) + 1);
}

int StorageTreeWidget::deepest_expanded_no_leaf_filter(QTreeWidgetItem* item, int current_depth) {
    if (!item->isExpanded() || item->childCount() == 0) {
        return current_depth;
    }
    int deepest = current_depth;
    std::vector<std::pair<QTreeWidgetItem*, int>> stack{{item, current_depth}};
    while (!stack.empty()) {
        const auto [row, d] = stack.back();
        stack.pop_back();
        if (!row->isExpanded() || row->childCount() == 0) {
            deepest = std::max(deepest, d);
            continue;
        }
        for (int i = 0; i < row->childCount(); ++i) {
            QTreeWidgetItem* child = row->child(i);
            if (!is_placeholder(child)) {
                stack.emplace_back(child, d + 1);
                deepest = std::max(deepest, d + 1);
            }
        }
    }
    return deepest;
}

void StorageTreeWidget::expand_one_level() {
    const std::vector<QTreeWidgetItem*> tops = top_level_rows();
    if (tops.empty()) {
        return;
    }
    int deepest = -1;
    for (QTreeWidgetItem* top : tops) {
        deepest = std::max(deepest, deepest_expanded_no_leaf_filter(top, 0));
    }
    if (deepest < 0) {
        return;
    }
    const int target = deepest + 1;
    if (!confirm_expansion(rows_to_load(target), QStringLiteral("Expanding one level"))) {
        return;
    }
    BulkExpansion guard(this);
    expand_to_depth(target);
}

int StorageTreeWidget::deepest_expanded_with_real_children(QTreeWidgetItem* item,
                                                           int current_depth) {
    if (!item->isExpanded()) {
        return current_depth - 1;
    }
    int deepest = current_depth - 1;
    bool has_real = false;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (is_placeholder(child)) {
            continue;
        }
        if (!has_real) {
            has_real = true;
            deepest = current_depth;
        }
        deepest = std::max(deepest, deepest_expanded_with_real_children(child, current_depth + 1));
    }
    return deepest;
}

void StorageTreeWidget::collapse_items_at_depth(QTreeWidgetItem* item, int current_depth,
                                                int target_depth) {
    if (current_depth == target_depth) {
        if (item->isExpanded()) {
            item->setExpanded(false);
        }
        return;
    }
    if (current_depth < target_depth && item->isExpanded()) {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (!is_placeholder(child)) {
                collapse_items_at_depth(child, current_depth + 1, target_depth);
            }
        }
    }
}

void StorageTreeWidget::contract_one_level() {
    const std::vector<QTreeWidgetItem*> tops = top_level_rows();
    int deepest = -1;
    for (QTreeWidgetItem* top : tops) {
        deepest = std::max(deepest, deepest_expanded_with_real_children(top, 0));
    }
    if (deepest <= 0) {
        return; // never the top level
    }
    BulkToggle guard(this);
    for (QTreeWidgetItem* top : tops) {
        collapse_items_at_depth(top, 0, deepest);
    }
}

void StorageTreeWidget::collapse_all() {
    BulkToggle guard(this);
    tree_->collapseAll();
}

} // namespace mervak
