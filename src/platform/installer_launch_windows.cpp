// The Windows side of starting an installer: the shell's default action.
#include "platform/installer_launch.h"

#include <windows.h>

#include <shellapi.h>

namespace mervak::platform {

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

class WindowsShell final : public ShellLauncher {
public:
    bool available() noexcept override { return true; }

    bool open_file(const std::filesystem::path& file, std::error_code& ec) noexcept override {
        SHELLEXECUTEINFOW info;
        ::ZeroMemory(&info, sizeof(info));
        info.cbSize = sizeof(info);
        // The program closes right after: the call must not hand work to a thread
        // of its own. Our own view tells of a failure, so the shell shows none.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = nullptr;
        info.lpFile = file.c_str();
        info.lpParameters = nullptr;
        info.lpDirectory = nullptr;
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info)) {
            ec = last_error();
            return false;
        }
        ec.clear();
        return true;
    }
};

} // namespace

ShellLauncher& native_shell_launcher() {
    static WindowsShell instance;
    return instance;
}

HeldFile::HeldFile(const std::filesystem::path& p) : path_(p), handle_(-1) {
    // Shared for reading only: starting the file still works, writing, renaming
    // or deleting it does not while we hold it. A reparse point is opened as
    // itself and refused below.
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(last_error(), p);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
        const std::error_code ec = last_error();
        ::CloseHandle(h);
        throw OsError(ec, p);
    }
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(h);
        throw OsError(std::error_code(ERROR_INVALID_PARAMETER, std::system_category()), p);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

HeldFile::~HeldFile() {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::size_t HeldFile::read(void* buffer, std::size_t n) {
    DWORD got = 0;
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
        throw OsError(last_error(), path_);
    }
    return got;
}

} // namespace mervak::platform
