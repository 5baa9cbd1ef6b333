// One run at a time across the tabs: the refusal that names the busy tab, a
// tab never refused on its own account, the reset of a tab still marked busy
// after its worker has gone, the busy mark on the tab (dot, tooltip,
// accessible name), the status prefix, and the refusal of every run once the
// window is closing.

#include "gui/tab_run_coordinator.h"

#include "support/fixtures.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include <QTabBar>
#include <QTest>

#include <cmath>

using namespace mervak;
using mervak::test::ModalAnswerer;
using Worker = mervak::test::ScriptedWorker<>;

namespace {

// A copy of what one tab shows, taken at one moment, so a test can hold the busy state and the
// later state side by side.
struct Mark {
    QString tooltip;
    QString accessible_name;
    bool dot = false;
};

// The centre pixel of the tab's icon says whether the dot is there.
Mark mark_of(QTabWidget* tabs, int index) {
    QTabBar* bar = tabs->tabBar();
    const QIcon icon = bar->tabIcon(index);
    // Asks for the pixmap at the screen's ratio, so the centre is taken in device pixels. The icon
    // must not be null, because an empty image has no centre pixel to read.
    const QImage image = icon.pixmap(bar->iconSize(), tabs->devicePixelRatioF()).toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // Only a fully opaque centre counts as the dot; the transparent idle icon gives alpha 0.
    return {bar->tabToolTip(index), bar->accessibleTabName(index), centre.alpha() == 255};
}

// The host window with three tabs, at index 0 (compare), 1 (move) and 2 (storage); the tests pass
// these numbers to mark_of. The window member must stay first, because members are initialised in
// the order of declaration and the panels are added through it. The panel's own word, such as
// "Scan", appears in its timing text, while the tab text appears in the refusals and marks.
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

// Each test builds its own Window, so no run or mark carries over to the next. The settings
// sandbox is a member and therefore stands before initTestCase() runs and until the last test is
// over.
class TestTabRunCoordinator : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void nothing_running_refuses_nothing() {
        Window w;
        ModalAnswerer answerer;
        // False means the caller may start. The dialog count is checked as well, since a message
        // shown by mistake would not alter the returned value.
        QVERIFY(!w.window.coordinator->refuse_run_while_other_tab_busy(w.move));
        QCOMPARE(answerer.count(), 0);
    }

    void a_busy_tab_refuses_the_others_but_not_itself() {
        Window w;
        ModalAnswerer answerer(ModalAnswerer::accept());
        auto worker = std::make_unique<Worker>();
        // The worker waits at its gate before it sends its result, so the run stays under way for
        // as long as the test needs and ends only after open_gate().
        worker->gate().send_result();
        // Ownership of the worker moves into run(); the raw pointer is kept only to open the gate
        // later. A refused start returns null instead.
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
        // The refusal comes before the start slot changes its panel, so the button is still usable
        // for a later try.
        QVERIFY(w.move->run_button->isEnabled());
        QVERIFY(w.compare->run().under_way()); // the running tab is not touched
        raw->open_gate();
        // The end of the run reaches the panel through the event loop, which QTRY_VERIFY keeps
        // turning while it waits. A plain QVERIFY here would look too early.
        QTRY_VERIFY(!w.compare->run().under_way());
        QVERIFY(w.window.coordinator->running_panel() == nullptr);
    }

    // The coordinator travels with the tab, not with the window it is shown in.
    void a_tab_shown_in_another_window_is_still_refused() {
        Window w;
        ModalAnswerer answerer(ModalAnswerer::accept());
        auto worker = std::make_unique<Worker>();
        worker->gate().send_result();
        Worker* raw = w.compare->run(std::move(worker));
        QWidget elsewhere;
        // After this, window() of the tab no longer leads to the host, so a refusal that searched
        // from there would miss the coordinator. The new parent also owns the panel and, being
        // declared after w, deletes it before the host window goes.
        w.move->setParent(&elsewhere);
        QVERIFY(w.move->window() == &elsewhere);
        QVERIFY(w.move->run(std::make_unique<Worker>()) == nullptr);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Analyze Duplicates is busy"));
        raw->open_gate();
        QTRY_VERIFY(!w.compare->run().under_way());
    }

