#pragma once

// The file-system calls Mervak makes, behind one small interface so that the
// Windows and Linux builds share every caller and tests can inject failures.
// The interface speaks std::filesystem::path and plain types only.

#include "platform/listed_folder.h"
#include "platform/os_error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace mervak::platform {

using std::filesystem::path;

class FolderHandle; // folder_handle.h
class WrittenCopy;  // folder_handle.h

enum class EntryType : std::uint8_t { Regular, Directory, Symlink, Other };

struct Status {
    EntryType type = EntryType::Other;
    std::int64_t size = 0;
    double mtime = 0.0; // seconds since 1970-01-01 UTC
    // The last change of the entry's data or status, in nanoseconds since
    // 1970-01-01 UTC (0 where unknown). Unlike mtime, no program can set it back,
    // so a rewrite in place always shows here.
    std::int64_t ctime_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The upper half of a 128-bit file ID (ReFS); 0 where IDs have 64 bits.
    std::uint64_t inode_high = 0;
    // When the entry was made, in nanoseconds since 1970-01-01 UTC; 0 where the
    // file system keeps no birth time (or the system does not tell it).
    std::int64_t birth_ns = 0;
    // Names of the entry (hard links); 0 where the system does not tell, and for
    // a folder that was removed while held.
    std::uint64_t links = 0;
    // Marked hidden by the system itself (never by its name); false where no
    // such mark exists.
    bool hidden = false;
    // A directory junction or a folder holding a mounted volume (never a
    // symbolic link); false where the system has no such thing.
    bool junction = false;
    // A symbolic link that the system keeps as a folder entry, so that it goes
    // by removing a folder (Windows); false where links are plain entries.
    bool folder_link = false;
    std::uint32_t mode = 0; // permission bits where the system has them
};

// One listed entry. `type` is what the listing says without following links.
// Where the listing itself tells `hidden`, `junction` and `folder_link` (as
// Status has them; Windows, and POSIX where all are always false),
// `has_listing_flags` is set and no further status call is needed for them.
struct DirEntry {
    path full_path;
    std::string name; // native bytes on POSIX, UTF-8 on Windows
    EntryType type = EntryType::Other;
    bool has_listing_flags = false;
    bool hidden = false;
    bool junction = false;
    bool folder_link = false;
    // A regular file's own size (links not followed), where the listing supplies it.
    bool has_size = false;
    std::int64_t size = 0;
    // A regular file's or a folder's whole status (links not followed, a folder
    // holding a mounted volume seen as that volume's root), where the listing
    // read it while the folder was open.
    bool has_status = false;
    Status status;
    bool is_symlink() const { return type == EntryType::Symlink; }
};

// One folder's entries as a walk that sums sizes reads them: the names side by
// side in one block, and of each entry only what that walk uses, with no path.
struct SizeListing {
    struct Entry {
        std::uint32_t name_at = 0; // where its name starts in `names`
        std::uint32_t name_size = 0;
        EntryType type = EntryType::Other; // links not followed
        // `size` is a regular file's own size, read while the folder was open.
        bool sized = false;
        // As Status has them (false where the system has no such thing).
        bool hidden = false;
        bool junction = false;
        std::int64_t size = 0;
        // A regular file's or a folder's identity and names (hard links); 0 where
        // unknown.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t links = 0;
    };
    std::vector<Entry> entries;
    std::string names; // each name followed by a zero byte

    std::string_view name(const Entry& e) const { return {names.data() + e.name_at, e.name_size}; }
};

// Runs part(0) to part(parts - 1), on as many threads as the caller has, and
// returns once every one has returned.
using PartRunner =
    std::function<void(std::size_t parts, const std::function<void(std::size_t part)>& part)>;

enum class CreateResult { Created, Exists, Failed };

// What a file of the unfinished-copy name form carries of this program's mark.
enum class CopyMark {
    Marked,     // the mark, made for this very file: an unfinished copy of ours
    Unmarked,   // no mark (or one carried over from another file)
    Unmarkable, // the file system keeps no such marks: nothing can tell
};

