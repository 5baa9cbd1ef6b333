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
#include "utils/executor.h"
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
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

const StorageItem* as_row(const QTreeWidgetItem* item) {
    return item != nullptr && item->type() == StorageItem::ITEM_TYPE
               ? static_cast<const StorageItem*>(item)
               : nullptr;
}

bool is_placeholder(const QTreeWidgetItem* item) {
    if (const StorageItem* row = as_row(item)) {
        return row->is_placeholder();
    }
    const QVariant path = item->data(NAME, PATH_ROLE);
    return path.typeId() == QMetaType::QString && path.toString() == PLACEHOLDER;
}

bool is_folder_row(const QTreeWidgetItem* item) {
    const StorageItem* row = as_row(item);
    return row != nullptr && row->is_folder();
}

// A sort column and whether it runs descending.
using ViewOrder = std::pair<int, bool>;

// Whether `a` comes before `b` in a view sorted that way: what the view's own
// stable sort decides, ascending by less-than and descending by its mirror.
bool comes_before(const QTreeWidgetItem* a, const QTreeWidgetItem* b, ViewOrder order) {
    return order.second ? StorageItem::less(*b, *a, order.first, true)
                        : StorageItem::less(*a, *b, order.first, false);
}

void sort_rows(std::vector<std::unique_ptr<StorageItem>>& rows, ViewOrder order) {
    std::stable_sort(rows.begin(), rows.end(), [order](const auto& a, const auto& b) {
        return comes_before(a.get(), b.get(), order);
    });
}

// Switches sorting back on over rows that are in the view's order already: the
// view sorts by no column on the way (a sorted tree view re-sorts every row when
// sorting is switched on), then takes its sort column back without a signal.
void resume_sorting_in_order(QTreeWidget* view) {
    QHeaderView* header = view->header();
    const int section = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(-1, order);
    }
    view->setSortingEnabled(true);
    const QSignalBlocker quiet(header);
    header->setSortIndicator(section, order);
}

// The tree view, with the layout calls a whole-tree operation needs: opening and
// closing thousands of rows while a full layout is due costs one layout, not one
// shift of the view's row list per row.
class StorageTreeView : public QTreeWidget {
public:
    using QTreeWidget::executeDelayedItemsLayout;
    using QTreeWidget::scheduleDelayedItemsLayout;
};

StorageTreeView* view_of(QTreeWidget* tree) {
    return static_cast<StorageTreeView*>(tree);
}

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

// Sorting off for a batch of new rows, which go in where the view's order puts
// them; switched back on without a re-sort of the whole tree.
class SortingPause {
public:
    explicit SortingPause(StorageTreeWidget* tree) : tree_(tree) {
        if (tree_->sorting_pauses_++ == 0 && tree_->tree_->isSortingEnabled()) {
            tree_->tree_->setSortingEnabled(false);
            ++tree_->sorting_held_off_;
            resume_ = true;
        }
    }
    ~SortingPause() {
        if (resume_) {
            --tree_->sorting_held_off_;
            resume_sorting_in_order(tree_->tree_);
        }
        --tree_->sorting_pauses_;
    }
    SortingPause(const SortingPause&) = delete;
    SortingPause& operator=(const SortingPause&) = delete;
    // Leaves sorting off for another to give back; whether this pause turned it off.
    bool hand_over() {
        if (!resume_) {
            return false;
        }
        resume_ = false;
        --tree_->sorting_held_off_;
        return true;
    }

private:
    StorageTreeWidget* tree_;
    bool resume_ = false;
};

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

// --- rows ---

namespace {
constexpr std::uint8_t ALL_KEYS = 0x1F;
} // namespace

// A folder row: a row with room for its counts.
class StorageFolderRow final : public StorageItem {
public:
    explicit StorageFolderRow(Kind kind) : StorageItem(kind) { apart_ |= COUNTS_HELD; }
    std::int64_t counts[2] = {0, 0};
};

StorageItem* StorageItem::folder(const NodeInfo& node_info) {
    auto* item = new StorageFolderRow(node_info.unopened_reason ? Kind::Unopened : Kind::Folder);
    item->apart_ |= HAS_PATH;
    item->keep(node_info.name, node_info.path);
    if (node_info.unopened_reason) {
        item->counts[0] = item->counts[1] = BELOW_EMPTY;
        item->size_ = BELOW_EMPTY;
        const QString tip = plain_tooltip(unopened_text(node_info));
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            item->setToolTip(column, tip);
        }
    } else {
        item->counts[0] = node_info.file_count;
        item->counts[1] = node_info.folder_count;
        item->size_ = node_info.size_bytes;
    }
    item->has_keys_ = ALL_KEYS;
    return item;
}

StorageItem* StorageItem::file(QString name, std::int64_t size_bytes, QString path_tail) {
    auto* item = new StorageItem(Kind::File);
    // The view then lays a file row out without looking it up among its open rows.
    item->setFlags(item->flags() | Qt::ItemNeverHasChildren);
    if (path_tail.isNull()) {
        item->text_ = std::move(name);
    } else {
        item->keep(name, path_tail);
    }
    item->apart_ |= COUNTS_EMPTY;
    item->size_ = size_bytes;
    item->has_keys_ = ALL_KEYS;
    return item;
}

StorageItem* StorageItem::placeholder() {
    auto* item = new StorageItem(Kind::Placeholder);
    item->setFlags(item->flags() | Qt::ItemNeverHasChildren);
    return item;
}

QString StorageItem::apart(int role) const {
    return QTreeWidgetItem::data(NAME, role).toString();
}

void StorageItem::keep(const QString& name, const QString& path) {
    apart_ &= std::uint8_t(~(NAME_APART | PATH_APART));
    name_size_ = 0;
    if (kind_ == Kind::File || kind_ == Kind::Placeholder) {
        text_ = name;
        if (!path.isNull()) {
            apart_ |= PATH_APART;
            QTreeWidgetItem::setData(NAME, PATH_APART_ROLE, path);
        }
        return;
    }
    text_ = has_path() ? path : QString();
    // Nearly always the name is the path's last part, and short.
    if (name.size() <= 0xFF && text_.endsWith(name)) {
        name_size_ = std::uint8_t(name.size());
        return;
    }
    apart_ |= NAME_APART;
    QTreeWidgetItem::setData(NAME, NAME_APART_ROLE, name);
}

std::optional<QStringView> StorageItem::name_view() const {
    if (kind_ == Kind::File) {
        return QStringView(text_);
    }
    if (kind_ == Kind::Placeholder || (apart_ & NAME_APART) != 0) {
        return std::nullopt;
    }
    return QStringView(text_).last(name_size_);
}

QString StorageItem::name() const {
    if (kind_ == Kind::File) {
        return text_;
    }
    if ((apart_ & NAME_APART) != 0) {
        return apart(NAME_APART_ROLE);
    }
    if (name_size_ == text_.size()) {
        return text_; // shared, no copy
    }
    return text_.last(name_size_);
}

QString StorageItem::path_tail() const {
    if (kind_ == Kind::File) {
        return (apart_ & PATH_APART) != 0 ? apart(PATH_APART_ROLE) : text_;
    }
    return has_path() ? text_ : name();
}

QString StorageItem::path() const {
    if (kind_ == Kind::Placeholder) {
        return PLACEHOLDER;
    }
    if (kind_ == Kind::File) {
        if (has_path()) {
            return apart(PATH_APART_ROLE);
        }
        if (const StorageItem* folder = as_row(parent()); folder != nullptr && folder->has_path()) {
            return rules().join(folder->path(), path_tail());
        }
        return {};
    }
    return has_path() ? text_ : QString();
}

std::int64_t StorageItem::count(int which) const {
    if ((apart_ & COUNTS_HELD) != 0) {
        return static_cast<const StorageFolderRow*>(this)->counts[which];
    }
    if ((apart_ & COUNTS_APART) != 0) {
        return QTreeWidgetItem::data(NAME, which == 0 ? FILES_KEY_ROLE : FOLDERS_KEY_ROLE)
            .toLongLong();
    }
    return (apart_ & COUNTS_EMPTY) != 0 ? BELOW_EMPTY : 0;
}

std::optional<std::int64_t> StorageItem::key(int column) const {
    if (column <= NAME || column >= COLUMN_COUNT || (has_keys_ & (1u << column)) == 0) {
        return std::nullopt;
    }
    if (column == SHARE) {
        if ((apart_ & OWN_SHARE_KEY) != 0) {
            return QTreeWidgetItem::data(NAME, SHARE_KEY_ROLE).toLongLong();
        }
        return size_;
    }
    return column == SIZE ? size_ : count(column == FILES ? 0 : 1);
}

