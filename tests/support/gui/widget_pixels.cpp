/*
 * Renders a widget onto a transparent image and measures the area its visible pixels cover.
 */
#include "support/gui/widget_pixels.h"

#include <QWidget>

namespace mervak::test {

QImage paint_alone(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawWindowBackground is left out, since it would fill the transparent picture.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QRect ink_bounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    // Stays a null rectangle for an image without ink.
    return bounds;
}

} // namespace mervak::test
