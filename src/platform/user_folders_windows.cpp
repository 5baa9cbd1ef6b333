// The Windows side of the per-user folders: the application-data folders.
#include "platform/user_folders.h"

#include <string>
#include <windows.h>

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

// The variable's folder, or the one of that name below the home folder's AppData
// when it is unset or empty.
path mervak_folder(const wchar_t* name, const wchar_t* below_app_data) {
    std::wstring base = variable(name);
    if (base.empty()) {
        return path(variable(L"USERPROFILE")) / L"AppData" / below_app_data / L"Mervak";
    }
    return path(base) / L"Mervak";
}

} // namespace

std::filesystem::path user_data_folder() {
    return mervak_folder(L"APPDATA", L"Roaming");
}

std::filesystem::path user_state_folder() {
    return mervak_folder(L"LOCALAPPDATA", L"Local");
}

} // namespace mervak::platform
