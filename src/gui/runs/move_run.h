#pragma once

// One run of the Move Duplicates tab, without its widgets: the folder sets the
// start took from the lists, the run's one move history (named when the run is
// prepared, closed once when it ends), the run's locks, the duplicate sets the
// chooser is shown, the workers of its stages made through replaceable
// factories, every mover made only with that history, and the words its
// results and its stop are told in. The tab binds this to its strip, its log
// and its chooser.
//
// The order of a run's stages is held here as its stage: each step that starts
// a stage, or opens the chooser, is refused (no worker, false) when it does not
// follow the stage the run is in.

#include "gui/runs/tool_run.h"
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

class MoveRun : public ToolRun {
public:
    // The run stops when its history cannot take the next record.
    static const QString HISTORY_STOPPED;
    // The internal error of a second step that lacks one of its folder sets.
    static const QString STARTED_WITHOUT_FOLDERS;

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
    enum class Stage {
        IDLE,          // no run yet
        BEGUN,         // the run has begun; no stage has started
        ANALYSING,     // the duplicate analysis runs
        CHOOSING,      // the chooser is open, or waits for its turn
        MOVING_CHOSEN, // the chosen copies are being moved
        MOVING_ALL,    // the second step: every file the reference set holds
        REVERTING,     // a recorded run is being put back
        ENDED,         // the run has ended
    };

    // What the chooser is opened with, besides the sets.
    struct ChooserQuestion {
        bool between_directories = false; // "Cancel Run" and "Skip" instead of "Leave As Is"
        QString skip_summary;             // what the scan left out, one sentence, or empty
    };
    // The chooser's answer.
    struct ChooserAnswer {
        bool accepted = false;
        bool skipped = false; // "Skip" in a between run: the run goes on
        QStringList files;
    };
    // What the run does after the chooser, and the line it logs for it (if any).
    struct Choice {
        enum Kind {
            MOVE,  // move `files` aside
            LEAVE, // leave the duplicates, the run goes on
            STOP,  // the user stopped the whole run (between mode)
            OVER,  // the run is not choosing (it ended meanwhile, or it was refused)
        } kind = OVER;
        QStringList files;
        QString line;
    };

    MoveRun() : factories_(Factories::real()) {}
    // The worker goes before the history it writes into.
    ~MoveRun() override;
    void set_factories(Factories factories) { factories_ = std::move(factories); }
    const Factories& factories() const { return factories_; }

    // The folder sets the last start took from the lists (before its checks);
    // the reference set only in the between mode.
    void set_dirs_clean(const QStringList& dirs) { dirs_clean_ = dirs; }
    void set_dirs_compare(const QStringList& dirs) { dirs_compare_ = dirs; }
    const std::optional<QStringList>& dirs_clean() const { return dirs_clean_; }
    const std::optional<QStringList>& dirs_compare() const { return dirs_compare_; }

    // A begun run is set up: its flow, a fresh history named after this moment
    // (its file appears with the first record), and the run's locks taken now,
    // before any stage: the history's, and those of its folders for every
    // profile and user of the machine. `changed` are the folders the run changes
    // (the folders cleaned, or a revert's recorded roots), `reference` the
    // reference set of a between run. When a lock is held elsewhere the run is
    // refused with the text it ends with, and no stage may start.
    std::optional<QString> prepare(Flow flow, const QStringList& changed,
                                   const QStringList& reference = {});
    Stage stage() const { return stage_; }
    Flow flow() const { return flow_; }

    // --- the steps, each refused out of order ---
    // The first stage of a within or between run.
    std::unique_ptr<AnalyzeDuplicatesWorker>
    start_analysis(const QStringList& directories, bool include_hidden, bool use_ignore_list);
    // After an analysis that found `sets`: the run waits for the chooser, which
    // shows these sets (sets_to_choose) with what the returned question says.
    std::optional<ChooserQuestion> begin_choosing(DuplicateSets sets, const SkipCounts& skips);
    const DuplicateSets& sets_to_choose() const { return sets_to_choose_; }
    // The chooser's answer: what comes next.
    Choice chosen(const ChooserAnswer& answer);
    // The move of the chosen copies (after the chooser; the mover is handed the
    // sets it was chosen from) or the second step of a between run (after the
    // analysis, the chooser or the first move).
    std::unique_ptr<MoveDuplicatesWorker> start_move(Stage stage, const QStringList& dirs_to_clean,
                                                     const QStringList& dirs_to_compare,
                                                     MoveDuplicatesOptions options);
    // The one stage of a revert run.
    std::unique_ptr<RevertMovesWorker> start_revert(const RunSummary& record);
    // Whether the run may step from its stage to `next`.
    bool may_enter(Stage next) const;

    // The mover of the next stage, recording into this run's history; none
    // outside a run, or when the factory made one that would not record its moves.
    std::unique_ptr<MoveDuplicatesWorker> make_mover(const QStringList& dirs_to_clean,
                                                     const QStringList& dirs_to_compare,
                                                     MoveDuplicatesOptions options) const;
    // The run's folder locks; none held between runs.
    const FolderLocks& folder_locks() const { return folder_locks_; }

    // From prepare until the run has let go of its history.
    bool running() const { return history_ != nullptr; }
    // A revert run: a cancel is told in what was put back.
    bool reverting() const { return flow_ == Flow::REVERT; }
    // The history being written; none between runs.
    MoveHistory* history() const { return history_.get(); }
    // Moves this run has recorded so far.
    std::int64_t moves_recorded() const { return history_ ? history_->moves_recorded() : 0; }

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
    void ended() override;
    // The worker has been waited for: nothing writes into the history any more.
    void let_go() override;

private:
    // Steps to `next` when it may; false, and nothing changes, otherwise.
    bool enter(Stage next);

    Factories factories_;
    std::optional<QStringList> dirs_clean_;
    std::optional<QStringList> dirs_compare_;
    std::unique_ptr<MoveHistory> history_;
    FolderLocks folder_locks_;
    DuplicateSets sets_to_choose_;
    Stage stage_ = Stage::IDLE;
    Flow flow_ = Flow::WITHIN;
};

} // namespace mervak
