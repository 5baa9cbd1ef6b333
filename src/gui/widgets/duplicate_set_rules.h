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

class QLineEdit;
class QListView;
class QPushButton;

namespace mervak {

class FolderListModel;

// The copies of one duplicate set.
using FileInfoList = QList<DuplicateFileInfo>;

enum class KeepRule { NEWEST, OLDEST, SHORTEST_PATH };

// Every rule, in menu order.
inline constexpr std::array<KeepRule, 3> KEEP_RULES{KeepRule::NEWEST, KeepRule::OLDEST,
                                                    KeepRule::SHORTEST_PATH};

// How many code points a text holds: a surrogate pair counts once.
qsizetype code_point_count(const QString& text);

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

// The Select menu's folder submenu: a field that filters the folders and a list
// of them in the given order, a few rows tall, that scrolls; a long folder is
// elided in the middle, its whole path in its tooltip. A click on a folder, or
// Return on the current one (the first shown when none is), closes the menu and
// calls `on_folder` with the folder. The list is a model and a view, so a menu
// of thousands of folders opens as fast as one of a few.
class FolderMenu : public QMenu {
public:
    FolderMenu(const QString& title, QWidget* parent,
               std::function<void(const QString&)> on_folder);

    // Lists `folders` (once; later calls change nothing).
    void set_folders(const QStringList& folders, bool at_once = false);
    // Asked for the folders when the menu is about to show before set_folders.
    void set_folders_source(std::function<QStringList()> source);
    // Whether the folders are listed.
    bool listed() const;

    QLineEdit* filter_field() const { return filter_; }
    QListView* folder_list() const { return list_; }
    // The folders the list shows now (those the filter leaves), in order.
    QStringList entries() const;
    // Chooses the folder on that row of the list, as a click on it does.
    void choose_row(int row);

private:
    void about_to_show();
    void filter(const QString& text);
    void fit_size();

    std::function<void(const QString&)> on_folder_;
    std::function<QStringList()> source_;
    bool has_folders_ = false;
    FolderListModel* model_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QListView* list_ = nullptr;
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
