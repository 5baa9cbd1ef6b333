// The Windows side of the per-user folders: the application-data folders.
#include "platform/user_folders.h"

#include "platform/path_roots.h"
#include "platform/windows_calls.h"

#include <string>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace mervak::platform {

namespace {

using std::filesystem::path;

std::wstring variable(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return value;
}

bool is_absolute(const std::wstring& p) {
    return path_roots::is_absolute(std::wstring_view(p), path_roots::Style::Windows);
}

// The shell's own answer for the known folder `id`; empty when it has none.
std::wstring known_folder(REFKNOWNFOLDERID id) {
    PWSTR found = nullptr;
    std::wstring value;
    if (SUCCEEDED(
            windows_calls::calls().known_folder_path(id, KF_FLAG_DONT_VERIFY, nullptr, &found)) &&
        found) {
        value = found;
    }
    ::CoTaskMemFree(found);
    return value;
}

// The variable's folder when it names one; else the shell's known folder;
// else the one below the home folder's AppData. Never a relative path: the
// history and settings would follow the current folder.
path mervak_folder(const wchar_t* name, REFKNOWNFOLDERID id, const wchar_t* below_app_data) {
    if (const std::wstring base = variable(name); is_absolute(base)) {
        return path(base) / L"Mervak";
    }
    if (const std::wstring base = known_folder(id); is_absolute(base)) {
        return path(base) / L"Mervak";
    }
    std::wstring home = variable(L"USERPROFILE");
    if (!is_absolute(home)) {
        home = known_folder(FOLDERID_Profile);
    }
    if (!is_absolute(home)) {
        // A system that answers none of these still has a folder for temporaries.
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
        return path(is_absolute(temp) ? temp : std::wstring(L"C:\\")) / L"Mervak";
    }
    return path(home) / L"AppData" / below_app_data / L"Mervak";
}

} // namespace

std::filesystem::path user_data_folder() {
    return mervak_folder(L"APPDATA", FOLDERID_RoamingAppData, L"Roaming");
}

std::filesystem::path user_state_folder() {
    return mervak_folder(L"LOCALAPPDATA", FOLDERID_LocalAppData, L"Local");
}

} // namespace mervak::platform
