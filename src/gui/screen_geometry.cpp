#include "gui/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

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

QSize capped_to(const QSize& wanted, const QRect& area) {
    return QSize(std::min(wanted.width(), area.width()), std::min(wanted.height(), area.height()));
}

namespace {
// Floor division, so a negative remainder rounds towards the area's left/top.
int floor_half(int value) {
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}
} // namespace

QRect centred_in(const QSize& size, const QRect& area) {
    const QSize fitted = capped_to(size, area);
    return QRect(QPoint(area.x() + floor_half(area.width() - fitted.width()),
                        area.y() + floor_half(area.height() - fitted.height())),
                 fitted);
}

QRect kept_within(const QRect& rect, const QRect& area) {
    const QSize fitted = capped_to(rect.size(), area);
    const int x = std::clamp(rect.x(), area.x(), area.x() + area.width() - fitted.width());
    const int y = std::clamp(rect.y(), area.y(), area.y() + area.height() - fitted.height());
    return QRect(QPoint(x, y), fitted);
}

} // namespace mervak
