#include "support/gui/frame_host.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/title_bar.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace mervak::test {

FrameHost::FrameHost(int width, int height) {
    setWindowFlag(Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("frameHost"));
    // A bare QWidget takes no window colour from the theme; give it the window's.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#frameHost { background-color: %1; }")
                      .arg(qcolor(QStringLiteral("window")).name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_bar = new TitleBar(this);
    column->addWidget(title_bar);
    menu_strip = new QWidget;
    menu_strip->setObjectName(QStringLiteral("menuStrip"));
    set_scaled_fixed_height(menu_strip, 30);
    column->addWidget(menu_strip);
    auto* body = new QWidget;
    auto* body_column = new QVBoxLayout(body);
    body_column->setContentsMargins(0, 0, 0, 0);
    field = new QLineEdit;
    body_column->addWidget(field);
    column->addWidget(body, 1);
    status_strip = new QWidget;
    status_strip->setObjectName(QStringLiteral("statusStrip"));
    set_scaled_fixed_height(status_strip, 24);
    column->addWidget(status_strip);
    apply_scale(this);
    resize(width, height);
}

void FrameHost::closeEvent(QCloseEvent* event) {
    ++close_requests;
    if (refuse_close) {
        event->ignore();
    } else {
        event->accept();
    }
}

} // namespace mervak::test
