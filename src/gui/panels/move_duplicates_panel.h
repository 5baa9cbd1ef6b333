#pragma once

// The "Move Duplicates" tab: moves duplicate copies aside into a "duplicates"
// folder at the top of each folder being cleaned, and never deletes a file.
// Within one folder set the user ticks the copies to move in the chooser;
// between two sets, step 1 settles the copies inside the set to clean the same
// way and step 2 moves every file whose content the reference set holds. Every
// move stage of a run writes into the run's one move history, so that one
// revert puts the whole run back; the revert itself runs on this tab too.
//
// The run follows the common run pattern of the tool tabs (ToolPanelBase): a
// signal of a replaced stage's worker or of a run that has ended is dropped,
// a result that arrives after Cancel ends the run as cancelled, and a stop that
// comes while the chooser is open ends the run and closes the chooser. A move
// stage starts only inside a live run that no one asked to stop, only with the
// run's history writer, and only where the run's stage order allows. All of the
// run's state is its run object's (MoveRun); the tab binds it to its widgets.

#include "gui/panels/tool_panel.h"
#include "gui/runs/move_run.h"

#include <QString>
#include <QStringList>

#include <memory>

class QCheckBox;
class QRadioButton;
class QTextEdit;

namespace mervak {

class Card;
class DirectorySelector;
class InlineProgress;
class PrimaryButton;

class MoveDuplicatesPanel : public ToolPanelBase {
    Q_OBJECT
public:
    static const QString FIRST_OF_TWO_STEPS;  // "Step 1 of 2"
    static const QString SECOND_OF_TWO_STEPS; // "Step 2 of 2"
    static const QString SAFETY_LINE;         // rich text: "/duplicates" in bold

    // How the tab makes its workers (the run's factories).
    using WorkerFactories = MoveRun::Factories;

    explicit MoveDuplicatesPanel(QWidget* parent = nullptr);
    ~MoveDuplicatesPanel() override;

    // The run button's slot: the checks, the confirmation and the first stage.
    void start_move_duplicates();
    // Puts a recorded run back at once ("Revert Selected" was the consent). The
    // window calls it while no tab runs; a call during a run is refused.
    void start_revert(const RunSummary& record);
    // Shows the reference card exactly in the between mode.
    void on_mode_changed(bool checked);

    void set_worker_factories(WorkerFactories factories);

    // The tab's run: its folder sets, stage, history, locks and wording.
    MoveRun& run() override { return run_; }
    const MoveRun& run() const override { return run_; }

    // --- what the window and the tests read ---
    PrimaryButton* move_button() const { return move_btn_; }
    QRadioButton* mode_same_dir() const { return mode_same_dir_; }
    QRadioButton* mode_between_dirs() const { return mode_between_dirs_; }
    QCheckBox* include_hidden_checkbox() const { return include_hidden_checkbox_; }
    QCheckBox* use_ignore_list_checkbox() const { return use_ignore_list_checkbox_; }
    QCheckBox* remove_empty_folders_checkbox() const { return remove_empty_folders_checkbox_; }
    // The folder lists the window pairs with "move_clean" and "move_reference".
    DirectorySelector* dirs_to_clean() const { return dirs_to_clean_; }
    DirectorySelector* dirs_to_compare() const { return dirs_to_compare_; }
    Card* card_reference() const { return card_reference_; }
    QTextEdit* log_display() const { return log_display_; }
    // The Operation Log's lines, oldest first.
    QStringList log_lines() const;

protected:
    void show_end_of_run(const QString& sentence) override { append_log(sentence); }
    void log_error_line(const QString& message) override;

    // The second step of a between run. Protected so that a test can reach the
    // internal error that no path of the interface does.
    void start_move_operation();

private:
    using Choice = MoveRun::Choice;
    using ResultHandler = void (MoveDuplicatesPanel::*)(const QVariant&);
    using ChoiceHandler = void (MoveDuplicatesPanel::*)(const Choice&);

    void build_ui();
    QWidget* build_mode_card();
    QWidget* build_options_card();
    QWidget* build_source_card();
    QWidget* build_reference_card();

    void start_within_directories();
    void start_between_directories();
    std::unique_ptr<AnalyzeDuplicatesWorker> analyze_worker(const QStringList& directories);

    // Begins the run and takes its locks (`changed`: the folders it changes,
    // `reference`: the reference set). False when the run was refused and has
    // ended already.
    bool begin(const QString& message, MoveRun::Flow flow, const QStringList& changed,
               const QStringList& reference = {});
    void run_stage(std::unique_ptr<BaseWorker> worker, ResultHandler on_finished,
                   const QString& step = {});
    // The last stage's end: completed, or cancelled when a stop was asked for.
    void finish_or_stop();
    // Ends the run as failed with `message` (logged, warned), the way a worker
    // error does; a worker still running is asked to stop first.
    void fail_run(const QString& message);

    void on_within_analysis_finished(const QVariant& value);
    void on_internal_analysis_finished(const QVariant& value);
    // Opens the chooser on the sets (once no other dialog is open); its answer,
    // logged as the run words it, goes on to `next`.
    // `prepared`: what the analysis worker made of the sets for the chooser, if anything.
    void choose_files_to_move(DuplicateSets sets, const SkipCounts& skips, ChoiceHandler next,
                              const QVariant& prepared = {});
    void on_within_choice(const Choice& choice);
    void on_internal_choice(const Choice& choice);
    void start_move_of_chosen_files(const QStringList& files_to_move, ResultHandler on_finished,
                                    bool remove_empty_folders, const QString& step = {});
    // The one way a move stage starts.
    void start_move_stage(MoveRun::Stage stage, const QStringList& dirs_to_clean,
                          const QStringList& dirs_to_compare, MoveDuplicatesOptions options,
                          ResultHandler on_finished, const QString& step);
    void on_within_move_finished(const QVariant& value);
    void on_internal_move_finished(const QVariant& value);
    void on_operation_finished(const QVariant& value);
    void on_revert_finished(const QVariant& value);
    // Logs the stage's lines; true when the run goes on, false when the history
    // failed and the run has been ended.
    bool log_moved_files(const MoveDuplicatesResult& result);
    void append_log(const QString& line);

    MoveRun run_;

    PrimaryButton* move_btn_ = nullptr;
    InlineProgress* progress_strip_ = nullptr;
    QRadioButton* mode_same_dir_ = nullptr;
    QRadioButton* mode_between_dirs_ = nullptr;
    QCheckBox* include_hidden_checkbox_ = nullptr;
    QCheckBox* use_ignore_list_checkbox_ = nullptr;
    QCheckBox* remove_empty_folders_checkbox_ = nullptr;
    DirectorySelector* dirs_to_clean_ = nullptr;
    Card* card_reference_ = nullptr;
    DirectorySelector* dirs_to_compare_ = nullptr;
    QTextEdit* log_display_ = nullptr;
};

} // namespace mervak
