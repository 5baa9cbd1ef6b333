#include "platform/storage_kind.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace mervak::platform {

namespace {

struct KindCache {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, StorageKind> kinds;
    std::function<std::optional<StorageKind>(std::uint64_t)> answer;
};

KindCache& kind_cache() {
    static KindCache cache;
    return cache;
}

} // namespace

const char* storage_kind_name(StorageKind kind) {
    switch (kind) {
    case StorageKind::Seeking:
        return "seeking";
    case StorageKind::SolidState:
        return "solid-state";
    case StorageKind::Memory:
        return "memory";
    }
    return "seeking";
}

std::optional<StorageKind> forced_storage_kind() {
    static const std::optional<StorageKind> forced = []() -> std::optional<StorageKind> {
        const char* text = std::getenv("MERVAK_STORAGE_KIND");
        if (!text) {
            return std::nullopt;
        }
        if (std::strcmp(text, "seeking") == 0) {
            return StorageKind::Seeking;
        }
        if (std::strcmp(text, "solid-state") == 0) {
            return StorageKind::SolidState;
        }
        if (std::strcmp(text, "memory") == 0) {
            return StorageKind::Memory;
        }
        return std::nullopt;
    }();
    return forced;
}

StorageKind storage_kind(std::uint64_t device, const std::filesystem::path& on_it) {
    if (const auto forced = forced_storage_kind()) {
        return *forced;
    }
    KindCache& c = kind_cache();
    std::function<std::optional<StorageKind>(std::uint64_t)> answer;
    {
        std::lock_guard lock(c.mutex);
        if (const auto kept = c.kinds.find(device); kept != c.kinds.end()) {
            return kept->second;
        }
        answer = c.answer;
    }
    std::optional<StorageKind> kind;
    if (answer) {
        kind = answer(device);
    }
    if (!kind) {
        // Asked outside the lock: the system may take a moment (a USB bridge).
        kind = storage_kind_of_device(device, on_it);
    }
    std::lock_guard lock(c.mutex);
    return c.kinds.try_emplace(device, *kind).first->second;
}

bool seeking_order_forced() {
    if (forced_storage_kind() == StorageKind::Seeking) {
        return true;
    }
    KindCache& c = kind_cache();
    std::lock_guard lock(c.mutex);
    return static_cast<bool>(c.answer);
}

void set_storage_kind_for_testing(
    std::function<std::optional<StorageKind>(std::uint64_t device)> answer) {
    KindCache& c = kind_cache();
    std::lock_guard lock(c.mutex);
    c.answer = std::move(answer);
    c.kinds.clear();
}

} // namespace mervak::platform
