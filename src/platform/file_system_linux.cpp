// The POSIX side of the file-system layer.
#include "platform/file_system.h"

#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/posix_open.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace mervak::platform {

namespace {

EntryType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryType::Regular;
    }
    if (S_ISDIR(mode)) {
        return EntryType::Directory;
    }
    if (S_ISLNK(mode)) {
        return EntryType::Symlink;
    }
    return EntryType::Other;
}

void set_errno(std::error_code& ec, int value) {
    ec.assign(value, std::system_category());
}

class LinuxAppendFile final : public AppendFile {
public:
    LinuxAppendFile(int fd, path p) : fd_(fd), path_(std::move(p)) {}
    ~LinuxAppendFile() override {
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
        last_start_ = -1;
    }
    void close() override {
        if (fd_ < 0) {
            return;
        }
        const int fd = fd_;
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

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

class LinuxFileSystem final : public FileSystem {
public:
    std::vector<DirEntry> list_directory(const path& dir) override {
        return list(dir, Detail::Types);
    }

    std::vector<DirEntry> list_directory_with_sizes(const path& dir) override {
        return list(dir, Detail::Sizes);
    }

    std::vector<DirEntry> list_folders(const path& dir) override {
        return list(dir, Detail::FoldersOnly);
    }

private:
    // The fields a listing's status is read for, and no more: a file system that
    // has to fetch the others (a network one) need not.
    static constexpr unsigned LISTED_FIELDS =
        STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

    // One name lookup in the open folder per status, instead of a whole path walk;
    // false when it fails.
    static bool read_status(int dfd, const char* name, struct statx& st) {
        return ::statx(dfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, LISTED_FIELDS, &st) == 0;
    }

    static void take_status(const struct statx& st, DirEntry& e) {
        e.has_status = true;
        Status& out = e.status;
        out.type = type_of_mode(st.stx_mode);
        out.size = static_cast<std::int64_t>(st.stx_size);
        out.mtime = static_cast<double>(st.stx_mtime.tv_sec) +
                    static_cast<double>(st.stx_mtime.tv_nsec) / 1e9;
        out.ctime_ns = static_cast<std::int64_t>(st.stx_ctime.tv_sec) * 1000000000 +
                       static_cast<std::int64_t>(st.stx_ctime.tv_nsec);
        out.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
        out.inode = static_cast<std::uint64_t>(st.stx_ino);
        out.hidden = false;
        out.junction = false;
        out.folder_link = false;
        out.mode = static_cast<std::uint32_t>(st.stx_mode & 07777);
        out.links = static_cast<std::uint64_t>(st.stx_nlink);
        if (S_ISREG(st.stx_mode)) {
            e.has_size = true;
            e.size = out.size;
        }
    }

    // The listed entry's status, when it is a regular file or a folder.
    static void read_status(int dfd, const char* name, DirEntry& e) {
        struct statx st;
        if (read_status(dfd, name, st) && (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode))) {
            take_status(st, e);
        }
    }

    enum class Detail { Types, Sizes, FoldersOnly };

    std::vector<DirEntry> list(const path& dir, Detail detail) {
        const bool with_sizes = detail == Detail::Sizes;
        const bool folders_only = detail == Detail::FoldersOnly;
        std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
        if (!handle) {
            throw OsError(errno, dir);
        }
        const int dfd = ::dirfd(handle.get());
        std::vector<DirEntry> entries;
        const std::string& prefix = dir.native();
        const bool has_slash = !prefix.empty() && prefix.back() == '/';
        for (;;) {
            errno = 0;
            const dirent* d = ::readdir(handle.get());
            if (!d) {
                if (errno != 0) {
                    throw OsError(errno, dir);
                }
                break;
            }
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) {
                continue;
            }
            if (folders_only && d->d_type != DT_DIR && d->d_type != DT_UNKNOWN) {
                continue; // known not to be a folder: nothing to build
            }
            DirEntry e;
            e.name = n;
            e.has_listing_flags = true; // no hidden mark, no junctions here
            switch (d->d_type) {
            case DT_REG:
                e.type = EntryType::Regular;
                if (with_sizes) {
                    read_status(dfd, n, e);
                }
                break;
            case DT_DIR:
                e.type = EntryType::Directory;
                if (with_sizes) {
                    read_status(dfd, n, e);
                }
                break;
            case DT_LNK:
                e.type = EntryType::Symlink;
                break;
            case DT_UNKNOWN: {
                struct statx st;
                if (read_status(dfd, n, st)) {
                    e.type = type_of_mode(st.stx_mode);
                    if (with_sizes && (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode))) {
                        take_status(st, e);
                    }
                } else {
                    e.type = EntryType::Other;
                }
                break;
            }
            default:
                e.type = EntryType::Other;
                break;
            }
            if (folders_only && e.type != EntryType::Directory) {
                continue;
            }
            // A file whose size came with the listing needs no path of its own; a
            // path costs more than the size's one lookup in the open folder.
            if (!(with_sizes && e.has_size)) {
                std::string full;
                full.reserve(prefix.size() + 1 + e.name.size());
                full.append(prefix);
                if (!has_slash) {
                    full.push_back('/');
                }
                full.append(e.name);
                e.full_path = path(std::move(full));
            }
            entries.push_back(std::move(e));
        }
        return entries;
    }

