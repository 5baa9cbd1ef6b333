#include "gui/runs/tool_run.h"

#include "support/scripted_worker.h"
#include "utils/executor.h"
#include "utils/runtime.h"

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
    ~Session() override { stop_worker_and_wait(); }
    QString subject() const override { return QStringLiteral("Scan"); }
    QString cancelled_kept() const override { return QStringLiteral("no results kept"); }
    ErrorWording error_wording() const override { return {}; }
    int let_go_count = 0;
    bool worker_gone_at_let_go = false;

protected:
    void ended() override {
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

    // A stop is asked while the worker runs (Cancel, the window closing); one
    // that comes once the job has ended ends the run at once and leaves nothing
    // to ask; a new run forgets it.
    void a_stop_is_asked_until_the_next_run_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("asked");
        QTest::newRow("a live run") << "" << false;
        QTest::newRow("after Cancel") << "cancel" << true;
        QTest::newRow("after the job's end") << "late" << false;
        QTest::newRow("a new run after Cancel") << "next run" << false;
    }
    void a_stop_is_asked_until_the_next_run() {
        QFETCH(QString, before);
        QFETCH(bool, asked);
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        worker->gate();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        if (before == "cancel" || before == "next run") {
            QCOMPARE(run.stop(), Session::Stop::WAIT_FOR_WORKER);
        }
        raw->open_gate();
        raw->wait();
        if (before == "late") {
            QCOMPARE(run.stop(), Session::Stop::END_NOW);
        }
        if (before == "next run") {
            run.begin();
        }
        QCOMPARE(run.stop_asked(), asked);
    }

    void a_cancel_waits_for_a_running_worker_and_tells_it() {
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        worker->gate().stop_if_cancelled();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        QCOMPARE(run.stop(), Session::Stop::WAIT_FOR_WORKER);
        QVERIFY(raw->is_cancelled());
        QVERIFY(run.stop_asked());
        raw->open_gate();
        raw->wait();
        // Its report then reaches a live run, which it ends.
        QVERIFY(run.under_way());
    }

    void a_cancel_without_a_running_worker_ends_the_run_at_once() {
        Session run;
        run.begin();
        QCOMPARE(run.stop(), Session::Stop::END_NOW);
        run.adopt(std::make_unique<Worker>()); // made, never started
        QCOMPARE(run.stop(), Session::Stop::END_NOW);
    }

    // The chooser between two stages never holds a stop back: a cancel drops
    // the answer the run waits for. With no worker thread running the run ends
    // at once; with one still ending, its report (or its thread's end) does.
    void a_cancel_during_the_chooser_drops_its_answer_data() {
        QTest::addColumn<bool>("thread_running");
        QTest::addColumn<int>("answer");
        QTest::newRow("no thread runs") << false << int(Session::Stop::END_NOW);
        QTest::newRow("the worker's thread still ends")
            << true << int(Session::Stop::WAIT_FOR_WORKER);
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
        QSignalSpy dropped(&run, &ToolRun::answer_dropped);
        QCOMPARE(int(run.stop()), answer);
        QCOMPARE(dropped.count(), 1); // its question closes
        QVERIFY(!run.awaiting_answer());
        QCOMPARE(run.stop_asked(), thread_running);
        QCOMPARE(raw->is_cancelled(), thread_running);
        QVERIFY(run.under_way()); // the tab ends it
        QVERIFY(!run.answered(wait));
        raw->open_gate();
        raw->wait();
        QTRY_VERIFY(!run.busy()); // once its end has come in
    }

    // Each question has its own ticket: the answer of one that was dropped
    // never passes for a later question's, in the same run or the next.
    void a_dropped_questions_answer_never_answers_another() {
        Session run;
        run.begin();
        const Session::Ticket first = run.await_answer();
        run.stop(); // nothing runs: the answer is dropped, the run goes on until the tab ends it
        const Session::Ticket second = run.await_answer();
        QVERIFY(second != first);
        QVERIFY(!run.answered(first));
        QVERIFY(run.awaits(second));
        QSignalSpy dropped(&run, &ToolRun::answer_dropped);
        run.end();
        QCOMPARE(dropped.count(), 1);
        run.begin();
        const Session::Ticket third = run.await_answer();
        QVERIFY(third != first && third != second);
        QVERIFY(!run.answered(second));
        QVERIFY(run.answered(third));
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
        QVERIFY(!run.answered(wait));
    }

    void a_chooser_closed_in_a_live_run_goes_on() {
        Session run;
        run.begin();
        const Session::Ticket wait = run.await_answer();
        QVERIFY(run.awaits(wait));
        QSignalSpy dropped(&run, &ToolRun::answer_dropped);
        QVERIFY(run.answered(wait));
        QVERIFY(!run.answered(wait)); // answered once
        QVERIFY(run.under_way());
        QVERIFY(!run.stop_asked());
        run.end();
        QCOMPARE(dropped.count(), 0); // nothing was left to drop
    }

    // The window closes after a stage's job has ended: nothing runs that could
    // report the stop, so the run ends at once.
    void a_stop_after_the_jobs_end_ends_the_run_at_once() {
        Session run;
        run.begin();
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        run.adopt(std::move(worker));
        raw->start();
        raw->wait();
        QCOMPARE(run.stop(), Session::Stop::END_NOW);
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
        run.begin(); // ends the open one first
        QCOMPARE(started.count(), 3);
        QCOMPARE(ended.count(), 2);
        run.end();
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
        QCOMPARE(run.stop(), Session::Stop::WAIT_FOR_WORKER);
        QVERIFY(run.stop_asked());
        raw->open_gate();
        run.end(); // waits for the old worker and drops it
        run.begin();
        QVERIFY(!run.stop_asked());
        QVERIFY(!run.awaiting_answer());
    }

    // The one answer the window and the coordinator ask: a tab works while its
    // worker's thread runs, and while its run waits for the user; not once the
    // worker's end has come in and nothing is asked. Between the thread's end
    // and its coming in, the report it sent last is still on its way: the tab
    // works (a close question polled then would say the run is over).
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
        raw->open_gate();
        raw->wait();
        QVERIFY(run.busy()); // ended, but its end (and report) not heard yet
        QTRY_VERIFY(!run.busy());
        QVERIFY(run.under_way()); // its report starts nothing here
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
        raw->open_gate(); // the thread may still run when the end comes
        QVERIFY(run.end());
        QCOMPARE(run.let_go_count, at_begin + 1);
        QVERIFY(run.worker_gone_at_let_go);
        QVERIFY(run.worker() == nullptr);
        QVERIFY(!run.end());
        QCOMPARE(run.let_go_count, at_begin + 1);
        // A run begun while one is still under way ends that one first.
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

    // An ended run's report (an analysis's every set) is let go on a pooled
    // thread, never the window's, and the heap's free pages are handed back after.
    void an_ended_runs_report_is_let_go_elsewhere() {
        struct Records {
            std::thread::id* freed_on;
            explicit Records(std::thread::id* on) : freed_on(on) {}
            ~Records() { *freed_on = std::this_thread::get_id(); }
        };
        static std::atomic<int> handed_back{0};
        set_memory_let_go_handler([] { ++handed_back; });
        std::thread::id freed_on;
        std::weak_ptr<Records> records;
        Session run;
        run.begin();
        run.adopt(std::make_unique<Worker>());
        {
            auto held = std::make_shared<Records>(&freed_on);
            records = held;
            run.set_last_report(QVariant::fromValue(held));
        }
        const int before = handed_back;
        QVERIFY(!records.expired()); // its counts are read until the run ends
        QVERIFY(run.end());
        QVERIFY(!run.last_report().isValid());
        QTRY_VERIFY(records.expired());
        wait_for_work_left_elsewhere();
        QVERIFY(freed_on != std::thread::id());
        QVERIFY(freed_on != std::this_thread::get_id());
        QVERIFY(handed_back > before);
        set_memory_let_go_handler(nullptr);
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
