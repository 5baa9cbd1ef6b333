#include "gui/widgets/primary_button.h"

#include "gui/theme/loader.h"
#include "gui/theme/scale.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace mervak {

namespace {

constexpr int ICON_SIZE = 10;
constexpr int DESIGN_GAP = 11;
// QPushButton draws a fixed 4 pixels between icon and text, with no metric or
// style-sheet property to change it; the rest of the gap is drawn into the icon.
constexpr int QT_BUILTIN_GAP = 4;
constexpr int PADDING = DESIGN_GAP - QT_BUILTIN_GAP;

constexpr char ENABLED_GLYPH[] = "diamond.svg";
constexpr char DISABLED_GLYPH[] = "diamond_muted.svg";

} // namespace

QPixmap cue_pixmap(const QString& asset_name) {
    const int icon_size = px(ICON_SIZE);
    const QPixmap glyph = QIcon(asset_path(asset_name)).pixmap(QSize(icon_size, icon_size));
    if (glyph.isNull()) {
        return QPixmap();
    }
    const qreal ratio = glyph.devicePixelRatio();
    // px of each part on its own: at 1.5, 15 + 10 = 25, not px(17) = 26.
    const double logical_width = icon_size + px(PADDING);
    QPixmap canvas(static_cast<int>(std::nearbyint(logical_width * ratio)), glyph.height());
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, glyph);
    painter.end();
    return canvas;
}

QIcon cue_icon(const QString& asset_name) {
    const QPixmap canvas = cue_pixmap(asset_name);
    return canvas.isNull() ? QIcon() : QIcon(canvas);
}

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setObjectName(QStringLiteral("primary"));
    set_scaled_icon_size(this, ICON_SIZE + PADDING, ICON_SIZE);
    setCursor(Qt::PointingHandCursor);
    refresh_icon();
}

void PrimaryButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) {
        refresh_icon();
    }
}

void PrimaryButton::refresh_icon() {
    setIcon(cue_icon(QString::fromLatin1(isEnabled() ? ENABLED_GLYPH : DISABLED_GLYPH)));
}

} // namespace mervak
