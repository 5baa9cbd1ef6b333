#pragma once

// Which copy of a duplicate set to keep: the keep rules, the copies that lie in a
// chosen folder, a set's heading, and the "Select" button whose menu applies a rule
// or a folder to every set of a chooser. Paths are handled as text only.

#include "gui/workers/analyze_duplicates_worker.h"
#include "platform/path_rules.h"

#include <QList>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>

class QPushButton;
class QTimer;

namespace mervak {

// The copies of one duplicate set.
using FileInfoList = QList<DuplicateFileInfo>;

enum class KeepRule { NEWEST, OLDEST, SHORTEST_PATH };

// Every rule, in menu order.
inline constexpr std::array<KeepRule, 3> KEEP_RULES{KeepRule::NEWEST, KeepRule::OLDEST,
                                                    KeepRule::SHORTEST_PATH};

// The rule's menu label, its accelerator marked: "&newest (modified)".
QString keep_rule_label(KeepRule rule);

// The index of the copy the rule keeps. The date rules pick the first copy holding
// the latest (earliest) time and pass over undated copies while any is dated (0 when
// none is); the shortest path counts code points, the first of equals winning.
int kept_index(const FileInfoList& file_infos, KeepRule rule);

// The first copy whose parent folder is `folder`, exactly as text; none when no
// copy lies directly in it.
std::optional<int> kept_index_in_folder(const FileInfoList& file_infos, const QString& folder,
                                        const PathRules& rules = PathRules::native());

// The folder part of a path, from the text alone.
QString parent_folder(const QString& path, const PathRules& rules = PathRules::native());

// The folder part of a path as a view into it, for a path in the form the folder
// walker writes every path in (absolute, one kind of separator, no empty or "."
// part, no separator at its end): what `parent_folder` gives, without taking the
// path apart. None for any other text.
std::optional<QStringView> plain_parent_folder(const QString& path,
                                               const PathRules& rules = PathRules::native());

// Every folder that directly holds a copy of any set, once, in code-point order.
QStringList distinct_parent_folders(const QList<FileInfoList>& sets,
                                    const PathRules& rules = PathRules::native());
QStringList distinct_parent_folders(const DuplicateSets& sets,
                                    const PathRules& rules = PathRules::native());

// "IMG_1.jpg (+1 other name) · 1.5 KB · 3 files".
QString set_heading(const FileInfoList& file_infos, const PathRules& rules = PathRules::native());

// The Select button's wording; `on_invert`, when given, adds "&Invert selection".
struct KeepRulesButtonOptions {
    QString verb;
    QString accessible_name;
    std::function<void()> on_invert;
};

// The Select menu's folder submenu: one column that scrolls, one entry per folder in
// the given order, each "&" doubled, choosing one calls `on_folder` with the folder.
// Many folders are listed a slice per turn of the event loop, and whatever is left
// when the menu is about to show is listed then, so that a menu of thousands of
// folders costs the window no long turn. Until it first shows, every entry but the
// first stays hidden: the menu that opens it measures it before it shows (to place
// it beside its entry), and hidden entries are not measured, so its thousands of
// texts are measured once, when it shows.
class FolderMenu : public QMenu {
public:
    FolderMenu(const QString& title, QWidget* parent,
               std::function<void(const QString&)> on_folder);

    // Lists `folders` (once; later calls change nothing): at once when they are
    // few or `at_once`, else a slice per turn.
    void set_folders(const QStringList& folders, bool at_once = false);
    // Asked for the folders when the menu is about to show before set_folders.
    void set_folders_source(std::function<QStringList()> source);
    // Whether every folder has its entry.
    bool listed() const;

protected:
    bool event(QEvent* event) override;

private:
    void add_entries(qsizetype up_to);
    void add_some();
    void about_to_show();

    std::function<void(const QString&)> on_folder_;
    std::function<QStringList()> source_;
    QStringList folders_;
    bool has_folders_ = false;
    qsizetype added_ = 0;
    bool shown_ = false;
    QTimer* fill_timer_ = nullptr;
};

// A "Select" button whose menu calls `on_rule` with a rule or `on_folder` with one
// of `folders`. The caller places and keeps the button; the menu is the button's.
// The folder entries are all made here; a caller whose folders come later passes
// none and hands them to `folder_menu` of the button.
QPushButton* build_keep_rules_button(std::function<void(KeepRule)> on_rule,
                                     std::function<void(const QString&)> on_folder,
                                     const QStringList& folders,
                                     const KeepRulesButtonOptions& options);

// The folder submenu of a button that build_keep_rules_button made.
FolderMenu* folder_menu(const QPushButton* select);

} // namespace mervak
