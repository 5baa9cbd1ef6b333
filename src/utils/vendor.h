#pragma once

// The vendor's addresses, set once here: the web site (written without a scheme,
// as users see it), the support mailbox and the host that serves updates.
namespace mervak {
inline constexpr const char WEB_SITE[] = "mervak.app";
inline constexpr const char SUPPORT_MAILBOX[] = "support@mervak.app";
inline constexpr const char DOWNLOAD_HOST[] = "download.mervak.app";
} // namespace mervak
