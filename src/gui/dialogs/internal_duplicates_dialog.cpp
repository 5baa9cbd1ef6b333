/*
 * Lets the user choose which copies of duplicate files to move aside and hands the choice back to
 * the caller. The constructor builds a sets model, a scrolling view of it and a footer. Ticks and
 * keep rules change the model, whose choice_changed signal brings the footer count up to date. The
 * footer buttons end the dialog through accept() or reject(), and the outcome is left in
 * files_to_move and skipped for the caller to read afterwards. The height fit measures the layout
 * with the list at its lowest height, so it needs the list to be built first.
 */
#include "gui/dialogs/internal_duplicates_dialog.h"

#include "gui/dialogs/message_box.h"
#include "gui/screen_geometry.h"
#include "gui/theme/scale.h"
#include "utils/guarded.h"

#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.internal_duplicates_dialog")

} // namespace

// -------------------------------------------------------------- chooser ----

const QString InternalDuplicatesDialog::INTRO = QStringLiteral(
    "Files with identical content (but possibly different names) were found. Select the "
    "copies you want to move to the /duplicates folder. At least one copy of each file "
    "must remain — the last copy locks automatically.");
const QString InternalDuplicatesDialog::BETWEEN_NOTE =
    QStringLiteral("After this step, files that also exist in the Compare Against folders will "
                   "be moved to /duplicates.");

InternalDuplicatesDialog::InternalDuplicatesDialog(const DuplicateSets& sets_by_hash,
                                                   QWidget* parent,
                                                   InternalDuplicatesOptions options)
    : MervakDialog(QStringLiteral("Internal Duplicates Detected"), parent, 720),
      between_directories_(options.between_directories),
      skip_summary_(std::move(options.skip_summary)) {
    // Moving skip_summary out of the options above leaves prepared untouched, so it can still be
    // handed on here.
    build_body(sets_by_hash, std::move(options.prepared));
}

void InternalDuplicatesDialog::build_body(const DuplicateSets& sets, PreparedSets prepared) {
    add_heading(QStringLiteral("Duplicate files with the same content detected"));
    add_text(INTRO);
    if (between_directories_) {
        add_text(BETWEEN_NOTE);
    }
    if (!skip_summary_.isEmpty()) {
        add_text(skip_summary_); // may name a folder: plain text
    }

    count_label = new QLabel;
    count_label->setObjectName(QStringLiteral("dialogFooterNote"));
    count_label->setTextFormat(Qt::PlainText);

    // The dialog is the model's parent and so deletes it. The prepared sets are moved in, so
    // `prepared` must not be read after this.
    sets_model_ = new DuplicateSetsModel(sets, DuplicateSetsModel::Mode::TICKS,
                                         QStringLiteral("Select the copies to move"), this,
                                         std::move(prepared));
    sets_view_ = new DuplicateSetsView(sets_model_);
    sets_scroll_ = build_sets_list(sets_view_, SETS_LIST_MINIMUM_HEIGHT);
    // One recount per change, whatever its size: the model keeps the count.
    connect(sets_model_, &DuplicateSetsModel::choice_changed, this,
            [this] { guarded(lc, "Counting the ticked copies", [this] { update_count(); }); });

    keep_rules_button = build_keep_rules_button(
        [this](KeepRule rule) { keep_in_every_set(rule); },
        [this](const QString& folder) { keep_in_every_set_in_folder(folder); }, {},
        {QStringLiteral("Keep"), QStringLiteral("choose which copy to keep in every set"),
         [this] { invert_every_set(); }});
    // A large result's folders are listed once they are known, after the opening.
    list_folders_of(sets_model_, keep_rules_button);

    // The stretch of 1 gives the list the spare height when the dialog grows.
    body()->addWidget(sets_scroll_, 1);
    add_footer_widget(keep_rules_button);
    add_footer_widget(count_label);

    // Wraps a button's action so that it runs inside guarded() under a name for the log. The inner
    // lambda copies both arguments because it outlives this call.
    auto guard = [](const char* what, auto action) {
        return [what, action] { guarded(lc, what, action); };
    };
    // Cancel Run shares its handler with Leave As Is; only Skip sets `skipped`, which is how the
    // caller tells the two rejections apart.
    if (between_directories_) {
        connect(add_ghost_button(QStringLiteral("Cancel Run")), &QPushButton::clicked, this,
                guard("Cancelling the run", [this] { on_leave_as_is(); }));
        connect(add_ghost_button(QStringLiteral("Skip")), &QPushButton::clicked, this,
                guard("Skipping the step", [this] { on_skip(); }));
    } else {
        connect(add_ghost_button(QStringLiteral("Leave As Is")), &QPushButton::clicked, this,
                guard("Leaving the duplicates", [this] { on_leave_as_is(); }));
    }
    connect(add_primary_button(QStringLiteral("Move Selected Aside")), &QPushButton::clicked, this,
            guard("Confirming the move", [this] { on_move_selected(); }));
    // Fills the label for the first time, as later texts come only with a choice_changed signal.
    update_count();
}

