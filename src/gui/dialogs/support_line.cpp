#include "gui/dialogs/support_line.h"

#include "version.h"

#include <QDate>
#include <QLocale>

namespace mervak {

QString support_until_month() {
    const QDate month =
        QDate::fromString(QString::fromLatin1(SUPPORT_UNTIL), QStringLiteral("yyyy-MM"));
    return QLocale(QLocale::English).toString(month, QStringLiteral("MMMM yyyy"));
}

QString support_line_text() {
    QString text = QStringLiteral("Security updates until ") + support_until_month() +
                   QStringLiteral(" \u00B7 5 years from each major release");
    text.replace(u' ', NO_BREAK_SPACE);
    text.replace(QStringLiteral("\u00B7") + NO_BREAK_SPACE, QStringLiteral("\u00B7 "));
    return text;
}

} // namespace mervak
