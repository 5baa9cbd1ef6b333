#include "gui/runs/tool_run.h"

#include "support/scripted_worker.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace mervak;
using Worker = mervak::test::ScriptedWorker<>;

namespace {

// The smallest run: it records when it lets go of what it holds.
class Session : public ToolRun {
public:
    ~Session() override { halt(); }
    QString subject() const override { return QStringLiteral("Scan"); }
    QString cancelled_kept() const override { return QStringLiteral("no results kept"); }
    ErrorWording error_wording() const override { return {}; }
    int let_go_count = 0;
    bool worker_gone_at_let_go = false;

protected:
    void let_go() override {
        ++let_go_count;
        worker_gone_at_let_go = worker() == nullptr;
    }
};

} // namespace

class TestToolRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each stage's worker gets a fresh ticket; the replaced one's signals are
    // late, and so is everything once the run has ended.
    void signals_of_a_replaced_or_ended_worker_are_late() {
        Session run;
        QVERIFY(!run.is_current(run.ticket()));
        run.begin();
        const Session::Ticket first = run.adopt(std::make_unique<Worker>());
        QVERIFY(run.is_current(first));
        const Session::Ticket second = run.adopt(std::make_unique<Worker>());
        QVERIFY(second != first);
        QVERIFY(!run.is_current(first));
        QVERIFY(run.is_current(second));
        QVERIFY(run.end());
        QVERIFY(!run.is_current(second));
        QVERIFY(!run.end()); // the end happens once
        run.begin();
        QVERIFY(!run.is_current(second)); // nor is it heard in the next run
        run.wait_and_drop_worker();
        QVERIFY(run.worker() == nullptr);
        QCOMPARE(run.ticket(), Session::Ticket{0});
    }

    void a_worker_being_stopped_after_a_failure_is_no_longer_heard() {
        Session run;
        run.begin();
        const Session::Ticket ticket = run.adopt(std::make_unique<Worker>());
        run.stop_hearing_worker();
        QVERIFY(!run.is_current(ticket));
        QVERIFY(run.under_way()); // the tab ends the run once the thread has ended
    }

    void the_next_stage_starts_only_in_a_live_run_without_a_stop_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("answer");
        QTest::newRow("a live run") << "" << int(Session::NextStage::START);
        QTest::newRow("no run") << "no run" << int(Session::NextStage::OVER);
        QTest::newRow("an ended run") << "end" << int(Session::NextStage::OVER);
        QTest::newRow("after Cancel") << "cancel" << int(Session::NextStage::CANCEL);
        // The window stops a worker itself when it closes.
        QTest::newRow("the worker was told to stop")
            << "worker stop" << int(Session::NextStage::CANCEL);
    }
    void the_next_stage_starts_only_in_a_live_run_without_a_stop() {
        QFETCH(QString, before);
        QFETCH(int, answer);
        Session run;
        if (before != "no run") {
            run.begin();
        }
        auto worker = std::make_unique<Worker>();
        worker->gate();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        if (before == "end") {
            run.end();
        } else if (before == "cancel") {
            QCOMPARE(run.request_cancel(), Session::CancelAnswer::WAIT);
        } else if (before == "worker stop") {
            raw->cancel();
        }
        raw->open_gate();
        raw->wait();
        QCOMPARE(int(run.next_stage()), answer);
    }

    void a_cancel_waits_for_a_running_worker_and_tells_it() {
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        worker->gate().stop_if_cancelled();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        QCOMPARE(run.request_cancel(), Session::CancelAnswer::WAIT);
        QVERIFY(raw->is_cancelled());
        QVERIFY(run.cancel_requested());
        raw->open_gate();
        raw->wait();
        // Its report then reaches a live run, which it ends.
        QVERIFY(run.under_way());
        QCOMPARE(run.next_stage(), Session::NextStage::CANCEL);
    }

    void a_cancel_without_a_running_worker_ends_the_run_at_once() {
        Session run;
        run.begin();
        QCOMPARE(run.request_cancel(), Session::CancelAnswer::END_NOW);
        run.adopt(std::make_unique<Worker>()); // made, never started
        QCOMPARE(run.request_cancel(), Session::CancelAnswer::END_NOW);
    }

    // The chooser between two stages never holds a stop back: a cancel drops
    // the answer the run waits for. With no worker thread running the run ends
    // at once; with one still ending, its report (or its thread's end) does.
    void a_cancel_during_the_chooser_drops_its_answer_data() {
        QTest::addColumn<bool>("thread_running");
        QTest::addColumn<int>("answer");
        QTest::newRow("no thread runs") << false << int(Session::CancelAnswer::END_NOW);
        QTest::newRow("the worker's thread still ends") << true << int(Session::CancelAnswer::WAIT);
    }
    void a_cancel_during_the_chooser_drops_its_answer() {
        QFETCH(bool, thread_running);
        QFETCH(int, answer);
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        worker->gate();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        if (thread_running) {
            raw->start();
        }
        const Session::Ticket wait = run.await_answer();
        QVERIFY(run.busy());
        QCOMPARE(int(run.request_cancel()), answer);
        QVERIFY(!run.awaiting_answer());
        QCOMPARE(run.cancel_requested(), thread_running);
        QCOMPARE(raw->is_cancelled(), thread_running);
        QVERIFY(run.under_way()); // the tab ends it
        QCOMPARE(run.answered(wait), Session::Answer::OVER);
        raw->open_gate();
        raw->wait();
        QVERIFY(!run.busy());
    }

    // Each question has its own ticket: the answer of one that was dropped
    // never passes for a later question's, in the same run or the next.
    void a_dropped_questions_answer_never_answers_another() {
        Session run;
        run.begin();
        const Session::Ticket first = run.await_answer();
        run.drop_answer();
        const Session::Ticket second = run.await_answer();
        QVERIFY(second != first);
        QCOMPARE(run.answered(first), Session::Answer::OVER);
        QVERIFY(run.awaits(second));
        run.end();
        run.begin();
        const Session::Ticket third = run.await_answer();
        QVERIFY(third != first && third != second);
        QCOMPARE(run.answered(second), Session::Answer::OVER);
        QCOMPARE(run.answered(third), Session::Answer::GO_ON);
        run.end();
        QCOMPARE(run.await_answer(), Session::Ticket{0}); // none outside a run
    }

    void a_chooser_that_closes_after_its_run_is_over_starts_nothing_data() {
        QTest::addColumn<bool>("next_run");
        QTest::newRow("the run ended") << false;
        QTest::newRow("another run began") << true;
    }
    void a_chooser_that_closes_after_its_run_is_over_starts_nothing() {
        QFETCH(bool, next_run);
        Session run;
        run.begin();
        const Session::Ticket wait = run.await_answer();
        run.end();
        if (next_run) {
            run.begin();
            run.await_answer(); // the new run's own question
        }
        QCOMPARE(run.answered(wait), Session::Answer::OVER);
    }

    void a_chooser_closed_in_a_live_run_goes_on() {
        Session run;
        run.begin();
        const Session::Ticket wait = run.await_answer();
        QVERIFY(run.awaits(wait));
        QCOMPARE(run.answered(wait), Session::Answer::GO_ON);
        QCOMPARE(run.answered(wait), Session::Answer::OVER); // answered once
        QVERIFY(run.under_way());
        QCOMPARE(run.next_stage(), Session::NextStage::START);
    }

    // The window closes after a stage's job has ended: it tells the worker to
    // stop, and no next stage starts in that run.
    void the_windows_stop_keeps_the_next_stage_from_starting() {
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        raw->wait();
        run.tell_worker_to_stop();
        QVERIFY(run.stop_asked());
        QVERIFY(!run.cancel_requested());
        QCOMPARE(run.next_stage(), Session::NextStage::CANCEL);
    }

    // What the coordinator marks the tab by: one start and one end per run,
    // also when a run still open is closed by the next one's begin.
    void a_run_says_once_that_it_starts_and_once_that_it_ends() {
        Session run;
        QSignalSpy started(&run, &ToolRun::run_started);
        QSignalSpy ended(&run, &ToolRun::run_ended);
        QList<bool> under_way_when_told;
        connect(&run, &ToolRun::run_started, this, [&] { under_way_when_told << run.under_way(); });
        connect(&run, &ToolRun::run_ended, this, [&] { under_way_when_told << run.under_way(); });
        run.begin();
        QCOMPARE(started.count(), 1);
        QCOMPARE(ended.count(), 0);
        QVERIFY(run.end());
        QVERIFY(!run.end());
        QCOMPARE(ended.count(), 1);
        run.begin();
        run.begin(); // closes the open one first
        QCOMPARE(started.count(), 3);
        QCOMPARE(ended.count(), 2);
        run.close();
        QCOMPARE(ended.count(), 3);
        QCOMPARE(under_way_when_told, (QList<bool>{true, false, true, false, true, false}));
    }

    void a_new_run_forgets_the_last_runs_cancel() {
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        worker->gate();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        run.await_answer();
        QCOMPARE(run.request_cancel(), Session::CancelAnswer::WAIT);
        QVERIFY(run.cancel_requested());
        raw->open_gate();
        run.end();
        run.begin(); // waits for the old worker and drops it
        QVERIFY(!run.cancel_requested());
        QVERIFY(!run.awaiting_answer());
        QCOMPARE(run.next_stage(), Session::NextStage::START);
    }

    // The one answer the window and the coordinator ask: a tab works while its
    // worker's thread runs (also once its run has ended), and while its run
    // waits for the user; not once the worker has ended and nothing is asked.
    void the_tab_works_while_its_thread_runs_or_its_run_waits_for_an_answer() {
        Session run;
        QVERIFY(!run.busy());
        run.begin();
        QVERIFY(!run.busy()); // under way, but nothing works yet
        auto worker = std::make_unique<Worker>();
        worker->gate();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        QVERIFY(run.busy());
        run.end();
        QVERIFY(run.busy()); // the run has ended, its thread still works
        raw->open_gate();
        raw->wait();
        QVERIFY(!run.busy());
        run.begin();
        QVERIFY(!run.busy()); // a worker that ended without a word: nothing works
        const Session::Ticket wait = run.await_answer();
        QVERIFY(run.busy());
        run.answered(wait);
        QVERIFY(!run.busy());
        run.await_answer();
        run.end();
        QVERIFY(!run.busy()); // a question of an ended run keeps nothing working
    }

    // What the run holds goes only once its worker has been waited for, and
    // once per end.
    void a_run_lets_go_after_its_worker_has_been_waited_for() {
        Session run;
        run.begin();
        const int at_begin = run.let_go_count;
        auto worker = std::make_unique<Worker>();
        worker->gate();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        QVERIFY(run.end());
        const int at_end = run.let_go_count;
        raw->open_gate(); // before any check: a failed one must not leave it held
        QCOMPARE(at_end, at_begin);
        run.release();
        QCOMPARE(run.let_go_count, at_begin + 1);
        QVERIFY(run.worker_gone_at_let_go);
        QVERIFY(run.worker() == nullptr);
        QVERIFY(!run.end());
        // A run begun while one is still open closes that one first.
        run.begin();
        run.adopt(std::make_unique<Worker>());
        const int before = run.let_go_count;
        run.begin();
        QCOMPARE(run.let_go_count, before + 1);
        QVERIFY(run.worker() == nullptr);
        QCOMPARE(run.run_number(), std::uint64_t{3});
    }

    void a_new_worker_starts_without_the_last_ones_report() {
        Session run;
        run.begin();
        run.adopt(std::make_unique<Worker>());
        run.set_last_report(QVariant(3));
        run.adopt(std::make_unique<Worker>());
        QVERIFY(!run.last_report().isValid());
    }

    void the_session_never_destroys_a_running_worker() {
        auto run = std::make_unique<Session>();
        run->begin();
        auto worker = std::make_unique<Worker>();
        worker->gate().stop_if_cancelled();
        Worker* raw = worker.get();
        std::atomic<bool> ended{false};
        QObject::connect(
            raw, &QThread::finished, raw, [&ended] { ended = true; }, Qt::DirectConnection);
        run->adopt(std::move(worker));
        raw->start();
        // The gate opens once the session's cancel has reached the worker.
        std::thread opener([raw] {
            while (!raw->is_cancelled()) {
                std::this_thread::yield();
            }
            raw->open_gate();
        });
        run.reset(); // cancels, then waits for the thread
        opener.join();
        QVERIFY(ended);
    }
};

QTEST_GUILESS_MAIN(TestToolRun)
#include "test_tool_run.moc"
