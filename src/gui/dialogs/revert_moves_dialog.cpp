#include "gui/dialogs/revert_moves_dialog.h"

#include "gui/theme/scale.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/guarded.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QListWidget>
#include <QListWidgetItem>
#include <QLocale>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.revert_moves_dialog")

// What the user reads when the history folder cannot be made or listed.
QString reason_of(const std::exception& e) {
    if (const auto* os = dynamic_cast<const OsError*>(&e)) {
        return QString::fromStdString(os->os_text()) + QStringLiteral(": ") +
               from_native_path(os->path());
    }
    const QString text = exception_text(e);
    return text.isEmpty() ? exception_type_name(e) : text;
}

} // namespace

const QString RevertMovesDialog::INTRO = QStringLiteral(
    "Each entry is one run of Move Duplicates. Reverting moves those files back to where they "
    "came from \u2014 it never overwrites a file and never deletes one. Anything whose original "
    "place is now occupied is left where it is and reported. A duplicates folder left empty "
    "afterwards is removed.");
const QString RevertMovesDialog::EMPTY = QStringLiteral(
    "No moves have been recorded yet. The last 20 runs that move files appear here.");
const QString RevertMovesDialog::UNREADABLE =
    QStringLiteral("The move history cannot be read, so no run can be reverted.");

QString format_run_start(const Run& record) {
    // The C locale keeps the month's English abbreviation whatever the system's.
    return QLocale::c().toString(record.started.to_qdatetime().toLocalTime(),
                                 QStringLiteral("dd MMM yyyy, HH:mm"));
}

QString describe(const Run& record) {
    const QString folders = record.roots.isEmpty() ? QStringLiteral("unknown folders")
                                                   : record.roots.join(QStringLiteral(", "));
    QString row = format_run_start(record) + QStringLiteral(" \u00B7 ") +
                  group_thousands(record.moves.size()) + QStringLiteral(" files");
    if (record.is_reverted()) {
        row += QStringLiteral(" \u00B7 reverted");
    }
    return row + u'\n' + folders;
}

RevertMovesDialog::RevertMovesDialog(QWidget* parent)
    : MervakDialog(QStringLiteral("Revert Moves"), parent, REVERT_DIALOG_WIDTH) {
    try {
        runs = list_runs();
    } catch (const std::exception& e) {
        // Not caught, the failure would end the program from inside a menu command.
        log_failure(lc(), QStringLiteral("Could not list the move history"), e);
        load_error = reason_of(e);
    }
    build_body();
}

void RevertMovesDialog::build_body() {
    add_heading(QStringLiteral("Undo a previous run"));
    auto add_close = [this] {
        connect(add_ghost_button(QStringLiteral("Close")), &QPushButton::clicked, this,
                &QDialog::reject);
    };
    if (!load_error.isEmpty()) {
        set_tone(DialogTone::Danger);
        add_text(UNREADABLE, TextEmphasis::Emphasised);
        add_text(load_error);
        add_close();
        return;
    }
    if (runs.isEmpty()) {
        add_text(EMPTY);
        add_close();
        return;
    }
    add_text(INTRO);
    list = new QListWidget();
    list->setObjectName(QStringLiteral("revertRuns"));
    set_scaled_minimum_height(list, REVERT_LIST_MINIMUM_HEIGHT);
    for (const Run& run : runs) {
        // Item texts are plain: a folder name is never read as markup.
        auto* item = new QListWidgetItem(describe(run), list);
        item->setData(Qt::UserRole, QVariant::fromValue(run));
    }
    list->setCurrentRow(0);
    body()->addWidget(list, 1);
    add_close();
    connect(
        add_primary_button(QStringLiteral("Revert Selected")), &QPushButton::clicked, this,
        [this] { guarded(lc, "Choosing the run to revert", [this] { on_revert_selected(); }); });
}

void RevertMovesDialog::on_revert_selected() {
    if (list == nullptr) {
        return;
    }
    QListWidgetItem* item = list->currentItem();
    if (item == nullptr) {
        return;
    }
    chosen = item->data(Qt::UserRole).value<Run>();
    accept();
}

} // namespace mervak
