#include "platform/input_file.h"

#include "platform/folder_handle.h"

#include "platform/os_error.h"
#include "platform/posix_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mervak::platform {

InputFile::InputFile(const std::filesystem::path& p, Opening how) : path_(p), handle_(-1) {
    if (how.listed_size > 0) {
        // As from a listed folder below: no status of its own unless a read
        // disagrees with the listed size.
        handle_ = ::open(p.c_str(), O_RDONLY | (how.follow_links ? 0 : O_NOFOLLOW) | O_NONBLOCK |
                                        O_NOCTTY | O_CLOEXEC);
        if (handle_ < 0) {
            throw OsError(errno, p);
        }
        size_at_open_ = how.listed_size;
        size_listed_ = true;
        return;
    }
    struct stat st;
    handle_ = open_regular_file_seen_at(AT_FDCWD, p, O_RDONLY | (how.follow_links ? 0 : O_NOFOLLOW),
                                        0, true, st);
    size_at_open_ = static_cast<std::int64_t>(st.st_size);
}

InputFile::InputFile(const FolderHandle& dir, const std::filesystem::path& name, Opening how)
    : path_(dir.shown_path() / name), handle_(-1) {
    struct stat st;
    handle_ =
        open_regular_file_seen_at(static_cast<int>(dir.native()), name,
                                  O_RDONLY | (how.follow_links ? 0 : O_NOFOLLOW), 0, true, st);
    size_at_open_ = static_cast<std::int64_t>(st.st_size);
}

InputFile::InputFile(std::intptr_t folder, const char* name, Opening how) : handle_(-1) {
    const int flags = O_RDONLY | (how.follow_links ? 0 : O_NOFOLLOW);
    if (how.listed_size > 0) {
        // Non-blocking, as below: a pipe swapped in meanwhile opens at once, and
        // its first read disagrees with the listed size.
        handle_ =
            ::openat(static_cast<int>(folder), name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle_ < 0) {
            throw_open_failure(errno, name);
        }
        path_ = name;
        size_at_open_ = how.listed_size;
        size_listed_ = true;
        return;
    }
    struct stat st;
    int err = 0;
    handle_ = open_regular_file_named_at(static_cast<int>(folder), name, flags, 0, true, st, err);
    if (handle_ < 0) {
        throw_open_failure(err, name);
    }
    size_at_open_ = static_cast<std::int64_t>(st.st_size);
}

void InputFile::check_listed() {
    size_listed_ = false;
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        throw OsError(errno, path_);
    }
    if (!S_ISREG(st.st_mode)) {
        throw OsError(not_a_regular_file_error(), path_);
    }
    size_at_open_ = static_cast<std::int64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::size_t InputFile::read(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
        if (got >= 0) {
            position_ += got;
            if (size_listed_ &&
                ((got == 0 && position_ < size_at_open_) || position_ > size_at_open_)) {
                // Shorter or longer than listed: changed since, or no file at all.
                check_listed();
            }
            return static_cast<std::size_t>(got);
        }
        if (errno == EAGAIN && size_listed_) {
            check_listed(); // a regular file never waits: a pipe does
        }
        if (errno == EAGAIN && !blocking_) {
            // A file system that honours the flag on a regular file: wait as usual.
            clear_nonblocking(static_cast<int>(handle_));
            blocking_ = true;
            continue;
        }
        if (errno != EINTR) {
            throw OsError(errno, path_);
        }
    }
}

void InputFile::hint_sequential() {
    ::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

} // namespace mervak::platform
