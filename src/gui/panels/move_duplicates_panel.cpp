#include "gui/panels/move_duplicates_panel.h"

#include "gui/dialogs/confirm_removal.h"
#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/dialogs/message_box.h"
#include "gui/dialogs/revert_moves_dialog.h"
#include "gui/panels/directory_checks.h"
#include "gui/panels/panel_helpers.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/duplicate_sets_view.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/primary_button.h"
#include "gui/workers/move_duplicates_worker.h"
#include "utils/guarded.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <optional>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.panels.move_duplicates_panel")

// What the chooser shows is made where the sets are found, not on the window thread.
MoveRun::Factories with_rows_for_the_chooser(MoveRun::Factories factories) {
    factories.analysis = [analysis = std::move(factories.analysis)](const QStringList& directories,
                                                                    bool include_hidden,
                                                                    bool use_ignore_list) {
        std::unique_ptr<AnalyzeDuplicatesWorker> worker =
            analysis(directories, include_hidden, use_ignore_list);
        if (worker) {
            worker->set_rows_maker([](const DuplicateSets& sets) {
                return QVariant::fromValue(DuplicateSetsModel::prepare(sets));
            });
        }
        return worker;
    };
    return factories;
}

} // namespace

const QString MoveDuplicatesPanel::SAFETY_LINE =
    QStringLiteral("No files are deleted \u2014 duplicates are moved aside to a <b>/duplicates</b> "
                   "folder you can review or restore.");

MoveDuplicatesPanel::MoveDuplicatesPanel(QWidget* parent) : ToolPanelBase(parent) {
    run_.set_factories(with_rows_for_the_chooser(MoveRun::Factories::real()));
    build_ui();
}

// The run object stops and waits for a running worker before its history goes.
MoveDuplicatesPanel::~MoveDuplicatesPanel() = default;

void MoveDuplicatesPanel::set_worker_factories(WorkerFactories factories) {
    run_.set_factories(with_rows_for_the_chooser(std::move(factories)));
}

// --- the panel --------------------------------------------------------------------------

void MoveDuplicatesPanel::build_ui() {
    QVBoxLayout* body = body_layout(this);

    body->addWidget(new HintLine(CONTENT_HINT));

    auto* config_row = new QHBoxLayout();
    config_row->setSpacing(14);
    config_row->addWidget(build_mode_card());
    config_row->addWidget(build_options_card());
    body->addLayout(config_row);
    stack_when_narrow(config_row);

    auto* selector_row = new QHBoxLayout();
    selector_row->setSpacing(14);
    selector_row->addWidget(build_source_card());
    selector_row->addWidget(build_reference_card());
    body->addLayout(selector_row);
    stack_when_narrow(selector_row);

    move_btn_ = new PrimaryButton(QStringLiteral("Move Duplicates Aside"));
    body->addWidget(move_btn_);
    auto* safety = new HintLine(SAFETY_LINE, HintPlacement::Centered);
    // On one line where it fits; a narrow window breaks it instead of scrolling.
    safety->label()->setWordWrap(true);
    body->addWidget(safety);

    progress_strip_ = new InlineProgress(nullptr, false);
    body->addWidget(progress_strip_);

    body->addWidget(make_operation_log_card(log_display_), 1);

    set_progress_strip(progress_strip_);
    set_run_button(move_btn_, [this] { start_move_duplicates(); });
}

