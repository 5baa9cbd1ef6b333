#include "gui/workers/unfinished_copies.h"

#include "gui/workers/held_folders.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"

namespace mervak {

bool is_unfinished_copy_at(const platform::FolderHandle& dir, const platform::path& name) {
    platform::CopyMark mark = platform::CopyMark::Unmarked;
    std::error_code ec;
    if (!platform::fs().copy_mark_at(dir, name, mark, ec)) {
        return true;
    }
    if (mark != platform::CopyMark::Unmarked) {
        return true;
    }
    platform::VolumeKind kind;
    return platform::fs().volume_kind_at(dir, kind, ec) && !kind.marks;
}

bool has_unfinished_copy_name(const QString& file_path) {
    return platform::is_partial_copy_name(
        PathRules::native().name(file_path).toUtf8().toStdString());
}

bool is_unfinished_copy(const QString& file_path) {
    const PathRules& rules = PathRules::native();
    const QString name = rules.name(file_path);
    if (!platform::is_partial_copy_name(name.toUtf8().toStdString())) {
        return false;
    }
    std::error_code ec;
    const platform::FolderHandle folder =
        platform::fs().open_folder(to_native_path(rules.parent(file_path)), ec);
    return !folder.is_open() || is_unfinished_copy_at(folder, native_name(name));
}

} // namespace mervak
