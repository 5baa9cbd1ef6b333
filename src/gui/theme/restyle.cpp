#include "gui/theme/restyle.h"

#include <QStyle>
#include <QWidget>

namespace mervak {

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void set_style_property(QWidget* widget, const char* name, const QVariant& value) {
    widget->setProperty(name, value);
    repolish(widget);
}

} // namespace mervak
