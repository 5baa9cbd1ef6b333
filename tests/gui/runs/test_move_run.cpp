/*
 * Drives MoveRun through its within, between and revert flows without widgets, and checks the
 * events it tells its display, the locks it holds, the history it records and the wording of its
 * results. Tab stands in for the display and feeds worker signals and chooser answers back to the
 * run under the ticket they belong to. ScriptedTab adds factories whose workers send results set
 * in advance, so a flow advances on the event loop alone. A case calls begin first, then prepare,
 * or take_folders with start_moves, or start_revert, and cases that run stages wait until the last
 * event is an end.
 */
#include "gui/runs/move_run.h"

#include "gui/workers/folder_locks.h"
#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "support/fixtures.h"
#include "support/scripted_worker.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace mervak;
using mervak::test::AppDataSandbox;
using mervak::test::TempTree;
using ScriptedMover = mervak::test::ScriptedWorker<MoveDuplicatesWorker>;

namespace {

// Reads the folder anew at each call, so a case can tell that a begun run has not written its file
// yet. The pattern limits the list to run files, so anything else kept in the history folder does
// not count.
QStringList history_files() {
    return QDir(history_dir()).entryList({"*.jsonl"}, QDir::Files); // the run files
}

// How the mover factory treats the history it is handed.
enum class Maker { REAL, NONE, WITHOUT_HISTORY, OTHER_HISTORY };

// Starts from the real factories and replaces only the one for movers. `other` is borrowed by the
// lambda, so it has to outlive the run that holds these factories; it is read for OTHER_HISTORY
// alone.
MoveRun::Factories factories(Maker maker, MoveHistory* other) {
    MoveRun::Factories f = MoveRun::Factories::real();
    f.move = [maker,
              other](const QStringList& clean, const QStringList& compare,
                     MoveDuplicatesOptions options) -> std::unique_ptr<MoveDuplicatesWorker> {
        switch (maker) {
        case Maker::NONE:
            return nullptr;
        case Maker::WITHOUT_HISTORY:
            // The options arrive by value with the run's history already filled in, so changing
            // the pointer here affects this one mover and not the run. REAL leaves the pointer as
            // it came.
            options.history = nullptr;
            break;
        case Maker::OTHER_HISTORY:
            options.history = other;
            break;
        case Maker::REAL:
            break;
        }
        return std::make_unique<MoveDuplicatesWorker>(clean, compare, std::move(options));
    };
    return f;
}

// The tab, without widgets: what the run tells it is written down as events in
// order ("log: …", "skips: N", "stage: …", "chooser: …", "end: …"), each stage's
// worker is heard through its ticket as the tab hears it (a result after a stop
// ends the run as cancelled once the run has told what the stage did), and the
// chooser is answered on the next turn of the loop with `answer`.
struct Tab : MoveRun::Display {
    // Declared first, so the run is built before the boxes and the event list exist. It gets a
    // reference to a display that is still under construction and must not call it from its
    // constructor.
    MoveRun run{*this};
    MoveRun::OptionBoxes boxes;
    QStringList events;
    std::optional<ChooserAnswer> answer; // none: the chooser stays open
    MoveRun::Ticket wait = 0;            // the chooser's, as the run handed it out
    // Called inside ask_chooser once the run is waiting and before the answer is queued. A case
    // uses it to change something "while the chooser is open", such as a box that the next mover
    // reads.
    std::function<void()> while_choosing;

    MoveRun::OptionBoxes option_boxes() const override { return boxes; }
    void log(const QString& line) override { events << "log: " + line; }
    // Keeps just the count of empty files, which is enough to tell whose skips were told: the
    // analysis of found_sets reports 3, and a scripted move result, left at its defaults, reports
    // 0.
    void log_skips(const SkipCounts& skips) override {
        events << "skips: " + QString::number(skips.empty_files);
    }
    // The signals are connected before the worker starts, so that a worker that finishes at once
    // is still heard. With the run as context object the handlers run in the run's thread and are
    // dropped when the run is destroyed.
    void show_stage(BaseWorker& worker, const QString& step) override {
        events << "stage: " + step;
        // Taken once per stage and copied into each handler. A signal that arrives after the run
        // has moved on or ended carries an old ticket, is_current says no, and nothing happens.
        const MoveRun::Ticket ticket = run.ticket();
        QObject::connect(&worker, &BaseWorker::job_finished, &run,
                         [this, ticket](const QVariant& result) {
                             if (!run.is_current(ticket)) {
                                 return;
                             }
                             // Stored before the stop is looked at, because the cancel text of a
                             // revert is counted from the last report. Storing it later would make
                             // a stopped revert say that nothing was put back.
                             run.set_last_report(result);
                             if (run.stop_asked()) {
                                 // The run may end itself as failed in here, when the result says
                                 // that the history stopped. The end_cancelled that follows then
                                 // adds no event, since only the first end of a run is written
                                 // down.
                                 run.heard_after_stop(result);
                                 end_cancelled();
                             } else {
                                 run.stage_finished(result);
                             }
                         });
        // The value sent with the signal is not needed: the text of the cancelled end comes from
        // the run's own records through cancelled_kept.
        QObject::connect(&worker, &BaseWorker::cancelled, &run, [this, ticket](const QVariant&) {
            if (run.is_current(ticket)) {
                end_cancelled();
            }
        });
        QObject::connect(&worker, &BaseWorker::error, &run, [this, ticket](const QString& e) {
            if (run.is_current(ticket)) {
                end_failed(e);
            }
        });
        worker.start();
    }
    void ask_chooser(const MoveRun::ChooserQuestion& question) override {
        // The number of sets is taken from the run and not from the question, so the event also
        // checks what sets_to_choose holds at this moment. The bool goes into the text as a
        // number, which is why the expected events read between=0 or between=1.
        events << QStringLiteral("chooser: %1 sets, between=%2, \"%3\"")
                      .arg(run.sets_to_choose().size())
                      .arg(question.between_directories)
                      .arg(question.skip_summary);
        // From here on the run counts as awaiting an answer, and the ticket names this very
        // question. It is kept in a member so that a case can try it again after a stop.
        wait = run.await_answer();
        if (while_choosing) {
            while_choosing();
        }
        if (answer) {
            // Queued, so the answer reaches the run only after ask_chooser has returned to it, as
            // with a dialog that the user closes later. The ticket is copied into the call, while
            // the answer itself is read when the call is delivered.
            QMetaObject::invokeMethod(
                &run,
                [this, asked = wait] {
                    // False once the question is no longer open, for instance after the run was
                    // stopped and ended. The answer is then dropped without touching the run.
                    if (run.answered(asked)) {
                        run.chosen(*answer);
                    }
                },
                Qt::QueuedConnection);
        }
    }
    void end_completed() override { end("completed"); }
    // The text is built before end() closes the history. The order matters: moves_recorded is back
    // at 0 after the end, so a text made later would say that nothing was moved.
    void end_cancelled() override { end("cancelled, " + run.cancelled_kept()); }
    void end_failed(const QString& message) override { end("failed, " + message); }
    // MoveRun::end returns true just for the call that really closes an open run. Hanging the
    // event on it gives one end event per run, however many paths lead here.
    void end(const QString& how) {
        if (run.end()) {
            events << "end: " + how;
        }
    }
    // Looks at the last event alone, so it turns false again if anything is told after the end.
    // Cases wait on this and then compare the list, which would show such a late event.
    bool ended() const { return !events.isEmpty() && events.last().startsWith("end: "); }
};

using ScriptedAnalysis = mervak::test::ScriptedWorker<AnalyzeDuplicatesWorker>;
using ScriptedRevert = mervak::test::ScriptedWorker<RevertMovesWorker>;

// Builds the given number of sets with two copies each. found_sets(2) gives the keys d0 and d1,
// with /c/0a and /c/0b in the first and /c/1a and /c/1b in the second. The paths are only names:
// scripted workers report on them without needing the files.
DuplicateAnalysisResult found_sets(int sets) {
    DuplicateAnalysisResult result;
    for (int i = 0; i < sets; ++i) {
        result.duplicates_by_hash[QStringLiteral("d%1").arg(i)] = {
            DuplicateFileInfo{QStringLiteral("/c/%1a").arg(i), 1, 1.0},
            DuplicateFileInfo{QStringLiteral("/c/%1b").arg(i), 1, 1.0}};
    }
    // The expected chooser text is made from these same skips, so it follows a change here by
    // itself. The literal "skips: 3" in the flow table does not and has to be changed along with
    // this number.
    result.skips.empty_files = 3;
    result.skips.unopened_folders << "/c/locked";
    return result;
}

// A tab whose run's workers are scripted: the analysis sends `analysis`, each
// mover a result told from what it was asked (every path moved, or two files
// found), and writes down what it was made with; a gate holds any of them when
// the test asks for it.
struct ScriptedTab : Tab {
    TempTree tree;
    DuplicateAnalysisResult analysis;
    std::function<void(ScriptedMover&)> move_script;
    std::function<void(ScriptedAnalysis&)> analysis_script;
    // Pointers for watching only: the run owns each worker as soon as the factory has returned it.
    // Cases follow a pointer while its worker is running, and after the end they ask the lists for
    // nothing but their size.
    QList<ScriptedMover*> movers;
    QList<ScriptedAnalysis*> analyses;

