// The "Analyze Storage Usage" tab end to end: its layout, the path checks, whole
// runs of the real storage worker on temporary trees through the real buttons
// (completed, cancelled mid-run, a cancel report after the result, an error),
// the skip line, and pictures of it mid-run and finished.

#include "gui/panels/analyze_storage_panel.h"
#include "gui/panels/panel_helpers.h"
#include "gui/theme/palette.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/workers/analyze_storage_worker.h"

#include "support/fixtures.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using mervak::test::ModalAnswerer;
using ScriptedStorageWorker = mervak::test::ScriptedWorker<AnalyzeStorageWorker>;

namespace {

// The storage tab in a window with a coordinator, as the main window holds it.
struct Tab {
    test::HostWindow window;
    AnalyzeStoragePanel* panel;
    QStringList worker_paths; // what each created worker was given
    Tab() : panel(window.add_tab(new AnalyzeStoragePanel, "Analyze Storage Usage")) {
        window.show();
    }
    // Real workers, with `prepare` run on each before it starts.
    void use_real_workers(std::function<void(AnalyzeStorageWorker&)> prepare = {}) {
        panel->set_worker_factory(
            [this, prepare](const QString& path, std::optional<std::int64_t> depth, bool hidden) {
                worker_paths << path;
                auto worker = std::make_unique<AnalyzeStorageWorker>(path, depth, hidden);
                if (prepare) {
                    prepare(*worker);
                }
                return worker;
            });
    }
    void run(const QString& path) {
        panel->path_input()->setText(path);
        QTest::mouseClick(panel->analyze_button(), Qt::LeftButton);
    }
    // The run's end, and the analysed folder's own files shown.
    void wait_for_end() {
        QTRY_VERIFY_WITH_TIMEOUT(!panel->run().under_way(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !panel->storage_tree()->listing_files() && !panel->storage_tree()->expanding(), 20000);
    }
    QString timing() const { return panel->timing_label()->text(); }
    QString strip_status() const { return panel->progress()->status_label()->text(); }
    QTreeWidget* view() const { return panel->storage_tree()->get_tree_widget(); }
};

// A small tree with sizes a user would recognise.
void make_photo_tree(test::TempTree& t) {
    t.write_size("Photos/2023/Summer/beach.jpg", 420000);
    t.write_size("Photos/2023/Summer/dunes.jpg", 380000);
    t.write_size("Photos/2023/Winter/snow.jpg", 250000);
    t.write_size("Photos/2024/spring.jpg", 610000);
    t.write_size("Documents/taxes.pdf", 84000);
    t.write_size("Documents/Letters/to bank.odt", 12000);
    t.write_size("Music/album/track01.flac", 1900000);
    t.write_size("Music/album/track02.flac", 2100000);
    t.write_size("notes.txt", 1536);
    t.mkdir("Empty");
}

} // namespace

class TestAnalyzeStoragePanel : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void built_idle_with_its_controls() {
        AnalyzeStoragePanel panel;
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(panel.progress()->isHidden());
        QCOMPARE(panel.timing_label()->text(), QString("\u2014"));
        QCOMPARE(panel.timing_label()->objectName(), QString("resultsTiming"));
        QVERIFY(panel.skip_summary_row()->isHidden());
        QCOMPARE(panel.analyze_button()->text(), QString("Analyze Storage"));
        QCOMPARE(panel.browse_button()->text(), QString("Browse\u2026"));
        QVERIFY(!panel.include_hidden_checkbox()->isChecked());
        QCOMPARE(panel.include_hidden_checkbox()->toolTip(),
                 QString("Include files and folders that start with '.' or have the Windows "
                         "Hidden attribute"));
        QCOMPARE(panel.path_input()->placeholderText(), QString("Select or drop folder\u2026"));
        const QStringList texts{"Expand All", "Collapse All", "\u2212 1 Level", "+ 1 Level"};
        const QStringList names{"Expand all folders", "Collapse all folders", "Collapse 1 level",
                                "Expand 1 level"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(panel.tree_buttons()[i]->text(), texts[i]);
            QCOMPARE(panel.tree_buttons()[i]->accessibleName(), names[i]);
            QCOMPARE(panel.tree_buttons()[i]->toolTip(), names[i]);
        }
        auto* legend = panel.findChild<QLabel*>("shareLegend");
        QVERIFY(legend != nullptr);
        QCOMPARE(legend->text(),
                 QString("SHARE is the percentage of the scanned folder's size, not of the parent "
                         "folder. ALL FILES and FOLDERS count everything inside a folder, at every "
                         "depth."));
        QCOMPARE(panel.storage_tree()->get_tree_widget()->minimumHeight(), 150);
    }

