// The POSIX side of the download storage.
#include "platform/download_storage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace mervak::platform {

namespace {

class LinuxOutputFile final : public OutputFile {
public:
    LinuxOutputFile(int fd, std::filesystem::path p) : fd_(fd), path_(std::move(p)) {}
    ~LinuxOutputFile() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void write(const char* bytes, std::size_t n) override {
        if (fd_ < 0) {
            throw OsError(EBADF, path_);
        }
        std::size_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(fd_, bytes + written, n - written);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw OsError(errno, path_);
            }
            written += static_cast<std::size_t>(w);
        }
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
    std::filesystem::path path_;
};

class LinuxDownloadStorage final : public DownloadStorage {
public:
    bool free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                    std::error_code& ec) noexcept override {
        struct statvfs st;
        if (::statvfs(folder.c_str(), &st) != 0) {
            ec.assign(errno, std::system_category());
            return false;
        }
        // The blocks an unprivileged writer may still use.
        bytes = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
        ec.clear();
        return true;
    }

    std::unique_ptr<OutputFile> create_output(const std::filesystem::path& p) override {
        // unlink removes a planted link itself, never its target; a folder stays
        // and makes the creation fail below.
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
            throw OsError(errno, p);
        }
        const int fd =
            ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw OsError(errno, p);
        }
        return std::make_unique<LinuxOutputFile>(fd, p);
    }
};

} // namespace

DownloadStorage& native_download_storage() {
    static LinuxDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
