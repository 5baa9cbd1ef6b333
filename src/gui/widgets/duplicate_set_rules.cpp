#include "gui/widgets/duplicate_set_rules.h"

#include "gui/theme/scale.h"
#include "gui/widgets/plain_text.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QAbstractListModel>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidgetAction>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.duplicate_set_rules")

// Where the last part of a path in the walker's form begins (after its last
// separator), or -1 for any other text. POSIX: "/" then parts; Windows: a drive
// letter, ":" and "\" then parts, "\" only.
qsizetype plain_last_separator(const QString& path, const PathRules& rules) {
    const qsizetype n = path.size();
    const bool windows = rules.style() == PathStyle::Windows;
    const QChar separator = rules.separator();
    if (windows) {
        if (n < 4 || path[1] != u':' || path[2] != separator || path[0].unicode() >= 0x80 ||
            !path[0].isLetter()) {
            return -1;
        }
    } else if (n < 2 || path[0] != separator) {
        return -1;
    }
    // No empty part, no "." part, nothing ending in a separator: one pass, as
    // every copy of every set comes through here when a chooser opens.
    const QChar sep = separator;
    const QChar* text = path.constData();
    qsizetype last = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != sep) {
            if (windows && text[i] == u'/') {
                return -1;
            }
            continue;
        }
        if (i + 1 == n || text[i + 1] == sep ||
            (text[i + 1] == u'.' && (i + 2 == n || text[i + 2] == sep))) {
            return -1;
        }
        last = i;
    }
    return last;
}

// Rows of the folder list shown at once; it scrolls for the others.
constexpr int FOLDER_ROWS = 12;
constexpr int FOLDER_LIST_WIDTH = 520;

} // namespace

// The folders of the submenu, and those a filter leaves.
class FolderListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void set_folders(const QStringList& folders) {
        beginResetModel();
        folders_ = folders;
        shown_.clear();
        filtered_ = false;
        endResetModel();
    }
    void filter(const QString& text) {
        beginResetModel();
        shown_.clear();
        filtered_ = !text.isEmpty();
        if (filtered_) {
            for (qsizetype i = 0; i < folders_.size(); ++i) {
                if (folders_.at(i).contains(text, Qt::CaseInsensitive)) {
                    shown_.push_back(i);
                }
            }
        }
        endResetModel();
    }
    qsizetype total() const { return folders_.size(); }
    const QString& folder(int row) const {
        return folders_.at(filtered_ ? shown_.at(static_cast<std::size_t>(row)) : row);
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        if (parent.isValid()) {
            return 0;
        }
        return static_cast<int>(filtered_ ? static_cast<qsizetype>(shown_.size())
                                          : folders_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return QVariant();
        }
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return folder(index.row());
        case Qt::ToolTipRole:
            return plain_tooltip(folder(index.row()));
        default:
            return QVariant();
        }
    }

private:
    QStringList folders_;
    std::vector<qsizetype> shown_;
    bool filtered_ = false;
};

namespace {

// Moves the list's current row from the filter field, as the arrows and page
// keys do in the list itself; Return chooses.
class FilterKeys : public QObject {
public:
    FilterKeys(QListView* list, std::function<void()> choose, QObject* parent)
        : QObject(parent), list_(list), choose_(std::move(choose)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (watched != list_) {
                QCoreApplication::sendEvent(list_, event);
                return true;
            }
            return false;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            guarded(lc, "Keeping the copies in a folder", choose_);
            return true;
        default:
            return false;
        }
    }

private:
    QListView* list_;
    std::function<void()> choose_;
};

} // namespace

FolderMenu::FolderMenu(const QString& title, QWidget* parent,
                       std::function<void(const QString&)> on_folder)
    : QMenu(title, parent), on_folder_(std::move(on_folder)) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("folderChooser"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(px(6), px(6), px(6), px(6));
    layout->setSpacing(px(4));
    filter_ = new QLineEdit(box);
    filter_->setObjectName(QStringLiteral("folderFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter folders"));
    filter_->setAccessibleName(QStringLiteral("Filter folders"));
    filter_->setClearButtonEnabled(true);
    list_ = new QListView(box);
    list_->setObjectName(QStringLiteral("folderList"));
    list_->setAccessibleName(title.isEmpty() ? QString() : QString(title).remove(u'&'));
    list_->setUniformItemSizes(true);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMouseTracking(true);
    // Rows with room between them, as a menu's entries have.
    list_->setSpacing(px(3));
    model_ = new FolderListModel(this);
    list_->setModel(model_);
    layout->addWidget(filter_);
    layout->addWidget(list_);
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(box);
    addAction(action);
    setFocusProxy(filter_);

    auto* keys = new FilterKeys(
        list_,
        [this] {
            const QModelIndex current = list_->currentIndex();
            choose_row(current.isValid() ? current.row() : 0);
        },
        this);
    filter_->installEventFilter(keys);
    list_->installEventFilter(keys);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        guarded(lc, "Keeping the copies in a folder", [&] { choose_row(index.row()); });
    });
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded(lc, "Filtering the folders", [&] { filter(text); });
    });
    connect(this, &QMenu::aboutToShow, this,
            [this] { guarded(lc, "Listing the folders", [this] { about_to_show(); }); });
    fit_size();
}

