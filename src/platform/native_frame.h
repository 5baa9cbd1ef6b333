#pragma once

// The native frame of a frameless top-level window on Windows: the few user32 and
// dwmapi calls it needs, behind an interface, and the arithmetic on the window
// messages that answers them. Standard C++ only, so that the Windows side compiles
// without Qt and the arithmetic runs (and is tested) on every platform.
//
// The names differ from the Windows SDK's macros on purpose (HIT_CLIENT, not
// HTCLIENT): this header is included beside <windows.h>.

#include <cstdint>
#include <optional>
#include <utility>

namespace mervak::platform {

// A native window handle as an integer (HWND on Windows; Qt's WId).
using WindowHandle = std::uintptr_t;

// Hit-test results (WM_NCHITTEST answers).
inline constexpr int HIT_CLIENT = 1;
inline constexpr int HIT_CAPTION = 2;
inline constexpr int HIT_MAX_BUTTON = 9;
inline constexpr int HIT_LEFT = 10;
inline constexpr int HIT_RIGHT = 11;
inline constexpr int HIT_TOP = 12;
inline constexpr int HIT_TOP_LEFT = 13;
inline constexpr int HIT_TOP_RIGHT = 14;
inline constexpr int HIT_BOTTOM = 15;
inline constexpr int HIT_BOTTOM_LEFT = 16;
inline constexpr int HIT_BOTTOM_RIGHT = 17;

// Window messages answered by the frame.
inline constexpr std::uint32_t MSG_NC_CALC_SIZE = 0x0083;
inline constexpr std::uint32_t MSG_NC_HIT_TEST = 0x0084;
inline constexpr std::uint32_t MSG_NC_LBUTTON_DOWN = 0x00A1;
inline constexpr std::uint32_t MSG_NC_LBUTTON_UP = 0x00A2;
inline constexpr std::uint32_t MSG_NC_MOUSE_LEAVE = 0x02A2;

// System metrics.
inline constexpr int METRIC_CX_SIZE_FRAME = 32;
inline constexpr int METRIC_CY_SIZE_FRAME = 33;
inline constexpr int METRIC_CX_PADDED_BORDER = 92;

// WM_NCCALCSIZE result for a maximised window: redraw the whole client area.
inline constexpr std::intptr_t CALC_SIZE_REDRAW = 0x0300;

// Window style bits the system needs before it resizes, snaps or maximises.
inline constexpr std::intptr_t STYLE_CAPTION = 0xC00000;
inline constexpr std::intptr_t STYLE_SYSTEM_MENU = 0x80000;
inline constexpr std::intptr_t STYLE_THICK_FRAME = 0x40000;
inline constexpr std::intptr_t STYLE_MINIMIZE_BOX = 0x20000;
inline constexpr std::intptr_t STYLE_MAXIMIZE_BOX = 0x10000;
inline constexpr std::intptr_t NATIVE_FRAME_STYLES =
    STYLE_THICK_FRAME | STYLE_CAPTION | STYLE_SYSTEM_MENU | STYLE_MINIMIZE_BOX | STYLE_MAXIMIZE_BOX;

// Compositor corner preference: rounded.
inline constexpr std::int32_t CORNER_ROUND = 2;

// Width of the resize band inside each edge, in logical pixels, at every zoom.
inline constexpr int RESIZE_BORDER = 6;

// The fields of the platform's MSG record that the frame reads, laid out as the
// record is (the Windows side checks the offsets against MSG).
struct NativeMessage {
    WindowHandle hwnd;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    std::uint32_t time;
    std::int32_t pt_x;
    std::int32_t pt_y;
};

struct NativeRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// The platform's NCCALCSIZE_PARAMS: rgrc[0] is the proposed window rectangle on
// entry and the client rectangle on return (screen coordinates, physical pixels).
struct NcCalcSizeParams {
    NativeRect rgrc[3];
    void* lppos;
};

struct NativePoint {
    std::int32_t x;
    std::int32_t y;
};

// What the frame asks of the windowing system.
class NativeFramePlatform {
public:
    virtual ~NativeFramePlatform() = default;

    // GetSystemMetrics: the metric at the DPI the system reports to the process.
    virtual int system_metric(int index) = 0;
    // GetSystemMetricsForDpi: the metric at `dpi`.
    virtual int system_metric_for_dpi(int index, unsigned dpi) = 0;
    // GetDpiForWindow: the DPI of the window's monitor as the window sees it; 0 when unknown.
    virtual unsigned dpi_for_window(WindowHandle hwnd) = 0;
    // IsZoomed.
    virtual bool is_zoomed(WindowHandle hwnd) = 0;
    // ScreenToClient, in physical pixels.
    virtual NativePoint screen_to_client(WindowHandle hwnd, NativePoint screen) = 0;
    // GetWindowLongPtrW / SetWindowLongPtrW with GWL_STYLE.
    virtual std::intptr_t window_style(WindowHandle hwnd) = 0;
    virtual void set_window_style(WindowHandle hwnd, std::intptr_t style) = 0;
    // SetWindowPos(no move, no size, no z-order, frame changed).
    virtual void apply_frame_change(WindowHandle hwnd) = 0;
    // DwmSetWindowAttribute(DWMWA_WINDOW_CORNER_PREFERENCE); the HRESULT, 0 on success.
    virtual std::int32_t set_corner_preference(WindowHandle hwnd, std::int32_t preference) = 0;
};

// The process-wide platform: the real one unless a test put a fake in place.
NativeFramePlatform& frame_platform();
// Installs `replacement` (not owned) until called again with nullptr.
void set_frame_platform_for_testing(NativeFramePlatform* replacement);
// The real implementation of this build's platform (inert off Windows).
NativeFramePlatform& native_frame_platform();

// The resize edge or corner (a HIT_* value) under (x, y) of a window of
// width × height logical pixels, or none. A point in both side bands, or in both
// the top and the bottom band, is on no edge.
std::optional<int> resize_edge(int width, int height, int x, int y);

// The screen point packed into a hit-test lParam: two signed 16-bit halves.
NativePoint point_from_lparam(std::intptr_t lparam);

// A physical pixel coordinate in logical pixels: divided by `ratio` (0 counts as 1)
// and rounded half to even.
int to_logical(std::int32_t physical, double ratio);

// The pointer of a hit-test message in the window's logical client coordinates.
NativePoint cursor_point(NativeFramePlatform& platform, WindowHandle hwnd, std::intptr_t lparam,
                         double ratio);

// The sizing frame plus padded border (horizontal, vertical) in physical pixels, at
// the DPI of the window itself, so that a window on a monitor of another DPI than
// the primary one is measured right. When the window's DPI is unknown, the metrics
// the process sees.
std::pair<int, int> frame_thickness(NativeFramePlatform& platform, WindowHandle hwnd);

// The WM_NCCALCSIZE answer (wParam non-zero): a window that is not maximised keeps
// the whole proposed rectangle as its client area (0); a maximised one is inset by
// the frame thickness on every side, the top included (CALC_SIZE_REDRAW).
std::intptr_t apply_client_rect(NativeFramePlatform& platform, WindowHandle hwnd,
                                NcCalcSizeParams& params);

// `style` with the native frame's bits added; nothing cleared.
std::intptr_t restored_frame_style(std::intptr_t style);

// Gives the window back the native frame's styles, lets them take effect without
// moving, sizing or restacking it, then asks for rounded corners. Returns the
// corner request's result: 0 when granted.
std::int32_t restore_native_frame(NativeFramePlatform& platform, WindowHandle hwnd);

} // namespace mervak::platform
