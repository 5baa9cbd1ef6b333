// Off Windows there is no native frame to restore and no window message reaches
// it; this side answers as a window that is never maximised and has no frame.
#include "platform/native_frame.h"

namespace mervak::platform {

namespace {

class InertFramePlatform final : public NativeFramePlatform {
public:
    int system_metric(int) override { return 0; }
    int system_metric_for_dpi(int, unsigned) override { return 0; }
    unsigned dpi_for_window(WindowHandle) override { return 0; }
    bool is_zoomed(WindowHandle) override { return false; }
    NativePoint screen_to_client(WindowHandle, NativePoint screen) override { return screen; }
    std::intptr_t window_style(WindowHandle) override { return 0; }
    void set_window_style(WindowHandle, std::intptr_t) override {}
    void apply_frame_change(WindowHandle) override {}
    std::int32_t set_corner_preference(WindowHandle, std::int32_t) override { return 0; }
};

} // namespace

NativeFramePlatform& native_frame_platform() {
    static InertFramePlatform platform;
    return platform;
}

} // namespace mervak::platform
