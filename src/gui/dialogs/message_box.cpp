#include "gui/dialogs/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace mervak {

void show_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body) {
    QMessageBox box(QMessageBox::Warning, title, heading, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(body);
    box.exec();
}

bool ask_question(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body, const QString& yes_text, const QString& no_text) {
    QMessageBox box(QMessageBox::Question, title, heading, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(body);
    box.addButton(no_text, QMessageBox::RejectRole);
    QPushButton* yes = box.addButton(yes_text, QMessageBox::AcceptRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace mervak
