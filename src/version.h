#pragma once

// The one place that spells the program's version, its support month and the
// vendor's support mailbox (a reserved example domain: the project has no site).
namespace mervak {
inline constexpr const char VERSION[] = "1.0.0";
inline constexpr const char SUPPORT_UNTIL[] = "2031-09";
inline constexpr const char SUPPORT_EMAIL[] = "support@mervak.example";
} // namespace mervak
