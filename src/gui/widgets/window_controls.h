#pragma once

// The window control buttons at the right end of the title bar: minimise,
// maximise and close. Each paints its own glyph with a pen, so it looks the same
// whatever the font; the style sheet paints the background of each state.

#include <QToolButton>

class QPainter;

namespace mervak {

enum class ControlKind { Minimize, Maximize, Close };

// Object name shared with the dialog frame's close button, so one rule styles them.
inline constexpr char WINDOW_CONTROL_NAME[] = "windowControl";
// Written by the native frame on the maximise button while Windows tracks the
// pointer over it as its own maximise button (the button then sees no pointer).
inline constexpr char NATIVE_HOVER_PROPERTY[] = "nativeHover";

class WindowControlButton : public QToolButton {
    Q_OBJECT

public:
    // Design size of every button; it follows the zoom.
    static constexpr int DESIGN_WIDTH = 36;
    static constexpr int DESIGN_HEIGHT = 30;

    // Glyph geometry in logical pixels; it does not follow the zoom.
    static constexpr double GLYPH_BOX = 13.0;
    static constexpr double STROKE = 1.5;
    static constexpr double MINIMIZE_WIDTH = 12.0;
    static constexpr double MAXIMIZE_SIDE = 11.0;
    static constexpr double CLOSE_SIDE = 10.0;

    explicit WindowControlButton(ControlKind kind, QWidget* parent = nullptr);

    ControlKind kind() const { return kind_; }

    // The pointer is over the button, or Windows tracks it there ("nativeHover").
    bool is_highlighted() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void draw_glyph(QPainter& painter) const;

    const ControlKind kind_;
};

} // namespace mervak
