#pragma once

// Removal of the folders that a move or a revert left empty: every folder after
// the folders below it, never through a junction or a link, never the given
// folder itself. A folder whose only entry is an unedited marker note counts as
// empty; nothing else is ever deleted.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace mervak {

// Removes every empty folder below `path` and returns them, each after every
// folder below it. A failure on one folder is logged and the rest goes on.
QStringList delete_empty_subdirectories(const QString& path);

// Removes `folder` when it is empty or holds only the unedited marker note (the
// note goes first). False when anything else keeps it. Failures pass on as
// OsError; a note deleted before a failed removal is written again.
bool remove_folder_if_empty(const QString& folder);

// Whether `entry_names` (native names) is exactly the marker note and the note
// reads as written, whatever its line ends. A read failure passes on.
bool _holds_only_the_untouched_marker(const QString& folder,
                                      const std::vector<std::string>& entry_names);

// `root` and every folder below it that a walk reaches without following links
// or junctions, each before the folders below it, in listing order.
QStringList _folders_without_junctions(const QString& root);

} // namespace mervak
