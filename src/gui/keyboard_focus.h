#pragma once

// Buttons, check boxes and radio buttons take the focus from the keyboard only,
// so a click never leaves the style sheet's focus ring behind (":focus" cannot
// tell Tab from a click).

#include <QObject>

class QApplication;

namespace mervak {

class KeyboardOnlyButtonFocus : public QObject {
    Q_OBJECT
public:
    // Owned by `app` and installed on it as an application-wide event filter.
    explicit KeyboardOnlyButtonFocus(QApplication* app);

    // Never consumes an event.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace mervak
