#pragma once

// One run of the Move Duplicates tab, without its widgets: the run's one move
// history (named when the run begins, closed once when it ends), the workers of
// its stages made through replaceable factories, every mover made only with
// that history, and the words its results and its stop are told in. The tab
// binds this to its strip, its log and its chooser.

#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/move_duplicates_worker.h"
#include "gui/workers/revert_moves_worker.h"
#include "move_history/move_history.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace mervak {

class MoveRun {
public:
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

    MoveRun() : factories_(Factories::real()) {}
    void set_factories(Factories factories) { factories_ = std::move(factories); }
    const Factories& factories() const { return factories_; }

    // A run begins: a fresh history, named after this moment; its file appears
    // with the first record. An open one is closed first.
    void begin(const QStringList& dirs_clean);
    // The mover of the next stage, recording into this run's history; none
    // outside a run, or when the factory made one that would not record its moves.
    std::unique_ptr<MoveDuplicatesWorker> make_mover(const QStringList& dirs_to_clean,
                                                     const QStringList& dirs_to_compare,
                                                     MoveDuplicatesOptions options) const;
    // The run has ended and its workers have been waited for: the history is
    // closed, once. A second call does nothing.
    void end();

    bool running() const { return history_ != nullptr; }
    // The history being written; none between runs.
    MoveHistory* history() const { return history_.get(); }
    // Moves this run has recorded so far.
    std::int64_t moves_recorded() const { return history_ ? history_->moves_recorded() : 0; }

    // Copies of every set the chooser was shown, for a mover that checks a kept
    // copy is still there before it moves a file.
    static QList<QList<DuplicateFileInfo>> sets_of(const DuplicateSets& duplicates_by_hash);

    // --- the run's wording, one function each so that every count reads alike ---
    // "nothing was moved", "1 file already moved stay in the duplicates folder", …
    static QString kept_after_moves(std::int64_t moved);
    // "nothing was put back", "1 file already put back is in its original folder", …
    static QString restored_after_cancel(std::int64_t restored);
    // The Operation Log lines of one move stage's result.
    static QStringList move_result_lines(const MoveDuplicatesResult& result);
    // The Operation Log lines of a finished revert.
    static QStringList revert_result_lines(const RevertResult& result);

private:
    Factories factories_;
    std::unique_ptr<MoveHistory> history_;
};

} // namespace mervak
