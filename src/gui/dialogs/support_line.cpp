#include "gui/dialogs/support_line.h"

#include "gui/widgets/hint_line.h"
#include "version.h"

#include <QBoxLayout>
#include <QDate>
#include <QLabel>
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

HintLine* support_line(QWidget* parent) {
    auto* line = new HintLine(support_line_text(), HintPlacement::Left, 0, parent);
    line->setObjectName(QStringLiteral("supportLine"));
    line->label()->setWordWrap(true);
    // A wrapping label asks for less than the room it has: let it take the free
    // width, so that it breaks only when the line is really too narrow.
    if (auto* box = qobject_cast<QBoxLayout*>(line->layout())) {
        box->setStretchFactor(line->label(), 1);
    }
    return line;
}

} // namespace mervak