QWidget* MoveDuplicatesPanel::build_mode_card() {
    auto* card = new Card(QStringLiteral("Operation Mode"));
    mode_same_dir_ =
        new QRadioButton(QStringLiteral("Move duplicates aside within same directories"));
    mode_same_dir_->setToolTip(QStringLiteral(
        "Find and move aside duplicate files within the 'Move Duplicates Aside From' directories"));
    // Checked before it is connected: building the tab never runs on_mode_changed.
    mode_same_dir_->setChecked(true);
    connect(mode_same_dir_, &QRadioButton::toggled, this, [this](bool checked) {
        guarded(lc, "Switching the mode", [this, checked] { on_mode_changed(checked); });
    });
    // The two buttons share a parent and exclude each other by themselves.
    mode_between_dirs_ =
        new QRadioButton(QStringLiteral("Move duplicates aside between directories"));
    mode_between_dirs_->setToolTip(QStringLiteral(
        "Move aside files from 'Move Duplicates Aside From' that exist in 'Compare Against'"));
    card->body()->addWidget(mode_same_dir_);
    card->body()->addWidget(mode_between_dirs_);
    card->body()->addStretch();
    return card;
}

QWidget* MoveDuplicatesPanel::build_options_card() {
    auto* card = new Card(QStringLiteral("Options"));
    const ScanFilterBoxes filters = make_scan_filter_boxes();
    include_hidden_checkbox_ = filters.include_hidden;
    use_ignore_list_checkbox_ = filters.use_ignore_list;
    remove_empty_folders_checkbox_ = new QCheckBox(QStringLiteral("Remove empty folders"));
    remove_empty_folders_checkbox_->setChecked(true);
    remove_empty_folders_checkbox_->setToolTip(
        QStringLiteral("After moving, remove folders left with no files inside the 'Move "
                       "Duplicates Aside From' directories"));
    card->body()->addWidget(include_hidden_checkbox_);
    card->body()->addWidget(use_ignore_list_checkbox_);
    card->body()->addWidget(remove_empty_folders_checkbox_);
    card->body()->addStretch();
    return card;
}

QWidget* MoveDuplicatesPanel::build_source_card() {
    auto* card = new Card(QStringLiteral("Move Duplicates Aside From"));
    dirs_to_clean_ = new DirectorySelector();
    card->body()->addWidget(dirs_to_clean_);
    return card;
}

QWidget* MoveDuplicatesPanel::build_reference_card() {
    card_reference_ = new Card(QStringLiteral("Compare Against (Reference)"));
    dirs_to_compare_ = new DirectorySelector();
    card_reference_->body()->addWidget(dirs_to_compare_);
    card_reference_->hide();
    return card_reference_;
}

void MoveDuplicatesPanel::on_mode_changed(bool checked) {
    card_reference_->setVisible(!checked);
}

QStringList MoveDuplicatesPanel::log_lines() const {
    return plain_lines(log_display_);
}

void MoveDuplicatesPanel::append_log(const QString& line) {
    append_log_line(log_display_, line);
}

// --- what the run tells the tab ---------------------------------------------------------

MoveRun::OptionBoxes MoveDuplicatesPanel::option_boxes() const {
    return {include_hidden_checkbox_->isChecked(), use_ignore_list_checkbox_->isChecked(),
            remove_empty_folders_checkbox_->isChecked()};
}

void MoveDuplicatesPanel::log_skips(const SkipCounts& skips) {
    mervak::log_skips(log_display_, skips);
}

void MoveDuplicatesPanel::show_stage(BaseWorker& worker, const QString& step) {
    watch_worker(&worker);
    progress_strip_->begin_step(step);
    on_result(&worker, [this](const QVariant& result) { run_.stage_finished(result); });
    start_worker();
}

void MoveDuplicatesPanel::ask_chooser(const MoveRun::ChooserQuestion& question) {
    ask_user<InternalDuplicatesDialog>(
        [this, question] {
            return new InternalDuplicatesDialog(run_.sets_to_choose(), this,
                                                {question.between_directories,
                                                 question.skip_summary,
                                                 question.prepared.value<PreparedSets>()});
        },
        [this](InternalDuplicatesDialog& chooser, int result) {
            run_.chosen(
                {result == QDialog::Accepted, chooser.get_files_to_move(), chooser.skipped});
        });
}

void MoveDuplicatesPanel::log_error_line(const QString& message) {
    append_log(QStringLiteral("ERROR: ") + message);
}

