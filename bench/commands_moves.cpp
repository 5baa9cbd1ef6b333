// mervak-bench move / revert: a discovery move run with its history, and the
// revert of a recorded run, each on a worker thread as a tab runs them.

#include "bench.h"
#include "support.h"

#include "gui/workers/base_worker.h"
#include "gui/workers/folder_locks.h"
#include "gui/workers/move_duplicates_worker.h"
#include "gui/workers/revert_moves_worker.h"
#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "utils/json_writer.h"
#include "utils/logging.h"
#include "utils/scan_filters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdio>
#include <stdexcept>

namespace mervak::bench {

namespace {

// Parses the arguments, takes the locks, runs the worker and prints one object whether the run was
// refused, failed or finished. Only argument errors go to stderr alone, through usage_error.
int move_command(QStringList args) {
    std::optional<StopPoint> stop;
    // Has to come before the loop below, which refuses any option it does not know, the stop
    // point's included.
    if (auto bad = take_stop_point(args, stop)) {
        return *bad;
    }
    QStringList clean;
    QStringList reference;
    bool remove_empty = true;
    bool include_hidden = true;
    bool use_ignore_list = false;
    // The list that the next folders go to. An option without folders sets it back to null, so in
    // "--clean /a --exclude-hidden /b" the folder /b is refused and not silently added to the
    // folders to clean.
    QStringList* collecting = nullptr;
    for (const QString& arg : args) {
        if (arg == u"--clean") {
            collecting = &clean;
        } else if (arg == u"--reference") {
            collecting = &reference;
        } else if (arg == u"--no-remove-empty-folders") {
            remove_empty = false;
            collecting = nullptr;
        } else if (arg == u"--exclude-hidden") {
            include_hidden = false;
            collecting = nullptr;
        } else if (arg == u"--use-ignore-list") {
            use_ignore_list = true;
            collecting = nullptr;
        } else if (arg.startsWith(u"--") || !collecting) {
            return usage_error(QStringLiteral("unexpected argument %1").arg(arg));
        } else {
            collecting->append(arg);
        }
    }
    // Reference folders are optional; only --clean has to name something.
    if (clean.isEmpty()) {
        return usage_error(QStringLiteral("move needs at least one folder after --clean"));
    }
    if (auto bad = check_folders(clean + reference)) {
        return *bad;
    }
    open_program_log();
    // Installed before the history and the locks, so taking them already falls under it.
    // revert_command installs its stop point only after its locks.
    if (stop) {
        install_stop_point(*stop);
    }

    // The run's locks first, as the tab takes them when a run starts: the
    // history's, then the folders' for every profile and user.
    MoveHistory history(clean);
    // Declared before the worker, as the history is, because the worker keeps pointers to both and
    // they have to outlive it.
    FolderLocks folders;
    // Collects a refusal from either source: take() writes its reason here, while a thrown error
    // is turned into text in the catch. One test then serves both.
    QString refused;
    try {
        // If this throws, the folder locks are not tried at all. revert_command takes its locks in
        // the same order, the history's first.
        history.hold_run_lock();
        folders.take(FolderLocks::for_move(clean, reference), &refused);
    } catch (const std::runtime_error& e) {
        refused = QString::fromUtf8(e.what());
    }
    // Prints the same keys as a failed run does, with no moves and no file, so that a reader of
    // the output can treat both alike.
    if (!refused.isEmpty()) {
        print_line(json::Object()
                       .add_string(QStringLiteral("command"), QStringLiteral("move"))
                       .add(QStringLiteral("error"), json::quote(refused))
                       .add(QStringLiteral("moves_recorded"), json::number(std::int64_t{0}))
                       .add(QStringLiteral("history_file"), json::null())
                       .text());
        return 1;
    }
    MoveDuplicatesWorker worker(clean, reference,
                                MoveDuplicatesWorker::Options{.remove_empty_folders = remove_empty,
                                                              .history = &history,
                                                              .include_hidden = include_hidden,
                                                              .use_ignore_list = use_ignore_list});
    // Hands over the locks already held; this has to be done before run_worker starts the job.
    worker.set_root_locks(&folders);
    const WorkerOutcome end = run_worker(worker);
    // Closed before the outcome is looked at, so the run file is complete for a failed run as well
    // as for a finished one.
    history.close();

    json::Object out;
    out.add_string(QStringLiteral("command"), QStringLiteral("move"));
    // Files may have been moved before the failure. There is no result to count them, so the
    // number and the run file's path come from the history itself.
    if (end.error || !end.result.isValid()) {
        out.add(QStringLiteral("error"),
                json::quote(end.error.value_or(QStringLiteral("the run ended without a result"))));
        out.add(QStringLiteral("moves_recorded"),
                json::number(std::int64_t{history.moves_recorded()}));
        out.add(QStringLiteral("history_file"), optional_text(history.path()));
        print_line(out.text());
        return 1;
    }
    const auto r = qvariant_cast<MoveDuplicatesResult>(end.result);
    QStringList failed;
    for (const auto& [path, reason] : r.failed_paths) {
        // Each entry is a pair of path and reason, such as ["/a/x", "Permission denied"]. The
        // field failed below gives the number of these pairs.
        failed << json::string_array({path, reason});
    }
    // The exit code is 0 even when failed is above zero, because the run itself came to its end; a
    // script has to read the counts. The last field turns milliseconds into seconds, 1500 into
    // 1.5.
    out.add(QStringLiteral("moved"), json::number(r.moved))
        .add(QStringLiteral("missing"), json::number(r.missing))
        .add(QStringLiteral("failed"), json::number(std::int64_t{r.failed_paths.size()}))
        .add(QStringLiteral("failed_paths"), json::array(failed))
        .add(QStringLiteral("remove_empty_folders"), json::boolean(r.remove_empty_folders))
        .add(QStringLiteral("removed_folders"), json::number(r.removed_folders))
        .add(QStringLiteral("stopped_for_history"), json::boolean(r.stopped_for_history))
        .add(QStringLiteral("left_in_place"), json::number(r.left_in_place))
        .add(QStringLiteral("stopped_for_open_files"), json::boolean(r.stopped_for_open_files))
        .add(QStringLiteral("skips"), skips_json(r.skips))
        .add(QStringLiteral("history_file"), optional_text(history.path()))
        .add(QStringLiteral("seconds"), json::number(end.elapsed_ms / 1000.0));
    print_line(out.text());
    return EXIT_OK;
}

int revert_command(QStringList args) {
    std::optional<StopPoint> stop;
    // Done first, so that the size test below counts only what is left for the run file.
    if (auto bad = take_stop_point(args, stop)) {
        return *bad;
    }
    if (args.size() > 1) {
        return usage_error(QStringLiteral("revert takes at most one run file"));
    }
    // A summary, as the window lists it: the worker reads the records when it starts.
    std::optional<RunSummary> run;
    // With a file named, that run is taken whatever its state; without one, the first run in
    // list_runs() that is not yet reverted. Past this block run is always filled, as every other
    // way out returns.
    if (args.size() == 1) {
        if (!QFileInfo(args.first()).isFile()) {
            return usage_error(QStringLiteral("no such run file: %1").arg(args.first()));
        }
        // The log is opened only once the argument has proved to be a file; the other branch has
        // no argument to check.
        open_program_log();
        run = summarize_run(args.first());
        if (!run) {
            return usage_error(QStringLiteral("cannot read a run from %1").arg(args.first()));
        }
    } else {
        open_program_log();
        QList<RunSummary> runs;
        try {
            runs = list_runs();
        } catch (const std::system_error& e) {
            return usage_error(QStringLiteral("cannot list the move history: %1")
                                   .arg(QString::fromUtf8(e.what())));
        }
        // The order is the one list_runs() gives. The chosen summary is moved out of the list,
        // which is not used again after the break.
        for (RunSummary& candidate : runs) {
            if (!candidate.is_reverted()) {
                run = std::move(candidate);
                break;
            }
        }
        // Reached with an empty history as well as with one whose runs are all reverted.
        if (!run) {
            return usage_error(QStringLiteral("no run to revert in %1").arg(history_dir()));
        }
    }

    // The run's locks first: the history's, then the recorded roots' for every
    // profile and user.
    RunLock run_lock;
    FolderLocks folders;
    QString refused;
    try {
        run_lock.take_or_throw();
        // The folders come from the recorded run and not from the command line, so the summary has
        // to be read before the locks can be taken.
        folders.take(FolderLocks::for_revert(run->roots), &refused);
    } catch (const std::runtime_error& e) {
        refused = QString::fromUtf8(e.what());
    }
    // As in move_command, a refusal still prints an object, here with restored at 0.
    if (!refused.isEmpty()) {
        print_line(json::Object()
                       .add_string(QStringLiteral("command"), QStringLiteral("revert"))
                       .add_string(QStringLiteral("run_file"), run->path)
                       .add(QStringLiteral("error"), json::quote(refused))
                       .add(QStringLiteral("restored"), json::number(std::int64_t{0}))
                       .text());
        return 1;
    }
    // Placed after the locks, so a refused revert returns before any stop point is installed.
    if (stop) {
        install_stop_point(*stop);
    }
    RevertMovesWorker worker(*run);
    // The worker gets pointers to locks this function already holds. They are set before
    // run_worker starts it, and both locks are declared before the worker and so outlive it.
    worker.held_run_lock = &run_lock;
    worker.root_locks = &folders;
    const WorkerOutcome end = run_worker(worker);
    json::Object out;
    out.add_string(QStringLiteral("command"), QStringLiteral("revert"));
    out.add_string(QStringLiteral("run_file"), run->path);
    if (end.error || !end.result.isValid()) {
        out.add(QStringLiteral("error"),
                json::quote(end.error.value_or(QStringLiteral("the run ended without a result"))));
        // A stopped revert reports what it put back; a failed one reports nothing.
        const std::int64_t restored = end.cancel_report.canConvert<RevertResult>()
                                          ? qvariant_cast<RevertResult>(end.cancel_report).restored
                                          : 0;
        // A revert stopped after 40 files prints its error together with restored 40. The exit
        // code stays 1, since the run was not finished.
        out.add(QStringLiteral("restored"), json::number(restored));
        print_line(out.text());
        return 1;
    }
    // The exit code is 0 even if some files could not be put back; the separate counts tell why
    // they were not.
    const auto r = qvariant_cast<RevertResult>(end.result);
    out.add(QStringLiteral("restored"), json::number(r.restored))
        .add(QStringLiteral("occupied"), json::number(r.occupied))
        .add(QStringLiteral("missing"), json::number(r.missing))
        .add(QStringLiteral("failed"), json::number(r.failed))
        .add(QStringLiteral("folders"), json::number(r.folders))
        .add(QStringLiteral("cleaned"), json::number(r.cleaned))
        .add(QStringLiteral("in_place"), json::number(r.in_place))
        .add(QStringLiteral("other_file"), json::number(r.other_file))
        .add(QStringLiteral("unreadable"), json::number(r.unreadable))
        .add(QStringLiteral("stopped_for_open_files"), json::boolean(r.stopped_for_open_files))
        .add(QStringLiteral("marked"), json::boolean(r.marked))
        .add(QStringLiteral("seconds"), json::number(end.elapsed_ms / 1000.0));
    print_line(out.text());
    return EXIT_OK;
}

// A recorded run of `moves` files already aside, for timing a revert of any
// size: the files (empty) wait in the duplicates folder of DIR/clean, in
// folders of `per_folder` files, and the run file records their moves and the
// removal of the folders they left, as a move run writes them.
int make_run_command(QStringList args) {
    // Starts out of range, so that leaving out --moves fails the test below, while per_folder has
    // a default that works.
    std::int64_t moves = 0;
    std::int64_t per_folder = 1000;
    QString work;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // A reference to the option itself. It still names the option after ++i has stepped to the
        // value, so the error reads "--moves needs a number". An option without a value falls
        // through to the unexpected-argument error.
        const QString& arg = args[i];
        const bool has_value = i + 1 < args.size();
        bool ok = true;
        if (arg == u"--moves" && has_value) {
            moves = args[++i].toLongLong(&ok);
        } else if (arg == u"--per-folder" && has_value) {
            per_folder = args[++i].toLongLong(&ok);
        } else if (arg == u"--work" && has_value) {
            work = args[++i];
        } else {
            return usage_error(QStringLiteral("unexpected argument %1").arg(arg));
        }
        if (!ok) {
            return usage_error(QStringLiteral("%1 needs a number").arg(arg));
        }
    }
    // toLongLong accepts zero and negative numbers, so the range is tested here. A per_folder of 0
    // would otherwise divide by zero in the loop.
    if (moves < 1 || per_folder < 1 || work.isEmpty()) {
        return usage_error(QStringLiteral("make-run needs --moves N (1 or more) and --work DIR"));
    }
    const PathRules& rules = PathRules::native();
    // Made absolute, so the recorded paths do not depend on the directory the command was started
    // in.
    const QString clean = rules.join(QDir(work).absolutePath(), QStringLiteral("clean"));
    const QString aside = duplicates_folder_of(clean);
    // Tested before anything is made, so that files already there are never mixed with the made-up
    // run.
    if (QFileInfo::exists(clean)) {
        return usage_error(QStringLiteral("%1 is there already").arg(clean));
    }
    QDir().mkpath(aside);
    write_marker(aside);
    open_program_log();
    MoveHistory history({clean});
    platform::Status st;
    std::error_code root_ec;
    // The root's id is set before the first move is recorded. If the status cannot be read, the
    // run goes on without one.
    if (platform::fs().status(to_native_path(clean), false, st, root_ec)) {
        history.set_root_id(clean, st.inode);
    }
    QString folder_name;
    for (std::int64_t i = 0; i < moves; ++i) {
        // Starts a new folder every per_folder files. With 2500 moves and 1000 per folder that
        // happens at 0, 1000 and 2000, and the last folder holds 500 files.
        if (i % per_folder == 0) {
            if (i > 0) {
                // Records the folder just filled, after all its moves and before folder_name is
                // overwritten. At 0 there is no earlier folder.
                history.record_removed_folder(rules.join(clean, folder_name));
            }
            folder_name = QStringLiteral("folder-%1").arg(i / per_folder, 5, 10, QLatin1Char('0'));
            // Only the folder on the duplicates side is made. Its counterpart under clean never
            // exists on disk, which agrees with the record that it was removed.
            QDir().mkpath(rules.join(aside, folder_name));
        }
        // The file number runs through the whole run and does not restart in each folder: move
        // 1000 with 1000 per folder becomes folder-00001/file-00001000.dat.
        const QString name =
            QStringLiteral("%1/file-%2.dat").arg(folder_name).arg(i, 8, 10, QLatin1Char('0'));
        const QString moved = rules.join(aside, name);
        std::error_code ec;
        if (platform::fs().write_new_file(to_native_path(moved), "", 0, ec) !=
            platform::CreateResult::Created) {
            return usage_error(QStringLiteral("cannot make %1: %2")
                                   .arg(moved, QString::fromStdString(ec.message())));
        }
        // Recorded as a move run records it: with the file's own identity.
        std::optional<MovedFile> file;
        // If the status fails, file stays empty and the move is still recorded, just without an
        // identity.
        if (platform::fs().status(to_native_path(moved), false, st, ec)) {
            file = MovedFile{.inode = st.inode,
                             .size = st.size,
                             .mtime = st.mtime,
                             .inode_high = st.inode_high,
                             .birth_ns = st.birth_ns};
        }
        // The original place comes first, then where the file lies now. The file is made before it
        // is recorded, so the run file names no file that was never there.
        if (!history.record_move(rules.join(clean, name), moved, file)) {
            return usage_error(QStringLiteral("cannot write the run file"));
        }
    }
    // The loop records a folder only when the next one begins, so the last is still open here. At
    // least one move was made, so folder_name is set.
    history.record_removed_folder(rules.join(clean, folder_name));
    // Closed before the size is read below, so that bytes covers everything recorded. That field
    // is the run file's size; the moved files themselves are empty.
    history.close();
    const QString run_file = history.path().value_or(QString());
    print_line(
        json::Object()
            .add_string(QStringLiteral("command"), QStringLiteral("make-run"))
            .add_string(QStringLiteral("run_file"), run_file)
            .add_string(QStringLiteral("clean"), clean)
            .add(QStringLiteral("moves"), json::number(moves))
            .add(QStringLiteral("bytes"), json::number(std::int64_t{QFileInfo(run_file).size()}))
            .text());
    return EXIT_OK;
}

const Registrar make_run_registrar("make-run", "--moves N --work DIR [--per-folder N]",
                                   make_run_command);

// Named with _registrar because move_command, like the other two names, already belongs to the
// function being registered.
const Registrar move_registrar(
    "move",
    "--clean DIR... [--reference DIR...] [--no-remove-empty-folders] [--exclude-hidden] "
    "[--use-ignore-list] [--kill-at POINT | --pause-at POINT]",
    move_command);
const Registrar revert_registrar("revert", "[--kill-at POINT | --pause-at POINT] [RUN_FILE]",
                                 revert_command);

} // namespace

} // namespace mervak::bench
