#pragma once

// A folder held open. A run opens each folder it works in once and reaches
// every entry inside from the folder it holds, never by a path that the system
// would walk again: a folder swapped for a link, renamed or removed meanwhile
// can then only make a call fail, never send it somewhere else.
//
// On Linux a descriptor opened O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, each step
// from its parent's descriptor (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where the kernel has it). On Windows a handle opened with
// FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT (children relative
// to their parent, refused when a reparse point), held without FILE_SHARE_DELETE
// so that nobody renames or removes the folder while it is held.
//
// The calls on held folders go through FileSystem (file_system.h), so that
// tests and the bench can stand between; `folder_calls` below is the system's
// own answer, which the native file systems give.

#include "platform/file_system.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#ifndef _WIN32
struct stat;
#endif

namespace mervak::platform {

class FolderHandle {
public:
    // A file descriptor on POSIX, a HANDLE on Windows; -1 when none is held.
    using Native = std::intptr_t;
    static constexpr Native NONE = -1;

    FolderHandle() noexcept = default;
    // Takes over `native`; `shown` is the path the folder was reached by.
    FolderHandle(Native native, path shown, std::uint64_t device, std::uint64_t inode,
                 std::uint64_t inode_high = 0) noexcept;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool is_open() const noexcept { return native_ != NONE; }
    Native native() const noexcept { return native_; }
    // The path the folder was reached by when it was opened: for messages only,
    // since the folder may have moved since.
    const path& shown_path() const noexcept { return shown_; }
    // The held folder's identity (device and inode; on Windows volume serial and
    // file index), read when it was opened.
    std::uint64_t device() const noexcept { return device_; }
    std::uint64_t inode() const noexcept { return inode_; }
    // The upper half of a 128-bit file ID (ReFS); 0 elsewhere.
    std::uint64_t inode_high() const noexcept { return inode_high_; }

    void close() noexcept;

private:
    Native native_ = NONE;
    path shown_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t inode_high_ = 0;
};

// Whether `ec` says that a link (or a junction, or another reparse point) stood
// where a folder was to be opened.
bool is_link_error(const std::error_code& ec) noexcept;

// A copy written whole and still open, not yet under its name (copy_file_at).
// Dropped before it lands, it is removed again: an unnamed one by closing it, a
// named temporary by its handle on Windows and, on Linux, by its name only while
// that name still shows the file written. It must not outlive its folder's handle.
class WrittenCopy {
public:
    using Native = std::intptr_t;
    static constexpr Native NONE = -1;

    WrittenCopy() noexcept = default;
    // Takes over `file`, written in the held folder `folder` under `temp_name`
    // (empty: a file without a name yet).
    WrittenCopy(Native file, Native folder, path temp_name) noexcept;
    ~WrittenCopy();
    WrittenCopy(WrittenCopy&& other) noexcept;
    WrittenCopy& operator=(WrittenCopy&& other) noexcept;
    WrittenCopy(const WrittenCopy&) = delete;
    WrittenCopy& operator=(const WrittenCopy&) = delete;

    bool is_open() const noexcept { return file_ != NONE; }
    Native native() const noexcept { return file_; }
    Native folder() const noexcept { return folder_; }
    const path& temp_name() const noexcept { return temp_name_; }

    // Lets go of a copy that landed: the file stays where it is.
    void release() noexcept;
    // Removes the unfinished copy (never a file that took its temporary's name)
    // and lets go of it.
    void discard() noexcept;

private:
    Native file_ = NONE;
    Native folder_ = NONE;
    path temp_name_;
};

// What landing a copy answers when its temporary's name no longer shows the
// file written: something else was put there meanwhile, and stays as it is.
std::error_code copy_replaced_error();
// Its text, as a failed file shows it.
extern const char* const COPY_REPLACED_TEXT;
// What folder_calls::remove_unfinished_copy_at answers for a file without the
// program's mark.
std::error_code not_ours_error();
// What a rename answers on a drive that can neither rename without replacing,
// nor make a second name (a hard link), nor hold a name by a placeholder of its
// own; and its text.
std::error_code no_safe_rename_error();
extern const char* const NO_SAFE_RENAME_TEXT;
// What a rename answers when it needed a placeholder and its notice (below)
// did not let it be made: nothing was made, nothing renamed.
std::error_code placeholder_refused_error();

// Where a rename takes its target's name with a placeholder (a drive that can
// neither rename without replacing nor link), a rename on this thread while a
// notice lives tells it first and makes the placeholder only when it answers
// true: so that the caller records the placeholder before it exists. Notices
// nest; the innermost is told.
class PlaceholderNotice {
public:
    using Call = std::function<bool()>;
    explicit PlaceholderNotice(Call call);
    ~PlaceholderNotice();
    PlaceholderNotice(const PlaceholderNotice&) = delete;
    PlaceholderNotice& operator=(const PlaceholderNotice&) = delete;

