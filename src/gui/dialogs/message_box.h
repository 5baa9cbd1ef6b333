#pragma once

// Stand-in message boxes until the dialog kit lands (same calls).

#include <QString>

class QWidget;

namespace mervak {

void show_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = {});
bool ask_question(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = {}, const QString& yes_text = QStringLiteral("Yes"),
                  const QString& no_text = QStringLiteral("No"));

} // namespace mervak
