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
    struct stat st;
    int err = 0;
    handle_ = open_regular_file_named_at(static_cast<int>(folder), name,
                                         O_RDONLY | (how.follow_links ? 0 : O_NOFOLLOW), 0, true,
                                         st, err);
    if (handle_ < 0) {
        throw_open_failure(err, name);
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
            return static_cast<std::size_t>(got);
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
