#pragma once

// Tooltips that show paths and typed text exactly: Qt guesses rich text from
// the text itself, so a name like "<b>x</b>" would lose its tags.

#include <QString>
#include <QStringList>

class QTextEdit;

namespace mervak {

// The tooltip text that shows `text` literally (unchanged when Qt would not
// take it for rich text).
QString plain_tooltip(const QString& text);

// Appends `line` to a log view as its own paragraph, as plain text, and scrolls
// to the end.
void append_plain_line(QTextEdit* log, const QString& line);
// The same, leaving the view's scrolling alone.
void insert_plain_line(QTextEdit* log, const QString& line);

// The log view's paragraphs, oldest first; none for an empty view.
QStringList plain_lines(const QTextEdit* log);

} // namespace mervak
