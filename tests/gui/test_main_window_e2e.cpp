// The whole program as a user meets it: the real main window with the real
// workers on real folders, the settings, history and log in temporary places.
// Each tab runs once through its own buttons (duplicates analysed; duplicates
// moved aside and put back from File > Revert Moves…; unique files copied;
// storage analysed), the disk is checked after every step, a second tab is
// refused while one works, and the window is pictured on every tab after its
// run at zoom 1.0 and 1.5.

#include "gui/main_window.h"

// Before the panels: their headers hold the strip by a guarded pointer.
#include "gui/widgets/inline_progress.h"

#include "gui/panels/analyze_storage_panel.h"
#include "gui/panels/compare_panel.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/primary_button.h"
#include "gui/widgets/results_table.h"
#include "gui/widgets/status_step_label.h"
#include "gui/widgets/storage_tree.h"
#include "gui/workers/analyze_storage_worker.h"
#include "move_history/move_history.h"

#include "support/fixtures.h"
#include "support/gui/main_window_fakes.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace mervak;
using mervak::test::ModalAnswerer;
using ScriptedStorage = test::ScriptedWorker<AnalyzeStorageWorker>;

namespace {

constexpr int RUN_TIMEOUT_MS = 30000;

QAction* menu_entry(MainWindow& window, int menu, int entry) {
    return window.findChild<QMenuBar*>()->actions()[menu]->menu()->actions()[entry];
}

} // namespace

