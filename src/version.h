#pragma once

// The one place that spells the program's version and its support month. The
// build reads VERSION from this file too (top-level CMakeLists.txt).
namespace mervak {
inline constexpr const char VERSION[] = "1.0.0";
inline constexpr const char SUPPORT_UNTIL[] = "2031-09";
} // namespace mervak
