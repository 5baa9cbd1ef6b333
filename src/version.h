#pragma once

// The one place that spells the program's version, its support month and the
// vendor's addresses (a reserved example domain: the project has no site): the
// support mailbox, the web site as users see it (no scheme) and the host that
// serves updates.
namespace mervak {
inline constexpr const char VERSION[] = "1.0.0";
inline constexpr const char SUPPORT_UNTIL[] = "2031-09";
inline constexpr const char SUPPORT_EMAIL[] = "support@mervak.example";
inline constexpr const char WEB_SITE[] = "mervak.example";
inline constexpr const char DOWNLOAD_HOST[] = "download.mervak.example";
} // namespace mervak
