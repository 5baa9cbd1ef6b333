#include "gui/widgets/fitted_scroll_area.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace mervak {

FittedScrollArea::FittedScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("fittedScroll"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Sized here rather than by the area, which would squeeze the content to the
    // viewport down to its minimum instead of scrolling it.
    setWidgetResizable(false);
    // The area itself is no stop for Tab; the widgets inside it are, and the
    // area scrolls to whichever of them takes the focus.
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWidget(content);
    content->installEventFilter(this);
}

int FittedScrollArea::heightForWidth(int width) const {
    const QWidget* content = widget();
    if (content == nullptr) {
        return 0;
    }
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                    : content->sizeHint().height();
    return std::max(needed, content->minimumSizeHint().height());
}

QSize FittedScrollArea::sizeHint() const {
    const QWidget* content = widget();
    if (content == nullptr) {
        return QScrollArea::sizeHint();
    }
    const int width = content->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize FittedScrollArea::minimumSizeHint() const {
    const QWidget* content = widget();
    const int width = content ? content->minimumSizeHint().width() : 0;
    return {width + verticalScrollBar()->sizeHint().width(), fontMetrics().lineSpacing()};
}

void FittedScrollArea::fit_content() {
    QWidget* content = widget();
    if (content == nullptr) {
        return;
    }
    const int width = viewport()->width();
    const QSize size(width, heightForWidth(width));
    if (content->size() != size) {
        content->resize(size);
    }
}

void FittedScrollArea::reveal(QWidget* target) {
    fit_content();
    if (!target->isHidden()) {
        ensureWidgetVisible(target);
    }
}

void FittedScrollArea::resizeEvent(QResizeEvent* event) {
    // Also reached when the viewport narrows for the scroll bar.
    QScrollArea::resizeEvent(event);
    fit_content();
}

bool FittedScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        fit_content();
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace mervak
