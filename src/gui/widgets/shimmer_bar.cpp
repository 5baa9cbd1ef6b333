/*
 * Paints a progress bar from three pieces of state: the value, the indeterminate flag and a phase
 * from 0 up to 1. The frame timer moves only the phase, and each paint works out every position
 * afresh from the current width. The setters change the value and the mode without touching the
 * timer, so a sweep runs on across them until stop.
 */
#include "gui/widgets/shimmer_bar.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "utils/animation.h"
#include "utils/guarded.h"

#include <QLinearGradient>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.shimmer_bar")

// 0.5 opacity stop of the highlight: about 70 %.
constexpr int HIGHLIGHT_ALPHA = 179;
} // namespace

ShimmerBar::ShimmerBar(QWidget* parent) : QWidget(parent), timer_(this) {
    set_scaled_fixed_height(this, BAR_HEIGHT);
    connect(&timer_, &QTimer::timeout, this, &ShimmerBar::advance);
}

void ShimmerBar::set_indeterminate() {
    value_ = 0;
    indeterminate_ = true;
    update();
}

void ShimmerBar::set_value(int value) {
    indeterminate_ = false;
    value_ = std::max(0, std::min(PERCENT_MAX, value));
    update();
}

void ShimmerBar::start() {
    value_ = 0;
    indeterminate_ = false;
    if (animations_enabled()) {
        timer_.start(FRAME_MS);
    }
}

void ShimmerBar::stop() {
    timer_.stop();
    phase_ = 0.0;
    update();
}

void ShimmerBar::advance() {
    // Each frame adds 16 / 1900, about 0.0084, so a sweep takes about 119 frames; fmod keeps the
    // remainder when the phase wraps.
    phase_ = std::fmod(phase_ + static_cast<double>(FRAME_MS) / SHIMMER_PERIOD_MS, 1.0);
    update();
}

void ShimmerBar::paint_indeterminate_segment(QPainter& painter) {
    const double w = width();
    const double h = height();
    const double radius = h / 2.0;
    const double segment = w * INDETERMINATE_SEGMENT_SHARE;
    const double p = timer_.isActive() ? phase_ : STATIC_SEGMENT_PHASE;
    // Runs from just outside the left end to just outside the right one. At width 200 the segment
    // is 60 wide: phase 0 gives x = -60, the standing phase 0.35 gives 31, and x nears 200 as the
    // phase nears 1.
    const double x = -segment + p * (w + segment);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    painter.setClipPath(track);
    painter.setBrush(qcolor(QStringLiteral("accent")));
    painter.drawRoundedRect(QRectF(x, 0, segment, h), radius, radius);
}

void ShimmerBar::paintEvent(QPaintEvent*) {
    guarded(lc, "Painting the progress bar", [this] {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const double w = width();
        const double h = height();
        const double radius = h / 2.0;
        painter.setBrush(qcolor(QStringLiteral("well")));
        painter.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);
        if (indeterminate_) {
            paint_indeterminate_segment(painter);
            return;
        }
        const double fill = w * value_ / PERCENT_MAX;
        if (fill <= 0) {
            return;
        }
        painter.setBrush(qcolor(QStringLiteral("accent")));
        painter.drawRoundedRect(QRectF(0, 0, fill, h), radius, radius);
        const QRectF fill_rect(0, 0, fill, h);
        painter.setClipRect(fill_rect);
        // With a fill of 100 the highlight starts at -70 for phase 0 and at 15 for phase 0.5. At
        // phase 0, where stop leaves it, it lies wholly left of the fill and does not show.
        const double x0 = -SHIMMER_WIDTH + phase_ * (fill + SHIMMER_WIDTH);
        QLinearGradient highlight(QPointF(x0, 0), QPointF(x0 + SHIMMER_WIDTH, 0));
        // Continues the transparent end colours beyond the band, so filling the whole rectangle
        // brightens only the band.
        highlight.setSpread(QGradient::PadSpread);
        highlight.setColorAt(0.0, QColor(255, 255, 255, 0));
        highlight.setColorAt(0.5, QColor(255, 255, 255, HIGHLIGHT_ALPHA));
        highlight.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.fillRect(fill_rect, highlight);
    });
}

} // namespace mervak
