#pragma once

// "Preferences": whether to ask before moving duplicates aside (the way back
// from the confirmation's "Don’t show this again"), the list of keyboard
// shortcuts read from the one shortcut table, and the help links.

#include "gui/dialogs/base.h"
#include "gui/dialogs/help_links.h"

#include <QList>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QPushButton;

namespace mervak {

class LinkFallbackLine;

inline constexpr char ASK_BEFORE_MOVING_TEXT[] = "Ask before moving duplicates aside";

class PreferencesDialog : public MervakDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    // Ticked while the confirmation is asked: the stored opt-out, inverted. Each
    // toggle is stored at once; closing stores nothing.
    QCheckBox* ask_before_moving() const { return ask_before_moving_; }
    // One button per help link, in the order of help_links().
    const QList<QPushButton*>& link_buttons() const { return link_buttons_; }
    QPushButton* close_action() const { return close_; }
    LinkFallbackLine* link_fallback() const { return link_fallback_; }

    // The read-only list of every shortcut ("shortcutList"): description on the
    // left, its first key sequence as the platform writes it on the right.
    static QFrame* shortcut_list();

private:
    static void on_ask_before_moving_toggled(bool asks);
    QHBoxLayout* help_link_row(const HelpLink& link);
    void open_help_link(const HelpLink& link);

    QCheckBox* ask_before_moving_ = nullptr;
    QList<QPushButton*> link_buttons_;
    QPushButton* close_ = nullptr;
    LinkFallbackLine* link_fallback_ = nullptr;
};

// The File menu's "Preferences…": a new dialog on `parent`, run modally,
// released when it has closed.
void open_preferences(QWidget* parent);

} // namespace mervak