// What a volume keeps of its files, as far as a run relies on it.
struct VolumeKind {
    // The file system's own name ("ext4", "ntfs", "exfat", "vfat", "NTFS",
    // "FAT32", ...); empty where unknown.
    std::string name;
    // A file keeps its identity (inode, file ID) across a rename and a remount.
    // False on FAT12/16/32 and exFAT, where it is the place of the entry.
    bool stable_ids = true;
    // Files carry a birth time that the system reads back (Status::birth_ns)
    // and that stays with a file when it is renamed: part of its identity. False
    // on an overlay, where a rename copies a lower layer's file up, born anew.
    bool birth_times = false;
    // An unfinished copy can carry this program's mark (an extended attribute
    // on Linux, a stream on Windows).
    bool marks = true;
};

// Asked between the blocks of a long operation; true stops it. Empty: never stops.
using StopTest = std::function<bool()>;

// Asked right before an act, after everything else that stands between the
// caller and the act; false leaves everything as it is. Empty: always goes on.
using LastCheck = std::function<bool()>;

// Where a copy to `target` is written until it is whole: ".NAME.mervak-partial"
// in the target's own folder, NAME cut short where the whole name would pass
// the system's limit for one name.
path partial_copy_path(const path& target);
// Whether a listed name (native bytes on POSIX, UTF-8 on Windows) has the form
// of such a temporary.
bool is_partial_copy_name(std::string_view name) noexcept;

bool is_missing_path_error(const std::error_code& ec) noexcept; // described below

// A file opened for appending. Every write goes to the system at once (there is
// no buffer in the process), so a line written is a line the system holds.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    // Writes every byte or throws OsError. A write that fails part way is cut off
    // again, so that the file ends where it ended before: a line is whole or absent
    // and never glues onto the next one.
    virtual void write(std::string_view bytes) = 0;
    // Cuts the file back to where the last write began, so that a line written
    // for an act that then failed goes again. Throws OsError.
    virtual void take_back_last_write();
    // Closes the file; a failure to close throws OsError. Safe to call twice.
    virtual void close() = 0;
};

// The append file of a file this process has just opened for writing (a
// descriptor on POSIX, a HANDLE with write and append access on Windows), which
// `p` names in messages; it takes the file over.
std::unique_ptr<AppendFile> adopt_append_file(std::intptr_t native, path p);

// What a listing reads of a folder into a room of entries (see FileSystem::list).
enum class ListingDetail : std::uint8_t {
    // Each entry's name and type (links not followed), and the flags where the
    // listing tells them.
    Names,
    // The same, with the size of every regular file read while the folder is
    // open where the system allows it (cheaper than one status call by path per
    // file), and there the whole status of every regular file and folder too.
    // An entry whose size could not be read this way has no size; a regular
    // file or a folder whose status was read may come without `full_path`.
    Statuses,
    // Only the entries that are folders in their own right (links not
    // followed), for walks that need nothing else of a listing.
    Folders,
};

// A listing as `detail` reads it, into the first entries of `room` (the
// entries past them are left for the next listing into it, whose texts take
// their room).
struct EntriesInto {
    ListingDetail detail;
    std::vector<DirEntry>& room;
};

// A listing as a walk that sums sizes reads it, into `room`, whose room is kept
// for the next likewise: each regular file's size and identity and each
// folder's identity read in the open folder, a regular file whose size could
// not be read unsized.
struct SizesInto {
    SizeListing& room;
};

// How one listing is read, and where it goes: the room's type says what is read,
// so a room cannot be paired with a reading it does not hold.
struct ListingOptions {
    std::variant<EntriesInto, SizesInto> into;
    // Where set, the folder itself is kept open in it for the reads in it that
    // follow, where the system's own file system keeps one (see ListedFolder).
    ListedFolder* kept = nullptr;
    // Where set, the statuses of a large folder (Statuses, sizes) may be read in
    // parts through it.
    const PartRunner* spread = nullptr;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Lists `dir` as `options` asks, in the system's order ("." and ".." left
    // out), and answers how many entries it put in their room. Throws OsError
    // naming `dir`.
    virtual std::size_t list(const path& dir, const ListingOptions& options) = 0;
    // The whole listing of `dir` read as `detail` says. Throws
    // OsError naming `dir`.
    std::vector<DirEntry> listing(const path& dir, ListingDetail detail = ListingDetail::Names);

