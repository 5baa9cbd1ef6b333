#pragma once

// Whether a shown dialog opened as tall as its content.

#include <QString>

class QWidget;

namespace mervak::test {

// What is wrong with a dialog just shown: it is not as tall as its content at
// its width (the screen's height at most), it changes height once its posted
// events have run, or `list` does not end above `footer_button`. Empty when
// nothing is.
QString dialog_fit_fault(QWidget* dialog, QWidget* list, QWidget* footer_button);

} // namespace mervak::test