// --- starting a run ---------------------------------------------------------------------

void MoveDuplicatesPanel::begin(const QString& message) {
    begin_run();
    log_display_->clear();
    append_log(message);
    progress_strip_->start(message);
}

void MoveDuplicatesPanel::begin_moves(const QString& message, MoveRun::Flow flow) {
    begin(message);
    run_.start_moves(flow);
}

void MoveDuplicatesPanel::start_move_duplicates() {
    if (run_blocked_by_other_tab()) {
        return;
    }
    if (run_.under_way()) {
        return; // the button is off during a run; a queued click changes nothing
    }
    // Both lists are taken before any check; the reference set only in the
    // between mode, read once here.
    const QStringList clean = dirs_to_clean_->get_directories();
    const bool within = mode_same_dir_->isChecked();
    const QStringList compare = within ? QStringList() : dirs_to_compare_->get_directories();
    run_.take_folders(clean, within ? std::nullopt : std::optional<QStringList>(compare));
    if (within) {
        start_within_directories(clean);
    } else {
        start_between_directories(clean, compare);
    }
}

bool MoveDuplicatesPanel::duplicates_folder_elsewhere(const QStringList& clean) {
    // Asked again when the run begins; here it spares the analysis.
    const std::optional<QString> refused = MoveDuplicatesWorker::duplicates_on_other_volume(clean);
    if (refused) {
        show_warning(this, QStringLiteral("Duplicates folder on another drive"),
                     QStringLiteral("Files cannot be moved aside into it."), *refused);
    }
    return refused.has_value();
}

void MoveDuplicatesPanel::start_within_directories(const QStringList& clean) {
    if (clean.isEmpty()) {
        show_warning(this, QStringLiteral("No directories selected"),
                     QStringLiteral("Please select at least one directory to move duplicates "
                                    "aside from."));
        return;
    }
    if (!directories_pass_checks(this, {DirectoryGroup{QStringLiteral("this set"), clean}}) ||
        duplicates_folder_elsewhere(clean)) {
        return;
    }
    if (!confirm_removal(
            this, QStringLiteral("This will find and move aside duplicate files within:"), clean)) {
        return;
    }
    begin_moves(QStringLiteral("Starting analysis for duplicates within directories\u2026"),
                MoveRun::Flow::WITHIN);
}

void MoveDuplicatesPanel::start_between_directories(const QStringList& clean,
                                                    const QStringList& compare) {
    if (clean.isEmpty() || compare.isEmpty()) {
        show_warning(this, QStringLiteral("No directories selected"),
                     QStringLiteral("Please select directories for both 'Move Duplicates Aside "
                                    "From' and 'Compare Against'."));
        return;
    }
    if (!directories_pass_checks(
            this, {DirectoryGroup{QStringLiteral("the Move Duplicates Aside From set"), clean},
                   DirectoryGroup{QStringLiteral("the Compare Against set"), compare, false}}) ||
        duplicates_folder_elsewhere(clean)) {
        return;
    }
    const QString lead =
        QStringLiteral("This will move duplicate files aside to a /duplicates folder from:\n") +
        clean.join(u'\n') + QStringLiteral("\n\nwhen the same content already exists in:");
    if (!confirm_removal(this, lead, compare)) {
        return;
    }
    begin_moves(QStringLiteral("Starting analysis of input directories\u2026"),
                MoveRun::Flow::BETWEEN);
}

// --- the revert -------------------------------------------------------------------------

void MoveDuplicatesPanel::start_revert(const RunSummary& record) {
    if (run_.under_way()) {
        // Two runs at once would share the strip, the worker and the history.
        qCWarning(lc, "A revert was asked for while a run is under way; refused");
        return;
    }
    start_guarded([this, &record] {
        begin(QStringLiteral("Reverting the run from ") + format_run_start(record) + u'\u2026');
        run_.start_revert(record);
    });
}

} // namespace mervak
