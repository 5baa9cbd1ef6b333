#pragma once

// The checks every tab's run takes alike, without widgets: its words, and a
// whole run of its real worker held at a gate.

#include "gui/runs/tool_run.h"

#include <QObject>
#include <QScopeGuard>
#include <QString>
#include <QTest>
#include <QVariant>

#include <optional>

namespace mervak::test {

// The run's words: the subject of its end, what a cancelled run keeps, and how
// its failure is announced.
inline void compare_words(const ToolRun& run, const QString& subject, const QString& kept,
                          const ToolRun::ErrorWording& error) {
    QCOMPARE(run.subject(), subject);
    QCOMPARE(run.cancelled_kept(), kept);
    QCOMPARE(run.error_wording().title, error.title);
    QCOMPARE(run.error_wording().heading, error.heading);
}

// The run's current worker (a Held: a scripted worker that waits at its gate,
// then runs the real job) driven by the run alone. It works while its thread
// runs. To its end, its result comes with the current ticket and goes into
// `result`. Cancelled while it runs, the run waits for its report, which then
// reaches the live run instead of a result. Once the run has ended and let go,
// nothing of it is left.
template <typename Held>
void run_the_held_worker(ToolRun& run, ToolRun::Ticket ticket, bool cancel,
                         std::optional<QVariant>* result) {
    QVERIFY(run.is_current(ticket));
    auto* held = static_cast<Held*>(run.worker());
    // A check that fails on the way still lets the worker go: the test fails, not hangs.
    auto let_go = qScopeGuard([held] { held->open_gate(); });
    bool stopped = false;
    QObject context;
    QObject::connect(held, &BaseWorker::job_finished, &context, [&](const QVariant& value) {
        QVERIFY(run.is_current(ticket));
        *result = value;
    });
    QObject::connect(held, &BaseWorker::cancelled, &context, [&] {
        QVERIFY(run.is_current(ticket));
        QVERIFY(run.under_way()); // the report reaches a live run, which it ends
        stopped = true;
    });
    held->start();
    QVERIFY(run.busy());
    if (cancel) {
        QCOMPARE(run.stop(), ToolRun::Stop::WAIT_FOR_WORKER);
        QVERIFY(run.stop_asked());
        QVERIFY(held->is_cancelled());
        held->open_gate();
        QTRY_VERIFY(stopped);
        QVERIFY(!result->has_value());
    } else {
        held->open_gate();
        QTRY_VERIFY(result->has_value());
        QVERIFY(!stopped);
    }
    let_go.dismiss(); // the gate is open, and the end below lets the worker go
    QVERIFY(run.end());
    QVERIFY(!run.is_current(ticket));
    QVERIFY(run.worker() == nullptr);
    QVERIFY(!run.busy());
}

} // namespace mervak::test
