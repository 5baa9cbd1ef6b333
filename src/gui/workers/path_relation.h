#pragma once

// How the move, revert and copy workers relate paths to folders: literally (no
// disk access) and resolved (every link followed). What a rename or a copy acts
// on is reached from the folders the run holds (held_folders.h), never through
// these.

#include "platform/path_rules.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mervak {

// The components of `file_path` below `root`, compared as written (no disk
// access; ".." is an ordinary component here); none when `root` does not hold it.
std::optional<QStringList> relative_to_root(const QString& file_path, const QString& root,
                                            const PathRules& rules = PathRules::native());

// Absolute, with every link followed; a missing tail is kept as written.
// Throws OsError (a link loop, for instance).
QString resolved_path(const QString& path);

// `base` joined with each of `parts`.
QString join_parts(QString base, const QStringList& parts);

} // namespace mervak
