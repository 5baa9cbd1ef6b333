#include "gui/widgets/title_bar.h"

#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "gui/widgets/window_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QWindow>

#include <exception>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.title_bar")

constexpr int LOGO_SIZE = 19;
} // namespace

TitleBar::TitleBar(QWidget* window) : QFrame(window), window_(window) {
    setObjectName(QStringLiteral("titleBar"));
    set_scaled_fixed_height(this, TITLE_BAR_HEIGHT);

    // Design numbers: the window-wide apply_scale brings them to the zoom.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(10);

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("titleEcho"));
    set_scaled_pixmap(logo, asset_path(QStringLiteral("logo_echo.svg")), LOGO_SIZE);
    set_scaled_fixed_size(logo, LOGO_SIZE, LOGO_SIZE);

    auto* wordmark = new QLabel(QStringLiteral("Mervak"));
    wordmark->setObjectName(QStringLiteral("titleWordmark"));
    set_scaled_font(wordmark, &wordmark_font);

    row->addWidget(logo, 0, Qt::AlignVCenter);
    row->addWidget(wordmark, 0, Qt::AlignVCenter);
    row->addStretch();

    minimize_btn_ = control_button(ControlKind::Minimize, [w = window_] { w->showMinimized(); });
    maximize_btn_ = control_button(ControlKind::Maximize, [this] { toggle_maximized(); });
    close_btn_ = control_button(ControlKind::Close, [w = window_] { w->close(); });
    for (WindowControlButton* button : {minimize_btn_, maximize_btn_, close_btn_}) {
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

void TitleBar::toggle_maximized() {
    if (window_->isMaximized()) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

WindowControlButton* TitleBar::control_button(ControlKind kind, std::function<void()> on_click) {
    auto* button = new WindowControlButton(kind);
    // The button is the context: the action dies with it, and so inside the window.
    QObject::connect(button, &QAbstractButton::clicked, button, [on_click = std::move(on_click)] {
        try {
            on_click();
        } catch (const std::exception& e) {
            qCWarning(lc, "Window control action failed: %s", e.what());
        }
    });
    return button;
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    // The window's own native window, not the bar's.
    QWindow* handle = window_->windowHandle();
    if (event->button() == Qt::LeftButton && handle != nullptr) {
        handle->startSystemMove();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        toggle_maximized();
        event->accept();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

} // namespace mervak
