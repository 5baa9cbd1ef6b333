// The POSIX side of the file-system layer.
#include "platform/file_system.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

void fill(const struct stat& st, Status& out) {
    out.type = type_of_mode(st.st_mode);
    out.size = static_cast<std::int64_t>(st.st_size);
    out.mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    // No hidden attribute and no junctions here: dot names are hidden by name alone.
    out.attributes = 0;
    out.reparse_tag = 0;
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
}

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
    // One name lookup in the open folder per size, instead of a whole path walk.
    static void read_size(int dfd, const char* name, DirEntry& e) {
        struct stat st;
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            e.has_size = true;
            e.size = static_cast<std::int64_t>(st.st_size);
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
            std::string full;
            full.reserve(prefix.size() + 1 + e.name.size());
            full.append(prefix);
            if (!has_slash) {
                full.push_back('/');
            }
            full.append(e.name);
            e.full_path = path(std::move(full));
            e.has_listing_status = true; // no hidden attribute, no reparse tags here
            switch (d->d_type) {
            case DT_REG:
                e.type = EntryType::Regular;
                if (with_sizes) {
                    read_size(dfd, n, e);
                }
                break;
            case DT_DIR:
                e.type = EntryType::Directory;
                break;
            case DT_LNK:
                e.type = EntryType::Symlink;
                break;
            case DT_UNKNOWN: {
                struct stat st;
                if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    e.type = type_of_mode(st.st_mode);
                    if (with_sizes && S_ISREG(st.st_mode)) {
                        e.has_size = true;
                        e.size = static_cast<std::int64_t>(st.st_size);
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
        fill(st, out);
        ec.clear();
        return true;
    }

    path resolve(const path& p) override {
        std::error_code ec;
        path abs = std::filesystem::absolute(p, ec);
        if (ec) {
            throw OsError(ec, p);
        }
        path resolved = std::filesystem::weakly_canonical(abs, ec);
        if (ec) {
            throw OsError(ec, p);
        }
        return resolved;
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

    path executable_path() override {
        std::error_code ec;
        path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? path() : exe;
    }
};

} // namespace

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

FileSystem& native_file_system() {
    static LinuxFileSystem instance;
    return instance;
}

} // namespace mervak::platform
