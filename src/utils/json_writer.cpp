/*
 * Builds JSON text by joining strings: quote and number write single values, while array and
 * Object only put separators and brackets around pieces that are already written. Nothing checks
 * those pieces, so raw text has to go through quote, string_array or add_string first. For a
 * double, number takes the shortest scientific digits from to_chars and lays them out anew.
 */
#include "utils/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace mervak::json {

QString quote(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += ch;
            } else {
                // UTF-16 units, so characters above U+FFFF come out as surrogate pairs.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += QLatin1String(buf);
            }
        }
    }
    out += u'"';
    return out;
}

QString number(std::int64_t value) {
    return QString::number(value);
}

QString number(double value) {
    // NaN and infinity must leave before the digits are split: to_chars writes no exponent for
    // them, and stoi would throw.
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    // Shortest digits that read back to the same double, laid out the way the
    // common repr does: fixed from 1e-4 up to 1e16, scientific outside.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    bool negative = false;
    // The sign is set aside so that `digits` holds figures only; -0.0 passes here too and keeps
    // its sign.
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            // With exponent 2, 150 has the digits 15 and gets one zero and ".0" to read 150.0,
            // while 123.45 has the digits 12345, cut after the third.
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out = digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // 0.00012 is 1.2e-04: three zeros, then the digits 12.
            out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        char ebuf[16];
        // The exponent carries a sign and at least two digits, as in 1.5e-07 or 1e+100.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    }
    if (negative) {
        out.insert(0, 1, '-');
    }
    return QString::fromLatin1(out.c_str());
}

QString array(const QStringList& items) {
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

QString string_array(const QStringList& texts) {
    QStringList items;
    items.reserve(texts.size());
    for (const QString& t : texts) {
        items << quote(t);
    }
    return array(items);
}

// Only the key is quoted here. A key added twice appears twice in the text.
Object& Object::add(const QString& key, const QString& written_value) {
    members_ << quote(key) + QStringLiteral(": ") + written_value;
    return *this;
}

QString Object::text() const {
    return u'{' + members_.join(QStringLiteral(", ")) + u'}';
}

} // namespace mervak::json
