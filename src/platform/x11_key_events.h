#pragma once

// A key's release as an X server sends it, read from the raw event that the
// toolkit hands to native event filters: the key's code and the server's time
// stamp. The toolkit drops a key event meant for a window under a modal dialog
// before any of its own filters sees it, so only here is such a release seen.
// Plain bytes, so that the reading is the same, and tested, on every system.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace mervak::platform::x11 {

// The native event type the toolkit's X platform names its events by.
inline constexpr std::string_view EVENT_TYPE = "xcb_generic_event_t";

// Core protocol event codes (the first byte of every event).
inline constexpr std::uint8_t KEY_PRESS = 2;
inline constexpr std::uint8_t KEY_RELEASE = 3;
// Set on an event another client sent; it is the same event otherwise.
inline constexpr std::uint8_t SENT_EVENT_BIT = 0x80;

// Where a key event keeps its fields; every event is 32 bytes.
inline constexpr std::size_t EVENT_SIZE = 32;
inline constexpr std::size_t CODE_OFFSET = 1;
inline constexpr std::size_t TIME_OFFSET = 4;

struct KeyRelease {
    // The key code (what the toolkit gives as a key event's native scan code).
    std::uint8_t code = 0;
    // The server's time in milliseconds (the toolkit's time stamp of the event).
    std::uint32_t time = 0;
};

// The key release that `event` is, when `event_type` names an X event and it is
// one; none otherwise. `event` points at a whole event (EVENT_SIZE bytes, in the
// byte order of this machine, as the toolkit's connection hands them over).
inline std::optional<KeyRelease> key_release(std::string_view event_type, const void* event) {
    if (event == nullptr || event_type != EVENT_TYPE) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const unsigned char*>(event);
    if ((bytes[0] & ~SENT_EVENT_BIT) != KEY_RELEASE) {
        return std::nullopt;
    }
    KeyRelease release;
    release.code = bytes[CODE_OFFSET];
    std::memcpy(&release.time, bytes + TIME_OFFSET, sizeof release.time);
    return release;
}

} // namespace mervak::platform::x11
