// The POSIX side of the download storage.
#include "platform/download_storage.h"

#include "platform/folder_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace mervak::platform {

namespace {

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
};

} // namespace

std::unique_ptr<AppendFile> new_output_file_at(const FolderHandle& dir, const path& name) {
    // Built before the open, so that its allocations cannot disturb errno between a failed open
    // and the throw.
    const path shown = dir.shown_path() / name;
    // O_CREAT with O_EXCL fails with EEXIST when the name is taken, even by a dangling link.
    // `name` must be relative, since openat ignores the folder descriptor for an absolute path.
    // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out
    // of programs started by exec.
    const int fd = ::openat(static_cast<int>(dir.native()), name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw OsError(errno, shown);
    }
    return adopt_append_file(fd, shown);
}

DownloadStorage& native_download_storage() {
    static LinuxDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
