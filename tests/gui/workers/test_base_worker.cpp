/*
 * Runs a small scripted job through BaseWorker and checks how the frame around execute() reports
 * its ending, along with the percent scale and the naming of exceptions. A test sets the fields of
 * a ScriptedWorker, attaches listeners and starts the thread; execute() then follows the script
 * there and emits, returns or throws. Fields the job writes are read back after it has ended, so
 * the two threads do not touch them at once. Signals reach main-thread listeners as queued events,
 * which must be delivered before a test compares them.
 */
#include "gui/workers/base_worker.h"
#include "support/fixtures.h"
#include "support/refused_memory.h"
#include "utils/errors.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

using namespace mervak;
using namespace mervak::test;

namespace {

// Sits in an unnamed namespace and is never thrown: it gives exception_type_name a type whose
// namespace has to be dropped.
class ScriptedFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

enum class Ending {
    Finish,
    ReturnQuietly,
    Throw,
    ThrowEmpty,
    ThrowForeign,
    EmitErrorAndReturn,
    NoMemoryLeft
};

class ScriptedWorker : public BaseWorker {
    Q_OBJECT
public:
    Ending ending = Ending::Finish;
    bool cancel_inside = false;
    Qt::HANDLE job_thread = nullptr;
    // NoMemoryLeft: memory refused on the job's thread from then on.
    std::unique_ptr<test::RefusedMemory> refusal;

protected:
    void execute() override {
        job_thread = QThread::currentThreadId();
        // The flag goes up before the scripted ending, yet the table expects "cancelled" after
        // "finished" or "error": the frame reports a cancel only once execute() has returned.
        if (cancel_inside) {
            cancel();
        }
        switch (ending) {
        case Ending::Finish:
            Q_EMIT job_finished(QVariant(42));
            break;
        case Ending::ReturnQuietly:
            break;
        case Ending::Throw:
            throw std::runtime_error("disk on fire");
        case Ending::ThrowEmpty:
            throw std::invalid_argument("");
        case Ending::ThrowForeign:
            throw 7; // no std::exception at all
        case Ending::EmitErrorAndReturn:
            // A null string, which compares equal to the empty text in this case's table row.
            Q_EMIT error(QString());
            break;
        case Ending::NoMemoryLeft:
            // Held in a member because a local would be destroyed as the exception leaves
            // execute(), giving memory back before the frame handles the failure. make_unique
            // obtains the object's own storage before the constructor can begin refusing.
            refusal = std::make_unique<test::RefusedMemory>(test::RefusedMemory::Where::HereAlone);
            throw std::bad_alloc();
        }
    }
};

} // namespace

class TestBaseWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void progress_scale_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("emitted");
        QTest::newRow("enter FIND emits nothing") << "enter FIND" << QList<int>{};
        // READ runs from 10 to 30: 5 of 10 gives 20, and 12 of 10 is held at 30. The complete that
        // follows emits nothing, since 30 is already out.
        QTest::newRow("read half, over, complete")
            << "report READ 5 10; report READ 12 10; complete READ" << QList<int>{20, 30};
        QTest::newRow("zero total completes") << "report READ 0 0" << QList<int>{30};
        // Exact arithmetic on the span from 30 to 80 would give 59. The expected 58 fits a
        // fraction taken first as a double: 0.58 * 50 lands just under 29 and is cut to 28.
        QTest::newRow("29 of 50 truncates to 58") << "report COMPARE 29 50" << QList<int>{58};
        QTest::newRow("7 of 10 on PROCESS is 72") << "report PROCESS 7 10" << QList<int>{72};
        // Half of PROCESS would be 55, below the 80 already emitted, so it is dropped; 8 of 10
        // gives 10 + 72 = 82.
        QTest::newRow("after 80 only higher")
            << "complete COMPARE; enter PROCESS; report PROCESS 1 2; report PROCESS 8 10"
            << QList<int>{80, 82};
        QTest::newRow("finish once") << "finish; finish; report ACT 1 2" << QList<int>{100};
        QTest::newRow("negative done") << "report READ -5 10" << QList<int>{};
        QTest::newRow("rising only")
            << "report ACT 9 10; report ACT 1 10; enter ACT" << QList<int>{98};
    }
    void progress_scale() {
        QFETCH(QString, script);
        QFETCH(QList<int>, emitted);
        QList<int> got;
        RunProgress p([&](int v) { got << v; });
        const QHash<QString, Stage> stages{{"FIND", Stage::FIND},
                                           {"READ", Stage::READ},
                                           {"COMPARE", Stage::COMPARE},
                                           {"ACT", Stage::ACT},
                                           {"PROCESS", Stage::PROCESS}};
        // Trimming removes the blank after each semicolon, which would otherwise become an empty
        // first word. Spell scripts with care: a const QHash answers an unknown stage name with a
        // default Stage, and an unknown verb falls through to finish().
        for (const QString& step : script.split(';')) {
            const QStringList w = step.trimmed().split(' ');
            if (w[0] == "enter") {
                p.enter(stages[w[1]]);
            } else if (w[0] == "complete") {
                p.complete(stages[w[1]]);
            } else if (w[0] == "report") {
                p.report(stages[w[1]], w[2].toLongLong(), w[3].toLongLong());
            } else {
                p.finish();
            }
        }
        QCOMPARE(got, emitted);
    }

    void endings_data() {
        QTest::addColumn<int>("ending");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("signals_seen");
        QTest::addColumn<QString>("error_text");
        QTest::newRow("finished") << int(Ending::Finish) << false << QStringList{"finished"} << "";
        QTest::newRow("finished then cancelled")
            << int(Ending::Finish) << true << QStringList{"finished", "cancelled"} << "";
        QTest::newRow("cancelled")
            << int(Ending::ReturnQuietly) << true << QStringList{"cancelled"} << "";
        QTest::newRow("error") << int(Ending::Throw) << false << QStringList{"error"}
                               << "disk on fire";
        // An exception that leaves execute() suppresses "cancelled" even with the flag up, whereas
        // a job that emits its own error and returns gets both signals.
        QTest::newRow("error wins over the flag")
            << int(Ending::Throw) << true << QStringList{"error"} << "disk on fire";
        QTest::newRow("empty message gives the type name")
            << int(Ending::ThrowEmpty) << true << QStringList{"error"} << "invalid_argument";
        QTest::newRow("what is no std::exception reads as a runtime failure")
            << int(Ending::ThrowForeign) << false << QStringList{"error"} << "runtime_error";
        QTest::newRow("own error then cancelled")
            << int(Ending::EmitErrorAndReturn) << true << QStringList{"error", "cancelled"} << "";
    }
    void endings() {
        QFETCH(int, ending);
        QFETCH(bool, cancel);
        QFETCH(QStringList, signals_seen);
        QFETCH(QString, error_text);
        ScriptedWorker w;
        w.ending = static_cast<Ending>(ending);
        w.cancel_inside = cancel;
        LogCapture log;
        SignalLog events(&w);
        run_to_end(&w);
        QCOMPARE(events.names(), signals_seen);
        if (signals_seen.contains("error")) {
            QCOMPARE(events.texts("error").first(), error_text);
        }
        if (ending == int(Ending::Throw) || ending == int(Ending::ThrowForeign)) {
            QVERIFY(log.contains("Unexpected error in ScriptedWorker"));
        }
    }

    void signals_arrive_queued_on_the_main_thread_in_order() {
        ScriptedWorker w;
        w.cancel_inside = true;
        QStringList order;
        QList<Qt::HANDLE> threads;
        // The context object lives on the main thread, so an emission from the job's thread is
        // queued to it; the recorded handle shows where the lambda really ran.
        connect(&w, &BaseWorker::job_finished, this, [&](const QVariant& v) {
            order << "finished:" + v.toString();
            threads << QThread::currentThreadId();
        });
        connect(&w, &BaseWorker::cancelled, this, [&] {
            order << "cancelled";
            threads << QThread::currentThreadId();
        });
        QSignalSpy ended(&w, &QThread::finished);
        w.start();
        // The thread may end before a wait could begin: count, do not wait for a new one.
        QTRY_COMPARE(ended.count(), 1);
        QTRY_COMPARE(order, QStringList({"finished:42", "cancelled"}));
        for (Qt::HANDLE h : threads) {
            QCOMPARE(h, QThread::currentThreadId());
        }
        QVERIFY(w.job_thread != QThread::currentThreadId());
    }

    // Every worker brings its own job: the frame alone cannot be made at all.
    void the_frame_has_no_job_of_its_own() { QVERIFY(std::is_abstract_v<BaseWorker>); }

    void a_failure_is_logged_with_its_trace_and_no_foreign_header() {
        ScriptedWorker w;
        w.ending = Ending::Throw;
        LogCapture log;
        run_to_end(&w);
        QCOMPARE(log.records().last().message,
                 QString("Unexpected error in ScriptedWorker\n  runtime_error: disk on fire"));
        QVERIFY(!log.contains("Traceback"));
    }

    void cancel_before_start_and_after_end() {
        ScriptedWorker w;
        w.ending = Ending::Finish;
        // Capture begins before the first cancel() so that both requests are counted, while the
        // signal log is attached after it and holds only what follows.
        LogCapture log;
        w.cancel();
        QVERIFY(w.is_cancelled());
        SignalLog events(&w);
        run_to_end(&w);
        QCOMPARE(events.names(), QStringList({"finished", "cancelled"}));
        // A cancel after the end is logged but sends no signal. Posted events are flushed before
        // comparing, so a late queued one would show.
        w.cancel();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(events.names(), QStringList({"finished", "cancelled"}));
        QCOMPARE(log.count("Worker cancellation requested"), 2);
    }

    // Memory ran out and stays out on the job's thread: not even the queued
    // error can be made. The thread ends all the same, and the process goes on.
    void a_job_left_without_memory_ends_its_thread_alone() {
        ScriptedWorker w;
        w.ending = Ending::NoMemoryLeft;
        QStringList heard;
        // Queued explicitly: run directly, the lambda would allocate on the starved thread and
        // write to a list the main thread owns.
        connect(
            &w, &BaseWorker::error, this, [&](const QString& text) { heard << text; },
            Qt::QueuedConnection);
        const std::size_t refused_before = test::RefusedMemory::refused();
        w.start();
        QVERIFY(w.wait(30000));
        // Without a rise in this count nothing was refused, and the run would prove nothing about
        // missing memory.
        QVERIFY(test::RefusedMemory::refused() > refused_before);
        w.refusal.reset();
        QCoreApplication::sendPostedEvents();
        // Whatever got through is the plain reason, once.
        QVERIFY2(heard.isEmpty() || heard == QStringList{"Not enough memory"},
                 qPrintable(heard.join(u'|')));
    }

    void error_type_names_are_readable() {
        QCOMPARE(exception_type_name(std::runtime_error("x")), QString("runtime_error"));
        QCOMPARE(exception_type_name(OsError(ENOENT, "/x")), QString("OsError"));
        QCOMPARE(exception_type_name(ScriptedFailure("x")), QString("ScriptedFailure"));
    }
};

// Creates a QCoreApplication, enough for queued signals without a display. The moc include is
// needed because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestBaseWorker)
#include "test_base_worker.moc"