    void path_checks_refuse_and_change_nothing_data() {
        QTest::addColumn<QString>("typed"); // "@" stands for the temporary folder
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("body");
        QTest::newRow("only spaces") << "   "
                                     << "No path selected"
                                     << "Please enter or select a path to analyze."
                                     << "";
        QTest::newRow("nothing there") << "  @/gone  "
                                       << "Invalid path"
                                       << "The path does not exist."
                                       << "@/gone";
        QTest::newRow("a file") << "@/file.txt"
                                << "Invalid path"
                                << "The path is not a directory."
                                << "@/file.txt";
        QTest::newRow("a dangling link") << "@/dangling"
                                         << "Invalid path"
                                         << "The path does not exist."
                                         << "@/dangling";
    }
    void path_checks_refuse_and_change_nothing() {
        QFETCH(QString, typed);
        QFETCH(QString, body);
        test::TempTree t;
        t.write("file.txt", "x");
        t.symlink(t.path("nowhere"), "dangling");
        Tab tab;
        tab.use_real_workers();
        tab.panel->timing_label()->setText("Scan finished in 1.00s");
        ModalAnswerer answerer(ModalAnswerer::accept());
        tab.run(typed.replace("@", t.root()));
        QCOMPARE(answerer.count(), 1);
        QTEST(answerer.last().title, "title");
        QFETCH(QString, heading);
        QVERIFY(answerer.last().texts.contains(heading));
        if (!body.isEmpty()) {
            QVERIFY(answerer.last().texts.contains(body.replace("@", t.root())));
        }
        QVERIFY(tab.worker_paths.isEmpty());
        QVERIFY(tab.panel->analyze_button()->isEnabled());
        QCOMPARE(tab.timing(), QString("Scan finished in 1.00s"));
        QVERIFY(tab.panel->progress()->isHidden());
    }

