// The Windows side of the download storage: Win32 only.
#include "platform/download_storage.h"

#include <windows.h>

namespace mervak::platform {

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

class WindowsDownloadStorage final : public DownloadStorage {
public:
    bool free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                    std::error_code& ec) noexcept override {
        ULARGE_INTEGER available;
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
            ec = last_error();
            return false;
        }
        bytes = static_cast<std::int64_t>(available.QuadPart);
        ec.clear();
        return true;
    }
};

} // namespace

DownloadStorage& native_download_storage() {
    static WindowsDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
