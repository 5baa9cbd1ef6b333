#include "utils/runtime.h"

#include "platform/file_system.h"
#include "platform/path_rules.h"

#include <atomic>

namespace mervak {

namespace {
std::atomic<void (*)()> let_go_handler{nullptr};
}

void set_memory_let_go_handler(void (*handler)()) {
    let_go_handler.store(handler, std::memory_order_release);
}

void memory_let_go() {
    if (void (*handler)() = let_go_handler.load(std::memory_order_acquire)) {
        handler();
    }
}

QString app_base_dir() {
    const QString exe = from_native_path(platform::fs().executable_path());
    return PathRules::native().parent(exe);
}

} // namespace mervak
