#include "platform/file_system.h"

#include "platform/input_file.h"

#include <atomic>
#include <cerrno>
#include <vector>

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

void AppendFile::take_back_last_write() {
    throw OsError(ENOTSUP, path());
}

// A plain reading from the front: the platforms read only the tail.
std::string FileSystem::read_tail(const path& p, std::size_t n) {
    InputFile in(p);
    std::string kept;
    std::vector<char> block(65536);
    for (;;) {
        const std::size_t got = in.read(block.data(), block.size());
        if (got == 0) {
            break;
        }
        kept.append(block.data(), got);
        if (kept.size() > n) {
            kept.erase(0, kept.size() - n);
        }
    }
    return kept;
}

FileSystem& fs() {
    FileSystem* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_file_system();
}

void set_file_system_for_testing(FileSystem* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

} // namespace mervak::platform