public:
    bool status(const path& p, bool follow_symlinks, Status& out,
                std::error_code& ec) noexcept override {
        struct stat st;
        const int rc = follow_symlinks ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
        if (rc != 0) {
            ec.assign(errno, std::system_category());
            return false;
        }
        fill_status(st, out);
        ec.clear();
        return true;
    }

    CreateResult write_new_file(const path& p, const void* data, std::size_t n,
                                std::error_code& ec) noexcept override {
        const int fd =
            ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            ec.assign(errno, std::system_category());
            return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::size_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(fd, bytes + written, n - written);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ec.assign(errno, std::system_category());
                ::close(fd);
                ::unlink(p.c_str());
                return CreateResult::Failed;
            }
            written += static_cast<std::size_t>(w);
        }
        if (::close(fd) != 0) {
            ec.assign(errno, std::system_category());
            ::unlink(p.c_str());
            return CreateResult::Failed;
        }
        ec.clear();
        return CreateResult::Created;
    }

    std::string read_tail(const path& p, std::size_t n) override {
        const int fd = open_regular_file(p, O_RDONLY);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            throw OsError(err, p);
        }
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
        out.resize(got);
        return out;
    }

    path executable_path() override {
        std::error_code ec;
        path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? path() : exe;
    }

    bool rename_no_replace(const path& from, const path& to,
                           std::error_code& ec) noexcept override {
        if (const int err =
                rename_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str())) {
            set_errno(ec, err);
            return false;
        }
        ec.clear();
        return true;
    }

    CreateResult copy_new_file(const path& from, const path& to, std::error_code& ec,
                               const StopTest& should_stop) noexcept override {
        // The source opens without waiting and must be a regular file.
        std::optional<InputFile> source;
        try {
            source.emplace(from);
        } catch (const OsError& e) {
            ec = e.code();
            return CreateResult::Failed;
        }
        const int in = static_cast<int>(source->native_handle());
        clear_nonblocking(in); // the copy reads it without InputFile::read
        struct stat st;
        if (::fstat(in, &st) != 0) {
            set_errno(ec, errno);
            return CreateResult::Failed;
        }
        // A taken name costs no copy; the rename below still never replaces.
        struct stat there;
        if (::lstat(to.c_str(), &there) == 0) {
            set_errno(ec, EEXIST);
            return CreateResult::Exists;
        }
        if (errno != ENOENT) {
            set_errno(ec, errno);
            return CreateResult::Failed;
        }
        // Owner-only until the copy is whole; the source's bits come last.
        const path temp = partial_copy_path(to);
        const int out =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            set_errno(ec, errno); // a temporary in the way is no taken name
            return CreateResult::Failed;
        }
        int err = 0;
        bool ok = copy_file_data(in, st, out, should_stop, err);
        if (ok) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(out, times) != 0 || ::fchmod(out, st.st_mode & 0777) != 0) {
                err = errno;
                ok = false;
            }
        }
        // The file written, known by its identity: its temporary's name is
        // looked at again before it is renamed or removed.
        struct stat written;
        if (::fstat(out, &written) != 0 && ok) {
            err = errno;
            ok = false;
        }
        const auto names_it = [&](const path& p) {
            struct stat now;
            return ::lstat(p.c_str(), &now) == 0 && now.st_dev == written.st_dev &&
                   now.st_ino == written.st_ino;
        };
        if (::close(out) != 0 && ok) {
            err = errno;
            ok = false;
        }
        if (!ok) {
            if (names_it(temp)) {
                ::unlink(temp.c_str()); // our own temporary, created exclusively above
            }
            set_errno(ec, err);
            return CreateResult::Failed;
        }
        if (!names_it(temp)) {
            ec = copy_replaced_error(); // what is there now is not ours, and stays
            return CreateResult::Failed;
        }
        if (!rename_no_replace(temp, to, ec)) {
            if (names_it(temp)) {
                ::unlink(temp.c_str());
            }
            return is_exists_error(ec) ? CreateResult::Exists : CreateResult::Failed;
        }
        if (!names_it(to)) {
            // Swapped in between the look and the rename: put back where it was.
            rename_without_replacing(AT_FDCWD, to.c_str(), AT_FDCWD, temp.c_str());
            ec = copy_replaced_error();
            return CreateResult::Failed;
        }
        ec.clear();
        return CreateResult::Created;
    }

    bool create_directories(const path& dir, std::error_code& ec) noexcept override {
        std::filesystem::create_directories(dir, ec);
        return !ec;
    }

    bool remove_file(const path& p, std::error_code& ec) noexcept override {
        if (::unlink(p.c_str()) != 0) {
            set_errno(ec, errno);
            return false;
        }
        ec.clear();
        return true;
    }

    bool remove_directory(const path& p, std::error_code& ec) noexcept override {
        if (::rmdir(p.c_str()) != 0) {
            set_errno(ec, errno);
            return false;
        }
        ec.clear();
        return true;
    }

    std::unique_ptr<AppendFile> open_append(const path& p, bool exclusive) override {
        // Only a regular file is written to; a pipe put at the path fails at once.
        int flags = O_WRONLY | O_APPEND | O_CREAT;
        if (exclusive) {
            flags |= O_EXCL | O_NOFOLLOW;
        }
        const int fd = open_regular_file(p, flags, 0666);
        return std::make_unique<LinuxAppendFile>(fd, p);
    }

    FolderHandle open_folder(const path& p, std::error_code& ec) noexcept override {
        return folder_calls::open_folder(p, ec);
    }
    FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                                std::error_code& ec) noexcept override {
        return folder_calls::open_folder_at(parent, relative, ec);
    }
    bool folder_status(const FolderHandle& dir, Status& out,
                       std::error_code& ec) noexcept override {
        return folder_calls::folder_status(dir, out, ec);
    }
    bool status_at(const FolderHandle& dir, const path& name, Status& out,
                   std::error_code& ec) noexcept override {
        return folder_calls::status_at(dir, name, out, ec);
    }
    bool make_folder_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override {
        return folder_calls::make_folder_at(dir, name, ec);
    }
    bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
                   const path& to_name, std::error_code& ec) noexcept override {
        return folder_calls::rename_at(from_dir, from_name, to_dir, to_name, ec);
    }
    bool remove_file_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override {
        return folder_calls::remove_file_at(dir, name, ec);
    }
    bool remove_folder_at(const FolderHandle& dir, const path& name,
                          std::error_code& ec) noexcept override {
        return folder_calls::remove_folder_at(dir, name, ec);
    }
    std::vector<DirEntry> list_folder(const FolderHandle& dir) override {
        return folder_calls::list_folder(dir);
    }
    CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                                   std::size_t n, std::error_code& ec) noexcept override {
        return folder_calls::write_new_file_at(dir, name, data, n, ec);
    }
    WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                             const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                             const StopTest& should_stop) noexcept override {
        return folder_calls::copy_file_at(from_dir, from_name, to_dir, temp_name, ec, should_stop);
    }
    bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept override {
        return folder_calls::land_copy_at(copy, name, ec);
    }
};

} // namespace

std::unique_ptr<AppendFile> adopt_append_file(std::intptr_t native, path p) {
    return std::make_unique<LinuxAppendFile>(static_cast<int>(native), std::move(p));
}

bool is_missing_path_error(const std::error_code& ec) noexcept {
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
