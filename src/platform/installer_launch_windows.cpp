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

} // namespace mervak::platform
