#pragma once

// "Request a Feature": where to write and with which subject, each with a Copy
// button, what is worth including, and a button that opens a new mail in the
// user's mail app. The dialog sends nothing itself.

#include "gui/dialogs/base.h"

class QAbstractAnimation;
class QHBoxLayout;
class QPushButton;

namespace mervak {

class LinkFallbackLine;

inline constexpr char FEATURE_REQUEST_SUBJECT[] = "Request feature";
// How long a Copy button reads "Copied" after its last click.
inline constexpr int COPIED_FEEDBACK_MS = 1600;

// "mailto:<support mailbox>?subject=Request%20feature".
QString feature_request_mail_link();

class RequestFeatureDialog : public MervakDialog {
    Q_OBJECT
public:
    explicit RequestFeatureDialog(QWidget* parent = nullptr);

    QPushButton* open_email_action() const { return open_email_; }
    QPushButton* close_action() const { return close_; }
    // The Copy buttons of the "TO" and "SUBJECT" rows.
    QPushButton* copy_address_button() const { return copy_address_; }
    QPushButton* copy_subject_button() const { return copy_subject_; }
    LinkFallbackLine* link_fallback() const { return link_fallback_; }

    // Puts `text` on the clipboard, shows "Copied" on `button` and starts
    // `reset_pause` again from zero; its end shows "Copy" again. The pause runs
    // on the animation clock, so a test can move its time by hand.
    static void copy(QPushButton* button, const QString& text, QAbstractAnimation* reset_pause);

private:
    QHBoxLayout* copy_row(const QString& label_text, const QString& value_text,
                          QPushButton** button_out);
    void on_open_email_app();

    QPushButton* open_email_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* copy_address_ = nullptr;
    QPushButton* copy_subject_ = nullptr;
    LinkFallbackLine* link_fallback_ = nullptr;
};

// The Help menu's "Request Feature": a new dialog on `parent`, run modally,
// released when it has closed.
void open_request_feature(QWidget* parent);

} // namespace mervak
