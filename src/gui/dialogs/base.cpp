#include "gui/dialogs/base.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include <QPaintEvent>
#include <QPainter>

namespace mervak {

namespace {

// A logical width: the stroke does not follow the zoom.
constexpr qreal BADGE_STROKE = 1.5;

} // namespace

DialogBadge::DialogBadge(const QString& glyph, const QString& color_key, int size, QWidget* parent)
    : QWidget(parent), glyph_(glyph), color_key_(color_key) {
    set_scaled_fixed_size(this, size, size);
}

void DialogBadge::set_appearance(const QString& glyph, const QString& color_key) {
    glyph_ = glyph;
    color_key_ = color_key;
    update();
}

void DialogBadge::paintEvent(QPaintEvent*) {
    // Looked up at every paint, so the badge always shows the active palette.
    const QColor colour = qcolor(color_key_);
    if (!colour.isValid()) {
        return; // a token the palette lacks: nothing is drawn (qcolor has logged it)
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour, BADGE_STROKE));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the stroke so the whole ring lies inside the widget.
    const qreal inset = BADGE_STROKE / 2;
    painter.drawEllipse(QRectF(inset, inset, width() - BADGE_STROKE, height() - BADGE_STROKE));
    QFont glyph_font = font();
    glyph_font.setPixelSize(qMax(1, glyph_pixel_size(height())));
    painter.setFont(glyph_font);
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

} // namespace mervak
