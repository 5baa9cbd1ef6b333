/*
 * Builds the copy chooser around one model that holds the choice for every duplicate set; the list
 * view, the Select menu and both footer buttons all work on that model. "Copy Selected Files"
 * gathers one path per set, stops at the first set without a choice, and otherwise asks for a
 * confirmation. Only a "Yes" stores the gathered paths in selected_files and accepts; Cancel
 * empties them and rejects.
 */
#include "gui/dialogs/select_copy_files_dialog.h"

#include "gui/dialogs/message_box.h"
#include "utils/guarded.h"

#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.select_copy_files_dialog")

// The sets list's minimum height in design pixels, as the move-aside chooser's.
constexpr int SETS_LIST_MINIMUM_HEIGHT = 320;

} // namespace

const QString SelectCopyFilesDialog::INTRO = QStringLiteral(
    "These files have identical content and will be copied once. Your source holds several "
    "copies of each, so choose which copy to use — only one copy of each file is copied.");

SelectCopyFilesDialog::SelectCopyFilesDialog(const DuplicateSets& sets_by_hash, QWidget* parent,
                                             PreparedSets prepared)
    : MervakDialog(QStringLiteral("Select Files to Copy"), parent, 720) {
    build_body(sets_by_hash, std::move(prepared));
}

void SelectCopyFilesDialog::build_body(const DuplicateSets& sets, PreparedSets prepared) {
    add_heading(QStringLiteral("Multiple copies of unique files found"));
    add_text(INTRO);

    // The model comes first because the view and the folder menu below are both built on it.
    // `prepared` is handed on by move and is used up here.
    sets_model_ =
        new DuplicateSetsModel(sets, DuplicateSetsModel::Mode::ONE_PER_SET,
                               QStringLiteral("Select one to copy"), this, std::move(prepared));
    sets_view_ = new DuplicateSetsView(sets_model_);
    // The frame's own fitting sizes the dialog; this list is not fitted to the screen.
    sets_scroll_ = build_sets_list(sets_view_, SETS_LIST_MINIMUM_HEIGHT);

    // Both callbacks run only when the user picks a menu entry, so they reach the model through
    // the dialog's methods rather than taking it now.
    keep_rules_button = build_keep_rules_button(
        [this](KeepRule rule) { choose_in_every_set(rule); },
        [this](const QString& folder) { choose_in_every_set_in_folder(folder); }, {},
        {QStringLiteral("Use"), QStringLiteral("choose which copy to use in every set"), {}});
    // A large result's folders are listed once they are known, after the opening.
    list_folders_of(sets_model_, keep_rules_button);

    body()->addWidget(sets_scroll_, 1);
    add_footer_widget(keep_rules_button);
    connect(add_ghost_button(QStringLiteral("Cancel")), &QPushButton::clicked, this,
            [this] { guarded(lc, "Cancelling the copy choice", [this] { on_cancel(); }); });
    connect(add_primary_button(QStringLiteral("Copy Selected Files")), &QPushButton::clicked, this,
            [this] { guarded(lc, "Confirming the copy choice", [this] { on_continue(); }); });
}

void SelectCopyFilesDialog::choose_in_every_set(KeepRule rule) {
    sets_model_->choose_in_every_set(rule);
}

void SelectCopyFilesDialog::choose_in_every_set_in_folder(const QString& folder) {
    sets_model_->choose_in_every_set_in_folder(folder);
}

// Sets without a choice are skipped, so an index in the result is not a set number: of three sets
// with none chosen in the second, two paths come back.
QStringList SelectCopyFilesDialog::chosen_paths() const {
    QStringList chosen;
    chosen.reserve(sets_model_->set_count());
    for (int set = 0; set < sets_model_->set_count(); ++set) {
        const int copy = sets_model_->chosen_copy(set);
        if (copy >= 0) {
            chosen.append(sets_model_->copies(set)[copy].path);
        }
    }
    return chosen;
}

void SelectCopyFilesDialog::on_continue() {
    QStringList chosen;
    chosen.reserve(sets_model_->set_count());
    for (int set = 0; set < sets_model_->set_count(); ++set) {
        // A negative index means that no copy is chosen in this set. Unlike chosen_paths(), one
        // such set stops the whole step, and its heading tells the user which one it is.
        const int copy = sets_model_->chosen_copy(set);
        if (copy < 0) {
            open_warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Choose one file from each duplicate set"),
                         sets_model_->heading(set));
            return;
        }
        chosen.append(sets_model_->copies(set)[copy].path);
    }
    // Plain digits, no thousands separator. Asked without a loop of its own:
    // the chooser closes once "Yes" is chosen; "No" leaves it open as it was.
    open_question(this, QStringLiteral("Confirm Selection"),
                  QStringLiteral("Copy %1 file(s) to the output directory?").arg(chosen.size()),
                  QStringLiteral("Duplicates in the source will be skipped."),
                  [this, chosen](bool yes) {
                      // `chosen` was captured by value because on_continue() has already returned
                      // when the answer comes. The paths are those shown at the question, and
                      // selected_files stays untouched until "Yes".
                      if (yes) {
                          selected_files = chosen;
                          accept();
                      }
                  });
}

void SelectCopyFilesDialog::on_cancel() {
    selected_files.clear();
    reject();
}

} // namespace mervak