QStringList InternalDuplicatesDialog::selected_paths() const {
    return sets_model_->ticked_paths();
}

void InternalDuplicatesDialog::update_count() {
    // Plain digits, no thousands separator.
    count_label->setText(QStringLiteral("%1 of %2 files selected")
                             .arg(sets_model_->ticked_count())
                             .arg(sets_model_->total_copies()));
}

// Leaves the count label alone: the model's choice_changed signal updates it.
void InternalDuplicatesDialog::keep_in_every_set(KeepRule rule) {
    sets_model_->keep_in_every_set(rule);
}

void InternalDuplicatesDialog::keep_in_every_set_in_folder(const QString& folder) {
    sets_model_->keep_in_every_set_in_folder(folder);
}

void InternalDuplicatesDialog::invert_every_set() {
    sets_model_->invert_every_set();
}

// Both results are set before reject(), since the caller may read them as soon as the dialog
// finishes.
void InternalDuplicatesDialog::on_leave_as_is() {
    files_to_move.clear();
    skipped = false;
    reject();
}

void InternalDuplicatesDialog::on_skip() {
    files_to_move.clear();
    skipped = true;
    reject();
}

// Takes the ticked paths once, so the number in the question and the files handed over come from
// the same list.
void InternalDuplicatesDialog::on_move_selected() {
    const QStringList paths = selected_paths();
    // Asked without a loop of their own: the chooser closes once "Yes" is
    // chosen; otherwise it stays open as it was.
    if (paths.isEmpty()) {
        open_info(this, QStringLiteral("No Files Selected"),
                  QStringLiteral("No files were selected to move."));
        return;
    }
    // This call returns before the answer comes, so the lambda holds its own copy of the paths.
    // files_to_move is filled only on a yes, and before accept() lets the caller read it.
    open_question(
        this, QStringLiteral("Confirm Move"),
        QStringLiteral("Move %1 file(s) to the 'duplicates' folder?").arg(paths.size()),
        QStringLiteral("The files stay on disk — they are moved, not deleted, so you can restore "
                       "them."),
        [this, paths](bool yes) {
            if (yes) {
                files_to_move = paths;
                accept();
            }
        });
}

// Lowers the list to its floor, measures what the dialog then needs, and gives the list back what
// the screen has left. At a scale of 1, a need of 500 on a 600-pixel-high screen leaves 100, so
// the list's minimum is 220; on 800 it would be 420 and is capped at 320. With nothing to spare it
// stays at 120.
void InternalDuplicatesDialog::fit_height_to_content() {
    const int floor = px(SETS_LIST_FLOOR_HEIGHT);
    sets_scroll_->setMinimumHeight(floor);
    QLayout* outer = layout();
    // Drops the layout's cached sizes, which could still count the list at its earlier minimum.
    outer->invalidate();
    // Wrapped text needs more height in a narrower dialog, so the current width is used where the
    // layout supports it; -1 selects the plain minimum size below.
    int at_floor = outer->hasHeightForWidth() ? outer->totalMinimumHeightForWidth(width()) : -1;
    if (at_floor < 0) {
        at_floor = outer->totalMinimumSize().height();
    }
    const int spare = std::max(0, available_screen_geometry(this).height() - at_floor);
    // Real pixels, not recorded: the next show fits again from the design value.
    sets_scroll_->setMinimumHeight(std::min(px(SETS_LIST_MINIMUM_HEIGHT), floor + spare));
    // Applies the new minimum to the layout before the base class fits the dialog to it.
    outer->activate();
    MervakDialog::fit_height_to_content();
}

} // namespace mervak
