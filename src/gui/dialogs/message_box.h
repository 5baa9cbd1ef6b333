#pragma once

// The program's message boxes, all built on the dialog frame with a badge beside
// the message. Each call builds a new dialog, runs it modally and returns after it
// has closed; the open_ forms show it window-modal and return at once, without an
// event loop of their own, and the dialog deletes itself once it has closed.
// Heading and body are plain text: a path or a typed text in them is shown
// exactly as written.

#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace mervak {

class MervakDialog;

// A validation error or a failure: "!" in the danger colour, danger tone, one
// ghost "OK". Closing it any way returns as "OK" does.
void show_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = QString());

// A notice: "◆" in the accent colour, neutral tone, one ghost "OK".
void show_info(QWidget* parent, const QString& title, const QString& heading,
               const QString& body = QString());

// show_warning and show_info, opened without a loop of their own.
void open_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = QString());
void open_info(QWidget* parent, const QString& title, const QString& heading,
               const QString& body = QString());

// A two-way choice: ghost `no_text`, then the primary (default) `yes_text`. True
// only when the user chose `yes_text`; Escape or the close button give false.
bool ask_question(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body = QString(), const QString& yes_text = QStringLiteral("Yes"),
                  const QString& no_text = QStringLiteral("No"));

// ask_question opened without a loop of its own: `answered` gets true only when
// the user chose `yes_text`, once the question has closed.
void open_question(QWidget* parent, const QString& title, const QString& heading,
                   const QString& body, std::function<void(bool yes)> answered,
                   const QString& yes_text = QStringLiteral("Yes"),
                   const QString& no_text = QStringLiteral("No"));

// The question of ask_question, built but not yet asked, for a caller that words
// it anew while it is open (the state it asks about changed): the labels change
// in place, so the buttons, the default and the focus stay where the user's
// answer is headed.
class Question {
public:
    Question(QWidget* parent, const QString& title, const QString& heading, const QString& body,
             const QString& yes_text, const QString& no_text);
    ~Question();
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    // Shows it modally; true only when the user chose yes. Asked once.
    bool ask();
    // New heading and body while it is open; unchanged texts change nothing. A
    // question built without a body keeps having none.
    void reword(const QString& heading, const QString& body);
    // The dialog, while it exists.
    MervakDialog* dialog() const;

private:
    QPointer<MervakDialog> dialog_;
    QPointer<QLabel> heading_;
    QPointer<QLabel> body_;
};

} // namespace mervak
