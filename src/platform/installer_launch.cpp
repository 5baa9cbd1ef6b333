/*
 * Keeps an atomic override pointer that each lookup reads afresh; while it is null, callers get
 * the platform's native launcher.
 */
#include "platform/installer_launch.h"

#include <atomic>

namespace mervak::platform {

namespace {
std::atomic<ShellLauncher*> g_replacement{nullptr};
}

ShellLauncher& shell_launcher() {
    ShellLauncher* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_shell_launcher();
}

void set_shell_launcher_for_testing(ShellLauncher* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

} // namespace mervak::platform
