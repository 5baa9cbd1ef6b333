#pragma once

// Pictures of what a widget paints by itself, for pixel checks in widget tests.

#include <QImage>
#include <QRect>

class QWidget;

namespace mervak::test {

// The widget (and its children) painted onto a transparent picture of its size,
// without the window background: only what it paints itself leaves ink.
QImage paint_alone(QWidget* widget);

// The smallest rectangle holding every pixel with any ink (alpha above 0).
QRect ink_bounds(const QImage& image);

} // namespace mervak::test