void FolderMenu::set_folders(const QStringList& folders, bool) {
    if (has_folders_) {
        return;
    }
    has_folders_ = true;
    model_->set_folders(folders);
    filter(filter_->text());
}

void FolderMenu::set_folders_source(std::function<QStringList()> source) {
    source_ = std::move(source);
}

bool FolderMenu::listed() const {
    return has_folders_;
}

QStringList FolderMenu::entries() const {
    QStringList shown;
    for (int row = 0; row < model_->rowCount(); ++row) {
        shown << model_->folder(row);
    }
    return shown;
}

void FolderMenu::choose_row(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const QString folder = model_->folder(row);
    // The whole menu closes first, as choosing an entry closes it.
    for (QWidget* menu = this; qobject_cast<QMenu*>(menu) != nullptr; menu = menu->parentWidget()) {
        menu->hide();
    }
    on_folder_(folder);
}

void FolderMenu::filter(const QString& text) {
    model_->filter(text);
    if (model_->rowCount() > 0) {
        list_->setCurrentIndex(model_->index(0));
    }
}

void FolderMenu::fit_size() {
    // No taller than a few rows, whatever the count: it scrolls for the others.
    const int row =
        std::max(list_->sizeHintForRow(0), list_->fontMetrics().height()) + 2 * list_->spacing();
    // As many rows as there are folders, from a few up to the most it shows.
    const int rows = static_cast<int>(std::clamp<qsizetype>(model_->total(), 3, FOLDER_ROWS));
    list_->setFixedHeight(row * rows + list_->spacing() + 2 * list_->frameWidth());
    int width = px(FOLDER_LIST_WIDTH);
    if (const QScreen* shown = screen()) {
        width = std::min(width, shown->availableGeometry().width() / 2);
    }
    list_->setFixedWidth(width);
}

void FolderMenu::about_to_show() {
    if (!has_folders_ && source_) {
        set_folders(source_());
    }
    fit_size();
    filter_->setFocus(Qt::PopupFocusReason);
}

std::optional<QStringView> plain_parent_folder(const QString& path, const PathRules& rules) {
    const qsizetype last = plain_last_separator(path, rules);
    if (last < 0) {
        return std::nullopt;
    }
    // A file at the top keeps the root's own separator: "/" or "C:\".
    const qsizetype root = rules.style() == PathStyle::Windows ? 2 : 0;
    return QStringView(path).left(last == root ? last + 1 : last);
}

QString keep_rule_label(KeepRule rule) {
    switch (rule) {
    case KeepRule::NEWEST:
        return QStringLiteral("&newest (modified)");
    case KeepRule::OLDEST:
        return QStringLiteral("&oldest (modified)");
    case KeepRule::SHORTEST_PATH:
        break;
    }
    return QStringLiteral("&shortest path");
}

