#pragma once

// The one writer of the JSON texts whose bytes matter (move history lines, the
// remembered folder lists): ", " and ": " separators, ASCII-only output with
// \uXXXX escapes (DEL included), shortest round-trip numbers.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace mervak::json {

QString quote(const QString& text);
QString number(std::int64_t value);
QString number(double value); // 1.0 stays "1.0", 1e16 reads "1e+16"
inline QString boolean(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString null() {
    return QStringLiteral("null");
}

// "[a, b]" from already written items.
QString array(const QStringList& items);
// "["a", "b"]".
QString string_array(const QStringList& texts);

// An object whose members keep the order they were added in.
class Object {
public:
    Object& add(const QString& key, const QString& written_value);
    Object& add_string(const QString& key, const QString& text) { return add(key, quote(text)); }
    QString text() const;

private:
    QStringList members_;
};

} // namespace mervak::json
