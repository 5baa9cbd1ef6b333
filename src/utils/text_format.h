#pragma once

// Locale-independent text helpers shared by every status line and label.

#include <QString>

#include <cstdint>

namespace mervak {

// 1234567 -> "1,234,567", whatever the system's locale.
QString group_thousands(std::int64_t value);

// One decimal, rounded half to even on the exact binary value: 1.25 -> "1.2".
QString format_one_decimal(double value);

// Order by Unicode code point (not by UTF-16 unit): U+FF61 < U+1F600.
int compare_code_points(const QString& a, const QString& b);
inline bool code_point_less(const QString& a, const QString& b) {
    return compare_code_points(a, b) < 0;
}

// Full Unicode case folding ("STRASSE" and "Straße" fold alike).
QString full_case_fold(const QString& text);

} // namespace mervak