    void a_completed_run_shows_the_measured_tree() {
        test::TempTree t;
        make_photo_tree(t);
        Tab tab;
        tab.use_real_workers();
        tab.panel->skip_summary_row()->show(); // a new run hides the last run's line
        tab.run("  " + t.root() + "  ");
        QVERIFY(!tab.panel->analyze_button()->isEnabled());
        QCOMPARE(tab.timing(), QString("\u2014"));
        QVERIFY(tab.panel->skip_summary_row()->isHidden());
        tab.wait_for_end();
        QCOMPARE(tab.worker_paths, QStringList{t.root()}); // trimmed, as typed
        QVERIFY(tab.timing().startsWith("Scan finished in "));
        QVERIFY(!tab.panel->progress()->isHidden());
        QCOMPARE(tab.strip_status(), QString("Completed"));
        QVERIFY(tab.panel->analyze_button()->isEnabled());
        QVERIFY(tab.panel->worker() == nullptr);
        QVERIFY(tab.panel->skip_summary_row()->isHidden()); // nothing skipped
        QVERIFY(tab.window.statuses.contains("Analyze Storage Usage: Counting directories..."));
        QVERIFY(tab.window.statuses.contains("Analyze Storage Usage: Analyzing storage at " +
                                             t.root() + "..."));
        QCOMPARE(tab.window.status(), READY);
        QVERIFY(
            tab.panel->progress()->log_lines().first().endsWith("] Counting directories\u2026"));
        // The job's own first status says the same: the log has it once.
        QCOMPARE(tab.panel->progress()->log_lines().filter("Counting directories").size(), 1);
        QVERIFY(tab.panel->progress()->log_lines().at(1).contains("] Analyzing storage at "));

        QCOMPARE(tab.view()->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tab.view()->topLevelItem(0);
        QCOMPARE(root->text(storage_tree::FILES), QString("9"));
        QCOMPARE(root->text(storage_tree::FOLDERS), QString("10"));
        QCOMPARE(root->text(storage_tree::SIZE), QString("5.5 MB"));
        QVERIFY(!tab.panel->storage_tree()->is_populating());
        QVERIFY(tab.view()->currentItem() == nullptr);
        // A click opens a folder and lists its files from disk.
        QTreeWidgetItem* music = tab.panel->storage_tree()->folder_item(t.path("Music"));
        QTest::mouseClick(tab.view()->viewport(), Qt::LeftButton, {},
                          tab.view()->visualItemRect(music).center());
        QVERIFY(music->isExpanded());
        QVERIFY(tab.panel->storage_tree()->folder_item(t.path("Music/album")) != nullptr);
        // The tree buttons work on the finished tree.
        QTest::mouseClick(tab.panel->tree_buttons()[3], Qt::LeftButton); // + 1 Level
        tab.wait_for_end();
        QVERIFY(tab.panel->storage_tree()->folder_item(t.path("Photos"))->isExpanded());
        QTest::mouseClick(tab.panel->tree_buttons()[1], Qt::LeftButton); // Collapse All
        QVERIFY(!root->isExpanded());
    }

    void the_skip_line_counts_unopened_folders_and_unreadable_files() {
        test::TempTree t;
        t.write("top.txt", "t");
        t.mkdir("locked");
        t.write("a/b/one.bin", "1");
        t.write("a/b/two.bin", "2");
        t.write("a/b/three.bin", "3");
        test::FakeFileSystem fake;
        fake.list_errors.insert(t.path("locked"), EACCES);
        for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
            fake.status_errors.insert(t.path(QString("a/b/") + name), EIO);
        }
        Tab tab;
        tab.use_real_workers();
        tab.run(t.root());
        tab.wait_for_end();
        QVERIFY(!tab.panel->skip_summary_row()->isHidden());
        // Three files, counted in three records, named once: only the root's count is read.
        QCOMPARE(tab.panel->skip_summary_label()->text(),
                 QString("Skipped 1 folder that could not be opened and 3 files that could not be "
                         "read."));
        QTreeWidgetItem* locked = tab.panel->storage_tree()->folder_item(t.path("locked"));
        QCOMPARE(locked->text(storage_tree::SIZE), storage_tree::NO_ACCESS);
    }

    void folders_without_a_text_form_are_named_apart() {
        // Two sibling folders whose names are no valid UTF-8: two folders that could
        // not be opened, two rows, and their contents counted nowhere.
        test::TempTree t;
        t.write("readable/r.txt", "r");
        std::vector<QByteArray> made;
        for (const char* name : {"/\xff", "/\xfe"}) {
            made.push_back(QFile::encodeName(t.root()) + name);
            ::mkdir(made.back().constData(), 0755);
            if (FILE* f = std::fopen((made.back() + "/inside.bin").constData(), "w")) {
                std::fputs("0123456789", f);
                std::fclose(f);
            }
        }
        Tab tab;
        tab.use_real_workers();
        tab.run(t.root());
        tab.wait_for_end();
        QCOMPARE(tab.panel->skip_summary_label()->text(),
                 QString("Skipped 2 folders that could not be opened."));
        QTreeWidgetItem* root = tab.view()->topLevelItem(0);
        QCOMPARE(root->text(storage_tree::SIZE), QString("1.0 B"));
        int no_access = 0;
        for (int i = 0; i < root->childCount(); ++i) {
            no_access += root->child(i)->text(storage_tree::SIZE) == storage_tree::NO_ACCESS;
        }
        QCOMPARE(no_access, 2);
        for (const QByteArray& folder : made) {
            ::unlink((folder + "/inside.bin").constData());
            ::rmdir(folder.constData());
        }
    }

    void an_unopened_analysed_folder_names_one_folder() {
        test::TempTree t;
        t.mkdir("root");
        test::FakeFileSystem fake;
        fake.list_errors.insert(t.path("root"), EACCES);
        Tab tab;
        tab.use_real_workers();
        tab.run(t.path("root"));
        tab.wait_for_end();
        QCOMPARE(tab.panel->skip_summary_label()->text(),
                 QString("Skipped 1 folder that could not be opened."));
    }