QVariant StorageItem::data(int column, int role) const {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        QVariant own = QTreeWidgetItem::data(column, role);
        if (own.isValid()) {
            return own;
        }
        switch (kind_) {
        case Kind::Placeholder:
            return column == NAME ? QVariant(LOADING) : QVariant();
        case Kind::File:
            if (column == NAME) {
                return text_;
            }
            return column == SIZE ? QVariant(format_size(size_)) : QVariant();
        case Kind::Folder:
        case Kind::Unopened:
            if (column == NAME) {
                return has_path() ? QVariant(name()) : QVariant();
            }
            if (!has_path()) {
                return {}; // a bare row made by hand shows only what was set on it
            }
            if (column == SHARE) {
                return QString();
            }
            if (kind_ == Kind::Unopened) {
                return column == SIZE ? NO_ACCESS : NOT_COUNTED;
            }
            if (column == SIZE) {
                return format_size(size_);
            }
            return group_thousands(count(column == FILES ? 0 : 1));
        }
        return {};
    }
    case SORT_ROLE:
        if (column == NAME && (has_keys_ & 1u) != 0) {
            if ((apart_ & OWN_NAME_KEY) != 0) {
                return QTreeWidgetItem::data(NAME, NAME_KEY_ROLE);
            }
            return QVariant(name().toLower());
        }
        if (const std::optional<std::int64_t> k = key(column)) {
            return QVariant::fromValue<qint64>(*k);
        }
        return {};
    case PATH_ROLE:
        if (column == NAME && (has_path() || kind_ == Kind::Placeholder || kind_ == Kind::File)) {
            const QString text = path();
            return text.isNull() ? QVariant() : QVariant(text);
        }
        break;
    case IS_FILE_ROLE:
        if (column == NAME) {
            return kind_ == Kind::File ? QVariant(true) : QVariant();
        }
        break;
    case Qt::TextAlignmentRole:
        if (kind_ != Kind::Placeholder && column >= FILES && column <= SIZE) {
            return int(Qt::AlignRight | Qt::AlignVCenter);
        }
        break;
    case Qt::ToolTipRole:
        if (column == SIZE && kind_ != Kind::Placeholder) {
            QVariant own = QTreeWidgetItem::data(column, role);
            if (own.isValid() || (has_keys_ & (1u << SIZE)) == 0 || size_ < 0) {
                return own;
            }
            return bytes_tooltip(size_);
        }
        break;
    case NAME_APART_ROLE:
    case PATH_APART_ROLE:
    case NAME_KEY_ROLE:
    case SHARE_KEY_ROLE:
    case FILES_KEY_ROLE:
    case FOLDERS_KEY_ROLE:
        return {}; // the row's own keeping, no data of the view's
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}

void StorageItem::setData(int column, int role, const QVariant& value) {
    if (role == SORT_ROLE && column >= NAME && column < COLUMN_COUNT) {
        if (column == NAME) {
            apart_ |= OWN_NAME_KEY;
            QTreeWidgetItem::setData(NAME, NAME_KEY_ROLE, value.toString());
        } else if (column == SHARE) {
            apart_ |= OWN_SHARE_KEY;
            QTreeWidgetItem::setData(NAME, SHARE_KEY_ROLE, value.toLongLong());
        } else if (column == SIZE) {
            if ((apart_ & OWN_SHARE_KEY) == 0) {
                // The share key follows the size only until either is set by hand.
                apart_ |= OWN_SHARE_KEY;
                QTreeWidgetItem::setData(NAME, SHARE_KEY_ROLE, qint64(size_));
            }
            size_ = value.toLongLong();
        } else {
            const int which = column == FILES ? 0 : 1;
            if ((apart_ & COUNTS_HELD) != 0) {
                static_cast<StorageFolderRow*>(this)->counts[which] = value.toLongLong();
            } else {
                if ((apart_ & COUNTS_APART) == 0) {
                    QTreeWidgetItem::setData(NAME, FILES_KEY_ROLE, qint64(count(0)));
                    QTreeWidgetItem::setData(NAME, FOLDERS_KEY_ROLE, qint64(count(1)));
                    apart_ |= COUNTS_APART;
                }
                QTreeWidgetItem::setData(NAME, which == 0 ? FILES_KEY_ROLE : FOLDERS_KEY_ROLE,
                                         value.toLongLong());
            }
        }
        if (value.isValid()) {
            has_keys_ |= std::uint8_t(1u << column);
        } else {
            has_keys_ &= std::uint8_t(~(1u << column));
        }
    } else if (column == NAME && role == PATH_ROLE && value.typeId() == QMetaType::QString &&
               kind_ != Kind::Placeholder) {
        const QString name_now = name();
        apart_ |= HAS_PATH;
        keep(name_now, value.toString());
    } else if (column == NAME && role == IS_FILE_ROLE && kind_ != Kind::Placeholder) {
        const Kind was = kind_;
        const QString name_now = name();
        const QString path_now =
            kind_ == Kind::File ? ((apart_ & PATH_APART) != 0 ? apart(PATH_APART_ROLE) : QString())
                                : (has_path() ? text_ : QString());
        if (value.toBool()) {
            kind_ = Kind::File;
        } else if (kind_ == Kind::File) {
            kind_ = Kind::Folder;
        }
        if (kind_ != was) {
            keep(name_now, path_now);
        }
    } else {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    if (treeWidget() != nullptr) {
        emitDataChanged();
    }
}

bool StorageItem::less(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column,
                       bool descending) {
    const StorageItem* x = as_row(&a);
    const StorageItem* y = as_row(&b);
    const bool a_file = x != nullptr ? x->is_file() : a.data(NAME, IS_FILE_ROLE).toBool();
    const bool b_file = y != nullptr ? y->is_file() : b.data(NAME, IS_FILE_ROLE).toBool();
    if (a_file != b_file) {
        return a_file == descending;
    }
    if (x != nullptr && y != nullptr && column >= NAME && column < COLUMN_COUNT) {
        // Both rows keep their keys in members: no variants on the sorting path.
        const auto bit = std::uint8_t(1u << column);
        if ((x->has_keys_ & bit) != 0 && (y->has_keys_ & bit) != 0) {
            if (column == NAME) {
                const std::optional<QStringView> xn = x->name_view();
                const std::optional<QStringView> yn = y->name_view();
                if (xn && yn && ((x->apart_ | y->apart_) & OWN_NAME_KEY) == 0) {
                    return compare_lowered_code_points(*xn, *yn) < 0;
                }
            } else {
                return *x->key(column) < *y->key(column);
            }
        }
    }
    const QVariant va = a.data(column, SORT_ROLE);
    const QVariant vb = b.data(column, SORT_ROLE);
    if (!va.isValid() || !vb.isValid()) {
        return code_point_less(a.text(column), b.text(column));
    }
    if (va.typeId() == QMetaType::QString || vb.typeId() == QMetaType::QString) {
        return code_point_less(va.toString(), vb.toString());
    }
    return va.toLongLong() < vb.toLongLong();
}

bool StorageItem::operator<(const QTreeWidgetItem& other) const {
    QTreeWidget* view = treeWidget();
    const int column = view != nullptr ? view->sortColumn() : NAME;
    const bool descending =
        view != nullptr && view->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    return less(*this, other, column, descending);
}

// --- the guards of the bulk operations ---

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

// Sorting and painting off and a wait cursor for a whole bulk expansion, which
// adds its rows where the view's order puts them: at the end sorting comes back
// without a re-sort, and the view paints once.
class BulkExpansion {
public:
    explicit BulkExpansion(StorageTreeWidget* tree)
        : tree_(tree), view_(tree->tree_), kept_sorting_(view_->isSortingEnabled()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        view_->setSortingEnabled(false);
        if (kept_sorting_) {
            ++tree_->sorting_held_off_;
        }
        view_->setUpdatesEnabled(false);
        toggle_.emplace(tree);
    }
    ~BulkExpansion() {
        toggle_.reset();
        view_->setUpdatesEnabled(true);
        if (kept_sorting_) {
            --tree_->sorting_held_off_;
            resume_sorting_in_order(view_);
        }
        QApplication::restoreOverrideCursor();
    }
    BulkExpansion(const BulkExpansion&) = delete;
    BulkExpansion& operator=(const BulkExpansion&) = delete;
    // Sorting, left off by another, comes back at its end.
    void take_sorting() {
        if (!kept_sorting_) {
            kept_sorting_ = true;
            ++tree_->sorting_held_off_;
        }
    }

private:
    StorageTreeWidget* tree_;
    QTreeWidget* view_;
    bool kept_sorting_;
    std::optional<BulkToggle> toggle_;
};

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

// What a folder's listing gave: its file rows, built away from the window thread
// and in the view's order as it stood when they were asked for.
struct FileListing {
    QString folder;
    std::optional<QString> failure; // why the folder could not be listed
    std::optional<ViewOrder> order; // the order of `rows`; none: listing order
    std::vector<std::unique_ptr<StorageItem>> rows;
};

namespace {

// How long one turn of the event loop adds file rows, and how many rows go to
// the view between two looks at the clock.
constexpr qint64 FILE_ROWS_TURN_MS = 10;
// How often the tree looks for listings done while any is on its way.
constexpr int LISTING_LOOK_MS = 4;
constexpr std::size_t FILE_ROWS_PER_BATCH = 4096;

std::shared_ptr<FileListing> list_folder_files(const QString& folder, bool include_hidden,
                                               std::optional<ViewOrder> order) {
    auto out = std::make_shared<FileListing>();
    out->folder = folder;
    out->order = order;
    std::vector<platform::DirEntry> entries;
    try {
        entries = platform::fs().listing(to_native_path(folder), platform::ListingDetail::Statuses);
    } catch (const std::exception& e) {
        out->failure = QString::fromUtf8(e.what());
        return out;
    }
    out->rows.reserve(entries.size());
    platform::Status st;
    for (const platform::DirEntry& entry : entries) {
        QString name = from_native_name(entry.name);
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
        // Two names that are no valid UTF-8 keep two paths, as their folders do.
        QString tail;
        if (name.contains(QChar::ReplacementCharacter)) {
            tail = AnalyzeStorageWorker::name_text(entry.name);
            if (tail == name) {
                tail = QString();
            }
        }
        out->rows.emplace_back(StorageItem::file(std::move(name), size, std::move(tail)));
    }
    if (order) {
        sort_rows(out->rows, *order);
    }
    return out;
}

} // namespace

// A few threads that list opened folders, taken in the order asked. What they
// have listed waits in `ready_` until the tree's thread takes it, looking while
// any listing is on its way: the threads never call into the window thread, so
// nothing of theirs reaches it but through this lister's lock. The tree may go at
// any time: it lets go of the lister, whose threads then keep nothing more and
// end after the listing in hand (that one is never waited for).
class FileLister {
public:
    struct Request {
        std::uint64_t serial;
        QString folder;
        bool include_hidden;
        std::optional<ViewOrder> order;
    };
    struct Ready {
        std::uint64_t serial;
        std::shared_ptr<FileListing> listing;
    };

    FileLister() = default;

    static void ask(const std::shared_ptr<FileLister>& self, std::vector<Request> requests) {
        std::lock_guard lock(self->mutex_);
        for (Request& request : requests) {
            self->queue_.push_back(std::move(request));
        }
        // One more thread while folders wait and every thread is busy. The count of
        // cores is read once: each reading is a file read, under the lock.
        static const std::size_t most = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        if (self->threads_.idle() == 0 && self->threads_.started() < most &&
            self->threads_.start(1, [self] { self->run(); }) == 0 &&
            self->threads_.started() == 0) {
            self->queue_.clear();
            // No thread at all: nothing stays queued.
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        self->threads_.wake_all();
    }

    std::vector<Ready> take_ready() {
        std::lock_guard lock(mutex_);
        std::vector<Ready> out(std::make_move_iterator(ready_.begin()),
                               std::make_move_iterator(ready_.end()));
        ready_.clear();
        return out;
    }

    // Whether nothing is queued, in hand or listed and not taken.
    bool idle() {
        std::lock_guard lock(mutex_);
        return queue_.empty() && ready_.empty() && in_hand_ == 0;
    }

    // Forgets what waits to be listed or shown (the tree was cleared).
    void drop_queued() {
        std::lock_guard lock(mutex_);
        queue_.clear();
        ready_.clear();
    }

    // Each thread holds the lister: they end on their own, never waited for.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        queue_.clear();
        ready_.clear();
        threads_.let_go();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!threads_.wait(lock, [&] { return released_ || !queue_.empty(); }) || released_) {
                return;
            }
            Request request = std::move(queue_.front());
            queue_.pop_front();
            ++in_hand_;
            lock.unlock();
            std::shared_ptr<FileListing> listing = listed(request);
            lock.lock();
            --in_hand_;
            if (released_) {
                return;
            }
            if (listing) {
                try {
                    ready_.push_back({request.serial, std::move(listing)});
                } catch (const std::bad_alloc&) {
                    // No room even to hand it over: the folder stays unlisted.
                }
            }
        }
    }

    // The folder's listing, or one that says it failed; none where there was no
    // memory even for that.
    static std::shared_ptr<FileListing> listed(const Request& request) noexcept {
        try {
            return list_folder_files(request.folder, request.include_hidden, request.order);
        } catch (...) {
        }
        try {
            auto failed = std::make_shared<FileListing>();
            failed->folder = request.folder;
            failed->failure = QStringLiteral("the listing failed");
            return failed;
        } catch (...) {
        }
        return nullptr;
    }

    std::mutex mutex_;
    bool released_ = false;   // the tree has let go
    std::size_t in_hand_ = 0; // listings being made
    std::deque<Request> queue_;
    std::deque<Ready> ready_;
    Executor threads_{mutex_};
};

