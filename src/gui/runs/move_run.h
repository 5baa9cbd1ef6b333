#pragma once

// One run of the Move Duplicates tab, without its widgets, and the order of its
// stages: the analysis, the chooser, the move of the chosen copies and, between
// two folder sets, the move of every file the reference set holds; or one
// revert. The run holds the folder sets the start took from the lists, its one
// move history (named when the run is prepared, closed once when it ends), its
// locks, the duplicate sets the chooser is shown, and the words its results and
// its stop are told in. It makes each stage's worker through replaceable
// factories, every mover only with its history, and goes from each result (or
// the chooser's answer) to the next stage itself. Its tab (a Display) only
// shows what the run tells it: log lines, a stage's worker under its step name,
// the chooser, the end.

#include "gui/runs/staged_run.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/folder_locks.h"
#include "gui/workers/move_duplicates_worker.h"
#include "gui/workers/revert_moves_worker.h"
#include "move_history/move_history.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mervak {

enum class MoveStage {
    IDLE,          // no run yet
    BEGUN,         // the run has begun; no stage has started
    ANALYSING,     // the duplicate analysis runs
    CHOOSING,      // the chooser is open, or waits for its turn
    MOVING_CHOSEN, // the chosen copies are being moved
    MOVING_ALL,    // the second step: every file the reference set holds
    REVERTING,     // a recorded run is being put back
    ENDED,         // the run has ended
};

class MoveRun : public StagedRun<MoveStage> {
public:
    using Stage = MoveStage;

    // The run stops when its history cannot take the next record.
    static const QString HISTORY_STOPPED;
    // The internal error of a second step that lacks one of its folder sets.
    static const QString STARTED_WITHOUT_FOLDERS;
    static const QString FIRST_OF_TWO_STEPS;  // "Step 1 of 2"
    static const QString SECOND_OF_TWO_STEPS; // "Step 2 of 2"

    // How the run makes its workers. Tests put their own in; the program uses
    // the real ones.
    struct Factories {
        std::function<std::unique_ptr<AnalyzeDuplicatesWorker>(
            const QStringList& directories, bool include_hidden, bool use_ignore_list)>
            analysis;
        std::function<std::unique_ptr<MoveDuplicatesWorker>(const QStringList& dirs_to_clean,
                                                            const QStringList& dirs_to_compare,
                                                            MoveDuplicatesOptions options)>
            move;
        std::function<std::unique_ptr<RevertMovesWorker>(const RunSummary& record)> revert;
        static Factories real();
    };

    // Which of the tab's runs this is.
    enum class Flow {
        WITHIN,  // analysis → chooser → move
        BETWEEN, // analysis → chooser → move of the chosen copies → move against the reference
        REVERT,  // one revert
    };

    // The tab's option boxes, as they stand when a worker is made.
    struct OptionBoxes {
        bool include_hidden = false;
        bool use_ignore_list = true;
        bool remove_empty_folders = true;
    };
    // What the chooser is opened with, besides the sets.
    struct ChooserQuestion {
        bool between_directories = false; // "Cancel Run" and "Skip" instead of "Leave As Is"
        QString skip_summary;             // what the scan left out, one sentence, or empty
        QVariant prepared; // what the analysis worker made of the sets for the chooser, if anything
    };

    // What the run asks of its tab and tells it, as the run goes.
    class Display {
    public:
        // Read each time the run makes a worker that uses them.
        virtual OptionBoxes option_boxes() const = 0;
        // A line of the Operation Log; the lines of what a scan skipped.
        virtual void log(const QString& line) = 0;
        virtual void log_skips(const SkipCounts& skips) = 0;
        // `worker`, the run's current worker now, is shown under `step`, heard
        // (its result goes to stage_finished) and started.
        virtual void show_stage(BaseWorker& worker, const QString& step) = 0;
        // The chooser on sets_to_choose(), once no other dialog is open; its
        // answer goes to chosen().
        virtual void ask_chooser(const ChooserQuestion& question) = 0;
        // The run ends as completed, as cancelled (told in cancelled_kept), or
        // as failed with `message`.
        virtual void end_completed() = 0;
        virtual void end_cancelled() = 0;
        virtual void end_failed(const QString& message) = 0;

    protected:
        ~Display() = default;
    };

    explicit MoveRun(Display& display) : display_(display), factories_(Factories::real()) {}
    // The worker goes before the history it writes into.
    ~MoveRun() override;
    void set_factories(Factories factories) { factories_ = std::move(factories); }
    const Factories& factories() const { return factories_; }

