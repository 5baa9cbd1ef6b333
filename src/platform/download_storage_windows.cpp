// The Windows side of the download storage: Win32 only.
#include "platform/download_storage.h"

#include "platform/folder_handle.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>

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

// A file this process made, written to the end.
class OutputFile final : public AppendFile {
public:
    OutputFile(HANDLE h, path p) : handle_(h), path_(std::move(p)) {}
    ~OutputFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    void write(std::string_view bytes) override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw OsError(std::error_code(ERROR_INVALID_HANDLE, std::system_category()), path_);
        }
        while (!bytes.empty()) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes.data(), want, &written, nullptr)) {
                throw OsError(last_error(), path_);
            }
            bytes.remove_prefix(written);
        }
    }
    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            return;
        }
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(h)) {
            throw OsError(last_error(), path_);
        }
    }

private:
    HANDLE handle_;
    path path_;
};

} // namespace

std::unique_ptr<AppendFile> new_output_file_at(const FolderHandle& dir, const path& name) {
    const path shown = dir.shown_path() / name;
    std::error_code ec;
    // Made exclusively relative to the held folder, then opened there again for
    // appending, never through a reparse point.
    if (fs().write_new_file_at(dir, name, nullptr, 0, ec) != CreateResult::Created) {
        throw OsError(ec, shown);
    }
    void* h = windows_detail::open_in_folder(
        dir, name, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, false, ec);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(ec, shown);
    }
    return std::make_unique<OutputFile>(reinterpret_cast<HANDLE>(h), shown);
}

DownloadStorage& native_download_storage() {
    static WindowsDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
