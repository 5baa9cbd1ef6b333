// The POSIX side of the file-system layer.
#include "platform/file_system.h"

#include "platform/native_folder_calls.h"
#include "platform/posix_calls.h"
#include "platform/posix_open.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace mervak::platform {

namespace {

// Listed folders open now, and how many may be (negative: not read yet).
std::atomic<int> g_listed_open{0};
std::atomic<int> g_listed_limit{-1};

// Answers from the cache once the figure is known. Threads that race on the first call each work
// it out and store it; relaxed order is enough, since the number guards no other data.
int listed_limit() {
    int limit = g_listed_limit.load(std::memory_order_relaxed);
    if (limit < 0) {
        // Half of what the process may open, less a reserve for everything else
        // it opens meanwhile (the reads themselves, the log, the history).
        struct rlimit rl {};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
        // The cap keeps an unlimited or huge value within an int: 4194304 / 2 - 256 = 2096896 at
        // most.
        const rlim_t capped = std::min<rlim_t>(soft, rlim_t(1) << 22);
        // A soft limit of 1024, also assumed when none can be read, lets 256 folders be kept; 512
        // or less lets none. The test comes before the subtraction because rlim_t is unsigned and
        // would wrap.
        limit = static_cast<int>(capped / 2 > 256 ? capped / 2 - 256 : 0);
        g_listed_limit.store(limit, std::memory_order_relaxed);
    }
    return limit;
}

// Appends to one descriptor it owns and remembers where the latest write began, so that a write
// can be undone whole.
class LinuxAppendFile final : public AppendFile {
public:
    LinuxAppendFile(int fd, path p) : fd_(fd), path_(std::move(p)) {}
    ~LinuxAppendFile() override {
        // A failed close is swallowed here; a caller that must know about it calls close() first.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    void write(std::string_view bytes) override {
        if (fd_ < 0) {
            throw OsError(EBADF, path_);
        }
        struct stat before;
        if (::fstat(fd_, &before) != 0) {
            throw OsError(errno, path_);
        }
        // Noted before any byte goes out; take_back_last_write() cuts the file to this size. In a
        // file of 100 bytes, a write of 20 is taken back by cutting to 100 again.
        last_start_ = before.st_size;
        int err = 0;
        if (!write_all(fd_, bytes.data(), bytes.size(), err)) {
            ::ftruncate(fd_, before.st_size); // whatever part went in goes again
            throw OsError(err, path_);
        }
    }
    void take_back_last_write() override {
        if (fd_ < 0 || last_start_ < 0) {
            throw OsError(EBADF, path_);
        }
        if (::ftruncate(fd_, last_start_) != 0) {
            throw OsError(errno, path_);
        }
        // Only a successful cut uses up the write: after a failed one the call may be repeated,
        // after this one it throws until something is written again.
        last_start_ = -1;
    }
    void close() override {
        if (fd_ < 0) {
            return;
        }
        const int fd = fd_;
        // Forgotten before the close, so that the destructor does not close the number again after
        // a failure: by then it may belong to another file.
        fd_ = -1;
        if (::close(fd) != 0) {
            throw OsError(errno, path_);
        }
    }

private:
    int fd_;
    path path_;
    off_t last_start_ = -1;
};

// Every path call is the call in a folder (posix_calls.h) with AT_FDCWD and the
// whole path.
class LinuxFileSystem final : public NativeFolderCalls {
public:
    std::size_t list(const path& dir, const ListingOptions& options) override {
        static const PartRunner alone;
        const PartRunner& spread = options.spread ? *options.spread : alone;
        const int fd = open_listing(dir);
        std::size_t count = 0;
        try {
            if (const auto* sizes = std::get_if<SizesInto>(&options.into)) {
                posix::read_size_listing(fd, dir, sizes->room, spread);
                count = sizes->room.entries.size();
            } else {
                const EntriesInto& into = std::get<EntriesInto>(options.into);
                switch (into.detail) {
                case ListingDetail::Statuses:
                    count =
                        posix::read_listing_into(fd, dir, posix::Detail::Sizes, into.room, spread);
                    break;
                case ListingDetail::Folders:
                    count =
                        posix::read_listing_into(fd, dir, posix::Detail::FoldersOnly, into.room);
                    break;
                case ListingDetail::Names:
                    count = posix::read_listing_into(fd, dir, posix::Detail::Types, into.room);
                    break;
                }
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        // keep() takes over the descriptor and closes it itself when no more may be kept, so it
        // must not be closed here as well.
        if (options.kept) {
            *options.kept = ListedFolder::keep(fd);
        } else {
            ::close(fd);
        }
        return count;
    }

    bool status(const path& p, bool follow_symlinks, Status& out,
                std::error_code& ec) noexcept override {
        return posix::status_at(AT_FDCWD, p.c_str(), follow_symlinks, out, ec);
    }

    CreateResult write_new_file(const path& p, const void* data, std::size_t n,
                                std::error_code& ec) noexcept override {
        return posix::write_new_file_at(AT_FDCWD, p.c_str(), data, n, ec);
    }

    std::string read_tail(const path& p, std::size_t n) override {
        const int fd = open_regular_file(p, O_RDONLY);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            throw OsError(err, p);
        }
        // The size is read once, so bytes appended afterwards are left out. With 100 bytes and n =
        // 30, reading starts at 70; if 10 bytes arrive, the next read starts at 80.
        const auto size = static_cast<std::size_t>(st.st_size);
        const std::size_t want = std::min(n, size);
        std::string out(want, '\0');
        std::size_t got = 0;
        while (got < want) {
            const ssize_t r =
                ::pread(fd, out.data() + got, want - got, static_cast<off_t>(size - want + got));
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int err = errno;
                ::close(fd);
                throw OsError(err, p);
            }
            if (r == 0) {
                break; // cut short meanwhile
            }
            got += static_cast<std::size_t>(r);
        }
        ::close(fd);
        // Drops the zero bytes that were never filled when the file shrank.
        out.resize(got);
        return out;
    }