    // The folder sets a start took from the lists, before its checks: the
    // folders to clean always, the reference set in the between mode (a within
    // start leaves it as it was).
    void take_folders(const QStringList& clean, const std::optional<QStringList>& reference);
    const std::optional<QStringList>& dirs_clean() const { return dirs_clean_; }
    const std::optional<QStringList>& dirs_compare() const { return dirs_compare_; }

    // --- the runs, in the run begun by the tab ---
    // A within or between run of the folders taken: prepared, then its
    // analysis. A refusal (a lock held elsewhere) ends it as failed.
    void start_moves(Flow flow);
    // Puts a recorded run back: prepared (its roots locked), then its revert.
    void start_revert(const RunSummary& record);
    // The current stage's worker has delivered its result: the run goes on.
    void stage_finished(const QVariant& result);
    // What the chooser shows, from the analysis.
    const DuplicateSets& sets_to_choose() const;
    // The chooser's answer: the run goes on, or ends. Nothing when the run is
    // not choosing (it ended while the chooser was open).
    void chosen(const ChooserAnswer& answer);
    // A move or revert result after a stop tells what it changed; a move whose
    // history failed ends the run as failed, as it does without a stop.
    void heard_after_stop(const QVariant& result) override;

    // A begun run is set up: its flow, a fresh history named after this moment
    // (its file appears with the first record), and the run's locks taken now,
    // before any stage: the history's, and those of its folders for every
    // profile and user of the machine. `changed` are the folders the run changes
    // (the folders cleaned, or a revert's recorded roots), `reference` the
    // reference set of a between run. When a lock is held elsewhere the run is
    // refused with the text it ends with, and no stage may start.
    std::optional<QString> prepare(Flow flow, const QStringList& changed,
                                   const QStringList& reference = {});
    Flow flow() const { return flow_; }
    // The run's folder locks; none held between runs.
    const FolderLocks& folder_locks() const { return folder_locks_; }
    // The history being written, from prepare to the run's end; none between runs.
    MoveHistory* history() const { return history_.get(); }
    // Moves this run has recorded so far.
    std::int64_t moves_recorded() const { return history_ ? history_->moves_recorded() : 0; }

    // The mover of the next stage, recording into this run's history; none
    // outside a run, or when the factory made one that would not record its moves.
    std::unique_ptr<MoveDuplicatesWorker> make_mover(const QStringList& dirs_to_clean,
                                                     const QStringList& dirs_to_compare,
                                                     MoveDuplicatesOptions options) const;

    // Copies of every set the chooser was shown, for a mover that checks a kept
    // copy is still there before it moves a file.
    static QList<QList<DuplicateFileInfo>> sets_of(const DuplicateSets& duplicates_by_hash);

    // --- the run's wording, one function each so that every count reads alike ---
    // "Move", or "Restore" from a revert's start until the next run is prepared.
    QString subject() const override;
    QString cancelled_kept() const override;
    ErrorWording error_wording() const override;
    // "nothing was moved", "1 file already moved stay in the duplicates folder", …
    static QString kept_after_moves(std::int64_t moved);
    // "nothing was put back", "1 file already put back is in its original folder", …
    static QString restored_after_cancel(std::int64_t restored);
    // The Operation Log lines of one move stage's result.
    static QStringList move_result_lines(const MoveDuplicatesResult& result);
    // The Operation Log lines of a finished revert.
    static QStringList revert_result_lines(const RevertResult& result);

protected:
    // The worker has been waited for: nothing writes into the history any more.
    void ended() override;

private:
    void stopped_before_stage() override;
    // `held` is the variant that holds `result`, kept while the user chooses.
    void analysis_finished(const DuplicateAnalysisResult& result, const QVariant& held);
    void move_chosen(const QStringList& files);
    void move_against_the_reference();
    // The stage's worker becomes the run's and is shown.
    void run_stage(Stage stage, std::unique_ptr<BaseWorker> worker, const QString& step);
    void start_mover(Stage stage, const QStringList& dirs_to_clean,
                     const QStringList& dirs_to_compare, MoveDuplicatesOptions options,
                     const QString& step);
    // Logs a move stage's lines; false when its history failed and the run
    // has been ended.
    bool tell_moved(const MoveDuplicatesResult& result);
    // Ends the run as failed, a worker still running told to stop first.
    void fail(const QString& message);
    void release_held();

    Display& display_;
    Factories factories_;
    std::optional<QStringList> dirs_clean_;
    std::optional<QStringList> dirs_compare_;
    std::unique_ptr<MoveHistory> history_;
    FolderLocks folder_locks_;
    // The analysis result the chooser shows, shared with the worker's report
    // rather than copied: a large one's copy would stall the window.
    QVariant choosing_;
    Flow flow_ = Flow::WITHIN;
};

} // namespace mervak
