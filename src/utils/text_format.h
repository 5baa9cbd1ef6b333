#pragma once

// Locale-independent text helpers shared by every status line and label.

#include <QAnyStringView>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace mervak {

// 1234567 -> "1,234,567", whatever the system's locale.
QString group_thousands(std::int64_t value);

// `decimals` decimals of the exact binary value, an exact half going to even:
// (1.25, 1) -> "1.2", (0.125, 2) -> "0.12", (2.5, 0) -> "2". Every figure with a
// fixed number of decimals goes through here.
QString format_fixed(double value, int decimals);

// One decimal, rounded half to even on the exact binary value: 1.25 -> "1.2".
QString format_one_decimal(double value);

// "1.5 KB": steps of 1024 up to TB, one decimal (halves to even, the unit chosen
// before rounding), comma thousands, a space before the unit. The size text of
// every tool tab, chooser and the storage tree.
QString format_size(std::int64_t size_bytes);

// "250ms", "1.23s", "62m 5.5s": halves to even, the unit chosen before rounding.
// A time that is not a finite number reads as 0ms.
QString format_elapsed(double elapsed_seconds);

// `one` when `count` is 1, else `many`: plural(2, "file", "files") -> "files".
QString plural(std::int64_t count, QAnyStringView one, QAnyStringView many);

// Order by Unicode code point (not by UTF-16 unit): U+FF61 < U+1F600.
int compare_code_points(const QString& a, const QString& b);
inline bool code_point_less(const QString& a, const QString& b) {
    return compare_code_points(a, b) < 0;
}

// The order of compare_code_points(a.toLower(), b.toLower()), made without the
// lowered copies: a long list sorts by its names' lower case with no text per row.
int compare_lowered_code_points(QStringView a, QStringView b);

// Full Unicode case folding ("STRASSE" and "Straße" fold alike).
QString full_case_fold(const QString& text);

} // namespace mervak
