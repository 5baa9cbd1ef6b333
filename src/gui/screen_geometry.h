#pragma once

// The available areas of the screens (less task bars and docks), in
// virtual-desktop coordinates.

#include <QList>
#include <QRect>

class QWidget;

namespace mervak {

// The available area of the screen under the centre of `widget`, else of the
// primary screen. With no screen at all there is nothing to cap against: the
// result is then the largest rectangle a widget may have.
QRect available_screen_geometry(const QWidget* widget);

// The available area of every connected screen, in the system's order; built anew
// on every call.
QList<QRect> connected_screen_geometries();

} // namespace mervak
