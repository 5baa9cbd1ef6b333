/*
 * Asks Windows for its animation setting and hands link targets to ShellExecuteW, after turning
 * their UTF-8 into the UTF-16 that the wide calls take.
 */
#include "platform/desktop.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace mervak::platform {

namespace {
// SPI_GETCLIENTAREAANIMATION (0x1042).
constexpr UINT SPI_GET_CLIENT_AREA_ANIMATION = 4162;

// Converts in two passes, the first only measuring: "é" is two bytes in and one unit out. Invalid
// UTF-8 fails instead of being replaced, and an empty string fails too, since the call rejects a
// length of zero.
bool to_wide(const std::string& utf8, std::wstring& out) {
    const int size = static_cast<int>(utf8.size());
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out.assign(static_cast<std::size_t>(n), L'\0');
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n) ==
           n;
}
} // namespace

std::optional<bool> client_area_animation() {
    BOOL enabled = TRUE;
    if (::SystemParametersInfoW(SPI_GET_CLIENT_AREA_ANIMATION, 0, &enabled, 0) == 0) {
        return std::nullopt;
    }
    return enabled != FALSE;
}

bool system_open_link(const std::string& target) {
    std::wstring wide;
    if (target.empty() || !to_wide(target, wide)) {
        return false;
    }
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success; the rest are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace mervak::platform
