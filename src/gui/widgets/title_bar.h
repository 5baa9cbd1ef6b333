#pragma once

// The title bar of the frameless main window: the echo logo and the wordmark,
// free space, then the minimise, maximise and close buttons. A left press moves
// the window through the system, a left double click maximises or restores it.
// On Windows the native frame hands the logo, wordmark and free space to the
// system as the caption and the maximise button as its own (native_window.h).

#include <QFrame>

#include <functional>

class QLabel;

namespace mervak {

class WindowControlButton;
enum class ControlKind;

// Design height of the bar; it follows the zoom.
inline constexpr int TITLE_BAR_HEIGHT = 46;

class TitleBar : public QFrame {
    Q_OBJECT

public:
    // Built as a child of `window`, the window it moves, maximises and closes.
    explicit TitleBar(QWidget* window);

    WindowControlButton* minimize_btn() const { return minimize_btn_; }
    WindowControlButton* maximize_btn() const { return maximize_btn_; }
    WindowControlButton* close_btn() const { return close_btn_; }

public Q_SLOTS:
    // Restores a maximised window, maximises any other.
    void toggle_maximized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // A parentless button (the layout adopts it) whose click runs `on_click`.
    static WindowControlButton* control_button(ControlKind kind, std::function<void()> on_click);

    QWidget* window_;
    WindowControlButton* minimize_btn_ = nullptr;
    WindowControlButton* maximize_btn_ = nullptr;
    WindowControlButton* close_btn_ = nullptr;
};

} // namespace mervak
