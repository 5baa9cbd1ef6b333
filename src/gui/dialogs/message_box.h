#pragma once

// The program's message boxes, all built on the dialog frame with a badge beside
// the message. Each call builds a new dialog, runs it modally and returns after it
// has closed. Heading and body are plain text: a path or a typed text in them is
// shown exactly as written.

#include <QString>

class QWidget;

namespace mervak {

// A validation error or a failure: "!" in the danger colour, danger tone, one
// ghost "OK". Closing it any way returns as "OK" does.
void show_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = QString());

// A notice: "◆" in the accent colour, neutral tone, one ghost "OK".
void show_info(QWidget* parent, const QString& title, const QString& heading,
               const QString& body = QString());

// A two-way choice: ghost `no_text`, then the primary (default) `yes_text`. True
// only when the user chose `yes_text`; Escape or the close button give false.
bool ask_question(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = QString(), const QString& yes_text = QStringLiteral("Yes"),
                  const QString& no_text = QStringLiteral("No"));

} // namespace mervak
