#include "gui/dialogs/preferences_dialog.h"

#include "gui/dialogs/link_fallback.h"
#include "gui/settings.h"
#include "gui/shortcuts.h"
#include "gui/theme/scale.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mervak {

namespace {

constexpr int PREFERENCES_WIDTH = 480;
// Extra room before the second and third sections, on top of the body's spacing.
constexpr int SECTION_GAP = 10;
constexpr int SHORTCUT_COLUMN_GAP = 16;
constexpr int SHORTCUT_ROW_GAP = 6;
constexpr int LINK_SPACING = 8;

QLabel* plain_label(const QString& text, const QString& object_name) {
    auto* label = new QLabel(text);
    label->setObjectName(object_name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent)
    : MervakDialog(QStringLiteral("Preferences"), parent, PREFERENCES_WIDTH) {
    // The gaps are fixed spacers, which a later zoom pass leaves alone: they are
    // taken to the zoom in force now, as the dialog is built for each opening.
    QVBoxLayout* column = add_scrolling_column(this);
    column->addWidget(section_label(QStringLiteral("CONFIRMATIONS")));
    ask_before_moving_ = new QCheckBox(QLatin1String(ASK_BEFORE_MOVING_TEXT));
    ask_before_moving_->setChecked(!skip_remove_confirm());
    // Connected only now, so building the dialog stores nothing.
    connect(ask_before_moving_, &QCheckBox::toggled, this,
            &PreferencesDialog::on_ask_before_moving_toggled);
    column->addWidget(ask_before_moving_);

    column->addSpacing(px(SECTION_GAP));
    column->addWidget(section_label(QStringLiteral("KEYBOARD SHORTCUTS")));
    column->addWidget(shortcut_list());

    column->addSpacing(px(SECTION_GAP));
    column->addWidget(section_label(QStringLiteral("HELP")));
    link_fallback_ = new LinkFallbackLine;
    auto* links = new QVBoxLayout;
    links->setSpacing(LINK_SPACING);
    for (const HelpLink& link : help_links()) {
        links->addLayout(help_link_row(link));
    }
    column->addLayout(links);
    column->addWidget(link_fallback_);

    close_ = add_ghost_button(QStringLiteral("Close"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    set_initial_focus(ask_before_moving_);
}

void PreferencesDialog::on_ask_before_moving_toggled(bool asks) {
    set_skip_remove_confirm(!asks);
}

QFrame* PreferencesDialog::shortcut_list() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("shortcutList"));
    // Reached by Tab so that a screen reader reads the whole list at once.
    frame->setFocusPolicy(Qt::TabFocus);
    frame->setAccessibleName(QStringLiteral("Keyboard shortcuts"));

    auto* grid = new QGridLayout(frame);
    // Two different spacings: the zoom pass leaves this grid as built.
    grid->setHorizontalSpacing(px(SHORTCUT_COLUMN_GAP));
    grid->setVerticalSpacing(px(SHORTCUT_ROW_GAP));
    grid->setColumnStretch(0, 1);

    QStringList spoken;
    int row = 0;
    for (const Shortcut* shortcut : ALL_SHORTCUTS) {
        const QString keys = shortcut->display();
        grid->addWidget(plain_label(shortcut->description, QStringLiteral("dialogBody")), row, 0);
        grid->addWidget(plain_label(keys, QStringLiteral("shortcutKeys")), row, 1, Qt::AlignRight);
        spoken << shortcut->description + u' ' + keys;
        ++row;
    }
    frame->setAccessibleDescription(spoken.join(QStringLiteral(", ")));
    return frame;
}

QHBoxLayout* PreferencesDialog::help_link_row(const HelpLink& link) {
    auto* button = new QPushButton(link.label);
    button->setObjectName(QStringLiteral("siteLink"));
    button->setCursor(Qt::PointingHandCursor);
    // Each button keeps its own link.
    connect(button, &QPushButton::clicked, this, [this, link] { open_help_link(link); });
    link_buttons_ << button;
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch();
    return row;
}

void PreferencesDialog::open_help_link(const HelpLink& link) {
    link_fallback_->open(link.url, link.fallback);
    refit_around(this, link_fallback_);
}

void open_preferences(QWidget* parent) {
    exec_and_release(new PreferencesDialog(parent));
}

} // namespace mervak