    // Status of `p`, following links or not. Returns false and sets `ec` on failure.
    virtual bool status(const path& p, bool follow_symlinks, Status& out,
                        std::error_code& ec) noexcept = 0;

    // The listed entry's status now, read by its path.
    bool entry_status(const DirEntry& entry, bool follow_symlinks, Status& out,
                      std::error_code& ec) noexcept {
        return status(entry.full_path, follow_symlinks, out, ec);
    }

    // Absolute form with every link followed; the tail need not exist.
    // Throws OsError (a link loop, for instance).
    virtual path resolve(const path& p);

    // Up to the last `n` bytes of the regular file `p` (links followed; the open
    // never waits). Throws OsError, also for anything but a regular file.
    virtual std::string read_tail(const path& p, std::size_t n);

    // The running executable's own path, as the process reports it.
    virtual path executable_path() = 0;

    // Creates `p` exclusively (never through a link at that path, never over
    // anything there) and writes `data`. A partly written file is removed again.
    virtual CreateResult write_new_file(const path& p, const void* data, std::size_t n,
                                        std::error_code& ec) noexcept = 0;

    // Creates `dir` with every missing parent; a folder already there is fine.
    virtual bool create_directories(const path& dir, std::error_code& ec) noexcept = 0;

    // Removes one file or link, never a folder.
    virtual bool remove_file(const path& p, std::error_code& ec) noexcept = 0;

    // Removes one folder, only when it is empty.
    virtual bool remove_directory(const path& p, std::error_code& ec) noexcept = 0;

    // Opens `p` for appending, creating it when missing; `exclusive`: only when
    // nothing is there yet (never through a link). Only a regular file opens, and
    // the open never waits: a pipe at the path is refused at once. Throws OsError
    // (EEXIST when `exclusive` finds something there).
    virtual std::unique_ptr<AppendFile> open_append(const path& p, bool exclusive) = 0;

    // --- folders held open (folder_handle.h) ---------------------------------------
    // A run reaches every entry inside the folders it works on through these, from
    // a folder it holds. Names are single entry names unless said otherwise.

