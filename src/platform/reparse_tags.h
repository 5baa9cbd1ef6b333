#pragma once

// What a Windows reparse point makes of an entry. Only name surrogates (symbolic
// links, junctions, mounted volumes and the like) stand for another name; every
// other tag (a cloud provider's placeholder, deduplication, compression) marks
// an ordinary file or folder that a filter serves. Plain numbers, so that the
// rules are the same, and tested, on every system.

#include "platform/file_system.h"

#include <cstdint>

namespace mervak::platform::reparse {

inline constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr std::uint32_t ATTRIBUTE_OFFLINE = 0x00001000;
inline constexpr std::uint32_t ATTRIBUTE_RECALL_ON_OPEN = 0x00040000;
inline constexpr std::uint32_t ATTRIBUTE_RECALL_ON_DATA_ACCESS = 0x00400000;

inline constexpr std::uint32_t TAG_MOUNT_POINT = 0xA0000003; // junctions and mounted volumes
inline constexpr std::uint32_t TAG_SYMLINK = 0xA000000C;
inline constexpr std::uint32_t TAG_CLOUD = 0x9000001A; // and 0x9000101A ... 0x9000F01A

enum class Kind : std::uint8_t {
    None,     // no reparse point, or one of an ordinary file or folder
    Link,     // a symbolic link or another name surrogate: never followed
    Junction, // a junction or a folder holding a mounted volume
};

constexpr bool is_name_surrogate(std::uint32_t tag) noexcept {
    return (tag & 0x20000000u) != 0;
}

constexpr Kind kind_of(std::uint32_t attributes, std::uint32_t tag) noexcept {
    if ((attributes & ATTRIBUTE_REPARSE_POINT) == 0 || !is_name_surrogate(tag)) {
        return Kind::None;
    }
    return tag == TAG_MOUNT_POINT && (attributes & ATTRIBUTE_DIRECTORY) != 0 ? Kind::Junction
                                                                             : Kind::Link;
}

// Whether the entry is to be refused where a run may pass no link.
constexpr bool is_link_or_junction(std::uint32_t attributes, std::uint32_t tag) noexcept {
    return kind_of(attributes, tag) != Kind::None;
}

// The entry's type as a listing gives it, links not followed.
constexpr EntryType entry_type_of(std::uint32_t attributes, std::uint32_t tag) noexcept {
    if (kind_of(attributes, tag) == Kind::Link) {
        return EntryType::Symlink;
    }
    return (attributes & ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Directory : EntryType::Regular;
}

// A file whose content lives elsewhere (a cloud placeholder, a file moved to
// remote storage): reading it would fetch it first, so it is never read.
constexpr bool content_not_on_disk(std::uint32_t attributes) noexcept {
    return (attributes &
            (ATTRIBUTE_OFFLINE | ATTRIBUTE_RECALL_ON_OPEN | ATTRIBUTE_RECALL_ON_DATA_ACCESS)) != 0;
}

} // namespace mervak::platform::reparse
