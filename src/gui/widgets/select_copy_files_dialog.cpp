/*
 * Builds one frame of radio buttons per duplicate set, lets the user or a keep rule move the
 * choice in each, and turns the choices into a list of paths. build_set files the records and the
 * buttons of a set under the same hash and in the same sorted order; the keep rules and
 * on_continue depend on that pairing. The constructor builds all of it, so a later change to
 * duplicates_by_hash does not reach the buttons. selected_files is filled only when on_continue
 * has been confirmed.
 */
#include "gui/widgets/select_copy_files_dialog.h"

#include "gui/dialogs/message_box.h"
#include "gui/widgets/internal_duplicates_dialog.h"
#include "utils/guarded.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.select_copy_files_dialog")

} // namespace

const QString SelectCopyFilesDialog::INTRO = QStringLiteral(
    "These files have identical content and will be copied once. Your source holds several "
    "copies of each, so choose which copy to use — only one copy of each file is copied.");

SelectCopyFilesDialog::SelectCopyFilesDialog(DuplicateSets sets_by_hash, QWidget* parent)
    : MervakDialog(QStringLiteral("Select Files to Copy"), parent, 720),
      duplicates_by_hash(std::move(sets_by_hash)) {
    // Reads duplicates_by_hash, so it runs after the initialisers; sets_by_hash has been moved
    // from by then.
    build_body();
}

void SelectCopyFilesDialog::build_body() {
    add_heading(QStringLiteral("Multiple copies of unique files found"));
    add_text(INTRO);

    QList<QFrame*> frames;
    for (const auto& [hash_value, file_infos] : duplicates_by_hash) {
        frames.append(build_set(hash_value, file_infos));
    }
    // The frame's own fitting sizes the dialog; this list is not fitted to the screen.
    QScrollArea* scroll = chooser_detail::build_sets_list(frames, 320);

    keep_rules_button = build_keep_rules_button(
        [this](KeepRule rule) { choose_in_every_set(rule); },
        [this](const QString& folder) { choose_in_every_set_in_folder(folder); },
        distinct_parent_folders(duplicates_by_hash),
        {QStringLiteral("Use"), QStringLiteral("choose which copy to use in every set"), {}});

    body()->addWidget(scroll, 1);
    add_footer_widget(keep_rules_button);
    connect(add_ghost_button(QStringLiteral("Cancel")), &QPushButton::clicked, this,
            [this] { guarded(lc, "Cancelling the copy choice", [this] { on_cancel(); }); });
    connect(add_primary_button(QStringLiteral("Copy Selected Files")), &QPushButton::clicked, this,
            [this] { guarded(lc, "Confirming the copy choice", [this] { on_continue(); }); });
}

QFrame* SelectCopyFilesDialog::build_set(const QString& hash_value,
                                         const FileInfoList& file_infos) {
    auto* frame = new QFrame;
    const FileInfoList ordered = sorted_by_path(file_infos);
    // Stored in the order the buttons get below, so that an index a keep rule works out from these
    // records picks the button of the same copy.
    infos_by_hash_[hash_value] = ordered;
    QVBoxLayout* layout = chooser_detail::build_set_frame(frame, hash_value, ordered,
                                                          QStringLiteral("Select one to copy"));

    auto* group = new QButtonGroup(this);
    // Checking one button unchecks the others of its set, which is why the keep rules only ever
    // check a button and never clear one.
    group->setExclusive(true);
    CopyButtons buttons;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const DuplicateFileInfo& info = ordered[i];
        QRadioButton* button =
            chooser_detail::new_copy_radio_button(chooser_detail::copy_label(info));
        button->setObjectName(QStringLiteral("setFile"));
        button->setToolTip(chooser_detail::copy_tooltip(info));
        button->setChecked(i == 0);
        group->addButton(button);
        layout->addWidget(button);
        buttons.append({button, info.path});
    }
    button_groups_by_hash[hash_value] = {group, buttons};
    return frame;
}

// Moves each set's choice to the copy the rule picks. The lookup needs no check for a missing
// hash, because build_set fills both maps under the same keys.
void SelectCopyFilesDialog::choose_in_every_set(KeepRule rule) {
    for (auto& [hash_value, entry] : button_groups_by_hash) {
        const FileInfoList& infos = *infos_by_hash_.find(hash_value);
        const int index = kept_index(infos, rule);
        // An index outside the set's buttons, such as -1, leaves that set's choice as it was.
        if (index >= 0 && index < entry.second.size()) {
            entry.second[index].first->setChecked(true);
        }
    }
}

void SelectCopyFilesDialog::choose_in_every_set_in_folder(const QString& folder) {
    for (auto& [hash_value, entry] : button_groups_by_hash) {
        const std::optional<int> index =
            kept_index_in_folder(*infos_by_hash_.find(hash_value), folder);
        // Without an index the set keeps its present choice, so one folder can be applied after
        // another and each changes only the sets it has an answer for.
        if (index && *index < entry.second.size()) {
            entry.second[*index].first->setChecked(true);
        }
    }
}

void SelectCopyFilesDialog::on_continue() {
    QStringList chosen;
    for (const auto& [hash_value, entry] : button_groups_by_hash) {
        const CopyButtons& buttons = entry.second;
        const auto checked = std::find_if(buttons.begin(), buttons.end(),
                                          [](const auto& pair) { return pair.first->isChecked(); });
        // A set without any copies has no button to check and ends here. The dialog stays open and
        // the paths gathered so far are dropped with the local list.
        if (checked == buttons.end()) {
            show_warning(this, QStringLiteral("No Selection"),
                         QStringLiteral("Choose one file from each duplicate set"),
                         set_heading(*infos_by_hash_.find(hash_value)));
            return;
        }
        chosen.append(checked->second);
    }
    // Plain digits, no thousands separator.
    const bool yes =
        ask_question(this, QStringLiteral("Confirm Selection"),
                     QStringLiteral("Copy %1 file(s) to the output directory?").arg(chosen.size()),
                     QStringLiteral("Duplicates in the source will be skipped."));
    if (!yes) {
        return;
    }
    // Stored only after the confirmation: both early returns above leave selected_files untouched
    // and the dialog open. With three sets the question names 3 files and three paths are stored
    // here.
    selected_files = chosen;
    accept();
}

void SelectCopyFilesDialog::on_cancel() {
    // Cleared before the dialog closes, so a caller that reads the list after a rejection finds no
    // paths.
    selected_files.clear();
    reject();
}

} // namespace mervak