// --- the widget ---

// A bulk expansion under way: its rows are loaded first, then, once every file
// they asked for is shown, opened children before parents, as one slice of work
// per turn of the event loop. Its guard stays open until the end.
struct StorageTreeWidget::BulkRun {
    enum class Stage { Collapsing, Loading, Waiting, Planning, Opening, Closing };
    // A folder row that the expansion opens: its parent among them (-1 for a top
    // row) and the rows it shows once it and its subtree are open.
    struct Planned {
        QTreeWidgetItem* item;
        int parent;
        int depth;
        std::int64_t rows = 0;
    };
    struct Frame {
        int planned; // in `plan`
        int depth;
        std::vector<QTreeWidgetItem*> children;
        std::size_t next = 0;
    };
    int depth = 0;
    Stage stage = Stage::Collapsing;
    std::unique_ptr<BulkExpansion> guard;
    std::vector<QTreeWidgetItem*> tops;
    std::vector<std::pair<QTreeWidgetItem*, int>> to_load;      // rows and their depths
    std::vector<std::pair<QTreeWidgetItem*, int>> was_expanded; // when it started
    std::vector<Frame> frames;
    std::size_t next_top = 0;
    std::vector<Planned> plan; // parents before children
    // The rows in the order they open: the inside of small subtrees out of sight,
    // then, from the top down, large rows and each small subtree's own row.
    std::vector<QTreeWidgetItem*> to_open;
    std::size_t opened = 0;
    std::size_t out_of_sight = 0; // how many of `to_open` open hidden
    int scroll = 0;
    int shown_depth = 0; // the deepest level shown once it has ended
    std::vector<std::pair<QTreeWidgetItem*, int>> open_rows; // open then, with depths
    // One level less: the rows above the depth that open again are only these,
    // the shown rows that were open; nothing is loaded.
    std::optional<QSet<const QTreeWidgetItem*>> keep;
    // One level less: the open rows that do not show, opened again out of sight.
    std::vector<std::pair<QTreeWidgetItem*, int>> reopen;
};

namespace {
// How long one turn of the event loop works at a bulk expansion.
constexpr qint64 BULK_TURN_MS = 12;
// The most rows a row opened in sight lays out at once, its own subtree's
// (a folder with more files of its own still shows them at once).
constexpr std::int64_t OPEN_AT_ONCE_ROWS = 8192;
// A cleared run of more rows than this is taken out of the view in turns: taking
// a million rows at once holds the window for a tenth of a second.
constexpr qsizetype TAKE_APART_FROM_ROWS = 8192;
// How long one turn of the event loop takes a cleared run's rows apart.
constexpr qint64 TAKE_APART_TURN_MS = 8;
// A folder with more rows than this gives them one at a time, from its last.
constexpr int TAKE_AT_ONCE_ROWS = 32768;
} // namespace

StorageTreeWidget::StorageTreeWidget(QWidget* parent)
    : QWidget(parent), tree_(new StorageTreeView) {
    setup_ui();
    // A timer, not a queued call: the loop handles input, paints and timers
    // between two slices of rows.
    show_timer_ = new QTimer(this);
    show_timer_->setSingleShot(true);
    show_timer_->setInterval(0);
    connect(show_timer_, &QTimer::timeout, this, &StorageTreeWidget::show_listed_files);
    // Looks for listings done while any is on its way.
    ready_timer_ = new QTimer(this);
    ready_timer_->setInterval(LISTING_LOOK_MS);
    connect(ready_timer_, &QTimer::timeout, this,
            [this] { guarded(lc, "Taking a folder's files", [this] { on_listings_ready(); }); });
    send_timer_ = new QTimer(this);
    send_timer_->setSingleShot(true);
    send_timer_->setInterval(0);
    connect(send_timer_, &QTimer::timeout, this, [this] {
        guarded(lc, "Asking for a folder's files", [this] { send_listing_requests(); });
    });
    question_timer_ = new QTimer(this);
    question_timer_->setSingleShot(true);
    question_timer_->setInterval(QUESTION_FOLLOW_MS);
    connect(question_timer_, &QTimer::timeout, this, [this] {
        guarded(lc, "Rewording the expansion question", [this] { follow_question_now(); });
    });
    take_apart_timer_ = new QTimer(this);
    take_apart_timer_->setSingleShot(true);
    take_apart_timer_->setInterval(0);
    connect(take_apart_timer_, &QTimer::timeout, this, [this] {
        guarded(lc, "Taking the last run's rows apart", [&] {
            if (take_apart_slice()) {
                take_apart_timer_->start();
            }
        });
    });
    bulk_timer_ = new QTimer(this);
    bulk_timer_->setSingleShot(true);
    bulk_timer_->setInterval(0);
    connect(bulk_timer_, &QTimer::timeout, this, [this] {
        guarded(lc, "Expanding the storage tree", [&] {
            if (run_bulk_slice()) {
                if (bulk_ && bulk_->stage != BulkRun::Stage::Waiting) {
                    bulk_timer_->start();
                }
            }
        });
    });
    // The loading step runs before the select step for one expansion.
    connect(tree_, &QTreeWidget::itemExpanded, this, &StorageTreeWidget::on_item_expanded);
    connect(tree_, &QTreeWidget::itemClicked, this, &StorageTreeWidget::toggle_expanded);
    connect(tree_, &QTreeWidget::itemExpanded, this, &StorageTreeWidget::select_on_toggle);
    connect(tree_, &QTreeWidget::itemCollapsed, this, &StorageTreeWidget::select_on_toggle);
    // A folder closed before its files came no longer wants them.
    connect(tree_, &QTreeWidget::itemCollapsed, this, &StorageTreeWidget::on_item_collapsed);
    // While a bulk expansion runs the view paints nothing: clicks and keys on it
    // would act on rows the user cannot see.
    tree_->installEventFilter(this);
    tree_->viewport()->installEventFilter(this);
}