    path executable_path() override {
        std::error_code ec;
        path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? path() : exe;
    }

    bool create_directories(const path& dir, std::error_code& ec) noexcept override {
        // The call's own result is false for a folder that was already there, so success is told
        // by `ec`.
        std::filesystem::create_directories(dir, ec);
        return !ec;
    }

    bool remove_file(const path& p, std::error_code& ec) noexcept override {
        return posix::remove_file_at(AT_FDCWD, p.c_str(), ec);
    }

    bool remove_directory(const path& p, std::error_code& ec) noexcept override {
        return posix::remove_folder_at(AT_FDCWD, p.c_str(), ec);
    }

    // O_APPEND puts each write at the current end, so a file cut back by ftruncate() needs no seek
    // before the next write.
    std::unique_ptr<AppendFile> open_append(const path& p, bool exclusive) override {
        // Only a regular file is written to; a pipe put at the path fails at once.
        int flags = O_WRONLY | O_APPEND | O_CREAT;
        if (exclusive) {
            flags |= O_EXCL | O_NOFOLLOW;
        }
        const int fd = open_regular_file(p, flags, 0666);
        return std::make_unique<LinuxAppendFile>(fd, p);
    }

private:
    // The folder opened as opendir() opens it. Throws OsError.
    static int open_listing(const path& dir) {
        int fd;
        do {
            fd = ::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            throw OsError(errno, dir);
        }
        return fd;
    }
};

} // namespace

ListedFolder ListedFolder::keep(Native native) noexcept {
    ListedFolder kept;
    // The place is claimed before it is compared, so two threads cannot both take the last one.
    // fetch_add answers the earlier count: with a limit of 256, the caller that sees 255 keeps its
    // folder and the one that sees 256 gives the place back.
    if (g_listed_open.fetch_add(1, std::memory_order_relaxed) < listed_limit()) {
        kept.native_ = native;
    } else {
        g_listed_open.fetch_sub(1, std::memory_order_relaxed);
        ::close(static_cast<int>(native));
    }
    return kept;
}

void ListedFolder::let_go(Native native) noexcept {
    if (native != NONE) {
        ::close(static_cast<int>(native));
        // Given back after the close, so the count does not fall below the kept folders really
        // open.
        g_listed_open.fetch_sub(1, std::memory_order_relaxed);
    }
}

void set_listed_folder_limit_for_testing(std::optional<int> limit) {
    // A negative limit becomes 0, because a negative number here means not read yet; no value at
    // all stores -1, so the next keep() asks the system again.
    g_listed_limit.store(limit ? std::max(0, *limit) : -1, std::memory_order_relaxed);
}

std::unique_ptr<AppendFile> adopt_append_file(std::intptr_t native, path p) {
    return std::make_unique<LinuxAppendFile>(static_cast<int>(native), std::move(p));
}

bool is_missing_path_error(const std::error_code& ec) noexcept {
    // Both categories carry errno numbers here; the same number in another category means
    // something else.
    if (ec.category() != std::system_category() && ec.category() != std::generic_category()) {
        return false;
    }
    switch (ec.value()) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EINVAL:
        return true;
    default:
        return false;
    }
}

bool is_exists_error(const std::error_code& ec) noexcept {
    return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
           ec.value() == EEXIST;
}

FileSystem& native_file_system() {
    static LinuxFileSystem instance;
    return instance;
}

} // namespace mervak::platform
