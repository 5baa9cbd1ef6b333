#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace mervak::platform {

class FolderHandle;

// The failure of opening for reading something that is not a regular file (a
// pipe, a device, a folder): "Not a regular file".
std::error_code not_a_regular_file_error();
// The failure of opening for reading a file whose content is not on the disk (a
// cloud placeholder, a file moved to remote storage; Windows): reading it would
// fetch it first. "File content is not on this disk".
std::error_code content_not_on_disk_error();

// A regular file opened for reading raw bytes; closed when destroyed, on every path.
// The open never waits: a pipe or a device at the path (links followed) is
// refused at once, whatever swapped it in since the path was listed.
class InputFile {
public:
    // How a file is held while it is read.
    struct Opening {
        // False refuses a link at the path instead of following it.
        bool follow_links = true;
        // Windows: nobody may write, rename or delete the file while it is open.
        bool exclusive = false;
        // The size a listing just read of the file with its type (a regular
        // file), or -1. Linux, by path or from a listed folder: the open then reads no status
        // of its own, and the file's own is read only when a read disagrees with
        // this size (it ends short of it, or goes past it) or waits: anything but
        // a regular file is refused then, before a byte of it counts.
        std::int64_t listed_size = -1;
    };

    // Throws OsError when the file cannot be opened or is no regular file.
    explicit InputFile(const std::filesystem::path& p) : InputFile(p, Opening{}) {}
    InputFile(const std::filesystem::path& p, Opening how);
    // The entry `name` of the held folder `dir`, reached from it: nothing on the
    // way is followed, the name itself only with `follow_links`.
    InputFile(const FolderHandle& dir, const std::filesystem::path& name, Opening how);
    // The entry `name` (native bytes) of a listed folder kept open as `folder`
    // (ListedFolder, listed_folder.h), reached from it. A failure names the
    // entry by `name` alone; the caller knows its whole path.
    InputFile(std::intptr_t folder, const char* name, Opening how);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // One read request for up to `n` bytes; 0 at the end. Throws OsError.
    std::size_t read(void* buffer, std::size_t n);
    // Reads until `n` bytes or the end; fewer only when the file ended.
    std::size_t read_full(void* buffer, std::size_t n);
    // The same, but reading on only while short of the size the file had when it
    // was opened: a read that reaches it needs no further call to see the end.
    // Fewer than `n` bytes only when that size was reached or the file ended. A
    // file opened at size 0 is read to its end (the system's own files have
    // content whatever size they show).
    std::size_t read_full_as_opened(void* buffer, std::size_t n);
    // The size the opened file had, from the check made as it was opened (or the
    // listed size, while no read has disagreed with it).
    std::int64_t size_at_open() const { return size_at_open_; }
    // Whether that size is still the listed one, which no read has yet shown to
    // be the file's end.
#ifndef _WIN32
    bool size_is_listed() const {
        return size_listed_;
    }
#else
    bool size_is_listed() const {
        return false;
    }
#endif
    // Tells the system the file will be read front to back.
    void hint_sequential();
    // The system's handle (a file descriptor on POSIX, a HANDLE on Windows). On
    // POSIX it may still be non-blocking (see read()).
    std::intptr_t native_handle() const {
        return handle_;
    }

private:
#ifdef _WIN32
    // Keeps `handle` when it is a file on a disk; else closes it and throws.
    void adopt(void* handle, Opening how);
#endif
    std::filesystem::path path_;
    std::intptr_t handle_;
    std::int64_t size_at_open_ = 0;
    std::int64_t position_ = 0; // bytes read so far
#ifndef _WIN32
    bool blocking_ = false; // opened without waiting; made to wait once a read asks
    // Opened on a listed size, its own status not read yet: reaching that size
    // ends a read only where the system said so too (a short read there).
    bool size_listed_ = false;
    // Reads the status of the open file where a read disagreed with the listed
    // size; throws when it is no regular file.
    void check_listed();
#endif
};

} // namespace mervak::platform
