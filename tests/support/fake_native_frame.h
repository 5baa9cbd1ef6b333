#pragma once

// A recording stand-in for the Windows side of the native frame. Alive, it is the
// process's frame platform; it answers from its fields and records every call.

#include "platform/native_frame.h"

#include <QMap>
#include <QPair>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace mervak::test {

class FakeFramePlatform : public platform::NativeFramePlatform {
public:
    FakeFramePlatform();
    ~FakeFramePlatform() override;
    FakeFramePlatform(const FakeFramePlatform&) = delete;
    FakeFramePlatform& operator=(const FakeFramePlatform&) = delete;

    // Answers.
    QMap<int, int> metrics;                      // index -> the metric the process sees
    QMap<QPair<int, unsigned>, int> dpi_metrics; // (index, dpi) -> the metric at that DPI
    unsigned window_dpi = 0;                     // 0: the window's DPI is unknown
    bool zoomed = false;
    platform::NativePoint client_origin{0, 0}; // the client area's top-left on screen
    std::intptr_t style = 0;                   // the style word; written back by set
    std::int32_t corner_result = 0;            // the HRESULT of the corner request

    // Sets the three frame metrics at `dpi` (0: the plain ones).
    void set_frame_metrics(unsigned dpi, int size_frame_x, int size_frame_y, int padded);

    // Every call, in order: "name(args)", numbers in decimal.
    QStringList calls;
    std::vector<platform::WindowHandle> handles; // the handle of every call

    int system_metric(int index) override;
    int system_metric_for_dpi(int index, unsigned dpi) override;
    unsigned dpi_for_window(platform::WindowHandle hwnd) override;
    bool is_zoomed(platform::WindowHandle hwnd) override;
    platform::NativePoint screen_to_client(platform::WindowHandle hwnd,
                                           platform::NativePoint screen) override;
    std::intptr_t window_style(platform::WindowHandle hwnd) override;
    void set_window_style(platform::WindowHandle hwnd, std::intptr_t new_style) override;
    void apply_frame_change(platform::WindowHandle hwnd) override;
    std::int32_t set_corner_preference(platform::WindowHandle hwnd,
                                       std::int32_t preference) override;

private:
    void record(platform::WindowHandle hwnd, const QString& call);
};

} // namespace mervak::test
