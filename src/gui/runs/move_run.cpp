/*
 * Drives a run that moves duplicates aside, or one that puts a recorded run's files back, from its
 * locks to its last log line. Each start goes through prepare, which takes the locks and lays down
 * the permitted stage order; after that each worker's result arrives in stage_finished, where the
 * current stage and flow_ decide what follows. A WITHIN run is analysis, chooser, move; a BETWEEN
 * run adds a second move against the reference folders; a REVERT run has a single stage. The
 * history and the folder locks belong to the run and are lent to its workers as plain pointers, so
 * they must outlive the worker and are let go in release_held.
 */
#include "gui/runs/move_run.h"

#include "utils/executor.h"
#include "utils/runtime.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <memory>
#include <stdexcept>

namespace mervak {

// Used in two places: when a mover reports that it stopped for its history, and when no recording
// mover could be made at all.
const QString MoveRun::HISTORY_STOPPED =
    QStringLiteral("The move history could not be written, so the run stopped before its next "
                   "move. Every file moved before it stays in its duplicates folder.");
const QString MoveRun::STARTED_WITHOUT_FOLDERS =
    QStringLiteral("Move operation started before directories were selected");
// The step texts are shown in a BETWEEN run only; the stages of the other flows pass an empty
// string. The analysis and the move of the chosen files both count as step 1.
const QString MoveRun::FIRST_OF_TWO_STEPS = QStringLiteral("Step 1 of 2");
const QString MoveRun::SECOND_OF_TWO_STEPS = QStringLiteral("Step 2 of 2");

MoveRun::Factories MoveRun::Factories::real() {
    Factories f;
    f.analysis = [](const QStringList& directories, bool include_hidden, bool use_ignore_list) {
        return std::make_unique<AnalyzeDuplicatesWorker>(
            directories, include_hidden, use_ignore_list, AnalyzeDuplicatesOptions{true});
    };
    f.move = [](const QStringList& clean, const QStringList& compare,
                MoveDuplicatesOptions options) {
        return std::make_unique<MoveDuplicatesWorker>(clean, compare, std::move(options));
    };
    f.revert = [](const RunSummary& record) { return std::make_unique<RevertMovesWorker>(record); };
    return f;
}

MoveRun::~MoveRun() {
    // The worker may still be using history_ and folder_locks_ through plain pointers, and those
    // members are destroyed right after this body, so its thread has to be over first.
    stop_worker_and_wait();
}

// The folders to clean are always replaced, the reference folders only when given: passing nullopt
// keeps the reference set of an earlier call rather than clearing it.
void MoveRun::take_folders(const QStringList& clean, const std::optional<QStringList>& reference) {
    dirs_clean_ = clean;
    if (reference) {
        dirs_compare_ = reference;
    }
}

// Returns nullopt when the run may go on, otherwise the text it should end with. It must be called
// in a begun run and before any stage, since it also sets the stage order that later calls are
// checked against.
std::optional<QString> MoveRun::prepare(Flow flow, const QStringList& changed,
                                        const QStringList& reference) {
    Q_ASSERT(under_way());
    release_held(); // what an earlier preparation of this run held
    flow_ = flow;
    // A revert records nothing: its history only holds the lock.
    auto history = std::make_unique<MoveHistory>(flow == Flow::REVERT ? QStringList() : changed);
    QString refusal;
    // Refusals come in two forms: folder_locks_.take fills in the text and returns another
    // outcome, while a runtime_error thrown in this block has its message used as the text. Both
    // end in the clean-up below.
    try {
        // The history's run lock comes before the folder locks; if it throws, no folder lock is
        // asked for.
        history->hold_run_lock();
        const QList<FolderLocks::Wanted> wanted = flow == Flow::REVERT
                                                      ? FolderLocks::for_revert(changed)
                                                      : FolderLocks::for_move(changed, reference);
        if (folder_locks_.take(wanted, &refusal) == FolderLocks::Outcome::Taken) {
            // The history becomes the run's only once both kinds of lock are held. After a refusal
            // history_ is still null, which make_mover takes as a reason to make no mover.
            history_ = std::move(history);
            switch (flow) {
            case Flow::WITHIN:
                // One path only: with no duplicates found the run ends from ANALYSING, so no edge
                // skips the chooser.
                begin_stages({{Stage::BEGUN, Stage::ANALYSING},
                              {Stage::ANALYSING, Stage::CHOOSING},
                              {Stage::CHOOSING, Stage::MOVING_CHOSEN}});
                break;
            case Flow::BETWEEN:
                // Three edges lead to MOVING_ALL because step 2 can follow an analysis that found
                // no duplicates, a chooser that was skipped, or a finished step 1. Nothing leads
                // out of MOVING_ALL: it is the last stage.
                begin_stages({{Stage::BEGUN, Stage::ANALYSING},
                              {Stage::ANALYSING, Stage::CHOOSING},
                              {Stage::CHOOSING, Stage::MOVING_CHOSEN},
                              {Stage::ANALYSING, Stage::MOVING_ALL},
                              {Stage::CHOOSING, Stage::MOVING_ALL},
                              {Stage::MOVING_CHOSEN, Stage::MOVING_ALL}});
                break;
            case Flow::REVERT:
                begin_stages({{Stage::BEGUN, Stage::REVERTING}});
                break;
            }
            return std::nullopt;
        }
    } catch (const std::runtime_error& e) {
        refusal = QString::fromUtf8(e.what());
    }
    // The local history is closed and the stages are ended before the refusal is returned, so the
    // refused run keeps no run lock and can enter no stage.
    history->close();
    end_stages();
    return refusal;
}

// --- the order of a run -------------------------------------------------------------------

void MoveRun::start_moves(Flow flow) {
    Q_ASSERT(flow != Flow::REVERT);
    // Missing folder sets become empty lists here. A BETWEEN run that lacks one is caught later,
    // in move_against_the_reference.
    const QStringList clean = dirs_clean_.value_or(QStringList());
    // dirs_compare_ may still hold folders from an earlier BETWEEN run; a WITHIN run must neither
    // lock nor use them.
    const QStringList reference =
        flow == Flow::BETWEEN ? dirs_compare_.value_or(QStringList()) : QStringList();
    // The locks come first of all: a run that another one is in the way of ends
    // now, before its analysis and its chooser.
    if (const std::optional<QString> refused = prepare(flow, clean, reference)) {
        display_.end_failed(*refused);
        return;
    }
    // These values serve the analysis only. The boxes are read again before a move, so a change
    // made in the meantime counts for the move.
    const OptionBoxes boxes = display_.option_boxes();
    run_stage(Stage::ANALYSING,
              factories_.analysis(clean, boxes.include_hidden, boxes.use_ignore_list),
              flow == Flow::BETWEEN ? FIRST_OF_TWO_STEPS : QString());
}

void MoveRun::start_revert(const RunSummary& record) {
    // The folders to lock come from the record, not from the folders now set in dirs_clean_.
    if (const std::optional<QString> refused = prepare(Flow::REVERT, record.roots)) {
        display_.end_failed(*refused);
        return;
    }
    std::unique_ptr<RevertMovesWorker> worker = factories_.revert(record);
    if (worker) {
        // The worker borrows locks this run already holds. history_ is set here because prepare
        // succeeded.
        worker->held_run_lock = &history_->run_lock(); // taken when the run began
        worker->root_locks = &folder_locks_;
    }
    run_stage(Stage::REVERTING, std::move(worker), QString());
}

void MoveRun::run_stage(Stage stage, std::unique_ptr<BaseWorker> worker, const QString& step) {
    // adopt_stage takes over the worker and gives back a pointer only if it became the current
    // one; without that pointer nothing is shown.
    if (BaseWorker* current = adopt_stage(stage, std::move(worker))) {
        display_.show_stage(*current, step);
    }
}

void MoveRun::stopped_before_stage() {
    display_.end_cancelled();
}

// Continues the run from a worker's result, read according to the stage that is current. A result
// in a stage that has no worker means the order was broken, and it throws rather than being
// ignored.
void MoveRun::stage_finished(const QVariant& result) {
    switch (stage()) {
    case Stage::ANALYSING:
        // The result is read in place through constData, because value() would copy every set on
        // the way. The variant is passed along as well, since the reference is good only while
        // that variant lives. A result of another type is handled as an empty analysis.
        if (result.metaType() == QMetaType::fromType<DuplicateAnalysisResult>()) {
            analysis_finished(*static_cast<const DuplicateAnalysisResult*>(result.constData()),
                              result);
        } else {
            analysis_finished(DuplicateAnalysisResult(), QVariant());
        }
        return;
    case Stage::MOVING_CHOSEN:
        // When tell_moved returns false it has already ended the run as failed, so neither step 2
        // nor a completed end may follow.
        if (tell_moved(result.value<MoveDuplicatesResult>())) {
            if (flow_ == Flow::BETWEEN) {
                move_against_the_reference();
            } else {
                display_.end_completed();
            }
        }
        return;
    case Stage::MOVING_ALL: {
        const auto moved = result.value<MoveDuplicatesResult>();
        display_.log_skips(moved.skips); // step 2 scans both sets
        if (tell_moved(moved)) {
            display_.end_completed();
        }
        return;
    }
    case Stage::REVERTING:
        for (const QString& line : revert_result_lines(result.value<RevertResult>())) {
            display_.log(line);
        }
        display_.end_completed();
        return;
    case Stage::IDLE:
    case Stage::BEGUN:
    case Stage::CHOOSING:
    case Stage::ENDED:
        break;
    }
    throw std::logic_error("A result came outside the run's stages");
}

// Tells what a worker did although the run was asked to stop: files already moved or put back
// still have to appear in the log. No further stage is started from here.
void MoveRun::heard_after_stop(const QVariant& result) {
    switch (stage()) {
    case Stage::MOVING_ALL:
        display_.log_skips(result.value<MoveDuplicatesResult>().skips);
        [[fallthrough]];
    case Stage::MOVING_CHOSEN:
        // The return value is dropped because there is no next step to hold back.
        tell_moved(result.value<MoveDuplicatesResult>()); // a history that failed fails the run
        return;
    case Stage::REVERTING:
        for (const QString& line : revert_result_lines(result.value<RevertResult>())) {
            display_.log(line);
        }
        return;
    default:
        return; // an analysis changed nothing: no chooser after a stop
    }
}

// `result` points into the data of `held`, or is an empty result with an empty variant. `held` is
// what gets stored for the chooser, so the sets are kept without copying them one by one.
void MoveRun::analysis_finished(const DuplicateAnalysisResult& result, const QVariant& held) {
    const bool between = flow_ == Flow::BETWEEN;
    // Nothing to choose: a BETWEEN run goes straight to step 2, a WITHIN run is complete. The skip
    // counts are logged only in the second case, as step 2 logs those of its own scan.
    if (result.duplicates_by_hash.empty()) {
        if (between) {
            display_.log(QStringLiteral("No internal duplicates found in input directories."));
            move_against_the_reference();
        } else {
            display_.log(QStringLiteral("No duplicate files found."));
            display_.log_skips(result.skips);
            display_.end_completed();
        }
        return;
    }
    display_.log(QStringLiteral("Found ") + QString::number(result.duplicates_by_hash.size()) +
                 (between ? QStringLiteral(" sets of duplicate files in input directories.")
                          : QStringLiteral(" sets of duplicate files.")));
    // Step 1's skip counts reach the user only through the chooser's summary.
    if (!between) {
        display_.log_skips(result.skips);
    }
    // The stage changes before the chooser is asked for, because chosen() ignores an answer that
    // comes in any other stage.
    if (!enter(Stage::CHOOSING)) {
        throw std::logic_error("The chooser was asked for out of the run's order");
    }
    // Stored before ask_chooser, since sets_to_choose() reads the sets from here.
    choosing_ = held;
    display_.ask_chooser({between, format_skip_summary(result.skips), result.rows});
}

// The reference points into choosing_, so it must not be used after release_held has emptied that
// variant. Outside a choice the shared empty set is returned, which lets callers iterate without a
// check.
const DuplicateSets& MoveRun::sets_to_choose() const {
    static const DuplicateSets none;
    return choosing_.metaType() == QMetaType::fromType<DuplicateAnalysisResult>()
               ? static_cast<const DuplicateAnalysisResult*>(choosing_.constData())
                     ->duplicates_by_hash
               : none;
}

void MoveRun::chosen(const ChooserAnswer& answer) {
    if (stage() != Stage::CHOOSING || !under_way()) {
        return; // the run ended while the chooser was open
    }
    const bool between = flow_ == Flow::BETWEEN;
    // Accepting with no file ticked is handled like not accepting. In a WITHIN run both complete
    // with nothing moved. In a BETWEEN run only `skipped` leads on to step 2: accepted with 0
    // files and skipped false ends the whole run as cancelled.
    if (!answer.accepted || answer.files.isEmpty()) {
        if (between && !answer.skipped) {
            // Stages end before the display is told, so that nothing can enter MOVING_ALL
            // afterwards.
            end_stages(); // the whole run stops: no step after it
            display_.end_cancelled();
            return;
        }
        display_.log(QStringLiteral("Duplicates left as is."));
        if (between) {
            move_against_the_reference();
        } else {
            display_.end_completed();
        }
        return;
    }
    display_.log(QStringLiteral("Moving ") + QString::number(answer.files.size()) +
                 QStringLiteral(" duplicate files aside to the 'duplicates' folder\u2026"));
    move_chosen(answer.files);
}

void MoveRun::move_chosen(const QStringList& files) {
    MoveDuplicatesOptions options;
    // Step 1 of a between run removes no folders: step 2 does, once.
    options.remove_empty_folders =
        flow_ == Flow::WITHIN && display_.option_boxes().remove_empty_folders;
    // The files are named outright, so include_hidden and use_ignore_list are left at their
    // defaults here, unlike in step 2.
    options.paths_to_move = files;
    // With the sets the mover knows which copies stay, and moves a file only
    // while one of them is still there as it was compared.
    options.sets = sets_of(sets_to_choose());
    // The list of folders to compare is empty because this move works on the chosen paths and
    // their sets, also in a BETWEEN run.
    start_mover(Stage::MOVING_CHOSEN, dirs_clean_.value_or(QStringList()), {}, std::move(options),
                flow_ == Flow::BETWEEN ? FIRST_OF_TWO_STEPS : QString());
}

void MoveRun::move_against_the_reference() {
    // start_moves lets a missing set through as an empty list, so this is where it is noticed. A
    // debug build stops at the assertion; a release build ends the run as failed. An empty but
    // present list passes.
    if (!dirs_clean_ || !dirs_compare_) {
        Q_ASSERT_X(false, "move_against_the_reference", "the second step lacks a folder set");
        fail(STARTED_WITHOUT_FOLDERS);
        return;
    }
    if (!under_way()) {
        return;
    }
    // A stop can arrive between two stages, when no worker is there to notice it, so it is looked
    // for before the next one.
    if (stop_asked()) {
        display_.end_cancelled(); // step 1 ended after a stop: step 2 never begins
        return;
    }
    display_.log(QStringLiteral("Starting to move duplicates aside\u2026"));
    // The boxes are read now, after the chooser.
    const OptionBoxes boxes = display_.option_boxes();
    MoveDuplicatesOptions options;
    options.remove_empty_folders = boxes.remove_empty_folders;
    options.include_hidden = boxes.include_hidden;
    options.use_ignore_list = boxes.use_ignore_list;
    start_mover(Stage::MOVING_ALL, *dirs_clean_, *dirs_compare_, std::move(options),
                SECOND_OF_TWO_STEPS);
}

// Common path of both moves. It repeats the checks for an ended run and a stop because move_chosen
// comes here directly, without passing those in move_against_the_reference.
void MoveRun::start_mover(Stage stage, const QStringList& dirs_to_clean,
                          const QStringList& dirs_to_compare, MoveDuplicatesOptions options,
                          const QString& step) {
    if (!under_way()) {
        return;
    }
    if (stop_asked()) {
        display_.end_cancelled();
        return;
    }
    // Only asks whether the stage is allowed, without entering it, so that a call out of order
    // throws before a mover exists.
    if (!may_enter(stage)) {
        throw std::logic_error("A move was started out of the run's order");
    }
    std::unique_ptr<MoveDuplicatesWorker> mover =
        make_mover(dirs_to_clean, dirs_to_compare, std::move(options));
    if (!mover) {
        fail(HISTORY_STOPPED); // without its history, or one that would not record
        return;
    }
    run_stage(stage, std::move(mover), step);
}

// Returns whether the run may go on. The lines are logged before a failure is reported, so the log
// tells what was moved even when the run then ends as failed.
bool MoveRun::tell_moved(const MoveDuplicatesResult& result) {
    for (const QString& line : move_result_lines(result)) {
        display_.log(line);
    }
    if (result.stopped_for_history) {
        fail(HISTORY_STOPPED);
        return false;
    }
    return true;
}

void MoveRun::fail(const QString& message) {
    // A run that has already ended is not ended a second time.
    if (!under_way()) {
        return;
    }
    stop(); // a worker still running is told to stop; the end waits for its thread
    display_.end_failed(message);
}

// Makes a mover tied to this run's history and locks, or returns null. Callers must treat null as
// a failed run, since moves without a record could not be reverted.
std::unique_ptr<MoveDuplicatesWorker> MoveRun::make_mover(const QStringList& dirs_to_clean,
                                                          const QStringList& dirs_to_compare,
                                                          MoveDuplicatesOptions options) const {
    if (!history_ || !under_way()) {
        return nullptr;
    }
    // Lent, not handed over: history_ keeps ownership and stays open until release_held.
    options.history = history_.get();
    std::unique_ptr<MoveDuplicatesWorker> mover =
        factories_.move(dirs_to_clean, dirs_to_compare, std::move(options));
    // The factory can be replaced, so the mover is asked which history it really uses. One with no
    // history or with another one is destroyed here, before it was ever started.
    if (!mover || mover->history() != history_.get()) {
        return nullptr; // a mover that would not record its moves must never run
    }
    mover->set_root_locks(&folder_locks_);
    return mover;
}

void MoveRun::ended() {
    // The base's part comes first; the history and the locks that the worker used go after it.
    StagedRun::ended();
    release_held();
}

// Also called at the start of prepare, so it has to work when nothing is held: the history may be
// null and choosing_ empty.
void MoveRun::release_held() {
    if (history_) {
        history_->close();
        history_.reset();
    }
    folder_locks_.release();
    // A large library's sets, a hundred thousand or more: freed here, the run's
    // end would stall the window.
    run_elsewhere([held = std::exchange(choosing_, QVariant())]() mutable {
        // Emptied by hand so that the sets are gone before memory_let_go runs; left to the
        // lambda's own destruction they would be freed only after it. The exchange above has
        // already emptied choosing_ on the calling thread.
        held = QVariant();
        memory_let_go();
    });
}

QString MoveRun::subject() const {
    // flow_ keeps its value after the run, so its end is still told in the right word.
    return flow_ == Flow::REVERT ? QStringLiteral("Restore") : QStringLiteral("Move");
}

QString MoveRun::cancelled_kept() const {
    if (flow_ == Flow::REVERT) {
        // A revert stopped before its first report has no RevertResult here; the count is then 0
        // and the text says that nothing was put back.
        const QVariant& report = last_report();
        return restored_after_cancel(
            report.canConvert<RevertResult>() ? report.value<RevertResult>().restored : 0);
    }
    // A move is counted from what was recorded, not from the worker's last report as a revert is.
    return kept_after_moves(moves_recorded());
}

ToolRun::ErrorWording MoveRun::error_wording() const {
    return {QStringLiteral("Operation failed"), QStringLiteral("An error occurred.")};
}

// Drops the digests and keeps only the groups, in the order the map yields them. The result is a
// list of its own, so the mover's options do not refer to choosing_.
QList<QList<DuplicateFileInfo>> MoveRun::sets_of(const DuplicateSets& duplicates_by_hash) {
    QList<QList<DuplicateFileInfo>> sets;
    sets.reserve(static_cast<qsizetype>(duplicates_by_hash.size()));
    for (const auto& [digest, members] : duplicates_by_hash) {
        sets << members;
    }
    return sets;
}

// For example, 0 gives "nothing was moved" and 2 gives "2 files already moved stay in the
// duplicates folder".
QString MoveRun::kept_after_moves(std::int64_t moved) {
    if (moved == 0) {
        return QStringLiteral("nothing was moved");
    }
    return group_thousands(moved) + u' ' + plural(moved, "file", "files") +
           QStringLiteral(" already moved stay in the duplicates folder");
}

QString MoveRun::restored_after_cancel(std::int64_t restored) {
    if (restored == 0) {
        return QStringLiteral("nothing was put back");
    }
    // The whole phrase is chosen by number because the verb and the pronoun change too: 1 gives "1
    // file already put back is in its original folder".
    return group_thousands(restored) + plural(restored,
                                              u" file already put back is in its original folder",
                                              u" files already put back are in their original "
                                              u"folders");
}

// The first line is always there, even for 0 moved files; the others depend on their counts and
// flags.
QStringList MoveRun::move_result_lines(const MoveDuplicatesResult& r) {
    QStringList lines;
    lines << QStringLiteral("Moved ") + QString::number(r.moved) + u' ' +
                 plural(r.moved, "file", "files") +
                 QStringLiteral(" aside to the 'duplicates' folder.");
    if (r.missing != 0) {
        lines << group_thousands(r.missing) + QStringLiteral(" skipped \u2014 no longer there.");
    }
    if (!r.failed_paths.isEmpty()) {
        lines << group_thousands(r.failed_paths.size()) + QStringLiteral(" could not be moved:");
        // One indented line per file under the count, each with its own reason.
        for (const auto& [path, reason] : r.failed_paths) {
            lines << QStringLiteral("  ") + path + QStringLiteral(" \u2014 ") + reason;
        }
    }
    // A run stopped for its history before the tidy-up removed nothing.
    if (r.remove_empty_folders &&
        !((r.stopped_for_history || r.stopped_for_open_files) && r.removed_folders == 0)) {
        // With the option on, a run that went to its end reports even 0 removed folders. A stopped
        // run reports them only if there were some: stopped with 0 gives no line, stopped with 3
        // gives "Removed 3 empty folders."
        lines << QStringLiteral("Removed ") + QString::number(r.removed_folders) +
                     QStringLiteral(" empty ") + plural(r.removed_folders, "folder", "folders") +
                     u'.';
    }
    if (r.stopped_for_open_files) {
        lines << QStringLiteral("Stopped: the system lets Mervak open too few files at once for "
                                "this run (raise the open-file limit and run it again).");
    }
    // Told only after an early stop. With left_in_place at 1 the line reads "1 file was left in
    // place."
    if ((r.stopped_for_history || r.stopped_for_open_files) && r.left_in_place != 0) {
        lines << group_thousands(r.left_in_place) +
                     plural(r.left_in_place, " file was", " files were") +
                     QStringLiteral(" left in place.");
    }
    return lines;
}

// Tells each outcome of a revert in its own line. Only the restored count is always given; the
// other counts appear when they are not zero.
QStringList MoveRun::revert_result_lines(const RevertResult& r) {
    QStringList lines;
    lines << QStringLiteral("Restored ") + group_thousands(r.restored) +
                 QStringLiteral(" files to their original locations.");
    // Files already back (an earlier revert that stopped part way) or never
    // moved (a run stopped between a record and its move): with this line every
    // recorded move is told of.
    if (r.in_place != 0) {
        lines << group_thousands(r.in_place) +
                     QStringLiteral(" already in their original locations \u2014 nothing to put "
                                    "back.");
    }
    if (r.occupied != 0) {
        lines << group_thousands(r.occupied) +
                     QStringLiteral(" left in place \u2014 the original location is occupied.");
    }
    if (r.missing != 0) {
        lines << group_thousands(r.missing) +
                     QStringLiteral(" skipped \u2014 no longer in the duplicates folder.");
    }
    // Counted apart from the occupied and failed files because the closing lines below promise
    // something different for them.
    if (r.other_file != 0) {
        lines << group_thousands(r.other_file) +
                     QStringLiteral(" passed over \u2014 not the file this run moved.");
    }
    if (r.failed != 0) {
        lines << group_thousands(r.failed) + QStringLiteral(" could not be moved back.");
    }
    if (r.stopped_for_open_files) {
        lines << QStringLiteral("Stopped: the system lets Mervak open too few files at once for "
                                "this run (raise the open-file limit and run it again).");
    }
    if (r.unreadable != 0) {
        // The last word follows the number: 1 record ends in "for it.", 2 records end in "for
        // them."
        lines << group_thousands(r.unreadable) + plural(r.unreadable, " record", " records") +
                     QStringLiteral(" of the run file could not be read \u2014 nothing was put "
                                    "back for ") +
                     (r.unreadable == 1 ? QStringLiteral("it.") : QStringLiteral("them."));
    }
    if (r.folders != 0) {
        lines << QStringLiteral("Recreated ") + group_thousands(r.folders) +
                     QStringLiteral(" empty folders.");
    }
    if (r.cleaned != 0) {
        lines << QStringLiteral("Removed ") + group_thousands(r.cleaned) +
                     QStringLiteral(" emptied duplicates folders.");
    }
    // A run left unmarked stays in the list, to be tried again.
    if (!r.marked) {
        // A file passed over is not the one the run moved: no later revert
        // takes it, so nothing promises that.
        const bool left =
            r.occupied != 0 || r.failed != 0 || r.unreadable != 0 || r.stopped_for_open_files;
        // Four endings, chosen by what remains. Occupied 2 and other_file 0: all of it can be put
        // back later. Failed 1 and other_file 3: the one can, the three cannot. Only other_file 3:
        // no revert will take them. Nothing of either kind: the marking itself did not happen.
        // Missing files do not count as left, because there is nothing to put back.
        if (left && r.other_file == 0) {
            lines << QStringLiteral("The run is not marked as reverted, so what is left can be "
                                    "put back later.");
        } else if (left) {
            lines << QStringLiteral("The run is not marked as reverted, so the files left in "
                                    "place or not moved back can be put back later; the files "
                                    "passed over stay where they are.");
        } else if (r.other_file != 0) {
            lines << QStringLiteral("The run is not marked as reverted; the files passed over "
                                    "stay where they are, and no revert puts them back.");
        } else {
            lines << QStringLiteral("The run could not be marked as reverted.");
        }
    }
    return lines;
}

} // namespace mervak
