#pragma once

// The POSIX side's calls, each once, relative to a folder descriptor: a held
// folder's, or AT_FDCWD with a whole path. The path calls (file_system_linux.cpp)
// and the held-folder calls (folder_handle_linux.cpp) are both forms of these.

#include "platform/file_system.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace mervak::platform::posix {

// The entry's status, links followed or not.
bool status_at(int dir, const char* name, bool follow_links, Status& out,
               std::error_code& ec) noexcept;
bool make_folder_at(int dir, const char* name, std::error_code& ec) noexcept;
// Never replaces anything, never copies (see rename_without_replacing).
bool rename_at(int from_dir, const char* from, int to_dir, const char* to,
               std::error_code& ec) noexcept;
// A file or a link, never a folder.
bool remove_file_at(int dir, const char* name, std::error_code& ec) noexcept;
// An empty folder only.
bool remove_folder_at(int dir, const char* name, std::error_code& ec) noexcept;
// Created exclusively (never through a link) and written whole, or removed again.
CreateResult write_new_file_at(int dir, const char* name, const void* data, std::size_t n,
                               std::error_code& ec) noexcept;

// The rename without replacing: renameat2 with RENAME_NOREPLACE, or, where the
// file system cannot refuse to replace (EINVAL, or ENOSYS from the kernel), a
// hard link and the removal of the old name, which never replaces either; where
// it has no hard links either (FUSE mounts of FAT and exFAT), the name is taken
// by a placeholder made exclusively, and the rename replaces only that
// placeholder, seen to be still there right before. On those two ways a renamed
// file whose times the file system stamped anew gets its own back (fusefat
// stamps every rename). 0, the failure's errno, or NO_SAFE_RENAME when none of
// these ways exists here.
int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to) noexcept;
inline constexpr int NO_SAFE_RENAME = -1;
// Its placeholder was needed and its notice refused it (PlaceholderNotice).
inline constexpr int PLACEHOLDER_REFUSED = -2;

// What a listing reads of each entry besides its name and type.
enum class Detail {
    Types,       // nothing more
    Sizes,       // the status of regular files and folders, read in the open folder
    FoldersOnly, // only folders are kept
};
// Reads the folder open as `listing` from where its descriptor stands to its
// end, statuses read relative to it; `shown` names the folder in the entries'
// paths and in a failure. Throws OsError.
std::vector<DirEntry> read_listing(int listing, const path& shown, Detail detail);
// The same into the first entries of `room` (answers how many); the entries past
// them are left for the next listing into it. With Sizes, the statuses of a
// large folder are read in parts through `spread` when given.
std::size_t read_listing_into(int listing, const path& shown, Detail detail,
                              std::vector<DirEntry>& room, const PartRunner& spread = {});
// Reads the folder open at `dir` (from its start) for a size walk, the statuses
// of a large one in parts through `spread` when given; `shown` names it in a
// failure. Throws OsError.
void read_size_listing(int dir, const path& shown, SizeListing& out, const PartRunner& spread);

// Opens the folder `relative` below `dir` for reading, one name at a time,
// never through a link and never above `dir`; each folder on the way only as a
// place to go on from (O_PATH), so that one that may be passed but not read
// still leads on. -1 with errno set (ELOOP: a link on the way; EINVAL: no name,
// or one that is no name below).
int open_folder_steps(int dir, const path& relative) noexcept;

// A file's identity, to know it again by a name.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};
// Whether `name` of `dir`, links not followed, is the file `id`.
bool name_shows(int dir, const char* name, const FileId& id) noexcept;

// The source of a copy: `name` of `dir` (a link followed), which must be a
// regular file, open for reading, with its status. -1 with `ec` set on failure.
int open_copy_source(int dir, const path& name, struct ::stat& st, std::error_code& ec) noexcept;
// Opens the new file `name` of `dir` for a copy's bytes: exclusively, never
// through a link, owner-only until the copy is whole. -1 with errno set.
int create_copy_file(int dir, const char* name) noexcept;
// Writes the copy of `in` (of status `st`) into the empty file `out`: every
// byte (holes kept where the system tells data from holes), then the access and
// modification times and the permission bits. False with `err` set on failure.
bool write_copy(int in, const struct ::stat& st, int out, const StopTest& should_stop,
                int& err) noexcept;
// Puts the written copy `written`, now named `temp` in `dir`, there as `name`,
// never replacing anything, and only while `temp` still names it: else it fails
// with copy_replaced_error, as it does when something swapped in between
// (what landed then goes back to `temp`). A taken name fails with exists.
bool land_named_copy(int dir, const char* temp, const char* name, const FileId& written,
                     std::error_code& ec) noexcept;

} // namespace mervak::platform::posix