qsizetype code_point_count(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one code point; a lone surrogate counts alone.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

int kept_index(const FileInfoList& file_infos, KeepRule rule) {
    if (rule == KeepRule::SHORTEST_PATH) {
        int best = 0;
        qsizetype best_length = -1;
        for (int i = 0; i < file_infos.size(); ++i) {
            const qsizetype length = code_point_count(file_infos[i].path);
            if (best_length < 0 || length < best_length) {
                best = i;
                best_length = length;
            }
        }
        return best;
    }
    // Compared exactly: times a fraction of a second apart are not tied. A later
    // copy only wins with a strictly better time, so ties go to the earliest.
    std::optional<int> best;
    for (int i = 0; i < file_infos.size(); ++i) {
        const std::optional<double>& modified = file_infos[i].modified;
        if (!modified) {
            continue;
        }
        if (!best) {
            best = i;
            continue;
        }
        const double target = *file_infos[*best].modified;
        if (rule == KeepRule::NEWEST ? *modified > target : *modified < target) {
            best = i;
        }
    }
    return best.value_or(0);
}

QString parent_folder(const QString& path, const PathRules& rules) {
    if (const std::optional<QStringView> plain = plain_parent_folder(path, rules)) {
        return plain->toString();
    }
    return rules.parent(path);
}

std::optional<int> kept_index_in_folder(const FileInfoList& file_infos, const QString& folder,
                                        const PathRules& rules) {
    for (int i = 0; i < file_infos.size(); ++i) {
        if (parent_folder(file_infos[i].path, rules) == folder) {
            return i;
        }
    }
    return std::nullopt;
}

QStringList distinct_parent_folders(const QList<FileInfoList>& sets, const PathRules& rules) {
    QSet<QString> seen;
    QStringList folders;
    for (const FileInfoList& set : sets) {
        for (const DuplicateFileInfo& info : set) {
            const QString folder = parent_folder(info.path, rules);
            if (!seen.contains(folder)) {
                seen.insert(folder);
                folders.append(folder);
            }
        }
    }
    std::sort(folders.begin(), folders.end(), code_point_less);
    return folders;
}

QStringList distinct_parent_folders(const DuplicateSets& sets, const PathRules& rules) {
    QList<FileInfoList> lists;
    lists.reserve(static_cast<qsizetype>(sets.size()));
    for (const auto& entry : sets) {
        lists.append(entry.second);
    }
    return distinct_parent_folders(lists, rules);
}

QString set_heading(const FileInfoList& file_infos, const PathRules& rules) {
    if (file_infos.isEmpty()) {
        return QString();
    }
    const DuplicateFileInfo& first = file_infos.first();
    const auto name_of = [&rules](const QString& path) {
        const qsizetype last = plain_last_separator(path, rules);
        return last >= 0 ? path.mid(last + 1) : rules.name(path);
    };
    QSet<QString> names;
    for (const DuplicateFileInfo& info : file_infos) {
        names.insert(name_of(info.path));
    }
    QString heading = name_of(first.path);
    const qsizetype others = names.size() - 1;
    if (others > 0) {
        heading +=
            QStringLiteral(" (+%1 other %2)").arg(others).arg(plural(others, u"name", u"names"));
    }
    heading += QStringLiteral(" · ") + format_size(first.size.value_or(0)) +
               QStringLiteral(" · %1 files").arg(file_infos.size());
    return heading;
}

QPushButton* build_keep_rules_button(std::function<void(KeepRule)> on_rule,
                                     std::function<void(const QString&)> on_folder,
                                     const QStringList& folders,
                                     const KeepRulesButtonOptions& options) {
    auto* button = new QPushButton(QStringLiteral("Select"));
    button->setObjectName(QStringLiteral("dialogGhost"));
    button->setAccessibleName(QStringLiteral("Select: ") + options.accessible_name);
    button->setToolTip(options.accessible_name);

    auto* menu = new QMenu(button);
    for (KeepRule rule : KEEP_RULES) {
        QAction* action = menu->addAction(options.verb + u' ' + keep_rule_label(rule));
        QObject::connect(action, &QAction::triggered, button, [on_rule, rule] {
            guarded(lc, "Applying a keep rule", [&] { on_rule(rule); });
        });
    }
    // A list that filters and scrolls: a result spread over thousands of folders
    // would otherwise make a menu as tall as the screen.
    auto* folders_menu = new FolderMenu(options.verb + QStringLiteral(" &copies in a folder"), menu,
                                        std::move(on_folder));
    menu->addMenu(folders_menu);
    if (!folders.isEmpty()) {
        folders_menu->set_folders(folders, true);
    }
    if (options.on_invert) {
        menu->addSeparator();
        QAction* invert = menu->addAction(QStringLiteral("&Invert selection"));
        QObject::connect(invert, &QAction::triggered, button, [on_invert = options.on_invert] {
            guarded(lc, "Inverting the selection", [&] { on_invert(); });
        });
    }
    button->setMenu(menu);
    return button;
}

FolderMenu* folder_menu(const QPushButton* select) {
    QMenu* menu = select != nullptr ? select->menu() : nullptr;
    if (menu == nullptr) {
        return nullptr;
    }
    for (QAction* action : menu->actions()) {
        if (auto* folders = dynamic_cast<FolderMenu*>(action->menu())) {
            return folders;
        }
    }
    return nullptr;
}

} // namespace mervak
