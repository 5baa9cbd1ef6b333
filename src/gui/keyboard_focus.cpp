#include "gui/keyboard_focus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>

namespace mervak {

KeyboardOnlyButtonFocus::KeyboardOnlyButtonFocus(QApplication* app) : QObject(app) {
    app->installEventFilter(this);
}

bool KeyboardOnlyButtonFocus::eventFilter(QObject* watched, QEvent* event) {
    // The event type first: every other event passes after one comparison.
    if (event->type() == QEvent::Polish) {
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
            if (button->focusPolicy() == Qt::StrongFocus) {
                button->setFocusPolicy(Qt::TabFocus);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mervak