    ScriptedTab() {
        tree.mkdir("clean");
        tree.mkdir("ref");
        // The three lambdas capture this tab, so it must stay in place for as long as its run can
        // make workers. Cases that need another mover copy these factories, replace `move` and set
        // them again.
        MoveRun::Factories f;
        f.analysis = [this](const QStringList& dirs, bool hidden, bool ignore) {
            events << QStringLiteral("analysis: hidden=%1 ignore=%2").arg(hidden).arg(ignore);
            auto w = std::make_unique<ScriptedAnalysis>(dirs, hidden, ignore,
                                                        AnalyzeDuplicatesOptions{true});
            // The script comes before the result is added, so a gate set by it stands in front of
            // the result and holds it back until the case opens the gate.
            if (analysis_script) {
                analysis_script(*w);
            }
            w->send_result(QVariant::fromValue(analysis));
            analyses << w.get();
            return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(w));
        };
        f.move = [this](const QStringList& clean, const QStringList& compare,
                        MoveDuplicatesOptions o) {
            // Written before the options are moved into the worker, since they cannot be relied on
            // afterwards. "none" and -1 mark a mover that was given no path list and no sets,
            // which an empty list, printed as 0, would not show.
            events << QStringLiteral("mover: %1 paths, reference=%2, remove=%3, sets=%4")
                          .arg(o.paths_to_move ? QString::number(o.paths_to_move->size())
                                               : QStringLiteral("none"))
                          .arg(compare.size())
                          .arg(o.remove_empty_folders)
                          .arg(o.sets ? o.sets->size() : -1);
            MoveDuplicatesResult r;
            // One chosen path therefore leads to "Moved 1 file", while step 2 of a between run,
            // which gets no path list, leads to "Moved 2 files". The differing numbers show which
            // mover a line came from.
            r.moved = o.paths_to_move ? o.paths_to_move->size() : 2;
            // Carried over from the options because the result lines name removed folders only
            // when this is set. With the box ticked a flow ends with "Removed 0 empty folders.",
            // without it the line is missing.
            r.remove_empty_folders = o.remove_empty_folders;
            auto w = std::make_unique<ScriptedMover>(clean, compare, std::move(o));
            if (move_script) {
                move_script(*w);
            }
            w->send_result(QVariant::fromValue(r));
            movers << w.get();
            return std::unique_ptr<MoveDuplicatesWorker>(std::move(w));
        };
        f.revert = [this](const RunSummary&) {
            events << "revert";
            auto w = std::make_unique<ScriptedRevert>(RunSummary{});
            // Marked as reverted with nothing left over, so the run has a single line to tell
            // about it.
            w->send_result(QVariant::fromValue(RevertResult{.restored = 2, .marked = true}));
            return std::unique_ptr<RevertMovesWorker>(std::move(w));
        };
        run.set_factories(std::move(f));
    }
    QStringList clean() const { return {tree.path("clean")}; }
    QStringList reference() const { return {tree.path("ref")}; }
    // As the tab starts a run of `flow` once the checks have passed.
    void start(MoveRun::Flow flow) {
        run.begin();
        run.take_folders(clean(), flow == MoveRun::Flow::BETWEEN
                                      ? std::optional<QStringList>(reference())
                                      : std::nullopt);
        run.start_moves(flow);
    }
};

// A run begun and prepared as the tab does it; what prepare refused with.
std::optional<QString> begin(MoveRun& run, const QStringList& changed,
                             MoveRun::Flow flow = MoveRun::Flow::WITHIN,
                             const QStringList& reference = {}) {
    // An empty optional means that the run is prepared, with its locks held and its history open;
    // otherwise it holds the words of the refusal. No worker is started, so cases can record moves
    // by hand afterwards.
    run.begin();
    return run.prepare(flow, changed, reference);
}

} // namespace

