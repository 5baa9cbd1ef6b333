#include "gui/widgets/storage_tree.h"

#include "utils/text_format.h"

namespace mervak {

QString format_size(std::int64_t size_bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(size_bytes);
    for (int i = 0;; ++i) {
        if (value < 1024.0 || i == 4) {
            // The decimal of the exact double (halves to even), then commas in the
            // whole part.
            const QString text = format_one_decimal(value);
            const qsizetype dot = text.indexOf(u'.');
            const qsizetype first = text.startsWith(u'-') ? 1 : 0;
            QString out = text.left(first);
            for (qsizetype j = first; j < dot; ++j) {
                if (j > first && (dot - j) % 3 == 0) {
                    out += u',';
                }
                out += text[j];
            }
            return out + text.mid(dot) + u' ' + QLatin1String(units[i]);
        }
        value /= 1024.0;
    }
}

} // namespace mervak
