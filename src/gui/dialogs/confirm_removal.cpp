#include "gui/dialogs/confirm_removal.h"

#include "gui/dialogs/base.h"
#include "gui/settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mervak {

namespace {

constexpr int CONFIRM_WIDTH = 480;

const QString PROMISE =
    QStringLiteral("You’ll be able to select which duplicates to move. No files are deleted.");
const QString OPT_OUT_HINT = QStringLiteral("You can turn this back on in File > Preferences.");

} // namespace

bool confirm_removal(QWidget* parent, const QString& lead, const QStringList& directories) {
    if (skip_remove_confirm()) {
        return true;
    }
    QPointer<MervakDialog> dialog = new MervakDialog(QStringLiteral("Confirm Move Aside"), parent,
                                                     CONFIRM_WIDTH, DialogTone::Neutral);

    // Plain text throughout (dialog_label): the lead and the list carry folder
    // names, and a name that looks like markup shows as written, one folder a line.
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(dialog_label(lead, QStringLiteral("dialogBody")));
    column->addWidget(dialog_label(directories.join(u'\n'), QStringLiteral("dialogMono")));
    column->addWidget(dialog_label(PROMISE, QStringLiteral("dialogBody")));
    column->addWidget(
        dialog_label(QStringLiteral("Do you want to continue?"), QStringLiteral("dialogEmphasis")));

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new DialogBadge(QStringLiteral("?"), QStringLiteral("accent")), 0, Qt::AlignTop);
    row->addLayout(column, 1);
    dialog->body()->addLayout(row);
    // Under the row, across the body's full width.
    dialog->body()->addWidget(dialog_label(OPT_OUT_HINT, QStringLiteral("dialogFooterNote")));

    QPointer<QCheckBox> opt_out = dialog->add_opt_out(QStringLiteral("Don’t show this again"));
    QPushButton* no = dialog->add_ghost_button(QStringLiteral("No"));
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    // "No" holds the focus, so Enter right after opening answers "No".
    dialog->set_initial_focus(no);
    QPushButton* yes = dialog->add_primary_button(QStringLiteral("Yes"));
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);

    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (accepted && opt_out && opt_out->isChecked()) {
        set_skip_remove_confirm(true);
    }
    delete dialog.data();
    return accepted;
}

} // namespace mervak