// Qt Test calls the private slots as test functions, and a slot whose name ends in _data supplies
// the rows for the slot of the same name without it. init and cleanup run around each row, so rows
// share no state.
class TestMoveRun : public QObject {
    Q_OBJECT
    std::unique_ptr<AppDataSandbox> appdata_;

private Q_SLOTS:
    // A new sandbox before each row keeps the run files of one row out of the next. The cases that
    // count all runs listed on disk depend on it.
    void init() { appdata_ = std::make_unique<AppDataSandbox>(); }
    void cleanup() { appdata_.reset(); }

    void a_mover_records_into_the_runs_history_or_is_not_made_data() {
        QTest::addColumn<int>("maker");
        QTest::addColumn<bool>("begun");
        QTest::addColumn<bool>("made");
        QTest::newRow("in a run") << int(Maker::REAL) << true << true;
        QTest::newRow("outside a run") << int(Maker::REAL) << false << false;
        QTest::newRow("the factory made none") << int(Maker::NONE) << true << false;
        QTest::newRow("a mover without a history") << int(Maker::WITHOUT_HISTORY) << true << false;
        QTest::newRow("a mover with another history") << int(Maker::OTHER_HISTORY) << true << false;
    }
    void a_mover_records_into_the_runs_history_or_is_not_made() {
        QFETCH(int, maker);
        QFETCH(bool, begun);
        QFETCH(bool, made);
        TempTree t;
        t.mkdir("clean");
        // Made for the same folder as the run's own history, so the two differ in identity and not
        // in their roots. A check that compared only folders would let this mover through.
        MoveHistory other({t.path("clean")});
        Tab tab;
        MoveRun& run = tab.run;
        run.set_factories(factories(static_cast<Maker>(maker), &other));
        if (begun) {
            begin(run, {t.path("clean")});
        }
        // Asked for directly, with no stage under way, so the result depends on two things alone:
        // whether the run has a history open, and what the factory made of the options.
        const auto mover = run.make_mover({t.path("clean")}, {}, MoveDuplicatesOptions{});
        QCOMPARE(mover != nullptr, made);
        if (mover) {
            QVERIFY(mover->history() == run.history());
        }
    }

    // A mover the factory makes without the run's history never runs: the run
    // fails with the history's words when its chooser's answer wants it.
    void a_run_whose_mover_would_not_record_fails() {
        ScriptedTab tab;
        tab.analysis = found_sets(1);
        tab.answer = ChooserAnswer{true, {"/c/0a"}};
        // Copies the scripted factories and swaps the mover's, so the analysis still finds its one
        // set and the run gets as far as the answer. Nothing is refused before a mover is really
        // wanted.
        MoveRun::Factories f = tab.run.factories();
        f.move = [](const QStringList& clean, const QStringList& compare, MoveDuplicatesOptions o) {
            o.history = nullptr;
            return std::make_unique<MoveDuplicatesWorker>(clean, compare, std::move(o));
        };
        tab.run.set_factories(f);
        tab.start(MoveRun::Flow::WITHIN);
        QTRY_VERIFY(tab.ended());
        QCOMPARE(tab.events.last(), "end: failed, " + MoveRun::HISTORY_STOPPED);
        QVERIFY(tab.events.filter("stage: ").size() == 1); // the analysis alone
    }

