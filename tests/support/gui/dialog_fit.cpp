#include "support/gui/dialog_fit.h"

#include "gui/screen_geometry.h"

#include <QCoreApplication>
#include <QPoint>
#include <QWidget>

#include <algorithm>

namespace mervak::test {

QString dialog_fit_fault(QWidget* dialog, QWidget* list, QWidget* footer_button) {
    const int opened = dialog->height();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const int wanted = std::min(dialog->heightForWidth(dialog->width()),
                                available_screen_geometry(dialog).height());
    if (opened != wanted) {
        return QStringLiteral("opened %1 px tall, its content wants %2").arg(opened).arg(wanted);
    }
    if (dialog->height() != opened) {
        return QStringLiteral("opened %1 px tall, then became %2")
            .arg(opened)
            .arg(dialog->height());
    }
    const int list_bottom = list->mapTo(dialog, QPoint(0, list->height())).y();
    const int footer_top = footer_button->mapTo(dialog, QPoint(0, 0)).y();
    if (list_bottom >= footer_top) {
        return QStringLiteral("the list ends at %1 px, below the footer's top at %2")
            .arg(list_bottom)
            .arg(footer_top);
    }
    return {};
}

} // namespace mervak::test
