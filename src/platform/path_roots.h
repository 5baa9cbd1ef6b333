#pragma once

// Where a written absolute path's root ends, and the folders above a path up to
// that root, by the rules of Windows or of POSIX, without touching the disk and
// without Qt (the platform layer's own calls and the folder locks use it). The
// standard library's answer differs between its builds: mingw's takes
// "\\server\share\x" for a relative path.
//
// Windows roots: "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\",
// "\\?\Volume{...}\" (any "\\?\NAME\" or "\\.\NAME\"). "C:x", "\x" and "x" are
// not absolute. POSIX: "/".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mervak::platform::path_roots {

enum class Style { Windows, Posix };

#ifdef _WIN32
inline constexpr Style NATIVE = Style::Windows;
#else
inline constexpr Style NATIVE = Style::Posix;
#endif

namespace detail {

template <class Char> constexpr bool is_separator(Char c, Style style) {
    return c == Char('/') || (style == Style::Windows && c == Char('\\'));
}

// The end of the part of `p` that starts at `from` (a separator or the end).
template <class Char>
constexpr std::size_t part_end(std::basic_string_view<Char> p, std::size_t from, Style style) {
    while (from < p.size() && !is_separator(p[from], style)) {
        ++from;
    }
    return from;
}

template <class Char> constexpr bool is_letter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

// Past the separator at `at`, if there is one there.
template <class Char>
constexpr std::size_t with_separator(std::basic_string_view<Char> p, std::size_t at, Style style) {
    return at < p.size() && is_separator(p[at], style) ? at + 1 : at;
}

// Whether the part of `p` from `from` to `to` reads `word`, letter case aside.
template <class Char>
constexpr bool part_is(std::basic_string_view<Char> p, std::size_t from, std::size_t to,
                       std::string_view word) {
    if (to - from != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        Char c = p[from + i];
        if (c >= Char('a') && c <= Char('z')) {
            c = static_cast<Char>(c - Char('a') + Char('A'));
        }
        if (c != Char(word[i])) {
            return false;
        }
    }
    return true;
}

} // namespace detail

// The length of the root at the front of `p`, its closing separator included
// where it has one; 0 when `p` is not absolute. A share named without its
// share ("\\server") has no root.
template <class Char>
constexpr std::size_t root_length(std::basic_string_view<Char> p, Style style) {
    using detail::is_separator;
    using detail::part_end;
    using detail::with_separator;
    if (style == Style::Posix) {
        return !p.empty() && p[0] == Char('/') ? 1 : 0;
    }
    if (p.size() >= 3 && detail::is_letter(p[0]) && p[1] == Char(':') &&
        is_separator(p[2], style)) {
        return 3;
    }
    if (p.size() < 2 || !is_separator(p[0], style) || !is_separator(p[1], style)) {
        return 0;
    }
    // "\\?\" and "\\.\": the device's name, then its root separator; the UNC
    // device takes a server and a share after it.
    if (p.size() >= 4 && (p[2] == Char('?') || p[2] == Char('.')) && is_separator(p[3], style)) {
        const std::size_t device_end = part_end(p, 4, style);
        if (device_end == 4) {
            return 0;
        }
        if (detail::part_is(p, 4, device_end, "UNC")) {
            const std::size_t server_end = part_end(p, device_end + 1, style);
            if (device_end >= p.size() || server_end == device_end + 1 || server_end >= p.size()) {
                return 0;
            }
            const std::size_t share_end = part_end(p, server_end + 1, style);
            return share_end == server_end + 1 ? 0 : with_separator(p, share_end, style);
        }
        return with_separator(p, device_end, style);
    }
    const std::size_t server_end = part_end(p, 2, style);
    if (server_end == 2 || server_end >= p.size()) {
        return 0;
    }
    const std::size_t share_end = part_end(p, server_end + 1, style);
    return share_end == server_end + 1 ? 0 : with_separator(p, share_end, style);
}

template <class Char> constexpr bool is_absolute(std::basic_string_view<Char> p, Style style) {
    return root_length(p, style) > 0;
}

// The folders above the absolute path `p`, nearest first, its root last (with
// its closing separator: "C:\", "\\server\share\"). Empty for a root, and for a
// path that is not absolute.
template <class Char>
std::vector<std::basic_string<Char>> folders_above(std::basic_string_view<Char> p, Style style) {
    std::vector<std::basic_string<Char>> above;
    const std::size_t root = root_length(p, style);
    if (root == 0) {
        return above;
    }
    std::size_t end = p.size();
    const auto trim = [&] {
        while (end > root && detail::is_separator(p[end - 1], style)) {
            --end;
        }
    };
    trim();
    while (end > root) {
        // Cut the last part.
        while (end > root && !detail::is_separator(p[end - 1], style)) {
            --end;
        }
        trim();
        if (end == root && !detail::is_separator(p[root - 1], style)) {
            break; // a root without its separator ("\\server\share") is the path's own
        }
        above.emplace_back(p.substr(0, end));
    }
    return above;
}

} // namespace mervak::platform::path_roots
