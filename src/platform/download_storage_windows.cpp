// The Windows side of the download storage: Win32 only.
#include "platform/download_storage.h"

#include "platform/folder_handle.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>

namespace mervak::platform {

namespace {

// Call this straight after the failing call, since a later Win32 call may overwrite the thread's
// last error.
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

class WindowsDownloadStorage final : public DownloadStorage {
public:
    bool free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                    std::error_code& ec) noexcept override {
        ULARGE_INTEGER available;
        // The first output is what the calling user may still use, which a quota can make smaller
        // than the volume's whole free space.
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

std::unique_ptr<AppendFile> new_output_file_at(const FolderHandle& dir, const path& name) {
    const path shown = dir.shown_path() / name;
    std::error_code ec;
    // Made exclusively relative to the held folder, then opened there again for
    // appending, never through a reparse point.
    if (fs().write_new_file_at(dir, name, nullptr, 0, ec) != CreateResult::Created) {
        // Exists ends here just as Failed does, so a file already at the name is not opened for
        // appending.
        throw OsError(ec, shown);
    }
    // FILE_WRITE_DATA is asked for besides append access because cutting a file back needs it.
    // FILE_SHARE_READ lets others read the file meanwhile but not open it for writing or deletion.
    // SYNCHRONIZE is required by the synchronous option.
    void* h = windows_detail::open_in_folder(
        dir, name, FILE_APPEND_DATA | FILE_WRITE_DATA | SYNCHRONIZE, FILE_SHARE_READ,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, false, ec);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(ec, shown);
    }
    return adopt_append_file(reinterpret_cast<std::intptr_t>(h), shown);
}

DownloadStorage& native_download_storage() {
    static WindowsDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
