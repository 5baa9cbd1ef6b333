#pragma once

// Whether the user wants animations. Asked of the system on every call, so a
// change of the setting takes effect at the next animation's start.

#include <optional>

namespace mervak {

// The system's animation setting; true when it cannot be read.
bool animations_enabled();

// Replaces the system query (tests); nullptr restores it. The query returns none
// when the system could not be asked.
using AnimationSettingQuery = std::optional<bool> (*)();
void set_animation_setting_query(AnimationSettingQuery query);

} // namespace mervak
