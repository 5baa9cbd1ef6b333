#include "gui/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mervak {

QRect available_screen_geometry(const QWidget* widget) {
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    return screen->availableGeometry();
}

QList<QRect> connected_screen_geometries() {
    QList<QRect> areas;
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        areas.append(screen->availableGeometry());
    }
    return areas;
}

} // namespace mervak
