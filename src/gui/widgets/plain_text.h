#pragma once

// Tooltips that show paths and typed text exactly: Qt guesses rich text from
// the text itself, so a name like "<b>x</b>" would lose its tags.

#include <QString>

namespace mervak {

// The tooltip text that shows `text` literally (unchanged when Qt would not
// take it for rich text).
QString plain_tooltip(const QString& text);

} // namespace mervak
