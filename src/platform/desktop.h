#pragma once

// Settings of the user's desktop that the interface follows.

#include <optional>

namespace mervak::platform {

// The system's "show animations" setting (Windows: client-area animation).
// None when the system could not be asked. Platforms without such a setting
// answer true: animations are welcome there.
std::optional<bool> client_area_animation();

} // namespace mervak::platform
