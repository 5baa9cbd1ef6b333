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

using namespace mervak;
using mervak::test::AppDataSandbox;
using mervak::test::TempTree;
using ScriptedMover = mervak::test::ScriptedWorker<MoveDuplicatesWorker>;

namespace {

QStringList history_files() {
    return QDir(history_dir()).entryList({"*.jsonl"}, QDir::Files); // the run files
}

// How the mover factory treats the history it is handed.
enum class Maker { REAL, NONE, WITHOUT_HISTORY, OTHER_HISTORY };

MoveRun::Factories factories(Maker maker, MoveHistory* other) {
    MoveRun::Factories f = MoveRun::Factories::real();
    f.move = [maker,
              other](const QStringList& clean, const QStringList& compare,
                     MoveDuplicatesOptions options) -> std::unique_ptr<MoveDuplicatesWorker> {
        switch (maker) {
        case Maker::NONE:
            return nullptr;
        case Maker::WITHOUT_HISTORY:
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

// A run begun and prepared as the tab does it; what prepare refused with.
std::optional<QString> begin(MoveRun& run, const QStringList& changed,
                             MoveRun::Flow flow = MoveRun::Flow::WITHIN,
                             const QStringList& reference = {}) {
    run.begin();
    return run.prepare(flow, changed, reference);
}

// A run of `flow` in a temporary tree whose factories count what they make, and
// whose chooser answers as the test sets it.
struct StagedRun {
    TempTree tree;
    MoveRun run;
    MoveRun::Flow flow;
    int workers = 0;
    int chooser_calls = 0;
    bool between_seen = false;
    std::optional<QList<QList<DuplicateFileInfo>>> mover_sets; // the last mover's
    std::function<MoveRun::ChooserAnswer()> answer = [] {
        return MoveRun::ChooserAnswer{true, false, {"/c/a"}};
    };

    explicit StagedRun(MoveRun::Flow f) : flow(f) {
        tree.mkdir("clean");
        MoveRun::Factories real = MoveRun::Factories::real();
        MoveRun::Factories counted;
        counted.analysis = [this, real](const QStringList& d, bool h, bool i) {
            ++workers;
            return real.analysis(d, h, i);
        };
        counted.move = [this, real](const QStringList& c, const QStringList& r,
                                    MoveDuplicatesOptions o) {
            ++workers;
            mover_sets = o.sets;
            return real.move(c, r, std::move(o));
        };
        counted.revert = [this, real](const RunSummary& record) {
            ++workers;
            return real.revert(record);
        };
        run.set_factories(std::move(counted));
    }
    // The chooser, as the tab asks it: opened when the run may choose, answered.
    MoveRun::Choice choose() {
        const std::optional<MoveRun::ChooserQuestion> question = run.begin_choosing({}, {});
        if (!question) {
            return {};
        }
        ++chooser_calls;
        between_seen = question->between_directories;
        return run.chosen(answer());
    }
    QStringList clean() const { return {tree.path("clean")}; }
    // One step by name; true when the run took it.
    bool step(const QString& name) {
        if (name == "begin") {
            begin(run, clean(), flow);
            return true;
        }
        if (name == "analysis") {
            return run.start_analysis(clean(), false, true) != nullptr;
        }
        if (name == "choose") {
            return choose().kind == MoveRun::Choice::MOVE;
        }
        if (name == "chosen" || name == "all") {
            return run.start_move(name == "chosen" ? MoveRun::Stage::MOVING_CHOSEN
                                                   : MoveRun::Stage::MOVING_ALL,
                                  clean(), {}, MoveDuplicatesOptions{}) != nullptr;
        }
        if (name == "revert") {
            return run.start_revert(RunSummary{}) != nullptr;
        }
        if (name == "end") {
            run.close();
            return true;
        }
        qFatal("unknown step");
    }
};

} // namespace

class TestMoveRun : public QObject {
    Q_OBJECT
    std::unique_ptr<AppDataSandbox> appdata_;

private Q_SLOTS:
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
        MoveHistory other({t.path("clean")});
        MoveRun run;
        run.set_factories(factories(static_cast<Maker>(maker), &other));
        if (begun) {
            begin(run, {t.path("clean")});
        }
        const auto mover = run.make_mover({t.path("clean")}, {}, MoveDuplicatesOptions{});
        QCOMPARE(mover != nullptr, made);
        if (mover) {
            QVERIFY(mover->history() == run.history());
        }
    }

    // What was recorded is in the run file once the run has ended; ending
    // again, and a mover asked for after the end, change nothing.
    void the_history_is_closed_once_when_the_run_ends() {
        TempTree t;
        const QString moved = t.write("clean/a.txt", "x");
        MoveRun run;
        QVERIFY(!run.running());
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        begin(run, {t.path("clean")});
        QVERIFY(run.running());
        QVERIFY(history_files().isEmpty()); // the file appears with the first record
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(moved, t.path("clean/duplicates/a.txt")));
        QCOMPARE(run.moves_recorded(), std::int64_t{1});
        run.close();
        QVERIFY(!run.running());
        QVERIFY(run.history() == nullptr);
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        run.close();
        QVERIFY(run.make_mover({t.path("clean")}, {}, MoveDuplicatesOptions{}) == nullptr);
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
        MoveRun first;
        QVERIFY(!begin(first, {clean}, flow, reference));
        QVERIFY(first.folder_locks().holds_exclusive(clean));
        QCOMPARE(first.folder_locks().holds_exclusive(ref), flow == MoveRun::Flow::BETWEEN);
        RunLock window;
        QCOMPARE(window.take(), RunLock::Outcome::HeldElsewhere);
        FolderLocks reader;
        QCOMPARE(reader.take(FolderLocks::for_copy({clean}, {}, {})), FolderLocks::Outcome::Busy);

        int workers = 0;
        MoveRun::Factories counted = MoveRun::Factories::real();
        counted.analysis = [&workers](const QStringList&, bool, bool) {
            ++workers;
            return std::unique_ptr<AnalyzeDuplicatesWorker>();
        };
        counted.revert = [&workers](const RunSummary&) {
            ++workers;
            return std::unique_ptr<RevertMovesWorker>();
        };
        MoveRun second;
        second.set_factories(counted);
        QCOMPARE(begin(second, {clean}, flow, reference).value_or(QString()),
                 RunLock::HELD_ELSEWHERE);
        QVERIFY(!second.running());
        QVERIFY(!second.start_analysis({clean}, false, true));
        QVERIFY(!second.start_revert(RunSummary{}));
        QCOMPARE(workers, 0);

        first.close();
        QVERIFY(first.folder_locks().locked().empty());
        // Another profile's run in the folder: the history's lock is free.
        FolderLocks other;
        QCOMPARE(other.take(FolderLocks::for_move({clean}, {})), FolderLocks::Outcome::Taken);
        QCOMPARE(begin(second, {clean}, flow, reference).value_or(QString()),
                 FolderLocks::FOLDER_BUSY.arg(clean));
        QVERIFY(!second.running());
        QCOMPARE(window.take(), RunLock::Outcome::Taken); // the refused run kept no lock
        window.release();
        other.release();
        QVERIFY(!begin(second, {clean}, flow, reference));
        QVERIFY(second.running());
    }

    // A run begun while one is open closes that one first: two runs, two files.
    void a_new_run_closes_the_open_history_first() {
        TempTree t;
        const QString first = t.write("clean/a.txt", "x");
        const QString second = t.write("clean/b.txt", "x");
        MoveRun run;
        begin(run, {t.path("clean")});
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(first, t.path("clean/duplicates/a.txt")));
        const std::optional<QString> first_file = run.history()->path();
        QVERIFY(first_file);
        begin(run, {t.path("clean")});
        QVERIFY(!run.history()->path()); // a fresh history, without a file yet
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(second, t.path("clean/duplicates/b.txt")));
        run.close();
        QCOMPARE(list_runs().size(), 2);
    }
    // Each row: a flow and its steps in order, "+" when the run must take the
    // step, "-" when it must refuse it; a refused step makes no worker, asks no
    // chooser and leaves the stage as it was.
    void the_stages_follow_the_flows_order_data() {
        QTest::addColumn<int>("flow");
        QTest::addColumn<QString>("steps");
        const int within = int(MoveRun::Flow::WITHIN);
        const int between = int(MoveRun::Flow::BETWEEN);
        const int revert = int(MoveRun::Flow::REVERT);
        QTest::newRow("within") << within << "begin+ analysis+ choose+ chosen+ end+";
        QTest::newRow("within: no second step")
            << within << "begin+ analysis+ choose+ chosen+ all-";
        QTest::newRow("within: no step 2 after the analysis") << within << "begin+ analysis+ all-";
        QTest::newRow("within: no revert") << within << "begin+ revert- analysis+";
        QTest::newRow("within: a move before the chooser")
            << within << "begin+ chosen- analysis+ chosen- choose+ chosen+";
        QTest::newRow("within: a second analysis") << within << "begin+ analysis+ analysis-";
        QTest::newRow("within: a second move")
            << within << "begin+ analysis+ choose+ chosen+ chosen-";
        QTest::newRow("between, both steps")
            << between << "begin+ analysis+ choose+ chosen+ all+ end+";
        QTest::newRow("between, no internal duplicates") << between << "begin+ analysis+ all+";
        QTest::newRow("between, duplicates left") << between << "begin+ analysis+ choose+ all+";
        QTest::newRow("between: step 2 once") << between << "begin+ analysis+ all+ all- chosen-";
        QTest::newRow("between: no chooser after step 2")
            << between << "begin+ analysis+ all+ choose-";
        QTest::newRow("revert") << revert << "begin+ revert+ end+";
        QTest::newRow("revert: once") << revert << "begin+ revert+ revert-";
        QTest::newRow("revert: no analysis nor move") << revert << "begin+ analysis- all- revert+";
        QTest::newRow("outside a run") << between << "analysis- choose- chosen- all- revert-";
        QTest::newRow("nothing after the end")
            << between << "begin+ analysis+ end+ choose- chosen- all- analysis-";
        QTest::newRow("a new run starts afresh")
            << within << "begin+ analysis+ end+ begin+ analysis+";
    }
    void the_stages_follow_the_flows_order() {
        QFETCH(int, flow);
        QFETCH(QString, steps);
        StagedRun r(static_cast<MoveRun::Flow>(flow));
        int made = 0;
        int asked = 0;
        for (const QString& token : steps.split(' ')) {
            const QString name = token.chopped(1);
            const bool taken = token.endsWith('+');
            const MoveRun::Stage before = r.run.stage();
            QVERIFY2(r.step(name) == taken, qPrintable(token));
            if (taken) {
                made += QStringList{"analysis", "chosen", "all", "revert"}.contains(name) ? 1 : 0;
                asked += name == "choose" ? 1 : 0;
            } else {
                QCOMPARE(r.run.stage(), before);
            }
            QCOMPARE(r.workers, made);
            QCOMPARE(r.chooser_calls, asked);
        }
    }

    // The chooser's answer, as the flow reads it: what comes next and the line
    // the log gets for it.
    void the_chooser_answer_decides_what_comes_next_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("move_may_start");
        const QString moving =
            QStringLiteral("Moving 2 duplicate files aside to the 'duplicates' folder\u2026");
        const QString left = QStringLiteral("Duplicates left as is.");
        QTest::newRow("within: files chosen")
            << false << "accept" << int(MoveRun::Choice::MOVE) << moving << true;
        QTest::newRow("within: none chosen")
            << false << "accept none" << int(MoveRun::Choice::LEAVE) << left << false;
        QTest::newRow("within: closed")
            << false << "decline" << int(MoveRun::Choice::LEAVE) << left << false;
        QTest::newRow("between: files chosen")
            << true << "accept" << int(MoveRun::Choice::MOVE) << moving << true;
        QTest::newRow("between: skipped")
            << true << "skip" << int(MoveRun::Choice::LEAVE) << left << true;
        QTest::newRow("between: the run stopped")
            << true << "decline" << int(MoveRun::Choice::STOP) << QString() << false;
        QTest::newRow("the run ended meanwhile")
            << true << "over" << int(MoveRun::Choice::OVER) << QString() << false;
    }
    void the_chooser_answer_decides_what_comes_next() {
        QFETCH(bool, between);
        QFETCH(QString, answer);
        QFETCH(int, kind);
        QFETCH(QString, line);
        QFETCH(bool, move_may_start);
        StagedRun r(between ? MoveRun::Flow::BETWEEN : MoveRun::Flow::WITHIN);
        r.answer = [&answer, &r]() {
            if (answer == "over") {
                r.run.end(); // the run ends while the chooser is open
            }
            MoveRun::ChooserAnswer a;
            a.accepted = answer.startsWith("accept");
            a.skipped = answer == "skip";
            if (answer == "accept") {
                a.files = {"/c/a", "/c/b"};
            }
            return a;
        };
        begin(r.run, r.clean(), r.flow);
        QVERIFY(r.run.start_analysis(r.clean(), false, true));
        const MoveRun::Choice choice = r.choose();
        QCOMPARE(r.chooser_calls, 1);
        QCOMPARE(r.between_seen, between);
        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(choice.line, line);
        if (kind == int(MoveRun::Choice::MOVE)) {
            QCOMPARE(choice.files, (QStringList{"/c/a", "/c/b"}));
        }
        // After a move choice the chosen files move; after "skip" step 2 goes on.
        const MoveRun::Stage next = kind == int(MoveRun::Choice::MOVE)
                                        ? MoveRun::Stage::MOVING_CHOSEN
                                        : MoveRun::Stage::MOVING_ALL;
        QCOMPARE(r.run.start_move(next, r.clean(), {}, MoveDuplicatesOptions{}) != nullptr,
                 move_may_start);
    }

    // As the tab does it: the run waits for the chooser's answer; a cancel
    // while it is open ends the run at once (and closes its history), the
    // answer that still comes is no longer awaited, and no move stage starts.
    void a_cancel_during_the_chooser_starts_no_move() {
        StagedRun r(MoveRun::Flow::BETWEEN);
        begin(r.run, r.clean(), r.flow);
        QVERIFY(r.run.start_analysis(r.clean(), false, true));
        QVERIFY(r.run.begin_choosing({}, {}));
        const MoveRun::Ticket wait = r.run.await_answer();
        QVERIFY(r.run.busy());
        QCOMPARE(r.run.request_cancel(), MoveRun::CancelAnswer::END_NOW);
        QCOMPARE(r.run.stage(), MoveRun::Stage::CHOOSING);
        QCOMPARE(r.run.answered(wait), MoveRun::Answer::OVER);
        r.run.close(); // the tab ends the run as cancelled here
        QCOMPARE(r.run.chosen(MoveRun::ChooserAnswer{true, false, {"/c/a"}}).kind,
                 MoveRun::Choice::OVER);
        QCOMPARE(r.run.stage(), MoveRun::Stage::ENDED);
        QVERIFY(!r.run.running());
        QVERIFY(!r.run.start_move(MoveRun::Stage::MOVING_ALL, r.clean(), {}, {}));
        QVERIFY(!r.run.start_move(MoveRun::Stage::MOVING_CHOSEN, r.clean(), {}, {}));
        QCOMPARE(r.workers, 1);
    }

    // The chooser shows the analysis' sets, and the mover of the chosen copies
    // is handed them, so that it moves a copy only while one of its set stays.
    void the_chosen_copies_move_with_the_sets_they_were_chosen_from() {
        StagedRun r(MoveRun::Flow::WITHIN);
        begin(r.run, r.clean(), r.flow);
        QVERIFY(r.run.start_analysis(r.clean(), false, true));
        DuplicateSets sets;
        sets[QStringLiteral("d1")] = {DuplicateFileInfo{"/c/a", 1, 1.0},
                                      DuplicateFileInfo{"/c/b", 1, 1.0}};
        SkipCounts skips;
        skips.unopened_folders << "/c/locked";
        const std::optional<MoveRun::ChooserQuestion> question = r.run.begin_choosing(sets, skips);
        QVERIFY(question);
        QVERIFY(!question->between_directories);
        QCOMPARE(question->skip_summary, format_skip_summary(skips));
        QCOMPARE(r.run.sets_to_choose().size(), sets.size());
        QCOMPARE(r.run.chosen(MoveRun::ChooserAnswer{true, false, {"/c/b"}}).kind,
                 MoveRun::Choice::MOVE);
        MoveDuplicatesOptions options;
        options.paths_to_move = QStringList{"/c/b"};
        const auto mover =
            r.run.start_move(MoveRun::Stage::MOVING_CHOSEN, r.clean(), {}, std::move(options));
        QVERIFY(mover);
        QVERIFY(r.mover_sets.has_value());
        QCOMPARE(*r.mover_sets, MoveRun::sets_of(sets));
        r.run.close();
        QVERIFY(r.run.sets_to_choose().empty()); // let go with the run
    }

    // A mover that a stage out of order asks for is never made, even while the
    // history is open: it would move files the run has not chosen.
    void a_move_out_of_order_is_refused_with_the_history_open() {
        StagedRun r(MoveRun::Flow::WITHIN);
        begin(r.run, r.clean(), r.flow);
        QVERIFY(r.run.running());
        QVERIFY(!r.run.start_move(MoveRun::Stage::MOVING_CHOSEN, r.clean(), {}, {}));
        QVERIFY(!r.run.start_move(MoveRun::Stage::ANALYSING, r.clean(), {}, {}));
        QCOMPARE(r.workers, 0);
        QCOMPARE(r.run.stage(), MoveRun::Stage::BEGUN);
    }

    // The cancel text of a run tells what its flow did: the moves its history
    // recorded, or what the revert's last report put back.
    void a_cancelled_run_keeps_what_its_flow_did() {
        TempTree t;
        const QString moved = t.write("clean/a.txt", "x");
        MoveRun run;
        begin(run, {t.path("clean")}, MoveRun::Flow::WITHIN);
        QCOMPARE(run.cancelled_kept(), QStringLiteral("nothing was moved"));
        QCOMPARE(run.subject(), QStringLiteral("Move"));
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(moved, t.path("clean/duplicates/a.txt")));
        QCOMPARE(run.cancelled_kept(),
                 QStringLiteral("1 file already moved stay in the duplicates folder"));
        begin(run, {t.path("clean")}, MoveRun::Flow::REVERT);
        QCOMPARE(run.subject(), QStringLiteral("Restore"));
        RevertResult two;
        two.restored = 2;
        run.set_last_report(QVariant::fromValue(two));
        QCOMPARE(run.cancelled_kept(),
                 QStringLiteral("2 files already put back are in their original folders"));
        run.set_last_report(QVariant());
        QCOMPARE(run.cancelled_kept(), QStringLiteral("nothing was put back"));
        run.close();
        QCOMPARE(run.subject(), QStringLiteral("Restore")); // until the next run is prepared
    }
    // A move stage's worker records a move, then fails: the tab ends the run
    // on the error, the history is closed once with the move in it, and no
    // stage starts after it.
    void a_worker_error_ends_the_run_with_its_moves_recorded() {
        TempTree t;
        const QString moved = t.write("clean/a.txt", "x");
        MoveRun run;
        MoveRun::Factories f = MoveRun::Factories::real();
        f.move = [&](const QStringList& clean, const QStringList& compare,
                     MoveDuplicatesOptions options) -> std::unique_ptr<MoveDuplicatesWorker> {
            auto mover = std::make_unique<ScriptedMover>(clean, compare, std::move(options));
            mover
                ->then([&moved, &t](ScriptedMover& w) {
                    if (w.history()->ready()) {
                        w.history()->record_move(moved, t.path("clean/duplicates/a.txt"));
                    }
                })
                .send_error("disk gone");
            return mover;
        };
        run.set_factories(f);
        begin(run, {t.path("clean")}, MoveRun::Flow::BETWEEN);
        QVERIFY(run.start_analysis({t.path("clean")}, false, true));
        std::unique_ptr<MoveDuplicatesWorker> mover =
            run.start_move(MoveRun::Stage::MOVING_ALL, {t.path("clean")}, {t.path("ref")}, {});
        QVERIFY(mover);
        QString error;
        connect(mover.get(), &BaseWorker::error, this, [&error](const QString& e) { error = e; });
        mover->start();
        QTRY_COMPARE(error, QStringLiteral("disk gone"));
        mover->wait();
        QCOMPARE(run.moves_recorded(), std::int64_t{1});
        run.close();
        run.close();
        QCOMPARE(run.stage(), MoveRun::Stage::ENDED);
        QVERIFY(!run.start_move(MoveRun::Stage::MOVING_ALL, {t.path("clean")}, {}, {}));
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().move_count, 1);
    }

    // --- the wording: every count of a run reads alike ---

    void kept_texts_data() {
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
        QTest::newRow("plain digits, grouped missing")
            << r(1500, 1500, true, 0)
            << QStringList{"Moved 1500 files aside to the 'duplicates' folder.",
                           "1,500 skipped \u2014 no longer there.", "Removed 0 empty folders."};
        MoveDuplicatesResult failed = r(3, 0, false, 0);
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
        QTest::newRow("only restored")
            << RevertResult{.restored = 1, .marked = true}
            << QStringList{"Restored 1 files to their original locations."};
        QTest::newRow("all zero") << RevertResult{.marked = true}
                                  << QStringList{"Restored 0 files to their original locations."};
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
        QTest::newRow("the mark not written")
            << RevertResult{.restored = 2}
            << QStringList{"Restored 2 files to their original locations.",
                           "The run could not be marked as reverted."};
        QTest::newRow("files already back")
            << RevertResult{.restored = 1904, .marked = true, .in_place = 4097}
            << QStringList{"Restored 1,904 files to their original locations.",
                           "4,097 already in their original locations \u2014 nothing to put "
                           "back."};
        QTest::newRow("other files at the recorded places")
            << RevertResult{.restored = 3, .other_file = 1002}
            << QStringList{"Restored 3 files to their original locations.",
                           "1,002 passed over \u2014 not the file this run moved.",
                           "The run is not marked as reverted, so what is left can be put back "
                           "later."};
    }
    void revert_result_lines() {
        QFETCH(RevertResult, result);
        QFETCH(QStringList, lines);
        QCOMPARE(MoveRun::revert_result_lines(result), lines);
    }
};

QTEST_GUILESS_MAIN(TestMoveRun)
#include "test_move_run.moc"
