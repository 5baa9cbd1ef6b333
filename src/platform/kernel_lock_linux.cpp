// The Linux side of the kernel locks: flock on a descriptor of the folder
// itself, or of the lock file.
#include "platform/kernel_lock.h"

#include "platform/posix_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mervak::platform {

namespace {

void set_errno(std::error_code& ec, int err) {
    ec = std::error_code(err, std::system_category());
}

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino), 0};
}

// Whether the open `fd` is what a lock is taken on: a folder (`folder`) or a
// regular lock file; else it is closed again and `ec` says why.
bool keep_if(int fd, bool folder, struct stat& st, std::error_code& ec) {
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        err = folder ? ENOTDIR : EINVAL; // a pipe, a device or a folder is no lock file
    }
    if (err != 0) {
        ::close(fd);
        set_errno(ec, err);
        return false;
    }
    ec.clear();
    return true;
}

} // namespace

std::optional<FileIdentity> lock_identity_of(std::intptr_t native) noexcept {
    struct stat st {};
    if (::fstat(static_cast<int>(native), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

std::filesystem::path resolved_lock_path(const std::filesystem::path& folder,
                                         std::error_code& ec) noexcept {
    try {
        return std::filesystem::canonical(folder, ec);
    } catch (const std::exception&) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
}

std::unique_ptr<KernelLock> KernelLock::open_folder(const std::filesystem::path& folder,
                                                    std::error_code& ec) noexcept {
    if (!folder.is_absolute()) {
        set_errno(ec, EINVAL);
        return nullptr;
    }
    std::filesystem::path steps;
    try {
        for (const auto& part : folder.relative_path()) {
            const std::string& name = part.native();
            if (name.empty() || name == ".") {
                continue;
            }
            if (name == "..") {
                set_errno(ec, EINVAL); // a resolved path has none
                return nullptr;
            }
            steps /= part;
        }
    } catch (const std::bad_alloc&) {
        set_errno(ec, ENOMEM);
        return nullptr;
    }
    // From the root, never through a link; the last step for reading (flock
    // needs a real descriptor).
    int fd = ::open("/", (steps.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !steps.empty()) {
        const int root = fd;
        fd = posix::open_folder_steps(root, steps);
        const int err = errno;
        ::close(root);
        errno = err;
    }
    if (fd < 0) {
        set_errno(ec, errno);
        return nullptr;
    }
    struct stat st;
    if (!keep_if(fd, true, st, ec)) {
        return nullptr;
    }
    return std::unique_ptr<KernelLock>(new KernelLock(fd, identity_of(st), true));
}

std::unique_ptr<KernelLock> KernelLock::open_file(const std::filesystem::path& file,
                                                  std::error_code& ec) noexcept {
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_errno(ec, errno);
        return nullptr;
    }
    struct stat st;
    if (!keep_if(fd, false, st, ec)) {
        return nullptr;
    }
    return std::unique_ptr<KernelLock>(new KernelLock(fd, identity_of(st), false));
}

KernelLock::~KernelLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_)); // lets go of the lock with it
    }
}

KernelLock::Result KernelLock::lock(LockMode mode, std::error_code& ec) noexcept {
    if (mode_ == LockMode::Exclusive || mode_ == mode) {
        ec.clear();
        return Result::Taken;
    }
    const int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc = 0;
    do {
        rc = ::flock(static_cast<int>(handle_), operation);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        mode_ = mode;
        ec.clear();
        return Result::Taken;
    }
    const int err = errno;
    set_errno(ec, err);
    if (mode_) {
        // A failed conversion may have let go of the shared lock it started from.
        mode_.reset();
        ::flock(static_cast<int>(handle_), LOCK_UN);
    }
    switch (err) {
    case EWOULDBLOCK:
        return Result::Busy;
    case ENOLCK:
    case EOPNOTSUPP:
    case EBADF: // a network file system that needs a writable descriptor
    case EINVAL:
    case ENOSYS:
        return Result::Unsupported;
    default:
        return Result::Failed;
    }
}

} // namespace mervak::platform
