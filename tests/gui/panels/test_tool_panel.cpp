// The common run pattern of the tool tabs, on a minimal tab and scripted
// workers: the status relay, Cancel and the stopping freeze, the one exit, the
// error box, and the late signals that must never reach a finished run.

#include "gui/dialogs/message_box.h"
#include "gui/panels/panel_helpers.h"
#include "gui/widgets/inline_progress.h"

#include "support/fixtures.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace mervak;
using mervak::test::ModalAnswerer;
using Worker = mervak::test::ScriptedWorker<>;

namespace {

struct Bench {
    test::HostWindow window;
    test::ScriptedPanel* panel;
    Bench()
        : panel(window.add_tab(new test::ScriptedPanel, QStringLiteral("Analyze Storage Usage"))) {
        window.show();
    }
    QString timing() const { return panel->timing->text(); }
    QString strip_status() const { return panel->strip->status_label()->text(); }
};

std::unique_ptr<Worker> script() {
    return std::make_unique<Worker>();
}

} // namespace

class TestToolPanel : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void a_completed_run_relays_status_and_ends_through_finish() {
        Bench b;
        auto w = script();
        w->send_status("Counting")
            .send_percent(40)
            .send_live("Counted 100")
            .send_result(QVariant(7));
        b.panel->run(std::move(w));
        QVERIFY(!b.panel->run_button->isEnabled());
        QTRY_VERIFY(!b.panel->run().under_way());
        QCOMPARE(b.panel->results, QList<QVariant>{QVariant(7)});
        QVERIFY(b.timing().startsWith("Scan finished in "));
        QCOMPARE(b.strip_status(), QString("Completed"));
        QVERIFY(b.panel->run_button->isEnabled());
        QVERIFY(b.panel->worker() == nullptr);
        // The status bar tells what the strip shows, the newest text first: the
        // phase, then its count; never a percent.
        QCOMPARE(b.window.statuses, QStringList({"Analyze Storage Usage: Counting",
                                                 "Analyze Storage Usage: Counted 100", READY}));
        QCOMPARE(b.window.status(), READY);
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::COMPLETED});
        QVERIFY(b.window.coordinator->running_panel() == nullptr);
    }

    void cancel_freezes_the_strip_and_the_cancelled_signal_ends_the_run() {
        Bench b;
        auto w = script();
        w->send_status("Counting").gate().send_status("late status").send_live("late count");
        Worker* raw = b.panel->run(std::move(w));
        QTRY_COMPARE(b.strip_status(), QString("Counting"));
        QVERIFY(b.window.coordinator->running_panel() == b.panel);
        QTest::mouseClick(b.panel->strip->cancel_button(), Qt::LeftButton);
        QCOMPARE(b.strip_status(), STOPPING);
        QCOMPARE(b.window.status(), "Analyze Storage Usage: " + STOPPING);
        raw->open_gate();
        QTRY_VERIFY(!b.panel->run().under_way());
        QVERIFY(!b.panel->strip->log_lines().join('|').contains("late status"));
        QVERIFY(!b.window.statuses.join('|').contains("late status"));
        QVERIFY(!b.window.statuses.join('|').contains("late count"));
        QCOMPARE(b.panel->clears, 1);
        QVERIFY(b.timing().startsWith("Scan cancelled after "));
        QVERIFY(b.timing().endsWith(" \u2014 no results kept"));
        QCOMPARE(b.strip_status(), QString("Cancelled"));
        QCOMPARE(b.window.status(), READY);
    }

    // The run button follows the run: off from its start to its end, however
    // the run ends (by the tab, or by the run object, as a new begin ends one
    // still under way).
    void the_run_button_follows_the_run() {
        Bench b;
        QVERIFY(b.panel->run_button->isEnabled());
        b.panel->run().begin();
        QVERIFY(!b.panel->run_button->isEnabled());
        QVERIFY(b.panel->run().end());
        QVERIFY(b.panel->run_button->isEnabled());
        b.panel->run().begin();
        b.panel->run().begin(); // ends the open one, then begins
        QVERIFY(!b.panel->run_button->isEnabled());
        b.panel->finish();
        QVERIFY(b.panel->run_button->isEnabled());
    }

    void a_cancel_report_after_the_result_changes_nothing() {
        Bench b;
        auto w = script();
        // The flag is raised after the result: the base then adds cancelled.
        w->send_result().then([](Worker& self) { self.cancel(); });
        b.panel->run(std::move(w));
        QTRY_VERIFY(!b.panel->run().under_way());
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(b.panel->clears, 0);
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::COMPLETED});
        QVERIFY(b.timing().startsWith("Scan finished in "));
        QCOMPARE(b.strip_status(), QString("Completed"));
    }

    void a_result_that_arrives_after_cancel_ends_the_run_as_cancelled() {
        Bench b;
        auto w = script();
        w->gate().send_result();
        Worker* raw = b.panel->run(std::move(w));
        b.panel->cancel_operation();
        raw->open_gate();
        QTRY_VERIFY(!b.panel->run().under_way());
        QCoreApplication::processEvents();
        QVERIFY(b.panel->results.isEmpty());
        QCOMPARE(b.panel->clears, 1);
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::CANCELLED});
        QVERIFY(b.timing().startsWith("Scan cancelled after "));
    }

    void an_error_ends_the_run_before_the_warning_opens() {
        Bench b;
        bool ready_when_shown = false;
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) {
                ready_when_shown = b.panel->run_button->isEnabled() && b.window.status() == READY &&
                                   b.strip_status() == "Failed";
            },
            ModalAnswerer::accept()));
        auto w = script();
        // error, then the cancel flag: the base adds cancelled while the box is open.
        w->send_error("disk on fire").then([](Worker& self) { self.cancel(); });
        b.panel->run(std::move(w));
        QTRY_COMPARE(answerer.count(), 1);
        QTRY_VERIFY(!answerer.last().widget);
        QCoreApplication::processEvents();
        QVERIFY(ready_when_shown);
        QVERIFY(answerer.last().contains("Analysis failed"));
        QVERIFY(answerer.last().contains("An error occurred during analysis."));
        QVERIFY(answerer.last().contains("disk on fire"));
        QCOMPARE(b.panel->error_lines, QStringList{"ERROR: disk on fire"});
        QCOMPARE(b.panel->clears, 0);
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::FAILED});
        QVERIFY(b.timing().startsWith("Scan failed after "));
    }

    // A failure reported while the user answers another box: its warning opens
    // once that box has closed, never over it.
    void the_failure_warning_waits_for_the_box_the_user_is_answering() {
        Bench b;
        auto w = script();
        w->gate().send_error("disk on fire");
        Worker* raw = b.panel->run(std::move(w));
        bool ended_under_the_box = false;
        bool warning_over_the_box = true;
        QPointer<QWidget> box;
        ModalAnswerer answerer;
        answerer.then([&](QWidget* modal) {
            box = modal;
            raw->open_gate();
            ended_under_the_box =
                QTest::qWaitFor([&] { return !b.panel->run().under_way(); }, 5000);
            QCoreApplication::processEvents();
            ModalAnswerer::accept()(modal);
        });
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) { warning_over_the_box = box != nullptr && box->isVisible(); },
            ModalAnswerer::accept()));
        show_info(&b.window, "Something else", "The user reads this.");
        QTRY_COMPARE(answerer.count(), 2);
        QVERIFY(ended_under_the_box);
        QVERIFY(!warning_over_the_box);
        QCOMPARE(answerer.seen[0].title, QString("Something else"));
        QCOMPARE(answerer.seen[1].title, QString("Analysis failed"));
        QVERIFY(answerer.seen[1].contains("disk on fire"));
    }

    void an_exception_in_a_result_handler_ends_the_run_as_failed() {
        Bench b;
        ModalAnswerer answerer(ModalAnswerer::accept());
        b.panel->on_result_do = [](const QVariant&) { throw std::runtime_error("handler broke"); };
        auto w = script();
        w->send_result();
        b.panel->run(std::move(w));
        QTRY_VERIFY(!b.panel->run().under_way());
        QTRY_COMPARE(answerer.count(), 1);
        QVERIFY(answerer.last().contains("handler broke"));
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::FAILED});
    }

    void a_failed_handler_ends_the_run_once_its_worker_has_ended_without_waiting_for_it() {
        Bench b;
        ModalAnswerer answerer(ModalAnswerer::accept());
        std::atomic<bool> thrown{false};
        b.panel->on_result_do = [&](const QVariant&) {
            thrown = true;
            throw std::runtime_error("handler broke");
        };
        auto w = script();
        // After its result the worker is held in a file it cannot leave yet: a
        // cancel reaches it only once the test lets it go on.
        w->send_result().gate().send_status("after the failure");
        Worker* raw = b.panel->run(std::move(w));
        // Lets the worker go should the window thread be waiting for it, so that
        // a tab that waits fails here instead of hanging.
        QSemaphore window_went_on;
        std::atomic<bool> let_go_by_watchdog{false};
        std::thread watchdog([&] {
            if (!window_went_on.tryAcquire(1, 40000)) {
                let_go_by_watchdog = true;
                raw->open_gate();
            }
        });
        QTRY_VERIFY(thrown);
        window_went_on.release();
        const bool went_on_alone = !let_go_by_watchdog;
        if (went_on_alone) {
            // The run is still on, stopping, while its worker runs: the tab stays
            // busy and nothing else can start.
            QVERIFY(b.panel->run().under_way());
            QVERIFY(raw->isRunning());
            QVERIFY(raw->is_cancelled());
            QCOMPARE(b.strip_status(), STOPPING);
            QCOMPARE(b.window.status(), "Analyze Storage Usage: " + STOPPING);
            QVERIFY(!b.panel->run_button->isEnabled());
            QVERIFY(b.window.coordinator->running_panel() == b.panel);
            QCOMPARE(answerer.count(), 0);
            raw->open_gate();
        }
        watchdog.join();
        QVERIFY2(went_on_alone, "the window thread waited for the worker after the failure");
        QTRY_VERIFY(!b.panel->run().under_way());
        QTRY_COMPARE(answerer.count(), 1);
        QVERIFY(answerer.last().contains("handler broke"));
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::FAILED});
        QVERIFY(b.timing().startsWith("Scan failed after "));
        QCOMPARE(b.strip_status(), QString("Failed"));
        QVERIFY(b.panel->worker() == nullptr);
        // What the worker sent after the failure is never heard.
        QVERIFY(!b.panel->strip->log_lines().join('|').contains("after the failure"));
        QVERIFY(!b.window.statuses.join('|').contains("after the failure"));
        QVERIFY(b.window.coordinator->running_panel() == nullptr);
    }

    void an_exception_in_the_run_buttons_slot_never_leaves_it_data() {
        QTest::addColumn<bool>("after_begin");
        QTest::newRow("before the run began") << false;
        QTest::newRow("after the run began") << true;
    }
    void an_exception_in_the_run_buttons_slot_never_leaves_it() {
        QFETCH(bool, after_begin);
        Bench b;
        ModalAnswerer answerer(ModalAnswerer::accept());
        b.panel->on_click = [&b, after_begin] {
            if (after_begin) {
                b.panel->begin_run();
            }
            throw std::runtime_error("start broke");
        };
        QTest::mouseClick(b.panel->run_button, Qt::LeftButton);
        QVERIFY(!b.panel->run().under_way());
        QVERIFY(b.panel->run_button->isEnabled());
        if (after_begin) {
            QCOMPARE(b.window.status(), READY);
            // A run that had begun ends as failed, and says why.
            QTRY_COMPARE(answerer.count(), 1);
            QVERIFY(answerer.last().contains("start broke"));
            QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::FAILED});
            QVERIFY(b.timing().startsWith("Scan failed after "));
        } else {
            QCOMPARE(answerer.count(), 0);
            QVERIFY(b.panel->outcomes.isEmpty());
        }
    }

    void cancel_without_a_running_worker_ends_the_run_at_once_and_idle_cancel_does_nothing() {
        Bench b;
        Worker* raw = b.panel->run(script()); // returns without any signal
        raw->wait();
        b.panel->cancel_operation();
        QVERIFY(!b.panel->run().under_way());
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::CANCELLED});
        const QString sentence = b.timing();
        b.panel->cancel_operation(); // no run: nothing to end
        b.panel->on_cancelled();
        QCOMPARE(b.timing(), sentence);
        QCOMPARE(b.panel->outcomes.size(), 1);
    }

    void a_replaced_stage_worker_is_never_heard_again() {
        Bench b;
        auto first = script();
        first->send_status("stage one").send_result(QVariant(1)).then([](Worker& self) {
            self.cancel(); // its cancelled report comes after it was replaced
        });
        b.panel->on_result_do = [&b](const QVariant& value) {
            if (value == QVariant(1)) {
                auto second = std::make_unique<Worker>();
                second->send_status("stage two").send_result(QVariant(2));
                b.panel->next_stage(std::move(second));
            } else {
                b.panel->finish();
            }
        };
        b.panel->run(std::move(first));
        QTRY_VERIFY(!b.panel->run().under_way());
        QCoreApplication::processEvents();
        QCOMPARE(b.panel->results, (QList<QVariant>{QVariant(1), QVariant(2)}));
        QCOMPARE(b.panel->clears, 0);
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::COMPLETED});
        QVERIFY(b.window.statuses.contains("Analyze Storage Usage: stage two"));
    }

    // A question the run asks opens without a loop of its own: the result slot
    // has returned while it is open, and the run's state can be read from here.
    // A stop that comes meanwhile is never held: the question closes at once,
    // unanswered, and the run ends as cancelled (at once, or when the worker
    // that is still ending reports).
    void a_stop_while_a_question_is_open_closes_it_and_ends_the_run_data() {
        QTest::addColumn<QString>("stop"); // "", "cancel", "cancel while ending", "report"
        QTest::newRow("no stop") << "";
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Cancel while the worker's thread still ends") << "cancel while ending";
        QTest::newRow("the worker's stop report") << "report";
    }
    void a_stop_while_a_question_is_open_closes_it_and_ends_the_run() {
        QFETCH(QString, stop);
        Bench b;
        auto w = script();
        w->send_result(QVariant(1)).gate();
        if (stop == "report") {
            w->then([](Worker& self) { self.cancel(); }); // after the job's last check
        }
        QPointer<QDialog> question;
        bool returned = false;
        bool answered = false;
        b.panel->on_result_do = [&](const QVariant&) {
            b.panel->ask_user<QDialog>(
                [&] {
                    question = new QDialog(b.panel);
                    return question.data();
                },
                [&](QDialog&, int) {
                    answered = true;
                    b.panel->finish();
                });
            returned = true;
        };
        Worker* raw = b.panel->run(std::move(w));
        QTRY_VERIFY(question && question->isVisible());
        QVERIFY(returned);
        QCOMPARE(question->windowModality(), Qt::WindowModal);
        QVERIFY(b.panel->run().under_way());
        QVERIFY(b.panel->run().awaiting_answer());
        QVERIFY(b.panel->run().busy());
        QVERIFY(!b.panel->run_button->isEnabled());
        QVERIFY(b.window.coordinator->running_panel() == b.panel);

        if (stop == "cancel while ending") {
            b.panel->cancel_operation();
            QVERIFY(!question || !question->isVisible()); // closed at once
            QVERIFY(b.panel->run().under_way());          // until the worker reports
            QCOMPARE(b.strip_status(), STOPPING);
            raw->open_gate();
        } else {
            raw->open_gate();
            if (stop != "report") {
                raw->wait();
                QVERIFY(question && question->isVisible());
                QVERIFY(b.panel->run().busy()); // no thread runs, yet the tab works
            }
            if (stop == "cancel") {
                b.panel->cancel_operation();
                QVERIFY(!b.panel->run().under_way()); // at once
                QVERIFY(!question || !question->isVisible());
            } else if (stop.isEmpty()) {
                question->accept();
            }
        }
        QTRY_VERIFY(!b.panel->run().under_way());
        QTRY_VERIFY(question.isNull()); // the question went with its run
        QCoreApplication::processEvents();
        QCOMPARE(answered, stop.isEmpty());
        QCOMPARE(b.panel->outcomes,
                 QList<RunOutcome>{stop.isEmpty() ? RunOutcome::COMPLETED : RunOutcome::CANCELLED});
        QCOMPARE(b.panel->clears, stop.isEmpty() ? 0 : 1);
        QVERIFY(
            b.timing().startsWith(stop.isEmpty() ? "Scan finished in " : "Scan cancelled after "));
        QVERIFY(!b.panel->run().busy());
        QVERIFY(b.window.coordinator->running_panel() == nullptr);
    }

    // A run that ends while its question is open closes it, and an answer that
    // still comes belongs to that run: it starts nothing in the next one.
    void a_question_answers_for_its_own_run_only() {
        Bench b;
        auto w = script();
        w->send_result();
        QPointer<QDialog> question;
        bool answered = false;
        bool open_after_the_end = true;
        b.panel->on_result_do = [&](const QVariant&) {
            b.panel->ask_user<QDialog>(
                [&] {
                    question = new QDialog(b.panel);
                    return question.data();
                },
                [&](QDialog&, int) { answered = true; });
            QVERIFY(question && question->isVisible());
            b.panel->finish(); // the run ends while the question is open…
            open_after_the_end = question && question->isVisible();
            b.panel->begin_run(); // …and another begins
            if (question) {
                question->accept(); // the old run's answer, late
            }
            b.panel->finish();
        };
        b.panel->run(std::move(w));
        QTRY_COMPARE(b.panel->outcomes.size(), 2);
        QCoreApplication::processEvents();
        QVERIFY(!open_after_the_end);
        QVERIFY(!answered); // the old run's answer starts nothing in the new one
        QVERIFY(!b.panel->run().under_way());
        QTRY_VERIFY(question.isNull()); // and the question went with its run
    }

    // A question that waits for its turn behind another dialog: a cancel that
    // comes meanwhile keeps it from opening, and the run ends as cancelled once
    // the other dialog has closed.
    void a_question_waiting_for_its_turn_opens_not_after_a_cancel() {
        Bench b;
        auto w = script();
        w->send_result();
        bool made = false;
        b.panel->on_result_do = [&](const QVariant&) {
            b.panel->ask_user<QDialog>(
                [&] {
                    made = true;
                    return new QDialog(b.panel);
                },
                [](QDialog&, int) {});
        };
        bool waiting_and_busy = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget*) {
                b.panel->run(std::move(w));
                QTRY_VERIFY(b.panel->run().worker() == nullptr ||
                            !b.panel->run().worker()->isRunning());
                QTRY_VERIFY(b.panel->run().awaiting_answer());
                waiting_and_busy = b.panel->run().busy() && !made;
                b.panel->cancel_operation();
            },
            ModalAnswerer::accept()));
        show_info(&b.window, "Something else", "The user reads this.");
        QTRY_VERIFY(!b.panel->run().under_way());
        QCoreApplication::processEvents();
        QVERIFY(waiting_and_busy);
        QVERIFY(!made);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(b.panel->outcomes, QList<RunOutcome>{RunOutcome::CANCELLED});
        QVERIFY(b.timing().startsWith("Scan cancelled after "));
    }

    void a_tab_outside_a_coordinated_window_still_runs() {
        test::ScriptedPanel panel;
        auto w = script();
        w->send_status("alone").send_result();
        QVERIFY(panel.run(std::move(w)) != nullptr);
        QTRY_VERIFY(!panel.run().under_way());
        QVERIFY(panel.timing->text().startsWith("Scan finished in "));
    }

    void destroying_a_tab_never_destroys_a_running_worker() {
        auto panel = std::make_unique<test::ScriptedPanel>();
        auto w = script();
        w->gate().stop_if_cancelled().gate();
        Worker* raw = panel->run(std::move(w));
        QVERIFY(raw->isRunning());
        raw->open_gate(2);
        panel.reset(); // cancels and waits
    }
};

QTEST_MAIN(TestToolPanel)
#include "test_tool_panel.moc"
