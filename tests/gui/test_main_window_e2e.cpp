// The whole program as a user meets it: the real main window with the real
// workers on real folders, the settings, history and log in temporary places.
// Each tab runs once through its own buttons (duplicates analysed; duplicates
// moved aside and put back from File > Revert Moves…; unique files copied;
// storage analysed), the disk is checked after every step, a second tab is
// refused while one works, and the window is pictured on every tab after its
// run at zoom 1.0 and 1.5. Then the window acting only on input meant for it: a
// chooser that a result opens waits for the warning the user is answering (the
// Enter or the click meant for the warning never reaches it), the close
// question keeps a run that waits for its chooser, Enter in Revert Moves
// puts a run back, and an Enter held from before a dialog opened answers
// neither Revert Moves nor the copy chooser.

#include "gui/main_window.h"

// Before the panels: their headers hold the strip by a guarded pointer.
#include "gui/widgets/inline_progress.h"

#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/panels/analyze_storage_panel.h"
#include "gui/panels/compare_panel.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/runs/copy_run.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/primary_button.h"
#include "gui/widgets/results_table.h"
#include "gui/widgets/status_step_label.h"
#include "gui/widgets/storage_tree.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/analyze_source_duplicates_worker.h"
#include "gui/workers/analyze_storage_worker.h"
#include "move_history/move_history.h"

#include "support/fixtures.h"
#include "support/gui/held_keys.h"
#include "support/gui/main_window_fakes.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QPointer>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace mervak;
using mervak::test::ModalAnswerer;
using ScriptedStorage = test::ScriptedWorker<AnalyzeStorageWorker>;
using ScriptedSourceAnalysis = test::ScriptedWorker<AnalyzeSourceDuplicatesWorker>;
using ScriptedDuplicates = test::ScriptedWorker<AnalyzeDuplicatesWorker>;

namespace {

constexpr int RUN_TIMEOUT_MS = 30000;

QAction* menu_entry(MainWindow& window, int menu, int entry) {
    return window.findChild<QMenuBar*>()->actions()[menu]->menu()->actions()[entry];
}

using test::where_keys_land;

// Where a click at `global` lands: in the topmost dialog where it covers the
// point (the windows beneath it are blocked), else nowhere.
QWidget* where_a_click_lands(const QPoint& global) {
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr || !top->geometry().contains(global)) {
        return nullptr;
    }
    QWidget* child = top->childAt(top->mapFromGlobal(global));
    return child != nullptr ? child : top;
}

