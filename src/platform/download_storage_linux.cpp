// The POSIX side of the download storage.
#include "platform/download_storage.h"

#include <cerrno>
#include <sys/statvfs.h>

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

DownloadStorage& native_download_storage() {
    static LinuxDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
