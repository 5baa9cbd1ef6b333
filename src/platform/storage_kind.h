#pragma once

// What kind of device a file lies on, as far as the order of its reads goes: a
// disk whose head must seek between two places (read it one file at a time, in
// the order the files lie), a device without that cost, or memory alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace mervak::platform {

enum class StorageKind : std::uint8_t {
    // A disk with a head, or a device that does not say otherwise (a USB bridge
    // that answers nothing, a network share, a FUSE file system, anything unknown).
    Seeking,
    // The device itself says its reads carry no seek penalty.
    SolidState,
    // No device at all: the file system lives in memory (tmpfs, ramfs).
    Memory,
};

// "seeking", "solid-state", "memory".
const char* storage_kind_name(StorageKind kind);

// The kind of the device that holds the files of `device` (a file's device
// number on Linux, its volume's serial on Windows), found through `on_it` (a
// path on that device) the first time and kept for the process. An override
// (below) answers first.
StorageKind storage_kind(std::uint64_t device, const std::filesystem::path& on_it);
// The same, asked of the system every time, without the override.
StorageKind storage_kind_of_device(std::uint64_t device, const std::filesystem::path& on_it);

// MERVAK_STORAGE_KIND: "seeking" reads every device as a disk that seeks, even
// where its files are in memory already; "solid-state" as a device without seek
// cost; empty or "auto" asks the system. Read once.
std::optional<StorageKind> forced_storage_kind();

// Whether a disk is to be read in its own order even where its files are in
// memory already: MERVAK_STORAGE_KIND is "seeking", or a test answers the kinds.
bool seeking_order_forced();

// Tests: answers in place of the system's (none from the function: the system's
// own); an empty function puts the system back. The kept kinds are forgotten.
void set_storage_kind_for_testing(
    std::function<std::optional<StorageKind>(std::uint64_t device)> answer);

// Where the content of the open file `handle` (a descriptor on Linux, a HANDLE on
// Windows) begins on its device: a number that orders files by where they lie
// (bytes on Linux, the first cluster on Windows). None where the system does not
// tell (FUSE, network shares, an empty file).
std::optional<std::uint64_t> content_location(std::intptr_t handle);

// Whether reading `bytes` of the open file `handle` from `offset` needs the
// device at all: true only when the system says those bytes are in memory
// already (the page cache); false where it cannot say.
bool content_in_memory(std::intptr_t handle, std::int64_t offset, std::int64_t bytes);

// Bytes this process has had read from storage so far (not those served from
// memory); none where the system does not count them.
std::optional<std::uint64_t> storage_bytes_read();

} // namespace mervak::platform
