#include "platform/native_frame.h"

#include <atomic>
#include <climits>
#include <cmath>

namespace mervak::platform {

namespace {

std::atomic<NativeFramePlatform*> g_replacement{nullptr};

struct EdgeEntry {
    bool left;
    bool right;
    bool top;
    bool bottom;
    int result;
};

// The eight band combinations that name an edge or a corner; every other one names none.
constexpr EdgeEntry RESIZE_EDGES[] = {
    {true, false, true, false, HIT_TOP_LEFT},    {false, true, true, false, HIT_TOP_RIGHT},
    {true, false, false, true, HIT_BOTTOM_LEFT}, {false, true, false, true, HIT_BOTTOM_RIGHT},
    {true, false, false, false, HIT_LEFT},       {false, true, false, false, HIT_RIGHT},
    {false, false, true, false, HIT_TOP},        {false, false, false, true, HIT_BOTTOM},
};

} // namespace

NativeFramePlatform& frame_platform() {
    NativeFramePlatform* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_frame_platform();
}

void set_frame_platform_for_testing(NativeFramePlatform* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

std::optional<int> resize_edge(int width, int height, int x, int y) {
    const bool left = x < RESIZE_BORDER;
    const bool right = x >= width - RESIZE_BORDER;
    const bool top = y < RESIZE_BORDER;
    const bool bottom = y >= height - RESIZE_BORDER;
    for (const EdgeEntry& entry : RESIZE_EDGES) {
        if (entry.left == left && entry.right == right && entry.top == top &&
            entry.bottom == bottom) {
            return entry.result;
        }
    }
    return std::nullopt;
}

NativePoint point_from_lparam(std::intptr_t lparam) {
    const auto bits = static_cast<std::uint32_t>(static_cast<std::uintptr_t>(lparam));
    return {static_cast<std::int16_t>(bits & 0xFFFFu),
            static_cast<std::int16_t>((bits >> 16) & 0xFFFFu)};
}

int to_logical(std::int32_t physical, double ratio) {
    if (!(ratio > 0.0)) {
        ratio = 1.0;
    }
    // Halves go to the even neighbour (the default rounding mode).
    const double logical = std::nearbyint(static_cast<double>(physical) / ratio);
    if (!(logical >= INT_MIN)) {
        return INT_MIN;
    }
    if (logical > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(logical);
}

NativePoint cursor_point(NativeFramePlatform& platform, WindowHandle hwnd, std::intptr_t lparam,
                         double ratio) {
    const NativePoint client = platform.screen_to_client(hwnd, point_from_lparam(lparam));
    return {to_logical(client.x, ratio), to_logical(client.y, ratio)};
}

std::pair<int, int> frame_thickness(NativeFramePlatform& platform, WindowHandle hwnd) {
    const unsigned dpi = platform.dpi_for_window(hwnd);
    const auto metric = [&](int index) {
        return dpi != 0 ? platform.system_metric_for_dpi(index, dpi)
                        : platform.system_metric(index);
    };
    // The horizontal padded border serves both axes.
    const int padded = metric(METRIC_CX_PADDED_BORDER);
    return {metric(METRIC_CX_SIZE_FRAME) + padded, metric(METRIC_CY_SIZE_FRAME) + padded};
}

std::intptr_t apply_client_rect(NativeFramePlatform& platform, WindowHandle hwnd,
                                NcCalcSizeParams& params) {
    if (!platform.is_zoomed(hwnd)) {
        // The whole window is client area: no border, no caption.
        return 0;
    }
    // A maximised window overhangs its monitor by the frame; inset every side.
    const auto [x, y] = frame_thickness(platform, hwnd);
    NativeRect& rect = params.rgrc[0];
    rect.left += x;
    rect.right -= x;
    rect.top += y;
    rect.bottom -= y;
    return CALC_SIZE_REDRAW;
}

std::intptr_t restored_frame_style(std::intptr_t style) {
    return style | NATIVE_FRAME_STYLES;
}

std::int32_t restore_native_frame(NativeFramePlatform& platform, WindowHandle hwnd) {
    platform.set_window_style(hwnd, restored_frame_style(platform.window_style(hwnd)));
    platform.apply_frame_change(hwnd);
    return platform.set_corner_preference(hwnd, CORNER_ROUND);
}

} // namespace mervak::platform
