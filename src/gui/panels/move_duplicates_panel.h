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
// signal of a replaced stage's worker or of a run that has ended is dropped, a
// result that arrives after a stop ends the run as cancelled once it has told
// what it moved, and a stop that comes while the chooser is open ends the run
// and closes the chooser. The run object (MoveRun) holds all of the run's state
// and the order of its stages, and makes every worker; the tab only shows what
// the run tells it (a MoveRun::Display): the Operation Log, a stage on the
// strip, the chooser, the end.

#include "gui/panels/tool_panel.h"
#include "gui/runs/move_run.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QRadioButton;
class QTextEdit;

namespace mervak {

class Card;
class DirectorySelector;
class InlineProgress;
class PrimaryButton;

class MoveDuplicatesPanel : public ToolPanelBase, private MoveRun::Display {
    Q_OBJECT
public:
    static const QString SAFETY_LINE; // rich text: "/duplicates" in bold

    // How the tab makes its workers (the run's factories).
    using WorkerFactories = MoveRun::Factories;

    explicit MoveDuplicatesPanel(QWidget* parent = nullptr);
    ~MoveDuplicatesPanel() override;

    // The run button's slot: the checks, the confirmation and the run.
    void start_move_duplicates();
    // Puts a recorded run back at once ("Revert Selected" was the consent). The
    // window calls it while no tab runs; a call during a run is refused.
    void start_revert(const RunSummary& record);
    // Shows the reference card exactly in the between mode.
    void on_mode_changed(bool checked);

    void set_worker_factories(WorkerFactories factories);

    // The tab's run: its folder sets, stages, history, locks and wording.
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

    // The run begins as the tab shows it (the log cleared, its first line, the
    // strip started), then `flow` starts in it.
    void begin_moves(const QString& message, MoveRun::Flow flow);

private:
    void build_ui();
    QWidget* build_mode_card();
    QWidget* build_options_card();
    QWidget* build_source_card();
    QWidget* build_reference_card();

    // Warns and answers true when a duplicates folder of `clean` is another
    // volume mounted there, which no file could be moved into.
    bool duplicates_folder_elsewhere(const QStringList& clean);
    void start_within_directories(const QStringList& clean);
    void start_between_directories(const QStringList& clean, const QStringList& compare);
    void begin(const QString& message);
    void append_log(const QString& line);

    // --- what the run tells the tab (MoveRun::Display) ---
    MoveRun::OptionBoxes option_boxes() const override;
    void log(const QString& line) override { append_log(line); }
    void log_skips(const SkipCounts& skips) override;
    void show_stage(BaseWorker& worker, const QString& step) override;
    void ask_chooser(const MoveRun::ChooserQuestion& question) override;
    void end_completed() override { finish(); }
    void end_cancelled() override { on_cancelled(); }
    void end_failed(const QString& message) override { on_error(message); }

    MoveRun run_{*this};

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
