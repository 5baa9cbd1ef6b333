#pragma once

// A frameless window built as the main window builds its frame: the title bar on
// top, then a menu strip, a body with a text field, and a status strip. It counts
// close requests and can refuse them, as a window with a close guard does.

#include <QWidget>

class QLineEdit;

namespace mervak {
class TitleBar;
}

namespace mervak::test {

class FrameHost : public QWidget {
public:
    // At the current zoom; `width` × `height` logical pixels.
    explicit FrameHost(int width = 1100, int height = 700);

    TitleBar* title_bar = nullptr;
    QWidget* menu_strip = nullptr;
    QLineEdit* field = nullptr;
    QWidget* status_strip = nullptr;

    int close_requests = 0;
    bool refuse_close = false;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace mervak::test
