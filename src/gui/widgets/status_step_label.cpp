/*
 * Keeps the full step text apart from the shortened text the label shows, and shortens it again
 * from the full one whenever the step, the size, the font or the style changes, so that a wider
 * label gets the lost characters back.
 */
#include "gui/widgets/status_step_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace mervak {

StatusStepLabel::StatusStepLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The bar gives it whatever the readout leaves; its own text never widens it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusStepLabel::set_step(const QString& text) {
    step_ = text;
    elide();
}

QSize StatusStepLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void StatusStepLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void StatusStepLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
    }
}

void StatusStepLabel::elide() {
    // A step ending in the stopping text loses its tail, any other its middle.
    const Qt::TextElideMode mode = step_.endsWith(STOPPING) ? Qt::ElideRight : Qt::ElideMiddle;
    setText(fontMetrics().elidedText(step_, mode, contentsRect().width()));
}

} // namespace mervak