    // Tells this thread's innermost notice; true where none lives. A notice that
    // throws answers false.
    static bool tell() noexcept;
    // The placeholder is made and the rename over it comes next (the bench's
    // stop point stands here).
    static void made() noexcept;

private:
    Call call_;
    PlaceholderNotice* outer_;
};
// Test seam: called once a placeholder is made, right before the rename over
// it; nullptr for none.
using PlaceholderMadeCall = void (*)();
void set_placeholder_made_for_testing(PlaceholderMadeCall call);
// Whether `ec` says that something other than a folder stood on the way.
bool is_not_a_folder_error(const std::error_code& ec) noexcept;

namespace folder_calls {

// Opens the folder at `p`. Links in `p` itself are followed: that is where the
// user put it.
FolderHandle open_folder(const path& p, std::error_code& ec) noexcept;
// Opens the folder `relative` names below `parent` (one or more names), never
// through a link or a junction and never above `parent`.
FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                            std::error_code& ec) noexcept;
// The held folder's own status now (its link count is 0 once it was removed).
bool folder_status(const FolderHandle& dir, Status& out, std::error_code& ec) noexcept;
// The status of the entry `name` of `dir`, links not followed.
bool status_at(const FolderHandle& dir, const path& name, Status& out,
               std::error_code& ec) noexcept;
// Makes the folder `name` in `dir`; fails (exists) when anything is there.
bool make_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept;
// Renames the entry `from_name` of `from_dir` to `to_name` in `to_dir`, never
// replacing anything (a dangling link included) and never copying.
bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
               const path& to_name, std::error_code& ec) noexcept;
// Removes the file or link `name` of `dir`, never a folder.
bool remove_file_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept;
// Removes the folder `name` of `dir`, only when it is empty and not a link.
bool remove_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept;
// The held folder's entries, in the system's order ("." and ".." left out);
// `full_path` is the shown path joined with the name. Throws OsError.
std::vector<DirEntry> list_folder(const FolderHandle& dir);
// Creates `name` in `dir` exclusively (never through a link) and writes `data`;
// a partly written file is removed again.
CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                               std::size_t n, std::error_code& ec) noexcept;
// Writes a copy of the file `from_name` of `from_dir` (a link there followed,
// none on the way) as a new file in `to_dir`, holes kept where the system keeps
// them, then its access and modification times and permission bits, and gives
// it back open. Where the system makes files without a name (Linux O_TMPFILE)
// it has none until it lands; elsewhere it is the new file `temp_name`, created
// exclusively (never through a link) and marked as this program's unfinished
// copy. A copy that cannot be finished is removed again (the result is not
// open). `should_stop` is asked between blocks of 1 MiB; a copy it stops fails
// with operation_canceled.
WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                         const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                         const StopTest& should_stop = {}) noexcept;
// Puts the written copy in its folder as `name`, never replacing anything: the
// file that lands is the one written (linked by its descriptor, renamed by its
// handle, or renamed only after its temporary's name was seen to show it).
// Fails with exists when the name is taken (the copy stays open, to land under
// another name), and with copy_replaced_error when its temporary was replaced.
// Once landed, the copy is released.
bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept;
// Removes `name` of `dir` only when it is an unfinished copy this program
// marked as its own (a regular file, not a link); anything else stays, and the
// answer is false with `ec` set (not_ours_error for an unmarked file).
bool remove_unfinished_copy_at(const FolderHandle& dir, const path& name,
                               std::error_code& ec) noexcept;
// What the regular file `name` of `dir` (never a link) carries of the mark of
// an unfinished copy of this program's (see remove_unfinished_copy_at).
bool copy_mark_at(const FolderHandle& dir, const path& name, CopyMark& out,
                  std::error_code& ec) noexcept;
