#pragma once

// Style-sheet rules that read an object name or a dynamic property apply only
// after a re-polish; these helpers do exactly that and touch nothing else, so a
// look that changes with a property never moves anything.

#include <QVariant>

class QWidget;

namespace mervak {

// The widget's style unpolishes and then polishes it.
void repolish(QWidget* widget);

// Sets the dynamic property `name` to `value`, then re-polishes the widget.
void set_style_property(QWidget* widget, const char* name, const QVariant& value);

} // namespace mervak
