#include "gui/runs/move_run.h"

#include "utils/scan_filters.h"
#include "utils/text_format.h"

namespace mervak {

const QString MoveRun::HISTORY_STOPPED =
    QStringLiteral("The move history could not be written, so the run stopped before its next "
                   "move. Every file moved before it stays in its duplicates folder.");
const QString MoveRun::STARTED_WITHOUT_FOLDERS =
    QStringLiteral("Move operation started before directories were selected");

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
    halt();
}

std::optional<QString> MoveRun::prepare(Flow flow, const QStringList& changed,
                                        const QStringList& reference) {
    Q_ASSERT(under_way());
    let_go(); // what an earlier preparation of this run held
    flow_ = flow;
    // A revert records nothing: its history only holds the lock.
    auto history = std::make_unique<MoveHistory>(flow == Flow::REVERT ? QStringList() : changed);
    QString refusal;
    try {
        history->hold_run_lock();
        const QList<FolderLocks::Wanted> wanted = flow == Flow::REVERT
                                                      ? FolderLocks::for_revert(changed)
                                                      : FolderLocks::for_move(changed, reference);
        if (folder_locks_.take(wanted, &refusal) == FolderLocks::Outcome::Taken) {
            history_ = std::move(history);
            stage_ = Stage::BEGUN;
            return std::nullopt;
        }
    } catch (const std::runtime_error& e) {
        refusal = QString::fromUtf8(e.what());
    }
    history->close();
    stage_ = Stage::ENDED;
    return refusal;
}

bool MoveRun::may_enter(Stage next) const {
    if (!history_ || !under_way()) {
        return false; // no stage outside a run
    }
    switch (next) {
    case Stage::ANALYSING:
        return stage_ == Stage::BEGUN && flow_ != Flow::REVERT;
    case Stage::CHOOSING:
        return stage_ == Stage::ANALYSING;
    case Stage::MOVING_CHOSEN:
        return stage_ == Stage::CHOOSING;
    case Stage::MOVING_ALL:
        return flow_ == Flow::BETWEEN && (stage_ == Stage::ANALYSING || stage_ == Stage::CHOOSING ||
                                          stage_ == Stage::MOVING_CHOSEN);
    case Stage::REVERTING:
        return stage_ == Stage::BEGUN && flow_ == Flow::REVERT;
    case Stage::IDLE:
    case Stage::BEGUN:
    case Stage::ENDED:
        break;
    }
    return false;
}

bool MoveRun::enter(Stage next) {
    if (!may_enter(next)) {
        return false;
    }
    stage_ = next;
    return true;
}

std::unique_ptr<AnalyzeDuplicatesWorker>
MoveRun::start_analysis(const QStringList& directories, bool include_hidden, bool use_ignore_list) {
    if (!may_enter(Stage::ANALYSING)) {
        return nullptr;
    }
    std::unique_ptr<AnalyzeDuplicatesWorker> worker =
        factories_.analysis(directories, include_hidden, use_ignore_list);
    if (worker) {
        enter(Stage::ANALYSING);
    }
    return worker;
}

std::optional<MoveRun::ChooserQuestion> MoveRun::begin_choosing(DuplicateSets sets,
                                                                const SkipCounts& skips) {
    if (!enter(Stage::CHOOSING)) {
        return std::nullopt;
    }
    sets_to_choose_ = std::move(sets);
    return ChooserQuestion{flow_ == Flow::BETWEEN, format_skip_summary(skips)};
}

MoveRun::Choice MoveRun::chosen(const ChooserAnswer& answer) {
    if (stage_ != Stage::CHOOSING || !under_way()) {
        return {}; // the run ended while the chooser was open
    }
    if (!answer.accepted || answer.files.isEmpty()) {
        if (flow_ == Flow::BETWEEN && !answer.skipped) {
            stage_ = Stage::ENDED; // the whole run stops: no step after it
            return {Choice::STOP, {}, {}};
        }
        return {Choice::LEAVE, {}, QStringLiteral("Duplicates left as is.")};
    }
    return {Choice::MOVE, answer.files,
            QStringLiteral("Moving ") + QString::number(answer.files.size()) +
                QStringLiteral(" duplicate files aside to the 'duplicates' folder\u2026")};
}

