#pragma once

// What the update dialog's tests read of it: its state as text, and a stand-in
// main window that counts the close requests the dialog sends it.

#include "gui/dialogs/update_dialog.h"

#include <QCloseEvent>
#include <QString>
#include <QWidget>

namespace mervak::test {

// "CHECKING", "AVAILABLE", …; "none" while the dialog is being built.
inline QString state_of(const UpdateDialog& dialog) {
    return dialog.state() ? QString::fromLatin1(update_state_name(*dialog.state()))
                          : QStringLiteral("none");
}

// A top-level window that counts the close requests it receives.
class CountingWindow : public QWidget {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closes;
        event->accept();
    }
};

} // namespace mervak::test