StorageTreeWidget::~StorageTreeWidget() {
    bulk_.reset(); // its guard gives the cursor, sorting and painting back
    take_apart_now();
    if (lister_) {
        lister_->release();
    }
    if (header_ != nullptr) {
        header_->removeEventFilter(this);
    }
    tree_->removeEventFilter(this);
    tree_->viewport()->removeEventFilter(this);
    // Rows waiting for a parent row belong to no view and no row.
    for (QTreeWidgetItem* item : std::as_const(loaded_items_)) {
        if (item->parent() == nullptr && item->treeWidget() == nullptr) {
            delete item;
        }
    }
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
        tree_->setColumnWidth(column, figure_column_width(column));
    }
    tree_->setColumnWidth(SHARE, px(BAR_WIDTH + BAR_GAP + PERCENT_WIDTH + SHARE_COLUMN_PADDING +
                                    HEADER_RIGHT_PADDING));
    applying_widths_ = false;
}

int StorageTreeWidget::figure_column_width(int column) const {
    const int held = figure_digits_[column == FILES ? 0 : column == FOLDERS ? 1 : 2];
    if (held == 0) {
        return px(NUMBER_COLUMN_WIDTH); // no figure yet
    }
    // The widest text of that many digits: each digit the widest digit of the
    // cells' font, so that no figure the column holds is cut.
    const QFontMetrics metrics(tree_->font());
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c) {
        digit = std::max(digit, metrics.horizontalAdvance(QChar::fromLatin1(c)));
    }
    const int commas = (held - 1) / 3;
    int text = held * digit + commas * metrics.horizontalAdvance(u',');
    if (column == SIZE && held == 4) {
        // Below 1,024 of a unit: four digits are "1,0" and two more.
        text = metrics.horizontalAdvance(QStringLiteral("1,0")) + 2 * digit;
    }
    if (column == SIZE) {
        // Then one decimal and the unit: "1,023.9 MB".
        int unit = 0;
        for (const char* name : {"B", "KB", "MB", "GB", "TB"}) {
            unit = std::max(unit, metrics.horizontalAdvance(QString::fromLatin1(name)));
        }
        text += metrics.horizontalAdvance(u'.') + digit + metrics.horizontalAdvance(u' ') + unit;
        text = std::max(text, metrics.horizontalAdvance(NO_ACCESS));
    } else {
        text = std::max(text, metrics.horizontalAdvance(NOT_COUNTED));
    }
    // A pixel more than the advances for the rounding of a scaled font's glyphs.
    const int for_text = text + 1 + px(FIGURE_LEFT_GAP) + px(HEADER_RIGHT_PADDING);
    const int for_label =
        QFontMetrics(header_->font()).horizontalAdvance(tree_->headerItem()->text(column)) + 1 +
        px(FIGURE_LEFT_GAP) + px(HEADER_RIGHT_PADDING);
    return std::max({px(NUMBER_COLUMN_WIDTH), for_text, for_label});
}

