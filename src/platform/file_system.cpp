#include "platform/file_system.h"

#include <atomic>

namespace mervak::platform {

namespace {
std::atomic<FileSystem*> g_replacement{nullptr};
}

FileSystem& fs() {
    FileSystem* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_file_system();
}

void set_file_system_for_testing(FileSystem* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

} // namespace mervak::platform
