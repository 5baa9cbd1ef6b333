// One run at a time across the tabs: the refusal that names the busy tab, a
// tab never refused on its own account, and the reset of a tab still marked
// busy after its worker has gone.

#include "gui/tab_run_coordinator.h"

#include "support/fixtures.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"

#include <QTest>

using namespace mervak;
using mervak::test::ModalAnswerer;
using Worker = mervak::test::ScriptedWorker<>;

namespace {

struct Window {
    test::HostWindow window;
    test::ScriptedPanel* compare;
    test::ScriptedPanel* move;
    test::ScriptedPanel* storage;
    Window()
        : compare(window.add_tab(new test::ScriptedPanel("Analysis"), "Analyze Duplicates")),
          move(window.add_tab(new test::ScriptedPanel("Move"), "Move Duplicates")),
          storage(window.add_tab(new test::ScriptedPanel("Scan"), "Analyze Storage Usage")) {}
};

} // namespace

class TestTabRunCoordinator : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void nothing_running_refuses_nothing() {
        Window w;
        ModalAnswerer answerer;
        QVERIFY(!w.window.coordinator->refuse_run_while_other_tab_busy(w.move));
        QCOMPARE(answerer.count(), 0);
    }

    void a_busy_tab_refuses_the_others_but_not_itself() {
        Window w;
        ModalAnswerer answerer(ModalAnswerer::accept());
        auto worker = std::make_unique<Worker>();
        worker->gate().send_result();
        Worker* raw = w.compare->run(std::move(worker));
        QVERIFY(w.window.coordinator->running_panel() == w.compare);
        QVERIFY(!w.window.coordinator->refuse_run_while_other_tab_busy(w.compare));
        QCOMPARE(answerer.count(), 0);

        // The other tab's own start slot is refused before it changes anything.
        QVERIFY(w.move->run(std::make_unique<Worker>()) == nullptr);
        QCOMPARE(answerer.count(), 1);
        const ModalAnswerer::Seen seen = answerer.last();
        QCOMPARE(seen.title, QString("Analyze Duplicates is busy"));
        QVERIFY(seen.contains("Analyze Duplicates is still running."));
        QVERIFY(seen.contains("Mervak runs one operation at a time so two tabs never work on the "
                              "same folders together. Wait for it to finish, or cancel it on its "
                              "tab, then start this one."));
        QVERIFY(w.move->run_button->isEnabled());
        QVERIFY(w.compare->run_active()); // the running tab is not touched
        raw->open_gate();
        QTRY_VERIFY(!w.compare->run_active());
        QVERIFY(w.window.coordinator->running_panel() == nullptr);
    }

    void a_tab_marked_busy_without_a_worker_is_reset_not_obeyed() {
        Window w;
        ModalAnswerer answerer;
        test::LogCapture log;
        Worker* raw = w.storage->run(std::make_unique<Worker>()); // ends without a signal
        raw->wait();
        QVERIFY(w.window.coordinator->running_panel() == w.storage);
        QVERIFY(!w.window.coordinator->refuse_run_while_other_tab_busy(w.move));
        QCOMPARE(answerer.count(), 0);
        QVERIFY(log.contains("Tab Analyze Storage Usage was marked busy but has no running "
                             "worker; resetting it"));
        QVERIFY(!w.storage->run_active());
        QCOMPARE(w.storage->outcomes, QList<RunOutcome>{RunOutcome::CANCELLED});
        QVERIFY(w.storage->timing->text().startsWith("Scan cancelled after "));
        QVERIFY(w.window.coordinator->running_panel() == nullptr);
    }
};

QTEST_MAIN(TestTabRunCoordinator)
#include "test_tab_run_coordinator.moc"