    void a_tab_marked_busy_without_a_worker_is_reset_not_obeyed() {
        Window w;
        ModalAnswerer answerer;
        test::LogCapture log;
        Worker* raw = w.storage->run(std::make_unique<Worker>()); // ends without a signal
        // Waiting for the thread is not enough: busy() falls only once the event loop has
        // delivered the thread's end, which the next line waits for. Asking earlier would meet a
        // worker that still counts as running, and the answer would be a refusal.
        raw->wait();
        QTRY_VERIFY(!w.storage->run().busy()); // its thread's end has come in
        QVERIFY(w.window.coordinator->running_panel() == w.storage);
        // The question itself does the repair: asked on behalf of another tab, the coordinator
        // finds the recorded tab without a worker, ends its run and then lets the caller start.
        QVERIFY(!w.window.coordinator->refuse_run_while_other_tab_busy(w.move));
        QCOMPARE(answerer.count(), 0);
        QVERIFY(log.contains("Tab Analyze Storage Usage was marked busy but has no running "
                             "worker; resetting it"));
        QVERIFY(!w.storage->run().under_way());
        // The reset reports exactly one outcome, and as a cancellation, since no result ever came.
        QCOMPARE(w.storage->outcomes, QList<RunOutcome>{RunOutcome::CANCELLED});
        QVERIFY(w.storage->timing->text().startsWith("Scan cancelled after "));
        QVERIFY(w.window.coordinator->running_panel() == nullptr);
    }

    void the_running_tab_carries_the_mark() {
        Window w;
        for (int i = 0; i < 3; ++i) {
            // Idle from attach on: a transparent icon, never a null one.
            QVERIFY(!w.window.tabs->tabBar()->tabIcon(i).isNull());
            const Mark idle = mark_of(w.window.tabs, i);
            QVERIFY(!idle.dot);
            QCOMPARE(idle.tooltip, QString());
            // An idle tab reads out its plain text; the busy form adds ", running" to the same
            // text.
            QCOMPARE(idle.accessible_name, w.window.tabs->tabText(i));
        }
        ModalAnswerer answerer;
        auto worker = std::make_unique<Worker>();
        worker->gate().send_result();
        Worker* raw = w.storage->run(std::move(worker));
        const Mark busy = mark_of(w.window.tabs, 2);
        QVERIFY(busy.dot);
        QCOMPARE(busy.tooltip, QString("Analyze Storage Usage is running"));
        QCOMPARE(busy.accessible_name, QString("Analyze Storage Usage, running"));
        QVERIFY(!mark_of(w.window.tabs, 0).dot);
        raw->open_gate();
        QTRY_VERIFY(!w.storage->run().under_way());
        const Mark after = mark_of(w.window.tabs, 2);
        QVERIFY(!after.dot);
        QCOMPARE(after.tooltip, QString());
        QCOMPARE(after.accessible_name, QString("Analyze Storage Usage"));
    }

    void the_stale_reset_clears_the_mark() {
        Window w;
        ModalAnswerer answerer;
        Worker* raw = w.compare->run(std::make_unique<Worker>()); // ends without a signal
        raw->wait();
        QTRY_VERIFY(!w.compare->run().busy()); // its thread's end has come in
        // The dot outlives the worker, because the mark follows the coordinator's record and not
        // the thread. It goes only when the record is reset.
        QVERIFY(mark_of(w.window.tabs, 0).dot);
        QVERIFY(!w.window.coordinator->refuse_run_while_other_tab_busy(w.storage));
        const Mark after = mark_of(w.window.tabs, 0);
        QVERIFY(!after.dot);
        QCOMPARE(after.accessible_name, QString("Analyze Duplicates"));
    }