// What the volume of `dir` keeps: Linux from statfs (and a FUSE mount's
// subtype), Windows from GetVolumeInformationByHandleW.
bool volume_kind(const FolderHandle& dir, VolumeKind& out, std::error_code& ec) noexcept;
// Whether the held folders `a` and `b` lie on one mounted volume, so that a
// rename can carry a file from one to the other: on Linux one mount (a bind
// mount is another), on Windows one volume serial.
bool same_volume(const FolderHandle& a, const FolderHandle& b, bool& out,
                 std::error_code& ec) noexcept;

} // namespace folder_calls

#ifdef _WIN32
namespace windows_detail {
// `p` in the form that every path call takes whatever its length: made whole
// by joining a relative path to the current folder, "/" read as "\\", "." and
// ".." parts read as Win32 reads them, and prefixed "\\?\" (UNC: "\\?\UNC\"),
// so that the system reads it unchanged: a name keeps the dots and spaces it
// ends in. A path already in a device form is kept. Throws std::bad_alloc.
std::wstring long_path(const path& p);
// `name` of `dir` opened relative to the held folder (NtCreateFile with a root
// directory); INVALID_HANDLE_VALUE with `ec` set on failure.
void* open_in_folder(const FolderHandle& dir, const path& name, unsigned long access,
                     unsigned long share, unsigned long options, bool follow_last,
                     std::error_code& ec) noexcept;
// The same open by the whole path `p` (NtCreateFile without a root), with the
// NT `disposition` (FILE_OPEN, FILE_CREATE); the path forms of the held-folder
// calls.
void* open_path(const path& p, unsigned long access, unsigned long share, unsigned long disposition,
                unsigned long options, bool follow_last, std::error_code& ec) noexcept;
// The listing of the folder at `dir` (reparse points on the way and at `dir`
// followed), read through a handle of its own as a held folder's listing is.
// Throws OsError naming `dir`.
std::vector<DirEntry> list_path(const path& dir);
// Writes `data` to the file `h` just created exclusively (with DELETE access)
// and closes it; a file that cannot be written whole is removed again by its
// handle. Given INVALID_HANDLE_VALUE, answers for the failed create in `ec`
// (Exists when something was there).
CreateResult write_new_contents(void* h, const void* data, std::size_t n,
                                std::error_code& ec) noexcept;
// Renames the open `file` (opened with DELETE access) to `name` in the folder
// `dir` (a held folder's handle), never replacing anything there: a taken name,
// by a file or a folder, fails with ERROR_FILE_EXISTS (is_exists_error) and
// changes nothing. NtSetInformationFile(FileRenameInformation) with the folder as
// its root, which every Windows version takes.
// On a network share whose redirector refuses a rename relative to a folder,
// the rename goes by the path of `dir` within the share, right after that path
// was seen to name `dir` itself (by its identity); a path that names another
// folder fails with ERROR_FILE_INVALID.
bool rename_handle_into(void* file, void* dir, const path& name, std::error_code& ec) noexcept;
// The same to the whole path `to`.
bool rename_handle_to(void* file, const path& to, std::error_code& ec) noexcept;
// Whether the open `h` lies on a remote volume (a network share), as its
// device's characteristics tell.
bool is_remote_volume(void* h) noexcept;
// A file's identity: the volume's serial and the file ID, 128 bits where the
// file system has them (ReFS), else the 64-bit index (upper half 0).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};
bool file_id_of(void* h, FileId& out) noexcept;
// The reparse tag of the open `h` of `attributes`; 0 for no reparse point.
unsigned long reparse_tag_of(void* h, unsigned long attributes) noexcept;
// The status of an open handle.
bool status_of_handle(void* handle, Status& out, std::error_code& ec) noexcept;
// Copies the bytes (sparse where the source is), then the times and the
// attributes a copy keeps (read-only, hidden, system, archive), of `in` to the
// new file `out`.
bool write_copy(void* in, void* out, const StopTest& should_stop, std::error_code& ec) noexcept;
} // namespace windows_detail
#else
// The status fields of a stat record.
void fill_status(const struct ::stat& st, Status& out) noexcept;

// Test seam: answer as a kernel without openat2 does (ENOSYS), so that folders
// are opened one step at a time.
void set_openat2_missing_for_testing(bool missing);
#endif

} // namespace mervak::platform
