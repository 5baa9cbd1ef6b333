// The Windows side of the native frame: user32 and dwmapi only.
#include "platform/native_frame.h"

#include <cstddef>
#include <dwmapi.h>
#include <windows.h>

namespace mervak::platform {

// The frame reads Windows' own records through its portable mirrors.
static_assert(offsetof(NativeMessage, hwnd) == offsetof(MSG, hwnd));
static_assert(offsetof(NativeMessage, message) == offsetof(MSG, message));
static_assert(offsetof(NativeMessage, wparam) == offsetof(MSG, wParam));
static_assert(offsetof(NativeMessage, lparam) == offsetof(MSG, lParam));
static_assert(sizeof(NativeRect) == sizeof(RECT));
static_assert(offsetof(NcCalcSizeParams, rgrc) == offsetof(NCCALCSIZE_PARAMS, rgrc));
static_assert(offsetof(NcCalcSizeParams, lppos) == offsetof(NCCALCSIZE_PARAMS, lppos));
static_assert(sizeof(NcCalcSizeParams) == sizeof(NCCALCSIZE_PARAMS));
static_assert(MSG_NC_CALC_SIZE == WM_NCCALCSIZE && MSG_NC_HIT_TEST == WM_NCHITTEST);
static_assert(MSG_NC_LBUTTON_DOWN == WM_NCLBUTTONDOWN && MSG_NC_LBUTTON_UP == WM_NCLBUTTONUP);
static_assert(MSG_NC_MOUSE_LEAVE == WM_NCMOUSELEAVE);
static_assert(HIT_CLIENT == HTCLIENT && HIT_CAPTION == HTCAPTION && HIT_MAX_BUTTON == HTMAXBUTTON);
static_assert(HIT_LEFT == HTLEFT && HIT_BOTTOM_RIGHT == HTBOTTOMRIGHT);
static_assert(CALC_SIZE_REDRAW == WVR_REDRAW);
static_assert(NATIVE_FRAME_STYLES ==
              (WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

namespace {

// Not in every SDK's dwmapi.h: the attribute is Windows 11's.
constexpr DWORD CORNER_PREFERENCE_ATTRIBUTE = 33; // DWMWA_WINDOW_CORNER_PREFERENCE

HWND to_hwnd(WindowHandle handle) {
    return reinterpret_cast<HWND>(handle);
}

class WindowsFramePlatform final : public NativeFramePlatform {
public:
    int system_metric(int index) override { return ::GetSystemMetrics(index); }

    int system_metric_for_dpi(int index, unsigned dpi) override {
        return ::GetSystemMetricsForDpi(index, dpi);
    }

    unsigned dpi_for_window(WindowHandle hwnd) override { return ::GetDpiForWindow(to_hwnd(hwnd)); }

    bool is_zoomed(WindowHandle hwnd) override { return ::IsZoomed(to_hwnd(hwnd)) != FALSE; }

    NativePoint screen_to_client(WindowHandle hwnd, NativePoint screen) override {
        POINT p{screen.x, screen.y};
        ::ScreenToClient(to_hwnd(hwnd), &p);
        return {static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
    }

    std::intptr_t window_style(WindowHandle hwnd) override {
        return static_cast<std::intptr_t>(::GetWindowLongPtrW(to_hwnd(hwnd), GWL_STYLE));
    }

    void set_window_style(WindowHandle hwnd, std::intptr_t style) override {
        ::SetWindowLongPtrW(to_hwnd(hwnd), GWL_STYLE, static_cast<LONG_PTR>(style));
    }

    void apply_frame_change(WindowHandle hwnd) override {
        ::SetWindowPos(to_hwnd(hwnd), nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }

    std::int32_t set_corner_preference(WindowHandle hwnd, std::int32_t preference) override {
        const HRESULT hr = ::DwmSetWindowAttribute(to_hwnd(hwnd), CORNER_PREFERENCE_ATTRIBUTE,
                                                   &preference, sizeof(preference));
        return static_cast<std::int32_t>(hr);
    }
};

} // namespace

NativeFramePlatform& native_frame_platform() {
    static WindowsFramePlatform platform;
    return platform;
}

} // namespace mervak::platform
