#include "utils/text_format.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>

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
    const qsizetype length = text.size();
    const auto* source = reinterpret_cast<const char16_t*>(text.utf16());
    // Plain ASCII folds to its lower case: no copy at all when there is none.
    bool upper = false;
    qsizetype i = 0;
    for (; i < length && source[i] < 0x80; ++i) {
        upper = upper || (source[i] >= u'A' && source[i] <= u'Z');
    }
    if (i == length) {
        if (!upper) {
            return text;
        }
        QString out(length, Qt::Uninitialized);
        char16_t* target = reinterpret_cast<char16_t*>(out.data());
        for (qsizetype j = 0; j < length; ++j) {
            const char16_t c = source[j];
            target[j] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        }
        return out;
    }
    // Folding rarely grows a text (ß -> ss); ICU says how long it must be when it does.
    const auto* src = reinterpret_cast<const UChar*>(source);
    const auto len = static_cast<int32_t>(length);
    QString out(length, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), len, src, len,
                                    U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(written);
        status = U_ZERO_ERROR;
        written = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), written, src, len,
                                U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    out.resize(written);
    return out;
}

} // namespace mervak
