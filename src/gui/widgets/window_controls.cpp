#include "gui/widgets/window_controls.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPen>

#include <exception>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.window_controls")
} // namespace

WindowControlButton::WindowControlButton(ControlKind kind, QWidget* parent)
    : QToolButton(parent), kind_(kind) {
    setObjectName(WINDOW_CONTROL_NAME);
    set_scaled_fixed_size(this, DESIGN_WIDTH, DESIGN_HEIGHT);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    if (kind_ == ControlKind::Close) {
        setProperty("role", QStringLiteral("close"));
    }
}

bool WindowControlButton::is_highlighted() const {
    return underMouse() || property(NATIVE_HOVER_PROPERTY).toBool();
}

void WindowControlButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    update();
}

void WindowControlButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    update();
}

void WindowControlButton::paintEvent(QPaintEvent* event) {
    try {
        // The style sheet's background for the current state (no text, no icon).
        QToolButton::paintEvent(event);
        // Two colours only: pressed, disabled and the kind change nothing.
        const QPen pen(
            qcolor(is_highlighted() ? QStringLiteral("text_high") : QStringLiteral("text_faint")),
            STROKE, Qt::SolidLine, Qt::FlatCap);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // An odd width or height puts the centre on a half pixel.
        painter.translate(width() / 2.0, height() / 2.0);
        draw_glyph(painter);
    } catch (const std::exception& e) {
        qCWarning(lc, "Window control painting failed: %s", e.what());
    }
}

void WindowControlButton::draw_glyph(QPainter& painter) const {
    switch (kind_) {
    case ControlKind::Minimize: {
        const double half = MINIMIZE_WIDTH / 2.0;
        const double y = GLYPH_BOX / 2.0 - STROKE;
        painter.drawLine(QPointF(-half, y), QPointF(half, y));
        break;
    }
    case ControlKind::Maximize: {
        // The same square whether the window is maximised or not.
        const double half = MAXIMIZE_SIDE / 2.0;
        painter.drawRoundedRect(QRectF(-half, -half, MAXIMIZE_SIDE, MAXIMIZE_SIDE), 1.5, 1.5,
                                Qt::AbsoluteSize);
        break;
    }
    case ControlKind::Close: {
        const double half = CLOSE_SIDE / 2.0;
        painter.drawLine(QPointF(-half, -half), QPointF(half, half));
        painter.drawLine(QPointF(half, -half), QPointF(-half, half));
        break;
    }
    }
}

} // namespace mervak
