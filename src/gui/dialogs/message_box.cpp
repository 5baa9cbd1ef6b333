#include "gui/dialogs/message_box.h"

#include "gui/dialogs/base.h"
#include "gui/dialogs/held_keys.h"
#include "utils/guarded.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.message_box")

// The message boxes' badge is smaller than the badge's own default.
constexpr int MESSAGE_BADGE_SIZE = 26;

// The frame with badge, heading and (when not empty) body; no buttons yet.
MervakDialog* message_dialog(QWidget* parent, const QString& title, const QString& heading,
                             const QString& body, const QString& glyph, const QString& color_key,
                             DialogTone tone, QLabel** heading_label = nullptr,
                             QLabel** body_label = nullptr) {
    auto* dialog = new MervakDialog(title, parent, DEFAULT_DIALOG_WIDTH, tone);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    QLabel* head = dialog_label(heading, QStringLiteral("dialogHeading"));
    column->addWidget(head);
    if (heading_label != nullptr) {
        *heading_label = head;
    }
    if (!body.isEmpty()) {
        QLabel* text = dialog_label(body, QStringLiteral("dialogBody"));
        column->addWidget(text);
        if (body_label != nullptr) {
            *body_label = text;
        }
    }

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Top-aligned, so the badge stays level with the heading however tall the text.
    row->addWidget(new DialogBadge(glyph, color_key, MESSAGE_BADGE_SIZE), 0, Qt::AlignTop);
    row->addLayout(column, 1);
    dialog->body()->addLayout(row);
    return dialog;
}

// Runs the dialog modally, then deletes it unless its parent already did.
bool run_and_delete(MervakDialog* built) {
    QPointer<MervakDialog> dialog(built);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog.data();
    return accepted;
}

// Shows the dialog window-modal and returns; it deletes itself once closed.
void open_and_delete(MervakDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

MervakDialog* notice_box(QWidget* parent, const QString& title, const QString& heading,
                         const QString& body, const QString& glyph, const QString& color_key,
                         DialogTone tone) {
    MervakDialog* dialog = message_dialog(parent, title, heading, body, glyph, color_key, tone);
    QPushButton* ok = dialog->add_ghost_button(QStringLiteral("OK"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

void show_notice_box(QWidget* parent, const QString& title, const QString& heading,
                     const QString& body, const QString& glyph, const QString& color_key,
                     DialogTone tone) {
    run_and_delete(notice_box(parent, title, heading, body, glyph, color_key, tone));
}

} // namespace

void show_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body) {
    show_notice_box(parent, title, heading, body, QStringLiteral("!"), QStringLiteral("danger"),
                    DialogTone::Danger);
}

void show_info(QWidget* parent, const QString& title, const QString& heading, const QString& body) {
    show_notice_box(parent, title, heading, body, QStringLiteral("◆"), QStringLiteral("accent"),
                    DialogTone::Neutral);
}

void open_warning(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body) {
    open_and_delete(notice_box(parent, title, heading, body, QStringLiteral("!"),
                               QStringLiteral("danger"), DialogTone::Danger));
}

void open_info(QWidget* parent, const QString& title, const QString& heading, const QString& body) {
    open_and_delete(notice_box(parent, title, heading, body, QStringLiteral("◆"),
                               QStringLiteral("accent"), DialogTone::Neutral));
}

void open_question(QWidget* parent, const QString& title, const QString& heading,
                   const QString& body, std::function<void(bool yes)> answered,
                   const QString& yes_text, const QString& no_text) {
    MervakDialog* dialog = message_dialog(parent, title, heading, body, QStringLiteral("?"),
                                          QStringLiteral("accent"), DialogTone::Neutral);
    QPushButton* no = dialog->add_ghost_button(no_text);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton* yes = dialog->add_primary_button(yes_text);
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    if (answered) {
        QObject::connect(
            dialog, &QDialog::finished, dialog, [answered = std::move(answered)](int result) {
                guarded(lc, "Answering a question", [&] { answered(result == QDialog::Accepted); });
            });
    }
    open_and_delete(dialog);
}

bool ask_question(QWidget* parent, const QString& title, const QString& heading,
                  const QString& body, const QString& yes_text, const QString& no_text) {
    return Question(parent, title, heading, body, yes_text, no_text).ask();
}

Question::Question(QWidget* parent, const QString& title, const QString& heading,
                   const QString& body, const QString& yes_text, const QString& no_text) {
    QLabel* head = nullptr;
    QLabel* text = nullptr;
    dialog_ = message_dialog(parent, title, heading, body, QStringLiteral("?"),
                             QStringLiteral("accent"), DialogTone::Neutral, &head, &text);
    heading_ = head;
    body_ = text;
    QPushButton* no = dialog_->add_ghost_button(no_text);
    QObject::connect(no, &QPushButton::clicked, dialog_, &QDialog::reject);
    QPushButton* yes = dialog_->add_primary_button(yes_text);
    QObject::connect(yes, &QPushButton::clicked, dialog_, &QDialog::accept);
}

Question::~Question() {
    delete dialog_.data(); // unless its parent already did
}

bool Question::ask() {
    if (dialog_.isNull()) {
        return false;
    }
    const bool accepted = dialog_->exec() == QDialog::Accepted;
    delete dialog_.data();
    return accepted;
}

void Question::reword(const QString& heading, const QString& body) {
    if (dialog_.isNull() ||
        (heading_ && heading_->text() == heading && body_ && body_->text() == body)) {
        return;
    }
    if (heading_) {
        heading_->setText(heading);
    }
    if (body_) {
        body_->setText(body);
    }
    if (dialog_->isVisible()) {
        dialog_->fit_height_to_content();
    }
    // The answer to the new wording is one the user gives after reading it.
    forget_keys_down(dialog_);
}

MervakDialog* Question::dialog() const {
    return dialog_.data();
}

} // namespace mervak
