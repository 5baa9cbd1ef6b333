#include "platform/file_system.h"

#include <atomic>

namespace mervak::platform {

namespace {
std::atomic<FileSystem*> g_replacement{nullptr};
}

path FileSystem::resolve(const path& p) {
    std::error_code ec;
    path abs = std::filesystem::absolute(p, ec);
    if (ec) {
        throw OsError(ec, p);
    }
    path resolved = std::filesystem::weakly_canonical(abs, ec);
    if (ec) {
        throw OsError(ec, p);
    }
    return resolved;
}

FileSystem& fs() {
    FileSystem* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_file_system();
}

void set_file_system_for_testing(FileSystem* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

} // namespace mervak::platform
