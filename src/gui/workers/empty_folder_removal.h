#pragma once

// Removal of the folders that a move or a revert left empty: every folder after
// the folders below it, never the given folder itself, and only folders that a
// listing of the tree would enter (never a link, a junction, a duplicates folder
// below the given one, another file system mounted below the given folder, nor a
// hidden folder while hidden items are left out). A folder whose only entry is an
// unedited marker note counts as empty; nothing else is ever deleted.

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace mervak {

class HeldFolders;
namespace platform {
class FolderHandle;
}

struct RemovalScope {
    // Hidden folders are entered (and may go) only when hidden items are listed.
    bool include_hidden = true;
    // Asked right before each removal (of a folder found empty), so that the
    // removal can be recorded first; false stops the tidy-up there, with that
    // folder still in place.
    std::function<bool(const QString& folder)> may_remove{};
    // Told when a removal that `may_remove` allowed then failed (its record can go).
    std::function<void(const QString& folder)> not_removed{};
    // Told of each removal; false stops the tidy-up after it.
    std::function<bool(const QString& folder)> removed{};
};

// Removes every empty folder below `path` within `scope` and returns them, each
// after every folder below it. A failure on one folder is logged and the rest goes on.
QStringList delete_empty_subdirectories(const QString& path, const RemovalScope& scope = {});
// The same below the held folder `tree`: every folder is reached from it, never
// through a link, and removed from its held parent.
QStringList delete_empty_subdirectories(HeldFolders& tree, const RemovalScope& scope = {});

// Removes `folder` when it is empty or holds only the unedited marker note (the
// note goes first). False when anything else keeps it. Failures pass on as
// OsError; a note deleted before a failed removal is written again.
bool remove_folder_if_empty(const QString& folder);
// The same for the folder that `parts` (at least one name) name below `tree`.
bool remove_folder_if_empty(HeldFolders& tree, const QStringList& parts);

// Whether `entry_names` (native names) is exactly the marker note and the note
// reads as written, whatever its line ends. The note is read from the held
// folder, never through a link. A read failure passes on.
bool holds_only_the_untouched_marker(const platform::FolderHandle& folder,
                                     const std::vector<std::string>& entry_names);

// `root` and every folder below it that a listing would enter (see above), each
// before the folders below it, in listing order. A folder on another device than
// `root` (a file system mounted there) is not entered.
QStringList folders_to_tidy(const QString& root, bool include_hidden = true);

} // namespace mervak
