#include "platform/input_file.h"

#include "platform/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mervak::platform {

InputFile::InputFile(const std::filesystem::path& p, Opening how) : path_(p), handle_(-1) {
    // Non-blocking, so that a pipe opens at once instead of waiting for a writer;
    // the opened handle's own type then decides, not what a listing said earlier.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                         (how.follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        throw OsError(errno, p);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw OsError(err, p);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw OsError(not_a_regular_file_error(), p);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    handle_ = fd;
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
            return static_cast<std::size_t>(got);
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
