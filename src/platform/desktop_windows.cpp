#include "platform/desktop.h"

#include <windows.h>

namespace mervak::platform {

namespace {
// SPI_GETCLIENTAREAANIMATION (0x1042).
constexpr UINT SPI_GET_CLIENT_AREA_ANIMATION = 4162;
} // namespace

std::optional<bool> client_area_animation() {
    BOOL enabled = TRUE;
    if (::SystemParametersInfoW(SPI_GET_CLIENT_AREA_ANIMATION, 0, &enabled, 0) == 0) {
        return std::nullopt;
    }
    return enabled != FALSE;
}

} // namespace mervak::platform
