#include "utils/text_format.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <vector>

namespace mervak {

QString group_thousands(std::int64_t value) {
    // Work on the magnitude as unsigned so that the lowest value does not overflow.
    const bool negative = value < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[32];
    int n = 0;
    do {
        if (n > 0 && n % 4 == 3) {
            digits[n++] = ',';
        }
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    QString out;
    out.reserve(n + 1);
    if (negative) {
        out += u'-';
    }
    while (n > 0) {
        out += QLatin1Char(digits[--n]);
    }
    return out;
}

QString format_one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return QString::fromLatin1(buffer);
}

int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y) {
            continue;
        }
        // UTF-16 order differs from code-point order only between surrogates and
        // U+E000..U+FFFF; shift both ranges so surrogates sort above.
        auto fix = [](char16_t u) -> int {
            if (u >= 0xE000) {
                return u - 0x800;
            }
            if (u >= 0xD800) {
                return u + 0x2000;
            }
            return u;
        };
        return fix(x) < fix(y) ? -1 : 1;
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

QString full_case_fold(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    const auto* src = reinterpret_cast<const UChar*>(text.utf16());
    const auto len = static_cast<int32_t>(text.size());
    // Folding can grow a text (ß -> ss); three times the length always suffices.
    std::vector<UChar> out(static_cast<size_t>(len) * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), src, len,
                                    U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    return QString(reinterpret_cast<const QChar*>(out.data()), written);
}

} // namespace mervak
