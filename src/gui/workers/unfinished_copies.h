#pragma once

// The temporaries a copy leaves when it is stopped before it lands
// (".NAME.mervak-partial", see platform::partial_copy_path) are never content:
// an analysis of an output or reference folder leaves them out, whole or not,
// since only the rename into place makes a copy finished.

#include "platform/folder_handle.h"

#include <QString>

namespace mervak {

// Whether the entry `name` of the held folder `dir` is one of this program's
// unfinished copies: of the temporary's name form and marked as ours, or of that
// form where no mark can be kept (a volume without extended attributes or
// streams), where nothing can tell ours from a user's. One that cannot be
// looked at counts as one too: leaving a file out of the content costs at most
// a copy, taking a half copy for content loses one.
bool is_unfinished_copy_at(const platform::FolderHandle& dir, const platform::path& name);

// The same for a listed file, by its path; false at once for any other name.
bool is_unfinished_copy(const QString& file_path);

// Whether the listed file's name is of the temporary's form (a dot name, so
// hidden by the name rule), whoever made it.
bool has_unfinished_copy_name(const QString& file_path);

} // namespace mervak
