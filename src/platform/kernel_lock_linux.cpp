// The Linux side of the kernel locks: flock on a descriptor of the folder
// itself, or of the lock file.
#include "platform/kernel_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mervak::platform {

namespace {

void set_errno(std::error_code& ec, int err) {
    ec = std::error_code(err, std::system_category());
}

// Opens one step below `dir` without following a link: the last step for
// reading (flock needs a real descriptor), the others only as a place to go on
// from, so that a folder on the way that may be passed but not read still
// leads to the one asked for.
int open_step(int dir, const char* name, bool last) {
    const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOTDIR) {
        // A link there fails as "not a directory": say that it is a link.
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP;
        } else {
            errno = ENOTDIR;
        }
    }
    return fd;
}

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino), 0};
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
    std::vector<std::string> steps;
    for (const auto& part : folder.relative_path()) {
        const std::string name = part.native();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            set_errno(ec, EINVAL); // a resolved path has none
            return nullptr;
        }
        steps.push_back(name);
    }
    int fd = ::open("/", (steps.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_errno(ec, errno);
        return nullptr;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int next = open_step(fd, steps[i].c_str(), i + 1 == steps.size());
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            set_errno(ec, err);
            return nullptr;
        }
        fd = next;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        set_errno(ec, err);
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_errno(ec, ENOTDIR);
        return nullptr;
    }
    ec.clear();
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
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        set_errno(ec, err);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        set_errno(ec, EINVAL); // a pipe, a device or a folder is no lock file
        return nullptr;
    }
    ec.clear();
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