    // Opens the folder at `p` (links in `p` itself followed).
    virtual FolderHandle open_folder(const path& p, std::error_code& ec) noexcept = 0;
    // Opens the folder `relative` (one or more names) below `parent`, never
    // through a link (is_link_error) and never above `parent`.
    virtual FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                                        std::error_code& ec) noexcept = 0;
    // The held folder's own status now.
    virtual bool folder_status(const FolderHandle& dir, Status& out,
                               std::error_code& ec) noexcept = 0;
    // The entry's own status (links not followed).
    virtual bool status_at(const FolderHandle& dir, const path& name, Status& out,
                           std::error_code& ec) noexcept = 0;
    virtual bool make_folder_at(const FolderHandle& dir, const path& name,
                                std::error_code& ec) noexcept = 0;
    // Never replaces anything and never copies (EXDEV across volumes).
    virtual bool rename_at(const FolderHandle& from_dir, const path& from_name,
                           const FolderHandle& to_dir, const path& to_name,
                           std::error_code& ec) noexcept = 0;
    virtual bool remove_file_at(const FolderHandle& dir, const path& name,
                                std::error_code& ec) noexcept = 0;
    // Removes the empty folder `name` of `dir`. `may_go` is asked right before
    // the removal: false (or a failure of its own) removes nothing and fails
    // with EAGAIN.
    virtual bool remove_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec,
                                  const LastCheck& may_go = {}) noexcept = 0;
    // Throws OsError naming the folder.
    virtual std::vector<DirEntry> list_folder(const FolderHandle& dir) = 0;
    virtual CreateResult write_new_file_at(const FolderHandle& dir, const path& name,
                                           const void* data, std::size_t n,
                                           std::error_code& ec) noexcept = 0;
    // The copy's bytes, times and permission bits, written and held open (named
    // `temp_name` where the system cannot make a file without a name); landing
    // it is the caller's step (see folder_calls::copy_file_at and land_copy_at).
    virtual WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                                     const FolderHandle& to_dir, const path& temp_name,
                                     std::error_code& ec,
                                     const StopTest& should_stop = {}) noexcept = 0;
    // Puts a written copy in its folder as `name`, never replacing anything.
    virtual bool land_copy_at(WrittenCopy& copy, const path& name,
                              std::error_code& ec) noexcept = 0;
    // Removes `name` of `dir` only when it is an unfinished copy of this program's.
    virtual bool remove_unfinished_copy_at(const FolderHandle& dir, const path& name,
                                           std::error_code& ec) noexcept;
    // What `name` of `dir` (a regular file, not a link) carries of the mark of
    // an unfinished copy; false with `ec` set when it cannot be looked at.
    virtual bool copy_mark_at(const FolderHandle& dir, const path& name, CopyMark& out,
                              std::error_code& ec) noexcept;
    // What the volume of the held folder keeps (see VolumeKind).
    virtual bool volume_kind_at(const FolderHandle& dir, VolumeKind& out,
                                std::error_code& ec) noexcept;
    // Whether the held folders lie on one mounted volume (folder_calls::same_volume).
    virtual bool same_volume_at(const FolderHandle& a, const FolderHandle& b, bool& out,
                                std::error_code& ec) noexcept;

    // Whether something is at `p`. Only a missing-path failure answers false: a
    // status that cannot be read for another reason counts as something there,
    // which is the safe answer for every caller that must not overwrite.
    bool exists(const path& p, bool follow_symlinks) noexcept {
        Status s;
        std::error_code ec;
        return status(p, follow_symlinks, s, ec) || !is_missing_path_error(ec);
    }

    // Throwing forms for callers that let failures pass on.
    Status status_or_throw(const path& p, bool follow_symlinks) {
        Status s;
        std::error_code ec;
        if (!status(p, follow_symlinks, s, ec)) {
            throw OsError(ec, p);
        }
        return s;
    }

protected:
    // For a system whose listing is read whole by names and types: puts
    // `entries` where `options` asks, as `options.detail` says (Sizes: each
    // status the listing did not tell asked of the entry, once), and answers
    // how many. Keeps no folder open.
    std::size_t hand_out(std::vector<DirEntry>&& entries, const ListingOptions& options);
};

// True for the failures that mean "nothing there": a missing part, a part that
// is no folder, a broken or looping link, a name too long or invalid, a drive
// that is not ready.
bool is_missing_path_error(const std::error_code& ec) noexcept;

// True for "something is already there" (EEXIST; ERROR_FILE_EXISTS on Windows).
bool is_exists_error(const std::error_code& ec) noexcept;

// The process-wide file system: the real one unless a test put a fake in place.
FileSystem& fs();
// Installs `replacement` (not owned) until called again with nullptr.
void set_file_system_for_testing(FileSystem* replacement);
// The real implementation of this build's platform.
FileSystem& native_file_system();

#ifndef _WIN32
// Test seam of the POSIX side: the call that renames without replacing between
// held folders. A test makes it answer
// EINVAL (as a file system without that kind of rename does) to reach the way
// by a hard link; nullptr puts the system's call back.
using NoReplaceRenameCall = int (*)(int from_dir, const char* from, int to_dir, const char* to);
void set_no_replace_rename_for_testing(NoReplaceRenameCall call);
// Test seam of the POSIX side: the hard link that stands in for that rename. A
// test makes it answer EPERM (as a file system without hard links does) to reach
// the way by a placeholder; nullptr puts the system's call back.
using HardLinkCall = int (*)(int from_dir, const char* from, int to_dir, const char* to);
void set_hard_link_for_testing(HardLinkCall call);
#endif

// Test seam: copies are written under their temporary name, as on a file system
// that cannot make a file without a name (O_TMPFILE), instead of unnamed. (On
// Windows every copy has its temporary name until it lands.)
void set_named_copies_for_testing(bool named);

} // namespace mervak::platform
