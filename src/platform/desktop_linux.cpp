#include "platform/desktop.h"

namespace mervak::platform {

std::optional<bool> client_area_animation() {
    return true;
}

} // namespace mervak::platform