std::unique_ptr<MoveDuplicatesWorker> MoveRun::start_move(Stage stage,
                                                          const QStringList& dirs_to_clean,
                                                          const QStringList& dirs_to_compare,
                                                          MoveDuplicatesOptions options) {
    if ((stage != Stage::MOVING_CHOSEN && stage != Stage::MOVING_ALL) || !may_enter(stage)) {
        return nullptr;
    }
    if (stage == Stage::MOVING_CHOSEN && !options.sets) {
        // With the sets the mover knows which copies stay, and moves a file only
        // while one of them is still there as it was compared.
        options.sets = sets_of(sets_to_choose_);
    }
    std::unique_ptr<MoveDuplicatesWorker> mover =
        make_mover(dirs_to_clean, dirs_to_compare, std::move(options));
    if (mover) {
        enter(stage);
    }
    return mover;
}

std::unique_ptr<RevertMovesWorker> MoveRun::start_revert(const RunSummary& record) {
    if (!may_enter(Stage::REVERTING)) {
        return nullptr;
    }
    std::unique_ptr<RevertMovesWorker> worker = factories_.revert(record);
    if (worker) {
        worker->held_run_lock = &history_->run_lock(); // taken when the run began
        worker->root_locks = &folder_locks_;
        enter(Stage::REVERTING);
    }
    return worker;
}

std::unique_ptr<MoveDuplicatesWorker> MoveRun::make_mover(const QStringList& dirs_to_clean,
                                                          const QStringList& dirs_to_compare,
                                                          MoveDuplicatesOptions options) const {
    if (!history_) {
        return nullptr;
    }
    options.history = history_.get();
    std::unique_ptr<MoveDuplicatesWorker> mover =
        factories_.move(dirs_to_clean, dirs_to_compare, std::move(options));
    if (!mover || mover->history() != history_.get()) {
        return nullptr; // a mover that would not record its moves must never run
    }
    mover->set_root_locks(&folder_locks_);
    return mover;
}

void MoveRun::ended() {
    if (stage_ != Stage::IDLE) {
        stage_ = Stage::ENDED;
    }
}

void MoveRun::let_go() {
    if (history_) {
        history_->close();
        history_.reset();
    }
    folder_locks_.release();
    sets_to_choose_ = DuplicateSets();
}

QString MoveRun::subject() const {
    return reverting() ? QStringLiteral("Restore") : QStringLiteral("Move");
}

QString MoveRun::cancelled_kept() const {
    if (reverting()) {
        const QVariant& report = last_report();
        return restored_after_cancel(
            report.canConvert<RevertResult>() ? report.value<RevertResult>().restored : 0);
    }
    return kept_after_moves(moves_recorded());
}

ToolRun::ErrorWording MoveRun::error_wording() const {
    return {QStringLiteral("Operation failed"), QStringLiteral("An error occurred.")};
}

QList<QList<DuplicateFileInfo>> MoveRun::sets_of(const DuplicateSets& duplicates_by_hash) {
    QList<QList<DuplicateFileInfo>> sets;
    sets.reserve(static_cast<qsizetype>(duplicates_by_hash.size()));
    for (const auto& [digest, members] : duplicates_by_hash) {
        sets << members;
    }
    return sets;
}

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
    return group_thousands(restored) + plural(restored,
                                              u" file already put back is in its original folder",
                                              u" files already put back are in their original "
                                              u"folders");
}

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
        for (const auto& [path, reason] : r.failed_paths) {
            lines << QStringLiteral("  ") + path + QStringLiteral(" \u2014 ") + reason;
        }
    }
    // A run stopped for its history before the tidy-up removed nothing.
    if (r.remove_empty_folders && !(r.stopped_for_history && r.removed_folders == 0)) {
        lines << QStringLiteral("Removed ") + QString::number(r.removed_folders) +
                     QStringLiteral(" empty ") + plural(r.removed_folders, "folder", "folders") +
                     u'.';
    }
    if (r.stopped_for_history && r.left_in_place != 0) {
        lines << group_thousands(r.left_in_place) +
                     plural(r.left_in_place, " file was", " files were") +
                     QStringLiteral(" left in place.");
    }
    return lines;
}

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
    if (r.other_file != 0) {
        lines << group_thousands(r.other_file) +
                     QStringLiteral(" passed over \u2014 not the file this run moved.");
    }
    if (r.failed != 0) {
        lines << group_thousands(r.failed) + QStringLiteral(" could not be moved back.");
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
        if (r.occupied != 0 || r.failed != 0 || r.other_file != 0) {
            lines << QStringLiteral("The run is not marked as reverted, so what is left can be "
                                    "put back later.");
        } else {
            lines << QStringLiteral("The run could not be marked as reverted.");
        }
    }
    return lines;
}

} // namespace mervak