class TestMainWindowE2e : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void every_tab_once_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("zoom 1.0") << 1.0;
        QTest::newRow("zoom 1.5") << 1.5;
    }
    void every_tab_once() {
        QFETCH(double, zoom);
        test::SettingsSandbox::clear();
        test::theme_at_zoom(zoom);
        test::PerUserFolders per_user; // history and log, fresh for each row
        test::TempTree t;
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.transient_label()->step(), QString("Ready"));
        const auto shoot = [&](const QString& tab) {
            test::save_render(&window, QStringLiteral("main_window_") + tab, zoom);
        };
        shoot(QStringLiteral("first_launch"));

        // 1. Analyze Duplicates: two copies of one file are found; nothing moves.
        t.write("photos/a.jpg", "alpha");
        t.write("photos/2019/a.jpg", "alpha");
        t.write("photos/b.jpg", "bravo");
        const auto photos = t.snapshot("photos");
        ComparePanel* compare = window.compare_panel();
        window.tabs()->setCurrentWidget(compare);
        compare->mode_find_duplicates()->setChecked(true);
        compare->dir_selector1()->set_directories({t.path("photos")});
        QTest::mouseClick(compare->compare_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!compare->run_active(), RUN_TIMEOUT_MS);
        QCOMPARE(compare->results_table()->total_row_count(), 2);
        QVERIFY2(compare->results_summary_label()->text().contains("1 duplicate set"),
                 qPrintable(compare->results_summary_label()->text()));
        QCOMPARE(t.snapshot("photos"), photos);
        QCOMPARE(window.transient_label()->step(), QString("Ready"));
        QCOMPARE(saved_folders(FolderSet::COMPARE_FIRST), QStringList{t.path("photos")});
        shoot(QStringLiteral("analyze_duplicates"));

        // 2. Move Duplicates between two sets: the copy of a reference file goes
        // aside, then File > Revert Moves… puts it back.
        t.write("music/song.mp3", "S1");
        t.write("music/only.mp3", "O1");
        t.write("backup/song.mp3", "S1");
        const auto before_move = t.snapshot();
        MoveDuplicatesPanel* move = window.move_panel();
        window.tabs()->setCurrentWidget(move);
        move->mode_between_dirs()->setChecked(true);
        move->dirs_to_clean()->set_directories({t.path("music")});
        move->dirs_to_compare()->set_directories({t.path("backup")});
        {
            ModalAnswerer answers(ModalAnswerer::click("Yes"));
            QTest::mouseClick(move->move_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!move->run_active(), RUN_TIMEOUT_MS);
            QVERIFY(answers.count() >= 1);
        }
        QVERIFY(!t.exists("music/song.mp3"));
        QCOMPARE(t.read("music/duplicates/song.mp3"), QByteArray("S1"));
        QCOMPARE(t.read("music/only.mp3"), QByteArray("O1"));
        QCOMPARE(t.read("backup/song.mp3"), QByteArray("S1"));
        QCOMPARE(list_runs().size(), 1);
        shoot(QStringLiteral("move_duplicates"));

        window.tabs()->setCurrentWidget(compare); // the revert switches back
        {
            ModalAnswerer answers(ModalAnswerer::click("Revert Selected"));
            menu_entry(window, 0, 0)->trigger();
            QCOMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Revert Moves"));
        }
        QCOMPARE(window.tabs()->currentWidget(), static_cast<QWidget*>(move));
        QTRY_VERIFY_WITH_TIMEOUT(!move->run_active(), RUN_TIMEOUT_MS);
        QCOMPARE(t.snapshot(), before_move);
        QVERIFY(list_runs().first().is_reverted());
        QVERIFY(window.findChildren<QDialog*>().isEmpty() ||
                window.findChildren<QDialog*>().first()->isHidden());
        shoot(QStringLiteral("move_duplicates_reverted"));

        // 3. Copy Unique Files: what the reference lacks lands in the output.
        t.write("camera/a.jpg", "A");
        t.write("camera/new/b.jpg", "B");
        t.write("archive/a.jpg", "A");
        t.mkdir("out");
        CopyUniqueFilesPanel* copy = window.copy_panel();
        window.tabs()->setCurrentWidget(copy);
        copy->source_selector()->set_directories({t.path("camera")});
        copy->dest_selector()->set_directories({t.path("archive")});
        copy->output_path()->setText(t.path("out"));
        {
            ModalAnswerer answers(ModalAnswerer::click("Yes"));
            QTest::mouseClick(copy->copy_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!copy->run_active(), RUN_TIMEOUT_MS);
            QVERIFY(answers.count() >= 1);
        }
        QCOMPARE(test::files_below(t.path("out")), QStringList{"new/b.jpg"});
        QCOMPARE(t.read("out/new/b.jpg"), QByteArray("B"));
        QCOMPARE(t.read("camera/a.jpg"), QByteArray("A"));
        shoot(QStringLiteral("copy_unique_files"));

        // 4. Analyze Storage Usage: the tree of a folder; nothing changes on disk.
        t.write_size("disk/big/one.bin", 4096);
        t.write_size("disk/small.bin", 100);
        const auto disk = t.snapshot("disk");
        AnalyzeStoragePanel* storage = window.storage_panel();
        window.tabs()->setCurrentWidget(storage);
        storage->path_input()->setText(t.path("disk"));
        QTest::mouseClick(storage->analyze_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!storage->run_active(), RUN_TIMEOUT_MS);
        QCOMPARE(storage->storage_tree()->root_size_bytes(), 4196);
        QVERIFY(storage->storage_tree()->folder_item(t.path("disk/big")) != nullptr);
        QCOMPARE(t.snapshot("disk"), disk);
        shoot(QStringLiteral("analyze_storage"));

        // 5. One run at a time: a second tab is refused while the storage tab works.
        QPointer<ScriptedStorage> held;
        storage->set_worker_factory(
            [&held](const QString& root, std::optional<std::int64_t> depth, bool hidden) {
                auto w = std::make_unique<ScriptedStorage>(root, depth, hidden);
                w->gate().run_job();
                held = w.get();
                return std::unique_ptr<AnalyzeStorageWorker>(std::move(w));
            });
        QTest::mouseClick(storage->analyze_button(), Qt::LeftButton);
        QTRY_VERIFY(held && held->isRunning());
        QCOMPARE(window.busy_tabs().size(), 1);
        QCOMPARE(window.tabs()->tabBar()->tabToolTip(3),
                 QString("Analyze Storage Usage is running"));
        shoot(QStringLiteral("analyze_storage_running"));
        window.tabs()->setCurrentWidget(copy);
        const auto out_before = t.snapshot("out");
        {
            ModalAnswerer answers(ModalAnswerer::click("OK"));
            QTest::mouseClick(copy->copy_button(), Qt::LeftButton);
            QCOMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Analyze Storage Usage is busy"));
            QVERIFY(answers.last().contains("Analyze Storage Usage is still running."));
        }
        QVERIFY(!copy->run_active());
        QCOMPARE(t.snapshot("out"), out_before);
        held->open_gate();
        QTRY_VERIFY_WITH_TIMEOUT(!storage->run_active(), RUN_TIMEOUT_MS);

        // Closing with nothing busy closes at once and leaves no worker running.
        QVERIFY(window.close());
        QVERIFY(window.busy_tabs().isEmpty());
        QVERIFY(saved_window_placement().has_value());
        test::theme_at_zoom(1.0);
    }
};

QTEST_MAIN(TestMainWindowE2e)
#include "test_main_window_e2e.moc"
