/*
 * Answers the Windows frame calls from plain fields that a test fills in, and logs each call
 * before answering it. The constructor installs the object as the process's frame platform and the
 * destructor installs nullptr, so two of them should not overlap: the end of either one clears the
 * hook for both. Only set_window_style changes an answer field.
 */
#include "support/fake_native_frame.h"

namespace mervak::test {

FakeFramePlatform::FakeFramePlatform() {
    platform::set_frame_platform_for_testing(this);
}

FakeFramePlatform::~FakeFramePlatform() {
    platform::set_frame_platform_for_testing(nullptr);
}

void FakeFramePlatform::set_frame_metrics(unsigned dpi, int size_frame_x, int size_frame_y,
                                          int padded) {
    const std::pair<int, int> values[] = {{platform::METRIC_CX_SIZE_FRAME, size_frame_x},
                                          {platform::METRIC_CY_SIZE_FRAME, size_frame_y},
                                          {platform::METRIC_CX_PADDED_BORDER, padded}};
    for (const auto& [index, value] : values) {
        if (dpi == 0) {
            // DPI 0 selects the plain table here, so a later system_metric_for_dpi(index, 0) does
            // not find these values.
            metrics.insert(index, value);
        } else {
            dpi_metrics.insert({index, dpi}, value);
        }
    }
}

// Both lists grow together, so handles[i] belongs to calls[i]; the metric calls have no window and
// store 0.
void FakeFramePlatform::record(platform::WindowHandle hwnd, const QString& call) {
    calls.append(call);
    handles.push_back(hwnd);
}

int FakeFramePlatform::system_metric(int index) {
    record(0, QStringLiteral("system_metric(%1)").arg(index));
    return metrics.value(index, 0);
}

int FakeFramePlatform::system_metric_for_dpi(int index, unsigned dpi) {
    record(0, QStringLiteral("system_metric_for_dpi(%1,%2)").arg(index).arg(dpi));
    // A pair that was not set answers 0, without falling back to the plain metric.
    return dpi_metrics.value({index, dpi}, 0);
}

unsigned FakeFramePlatform::dpi_for_window(platform::WindowHandle hwnd) {
    record(hwnd, QStringLiteral("dpi_for_window"));
    return window_dpi;
}

bool FakeFramePlatform::is_zoomed(platform::WindowHandle hwnd) {
    record(hwnd, QStringLiteral("is_zoomed"));
    return zoomed;
}

platform::NativePoint FakeFramePlatform::screen_to_client(platform::WindowHandle hwnd,
                                                          platform::NativePoint screen) {
    record(hwnd, QStringLiteral("screen_to_client(%1,%2)").arg(screen.x).arg(screen.y));
    // With client_origin (100, 50), the screen point (130, 45) becomes (30, -5); a point left of
    // or above the client area comes out negative.
    return {screen.x - client_origin.x, screen.y - client_origin.y};
}

std::intptr_t FakeFramePlatform::window_style(platform::WindowHandle hwnd) {
    record(hwnd, QStringLiteral("window_style"));
    return style;
}

void FakeFramePlatform::set_window_style(platform::WindowHandle hwnd, std::intptr_t new_style) {
    record(hwnd, QStringLiteral("set_window_style(%1)").arg(static_cast<qint64>(new_style)));
    style = new_style;
}

void FakeFramePlatform::apply_frame_change(platform::WindowHandle hwnd) {
    record(hwnd, QStringLiteral("apply_frame_change"));
}

std::int32_t FakeFramePlatform::set_corner_preference(platform::WindowHandle hwnd,
                                                      std::int32_t preference) {
    record(hwnd, QStringLiteral("set_corner_preference(%1)").arg(preference));
    return corner_result;
}

} // namespace mervak::test
