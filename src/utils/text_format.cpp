#include "utils/text_format.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace mervak {

namespace {

constexpr double KILO = 1024.0;
constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;

// The fixed notation of the exact binary value, an exact tie going to the even
// digit (0.25 with one decimal is "0.2"), with a "." whatever the process's C
// locale says (Qt sets it from the environment, and printf would then write
// "1,5" for a German user). The buffer holds any double with up to 64
// decimals; the count of characters written is returned (0 on failure).
int print_fixed(char (&out)[400], double value, int decimals) {
    const auto [end, failure] = std::to_chars(
        out, out + sizeof out - 1, value, std::chars_format::fixed, std::clamp(decimals, 0, 64));
    if (failure != std::errc()) {
        out[0] = '\0';
        return 0;
    }
    *end = '\0';
    return static_cast<int>(end - out);
}

// The code-point order of two UTF-16 units that differ. UTF-16 order differs
// from code-point order only between surrogates and U+E000..U+FFFF; both ranges
// are shifted so surrogates sort above.
int unit_order(char16_t x, char16_t y) {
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

} // namespace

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

QString format_fixed(double value, int decimals) {
    char buffer[400];
    const int n = print_fixed(buffer, value, decimals);
    return QString::fromLatin1(buffer, n);
}

QString format_one_decimal(double value) {
    return format_fixed(value, 1);
}

QString format_size(std::int64_t size_bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(size_bytes);
    int unit = 0;
    while (unit < 4 && !(value < KILO)) {
        value /= KILO;
        ++unit;
    }
    // One decimal, then the grouping, all in one buffer: a folder of many files
    // formats one size per row.
    char digits[400];
    const int n = print_fixed(digits, value, 1);
    if (n == 0) {
        return QString();
    }
    const char* dot = std::strchr(digits, '.');
    if (dot == nullptr) {
        dot = digits + n;
    }
    const char* whole = digits[0] == '-' ? digits + 1 : digits;
    const int whole_len = static_cast<int>(dot - whole);
    char out[600];
    int o = 0;
    if (whole != digits) {
        out[o++] = '-';
    }
    for (int j = 0; j < whole_len; ++j) {
        if (j > 0 && (whole_len - j) % 3 == 0) {
            out[o++] = ',';
        }
        out[o++] = whole[j];
    }
    for (const char* c = dot; *c != '\0'; ++c) {
        out[o++] = *c;
    }
    out[o++] = ' ';
    for (const char* c = units[unit]; *c != '\0'; ++c) {
        out[o++] = *c;
    }
    return QString::fromLatin1(out, o);
}

QString format_elapsed(double t) {
    if (!std::isfinite(t)) {
        t = 0.0;
    }
    if (t < 1.0) {
        return format_fixed(t * MILLISECONDS_PER_SECOND, 0) + QStringLiteral("ms");
    }
    if (t < SECONDS_PER_MINUTE) {
        return format_fixed(t, 2) + u's';
    }
    const double minutes = std::floor(t / SECONDS_PER_MINUTE);
    const double seconds = std::fmod(t, SECONDS_PER_MINUTE);
    return format_fixed(minutes, 0) + QStringLiteral("m ") + format_fixed(seconds, 1) + u's';
}

QString plural(std::int64_t count, QAnyStringView one, QAnyStringView many) {
    return (count == 1 ? one : many).toString();
}

int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = qMin(a.size(), b.size());
    const auto* x_units = reinterpret_cast<const char16_t*>(a.utf16());
    const auto* y_units = reinterpret_cast<const char16_t*>(b.utf16());
    // Paths share long beginnings: the first difference is found at full speed.
    const auto [x_at, y_at] = std::mismatch(x_units, x_units + n, y_units);
    if (x_at != x_units + n) {
        return unit_order(*x_at, *y_at);
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// The UTF-16 units of a text lowered as QString::toLower lowers it, one at a time.
class LoweredUnits {
public:
    explicit LoweredUnits(QStringView text) : at_(text.utf16()), end_(at_ + text.size()) {}

    // The next unit; false at the end.
    bool next(char16_t& unit) {
        if (held_ < count_) {
            unit = out_[held_++];
            return true;
        }
        if (at_ == end_) {
            return false;
        }
        const char16_t first = *at_++;
        if (first < 0x80) { // ASCII, the common case
            unit = first >= u'A' && first <= u'Z' ? char16_t(first + 0x20) : first;
            return true;
        }
        char32_t c = first;
        if (QChar::isHighSurrogate(first) && at_ != end_ && QChar::isLowSurrogate(*at_)) {
            c = QChar::surrogateToUcs4(first, *at_++);
        } else if (QChar::isSurrogate(first)) {
            lone_ = true;
        }
        count_ = 0;
        held_ = 0;
        if (c == 0x130) { // the one letter whose lower case is two: "i" and a dot above
            out_[count_++] = u'i';
            out_[count_++] = 0x307;
        } else {
            const char32_t lower = QChar::toLower(c);
            if (QChar::requiresSurrogates(lower)) {
                out_[count_++] = QChar::highSurrogate(lower);
                out_[count_++] = QChar::lowSurrogate(lower);
            } else {
                out_[count_++] = char16_t(lower);
            }
        }
        unit = out_[held_++];
        return true;
    }
    // Whether a surrogate without its other half was met on the way.
    bool met_lone_surrogate() const { return lone_; }

private:
    const char16_t* at_;
    const char16_t* end_;
    char16_t out_[2] = {0, 0};
    int count_ = 0;
    int held_ = 0;
    bool lone_ = false;
};

} // namespace

int compare_lowered_code_points(QStringView a, QStringView b) {
    LoweredUnits x(a);
    LoweredUnits y(b);
    for (;;) {
        char16_t xu = 0;
        char16_t yu = 0;
        const bool x_more = x.next(xu);
        const bool y_more = y.next(yu);
        if (x_more && y_more && xu == yu) {
            continue;
        }
        // A lone surrogate (a Windows name) is lowered by Qt's own rules: the
        // order up to the first difference is Qt's once none was met before it.
        if (x.met_lone_surrogate() || y.met_lone_surrogate()) {
            return compare_code_points(a.toString().toLower(), b.toString().toLower());
        }
        if (!x_more || !y_more) {
            return x_more == y_more ? 0 : (x_more ? 1 : -1);
        }
        return unit_order(xu, yu);
    }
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