namespace {

int digits_of(std::int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The most digits of the whole part of a size text ("1,023.9 MB": 4) that a file
// or folder of at most `size_bytes` shows: past the terabytes the part grows.
int size_digits(std::int64_t size_bytes) {
    if (size_bytes >= 1000 && size_bytes < (std::int64_t(1000) << 40)) {
        return 4; // anything smaller may show "1,023.9" of its unit
    }
    if (size_bytes < 1000) {
        return digits_of(std::max<std::int64_t>(0, size_bytes));
    }
    // Terabytes past a thousand: any digits, so one more than the "1,0" of 4.
    const double terabytes = static_cast<double>(size_bytes) / double(std::int64_t(1) << 40);
    return std::max(5, digits_of(static_cast<std::int64_t>(terabytes + 0.05)));
}

} // namespace

void StorageTreeWidget::note_figures(const NodeInfo& node_info) {
    const int digits[3] = {digits_of(std::max<std::int64_t>(0, node_info.file_count)),
                           digits_of(std::max<std::int64_t>(0, node_info.folder_count)),
                           size_digits(node_info.size_bytes)};
    bool grew = false;
    for (int i = 0; i < 3; ++i) {
        if (digits[i] > figure_digits_[i]) {
            figure_digits_[i] = digits[i];
            grew = true;
        }
    }
    if (grew) {
        apply_column_widths();
    }
}

bool StorageTreeWidget::eventFilter(QObject* watched, QEvent* event) {
    // The header's font follows the zoom; the cells' font follows the application's.
    if ((watched == header_ || watched == tree_) && event->type() == QEvent::FontChange) {
        apply_column_widths();
    }
    if (bulk_ && (watched == tree_ || watched == tree_->viewport())) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// What a cleared tree held, freed away from the window thread: rows that no view
// or row holds any more, and the maps of the run.
struct Leftovers {
    QList<QTreeWidgetItem*> rows;
    QHash<QString, std::size_t> node_index;
    QHash<QString, QTreeWidgetItem*> loaded_items;
    QHash<QString, std::vector<QString>> children_map;
    QSet<QString> files_listed;
    std::vector<QTreeWidgetItem*> taken; // a cleared run's rows, taken apart
    ~Leftovers() {
        qDeleteAll(rows);
        qDeleteAll(taken);
    }
};

void free_later(std::unique_ptr<Leftovers> leftovers) {
    if (leftovers->rows.size() + leftovers->node_index.size() + qsizetype(leftovers->taken.size()) <
        4096) {
        return; // a small tree frees faster than a thread starts
    }
    std::shared_ptr<Leftovers> held = std::move(leftovers);
    run_elsewhere([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace

void StorageTreeWidget::clear_tree() {
    end_bulk_expansion(false);
    auto leftovers = std::make_unique<Leftovers>();
    // Rows waiting for a parent row belong to no view and no row.
    for (QTreeWidgetItem* item : std::as_const(loaded_items_)) {
        if (item->parent() == nullptr && item->treeWidget() == nullptr) {
            leftovers->rows.append(item);
        }
    }
    if (old_top_rows_ == 0 && loaded_items_.size() + file_rows_ < TAKE_APART_FROM_ROWS) {
        // The view lets go of every row at once; what remains of it is an empty model.
        leftovers->rows.append(tree_->invisibleRootItem()->takeChildren());
        tree_->clear();
    } else {
        // Out of sight at once, and taken out of the view in turns of the loop:
        // with every row closed the view has almost nothing to lay out again as
        // each folder's rows go.
        {
            const QSignalBlocker quiet(tree_);
            tree_->collapseAll();
        }
        tree_->selectionModel()->reset(); // as a cleared view's, without a signal
        for (int i = 0; i < live_top_count(); ++i) {
            tree_->topLevelItem(i)->setHidden(true);
        }
        old_top_rows_ = tree_->topLevelItemCount();
        std::vector<std::pair<int, QTreeWidgetItem*>> folders;
        folders.reserve(std::size_t(loaded_items_.size()));
        for (QTreeWidgetItem* item : std::as_const(loaded_items_)) {
            if (item->treeWidget() == tree_) {
                int depth = 0;
                for (const QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) {
                    ++depth;
                }
                folders.emplace_back(depth, item);
            }
        }
        std::stable_sort(folders.begin(), folders.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // What is left of a run cleared before stays last, to go first.
        std::vector<QTreeWidgetItem*> older = std::move(to_take_apart_);
        to_take_apart_.clear();
        to_take_apart_.reserve(folders.size() + older.size());
        for (const auto& folder : folders) {
            to_take_apart_.push_back(folder.second);
        }
        to_take_apart_.insert(to_take_apart_.end(), older.begin(), older.end());
        taken_rows_.reserve(taken_rows_.size() + std::size_t(loaded_items_.size() + file_rows_));
        if (!take_apart_pause_) {
            take_apart_pause_ = std::make_unique<SortingPause>(this);
        }
        take_apart_timer_->start();
    }
    // A new run of the same folder sends as many records again: the record list
    // keeps its room, and the maps start with as much.
    const qsizetype folders = qsizetype(records_.size());
    const qsizetype parents = children_map_.size();
    records_.clear();
    leftovers->node_index.swap(node_index_);
    leftovers->loaded_items.swap(loaded_items_);
    leftovers->children_map.swap(children_map_);
    leftovers->files_listed.swap(files_listed_);
    node_index_.reserve(folders);
    children_map_.reserve(parents);
    file_rows_ = 0;
    with_placeholder_.clear();
    // Listings on their way belong to the rows just removed.
    pending_listings_.clear();
    arrived_.clear();
    unsent_.clear();
    if (lister_) {
        lister_->drop_queued();
    }
    rows_counted_ = false;
    forget_open_rows();
    root_size_bytes_ = 0;
    populating_ = true;
    std::fill(std::begin(figure_digits_), std::end(figure_digits_), 0);
    apply_column_widths();
    free_later(std::move(leftovers));
    follow_question_soon();
}

bool StorageTreeWidget::take_apart_slice() {
    QElapsedTimer clock;
    clock.start();
    while (!to_take_apart_.empty()) {
        QTreeWidgetItem* folder = to_take_apart_.back();
        if (folder->childCount() > TAKE_AT_ONCE_ROWS) {
            for (int i = 0; i < 256; ++i) {
                taken_rows_.push_back(folder->takeChild(folder->childCount() - 1));
            }
        } else {
            to_take_apart_.pop_back();
            const QList<QTreeWidgetItem*> rows = folder->takeChildren();
            taken_rows_.insert(taken_rows_.end(), rows.begin(), rows.end());
        }
        if (clock.elapsed() >= TAKE_APART_TURN_MS) {
            return true;
        }
    }
    // Their top rows hold nothing any more.
    for (; old_top_rows_ > 0; --old_top_rows_) {
        taken_rows_.push_back(tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1));
    }
    auto leftovers = std::make_unique<Leftovers>();
    leftovers->taken = std::move(taken_rows_);
    taken_rows_ = {};
    end_take_apart_pause();
    free_later(std::move(leftovers));
    return false;
}

void StorageTreeWidget::end_take_apart_pause() {
    // An expansion that began meanwhile keeps sorting off until its own end.
    if (take_apart_pause_ && bulk_ && take_apart_pause_->hand_over()) {
        bulk_->guard->take_sorting();
    }
    take_apart_pause_.reset();
}

void StorageTreeWidget::take_apart_now() {
    take_apart_timer_->stop();
    to_take_apart_.clear();
    for (; old_top_rows_ > 0; --old_top_rows_) {
        taken_rows_.push_back(tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1));
    }
    qDeleteAll(taken_rows_);
    taken_rows_.clear();
    end_take_apart_pause();
}

int StorageTreeWidget::live_top_count() const {
    return tree_->topLevelItemCount() - old_top_rows_;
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
    const std::optional<QString> folder = parent_path_of(path);
    QTreeWidgetItem* folder_row = folder ? loaded_items_.value(*folder) : nullptr;
    if (folder_row == nullptr || rules().join(*folder, rules().name(path)) != path) {
        return std::nullopt;
    }
    const QString tail = rules().name(path);
    for (int i = 0; i < folder_row->childCount(); ++i) {
        const StorageItem* row = as_row(folder_row->child(i));
        if (row != nullptr && row->is_file() && row->path_tail() == tail) {
            return row->size_bytes();
        }
    }
    return std::nullopt;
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

StorageItem* StorageTreeWidget::item_of_index(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != tree_->model()) {
        return nullptr;
    }
    QTreeWidgetItem* item = tree_->itemFromIndex(index.siblingAtColumn(NAME));
    return item != nullptr && item->type() == StorageItem::ITEM_TYPE
               ? static_cast<StorageItem*>(item)
               : nullptr;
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
    if (const StorageItem* row = item_of_index(index)) {
        // A painted row answers from itself: no path is built for a file row.
        if (row->is_placeholder()) {
            return std::nullopt;
        }
        if (row->is_file()) {
            return root_size_bytes_ == 0 ? 0.0
                                         : static_cast<double>(row->size_bytes()) /
                                               static_cast<double>(root_size_bytes_);
        }
        const NodeInfo* record = node(row->path());
        if (record == nullptr || record->unopened_reason) {
            return std::nullopt;
        }
        return share_of(record->path);
    }
    bool is_text = false;
    const QString path = path_of_index(index, &is_text);
    if (!is_text || (node(path) == nullptr && !file_size(path))) {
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
    std::int64_t size = 0;
    if (const StorageItem* row = item_of_index(index)) {
        size = row->is_file() ? row->size_bytes() : node(row->path())->size_bytes;
    } else {
        bool is_text = false;
        const QString path = path_of_index(index, &is_text);
        const NodeInfo* record = node(path);
        size = record != nullptr ? record->size_bytes : file_size(path).value_or(0);
    }
    const QString percent = format_fixed(*share * 100.0, *share < SMALLEST_SHOWN_SHARE ? 2 : 1);
    return percent + QStringLiteral("% of the scanned folder (") + format_size(size) +
           QStringLiteral(" of ") + format_size(root_size_bytes_) + u')';
}

bool StorageTreeWidget::is_unopened(const QString& path) const {
    const NodeInfo* record = node(path);
    return record != nullptr && record->unopened_reason.has_value();
}

bool StorageTreeWidget::is_unopened_index(const QModelIndex& index) const {
    if (const StorageItem* row = item_of_index(index)) {
        return row->is_folder() && is_unopened(row->path());
    }
    bool is_text = false;
    const QString path = path_of_index(index, &is_text);
    return is_text && is_unopened(path);
}

// --- population ---

std::optional<QString> StorageTreeWidget::parent_path_of(const QString& path) const {
    if (rules().style() == PathStyle::Posix) {
        // A path as the walker writes it: its parent is the text before its last
        // separator, but for the root's own folders and for odd forms, which the
        // rules work out in full. A run sends tens of thousands of records.
        const qsizetype cut = path.lastIndexOf(u'/');
        if (cut > 0 && cut + 1 < path.size() && path[cut - 1] != u'/') {
            const QStringView name = QStringView(path).mid(cut + 1);
            if (name != u"." && name != u"..") {
                return path.left(cut);
            }
        }
    }
    QString parent = rules().parent(path);
    if (parent == path) {
        return std::nullopt; // a root is its own parent
    }
    return parent;
}

std::optional<ViewOrder> StorageTreeWidget::kept_order() const {
    if (!tree_->isSortingEnabled() && sorting_held_off_ == 0) {
        return std::nullopt;
    }
    const QHeaderView* header = tree_->header();
    const int column = header->sortIndicatorSection();
    if (column < 0 || column >= COLUMN_COUNT) {
        return std::nullopt;
    }
    return ViewOrder{column, header->sortIndicatorOrder() == Qt::DescendingOrder};
}

void StorageTreeWidget::add_rows(QTreeWidgetItem* parent, QList<QTreeWidgetItem*> rows) {
    if (rows.isEmpty()) {
        return;
    }
    SortingPause pause(this);
    const std::optional<ViewOrder> order = kept_order();
    // A cleared run's hidden top rows stay last.
    const int count =
        parent == tree_->invisibleRootItem() ? live_top_count() : parent->childCount();
    if (!order) {
        parent->insertChildren(count, rows);
        return;
    }
    const auto before = [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return comes_before(a, b, *order);
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    if (count == 0 || !before(rows.front(), parent->child(count - 1))) {
        parent->insertChildren(count, rows);
        return;
    }
    // Each row after every present row it does not come before, as a stable sort of
    // the present rows followed by the new ones would put it; runs that go to one
    // place go in together, the last run first so that the places stay right.
    std::vector<std::pair<int, QList<QTreeWidgetItem*>>> runs;
    int from = 0;
    for (QTreeWidgetItem* row : rows) {
        int lo = from;
        int hi = count;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (before(row, parent->child(mid))) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        from = lo;
        if (runs.empty() || runs.back().first != from) {
            runs.emplace_back(from, QList<QTreeWidgetItem*>());
        }
        runs.back().second.append(row);
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        parent->insertChildren(run->first, run->second);
    }
}

void StorageTreeWidget::add_node(const NodeInfo& node_info) {
    if (node_info.depth == 0) {
        root_size_bytes_ = node_info.size_bytes;
    }
    store_node_data(node_info);
    note_figures(node_info);
    if (node_info.depth <= DEFAULT_EXPAND_DEPTH) {
        create_tree_item(node_info);
    }
}

void StorageTreeWidget::store_node_data(const NodeInfo& node_info) {
    // One look-up a record: tens of thousands arrive in one turn of the loop.
    const qsizetype known = node_index_.size();
    std::size_t& slot = node_index_[node_info.path];
    if (node_index_.size() == known) {
        records_[slot] = node_info;
    } else {
        slot = records_.size();
        records_.push_back(node_info);
    }
    rows_counted_ = false;
    follow_question_soon();
    if (const std::optional<QString> parent = parent_path_of(node_info.path)) {
        children_map_[*parent].push_back(node_info.path);
    }
}

void StorageTreeWidget::create_tree_item(const NodeInfo& node_info) {
    if (loaded_items_.contains(node_info.path)) {
        return;
    }
    StorageItem* item = StorageItem::folder(node_info);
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
    add_rows(tree_->invisibleRootItem(), {item});
    // Emits itemExpanded inside this call: the root's files are asked for now.
    item->setExpanded(true);
}

void StorageTreeWidget::attach_to_parent(QTreeWidgetItem* item, QTreeWidgetItem* parent_item,
                                         std::int64_t depth) {
    add_rows(parent_item, {item});
    if (depth < DEFAULT_EXPAND_DEPTH) {
        item->setExpanded(true);
    }
    if (parent_item->childCount() > 1 && with_placeholder_.contains(parent_item)) {
        for (int i = 0; i < parent_item->childCount(); ++i) {
            if (is_placeholder(parent_item->child(i))) {
                delete parent_item->takeChild(i);
                break;
            }
        }
        update_placeholder_mark(parent_item);
    }
}

void StorageTreeWidget::attach_existing_orphan_children(QTreeWidgetItem* item,
                                                        const QString& path) {
    const auto list = children_map_.constFind(path);
    if (list == children_map_.constEnd()) {
        return;
    }
    QList<QTreeWidgetItem*> adopted;
    QSet<QTreeWidgetItem*> seen;
    for (const QString& child_path : *list) {
        QTreeWidgetItem* child = loaded_items_.value(child_path);
        if (child == nullptr || child->parent() != nullptr ||
            tree_->indexOfTopLevelItem(child) >= 0 || seen.contains(child)) {
            continue;
        }
        seen.insert(child);
        adopted.append(child);
    }
    add_rows(item, adopted);
    for (QTreeWidgetItem* child : std::as_const(adopted)) {
        const NodeInfo* record = node(static_cast<StorageItem*>(child)->path());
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
    add_rows(item, {StorageItem::placeholder()});
    with_placeholder_.insert(item);
}

void StorageTreeWidget::load_child_items(QTreeWidgetItem* parent_item, const QString& parent_path) {
    const auto list = children_map_.constFind(parent_path);
    if (list == children_map_.constEnd()) {
        return;
    }
    QList<QTreeWidgetItem*> rows;
    for (const QString& child_path : *list) {
        const NodeInfo* record = node(child_path);
        if (record == nullptr || loaded_items_.contains(child_path)) {
            continue;
        }
        StorageItem* item = StorageItem::folder(*record);
        loaded_items_.insert(child_path, item);
        maybe_add_placeholder(item, child_path);
        rows.append(item);
    }
    add_rows(parent_item, std::move(rows));
}

void StorageTreeWidget::load_file_items(QTreeWidgetItem* parent_item, const QString& parent_path) {
    if (!lister_) {
        lister_ = std::make_shared<FileLister>();
    }
    const std::uint64_t serial = ++last_listing_serial_;
    pending_listings_.insert(parent_path, serial);
    // Asked for together at the end of the turn: a bulk expansion opens thousands of
    // folders a second, and each ask takes the listers' lock.
    unsent_.push_back({serial, parent_path, include_hidden, kept_order()});
    if (!send_timer_->isActive()) {
        send_timer_->start();
    }
    // The waiting row stands until the files are shown.
    if (!with_placeholder_.contains(parent_item)) {
        add_rows(parent_item, {StorageItem::placeholder()});
        with_placeholder_.insert(parent_item);
    }
}

void StorageTreeWidget::send_listing_requests() {
    if (unsent_.empty()) {
        return;
    }
    if (!lister_) {
        lister_ = std::make_shared<FileLister>();
    }
    std::vector<FileLister::Request> requests;
    requests.reserve(unsent_.size());
    for (UnsentListing& unsent : unsent_) {
        requests.push_back(
            {unsent.serial, std::move(unsent.folder), unsent.include_hidden, unsent.order});
    }
    unsent_.clear();
    try {
        FileLister::ask(lister_, requests);
        if (!ready_timer_->isActive()) {
            ready_timer_->start();
        }
    } catch (const std::system_error& e) {
        // No thread to list on: the folders end as ones that could not be listed.
        for (const FileLister::Request& request : requests) {
            auto failed = std::make_shared<FileListing>();
            failed->folder = request.folder;
            failed->failure = QString::fromUtf8(e.what());
            arrived_.emplace_back(std::move(failed));
        }
        show_timer_->start();
    }
}

void StorageTreeWidget::remove_placeholders(QTreeWidgetItem* item, bool keep_one) {
    for (int i = item->childCount() - 1; i >= 0; --i) {
        if (is_placeholder(item->child(i))) {
            if (keep_one) {
                keep_one = false;
                continue;
            }
            delete item->takeChild(i);
        }
    }
    update_placeholder_mark(item);
}

void StorageTreeWidget::update_placeholder_mark(QTreeWidgetItem* item) {
    for (int i = 0; i < item->childCount(); ++i) {
        if (is_placeholder(item->child(i))) {
            return;
        }
    }
    with_placeholder_.remove(item);
}

void StorageTreeWidget::on_listings_ready() {
    if (!lister_) {
        ready_timer_->stop();
        return;
    }
    bool any = false;
    for (FileLister::Ready& ready : lister_->take_ready()) {
        const auto wanted = pending_listings_.constFind(ready.listing->folder);
        if (wanted == pending_listings_.constEnd() || *wanted != ready.serial) {
            continue; // the tree was cleared, or the folder closed, since it was asked for
        }
        arrived_.emplace_back(std::move(ready.listing));
        any = true;
    }
    if (pending_listings_.isEmpty() && lister_->idle()) {
        ready_timer_->stop(); // nothing more on its way, not even one no longer wanted
    }
    if (any && !show_timer_->isActive()) {
        show_timer_->start();
    }
}

void StorageTreeWidget::show_listed_files() {
    guarded(lc, "Showing a folder's files", [&] {
        QElapsedTimer clock;
        clock.start();
        // One pause for the whole slice, however many folders it serves.
        SortingPause pause(this);
        while (!arrived_.empty() && clock.elapsed() < FILE_ROWS_TURN_MS) {
            Arrived& next = arrived_.front();
            FileListing& listing = *next.listing;
            QTreeWidgetItem* parent_item = loaded_items_.value(listing.folder);
            if (parent_item == nullptr || !pending_listings_.contains(listing.folder)) {
                arrived_.pop_front();
                continue;
            }
            if (!next.checked) {
                next.checked = true;
                if (listing.failure) {
                    qCWarning(lc, "Could not list files in %s", qUtf8Printable(listing.folder));
                    qCDebug(lc, "%s", qUtf8Printable(*listing.failure));
                }
                // A folder shown in part before it was closed keeps the rows it has.
                for (int i = 0; i < parent_item->childCount(); ++i) {
                    const StorageItem* row = as_row(parent_item->child(i));
                    if (row != nullptr && row->is_file()) {
                        next.had.insert(row->path_tail());
                    }
                }
                // Sorted for another order than the view's now: sorted again.
                if (listing.order != kept_order() && kept_order()) {
                    sort_rows(listing.rows, *kept_order());
                }
            }
            const std::size_t end = std::min(listing.rows.size(), next.shown + FILE_ROWS_PER_BATCH);
            QList<QTreeWidgetItem*> rows;
            rows.reserve(qsizetype(end - next.shown));
            for (; next.shown < end; ++next.shown) {
                std::unique_ptr<StorageItem>& row = listing.rows[next.shown];
                if (!next.had.isEmpty() && next.had.contains(row->path_tail())) {
                    row.reset();
                    continue;
                }
                rows.append(row.release());
            }
            file_rows_ += rows.size();
            add_rows(parent_item, std::move(rows));
            if (next.shown < listing.rows.size()) {
                continue; // the rest in this turn or the next
            }
            // Shown whole: the waiting row goes.
            remove_placeholders(parent_item, false);
            pending_listings_.remove(listing.folder);
            arrived_.pop_front();
        }
    });
    if (!arrived_.empty()) {
        show_timer_->start();
    } else if (bulk_ && bulk_->stage == BulkRun::Stage::Waiting && pending_listings_.isEmpty()) {
        bulk_timer_->start();
    }
}

void StorageTreeWidget::drop_listing_of(const QString& path) {
    if (!pending_listings_.remove(path)) {
        return;
    }
    // Not listed after all: opening it again asks once more.
    files_listed_.remove(path);
    std::erase_if(arrived_, [&](const Arrived& a) { return a.listing->folder == path; });
    if (bulk_ && bulk_->stage == BulkRun::Stage::Waiting && pending_listings_.isEmpty()) {
        bulk_timer_->start();
    }
}

void StorageTreeWidget::on_item_collapsed(QTreeWidgetItem* item) {
    if (!bulk_) {
        forget_open_rows(); // opened or closed by hand, or by one level less
    }
    if (const StorageItem* row = as_row(item); row != nullptr && row->is_folder()) {
        drop_listing_of(row->path());
    }
}

void StorageTreeWidget::on_item_expanded(QTreeWidgetItem* item) {
    if (!bulk_) {
        forget_open_rows();
    }
    if (item == nullptr) {
        return;
    }
    guarded(lc, "Opening a folder row", [&] { load_folder(item); });
}

void StorageTreeWidget::load_folder(QTreeWidgetItem* item) {
    const StorageItem* row = as_row(item);
    if (row == nullptr || !row->is_folder()) {
        return;
    }
    const QString path = row->path();
    if (node(path) == nullptr || is_unopened(path)) {
        return;
    }
    const bool has_children = children_map_.contains(path);
    const bool list_files = !files_listed_.contains(path);
    // A row whose files are on their way, or are about to be asked for, keeps
    // one waiting row: it stands for them until they are shown.
    bool keep_one = list_files || pending_listings_.contains(path);
    if (with_placeholder_.contains(item)) {
        remove_placeholders(item, keep_one);
    }
    // Child rows and the waiting row in one batch.
    SortingPause pause(this);
    if (has_children) {
        load_child_items(item, path);
    }
    if (!list_files) {
        return;
    }
    files_listed_.insert(path);
    load_file_items(item, path);
}

void StorageTreeWidget::toggle_expanded(QTreeWidgetItem* item, int) {
    if (bulk_) {
        return;
    }
    const StorageItem* row = as_row(item);
    if (row == nullptr || !row->is_folder()) {
        return;
    }
    const QString path = row->path();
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
    // The run's last records are in: a question asked meanwhile names the whole tree.
    follow_question_now();
}

// --- bulk expansion ---

void StorageTreeWidget::count_rows_by_depth() {
    // One pass for every depth: each press of "+ 1 Level" asks for a new one.
    std::vector<std::int64_t> folders;
    std::vector<std::int64_t> own_files;
    for (const NodeInfo& record : records_) {
        const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(0, record.depth));
        if (depth >= folders.size()) {
            folders.resize(depth + 1, 0);
            own_files.resize(depth + 1, 0);
        }
        folders[depth] += 1;
        std::int64_t in_children = 0;
        const auto list = children_map_.constFind(record.path);
        if (list != children_map_.constEnd()) {
            for (const QString& child : *list) {
                if (const NodeInfo* child_record = node(child)) {
                    in_children += child_record->file_count;
                }
            }
        }
        own_files[depth] += std::max<std::int64_t>(0, record.file_count - in_children);
    }
    // To depth D: every folder at depth D or above, and the own files of those above it.
    rows_by_depth_.assign(folders.size() + 1, 0);
    std::int64_t rows = 0;
    for (std::size_t depth = 0; depth < folders.size(); ++depth) {
        rows += folders[depth];
        rows_by_depth_[depth] = rows;
        rows += own_files[depth];
    }
    rows_by_depth_[folders.size()] = rows; // the whole tree
    rows_counted_ = true;
}

std::int64_t StorageTreeWidget::rows_to_load(std::optional<int> depth_limit) {
    if (!rows_counted_) {
        count_rows_by_depth();
    }
    if (depth_limit && *depth_limit < 0) {
        return 0;
    }
    const std::size_t whole = rows_by_depth_.size() - 1;
    const std::size_t depth = depth_limit ? static_cast<std::size_t>(*depth_limit) : whole;
    return rows_by_depth_[std::min(depth, whole)];
}

void StorageTreeWidget::forget_open_rows() {
    shown_depth_.reset();
    open_rows_.reset();
}

namespace {

QString expansion_heading(const QString& what, std::int64_t rows) {
    return what + QStringLiteral(" will load about ") + group_thousands(rows) +
           QStringLiteral(" rows");
}

const QString EXPANSION_BODY = QStringLiteral("The window may stop responding while they load. "
                                              "Expanding single folders is much faster.");

} // namespace

bool StorageTreeWidget::confirm_expansion(std::int64_t rows, const QString& what) {
    if (rows <= LARGE_EXPANSION_ROW_THRESHOLD) {
        return true;
    }
    // Over the visible view, so the question opens over the window.
    return ask_question(tree_, QStringLiteral("Expand storage tree"), expansion_heading(what, rows),
                        EXPANSION_BODY, QStringLiteral("Expand anyway"), QStringLiteral("Cancel"));
}

bool StorageTreeWidget::confirm_expansion_to(std::optional<int> depth_limit, const QString& what) {
    if (follow_question_) {
        return false; // one question at a time; the open one is the answer
    }
    const std::int64_t rows = rows_to_load(depth_limit);
    if (rows <= LARGE_EXPANSION_ROW_THRESHOLD) {
        return true;
    }
    Question question(tree_, QStringLiteral("Expand storage tree"), expansion_heading(what, rows),
                      EXPANSION_BODY, QStringLiteral("Expand anyway"), QStringLiteral("Cancel"));
    // The labels change in place, never the question itself, so a click or a
    // key already on its way still answers what the user read.
    follow_question_ = [this, &question, depth_limit, what] {
        question.reword(expansion_heading(what, rows_to_load(depth_limit)), EXPANSION_BODY);
    };
    struct Unfollow {
        StorageTreeWidget& tree;
        ~Unfollow() {
            tree.follow_question_ = nullptr;
            tree.question_timer_->stop();
        }
    } unfollow{*this};
    return question.ask();
}

void StorageTreeWidget::follow_question_now() {
    question_timer_->stop();
    if (follow_question_) {
        follow_question_();
    }
}

void StorageTreeWidget::follow_question_soon() {
    // Counting the rows walks every record: once per tick, not once per record.
    if (follow_question_ && !question_timer_->isActive()) {
        question_timer_->start();
    }
}

std::vector<QTreeWidgetItem*> StorageTreeWidget::top_level_rows() const {
    std::vector<QTreeWidgetItem*> tops;
    for (int i = 0; i < live_top_count(); ++i) {
        if (QTreeWidgetItem* top = tree_->topLevelItem(i)) {
            tops.push_back(top);
        }
    }
    return tops;
}

std::vector<QTreeWidgetItem*> StorageTreeWidget::folder_children(QTreeWidgetItem* item) const {
    // In a sorted view every folder row comes before the first file row.
    const bool sorted = kept_order().has_value();
    std::vector<QTreeWidgetItem*> children;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (is_folder_row(child)) {
            children.push_back(child);
        } else if (sorted && as_row(child) != nullptr && as_row(child)->is_file()) {
            break;
        }
    }
    return children;
}

void StorageTreeWidget::expand_to_depth(int depth) {
    if (!bulk_) {
        start_bulk_expansion(depth);
    }
}

void StorageTreeWidget::start_bulk_expansion(int depth) {
    auto run = std::make_unique<BulkRun>();
    run->depth = depth;
    run->guard = std::make_unique<BulkExpansion>(this);
    run->tops = top_level_rows();
    if (run->tops.empty()) {
        return; // nothing to expand: the guard closes at once
    }
    run->scroll = tree_->verticalScrollBar()->value();
    bulk_ = std::move(run);
    bulk_timer_->start(); // the work in turns of its own
}

bool StorageTreeWidget::run_bulk_slice() {
    if (!bulk_) {
        return false;
    }
    BulkRun& run = *bulk_;
    QElapsedTimer clock;
    clock.start();
    int steps = 0;
    const auto turn_over = [&] { return (++steps & 7) == 0 && clock.elapsed() >= BULK_TURN_MS; };
    if (run.stage == BulkRun::Stage::Collapsing) {
        // Every row closed while the rows load: a view with few open rows adds and
        // removes rows cheaply, and the rows then open children first, each out of
        // sight until its top row opens, which lays out the view once. The rows
        // open now are those the last expansion left open, unless one opened or
        // closed since: asking the view of every row took a tenth of a second.
        if (run.keep) {
            // Its rows were noted at the press.
        } else if (open_rows_) {
            run.was_expanded = std::move(*open_rows_);
        } else {
            for (QTreeWidgetItem* item : std::as_const(loaded_items_)) {
                if (item->treeWidget() != nullptr && item->isExpanded()) {
                    const NodeInfo* record = node(static_cast<StorageItem*>(item)->path());
                    run.was_expanded.emplace_back(item, record != nullptr ? int(record->depth) : 0);
                }
            }
        }
        forget_open_rows();
        {
            const QSignalBlocker quiet(tree_);
            tree_->collapseAll();
        }
        if (!run.keep) {
            for (auto top = run.tops.rbegin(); top != run.tops.rend(); ++top) {
                run.to_load.emplace_back(*top, 0);
            }
        }
        run.stage = BulkRun::Stage::Loading;
        return true;
    }
    if (run.stage == BulkRun::Stage::Loading) {
        // Every folder row above the depth gets its rows: its child folders now,
        // its files once they are listed.
        while (!run.to_load.empty()) {
            const auto [item, depth] = run.to_load.back();
            run.to_load.pop_back();
            if (depth >= run.depth) {
                continue;
            }
            load_folder(item);
            if (depth + 1 < run.depth) {
                const std::vector<QTreeWidgetItem*> children = folder_children(item);
                for (auto child = children.rbegin(); child != children.rend(); ++child) {
                    run.to_load.emplace_back(*child, depth + 1);
                }
            }
            if (turn_over()) {
                return true;
            }
        }
        run.stage = BulkRun::Stage::Waiting;
    }
    if (run.stage == BulkRun::Stage::Waiting) {
        if (run.keep) {
            // Files still on their way join their open rows when they come.
            for (const auto& [item, depth] : run.reopen) {
                item->setExpanded(true);
                run.open_rows.emplace_back(item, depth);
            }
        } else {
            if (!pending_listings_.isEmpty()) {
                return true; // the last listing shown starts the next slice
            }
            // Rows deeper than the depth keep what they had, out of sight.
            for (const auto& [item, depth] : run.was_expanded) {
                if (depth > run.depth) {
                    item->setExpanded(true);
                    run.open_rows.emplace_back(item, depth);
                }
            }
        }
        run.stage = BulkRun::Stage::Planning;
    }
    if (run.stage == BulkRun::Stage::Planning) {
        // How many rows each opened row will show: a row whose subtree shows few
        // enough is opened as a whole, inside first while it is out of sight, so
        // that the view lays out a slice of the tree at a time.
        while (!run.frames.empty() || run.next_top < run.tops.size()) {
            if (run.frames.empty()) {
                QTreeWidgetItem* top = run.tops[run.next_top++];
                if (run.depth <= 0 || (run.keep && !run.keep->contains(top))) {
                    if (top->isExpanded()) {
                        top->setExpanded(false);
                    }
                    continue;
                }
                run.plan.push_back({top, -1, 0});
                run.frames.push_back({int(run.plan.size()) - 1, 0, folder_children(top)});
                continue;
            }
            BulkRun::Frame& frame = run.frames.back();
            if (frame.next < frame.children.size()) {
                QTreeWidgetItem* child = frame.children[frame.next++];
                const int depth = frame.depth + 1;
                if (depth < run.depth && (!run.keep || run.keep->contains(child))) {
                    run.plan.push_back({child, frame.planned, depth});
                    const int planned = int(run.plan.size()) - 1;
                    run.frames.push_back({planned, depth, folder_children(child)});
                } else if (child->isExpanded()) {
                    child->setExpanded(false); // out of sight, its own rows keep their state
                }
                continue;
            }
            BulkRun::Planned& done = run.plan[std::size_t(frame.planned)];
            done.rows += done.item->childCount();
            // Its children show once it opens; a "Loading…" row alone shows no level.
            for (int i = 0; i < done.item->childCount(); ++i) {
                if (!is_placeholder(done.item->child(i))) {
                    run.shown_depth = std::max(run.shown_depth, done.depth + 1);
                    break;
                }
            }
            if (done.parent >= 0) {
                run.plan[std::size_t(done.parent)].rows += done.rows;
            }
            run.frames.pop_back();
            if (turn_over()) {
                return true;
            }
        }
        const auto small = [&](int planned) {
            return planned >= 0 && run.plan[std::size_t(planned)].rows <= OPEN_AT_ONCE_ROWS;
        };
        for (std::size_t i = run.plan.size(); i-- > 0;) {
            if (small(int(i)) && small(run.plan[i].parent)) {
                run.to_open.push_back(run.plan[i].item); // children before parents
            }
        }
        run.out_of_sight = run.to_open.size();
        // Then from the top down: each row opened in sight has only closed rows below
        // it, which are all the view moves to make room for what it shows.
        for (std::size_t i = 0; i < run.plan.size(); ++i) {
            if (!small(int(i)) || !small(run.plan[i].parent)) {
                run.to_open.push_back(run.plan[i].item);
            }
        }
        for (const BulkRun::Planned& planned : run.plan) {
            run.open_rows.emplace_back(planned.item, planned.depth);
        }
        run.plan = {};
        run.stage = BulkRun::Stage::Opening;
    }
    if (run.stage == BulkRun::Stage::Opening) {
        auto* view = view_of(tree_);
        while (run.opened < run.to_open.size()) {
            if (run.opened == run.out_of_sight) {
                // From here each row opens in sight and lays out what it shows: no
                // layout of the whole view may be due then.
                view->executeDelayedItemsLayout();
            }
            run.to_open[run.opened++]->setExpanded(true);
            if (turn_over()) {
                return true;
            }
        }
        run.stage = BulkRun::Stage::Closing;
        return true; // the end in a turn of its own
    }
    // Closing.
    view_of(tree_)->executeDelayedItemsLayout();
    tree_->verticalScrollBar()->setValue(run.scroll);
    shown_depth_ = run.shown_depth;
    open_rows_ = std::move(run.open_rows);
    bulk_.reset();
    return false;
}

void StorageTreeWidget::end_bulk_expansion(bool restore) {
    if (!bulk_) {
        return;
    }
    std::unique_ptr<BulkRun> run = std::move(bulk_);
    bulk_timer_->stop();
    forget_open_rows();
    if (restore && run->stage != BulkRun::Stage::Collapsing) {
        auto* view = view_of(tree_);
        {
            const QSignalBlocker quiet(tree_);
            tree_->collapseAll();
        }
        view->scheduleDelayedItemsLayout();
        std::stable_sort(run->was_expanded.begin(), run->was_expanded.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& expanded : run->was_expanded) {
            expanded.first->setExpanded(true);
        }
        view->executeDelayedItemsLayout();
        tree_->verticalScrollBar()->setValue(run->scroll);
    }
}

void StorageTreeWidget::expand_all() {
    if (bulk_) {
        return; // the running expansion goes on
    }
    if (!confirm_expansion_to(std::nullopt, QStringLiteral("Expanding everything"))) {
        return;
    }
    std::int64_t deepest = 0;
    for (const NodeInfo& record : records_) {
        deepest = std::max(deepest, record.depth);
    }
    start_bulk_expansion(static_cast<int>(deepest) + 1);
}

int StorageTreeWidget::deepest_expanded_no_leaf_filter(QTreeWidgetItem* item, int current_depth,
                                                       bool sorted) {
    if (item->childCount() == 0 || !item->isExpanded()) {
        return current_depth;
    }
    int deepest = current_depth;
    std::vector<std::pair<QTreeWidgetItem*, int>> stack{{item, current_depth}};
    while (!stack.empty()) {
        const auto [row, d] = stack.back();
        stack.pop_back();
        if (row->childCount() == 0 || !row->isExpanded()) {
            deepest = std::max(deepest, d);
            continue;
        }
        for (int i = 0; i < row->childCount(); ++i) {
            QTreeWidgetItem* child = row->child(i);
            if (is_placeholder(child)) {
                continue;
            }
            deepest = std::max(deepest, d + 1);
            // A file row has no children: it adds no level below it. In a sorted view
            // the file rows come after every folder row, and need no visit.
            if (const StorageItem* item = as_row(child); item == nullptr || !item->is_file()) {
                stack.emplace_back(child, d + 1);
            } else if (sorted) {
                break;
            }
        }
    }
    return deepest;
}

void StorageTreeWidget::expand_one_level() {
    if (bulk_) {
        return; // the running expansion goes on
    }
    const std::vector<QTreeWidgetItem*> tops = top_level_rows();
    if (tops.empty()) {
        return;
    }
    // As the last expansion left it, unless a row opened or closed since.
    int deepest = shown_depth_.value_or(-1);
    if (!shown_depth_) {
        const bool sorted = kept_order().has_value();
        for (QTreeWidgetItem* top : tops) {
            deepest = std::max(deepest, deepest_expanded_no_leaf_filter(top, 0, sorted));
        }
    }
    if (deepest < 0) {
        return;
    }
    const int target = deepest + 1;
    if (!confirm_expansion_to(target, QStringLiteral("Expanding one level"))) {
        return;
    }
    start_bulk_expansion(target);
}

std::vector<StorageTreeWidget::OpenFolder> StorageTreeWidget::open_folder_rows() const {
    const bool sorted = kept_order().has_value();
    const QAbstractItemModel* model = tree_->model();
    struct Visit {
        QTreeWidgetItem* item;
        QModelIndex index;
        int depth;
        bool shown;
    };
    std::vector<Visit> stack;
    for (int i = live_top_count(); i-- > 0;) {
        stack.push_back({tree_->topLevelItem(i), model->index(i, NAME), 0, true});
    }
    std::vector<OpenFolder> open;
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        // By index: an item asks the view for its row, which a folder row among
        // thousands of file rows finds only by a search.
        const bool expanded = tree_->isExpanded(visit.index);
        if (expanded) {
            open.push_back({visit.item, visit.depth, visit.shown});
        }
        const std::size_t first = stack.size();
        for (int i = 0; i < visit.item->childCount(); ++i) {
            QTreeWidgetItem* child = visit.item->child(i);
            if (is_folder_row(child)) {
                stack.push_back({child, model->index(i, NAME, visit.index), visit.depth + 1,
                                 visit.shown && expanded});
            } else if (sorted && as_row(child) != nullptr && as_row(child)->is_file()) {
                break; // folder rows come first
            }
        }
        std::reverse(stack.begin() + std::ptrdiff_t(first), stack.end());
    }
    return open;
}

void StorageTreeWidget::contract_one_level() {
    // A running expansion stops, and the tree is as it was before it.
    end_bulk_expansion(true);
    const std::vector<OpenFolder> open = open_folder_rows();
    // The deepest shown level that opens onto rows; a "Loading…" row alone is none.
    int deepest = -1;
    for (const OpenFolder& row : open) {
        if (!row.shown || row.depth <= deepest) {
            continue;
        }
        for (int i = 0; i < row.item->childCount(); ++i) {
            if (!is_placeholder(row.item->child(i))) {
                deepest = row.depth;
                break;
            }
        }
    }
    if (deepest <= 0) {
        return; // never the top level
    }
    const auto closes = [deepest](const OpenFolder& row) {
        return row.shown && row.depth == deepest;
    };
    if (loaded_items_.size() + file_rows_ <= OPEN_AT_ONCE_ROWS) {
        BulkToggle guard(this);
        // One layout afterwards, not one shift of the view's rows per closed row.
        view_of(tree_)->scheduleDelayedItemsLayout();
        for (const OpenFolder& row : open) {
            if (closes(row)) {
                row.item->setExpanded(false);
            }
        }
        return;
    }
    // Closed one by one, each row would shift every row below it; a layout of the
    // whole view afterwards takes a fifth of a second at a million rows. So every
    // row closes at once, and the rows that stay open open again as an expansion
    // opens its rows, a slice per turn of the event loop.
    auto run = std::make_unique<BulkRun>();
    run->depth = deepest;
    run->keep.emplace();
    for (const OpenFolder& row : open) {
        run->was_expanded.emplace_back(row.item, row.depth);
        if (closes(row)) {
            // What closing it tells the tree: its files are no longer wanted.
            if (const StorageItem* item = as_row(row.item)) {
                drop_listing_of(item->path());
            }
        } else if (row.shown && row.depth < deepest) {
            run->keep->insert(row.item);
        } else {
            run->reopen.emplace_back(row.item, row.depth);
        }
    }
    run->guard = std::make_unique<BulkExpansion>(this);
    run->tops = top_level_rows();
    run->scroll = tree_->verticalScrollBar()->value();
    forget_open_rows();
    bulk_ = std::move(run);
    bulk_timer_->start();
}

void StorageTreeWidget::collapse_all() {
    end_bulk_expansion(false);
    BulkToggle guard(this);
    tree_->collapseAll();
    // Every row closed: the top rows alone show, and no row is open.
    shown_depth_ = live_top_count() > 0 ? 0 : -1;
    open_rows_.emplace();
}

} // namespace mervak