    // What was recorded is in the run file once the run has ended; ending
    // again, and a mover asked for after the end, change nothing.
    void the_history_is_closed_once_when_the_run_ends() {
        TempTree t;
        const QString moved = t.write("clean/a.txt", "x");
        Tab tab;
        MoveRun& run = tab.run;
        QVERIFY(run.history() == nullptr);
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        begin(run, {t.path("clean")});
        QVERIFY(run.history() != nullptr);
        QVERIFY(history_files().isEmpty()); // the file appears with the first record
        // ready() is asked before record_move here, as in the other cases that write to the
        // history. A worker in these cases does the same and records only when it returns true.
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(moved, t.path("clean/duplicates/a.txt")));
        QCOMPARE(run.moves_recorded(), std::int64_t{1});
        QVERIFY(run.end());
        QVERIFY(run.history() == nullptr);
        // The count belongs to the open history, so it falls back to 0 with the end although the
        // move stays recorded on disk. Whatever needs the number has to read it before ending the
        // run.
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        QVERIFY(!run.end());
        QVERIFY(run.make_mover({t.path("clean")}, {}, MoveDuplicatesOptions{}) == nullptr);
        // Read back from the run files and not from the run, which shows that the record was
        // really written out and that the second end added no further run.
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().move_count, 1);
    }

    // The run's locks are taken when it begins, before any stage, and let go
    // when it ends: another window's run (the history's lock) and another
    // profile's (the folders') are refused at once, and start nothing.
    void a_run_takes_its_locks_when_it_begins_data() {
        QTest::addColumn<int>("flow_number");
        QTest::newRow("within") << int(MoveRun::Flow::WITHIN);
        QTest::newRow("between") << int(MoveRun::Flow::BETWEEN);
        QTest::newRow("revert") << int(MoveRun::Flow::REVERT);
    }
    void a_run_takes_its_locks_when_it_begins() {
        QFETCH(int, flow_number);
        const auto flow = static_cast<MoveRun::Flow>(flow_number);
        TempTree t;
        const QString clean = t.mkdir("clean");
        const QString ref = t.mkdir("ref");
        const QStringList reference =
            flow == MoveRun::Flow::BETWEEN ? QStringList{ref} : QStringList{};
        Tab first_tab;
        MoveRun& first = first_tab.run;
        QVERIFY(!begin(first, {clean}, flow, reference));
        QVERIFY(first.folder_locks().holds_exclusive(clean));
        // The reference folder is locked exclusively just in the flow that was handed one. In the
        // other two flows `ref` exists on disk but is unknown to the run, so it must not be held.
        QCOMPARE(first.folder_locks().holds_exclusive(ref), flow == MoveRun::Flow::BETWEEN);
        // Separate lock objects exclude each other even within this one process, so a second
        // object is enough to play the other window.
        RunLock window;
        QCOMPARE(window.take(), RunLock::Outcome::HeldElsewhere);
        FolderLocks reader;
        // Even a job that would only copy from the folder is turned away, because the run holds
        // the folder exclusively.
        QCOMPARE(reader.take(FolderLocks::for_copy({clean}, {}, {})), FolderLocks::Outcome::Busy);

        int workers = 0;
        // These factories count how often they are asked and return no worker. A count of 0 after
        // a refusal shows that the locks were tried before any worker was made, and the mover's
        // factory can stay real because an analysis comes first.
        MoveRun::Factories counted = MoveRun::Factories::real();
        counted.analysis = [&workers](const QStringList&, bool, bool) {
            ++workers;
            return std::unique_ptr<AnalyzeDuplicatesWorker>();
        };
        counted.revert = [&workers](const RunSummary&) {
            ++workers;
            return std::unique_ptr<RevertMovesWorker>();
        };
        Tab second_tab;
        MoveRun& second = second_tab.run;
        second.set_factories(counted);
        // As the tab starts it: the refusal ends the run as failed, with its words.
        auto start_second = [&] {
            // Emptied for each attempt, so the whole list can be compared: a refusal must leave
            // the end event and nothing before it.
            second_tab.events.clear();
            second.begin();
            if (flow == MoveRun::Flow::REVERT) {
                RunSummary record;
                // A revert gets its folders from the roots of the record it is given, not from
                // take_folders. This is the folder that the later refusal names.
                record.roots = {clean};
                second.start_revert(record);
            } else {
                second.take_folders({clean}, reference);
                second.start_moves(flow);
            }
        };
        start_second();
        // Both locks of the first run stand in the way at this point, yet the words are those of
        // the history's lock. That lock is therefore the one that decides when both are taken.
        QCOMPARE(second_tab.events, QStringList{"end: failed, " + RunLock::HELD_ELSEWHERE});
        QVERIFY(second.history() == nullptr);
        QCOMPARE(workers, 0);

        first.end();
        QVERIFY(first.folder_locks().locked().empty());
        // Another profile's run in the folder: the history's lock is free.
        FolderLocks other;
        // Takes just the folder, which leaves the history's lock free. The second attempt thus
        // gets past the first lock and is refused by the folder, with the folder's path in the
        // text.
        QCOMPARE(other.take(FolderLocks::for_move({clean}, {})), FolderLocks::Outcome::Taken);
        start_second();
        QCOMPARE(second_tab.events,
                 QStringList{"end: failed, " + FolderLocks::FOLDER_BUSY.arg(clean)});
        QVERIFY(second.history() == nullptr);
        QCOMPARE(workers, 0);
        // Taking the history's lock before finding the folder busy would leave it held if the
        // refusal did not give it back. That it can be taken here shows the run let go of it.
        QCOMPARE(window.take(), RunLock::Outcome::Taken); // the refused run kept no lock
        window.release();
        // Both locks have to be free again before the last attempt, which then succeeds with the
        // same run object: a refused start does not spoil it for the next one.
        other.release();
        QVERIFY(!begin(second, {clean}, flow, reference));
        QVERIFY(second.history() != nullptr);
    }

    // A run begun while one is open ends that one first: two runs, two files.
    void a_new_run_closes_the_open_history_first() {
        TempTree t;
        const QString first = t.write("clean/a.txt", "x");
        const QString second = t.write("clean/b.txt", "x");
        Tab tab;
        MoveRun& run = tab.run;
        begin(run, {t.path("clean")});
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(first, t.path("clean/duplicates/a.txt")));
        const std::optional<QString> first_file = run.history()->path();
        QVERIFY(first_file);
        begin(run, {t.path("clean")});
        // A missing path tells the new history from the old one, whose file had been written.
        // Without the change of history the second move would land in the first file and list_runs
        // would show one run.
        QVERIFY(!run.history()->path()); // a fresh history, without a file yet
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(second, t.path("clean/duplicates/b.txt")));
        run.end();
        QCOMPARE(list_runs().size(), 2);
    }

    // The run goes through its flow by itself, from each result and answer to
    // the next stage, with scripted workers and a tab that only shows what it is
    // told: every event in order, the workers it made and what with (the boxes
    // read as each is made), and how the run ended.
    void the_run_goes_through_its_flow_data() {
        QTest::addColumn<int>("flow");
        QTest::addColumn<int>("sets");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("events");
        const int within = int(MoveRun::Flow::WITHIN);
        const int between = int(MoveRun::Flow::BETWEEN);
        // These are the values of untouched option boxes, with the empty-folder box on as well. A
        // row that does not untick anything therefore expects remove=1 and a line about removed
        // folders.
        const QString analysis = "analysis: hidden=0 ignore=1";
        const QString found = "log: Found 1 sets of duplicate files.";
        const QString found_inside = "log: Found 1 sets of duplicate files in input directories.";
        // The %1 stays open for the flow: summary.arg(0) is the chooser of a within run and
        // summary.arg(1) that of a between run.
        const QString summary =
            "chooser: 1 sets, between=%1, \"" + format_skip_summary(found_sets(1).skips) + "\"";
        const QString moving =
            "log: Moving 1 duplicate files aside to the 'duplicates' folder\u2026";
        const QString left = "log: Duplicates left as is.";
        const QString step2 = "log: Starting to move duplicates aside\u2026";
        QTest::newRow("within: moved")
            << within << 1 << "accept"
            << QStringList{analysis,
                           "stage: ",
                           found,
                           "skips: 3",
                           summary.arg(0),
                           moving,
                           "mover: 1 paths, reference=0, remove=1, sets=1",
                           "stage: ",
                           "log: Moved 1 file aside to the 'duplicates' folder.",
                           "log: Removed 0 empty folders.",
                           "end: completed"};
        // With no sets there is nothing to choose from, so the run ends as completed straight
        // after telling the skips, without a chooser or a mover.
        QTest::newRow("within: nothing found")
            << within << 0 << ""
            << QStringList{analysis, "stage: ", "log: No duplicate files found.", "skips: 3",
                           "end: completed"};
        QTest::newRow("within: left as is")
            << within << 1 << "decline"
            << QStringList{analysis,       "stage: ", found,           "skips: 3",
                           summary.arg(0), left,      "end: completed"};
        // Accepting an empty selection is treated like declining: no mover is made for zero paths,
        // and the run still completes.
        QTest::newRow("within: accepted with nothing ticked")
            << within << 1 << "accept none"
            << QStringList{analysis,       "stage: ", found,           "skips: 3",
                           summary.arg(0), left,      "end: completed"};
        QTest::newRow("within: the box unticked in the chooser")
            << within << 1 << "accept, untick"
            << QStringList{analysis,
                           "stage: ",
                           found,
                           "skips: 3",
                           summary.arg(0),
                           moving,
                           "mover: 1 paths, reference=0, remove=0, sets=1",
                           "stage: ",
                           "log: Moved 1 file aside to the 'duplicates' folder.",
                           "end: completed"};
        // Analysis and first move both count as step 1, so that label appears twice. The 3 skipped
        // files of the analysis show only in the chooser's summary here; the skips line comes with
        // step 2 and tells that step's own 0. The unticked box holds for both movers, because each
        // one reads the boxes anew.
        QTest::newRow("between: both steps")
            << between << 1 << "accept, untick"
            << QStringList{analysis,
                           "stage: Step 1 of 2",
                           found_inside,
                           summary.arg(1),
                           moving,
                           "mover: 1 paths, reference=0, remove=0, sets=1",
                           "stage: Step 1 of 2",
                           "log: Moved 1 file aside to the 'duplicates' folder.",
                           step2,
                           "mover: none paths, reference=1, remove=0, sets=-1",
                           "stage: Step 2 of 2",
                           "skips: 0",
                           "log: Moved 2 files aside to the 'duplicates' folder.",
                           "end: completed"};
        // Skipping leaves the inner duplicates alone and goes on to step 2. This sets it apart
        // from declining, which in a between run cancels the whole run.
        QTest::newRow("between: skipped")
            << between << 1 << "skip"
            << QStringList{analysis,
                           "stage: Step 1 of 2",
                           found_inside,
                           summary.arg(1),
                           left,
                           step2,
                           "mover: none paths, reference=1, remove=1, sets=-1",
                           "stage: Step 2 of 2",
                           "skips: 0",
                           "log: Moved 2 files aside to the 'duplicates' folder.",
                           "log: Removed 0 empty folders.",
                           "end: completed"};
        QTest::newRow("between: no internal duplicates")
            << between << 0 << ""
            << QStringList{analysis,
                           "stage: Step 1 of 2",
                           "log: No internal duplicates found in input directories.",
                           step2,
                           "mover: none paths, reference=1, remove=1, sets=-1",
                           "stage: Step 2 of 2",
                           "skips: 0",
                           "log: Moved 2 files aside to the 'duplicates' folder.",
                           "log: Removed 0 empty folders.",
                           "end: completed"};
        // The same answer that completes a within run as "left as is" ends a between run as
        // cancelled, since its second step is then never done.
        QTest::newRow("between: the run stopped in the chooser")
            << between << 1 << "decline"
            << QStringList{analysis, "stage: Step 1 of 2", found_inside, summary.arg(1),
                           "end: cancelled, nothing was moved"};
    }
    void the_run_goes_through_its_flow() {
        QFETCH(int, flow);
        QFETCH(int, sets);
        QFETCH(QString, answer);
        QFETCH(QStringList, events);
        ScriptedTab tab;
        tab.analysis = found_sets(sets);
        ChooserAnswer a;
        // The row's text is a small code: anything starting with "accept" accepts, "skip" sets the
        // other flag, and "decline" or no text leaves both false. The last case in the table
        // without sets has an answer too, which is never asked for.
        a.accepted = answer.startsWith("accept");
        a.skipped = answer == "skip";
        if (a.accepted && answer != "accept none") {
            // One copy out of the pair /c/0a and /c/0b, hence "Moving 1 duplicate files" and a
            // mover with 1 path.
            a.files = {"/c/0b"};
        }
        tab.answer = a;
        if (answer.endsWith("untick")) {
            // The boxes are read when each worker is made, after the chooser.
            tab.while_choosing = [&tab] { tab.boxes.remove_empty_folders = false; };
        }
        tab.start(static_cast<MoveRun::Flow>(flow));
        QTRY_VERIFY(tab.ended());
        // The whole list is compared, so an extra, missing or swapped event fails the row, and not
        // just a wrong ending.
        QCOMPARE(tab.events, events);
        QCOMPARE(tab.run.stage(), MoveRun::Stage::ENDED);
        QVERIFY(tab.run.history() == nullptr); // closed with the run
        QVERIFY(tab.run.folder_locks().locked().empty());
        QVERIFY(tab.run.sets_to_choose().empty());
    }

    // The chooser shows the analysis' sets, and the mover of the chosen copies
    // is handed them, so that it moves a copy only while one of its set stays.
    void the_chosen_copies_move_with_the_sets_they_were_chosen_from() {
        ScriptedTab tab;
        tab.analysis = found_sets(2);
        tab.answer = ChooserAnswer{true, {"/c/0b", "/c/1b"}};
        std::optional<QList<QList<DuplicateFileInfo>>> given;
        std::optional<QStringList> paths;
        MoveRun::Factories f = tab.run.factories();
        auto scripted = f.move;
        // Wraps the scripted factory: it notes what the run passed and then hands the options on
        // unchanged. The copies have to be taken before the options are moved into the inner call.
        f.move = [&, scripted](const QStringList& c, const QStringList& r,
                               MoveDuplicatesOptions o) {
            given = o.sets;
            paths = o.paths_to_move;
            return scripted(c, r, std::move(o));
        };
        tab.run.set_factories(f);
        tab.start(MoveRun::Flow::WITHIN);
        QTRY_VERIFY(tab.ended());
        QVERIFY(given.has_value());
        // The lists are compared in order, so sets_of has to give the same sequence of sets for
        // equal input each time. One chosen copy per set leaves /c/0a and /c/1a behind.
        QCOMPARE(*given, MoveRun::sets_of(found_sets(2).duplicates_by_hash));
        QCOMPARE(paths, std::optional<QStringList>(QStringList{"/c/0b", "/c/1b"}));
    }

    // A stop while the chooser is open ends the run at once: the answer that
    // still comes is no longer awaited, and no move stage starts.
    void a_stop_during_the_chooser_starts_no_move() {
        ScriptedTab tab;
        tab.analysis = found_sets(1);
        tab.start(MoveRun::Flow::BETWEEN);
        // No answer was set, so the chooser stays open and the run rests in this state until the
        // case acts.
        QTRY_VERIFY(tab.run.awaiting_answer());
        QVERIFY(tab.run.busy());
        const MoveRun::Ticket wait = tab.wait;
        QVERIFY(tab.run.awaits(wait));
        // No worker is running while the run waits for an answer, so there is no signal to wait
        // for and the caller must end the run itself. During a stage stop() returns
        // WAIT_FOR_WORKER instead.
        QCOMPARE(tab.run.stop(), MoveRun::Stop::END_NOW);
        tab.end_cancelled(); // as the tab does
        QVERIFY(!tab.run.answered(wait));
        // Given without asking answered() first, to show that the run itself ignores an answer
        // once it has ended and does not rely on the display to filter it.
        tab.run.chosen(ChooserAnswer{true, {"/c/0b"}});
        QCOMPARE(tab.events.last(), "end: cancelled, nothing was moved");
        QVERIFY(tab.movers.isEmpty());
        QCOMPARE(tab.run.stage(), MoveRun::Stage::ENDED);
        QVERIFY(tab.run.history() == nullptr);
    }

    // A move result that comes after a stop starts no next step, but the run
    // tells what it moved before it ends as cancelled; an analysis result after
    // a stop opens no chooser.
    void a_result_after_a_stop_starts_nothing_data() {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("the analysis")
            << "analysis" << QStringList{"stage: Step 1 of 2", "end: cancelled, nothing was moved"};
        // The two texts do not contradict each other: the log line repeats the count in the
        // scripted result, while the cancelled text counts the moves recorded in the history, and
        // this mover records none.
        QTest::newRow("the first move")
            << "mover"
            << QStringList{"stage: Step 1 of 2",
                           "log: Moved 1 file aside to the 'duplicates' folder.",
                           "end: cancelled, nothing was moved"};
    }
    void a_result_after_a_stop_starts_nothing() {
        QFETCH(QString, held);
        QFETCH(QStringList, tail);
        ScriptedTab tab;
        tab.analysis = found_sets(1);
        tab.answer = ChooserAnswer{true, {"/c/0b"}};
        if (held == "analysis") {
            tab.analysis_script = [](ScriptedAnalysis& w) { w.gate(); };
        } else {
            tab.move_script = [](ScriptedMover& w) { w.gate(); };
        }
        tab.start(MoveRun::Flow::BETWEEN);
        // Waits until the worker is running and not merely made, so that the stop finds a stage
        // under way. The gate keeps the result back meanwhile, which fixes the order: stop first,
        // result second.
        QTRY_VERIFY(held == "analysis" ? !tab.analyses.isEmpty() && tab.analyses.last()->isRunning()
                                       : !tab.movers.isEmpty() && tab.movers.last()->isRunning());
        QCOMPARE(tab.run.stop(), MoveRun::Stop::WAIT_FOR_WORKER);
        if (held == "analysis") {
            tab.analyses.last()->open_gate();
        } else {
            tab.movers.last()->open_gate();
        }
        QTRY_VERIFY(tab.ended());
        // Compares as many events from the end as the row lists, because the events before the
        // stop differ between the two rows.
        QCOMPARE(tab.events.mid(tab.events.size() - tail.size()), tail);
        QVERIFY(tab.events.filter("chooser: ").size() == (held == "analysis" ? 0 : 1));
        QVERIFY(!tab.events.contains("log: Starting to move duplicates aside\u2026"));
        QCOMPARE(tab.movers.size(), held == "analysis" ? 0 : 1);
    }

    // The revert is the run's one stage: its lines, then the end.
    void a_revert_runs_its_one_stage() {
        ScriptedTab tab;
        tab.run.begin();
        // The record needs its roots and nothing else, since the scripted revert ignores the
        // summary it is given. take_folders is not called on this path.
        RunSummary record;
        record.roots = tab.clean();
        tab.run.start_revert(record);
        QTRY_VERIFY(tab.ended());
        // The extra parentheses keep the commas of the list from being read as separate macro
        // arguments.
        QCOMPARE(
            tab.events,
            (QStringList{"revert", "stage: ", "log: Restored 2 files to their original locations.",
                         "end: completed"}));
        QCOMPARE(tab.run.subject(), QStringLiteral("Restore"));
    }

    // Results and answers that do not belong to the stage the run is in: an
    // answer while the run does not choose changes nothing; a result outside a
    // stage is a fault, and no mover is made for it.
    void what_does_not_follow_the_stage_changes_nothing() {
        ScriptedTab tab;
        tab.run.begin();
        QVERIFY(!tab.run.prepare(MoveRun::Flow::WITHIN, tab.clean()));
        // prepare takes the locks and opens the history but enters no stage; that happens when the
        // first worker starts. The calls below are therefore made in a state that expects neither
        // an answer nor a result.
        QCOMPARE(tab.run.stage(), MoveRun::Stage::BEGUN);
        tab.run.chosen(ChooserAnswer{true, {"/c/0b"}});
        // The exception must leave the run as it was: the checks after it want the same stage, no
        // event and the history still open, so the run can be ended normally.
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 tab.run.stage_finished(QVariant::fromValue(found_sets(1))));
        QCOMPARE(tab.run.stage(), MoveRun::Stage::BEGUN);
        QVERIFY(tab.events.isEmpty());
        QVERIFY(tab.run.history() != nullptr);
        // Ending the run directly writes no event, because the end events come from Tab::end. The
        // list can thus stay empty up to the last check.
        tab.run.end();
        tab.run.chosen(ChooserAnswer{true, {"/c/0b"}});
        QVERIFY(tab.events.isEmpty());
        QVERIFY(tab.movers.isEmpty());
    }

    // Step 2 of a between run whose reference set was never taken: the run
    // fails with its internal error and moves nothing. No start of the tab
    // reaches it.
    void the_second_step_without_its_folders_fails_the_run() {
#ifndef QT_NO_DEBUG
        // QT_NO_DEBUG is defined in builds without Qt's assertions. In the others the assertion
        // would abort the whole test program, so the case is skipped there.
        QSKIP("Asserted in debug builds");
#endif
        ScriptedTab tab;
        tab.run.begin();
        // The analysis is left empty, so the run finds no inner duplicates and goes straight to
        // step 2, where the absent reference is noticed before a mover is asked for.
        tab.run.take_folders(tab.clean(), std::nullopt);
        tab.run.start_moves(MoveRun::Flow::BETWEEN);
        QTRY_VERIFY(tab.ended());
        QCOMPARE(tab.events.last(), "end: failed, " + MoveRun::STARTED_WITHOUT_FOLDERS);
        QVERIFY(tab.movers.isEmpty());
    }

    // A move result that says the history failed ends the run as failed, with
    // its lines told first, also when it comes after a stop.
    void a_history_that_stopped_fails_the_run_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("running") << false;
        QTest::newRow("after a stop") << true;
    }
    void a_history_that_stopped_fails_the_run() {
        QFETCH(bool, stopped);
        ScriptedTab tab;
        tab.analysis = found_sets(1);
        tab.answer = ChooserAnswer{true, {"/c/0b"}};
        MoveRun::Factories f = tab.run.factories();
        f.move = [&tab](const QStringList& c, const QStringList& r, MoveDuplicatesOptions o) {
            MoveDuplicatesResult result;
            // With one file left in place and the folder box off, the result gives exactly two
            // lines. Together with the end they make up the three events compared below.
            result.stopped_for_history = true;
            result.left_in_place = 1;
            result.remove_empty_folders = false;
            auto w = std::make_unique<ScriptedMover>(c, r, std::move(o));
            // The gate is queued before the result, so the worker runs but stays silent until the
            // case has decided whether to stop the run.
            w->gate().send_result(QVariant::fromValue(result));
            tab.movers << w.get();
            return std::unique_ptr<MoveDuplicatesWorker>(std::move(w));
        };
        tab.run.set_factories(f);
        tab.start(MoveRun::Flow::BETWEEN);
        QTRY_VERIFY(!tab.movers.isEmpty() && tab.movers.last()->isRunning());
        if (stopped) {
            QCOMPARE(tab.run.stop(), MoveRun::Stop::WAIT_FOR_WORKER);
        }
        tab.movers.last()->open_gate();
        QTRY_VERIFY(tab.ended());
        // The tail is the same for both rows. After a stop the display goes on to ask for a
        // cancelled end, but the run has already ended as failed, and that end is the one that
        // stands.
        QCOMPARE(tab.events.mid(tab.events.size() - 3),
                 (QStringList{"log: Moved 0 files aside to the 'duplicates' folder.",
                              "log: 1 file was left in place.",
                              "end: failed, " + MoveRun::HISTORY_STOPPED}));
        QCOMPARE(tab.movers.size(), 1); // no step 2
    }

    // The cancel text of a run tells what its flow did: the moves its history
    // recorded, or what the revert's last report put back.
    void a_cancelled_run_keeps_what_its_flow_did() {
        TempTree t;
        const QString moved = t.write("clean/a.txt", "x");
        Tab tab;
        MoveRun& run = tab.run;
        // Preparing is enough for the run to know its flow, and both texts depend on the flow, so
        // no stage has to be started here.
        begin(run, {t.path("clean")}, MoveRun::Flow::WITHIN);
        QCOMPARE(run.cancelled_kept(), QStringLiteral("nothing was moved"));
        QCOMPARE(run.subject(), QStringLiteral("Move"));
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(moved, t.path("clean/duplicates/a.txt")));
        QCOMPARE(run.cancelled_kept(),
                 QStringLiteral("1 file already moved stay in the duplicates folder"));
        // Beginning again closes the first run with its one recorded move. The recorded count no
        // longer matters for the text, because a revert is judged by its last report.
        begin(run, {t.path("clean")}, MoveRun::Flow::REVERT);
        QCOMPARE(run.subject(), QStringLiteral("Restore"));
        RevertResult two;
        two.restored = 2;
        // Set by hand, as show_stage does when a worker finishes. A report with 2 restored files
        // gives the plural text.
        run.set_last_report(QVariant::fromValue(two));
        QCOMPARE(run.cancelled_kept(),
                 QStringLiteral("2 files already put back are in their original folders"));
        // An empty value holds no result, as when no worker has reported yet, and counts as
        // nothing put back.
        run.set_last_report(QVariant());
        QCOMPARE(run.cancelled_kept(), QStringLiteral("nothing was put back"));
        run.end();
        QCOMPARE(run.subject(), QStringLiteral("Restore")); // until the next run is prepared
    }

    // A move stage's worker records a move, then fails: the run ends on the
    // error, the history is closed once with the move in it, and no stage
    // starts after it.
    void a_worker_error_ends_the_run_with_its_moves_recorded() {
        ScriptedTab tab;
        const QString moved = tab.tree.write("clean/a.txt", "x");
        const QString target = tab.tree.path("clean/duplicates/a.txt");
        MoveRun::Factories f = tab.run.factories();
        // Captures the paths and the tab by reference. They are locals of this case, which waits
        // for the run's end before it returns.
        f.move = [&](const QStringList& clean, const QStringList& compare,
                     MoveDuplicatesOptions options) -> std::unique_ptr<MoveDuplicatesWorker> {
            auto mover = std::make_unique<ScriptedMover>(clean, compare, std::move(options));
            // The script is played in order: first the move is recorded into the history that the
            // run handed over, then the error is sent. The record thus exists before the run hears
            // of the failure.
            mover
                ->then([&moved, &target](ScriptedMover& w) {
                    if (w.history()->ready()) {
                        w.history()->record_move(moved, target);
                    }
                })
                .send_error("disk gone");
            tab.movers << mover.get();
            return mover;
        };
        tab.run.set_factories(f);
        tab.start(MoveRun::Flow::BETWEEN); // nothing inside: straight to step 2
        QTRY_VERIFY(tab.ended());
        QCOMPARE(tab.events.last(), QStringLiteral("end: failed, disk gone"));
        QCOMPARE(tab.movers.size(), 1);
        QCOMPARE(tab.run.stage(), MoveRun::Stage::ENDED);
        // The error has already ended the run, so this call closes nothing and returns false. The
        // run file read next shows one run with one move.
        QVERIFY(!tab.run.end());
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().move_count, 1);
    }

    // --- the wording: every count of a run reads alike ---

    void kept_texts_data() {
        // Both texts are checked for the same count. Zero has its own sentence, one and many
        // differ in "file" and "files", and from a thousand on the digits are grouped, as in
        // 1,234.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("restored");
        QTest::newRow("0") << qint64(0) << "nothing was moved"
                           << "nothing was put back";
        QTest::newRow("1") << qint64(1) << "1 file already moved stay in the duplicates folder"
                           << "1 file already put back is in its original folder";
        QTest::newRow("2") << qint64(2) << "2 files already moved stay in the duplicates folder"
                           << "2 files already put back are in their original folders";
        QTest::newRow("1234") << qint64(1234)
                              << "1,234 files already moved stay in the duplicates folder"
                              << "1,234 files already put back are in their original folders";
    }
    void kept_texts() {
        QFETCH(qint64, count);
        QFETCH(QString, moved);
        QFETCH(QString, restored);
        QCOMPARE(MoveRun::kept_after_moves(count), moved);
        QCOMPARE(MoveRun::restored_after_cancel(count), restored);
    }

    void move_result_lines_data() {
        QTest::addColumn<MoveDuplicatesResult>("result");
        QTest::addColumn<QStringList>("lines");
        // Sets only what the rows vary; the failed paths, the history flag and the count left in
        // place keep their defaults until a row sets them on the returned value.
        auto r = [](std::int64_t moved, std::int64_t missing, bool remove, std::int64_t removed) {
            MoveDuplicatesResult x;
            x.moved = moved;
            x.missing = missing;
            x.remove_empty_folders = remove;
            x.removed_folders = removed;
            return x;
        };
        QTest::newRow("one moved, one removed")
            << r(1, 0, true, 1)
            << QStringList{"Moved 1 file aside to the 'duplicates' folder.",
                           "Removed 1 empty folder."};
        QTest::newRow("none moved, box off")
            << r(0, 0, false, 0) << QStringList{"Moved 0 files aside to the 'duplicates' folder."};
        // The moved count is printed without grouping and the missing count with it, so the same
        // 1500 appears as "1500" and "1,500". The missing line stands between the moved and the
        // removed line, and a removed count of 0 is still told when the box is on.
        QTest::newRow("plain digits, grouped missing")
            << r(1500, 1500, true, 0)
            << QStringList{"Moved 1500 files aside to the 'duplicates' folder.",
                           "1,500 skipped \u2014 no longer there.", "Removed 0 empty folders."};
        MoveDuplicatesResult failed = r(3, 0, false, 0);
        // Failures are listed in the order they were added, under a line with their number. The
        // markup in the second path comes out unchanged: the lines are plain text, and a caller
        // that shows them as rich text has to escape them.
        failed.failed_paths = {{"/c/x.txt", MoveDuplicatesWorker::TARGET_TAKEN},
                               {"/c/<b>y</b>.txt", "Permission denied"}};
        QTest::newRow("two failures, in order")
            << failed
            << QStringList{"Moved 3 files aside to the 'duplicates' folder.",
                           "2 could not be moved:",
                           "  /c/x.txt \u2014 a file with that name is already in the duplicates "
                           "folder",
                           "  /c/<b>y</b>.txt \u2014 Permission denied"};
        MoveDuplicatesResult stopped = r(2, 0, true, 1);
        stopped.stopped_for_history = true;
        // The files left in place are told last, after the removed folders, and with grouped
        // digits.
        stopped.left_in_place = 1234;
        QTest::newRow("the history failed")
            << stopped
            << QStringList{"Moved 2 files aside to the 'duplicates' folder.",
                           "Removed 1 empty folder.", "1,234 files were left in place."};
    }
    void move_result_lines() {
        QFETCH(MoveDuplicatesResult, result);
        QFETCH(QStringList, lines);
        QCOMPARE(MoveRun::move_result_lines(result), lines);
    }

    void revert_result_lines_data() {
        QTest::addColumn<RevertResult>("result");
        QTest::addColumn<QStringList>("lines");
        // Unlike the lines of a move, the count of restored files has no singular form, so one
        // file reads "1 files". The mark is set and nothing is left, so no closing sentence
        // follows.
        QTest::newRow("only restored")
            << RevertResult{.restored = 1, .marked = true}
            << QStringList{"Restored 1 files to their original locations."};
        // The restored line is given even for 0, while each other count is passed over when it is
        // 0.
        QTest::newRow("all zero") << RevertResult{.marked = true}
                                  << QStringList{"Restored 0 files to their original locations."};
        // Fixes the order of the lines for six counts at once. The mark is not set, and files are
        // left that a later revert could put back, which selects the closing sentence that says
        // so.
        QTest::newRow("every count")
            << RevertResult{.restored = 1230,
                            .occupied = 4,
                            .missing = 1,
                            .failed = 2,
                            .folders = 1,
                            .cleaned = 1500}
            << QStringList{"Restored 1,230 files to their original locations.",
                           "4 left in place \u2014 the original location is occupied.",
                           "1 skipped \u2014 no longer in the duplicates folder.",
                           "2 could not be moved back.",
                           "Recreated 1 empty folders.",
                           "Removed 1,500 emptied duplicates folders.",
                           "The run is not marked as reverted, so what is left can be put back "
                           "later."};
        // Here the mark is missing although no count speaks of anything left over. The closing
        // sentence therefore reports the mark itself as not written and promises no later revert.
        QTest::newRow("the mark not written")
            << RevertResult{.restored = 2}
            << QStringList{"Restored 2 files to their original locations.",
                           "The run could not be marked as reverted."};
        // Files already in place count as settled: they get a line of their own, but with the mark
        // set there is no closing sentence.
        QTest::newRow("files already back")
            << RevertResult{.restored = 1904, .marked = true, .in_place = 4097}
            << QStringList{"Restored 1,904 files to their original locations.",
                           "4,097 already in their original locations \u2014 nothing to put "
                           "back."};
        // No revert takes a file passed over: nothing says it can be put back.
        QTest::newRow("other files at the recorded places")
            << RevertResult{.restored = 3, .other_file = 1002}
            << QStringList{"Restored 3 files to their original locations.",
                           "1,002 passed over \u2014 not the file this run moved.",
                           "The run is not marked as reverted; the files passed over stay where "
                           "they are, and no revert puts them back."};
        // Both kinds are present, so the closing sentence treats them apart: the 1 file left in
        // place can be put back later, the 2 passed over cannot.
        QTest::newRow("other files and an occupied place")
            << RevertResult{.restored = 3, .occupied = 1, .other_file = 2}
            << QStringList{"Restored 3 files to their original locations.",
                           "1 left in place \u2014 the original location is occupied.",
                           "2 passed over \u2014 not the file this run moved.",
                           "The run is not marked as reverted, so the files left in place or not "
                           "moved back can be put back later; the files passed over stay where "
                           "they are."};
        // Records that do not read stand for files that may still be aside.
        QTest::newRow("records that could not be read")
            << RevertResult{.restored = 7, .unreadable = 1}
            << QStringList{"Restored 7 files to their original locations.",
                           "1 record of the run file could not be read \u2014 nothing was put "
                           "back for it.",
                           "The run is not marked as reverted, so what is left can be put back "
                           "later."};
        // The plural changes two places in the line, "records" and "for them", where a single
        // record reads "1 record" and "for it".
        QTest::newRow("many records that could not be read")
            << RevertResult{.unreadable = 1200}
            << QStringList{"Restored 0 files to their original locations.",
                           "1,200 records of the run file could not be read \u2014 nothing was "
                           "put back for them.",
                           "The run is not marked as reverted, so what is left can be put back "
                           "later."};
        // No count tells of files left over, yet the closing sentence is the one for a later
        // revert, because stopping early itself means that part of the run is still to do.
        QTest::newRow("stopped for want of open files")
            << RevertResult{.restored = 12, .stopped_for_open_files = true}
            << QStringList{"Restored 12 files to their original locations.",
                           "Stopped: the system lets Mervak open too few files at once for this "
                           "run (raise the open-file limit and run it again).",
                           "The run is not marked as reverted, so what is left can be put back "
                           "later."};
    }
    void revert_result_lines() {
        QFETCH(RevertResult, result);
        QFETCH(QStringList, lines);
        QCOMPARE(MoveRun::revert_result_lines(result), lines);
    }
};

// Runs the class under an application object without a GUI, which is enough for the event loop
// that the queued answers and worker signals need. The moc file is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestMoveRun)
#include "test_move_run.moc"