    void hidden_entries_follow_the_option_data() {
        QTest::addColumn<bool>("include_hidden");
        QTest::addColumn<QString>("files");
        QTest::newRow("left out") << false << "1";
        QTest::newRow("included") << true << "3";
    }
    void hidden_entries_follow_the_option() {
        QFETCH(bool, include_hidden);
        test::TempTree t;
        t.write("shown.txt", "s");
        t.write(".env", "e");
        t.write(".cache/blob", "b");
        Tab tab;
        tab.use_real_workers();
        tab.panel->include_hidden_checkbox()->setChecked(include_hidden);
        tab.run(t.root());
        tab.wait_for_end();
        QTreeWidgetItem* root = tab.view()->topLevelItem(0);
        QTEST(root->text(storage_tree::FILES), "files");
        QCOMPARE(tab.panel->storage_tree()->include_hidden, include_hidden);
        QCOMPARE(tab.panel->storage_tree()->file_size(t.path(".env")).has_value(), include_hidden);
        QVERIFY(tab.panel->skip_summary_row()->isHidden()); // hidden entries go unmentioned
    }

    void cancel_mid_run_clears_the_tree() {
        test::TempTree t;
        make_photo_tree(t);
        QSemaphore gate;
        QSemaphore reached;
        Tab tab;
        tab.use_real_workers([&](AnalyzeStorageWorker& worker) {
            // The first record holds the walk until the test has pressed Cancel.
            QObject::connect(
                &worker, &AnalyzeStorageWorker::node_discovered, &worker,
                [&, first = true](const NodeInfo&) mutable {
                    if (first) {
                        first = false;
                        reached.release();
                        gate.acquire();
                    }
                },
                Qt::DirectConnection);
        });
        tab.run(t.root());
        QVERIFY(reached.tryAcquire(1, 10000));
        QTest::mouseClick(tab.panel->progress()->cancel_button(), Qt::LeftButton);
        QCOMPARE(tab.strip_status(), STOPPING);
        QCOMPARE(tab.window.status(), "Analyze Storage Usage: " + STOPPING);
        QVERIFY(!tab.panel->progress()->cancel_button()->isEnabled());
        gate.release();
        tab.wait_for_end();
        QCOMPARE(tab.view()->topLevelItemCount(), 0);
        QVERIFY(tab.panel->storage_tree()->records().empty());
        QVERIFY(tab.panel->skip_summary_row()->isHidden());
        QVERIFY(tab.timing().startsWith("Scan cancelled after "));
        QVERIFY(tab.timing().endsWith(" \u2014 no results kept"));
        QCOMPARE(tab.strip_status(), QString("Cancelled"));
        QVERIFY(!tab.panel->progress()->isHidden());
        QVERIFY(tab.panel->analyze_button()->isEnabled());
        QCOMPARE(tab.window.status(), READY);
        QVERIFY(!tab.panel->storage_tree()->is_populating());
    }

