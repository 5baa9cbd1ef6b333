#include "gui/widgets/duplicate_set_rules.h"

#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVariant>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.duplicate_set_rules")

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

// Folders listed at once; more are listed a slice per turn of the event loop, for
// at most so long a turn.
constexpr qsizetype FOLDERS_AT_ONCE = 256;
constexpr qint64 FOLDER_TURN_NS = 4'000'000;

} // namespace

// A menu measures every entry's text as it first opens, and again when it is
// resized, which opening it does; entries never depend on the menu's size, so a
// resize measures nothing here (a thousand folders took a tenth of a second).
FolderMenu::FolderMenu(const QString& title, QWidget* parent,
                       std::function<void(const QString&)> on_folder)
    : QMenu(title, parent), on_folder_(std::move(on_folder)) {
    setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    // Styled now, and on its menu's screen: a menu first styled, or first put
    // on a screen, as it opens measures its entries once more.
    ensurePolished();
    create();
    setScreen(parent->screen());
    fill_timer_ = new QTimer(this);
    fill_timer_->setInterval(0);
    connect(fill_timer_, &QTimer::timeout, this,
            [this] { guarded(lc, "Listing the folders", [this] { add_some(); }); });
    connect(this, &QMenu::aboutToShow, this,
            [this] { guarded(lc, "Listing the folders", [this] { about_to_show(); }); });
    // One connection for all of them: a result can spread over thousands.
    connect(this, &QMenu::triggered, this, [this](QAction* action) {
        guarded(lc, "Keeping the copies in a folder", [&] {
            bool ok = false;
            const qsizetype i = action->data().toLongLong(&ok);
            if (ok && action->parent() == this && i >= 0 && i < added_) {
                on_folder_(folders_.at(i));
            }
        });
    });
}

void FolderMenu::set_folders(const QStringList& folders, bool at_once) {
    if (has_folders_) {
        return;
    }
    has_folders_ = true;
    folders_ = folders;
    if (at_once || folders_.size() <= FOLDERS_AT_ONCE) {
        add_entries(folders_.size());
    } else {
        fill_timer_->start();
    }
}

void FolderMenu::set_folders_source(std::function<QStringList()> source) {
    source_ = std::move(source);
}

bool FolderMenu::listed() const {
    return has_folders_ && added_ == folders_.size();
}

void FolderMenu::add_entries(qsizetype up_to) {
    for (; added_ < up_to; ++added_) {
        // Doubled, a "&" shows as itself and marks no accelerator.
        QString text = folders_.at(added_);
        if (text.contains(u'&')) {
            text.replace(u'&', QStringLiteral("&&"));
        }
        auto* action = new QAction(text, this);
        action->setData(QVariant::fromValue(added_));
        if (!shown_ && added_ > 0) {
            action->setVisible(false); // measured once, as the menu shows
        }
        addAction(action);
    }
    if (added_ == folders_.size()) {
        fill_timer_->stop();
    }
}

void FolderMenu::add_some() {
    QElapsedTimer turn;
    turn.start();
    while (added_ < folders_.size() && turn.nsecsElapsed() < FOLDER_TURN_NS) {
        add_entries(std::min(folders_.size(), added_ + 32));
    }
}

void FolderMenu::about_to_show() {
    if (!has_folders_ && source_) {
        set_folders(source_(), true);
    }
    add_entries(folders_.size());
    if (shown_) {
        return;
    }
    shown_ = true;
    for (QAction* action : actions()) {
        if (!action->isVisible()) {
            action->setVisible(true);
        }
    }
}

bool FolderMenu::event(QEvent* event) {
    if (event->type() != QEvent::Resize) {
        return QMenu::event(event);
    }
    QStyleHintReturnMask mask;
    QStyleOption option;
    option.initFrom(this);
    if (style()->styleHint(QStyle::SH_Menu_Mask, &option, this, &mask)) {
        setMask(mask.region);
    }
    return QWidget::event(event);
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
    // One column that scrolls: a result spread over a thousand folders would
    // otherwise lay its folders out in columns past the screen's right edge.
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
