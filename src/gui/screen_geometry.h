#pragma once

// The available areas of the screens (less task bars and docks), in
// virtual-desktop coordinates.

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

namespace mervak {

// The available area of the screen under the centre of `widget`, else of the
// primary screen. With no screen at all there is nothing to cap against: the
// result is then the largest rectangle a widget may have.
QRect available_screen_geometry(const QWidget* widget);

// The available area of every connected screen, in the system's order; built anew
// on every call.
QList<QRect> connected_screen_geometries();

// `wanted`, each side cut to at most the area's.
QSize capped_to(const QSize& wanted, const QRect& area);

// A window of `size` (cut to the area) centred on `area`; halves round down.
QRect centred_in(const QSize& size, const QRect& area);

// `rect` cut to the area's size, then moved just far enough to lie inside it; a
// rectangle already inside is returned as it is.
QRect kept_within(const QRect& rect, const QRect& area);

} // namespace mervak