    void a_cancel_report_after_the_result_leaves_the_finished_tree() {
        test::TempTree t;
        make_photo_tree(t);
        Tab tab;
        tab.use_real_workers([](AnalyzeStorageWorker& worker) {
            // The stop flag goes up right after the result: the worker then also
            // reports cancelled, after its finished.
            QObject::connect(
                &worker, &BaseWorker::job_finished, &worker,
                [&worker](const QVariant&) { worker.cancel(); }, Qt::DirectConnection);
        });
        QSignalSpy ended(tab.panel->progress(), &InlineProgress::run_ended);
        tab.run(t.root());
        tab.wait_for_end();
        QTRY_COMPARE(ended.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(ended.count(), 1);
        QVERIFY(tab.timing().startsWith("Scan finished in "));
        QCOMPARE(tab.strip_status(), QString("Completed"));
        QCOMPARE(tab.view()->topLevelItemCount(), 1);
        QVERIFY(!tab.panel->storage_tree()->records().empty());
        // Cancel on an idle tab (the window's close guard may send one) changes nothing.
        tab.panel->cancel_operation();
        QVERIFY(tab.timing().startsWith("Scan finished in "));
        QCOMPARE(tab.view()->topLevelItemCount(), 1);
    }

    void an_error_keeps_the_rows_received_and_warns_after_the_reset() {
        Tab tab;
        test::TempTree t;
        t.mkdir("A");
        bool reset_before_warning = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget*) {
                reset_before_warning = tab.panel->analyze_button()->isEnabled() &&
                                       tab.window.status() == READY &&
                                       tab.panel->worker() == nullptr;
            },
            ModalAnswerer::accept()));
        tab.panel->set_worker_factory([&](const QString& path, std::optional<std::int64_t> depth,
                                          bool hidden) {
            auto w = std::make_unique<ScriptedStorageWorker>(path, depth, hidden);
            NodeInfo a;
            a.path = t.path("A");
            a.name = "A";
            a.depth = 1;
            NodeInfo root;
            root.path = t.root();
            root.name = "R";
            w->then([a](ScriptedStorageWorker& self) { Q_EMIT self.node_discovered(a); })
                .then([root](ScriptedStorageWorker& self) { Q_EMIT self.node_discovered(root); })
                .send_error("Disk went away")
                .then([](ScriptedStorageWorker& self) { self.cancel(); });
            return w;
        });
        tab.run(t.root());
        tab.wait_for_end();
        QTRY_COMPARE(answerer.count(), 1);
        QTRY_VERIFY(!answerer.last().widget);
        QCoreApplication::processEvents();
        QVERIFY(reset_before_warning);
        QCOMPARE(answerer.last().title, QString("Analysis failed"));
        QVERIFY(answerer.last().texts.contains("An error occurred during analysis."));
        QVERIFY(answerer.last().texts.contains("Disk went away"));
        QVERIFY(tab.timing().startsWith("Scan failed after "));
        QCOMPARE(tab.strip_status(), QString("Failed"));
        QCOMPARE(tab.view()->topLevelItemCount(), 1); // the cancel report cleared nothing
        QVERIFY(!tab.panel->storage_tree()->is_populating());
        QVERIFY(tab.panel->skip_summary_row()->isHidden());
    }

    void a_large_tree_is_whole_in_the_tab_when_the_run_ends() {
        // Tens of thousands of records reach the tab in batches and join the tree
        // a slice per turn of the loop: the run ends, and its skip line is told,
        // once the last of them is in.
        test::TempTree t;
        const QString root_path = t.root();
        constexpr int TOP = 10;
        constexpr int BELOW = 2000;
        Tab tab;
        tab.panel->set_worker_factory(
            [&](const QString& path, std::optional<std::int64_t> depth, bool hidden) {
                auto w = std::make_unique<ScriptedStorageWorker>(path, depth, hidden);
                w->then([root_path](ScriptedStorageWorker& self) {
                     for (int a = 0; a < TOP; ++a) {
                         const QString top = root_path + QStringLiteral("/a%1").arg(a);
                         for (int b = 0; b < BELOW; ++b) {
                             NodeInfo n;
                             n.name = QStringLiteral("b%1").arg(b);
                             n.path = top + u'/' + n.name;
                             n.depth = 2;
                             n.size_bytes = 1;
                             n.file_count = 1;
                             const bool first = a == 0 && b == 0;
                             const bool last = a == TOP - 1 && b == BELOW - 1;
                             if (first || last) {
                                 n.unopened_reason = QStringLiteral("Permission denied");
                             }
                             Q_EMIT self.node_discovered(n);
                         }
                         NodeInfo n;
                         n.name = QStringLiteral("a%1").arg(a);
                         n.path = top;
                         n.depth = 1;
                         n.size_bytes = BELOW;
                         n.file_count = BELOW;
                         n.folder_count = BELOW;
                         Q_EMIT self.node_discovered(n);
                     }
                     NodeInfo root;
                     root.name = QStringLiteral("R");
                     root.path = root_path;
                     root.size_bytes = TOP * BELOW;
                     root.file_count = TOP * BELOW;
                     root.folder_count = TOP * (BELOW + 1);
                     Q_EMIT self.node_discovered(root);
                 }).send_result();
                return w;
            });
        std::optional<std::size_t> records_at_the_end;
        connect(&tab.panel->run(), &ToolRun::run_ended,
                [&] { records_at_the_end = tab.panel->storage_tree()->records().size(); });
        tab.run(root_path);
        tab.wait_for_end();
        QCOMPARE(records_at_the_end, std::optional<std::size_t>(TOP * (BELOW + 1) + 1));
        QVERIFY(tab.timing().startsWith("Scan finished in "));
        QCOMPARE(tab.panel->skip_summary_label()->text(),
                 QString("Skipped 2 folders that could not be opened."));
        const std::vector<NodeInfo>& records = tab.panel->storage_tree()->records();
        QCOMPARE(records.front().path, root_path + QStringLiteral("/a0/b0"));
        QCOMPARE(records.back().path, root_path);
        QCOMPARE(tab.view()->topLevelItemCount(), 1);
        QCOMPARE(tab.panel->storage_tree()->folder_item(root_path)->childCount(), TOP);
    }

    // "Expand All" pressed while the records still arrive: the question names the
    // rows the tree holds then, follows the tree as the rest arrive and the run
    // ends, and the user answers the whole tree's count.
    void the_expansion_question_follows_the_tree_until_it_is_answered() {
        test::TempTree t;
        const QString root_path = t.root();
        constexpr int BELOW = 3000; // rows of each top folder
        Tab tab;
        QPointer<ScriptedStorageWorker> worker;
        auto top = [root_path](ScriptedStorageWorker& self, int a) {
            const QString path = root_path + QStringLiteral("/a%1").arg(a);
            for (int b = 0; b < BELOW; ++b) {
                NodeInfo n;
                n.name = QStringLiteral("b%1").arg(b);
                n.path = path + u'/' + n.name;
                n.depth = 2;
                Q_EMIT self.node_discovered(n);
            }
            NodeInfo n;
            n.name = QStringLiteral("a%1").arg(a);
            n.path = path;
            n.depth = 1;
            n.folder_count = BELOW;
            Q_EMIT self.node_discovered(n);
        };
        tab.panel->set_worker_factory(
            [&](const QString& path, std::optional<std::int64_t> depth, bool hidden) {
                auto w = std::make_unique<ScriptedStorageWorker>(path, depth, hidden);
                w->then([top](ScriptedStorageWorker& self) {
                     top(self, 0);
                     top(self, 1);
                 })
                    .gate()
                    .then([top, root_path](ScriptedStorageWorker& self) {
                        top(self, 2);
                        NodeInfo root;
                        root.name = QStringLiteral("R");
                        root.path = root_path;
                        root.file_count = 4; // its own files: four more rows
                        root.folder_count = 3 * (BELOW + 1);
                        Q_EMIT self.node_discovered(root);
                    })
                    .send_result();
                worker = w.get();
                return w;
            });
        tab.run(root_path);
        StorageTreeWidget* tree = tab.panel->storage_tree();
        QTRY_COMPARE(tree->records().size(), std::size_t(2 * (BELOW + 1)));
        QVERIFY(tab.panel->run().under_way());

        // The user reads the question, the run goes on and ends meanwhile, and
        // then the user answers.
        QStringList headings;
        auto heading_of = [](QWidget* dialog) {
            return ModalAnswerer::visible_texts(dialog)
                .filter(QStringLiteral("will load"))
                .value(0);
        };
        QTimer user;
        user.setInterval(10);
        connect(&user, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            if (headings.isEmpty()) {
                headings << heading_of(dialog);
                worker->open_gate();
            } else if (!tab.panel->run().under_way()) {
                headings << heading_of(dialog);
                user.stop();
                for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                    if (b->text() == QStringLiteral("Expand anyway")) {
                        b->click();
                    }
                }
            }
        });
        user.start();
        QTest::mouseClick(tab.panel->tree_buttons()[0], Qt::LeftButton); // "Expand All"
        QCOMPARE(headings, QStringList({"Expanding everything will load about 6,002 rows",
                                        "Expanding everything will load about 9,008 rows"}));
        QCOMPARE(tree->rows_to_load(std::nullopt), 9008);
        tab.wait_for_end();
        QTRY_VERIFY_WITH_TIMEOUT(!tree->expanding(), 20000);
        QCOMPARE(tree->loaded_item_count(), 3 * (BELOW + 1) + 1);
        QVERIFY(tree->folder_item(root_path + QStringLiteral("/a2"))->isExpanded());
    }

    void a_worker_that_cannot_be_made_ends_the_run_as_failed() {
        Tab tab;
        test::TempTree t;
        ModalAnswerer answerer(ModalAnswerer::accept());
        tab.panel->set_worker_factory([](const QString&, std::optional<std::int64_t>,
                                         bool) -> std::unique_ptr<AnalyzeStorageWorker> {
            throw std::runtime_error("no thread to spare");
        });
        tab.run(t.root());
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Analysis failed"));
        QVERIFY(answerer.last().texts.contains("no thread to spare"));
        QVERIFY(!tab.panel->run().under_way());
        QVERIFY(tab.panel->analyze_button()->isEnabled());
        QVERIFY(tab.timing().startsWith("Scan failed after "));
        QCOMPARE(tab.window.status(), READY);
    }

    void another_busy_tab_refuses_the_run() {
        Tab tab;
        auto* other = tab.window.add_tab(new test::ScriptedPanel, "Analyze Duplicates");
        auto busy = std::make_unique<test::ScriptedWorker<>>();
        busy->gate().send_result();
        auto* raw = other->run(std::move(busy));
        tab.use_real_workers();
        test::TempTree t;
        ModalAnswerer answerer(ModalAnswerer::accept());
        tab.run(t.root());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Analyze Duplicates is busy"));
        QVERIFY(tab.worker_paths.isEmpty());
        QVERIFY(tab.panel->analyze_button()->isEnabled());
        raw->open_gate();
        QTRY_VERIFY(!other->run().under_way());
    }

    void browse_fills_the_field_unless_cancelled() {
        AnalyzeStoragePanel panel;
        QString caption;
        QString answer = "/chosen/folder";
        panel.set_folder_chooser([&](QWidget* parent, const QString& text) {
            caption = text;
            return parent == &panel ? answer : QString();
        });
        panel.path_input()->setText("/before");
        QTest::mouseClick(panel.browse_button(), Qt::LeftButton);
        QCOMPARE(caption, QString("Select Directory to Analyze"));
        QCOMPARE(panel.path_input()->text(), QString("/chosen/folder"));
        answer.clear();
        QTest::mouseClick(panel.browse_button(), Qt::LeftButton);
        QCOMPARE(panel.path_input()->text(), QString("/chosen/folder"));
    }

    void renders_mid_run_and_finished() {
        test::TempTree t;
        make_photo_tree(t);
        test::for_each_zoom([&](double zoom) {
            QSemaphore gate;
            QSemaphore reached;
            test::HostWindow window;
            auto* panel = window.add_tab(new AnalyzeStoragePanel, "Analyze Storage Usage");
            panel->set_worker_factory(
                [&](const QString& path, std::optional<std::int64_t> depth, bool hidden) {
                    auto worker = std::make_unique<AnalyzeStorageWorker>(path, depth, hidden);
                    QObject::connect(
                        worker.get(), &AnalyzeStorageWorker::node_discovered, worker.get(),
                        [&, n = 0](const NodeInfo&) mutable {
                            if (++n == 6) {
                                reached.release();
                                gate.acquire();
                            }
                        },
                        Qt::DirectConnection);
                    return worker;
                });
            window.resize(int(1100 * zoom), int(760 * zoom));
            // The main window paints the window colour behind its tabs.
            QPalette palette = panel->palette();
            palette.setColor(QPalette::Window, qcolor("window"));
            panel->setPalette(palette);
            window.show();
            panel->path_input()->setText(t.root());
            QTest::mouseClick(panel->analyze_button(), Qt::LeftButton);
            QVERIFY(reached.tryAcquire(1, 10000));
            // The five folders sent before the hold have reached the tab.
            QTRY_COMPARE(panel->storage_tree()->get_stats().value(QStringLiteral("total_nodes")),
                         std::int64_t(5));
            test::save_render(panel, "storage_tab_running", zoom);
            gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(!panel->run().under_way(), 20000);
            QTest::mouseClick(panel->tree_buttons()[3], Qt::LeftButton); // + 1 Level
            QTRY_VERIFY_WITH_TIMEOUT(!panel->storage_tree()->expanding(), 20000);
            panel->storage_tree()->folder_item(t.path("Photos/2023"))->setExpanded(true);
            panel->storage_tree()->folder_item(t.path("Photos/2023/Summer"))->setExpanded(true);
            test::save_render(panel, "storage_tab_finished", zoom);
        });
    }
};

QTEST_MAIN(TestAnalyzeStoragePanel)
#include "test_analyze_storage_panel.moc"
