// The progress strip: its four states against every operation, the live-status
// throttle on a test clock, the capped stamped log and the meta line.

#include "gui/widgets/inline_progress.h"
#include "gui/widgets/shimmer_bar.h"

#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTimerEvent>

#include <memory>
#include <optional>

using namespace mervak;

namespace {

// A strip on a clock the test moves by hand.
struct Strip {
    double now = 0.0;
    InlineProgress strip;
    explicit Strip(bool keep_after_run = true) : strip(nullptr, keep_after_run) {
        strip.set_clock([this] { return now; });
    }
    QString status() const { return strip.status_label()->text(); }
    QString meta() const { return strip.meta_label()->text(); }
    QStringList log() const { return strip.log_lines(); }
};

void bring_to(Strip& s, const QString& state) {
    if (state == "idle") {
        return;
    }
    s.strip.start("Begin");
    if (state == "stopping") {
        s.strip.stopping("Stop");
    } else if (state == "ended") {
        s.strip.stop("Completed");
    }
}

} // namespace

class TestInlineProgress : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void operations_in_each_state_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("log_lines");
        QTest::addColumn<int>("started");
        QTest::addColumn<int>("ended");
        const QStringList states{"idle", "running", "stopping", "ended"};
        for (const QString& s : states) {
            QTest::addRow("%s/start", qPrintable(s)) << s << "start"
                                                     << "New" << 1 << 1 << 0;
        }
        QTest::newRow("idle/stop") << "idle"
                                   << "stop"
                                   << "" << 0 << 0 << 0;
        QTest::newRow("running/stop") << "running"
                                      << "stop"
                                      << "Done" << 2 << 0 << 1;
        QTest::newRow("stopping/stop") << "stopping"
                                       << "stop"
                                       << "Done" << 3 << 0 << 1;
        QTest::newRow("ended/stop") << "ended"
                                    << "stop"
                                    << "Completed" << 2 << 0 << 0;
        QTest::newRow("idle/stopping") << "idle"
                                       << "stopping"
                                       << "" << 0 << 0 << 0;
        QTest::newRow("running/stopping") << "running"
                                          << "stopping"
                                          << "Halt" << 2 << 0 << 0;
        QTest::newRow("stopping/stopping") << "stopping"
                                           << "stopping"
                                           << "Stop" << 2 << 0 << 0;
        QTest::newRow("ended/stopping") << "ended"
                                        << "stopping"
                                        << "Completed" << 2 << 0 << 0;
        QTest::newRow("idle/status") << "idle"
                                     << "status"
                                     << "" << 0 << 0 << 0;
        QTest::newRow("running/status") << "running"
                                        << "status"
                                        << "Phase" << 2 << 0 << 0;
        QTest::newRow("stopping/status") << "stopping"
                                         << "status"
                                         << "Stop" << 2 << 0 << 0;
        QTest::newRow("ended/status") << "ended"
                                      << "status"
                                      << "Completed" << 2 << 0 << 0;
        QTest::newRow("idle/live") << "idle"
                                   << "live"
                                   << "" << 0 << 0 << 0;
        QTest::newRow("running/live") << "running"
                                      << "live"
                                      << "Live" << 1 << 0 << 0;
        QTest::newRow("stopping/live") << "stopping"
                                       << "live"
                                       << "Stop" << 2 << 0 << 0;
        QTest::newRow("ended/live") << "ended"
                                    << "live"
                                    << "Completed" << 2 << 0 << 0;
    }
    void operations_in_each_state() {
        QFETCH(QString, state);
        QFETCH(QString, operation);
        Strip s;
        bring_to(s, state);
        QSignalSpy started(&s.strip, &InlineProgress::run_started);
        QSignalSpy ended(&s.strip, &InlineProgress::run_ended);
        s.now = 1.0;
        if (operation == "start") {
            s.strip.start("New");
            QVERIFY(!s.strip.is_stopping());
            QVERIFY(s.strip.cancel_button()->isEnabled());
        } else if (operation == "stop") {
            s.strip.stop("Done");
        } else if (operation == "stopping") {
            s.strip.stopping("Halt");
            QVERIFY(s.strip.is_stopping());
            QVERIFY(!s.strip.cancel_button()->isEnabled());
        } else if (operation == "status") {
            s.strip.set_status("Phase");
        } else {
            s.strip.set_live_status("Live");
        }
        QTEST(s.status(), "status");
        QTEST(static_cast<int>(s.log().size()), "log_lines");
        QTEST(static_cast<int>(started.count()), "started");
        QTEST(static_cast<int>(ended.count()), "ended");
    }

    void live_status_is_throttled_and_the_first_always_shows() {
        Strip s; // the clock reads 0.0 at the start: the first live status still shows
        s.strip.start();
        s.strip.set_live_status("one");
        QCOMPARE(s.status(), QString("one"));
        s.now = 0.03;
        s.strip.set_live_status("two");
        QCOMPARE(s.status(), QString("one"));
        s.now = 0.049;
        s.strip.set_live_status("three");
        QCOMPARE(s.status(), QString("one"));
        s.now = 0.05;
        s.strip.set_live_status("four");
        QCOMPARE(s.status(), QString("four"));
        QVERIFY(s.log().isEmpty());  // live texts are never logged
        s.strip.set_status("phase"); // a phase text does not move the throttle
        s.now = 0.09;
        s.strip.set_live_status("five");
        QCOMPARE(s.status(), QString("phase"));
        // ...but a live text within the window is shown when the window ends.
        QTRY_COMPARE(s.status(), QString("five"));
    }

    // The texts of a burst inside one window: the newest is shown when the
    // window ends (once), and the window then starts again from there.
    void the_newest_live_status_of_a_window_is_shown_at_its_end() {
        Strip s;
        QSignalSpy shown(&s.strip, &InlineProgress::live_status_shown);
        s.strip.start();
        s.strip.set_live_status("Analyzed 16,400 / 30,201 directories\u2026");
        s.now = 0.01;
        s.strip.set_live_status("Analyzed 16,420 / 30,201 directories\u2026");
        s.now = 0.02;
        s.strip.set_live_status("Analyzed 30,201 / 30,201 directories\u2026");
        QCOMPARE(s.status(), QString("Analyzed 16,400 / 30,201 directories\u2026"));
        QCOMPARE(s.strip.waiting_live_status(),
                 std::optional<QString>("Analyzed 30,201 / 30,201 directories\u2026"));
        QTRY_COMPARE(s.status(), QString("Analyzed 30,201 / 30,201 directories\u2026"));
        QVERIFY(!s.strip.waiting_live_status());
        QCOMPARE(shown.count(), 2); // the first, then the newest; the one between never
        QCOMPARE(shown.last().value(0).toString(),
                 QString("Analyzed 30,201 / 30,201 directories\u2026"));
        // Shown at 0.02 on the strip's clock: the next window counts from there.
        s.now = 0.06;
        s.strip.set_live_status("next");
        QVERIFY(s.strip.waiting_live_status().has_value());
        s.now = 0.07;
        s.strip.set_live_status("after");
        QCOMPARE(s.status(), QString("after"));
        QVERIFY(!s.strip.waiting_live_status());
        QVERIFY(s.log().isEmpty()); // live texts are never logged, waiting or not
    }

    // A waiting live text is older than whatever ends its wait: a phase text,
    // a stop, a cancel or a new run; it is never shown after them.
    void a_waiting_live_status_never_shows_after_a_newer_text_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("status");
        QTest::newRow("phase text") << "phase"
                                    << "Detecting duplicate files...";
        QTest::newRow("stop") << "stop"
                              << "Completed";
        QTest::newRow("cancel") << "stopping"
                                << "Stop";
        QTest::newRow("new run") << "start"
                                 << "Again";
    }
    void a_waiting_live_status_never_shows_after_a_newer_text() {
        QFETCH(QString, then);
        Strip s;
        s.strip.start("Begin");
        s.strip.set_live_status("first");
        s.now = 0.01;
        s.strip.set_live_status("waiting");
        QVERIFY(s.strip.waiting_live_status().has_value());
        if (then == u"phase") {
            s.strip.set_status("Detecting duplicate files...");
        } else if (then == u"stop") {
            s.strip.stop();
        } else if (then == u"stopping") {
            s.strip.stopping("Stop");
        } else {
            s.strip.start("Again");
        }
        QVERIFY(!s.strip.waiting_live_status());
        QTEST(s.status(), "status");
        QVERIFY(!s.strip.log_lines().join('|').contains("waiting"));
    }

    void log_lines_are_stamped_plain_and_capped() {
        Strip s;
        s.strip.start("Analyzing <b>x</b>");
        s.now = 0.25;
        s.strip.set_status("first\nsecond");
        QCOMPARE(s.log().value(0), QString("[0ms] Analyzing <b>x</b>"));
        QCOMPARE(s.log().value(1), QString("[250ms] first"));
        QCOMPARE(s.log().value(2), QString("second")); // one paragraph per line
        s.strip.start();
        for (int i = 1; i <= InlineProgress::LOG_MAX_LINES + 1; ++i) {
            s.strip.set_status(QString("line %1").arg(i));
        }
        QCOMPARE(s.log().size(), InlineProgress::LOG_MAX_LINES);
        QCOMPARE(s.log().first(), QString("[0ms] line 2"));
        QCOMPARE(s.log().last(), QString("[0ms] line 501"));
    }

    void a_status_that_looks_like_markup_shows_as_written() {
        Strip s;
        const QString name = "Analyzing /data/<b>x</b> & co";
        s.strip.start(name);
        QCOMPARE(s.strip.status_label()->textFormat(), Qt::PlainText);
        QCOMPARE(s.status(), name);
        // The tooltip may be rich text, but it reads as the status itself.
        QTextDocument tooltip;
        tooltip.setHtml(s.strip.status_label()->toolTip());
        QCOMPARE(tooltip.toPlainText(), name);
        QCOMPARE(s.strip.log()->toPlainText(), "[0ms] " + name);
    }

    void meta_line_carries_step_percent_and_elapsed() {
        Strip s;
        s.strip.start();
        QCOMPARE(s.meta(), QString("elapsed 0ms"));
        s.now = 1.0;
        s.strip.begin_step("Step 1 of 2");
        QCOMPARE(s.meta(), QString("Step 1 of 2 \u00b7 elapsed 1.00s"));
        s.strip.set_progress(150);
        QCOMPARE(s.meta(), QString("Step 1 of 2 \u00b7 150% \u00b7 elapsed 1.00s"));
        QCOMPARE(s.strip.bar()->value(), 100);
        s.strip.begin_step("Step 2 of 2");
        QCOMPARE(s.meta(), QString("Step 2 of 2 \u00b7 elapsed 1.00s"));
        QVERIFY(s.strip.bar()->is_indeterminate());
        s.now = 2.5;
        s.strip.stop();
        QCOMPARE(s.meta(), QString());
        s.now = 9.0;
        s.strip.set_progress(30); // after stop: the kept elapsed time
        QCOMPARE(s.meta(), QString("Step 2 of 2 \u00b7 30% \u00b7 elapsed 2.50s"));
        QCOMPARE(s.strip.elapsed(), 2.5);
        QCOMPARE(s.strip.elapsed(), 2.5);
    }

    // Each turn of the strip's own timer (once a second) shows the time gone.
    void the_meta_clock_ticks_while_running() {
        Strip s;
        s.strip.start();
        QCOMPARE(s.meta(), QString("elapsed 0ms"));
        QTimer* clock = nullptr;
        for (QTimer* timer : s.strip.findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
            if (timer->isActive() && timer->interval() == InlineProgress::META_INTERVAL_MS) {
                clock = timer;
            }
        }
        QVERIFY(clock != nullptr);
        s.now = 1.234;
        QTimerEvent turn(clock->timerId()); // the timer's next turn, without its second
        QCoreApplication::sendEvent(clock, &turn);
        QCOMPARE(s.meta(), QString("elapsed 1.23s"));
        s.strip.stop("Completed");
        QVERIFY(!clock->isActive());
    }

    void what_shows_after_a_run_depends_on_keep_after_run() {
        for (const bool keep : {true, false}) {
            Strip s(keep);
            QVERIFY(s.strip.isHidden());
            s.strip.start("Begin");
            QVERIFY(!s.strip.isHidden());
            s.strip.stopping("Stop");
            s.strip.stop("Cancelled");
            QCOMPARE(s.strip.isHidden(), !keep);
            QVERIFY(s.strip.bar()->isHidden());
            QVERIFY(s.strip.cancel_button()->isHidden());
            QCOMPARE(s.status(), QString("Cancelled"));
            QCOMPARE(s.log().size(), 3);    // kept until the next start
            QVERIFY(s.strip.is_stopping()); // as the run left it
            s.strip.start();
            QVERIFY(s.log().isEmpty());
            QVERIFY(!s.strip.is_stopping());
        }
    }

    void cancel_button_emits_cancelled() {
        InlineProgress strip;
        QSignalSpy spy(&strip, &InlineProgress::cancelled);
        strip.start();
        QTest::mouseClick(strip.cancel_button(), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }

    void a_long_status_does_not_widen_the_strip() {
        InlineProgress strip;
        strip.start();
        const int before = strip.minimumSizeHint().width();
        strip.set_status(QString(2000, QChar('w')));
        QCOMPARE(strip.minimumSizeHint().width(), before);
        QCOMPARE(strip.status_label()->toolTip().size(), 2000);
    }

    void renders_running_and_stopping_with_every_text_whole() {
        test::for_each_zoom([](double zoom) {
            InlineProgress strip;
            strip.resize(760, 0);
            strip.start("Counting directories\u2026");
            strip.set_status("Analyzing storage at /srv/data...");
            strip.set_progress(42);
            strip.set_live_status("Analyzed 1,204 / 2,871 directories\u2026");
            test::save_render(&strip, "inline_progress_running", zoom);
            VERIFY_TEXTS_WHOLE(&strip);
            strip.stopping(
                QStringLiteral("Stopping \u2014 waiting for the current file to finish\u2026"));
            test::save_render(&strip, "inline_progress_stopping", zoom);
            VERIFY_TEXTS_WHOLE(&strip);
            strip.stop("Cancelled");
            test::save_render(&strip, "inline_progress_ended", zoom);
            VERIFY_TEXTS_WHOLE(&strip);
            // An ended run offers no Cancel.
            QVERIFY(!strip.cancel_button()->isVisible());
        });
    }
};

QTEST_MAIN(TestInlineProgress)
#include "test_inline_progress.moc"