// The button of `dialog` whose text is `text`.
QAbstractButton* button_of(QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Makes the copy tab's analysis, or the move tab's, wait at a gate until the
// test opens it; then the real job runs.
template <typename Scripted> struct Held {
    QPointer<Scripted> worker;
    void open() {
        QTRY_VERIFY(worker != nullptr);
        worker->open_gate();
    }
};

void hold_copy_analysis(CopyUniqueFilesPanel* copy, Held<ScriptedSourceAnalysis>& held) {
    copy->set_analysis_worker_factory([&held](const CopyParams& p) {
        auto w = std::make_unique<ScriptedSourceAnalysis>(p.source_dirs, p.dest_dirs, p.output_dir,
                                                          p.include_hidden, p.use_ignore_list);
        w->gate().run_job();
        held.worker = w.get();
        return std::unique_ptr<AnalyzeSourceDuplicatesWorker>(std::move(w));
    });
}

// One real Move Duplicates run on `folder` through the tab's button: both
// questions answered Yes, the chooser keeping the shortest path of each set.
void move_aside_keeping_shortest_paths(MainWindow& window, const QString& folder) {
    MoveDuplicatesPanel* move = window.move_panel();
    window.tabs()->setCurrentWidget(move);
    move->dirs_to_clean()->set_directories({folder});
    ModalAnswerer answers(ModalAnswerer::click("Yes"));
    answers.then(ModalAnswerer::click("Yes"));
    answers.then(ModalAnswerer::with(
        [](QWidget* chooser) {
            qobject_cast<InternalDuplicatesDialog*>(chooser)->keep_in_every_set(
                KeepRule::SHORTEST_PATH);
        },
        ModalAnswerer::click("Move Selected Aside")));
    QTest::mouseClick(move->move_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);
}

void hold_move_analysis(MoveDuplicatesPanel* move, Held<ScriptedDuplicates>& held) {
    MoveRun::Factories factories = MoveRun::Factories::real();
    factories.analysis = [&held](const QStringList& dirs, bool hidden, bool ignore) {
        auto w = std::make_unique<ScriptedDuplicates>(dirs, hidden, ignore,
                                                      AnalyzeDuplicatesOptions{true});
        w->gate().run_job();
        held.worker = w.get();
        return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(w));
    };
    move->set_worker_factories(std::move(factories));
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
        QTRY_VERIFY_WITH_TIMEOUT(!compare->run().under_way(), RUN_TIMEOUT_MS);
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
            QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);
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
        QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);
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
            QTRY_VERIFY_WITH_TIMEOUT(!copy->run().under_way(), RUN_TIMEOUT_MS);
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
        QTRY_VERIFY_WITH_TIMEOUT(!storage->run().under_way(), RUN_TIMEOUT_MS);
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
        QVERIFY(!copy->run().under_way());
        QCOMPARE(t.snapshot("out"), out_before);
        held->open_gate();
        QTRY_VERIFY_WITH_TIMEOUT(!storage->run().under_way(), RUN_TIMEOUT_MS);

        // Closing with nothing busy closes at once and leaves no worker running.
        QVERIFY(window.close());
        QVERIFY(window.busy_tabs().isEmpty());
        QVERIFY(saved_window_placement().has_value());
        test::theme_at_zoom(1.0);
    }

    // The status bar and the strip's log tell the stage that runs, not the one
    // that began the scan: an analysis held in its comparing stage on real files
    // shows that stage's count in the status bar as on the strip, and its log's
    // last line names it.
    void the_status_bar_and_the_log_tell_the_stage_that_runs() {
        test::PerUserFolders per_user;
        test::TempTree t;
        for (int i = 0; i < 150; ++i) {
            // Pairs of one size: every file is read, and compared.
            const QString content = QStringLiteral("content %1").arg(i, 4, 10, QChar(u'0'));
            t.write(QStringLiteral("library/a/%1.txt").arg(i), content.toUtf8());
            t.write(QStringLiteral("library/b/%1.txt").arg(i), content.toUtf8());
        }
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ComparePanel* compare = window.compare_panel();
        window.tabs()->setCurrentWidget(compare);
        compare->mode_find_duplicates()->setChecked(true);
        compare->dir_selector1()->set_directories({t.path("library")});

        // The worker's thread waits at its second comparing line, so the first
        // one is on its way to the window and no later text passes it.
        QSemaphore release;
        QMutex mutex;
        QStringList comparing;
        compare->set_duplicates_worker_factory(
            [&](const QStringList& dirs, bool hidden, bool ignore) {
                auto w = std::make_unique<AnalyzeDuplicatesWorker>(dirs, hidden, ignore);
                QObject::connect(
                    w.get(), &BaseWorker::live_status, w.get(),
                    [&](const QString& text) {
                        if (!text.startsWith(QStringLiteral("Comparing "))) {
                            return;
                        }
                        bool wait = false;
                        {
                            QMutexLocker lock(&mutex);
                            wait = comparing.size() == 1;
                            comparing << text;
                        }
                        if (wait) {
                            release.acquire();
                        }
                    },
                    Qt::DirectConnection);
                return w;
            });
        QTest::mouseClick(compare->compare_button(), Qt::LeftButton);
        QString first;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     QMutexLocker lock(&mutex);
                                     first = comparing.value(0);
                                     return comparing.size() >= 2;
                                 }()),
                                 RUN_TIMEOUT_MS);
        QVERIFY2(first.startsWith(QStringLiteral("Comparing ")), qPrintable(first));
        QVERIFY2(first.endsWith(QStringLiteral(" candidate files\u2026")), qPrintable(first));
        QTRY_COMPARE(compare->progress()->status_label()->text(), first);
        QTRY_COMPARE(window.transient_label()->step(),
                     QStringLiteral("Analyze Duplicates: ") + first);
        const QStringList log = compare->progress()->log_lines();
        QVERIFY2(log.last().endsWith(QStringLiteral("] Comparing files by content...")),
                 qPrintable(log.join('\n')));
        QVERIFY(log.join('\n').contains(QStringLiteral("] Scanning 0 / 300 files\u2026")));
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(!compare->run().under_way(), RUN_TIMEOUT_MS);
        QCOMPARE(compare->results_table()->total_row_count(), 300);
        QCOMPARE(window.transient_label()->step(), QString("Ready"));
        QVERIFY(compare->progress()->log_lines().join('\n').contains(
            QStringLiteral("] Found 150 sets of duplicate files")));
    }

    // One tab's analysis is held while the user starts another tab: the busy
    // warning opens. With the warning up, the analysis ends and its result, the
    // chooser, is due. Then the user answers the warning as they meant to, by
    // Enter or by a click on its OK, given where it lands at that moment. The
    // chooser must open only after the warning has closed and must not take
    // that input: the disk holds what the user chose in the chooser itself.
    void a_chooser_waits_for_the_warning_the_user_is_answering_data() {
        QTest::addColumn<QString>("busy");   // "copy" or "move": the tab whose result opens
        QTest::addColumn<bool>("enter");     // the warning answered by Enter, else by a click
        QTest::addColumn<QString>("choose"); // the chooser's answer
        QTest::addColumn<bool>("acted");     // files copied or moved
        QTest::newRow("copy chooser, Enter on the warning, then Cancel")
            << "copy" << true << "Cancel" << false;
        QTest::newRow("copy chooser, Enter on the warning, then copied")
            << "copy" << true << "Copy Selected Files" << true;
        QTest::newRow("move chooser, a click on the warning's OK, then Leave As Is")
            << "move" << false << "Leave As Is" << false;
        QTest::newRow("move chooser, a click on the warning's OK, then moved")
            << "move" << false << "Move Selected Aside" << true;
    }
    void a_chooser_waits_for_the_warning_the_user_is_answering() {
        QFETCH(QString, busy);
        QFETCH(bool, enter);
        QFETCH(QString, choose);
        QFETCH(bool, acted);
        test::SettingsSandbox::clear();
        test::PerUserFolders per_user;
        test::TempTree t;
        t.write("camera/a.jpg", "A");
        t.write("camera/copy/a.jpg", "A");
        t.write("camera/b.jpg", "B");
        t.write("archive/x.jpg", "X");
        t.mkdir("out");
        t.write("photos/a.jpg", "alpha");
        t.write("photos/2019/a.jpg", "alpha");
        const auto before = t.snapshot();
        const auto camera = t.snapshot("camera");
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CopyUniqueFilesPanel* copy = window.copy_panel();
        MoveDuplicatesPanel* move = window.move_panel();
        copy->source_selector()->set_directories({t.path("camera")});
        copy->dest_selector()->set_directories({t.path("archive")});
        copy->output_path()->setText(t.path("out"));
        move->dirs_to_clean()->set_directories({t.path("photos")});
        Held<ScriptedSourceAnalysis> held_copy;
        Held<ScriptedDuplicates> held_move;
        hold_copy_analysis(copy, held_copy);
        hold_move_analysis(move, held_move);
        const bool copying = busy == "copy";
        ToolPanelBase* busy_tab = copying ? static_cast<ToolPanelBase*>(copy) : move;
        QAbstractButton* busy_button =
            copying ? static_cast<QAbstractButton*>(copy->copy_button()) : move->move_button();
        QAbstractButton* other_button =
            copying ? static_cast<QAbstractButton*>(move->move_button()) : copy->copy_button();
        const QString found = copying ? CopyRun::found_sets_line(1)
                                      : QStringLiteral("Found 1 sets of duplicate files.");
        const auto result_arrived = [&] {
            const QStringList lines = copying ? copy->log_lines() : move->log_lines();
            return lines.contains(found);
        };

        // The user's hand: once the result is in, it answers the warning.
        QPointer<QWidget> warning;
        QPoint ok_on_screen;
        bool answered_warning = false;
        QTimer hand;
        hand.setInterval(5);
        bool warning_outlived_the_run = false;
        connect(&hand, &QTimer::timeout, this, [&] {
            if (answered_warning) {
                // Once the run is over, a warning still up means the answer
                // went elsewhere: it is closed so that the test ends, and fails.
                if (busy_tab->run().under_way()) {
                    return;
                }
                hand.stop();
                if (warning != nullptr && warning->isVisible()) {
                    warning_outlived_the_run = true;
                    ModalAnswerer::click("OK")(warning);
                }
                return;
            }
            if (!result_arrived()) {
                return;
            }
            answered_warning = true;
            if (enter) {
                QTest::keyClick(where_keys_land(), Qt::Key_Return);
            } else if (QWidget* target = where_a_click_lands(ok_on_screen)) {
                QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(ok_on_screen));
            }
        });
        bool chooser_over_the_warning = false;
        bool chooser_before_the_answer = false;
        QStringList ticked_when_it_opened;
        ModalAnswerer answers([&](QWidget* modal) {
            const QString title = modal->windowTitle();
            if (title == "Confirm Copy" || title == "Confirm Move Aside" ||
                title == "Confirm Selection" || title == "Confirm Move") {
                ModalAnswerer::click("Yes")(modal);
            } else if (title.endsWith(" is busy") && warning.isNull() && !answered_warning) {
                warning = modal;
                QAbstractButton* ok = button_of(modal, "OK");
                QVERIFY(ok != nullptr);
                ok_on_screen = ok->mapToGlobal(ok->rect().center());
                copying ? held_copy.open() : held_move.open();
                hand.start();
            } else if (title == "Select Files to Copy" || title == "Internal Duplicates Detected") {
                chooser_over_the_warning = warning != nullptr && warning->isVisible();
                chooser_before_the_answer = !answered_warning;
                if (auto* chooser = qobject_cast<InternalDuplicatesDialog*>(modal)) {
                    ticked_when_it_opened = chooser->selected_paths();
                    if (choose == "Move Selected Aside") {
                        chooser->keep_in_every_set(KeepRule::SHORTEST_PATH);
                    }
                }
                ModalAnswerer::click(choose)(modal);
            } else {
                ModalAnswerer::click("OK")(modal);
            }
        });

        QTest::mouseClick(busy_button, Qt::LeftButton);
        QTRY_VERIFY(copying ? held_copy.worker != nullptr : held_move.worker != nullptr);
        QVERIFY(busy_tab->run().under_way());
        window.tabs()->setCurrentWidget(copying ? static_cast<QWidget*>(move) : copy);
        QTest::mouseClick(other_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!busy_tab->run().under_way(), RUN_TIMEOUT_MS);

        QStringList titles;
        for (const ModalAnswerer::Seen& seen : answers.seen) {
            titles << seen.title;
        }
        QVERIFY2(answered_warning, qPrintable(titles.join(" | ")));
        QVERIFY2(!warning_outlived_the_run, qPrintable(titles.join(" | ")));
        QVERIFY2(!chooser_over_the_warning, qPrintable(titles.join(" | ")));
        QVERIFY2(!chooser_before_the_answer, qPrintable(titles.join(" | ")));
        // The warning went with the user's answer, and nothing else of it reached the chooser.
        QVERIFY(warning.isNull());
        QCOMPARE(titles.count(copying ? "Select Files to Copy" : "Internal Duplicates Detected"),
                 1);
        QCOMPARE(titles.contains(copying ? "Confirm Selection" : "Confirm Move"), acted);
        QVERIFY(ticked_when_it_opened.isEmpty());

        // The other tab started nothing; the disk holds only what the chooser chose.
        QVERIFY(!(copying ? static_cast<ToolPanelBase*>(move) : copy)->run().under_way());
        if (copying) {
            QCOMPARE(test::files_below(t.path("out")),
                     acted ? (QStringList{"a.jpg", "b.jpg"}) : QStringList());
            QCOMPARE(t.read("out/a.jpg"), acted ? QByteArray("A") : QByteArray());
            QVERIFY(copy->log_lines().last().startsWith(acted ? "Copy finished in "
                                                              : "Copy cancelled after "));
        } else if (acted) {
            QCOMPARE(t.read("photos/a.jpg"), QByteArray("alpha"));
            QVERIFY(!t.exists("photos/2019/a.jpg"));
            QCOMPARE(t.read("photos/duplicates/2019/a.jpg"), QByteArray("alpha"));
        } else {
            QCOMPARE(t.snapshot(), before);
            QVERIFY(move->log_lines().contains("Duplicates left as is."));
        }
        QCOMPARE(t.snapshot("camera"), camera);
    }

    // The close question is up while the move tab's analysis ends: its run now
    // waits for its chooser, which waits for the question. The question still
    // names the run (it is not over); the user's answer decides: "Close" ends
    // it as cancelled with nothing moved and the window closes, "Keep Working"
    // lets the chooser open.
    void the_close_question_keeps_a_run_that_waits_for_its_chooser_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Close") << "Close";
        QTest::newRow("Keep Working") << "Keep Working";
    }
    void the_close_question_keeps_a_run_that_waits_for_its_chooser() {
        QFETCH(QString, answer);
        test::SettingsSandbox::clear();
        test::PerUserFolders per_user;
        test::TempTree t;
        t.write("photos/a.jpg", "alpha");
        t.write("photos/2019/a.jpg", "alpha");
        const auto before = t.snapshot();
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        window.tabs()->setCurrentWidget(move);
        move->dirs_to_clean()->set_directories({t.path("photos")});
        Held<ScriptedDuplicates> held;
        hold_move_analysis(move, held);

        QStringList question_texts; // what the question read once the analysis had ended
        bool analysis_ended = false;
        ModalAnswerer answers([&](QWidget* modal) {
            const QString title = modal->windowTitle();
            if (title == "Confirm Move Aside") {
                ModalAnswerer::click("Yes")(modal);
            } else if (title == "Operation in progress") {
                held.open();
                // Answered whatever happens meanwhile, so that the test ends.
                analysis_ended = QTest::qWaitFor(
                    [&] {
                        return move->log_lines().contains("Found 1 sets of duplicate files.") &&
                               (held.worker == nullptr || held.worker->isFinished());
                    },
                    RUN_TIMEOUT_MS);
                // The question must stay as it is once its look at the runs has
                // seen the thread end: a timer of the same interval started after
                // the question's fires after it, so two of its ticks mean two looks.
                QTimer looks;
                looks.setInterval(STOP_POLL_MS);
                QSignalSpy ticks(&looks, &QTimer::timeout);
                looks.start();
                QTRY_VERIFY(ticks.count() >= 2);
                question_texts = ModalAnswerer::visible_texts(modal);
                ModalAnswerer::click(answer)(modal);
            } else {
                ModalAnswerer::click("Leave As Is")(modal);
            }
        });
        QTest::mouseClick(move->move_button(), Qt::LeftButton);
        QTRY_VERIFY(held.worker != nullptr && held.worker->isRunning());
        QVERIFY(!window.close());
        QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);

        QVERIFY(analysis_ended);
        QVERIFY2(question_texts.contains("Move Duplicates is still running."),
                 qPrintable(question_texts.join(" | ")));
        QVERIFY(question_texts.contains("Stop it and close Mervak?"));
        QStringList titles;
        for (const ModalAnswerer::Seen& seen : answers.seen) {
            titles << seen.title;
        }
        QCOMPARE(t.snapshot(), before);
        if (answer == "Close") {
            QVERIFY(!titles.contains("Internal Duplicates Detected"));
            QVERIFY(move->log_lines().last().startsWith("Move cancelled after "));
            QVERIFY(move->log_lines().last().endsWith("— nothing was moved"));
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), RUN_TIMEOUT_MS);
        } else {
            QCOMPARE(titles.count("Internal Duplicates Detected"), 1);
            QVERIFY(move->log_lines().contains("Duplicates left as is."));
            QVERIFY(window.isVisible());
            QVERIFY(!window.stopping());
            QVERIFY(window.close());
        }
    }

    // Revert Moves, once it has read the history, takes Enter as "Revert
    // Selected": the newest run is put back on disk.
    void enter_in_revert_moves_puts_the_run_back() {
        test::SettingsSandbox::clear();
        test::PerUserFolders per_user;
        test::TempTree t;
        t.write("photos/a.jpg", "alpha");
        t.write("photos/2019/a.jpg", "alpha");
        t.write("photos/b.jpg", "bravo");
        const auto before = t.snapshot();
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        move_aside_keeping_shortest_paths(window, t.path("photos"));
        QVERIFY(!move->run().under_way());
        QCOMPARE(t.read("photos/duplicates/2019/a.jpg"), QByteArray("alpha"));
        QCOMPARE(list_runs().size(), 1);

        window.tabs()->setCurrentWidget(window.compare_panel());
        bool list_had_the_keys = false;
        {
            ModalAnswerer answers(ModalAnswerer::with(
                [&](QWidget* dialog) {
                    QVERIFY(QTest::qWaitFor(
                        [&] { return dialog->findChild<QListWidget*>("revertRuns") != nullptr; }));
                    list_had_the_keys =
                        where_keys_land() == dialog->findChild<QListWidget*>("revertRuns");
                },
                ModalAnswerer::key(Qt::Key_Return)));
            menu_entry(window, 0, 0)->trigger();
            QCOMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Revert Moves"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);
        QCOMPARE(t.snapshot(), before);
        QVERIFY(list_runs().first().is_reverted());
        QCOMPARE(window.tabs()->currentWidget(), static_cast<QWidget*>(move));
        QVERIFY(list_had_the_keys);
    }

    // Enter pressed on File > Revert Moves… and held: the dialog opens under
    // the held key, its list comes, the repeats and the release arrive there,
    // and nothing is reverted. The run is put back only by a fresh press.
    void a_held_enter_reverts_nothing_until_pressed_again_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void a_held_enter_reverts_nothing_until_pressed_again() {
        QFETCH(int, key);
        const auto k = Qt::Key(key);
        test::SettingsSandbox::clear();
        test::PerUserFolders per_user;
        test::TempTree t;
        t.write("photos/a.jpg", "alpha");
        t.write("photos/2019/a.jpg", "alpha");
        const auto before = t.snapshot();
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        move_aside_keeping_shortest_paths(window, t.path("photos"));
        QVERIFY(!move->run().under_way());
        const auto moved = t.snapshot();
        QCOMPARE(t.read("photos/duplicates/2019/a.jpg"), QByteArray("alpha"));

        QMenu* file = window.findChild<QMenuBar*>()->actions()[0]->menu();
        file->popup(window.mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(QApplication::activePopupWidget() == file);
        file->setActiveAction(menu_entry(window, 0, 0));
        bool listed = false;
        bool held_answered_nothing = false;
        {
            ModalAnswerer answers(ModalAnswerer::with(
                [&](QWidget* dialog) {
                    listed = QTest::qWaitFor([&] {
                        auto* list = dialog->findChild<QListWidget*>("revertRuns");
                        return list != nullptr && list->count() == 1 && where_keys_land() == list;
                    });
                    test::repeat_key(k, 40);
                    test::release_key(k);
                    QCoreApplication::processEvents();
                    held_answered_nothing =
                        dialog->isVisible() && !move->run().under_way() && t.snapshot() == moved;
                },
                ModalAnswerer::key(k)));
            // The press opens the dialog: the menu takes its entry on the press.
            test::press_key(k);
            QCOMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Revert Moves"));
        }
        QVERIFY(listed);
        QVERIFY(held_answered_nothing);
        QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);
        QCOMPARE(t.snapshot(), before);
        QVERIFY(list_runs().first().is_reverted());
    }

    // Enter pressed on "Confirm Copy" and held while the analysis runs: the
    // copy chooser opens under the held key, and neither its repeats nor its
    // release copy anything. A fresh Enter chooses "Copy Selected Files", one
    // more answers its question, and only then do the files land.
    void a_held_enter_copies_nothing_until_pressed_again() {
        test::SettingsSandbox::clear();
        test::PerUserFolders per_user;
        test::TempTree t;
        t.write("camera/x/a.jpg", "A");
        t.write("camera/y/a.jpg", "A");
        t.write("camera/new/b.jpg", "B");
        t.write("archive/c.jpg", "C");
        t.mkdir("out");
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CopyUniqueFilesPanel* copy = window.copy_panel();
        window.tabs()->setCurrentWidget(copy);
        copy->source_selector()->set_directories({t.path("camera")});
        copy->dest_selector()->set_directories({t.path("archive")});
        copy->output_path()->setText(t.path("out"));
        {
            ModalAnswerer answers([](QWidget*) { test::press_key(Qt::Key_Return); });
            QTest::mouseClick(copy->copy_button(), Qt::LeftButton);
            QCOMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Confirm Copy"));
        }
        QVERIFY(copy->run().under_way());
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr &&
                                     QApplication::activeModalWidget()->windowTitle() ==
                                         QString("Select Files to Copy"),
                                 RUN_TIMEOUT_MS);
        QWidget* chooser = QApplication::activeModalWidget();
        QTRY_VERIFY(chooser->isActiveWindow());
        test::repeat_key(Qt::Key_Return, 40);
        test::release_key(Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::activeModalWidget(), chooser);
        QVERIFY(copy->run().under_way());
        QVERIFY(test::files_below(t.path("out")).isEmpty());

        test::press_key(Qt::Key_Return);
        test::release_key(Qt::Key_Return);
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr &&
                    QApplication::activeModalWidget()->windowTitle() ==
                        QString("Confirm Selection"));
        QTRY_VERIFY(QApplication::activeModalWidget()->isActiveWindow());
        QVERIFY(test::files_below(t.path("out")).isEmpty());
        test::press_key(Qt::Key_Return);
        test::release_key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!copy->run().under_way(), RUN_TIMEOUT_MS);
        QCOMPARE(test::files_below(t.path("out")).size(), 2);
        QCOMPARE(t.read("out/new/b.jpg"), QByteArray("B"));
    }
};

QTEST_MAIN(TestMainWindowE2e)
#include "test_main_window_e2e.moc"
