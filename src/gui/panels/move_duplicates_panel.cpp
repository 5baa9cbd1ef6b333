#include "gui/panels/move_duplicates_panel.h"

#include "gui/dialogs/confirm_removal.h"
#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/dialogs/message_box.h"
#include "gui/dialogs/revert_moves_dialog.h"
#include "gui/panels/directory_checks.h"
#include "gui/panels/panel_helpers.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/primary_button.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.panels.move_duplicates_panel")

} // namespace

const QString MoveDuplicatesPanel::FIRST_OF_TWO_STEPS = QStringLiteral("Step 1 of 2");
const QString MoveDuplicatesPanel::SECOND_OF_TWO_STEPS = QStringLiteral("Step 2 of 2");
const QString MoveDuplicatesPanel::SAFETY_LINE =
    QStringLiteral("No files are deleted \u2014 duplicates are moved aside to a <b>/duplicates</b> "
                   "folder you can review or restore.");

MoveDuplicatesPanel::MoveDuplicatesPanel(QWidget* parent) : ToolPanelBase(parent) {
    build_ui();
}

// The run object stops and waits for a running worker before its history goes.
MoveDuplicatesPanel::~MoveDuplicatesPanel() = default;

void MoveDuplicatesPanel::set_worker_factories(WorkerFactories factories) {
    run_.set_factories(std::move(factories));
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

// --- the run machinery ------------------------------------------------------------------

bool MoveDuplicatesPanel::begin(const QString& message, MoveRun::Flow flow,
                                const QStringList& changed, const QStringList& reference) {
    begin_run();
    log_display_->clear();
    append_log(message);
    progress_strip_->start(message);
    // Named after this moment; the file itself appears with the first record.
    // The locks come first of all: a run that another one is in the way of ends
    // now, before its analysis and its chooser.
    if (const std::optional<QString> refused = run_.prepare(flow, changed, reference)) {
        on_error(*refused);
        return false;
    }
    return true;
}

void MoveDuplicatesPanel::run_stage(std::unique_ptr<BaseWorker> worker, ResultHandler on_finished,
                                    const QString& step) {
    BaseWorker* raw = adopt_worker(std::move(worker)); // none: refused out of order, fails
    progress_strip_->begin_step(step);
    // Each result handler says itself what a stop asked for before it means.
    on_worker(raw, &BaseWorker::job_finished,
              [this, on_finished](const QVariant& result) { (this->*on_finished)(result); });
    start_worker();
}

void MoveDuplicatesPanel::fail_run(const QString& message) {
    if (!run_active()) {
        return;
    }
    run_.tell_worker_to_stop(); // the end waits for its thread
    on_error(message);
}

void MoveDuplicatesPanel::log_error_line(const QString& message) {
    append_log(QStringLiteral("ERROR: ") + message);
}

// --- starting a move run ----------------------------------------------------------------

void MoveDuplicatesPanel::start_move_duplicates() {
    if (run_blocked_by_other_tab()) {
        return;
    }
    if (run_active()) {
        return; // the button is off during a run; a queued click changes nothing
    }
    run_.set_dirs_clean(dirs_to_clean_->get_directories());
    if (mode_same_dir_->isChecked()) {
        start_within_directories();
    } else {
        start_between_directories();
    }
}

void MoveDuplicatesPanel::start_within_directories() {
    const QStringList clean = *run_.dirs_clean();
    if (clean.isEmpty()) {
        show_warning(this, QStringLiteral("No directories selected"),
                     QStringLiteral("Please select at least one directory to move duplicates "
                                    "aside from."));
        return;
    }
    if (!directories_pass_checks(this, {DirectoryGroup{QStringLiteral("this set"), clean}})) {
        return;
    }
    if (!confirm_removal(
            this, QStringLiteral("This will find and move aside duplicate files within:"), clean)) {
        return;
    }
    if (!begin(QStringLiteral("Starting analysis for duplicates within directories\u2026"),
               MoveRun::Flow::WITHIN, clean)) {
        return;
    }
    run_stage(analyze_worker(clean), &MoveDuplicatesPanel::on_within_analysis_finished);
}

void MoveDuplicatesPanel::start_between_directories() {
    run_.set_dirs_compare(dirs_to_compare_->get_directories());
    const QStringList clean = *run_.dirs_clean();
    const QStringList compare = *run_.dirs_compare();
    if (clean.isEmpty() || compare.isEmpty()) {
        show_warning(this, QStringLiteral("No directories selected"),
                     QStringLiteral("Please select directories for both 'Move Duplicates Aside "
                                    "From' and 'Compare Against'."));
        return;
    }
    if (!directories_pass_checks(
            this, {DirectoryGroup{QStringLiteral("the Move Duplicates Aside From set"), clean},
                   DirectoryGroup{QStringLiteral("the Compare Against set"), compare, false}})) {
        return;
    }
    const QString lead =
        QStringLiteral("This will move duplicate files aside to a /duplicates folder from:\n") +
        clean.join(u'\n') + QStringLiteral("\n\nwhen the same content already exists in:");
    if (!confirm_removal(this, lead, compare)) {
        return;
    }
    if (!begin(QStringLiteral("Starting analysis of input directories\u2026"),
               MoveRun::Flow::BETWEEN, clean, compare)) {
        return;
    }
    run_stage(analyze_worker(clean), &MoveDuplicatesPanel::on_internal_analysis_finished,
              FIRST_OF_TWO_STEPS);
}

std::unique_ptr<AnalyzeDuplicatesWorker>
MoveDuplicatesPanel::analyze_worker(const QStringList& directories) {
    std::unique_ptr<AnalyzeDuplicatesWorker> worker = run_.start_analysis(
        directories, include_hidden_checkbox_->isChecked(), use_ignore_list_checkbox_->isChecked());
    if (worker) {
        // What the chooser shows is made where the sets are found, not on the
        // window thread.
        worker->set_rows_maker([](const DuplicateSets& sets) {
            return QVariant::fromValue(DuplicateSetsModel::prepare(sets));
        });
    }
    return worker;
}

// --- the analysis results ---------------------------------------------------------------

void MoveDuplicatesPanel::on_within_analysis_finished(const QVariant& value) {
    if (run_.stop_asked()) {
        on_cancelled(); // no chooser after a stop
        return;
    }
    auto result = value.value<DuplicateAnalysisResult>();
    if (result.duplicates_by_hash.empty()) {
        append_log(QStringLiteral("No duplicate files found."));
        log_skips(log_display_, result.skips);
        finish();
        return;
    }
    append_log(QStringLiteral("Found ") + QString::number(result.duplicates_by_hash.size()) +
               QStringLiteral(" sets of duplicate files."));
    log_skips(log_display_, result.skips);
    choose_files_to_move(std::move(result.duplicates_by_hash), result.skips,
                         &MoveDuplicatesPanel::on_within_choice, result.rows);
}

void MoveDuplicatesPanel::on_within_choice(const Choice& choice) {
    switch (choice.kind) {
    case Choice::OVER:
        return;
    case Choice::MOVE:
        start_move_of_chosen_files(choice.files, &MoveDuplicatesPanel::on_within_move_finished,
                                   true);
        return;
    case Choice::LEAVE:
    case Choice::STOP:
        finish();
        return;
    }
}

void MoveDuplicatesPanel::on_internal_analysis_finished(const QVariant& value) {
    if (run_.stop_asked()) {
        on_cancelled();
        return;
    }
    auto result = value.value<DuplicateAnalysisResult>();
    if (result.duplicates_by_hash.empty()) {
        append_log(QStringLiteral("No internal duplicates found in input directories."));
        start_move_operation();
        return;
    }
    append_log(QStringLiteral("Found ") + QString::number(result.duplicates_by_hash.size()) +
               QStringLiteral(" sets of duplicate files in input directories."));
    // Step 1's skip counts reach the user only through the chooser's summary.
    choose_files_to_move(std::move(result.duplicates_by_hash), result.skips,
                         &MoveDuplicatesPanel::on_internal_choice, result.rows);
}

void MoveDuplicatesPanel::on_internal_choice(const Choice& choice) {
    switch (choice.kind) {
    case Choice::OVER:
        return;
    case Choice::STOP:
        finish(RunOutcome::CANCELLED, run_.cancelled_kept());
        return;
    case Choice::MOVE:
        start_move_of_chosen_files(choice.files, &MoveDuplicatesPanel::on_internal_move_finished,
                                   false, FIRST_OF_TWO_STEPS);
        return;
    case Choice::LEAVE:
        start_move_operation();
        return;
    }
}

void MoveDuplicatesPanel::choose_files_to_move(DuplicateSets sets, const SkipCounts& skips,
                                               ChoiceHandler next, const QVariant& prepared) {
    const std::optional<MoveRun::ChooserQuestion> question =
        run_.begin_choosing(std::move(sets), skips);
    if (!question) {
        throw std::logic_error("The chooser was asked for out of the run's order");
    }
    ask_user<InternalDuplicatesDialog>(
        [this, question = *question, prepared = prepared.value<PreparedSets>()] {
            return new InternalDuplicatesDialog(
                run_.sets_to_choose(), this,
                {question.between_directories, question.skip_summary, prepared});
        },
        [this, next](InternalDuplicatesDialog& chooser, int result) {
            const Choice choice = run_.chosen(
                {result == QDialog::Accepted, chooser.skipped, chooser.get_files_to_move()});
            if (!choice.line.isEmpty()) {
                append_log(choice.line);
            }
            (this->*next)(choice);
        });
}

// --- the move stages --------------------------------------------------------------------

void MoveDuplicatesPanel::start_move_of_chosen_files(const QStringList& files_to_move,
                                                     ResultHandler on_finished,
                                                     bool remove_empty_folders,
                                                     const QString& step) {
    MoveDuplicatesOptions options;
    options.remove_empty_folders =
        remove_empty_folders && remove_empty_folders_checkbox_->isChecked();
    options.paths_to_move = files_to_move; // the run hands over the sets they came from
    start_move_stage(MoveRun::Stage::MOVING_CHOSEN, run_.dirs_clean().value_or(QStringList()), {},
                     std::move(options), on_finished, step);
}

void MoveDuplicatesPanel::start_move_operation() {
    if (!run_.dirs_clean() || !run_.dirs_compare()) {
        Q_ASSERT_X(false, "start_move_operation", "the second step lacks a folder set");
        fail_run(MoveRun::STARTED_WITHOUT_FOLDERS);
        return;
    }
    if (!next_stage_may_start()) {
        return; // step 1 ended after a stop: step 2 never begins
    }
    append_log(QStringLiteral("Starting to move duplicates aside\u2026"));
    MoveDuplicatesOptions options;
    options.remove_empty_folders = remove_empty_folders_checkbox_->isChecked();
    options.include_hidden = include_hidden_checkbox_->isChecked();
    options.use_ignore_list = use_ignore_list_checkbox_->isChecked();
    start_move_stage(MoveRun::Stage::MOVING_ALL, *run_.dirs_clean(), *run_.dirs_compare(),
                     std::move(options), &MoveDuplicatesPanel::on_operation_finished,
                     SECOND_OF_TWO_STEPS);
}

void MoveDuplicatesPanel::start_move_stage(MoveRun::Stage stage, const QStringList& dirs_to_clean,
                                           const QStringList& dirs_to_compare,
                                           MoveDuplicatesOptions options, ResultHandler on_finished,
                                           const QString& step) {
    if (!next_stage_may_start()) {
        return; // never a stage outside a run, nor after a stop
    }
    Q_ASSERT_X(run_.running(), "start_move_stage", "a move stage without its history");
    std::unique_ptr<MoveDuplicatesWorker> mover =
        run_.start_move(stage, dirs_to_clean, dirs_to_compare, std::move(options));
    if (!mover) {
        fail_run(MoveRun::HISTORY_STOPPED); // without its history, or one that would not record
        return;
    }
    run_stage(std::move(mover), on_finished, step);
}

void MoveDuplicatesPanel::on_within_move_finished(const QVariant& value) {
    if (log_moved_files(value.value<MoveDuplicatesResult>())) {
        finish_or_stop();
    }
}

void MoveDuplicatesPanel::on_internal_move_finished(const QVariant& value) {
    if (log_moved_files(value.value<MoveDuplicatesResult>())) {
        start_move_operation(); // ends the run instead after a stop
    }
}

void MoveDuplicatesPanel::on_operation_finished(const QVariant& value) {
    const auto result = value.value<MoveDuplicatesResult>();
    log_skips(log_display_, result.skips);
    if (log_moved_files(result)) {
        finish_or_stop();
    }
}

void MoveDuplicatesPanel::finish_or_stop() {
    // A result that comes after a stop request still tells what the stage did,
    // but the run ends as the user asked.
    if (run_.stop_asked()) {
        on_cancelled();
    } else {
        finish();
    }
}

bool MoveDuplicatesPanel::log_moved_files(const MoveDuplicatesResult& result) {
    for (const QString& line : MoveRun::move_result_lines(result)) {
        append_log(line);
    }
    if (result.stopped_for_history) {
        fail_run(MoveRun::HISTORY_STOPPED);
        return false;
    }
    return true;
}

// --- the revert -------------------------------------------------------------------------

void MoveDuplicatesPanel::start_revert(const RunSummary& record) {
    if (run_active()) {
        // Two runs at once would share the strip, the worker and the history.
        qCWarning(lc, "A revert was asked for while a run is under way; refused");
        return;
    }
    start_guarded([this, &record] {
        if (!begin(QStringLiteral("Reverting the run from ") + format_run_start(record) + u'\u2026',
                   MoveRun::Flow::REVERT, record.roots)) {
            return;
        }
        run_stage(run_.start_revert(record), &MoveDuplicatesPanel::on_revert_finished);
    });
}

void MoveDuplicatesPanel::on_revert_finished(const QVariant& value) {
    for (const QString& line : MoveRun::revert_result_lines(value.value<RevertResult>())) {
        append_log(line);
    }
    finish_or_stop();
}

} // namespace mervak
