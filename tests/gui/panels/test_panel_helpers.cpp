// The shared run texts (elapsed time, end-of-run sentence, skip lines), the tab
// body, and the status relays with and without a coordinating window.

#include "gui/panels/panel_helpers.h"
#include "gui/panels/run_outcome.h"
#include "gui/theme/scale.h"

#include "support/gui/host_window.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/settings_sandbox.h"

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace mervak;

namespace {

QStringList folders(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) {
        out << QString("/data/f%1").arg(i);
    }
    return out;
}

} // namespace

class TestPanelHelpers : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void format_elapsed_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0ms";
        QTest::newRow("quarter") << 0.25 << "250ms";
        QTest::newRow("2.5 ms to even") << 0.0025 << "2ms";
        QTest::newRow("just below a second") << 0.9996 << "1000ms";
        QTest::newRow("seconds") << 1.234 << "1.23s";
        QTest::newRow("exact half to even") << 1.125 << "1.12s";
        QTest::newRow("below a half in binary") << 1.005 << "1.00s";
        QTest::newRow("just below a minute") << 59.996 << "60.00s";
        QTest::newRow("a minute") << 60.0 << "1m 0.0s";
        QTest::newRow("no carry into minutes") << 119.96 << "1m 60.0s";
        QTest::newRow("an hour has no unit") << 3600.0 << "60m 0.0s";
        QTest::newRow("long") << 3725.5 << "62m 5.5s";
    }
    void format_elapsed() {
        QFETCH(double, seconds);
        QTEST(mervak::format_elapsed(seconds), "text");
    }

    void describe_run_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("cancelled scan")
            << "Scan" << int(RunOutcome::CANCELLED) << 2.5 << "no results kept"
            << "Scan cancelled after 2.50s \u2014 no results kept";
        QTest::newRow("completed copy") << "Copy" << int(RunOutcome::COMPLETED) << 75.0 << ""
                                        << "Copy finished in 1m 15.0s";
        QTest::newRow("failed analysis") << "Analysis" << int(RunOutcome::FAILED) << 0.5 << ""
                                         << "Analysis failed after 500ms";
    }
    void describe_run() {
        QFETCH(QString, subject);
        QFETCH(int, outcome);
        QFETCH(double, seconds);
        QFETCH(QString, kept);
        QTEST(mervak::describe_run(subject, RunOutcome(outcome), seconds, kept), "sentence");
    }

    void outcome_texts() {
        QCOMPARE(run_outcome_text(RunOutcome::COMPLETED), QString("Completed"));
        QCOMPARE(run_outcome_text(RunOutcome::CANCELLED), QString("Cancelled"));
        QCOMPARE(run_outcome_text(RunOutcome::FAILED), QString("Failed"));
    }

    void skip_log_lines_data() {
        QTest::addColumn<int>("unopened");
        QTest::addColumn<qint64>("empty");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("last");
        QTest::newRow("nothing left out") << 0 << qint64(0) << 0 << "";
        QTest::newRow("one empty file") << 0 << qint64(1) << 1 << "1 empty file not compared.";
        QTest::newRow("many empty files")
            << 0 << qint64(1234) << 1 << "1,234 empty files not compared.";
        QTest::newRow("twenty folders") << 20 << qint64(0) << 21 << "Could not open: /data/f20";
        QTest::newRow("twenty-one folders") << 21 << qint64(0) << 22 << "\u2026and 1 more";
        QTest::newRow("1,020 folders") << 1020 << qint64(0) << 22 << "\u2026and 1,000 more";
        QTest::newRow("folders and empty files")
            << 2 << qint64(3) << 4 << "3 empty files not compared.";
    }
    void skip_log_lines() {
        QFETCH(int, unopened);
        QFETCH(qint64, empty);
        SkipCounts skips;
        skips.unopened_folders = folders(unopened);
        skips.empty_files = empty;
        const QStringList lines = mervak::skip_log_lines(skips);
        QTEST(static_cast<int>(lines.size()), "lines");
        if (!lines.isEmpty()) {
            QTEST(lines.last(), "last");
        }
        if (unopened > 0) {
            QVERIFY(lines.first().startsWith("Skipped "));
            QCOMPARE(lines.value(1), QString("Could not open: /data/f1"));
        }
    }

    void body_layout_scrolls_and_takes_the_zoom() {
        test::theme_at_zoom(1.0);
        QWidget panel;
        QVBoxLayout* body = body_layout(&panel);
        auto* scroll = panel.findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        QVERIFY(scroll->widgetResizable());
        QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
        QCOMPARE(scroll->focusPolicy(), Qt::NoFocus);
        QCOMPARE(body->parentWidget(), scroll->widget());
        QCOMPARE(panel.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(body->contentsMargins(), QMargins(16, 20, 16, 20));
        QCOMPARE(body->spacing(), 14);
        test::theme_at_zoom(1.5);
        apply_scale(&panel);
        QCOMPARE(body->contentsMargins(), QMargins(24, 30, 24, 30));
        QCOMPARE(body->spacing(), 21);
        test::theme_at_zoom(1.0);
        apply_scale(&panel);
        QCOMPARE(body->contentsMargins(), QMargins(16, 20, 16, 20));
    }

    void relays_reach_the_coordinator_handed_to_the_tab() {
        test::HostWindow window;
        auto* panel = window.add_tab(new test::ScriptedPanel, "Move Duplicates");
        TabRunCoordinator* coordinator = panel->run_coordinator();
        QCOMPARE(coordinator, window.coordinator.get());
        set_window_status(coordinator, panel,
                          "Comparing files against reference directories\u2026");
        QCOMPARE(window.status(),
                 QString("Move Duplicates: Comparing files against reference directories\u2026"));
        auto* loose = new QWidget(&window); // not a tab: the bare text
        set_window_status(coordinator, loose, "Loose");
        QCOMPARE(window.status(), QString("Loose"));
        clear_window_status(coordinator);
        QCOMPARE(window.status(), READY);
        QVERIFY(!run_blocked_by_other_tab(coordinator, panel));
    }

    void relays_do_nothing_without_a_coordinator() {
        QWidget plain;
        auto* panel = new test::ScriptedPanel;
        panel->setParent(&plain);
        QVERIFY(panel->run_coordinator() == nullptr);
        set_window_status(panel->run_coordinator(), panel, "text");
        clear_window_status(panel->run_coordinator());
        QVERIFY(!run_blocked_by_other_tab(panel->run_coordinator(), panel));
    }
};

QTEST_MAIN(TestPanelHelpers)
#include "test_panel_helpers.moc"