    void an_end_from_another_tab_leaves_the_record() {
        Window w;
        ModalAnswerer answerer;
        auto worker = std::make_unique<Worker>();
        worker->gate().send_result();
        Worker* raw = w.move->run(std::move(worker));
        // The storage tab never started a run, so this signal comes from a panel that is not the
        // recorded one. Were the sender ignored, it would free the record and clear the mark while
        // the move tab still works.
        Q_EMIT w.storage->run().run_ended();
        QVERIFY(w.window.coordinator->running_panel() == w.move);
        QVERIFY(mark_of(w.window.tabs, 1).dot);
        raw->open_gate();
        QTRY_VERIFY(!w.move->run().under_way());
    }

    void the_dot_follows_zoom_and_pixel_ratio_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("logical");
        // The dot measures 8 at zoom 1.0; 8 × 1.5 = 12, and 8 × 1.1 = 8.8 rounds to 9.
        QTest::newRow("zoom 1.0") << 1.0 << 8;
        QTest::newRow("zoom 1.5") << 1.5 << 12;
        QTest::newRow("zoom 1.1") << 1.1 << 9;
    }
    void the_dot_follows_zoom_and_pixel_ratio() {
        QFETCH(double, zoom);
        QFETCH(int, logical);
        // Must come before the Window is built: a zoom set later would leave the tab bar's icon
        // slot, checked at the end, at its old size.
        test::theme_at_zoom(zoom);
        Window w;
        const qreal ratio = w.window.tabs->devicePixelRatioF();
        // Half to even: 9 × 1.5 = 13.5 gives 14, 8 × 1.25 gives 10.
        const int device = static_cast<int>(std::nearbyint(logical * ratio));
        for (const bool visible : {true, false}) {
            const QIcon icon = w.window.coordinator->busy_icon(visible);
            // Both states hold one picture of the same device size, so a tab keeps its width when
            // its mark comes or goes.
            QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(device, device)});
            const QImage image = icon.pixmap(QSize(logical, logical), ratio).toImage();
            const QColor centre = image.pixelColor(device / 2, device / 2);
            QCOMPARE(centre.alpha(), visible ? 255 : 0);
            if (visible) {
                QCOMPARE(centre.rgb(), qcolor("accent").rgb());
            }
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // a circle, not a square
        }
        // The slot was sized once, when the coordinator was made.
        QCOMPARE(w.window.tabs->tabBar()->iconSize(), QSize(logical, logical));
        // Applies only on a screen with ratio 1.25 at zoom 1.0, where 8 × 1.25 = 10 can be checked
        // as a fixed number rather than through the formula above.
        if (qFuzzyCompare(ratio, 1.25) && logical == 8) {
            QCOMPARE(device, 10);
        }
        // The zoom belongs to the whole process, so it is put back for the tests that follow.
        test::theme_at_zoom(1.0);
    }

    void status_texts_carry_the_tab_name() {
        Window w;
        // Never added to the tabs, so there is no tab name to put in front and its text must
        // appear unchanged.
        QWidget stray;
        w.window.coordinator->set_panel_status(
            w.move, QStringLiteral("Comparing files against reference directories\u2026"));
        QCOMPARE(w.window.status(),
                 QString("Move Duplicates: Comparing files against reference directories\u2026"));
        w.window.coordinator->set_panel_status(&stray, QStringLiteral("Alone"));
        QCOMPARE(w.window.status(), QString("Alone"));
        w.window.coordinator->clear_status();
        QCOMPARE(w.window.status(), QString("Ready"));
    }

    void a_closing_window_refuses_every_run() {
        Window w;
        ModalAnswerer answerer;
        w.window.coordinator->refuse_every_run();
        // Nothing is running here, so the refusal can come only from the closing state and not
        // from a busy tab.
        QVERIFY(w.storage->run(std::make_unique<Worker>()) == nullptr);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Mervak is closing"));
        QVERIFY(answerer.last().contains("no new operation starts now"));
        QVERIFY(!w.storage->run().under_way());
        QVERIFY(mark_of(w.window.tabs, 2).accessible_name == "Analyze Storage Usage");
    }
};

QTEST_MAIN(TestTabRunCoordinator)
#include "test_tab_run_coordinator.moc"
