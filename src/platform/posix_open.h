#pragma once

// The POSIX side's one way of opening a file that must be regular (shared by
// the reading and the appending opens) and of writing a whole buffer.

#include "platform/input_file.h"
#include "platform/os_error.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace mervak::platform {

inline void clear_nonblocking(int fd) {
    if (const int now = ::fcntl(fd, F_GETFL); now >= 0) {
        ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
}

// Opens `name` of `dir` with `flags` (and `mode` when they create) and answers
// the descriptor, or -1 with `err` set: the system's errno, or 0 for something
// that is no regular file. See open_regular_file_seen_at.
inline int open_regular_file_named_at(int dir, const char* name, int flags, mode_t mode,
                                      bool keep_nonblocking, struct stat& opened,
                                      int& err) noexcept {
    const int fd = ::openat(dir, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::fstat(fd, &opened) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        err = 0;
        ::close(fd);
        return -1;
    }
    if (!keep_nonblocking) {
        clear_nonblocking(fd);
    }
    return fd;
}

// The failure of open_regular_file_named_at, naming `p`.
[[noreturn]] inline void throw_open_failure(int err, const std::filesystem::path& p) {
    if (err == 0) {
        throw OsError(not_a_regular_file_error(), p);
    }
    throw OsError(err, p);
}

// Opens `p` with `flags` (and `mode` when they create) and answers the
// descriptor. Non-blocking, so that a pipe opens or fails at once instead of
// waiting for its other end; the opened handle's own type then decides, not
// what a listing said earlier: anything but a regular file is closed again and
// refused. The descriptor blocks as usual afterwards. Throws OsError.
// `dir` is the folder `p` is taken in (AT_FDCWD: the current one).
// `keep_nonblocking`: the flag stays set, for a reader that clears it itself
// should a read ever answer EAGAIN (a regular file's reads never wait for it on
// Linux, so the call per file that would clear it is saved).
// `opened`: the opened handle's status, as that check read it.
inline int open_regular_file_seen_at(int dir, const std::filesystem::path& p, int flags,
                                     mode_t mode, bool keep_nonblocking, struct stat& opened) {
    int err = 0;
    const int fd =
        open_regular_file_named_at(dir, p.c_str(), flags, mode, keep_nonblocking, opened, err);
    if (fd < 0) {
        throw_open_failure(err, p);
    }
    return fd;
}

inline int open_regular_file_at(int dir, const std::filesystem::path& p, int flags, mode_t mode = 0,
                                bool keep_nonblocking = false) {
    struct stat st;
    return open_regular_file_seen_at(dir, p, flags, mode, keep_nonblocking, st);
}

inline int open_regular_file(const std::filesystem::path& p, int flags, mode_t mode = 0) {
    return open_regular_file_at(AT_FDCWD, p, flags, mode);
}

// Writes all of `n` bytes, retrying short writes and interruptions; false with
// the system's error in `err` otherwise.
inline bool write_all(int fd, const char* bytes, std::size_t n, int& err) {
    std::size_t written = 0;
    while (written < n) {
        const ssize_t w = ::write(fd, bytes + written, n - written);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        written += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace mervak::platform
