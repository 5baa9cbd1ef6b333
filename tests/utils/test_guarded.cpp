/*
 * Checks that guarded() runs a body, keeps whatever it throws from reaching the caller, logs it
 * under the given category and name, and tells by its return value whether the body came through.
 * LogCapture gathers the records and is created before each call.
 */
#include "utils/guarded.h"

#include "support/fixtures.h"

#include <QTest>

#include <stdexcept>

using namespace mervak;

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.test.guarded")
}

class TestGuarded : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_failure_is_logged_and_stays_inside() {
        test::LogCapture log;
        bool after = false;
        const bool ok = guarded(lc, "paintEvent", [&] {
            // The throw skips the next line, so after stays false.
            throw std::runtime_error("no colour");
            after = true;
        });
        QVERIFY(!ok);
        QVERIFY(!after);
        QVERIFY(log.contains(QStringLiteral("paintEvent failed: runtime_error: no colour")));
        QCOMPARE(log.records().back().category, QStringLiteral("Mervak.test.guarded"));
        QCOMPARE(log.records().back().type, QtCriticalMsg);
    }

    void an_unknown_failure_is_logged_too() {
        test::LogCapture log;
        // An int is no std::exception, so there is neither kind nor text to log.
        QVERIFY(!guarded(lc, "dropEvent", [] { throw 7; }));
        QVERIFY(log.contains(QStringLiteral("dropEvent failed: unknown failure")));
    }

    void a_clean_body_runs_once_and_logs_nothing() {
        test::LogCapture log;
        int runs = 0;
        QVERIFY(guarded(lc, "slot", [&] { ++runs; }));
        QCOMPARE(runs, 1);
        QVERIFY(log.records().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGuarded)
#include "test_guarded.moc"
