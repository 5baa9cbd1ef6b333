/*
 * Decides whether animations run, asking a replaceable query or, without one, the platform.
 */
#include "utils/animation.h"

#include "platform/desktop.h"

#include <atomic>

namespace mervak {

namespace {
std::atomic<AnimationSettingQuery> query_override{nullptr};
} // namespace

bool animations_enabled() {
    // Read once: the pointer tested is the one called, even when replaced meanwhile.
    const AnimationSettingQuery query = query_override.load();
    const std::optional<bool> answer = query ? query() : platform::client_area_animation();
    // A failed query leaves the animations running.
    return answer.value_or(true);
}

void set_animation_setting_query(AnimationSettingQuery query) {
    query_override.store(query);
}

} // namespace mervak
