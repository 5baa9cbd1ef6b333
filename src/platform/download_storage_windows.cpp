// The Windows side of the download storage: Win32 only.
#include "platform/download_storage.h"

#include <windows.h>

namespace mervak::platform {

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

class WindowsOutputFile final : public OutputFile {
public:
    WindowsOutputFile(HANDLE h, std::filesystem::path p) : handle_(h), path_(std::move(p)) {}
    ~WindowsOutputFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }

    void write(const char* bytes, std::size_t n) override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw OsError(std::error_code(ERROR_INVALID_HANDLE, std::system_category()), path_);
        }
        std::size_t written = 0;
        while (written < n) {
            const std::size_t left = n - written;
            const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD done = 0;
            if (!::WriteFile(handle_, bytes + written, want, &done, nullptr)) {
                throw OsError(last_error(), path_);
            }
            written += done;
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
    std::filesystem::path path_;
};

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

    std::unique_ptr<OutputFile> create_output(const std::filesystem::path& p) override {
        // DeleteFileW removes a link itself, never its target.
        if (!::DeleteFileW(p.c_str())) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_NOT_FOUND) {
                throw OsError(std::error_code(static_cast<int>(code), std::system_category()), p);
            }
        }
        // Shared for reading only: nobody else writes the file while it streams in.
        HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            throw OsError(last_error(), p);
        }
        return std::make_unique<WindowsOutputFile>(h, p);
    }
};

} // namespace

DownloadStorage& native_download_storage() {
    static WindowsDownloadStorage instance;
    return instance;
}

} // namespace mervak::platform
