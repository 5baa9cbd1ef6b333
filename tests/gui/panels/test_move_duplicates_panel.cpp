// The "Move Duplicates" tab end to end, with the real workers on real trees and
// the history in a temporary APPDATA: the panel and its modes, the checks before
// a run, both move flows through the chooser answered each way (the files on
// disk and the history checked afterwards), a revert from the Revert Moves
// dialog that restores the tree exactly, the late signals of a stopped run, a
// worker error, a history that cannot be written, and pictures of the tab.

#include "gui/panels/move_duplicates_panel.h"

#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/dialogs/message_box.h"
#include "gui/dialogs/revert_moves_dialog.h"
#include "gui/panels/panel_helpers.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/widgets/shimmer_bar.h"
#include "gui/workers/folder_locks.h"
#include "move_history/move_history.h"
#include "utils/executor.h"
#include "utils/scan_filters.h"

#include "support/fixtures.h"
#include "support/gui/duplicate_sets.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/gui/widget_pixels.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSemaphore>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace mervak;
using mervak::test::ModalAnswerer;

using ScriptedAnalysis = test::ScriptedWorker<AnalyzeDuplicatesWorker>;
using ScriptedMove = test::ScriptedWorker<MoveDuplicatesWorker>;
using ScriptedRevert = test::ScriptedWorker<RevertMovesWorker>;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

// The tab in a window with a run coordinator, as the main window holds it. Every
// worker is the real one run through a script, so that a test can hold it at a
// gate or act at one exact point; by default the script is the real job alone.
struct Tab {
    test::HostWindow window;
    MoveDuplicatesPanel* panel;
    std::function<void(ScriptedAnalysis&)> analysis_script;
    std::function<void(ScriptedMove&)> move_script;
    std::function<void(ScriptedRevert&)> revert_script;
    QList<ScriptedAnalysis*> analyses; // valid while each is the tab's worker
    QList<ScriptedMove*> moves;
    QList<MoveDuplicatesOptions> move_options;
    QList<ScriptedRevert*> reverts;

    Tab() : panel(window.add_tab(new MoveDuplicatesPanel, QStringLiteral("Move Duplicates"))) {
        MoveDuplicatesPanel::WorkerFactories f;
        f.analysis = [this](const QStringList& dirs, bool hidden, bool ignore) {
            auto w = std::make_unique<ScriptedAnalysis>(dirs, hidden, ignore,
                                                        AnalyzeDuplicatesOptions{true});
            analysis_script ? analysis_script(*w) : void(w->run_job());
            analyses << w.get();
            return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(w));
        };
        f.move = [this](const QStringList& clean, const QStringList& compare,
                        MoveDuplicatesOptions options) {
            move_options << options;
            auto w = std::make_unique<ScriptedMove>(clean, compare, std::move(options));
            move_script ? move_script(*w) : void(w->run_job());
            moves << w.get();
            return std::unique_ptr<MoveDuplicatesWorker>(std::move(w));
        };
        f.revert = [this](const RunSummary& record) {
            auto w = std::make_unique<ScriptedRevert>(record);
            revert_script ? revert_script(*w) : void(w->run_job());
            reverts << w.get();
            return std::unique_ptr<RevertMovesWorker>(std::move(w));
        };
        panel->set_worker_factories(std::move(f));
        window.show();
    }

    void within(const QStringList& clean) {
        panel->mode_same_dir()->setChecked(true);
        panel->dirs_to_clean()->set_directories(clean);
    }
    void between(const QStringList& clean, const QStringList& reference) {
        panel->mode_between_dirs()->setChecked(true);
        panel->dirs_to_clean()->set_directories(clean);
        panel->dirs_to_compare()->set_directories(reference);
    }
    void click_move() { QTest::mouseClick(panel->move_button(), Qt::LeftButton); }
    void click_cancel() { QTest::mouseClick(panel->progress()->cancel_button(), Qt::LeftButton); }
    void wait_for_end() { QTRY_VERIFY_WITH_TIMEOUT(!panel->run().under_way(), 20000); }
    QStringList log() const { return panel->log_lines(); }
    QString strip_outcome() const {
        const QStringList lines = panel->progress()->log_lines();
        return lines.isEmpty() ? QString() : lines.last().section(QStringLiteral("] "), 1);
    }
};

// What the user ticks in the chooser, and how the chooser is answered.
enum class Answer { MOVE, MOVE_UNTICKING_REMOVE, LEAVE, SKIP, CANCEL_RUN, CLOSE };

InternalDuplicatesDialog* chooser_of(QWidget* modal) {
    return qobject_cast<InternalDuplicatesDialog*>(modal);
}

// Keeps the shortest path of every set and ticks the others.
void tick_all_but_shortest(QWidget* modal) {
    QVERIFY(chooser_of(modal) != nullptr);
    chooser_of(modal)->keep_in_every_set(KeepRule::SHORTEST_PATH);
}

// Queues the chooser's answer (and the move's own confirmation after it).
void queue_answer(ModalAnswerer& answers, Answer answer, MoveDuplicatesPanel* panel) {
    switch (answer) {
    case Answer::MOVE:
        answers
            .then(ModalAnswerer::with(tick_all_but_shortest,
                                      ModalAnswerer::click("Move Selected Aside")))
            .then(ModalAnswerer::click("Yes"));
        return;
    case Answer::MOVE_UNTICKING_REMOVE:
        // The box is read when step 2's worker is made, after the chooser.
        answers
            .then(ModalAnswerer::with(
                [panel](QWidget* modal) {
                    panel->remove_empty_folders_checkbox()->setChecked(false);
                    tick_all_but_shortest(modal);
                },
                ModalAnswerer::click("Move Selected Aside")))
            .then(ModalAnswerer::click("Yes"));
        return;
    case Answer::LEAVE:
        answers.then(ModalAnswerer::click("Leave As Is"));
        return;
    case Answer::SKIP:
        answers.then(ModalAnswerer::click("Skip"));
        return;
    case Answer::CANCEL_RUN:
        answers.then(ModalAnswerer::click("Cancel Run"));
        return;
    case Answer::CLOSE:
        answers.then(&test::close_by_title_bar);
        return;
    }
}

// A real run of the tab as set up, every copy the chooser offers moved aside.
void move_everything_offered(Tab& tab) {
    ModalAnswerer answers;
    queue_answer(answers, Answer::MOVE, tab.panel);
    tab.click_move();
    tab.wait_for_end();
}

// Within one set: two sets of copies, a unique file and an empty one.
void make_within_tree(test::TempTree& t) {
    t.write("clean/a.txt", "alpha");
    t.write("clean/sub/a.txt", "alpha");
    t.write("clean/sub/deep/a copy.txt", "alpha");
    t.write("clean/b.txt", "bravo");
    t.write("clean/old/b.txt", "bravo");
    t.write("clean/unique.txt", "unique");
    t.write("clean/empty.txt", "");
}

void make_unique_tree(test::TempTree& t) {
    t.write("clean/a.txt", "alpha");
    t.write("clean/b.txt", "bravo");
    t.write("clean/empty.txt", "");
}

// Between two sets: one copy inside the set to clean, one content in the reference.
void make_between_tree(test::TempTree& t, bool internal_copy = true) {
    t.write("clean/photo.jpg", "P1");
    if (internal_copy) {
        t.write("clean/copy/photo.jpg", "P1");
    } else {
        t.write("clean/copy/other.jpg", "P2");
    }
    t.write("clean/song.mp3", "S1");
    t.write("clean/only.txt", "O1");
    t.write("ref/song.mp3", "S1");
    t.write("ref/other.txt", "X");
}

// Every file's bytes, wherever it went, the marker notes left out: nothing lost.
QStringList contents_of(const test::TempTree& t) {
    QStringList out;
    const auto snap = t.snapshot();
    for (auto it = snap.begin(); it != snap.end(); ++it) {
        if (it.value() != QStringLiteral("<folder>") && !it.key().endsWith(NOTE)) {
            out << it.value().section(u' ', 0, 0);
        }
    }
    out.sort();
    return out;
}

QStringList history_files() {
    return QDir(history_dir()).entryList({"*.jsonl"}, QDir::Files); // the run files
}

// Every line as expected; "@" stands for the root of the tree, and the last
// expected line is a pattern for the end line.
void compare_log(const QStringList& actual, QStringList expected, const QString& root) {
    for (QString& line : expected) {
        line.replace(u'@', root);
    }
    const QString end = expected.takeLast();
    QVERIFY2(actual.size() == expected.size() + 1,
             qPrintable(actual.join(u'\n') + QStringLiteral("\n-- expected --\n") +
                        expected.join(u'\n') + u'\n' + end));
    QCOMPARE(actual.mid(0, expected.size()), expected);
    QVERIFY2(QRegularExpression(QStringLiteral("^") + end + QStringLiteral("$"))
                 .match(actual.last())
                 .hasMatch(),
             qPrintable(actual.last()));
}

const QString FINISHED = QStringLiteral("Move finished in \\d+(ms|\\.\\d\\ds)");
QString cancelled(const QString& kept) {
    return QStringLiteral("Move cancelled after \\d+(ms|\\.\\d\\ds) \u2014 ") + kept;
}

// Runs `call` on the GUI thread ahead of every signal already queued there: a
// worker posts it right after its result, so the tab sees the call first.
class AheadOfQueue : public QObject {
public:
    explicit AheadOfQueue(std::function<void()> call) : call_(std::move(call)) {}
    void post() {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            call_();
            return true;
        }
        return QObject::event(e);
    }

private:
    std::function<void()> call_;
};

// A tab that reaches the second step without its reference set, as no path of
// the interface can.
class ReachingPanel : public MoveDuplicatesPanel {
public:
    void start_between_without_reference() {
        run().take_folders(dirs_to_clean()->get_directories(), std::nullopt);
        begin_moves(QStringLiteral("Starting analysis of input directories\u2026"),
                    MoveRun::Flow::BETWEEN);
    }
};

} // namespace

class TestMoveDuplicatesPanel : public QObject {
    Q_OBJECT
    std::unique_ptr<test::PerUserFolders> folders_;

private Q_SLOTS:
    void init() {
        test::theme_at_zoom(1.0);
        folders_ = std::make_unique<test::PerUserFolders>();
        set_skip_remove_confirm(true);
    }
    void cleanup() { folders_.reset(); }

    // --- the panel --------------------------------------------------------------------

    void a_fresh_tab() {
        MoveDuplicatesPanel panel;
        QVERIFY(panel.mode_same_dir()->isChecked());
        QVERIFY(!panel.mode_between_dirs()->isChecked());
        QCOMPARE(panel.mode_same_dir()->text(),
                 QString("Move duplicates aside within same directories"));
        QCOMPARE(panel.mode_same_dir()->toolTip(),
                 QString("Find and move aside duplicate files within the 'Move Duplicates Aside "
                         "From' directories"));
        QCOMPARE(panel.mode_between_dirs()->text(),
                 QString("Move duplicates aside between directories"));
        QCOMPARE(panel.mode_between_dirs()->toolTip(),
                 QString("Move aside files from 'Move Duplicates Aside From' that exist in "
                         "'Compare Against'"));
        QVERIFY(panel.card_reference()->isHidden());
        QCOMPARE(panel.card_reference()->label()->text(), QString("COMPARE AGAINST (REFERENCE)"));
        QVERIFY(!panel.include_hidden_checkbox()->isChecked());
        QVERIFY(panel.use_ignore_list_checkbox()->isChecked());
        QVERIFY(panel.remove_empty_folders_checkbox()->isChecked());
        QCOMPARE(panel.include_hidden_checkbox()->text(), QString("Include hidden files"));
        QCOMPARE(panel.use_ignore_list_checkbox()->text(),
                 QString("Ignore common files (ignore list)"));
        QCOMPARE(panel.use_ignore_list_checkbox()->toolTip(),
                 QString("Ignore common files like __init__.py, .DS_Store, Thumbs.db, "
                         "Zone.Identifier, etc."));
        QCOMPARE(panel.remove_empty_folders_checkbox()->text(), QString("Remove empty folders"));
        QCOMPARE(panel.remove_empty_folders_checkbox()->toolTip(),
                 QString("After moving, remove folders left with no files inside the 'Move "
                         "Duplicates Aside From' directories"));
        QCOMPARE(panel.move_button()->text(), QString("Move Duplicates Aside"));
        QVERIFY(panel.move_button()->isEnabled());
        QVERIFY(panel.progress()->isHidden());
        QVERIFY(panel.log_display()->isReadOnly());
        QVERIFY(panel.log_lines().isEmpty());
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(panel.run().history() == nullptr);
        QCOMPARE(panel.run().subject(), QString("Move"));
        QVERIFY(panel.dirs_to_clean()->get_directories().isEmpty());
        QVERIFY(panel.dirs_to_compare()->get_directories().isEmpty());

        QStringList cards;
        for (Card* card : panel.findChildren<Card*>()) {
            cards << card->label()->text();
        }
        QCOMPARE(cards, QStringList({"OPERATION MODE", "OPTIONS", "MOVE DUPLICATES ASIDE FROM",
                                     "COMPARE AGAINST (REFERENCE)", "OPERATION LOG"}));
        QStringList hints;
        for (HintLine* hint : panel.findChildren<HintLine*>()) {
            hints << hint->label()->text();
        }
        QCOMPARE(hints, QStringList({"Files are compared by <b>content</b>, not filename.",
                                     "No files are deleted \u2014 duplicates are moved aside to a "
                                     "<b>/duplicates</b> folder you can review or restore."}));
    }

    void switching_the_mode_only_shows_or_hides_the_reference() {
        test::HostWindow window;
        auto* panel = window.add_tab(new MoveDuplicatesPanel, "Move Duplicates");
        window.show();
        panel->dirs_to_compare()->set_directories({"/ref/one", "/ref/two"});
        panel->dirs_to_clean()->set_directories({"/clean"});
        panel->log_display()->setPlainText("an earlier run's line");
        QCOMPARE(panel->card_reference()->isVisible(), false);

        panel->mode_between_dirs()->setChecked(true);
        QVERIFY(panel->card_reference()->isVisible());
        QTRY_VERIFY(panel->card_reference()->x() >
                    panel->dirs_to_clean()->mapTo(panel, QPoint()).x());
        panel->mode_same_dir()->setChecked(true);
        QVERIFY(!panel->card_reference()->isVisible());
        panel->mode_between_dirs()->setChecked(true);

        QCOMPARE(panel->dirs_to_compare()->get_directories(),
                 QStringList({"/ref/one", "/ref/two"}));
        QCOMPARE(panel->dirs_to_clean()->get_directories(), QStringList({"/clean"}));
        QCOMPARE(panel->log_lines(), QStringList({"an earlier run's line"}));
        QVERIFY(panel->use_ignore_list_checkbox()->isChecked());
        QCOMPARE(panel->move_button()->text(), QString("Move Duplicates Aside"));
    }

    void at_zoom_one_and_a_half_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("log_height");
        QTest::addColumn<int>("gap");
        QTest::newRow("1.0") << 1.0 << 120 << 14;
        QTest::newRow("1.5") << 1.5 << 180 << 21;
    }
    void at_zoom_one_and_a_half() {
        QFETCH(double, zoom);
        QFETCH(int, log_height);
        QFETCH(int, gap);
        test::theme_at_zoom(zoom);
        test::HostWindow window;
        auto* panel = window.add_tab(new MoveDuplicatesPanel, "Move Duplicates");
        panel->mode_between_dirs()->setChecked(true);
        // Wide enough for the cards to stand side by side at either zoom.
        window.resize(1800, 900);
        window.show();
        apply_scale(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(panel->log_display()->height() >= log_height);
        QCOMPARE(panel->log_display()->minimumHeight(), log_height);
        const QList<Card*> cards = panel->findChildren<Card*>();
        auto card_titled = [&](const QString& title) -> Card* {
            for (Card* c : cards) {
                if (c->label()->text() == title) {
                    return c;
                }
            }
            return nullptr;
        };
        Card* mode = card_titled("OPERATION MODE");
        Card* options = card_titled("OPTIONS");
        Card* source = card_titled("MOVE DUPLICATES ASIDE FROM");
        QCOMPARE(options->x() - (mode->x() + mode->width()), gap);
        QCOMPARE(panel->card_reference()->x() - (source->x() + source->width()), gap);
    }

    // --- before a run -----------------------------------------------------------------

    void checks_refuse_and_change_nothing_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<QStringList>("clean"); // "@" stands for the tree's root
        QTest::addColumn<QStringList>("reference");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        const QString none = "No directories selected";
        QTest::newRow("within, nothing to clean")
            << false << QStringList() << QStringList() << none
            << "Please select at least one directory to move duplicates aside from.";
        const QString both = "Please select directories for both 'Move Duplicates Aside From' "
                             "and 'Compare Against'.";
        QTest::newRow("between, no reference")
            << true << QStringList{"@/clean"} << QStringList() << none << both;
        QTest::newRow("between, nothing to clean")
            << true << QStringList() << QStringList{"@/ref"} << none << both;
        QTest::newRow("a missing folder")
            << false << QStringList{"@/gone"} << QStringList() << "Folders not found"
            << "";
        QTest::newRow("nested folders")
            << false << QStringList{"@/clean", "@/clean/sub"} << QStringList() << "Nested folders"
            << "";
        QTest::newRow("overlapping sets")
            << true << QStringList{"@/clean"} << QStringList{"@/clean/sub"} << "Overlapping folders"
            << "";
    }
    void checks_refuse_and_change_nothing() {
        QFETCH(bool, between);
        QFETCH(QStringList, clean);
        QFETCH(QStringList, reference);
        QFETCH(QString, title);
        QFETCH(QString, heading);
        test::TempTree t;
        make_within_tree(t);
        t.mkdir("ref");
        for (QString& d : clean) {
            d.replace(u'@', t.root());
        }
        for (QString& d : reference) {
            d.replace(u'@', t.root());
        }
        Tab tab;
        between ? tab.between(clean, reference) : tab.within(clean);
        tab.panel->log_display()->setPlainText("the last run's line");
        const auto before = t.snapshot();
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        tab.click_move();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, title);
        if (!heading.isEmpty()) {
            QVERIFY(answers.last().texts.contains(heading));
        }
        QCOMPARE(tab.log(), QStringList{"the last run's line"});
        QVERIFY(tab.panel->move_button()->isEnabled());
        QVERIFY(!tab.panel->run().under_way());
        QVERIFY(tab.panel->run().history() == nullptr);
        QVERIFY(tab.analyses.isEmpty());
        QVERIFY(tab.panel->progress()->isHidden());
        QVERIFY(history_files().isEmpty());
        QCOMPARE(t.snapshot(), before);
        QCOMPARE(*tab.panel->run().dirs_clean(), clean); // taken before the checks
    }

    // Another volume mounted where the duplicates folder goes could take no
    // file by rename: the tab says so before any analysis, in both modes, and
    // nothing is written into the mount.
    void a_duplicates_folder_on_another_mount_is_refused_before_the_analysis_data() {
        QTest::addColumn<bool>("between");
        QTest::newRow("within") << false;
        QTest::newRow("between") << true;
    }
    void a_duplicates_folder_on_another_mount_is_refused_before_the_analysis() {
        QFETCH(bool, between);
        if (::geteuid() != 0) {
            QSKIP("mounting needs root");
        }
        test::TempTree t;
        make_within_tree(t);
        t.mkdir("ref");
        const QString at = t.mkdir("clean/duplicates");
        const test::FileSystemMount mount("tmpfs", "size=1m", at);
        QVERIFY2(mount.ok(), qPrintable(mount.why()));
        Tab tab;
        between ? tab.between({t.path("clean")}, {t.path("ref")}) : tab.within({t.path("clean")});
        const auto before = t.snapshot();
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        tab.click_move();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, QString("Duplicates folder on another drive"));
        QVERIFY2(answers.last().texts.join(u'\n').contains(at +
                                                           " is another drive or volume "
                                                           "mounted inside " +
                                                           t.path("clean")),
                 qPrintable(answers.last().texts.join(u'\n')));
        QVERIFY(!tab.panel->run().under_way());
        QVERIFY(tab.analyses.isEmpty());
        QVERIFY(history_files().isEmpty());
        QCOMPARE(t.snapshot(), before);
        QVERIFY(
            QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    void the_confirmation_names_the_folders_and_no_declines_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("within") << false << "This will find and move aside duplicate files within:"
                                << QStringList{"@/A", "@/B"};
        QTest::newRow("between") << true
                                 << "This will move duplicate files aside to a /duplicates folder "
                                    "from:\n@/A\n@/B\n\nwhen the same content already exists in:"
                                 << QStringList{"@/R"};
    }
    void the_confirmation_names_the_folders_and_no_declines() {
        QFETCH(bool, between);
        QFETCH(QString, lead);
        QFETCH(QStringList, listed);
        set_skip_remove_confirm(false);
        test::TempTree t;
        t.mkdir("A");
        t.mkdir("B");
        t.mkdir("R");
        lead.replace(u'@', t.root());
        for (QString& d : listed) {
            d.replace(u'@', t.root());
        }
        Tab tab;
        const QStringList clean{t.path("A"), t.path("B")};
        between ? tab.between(clean, {t.path("R")}) : tab.within(clean);
        tab.panel->log_display()->setPlainText("kept");
        ModalAnswerer answers(ModalAnswerer::click("No"));
        tab.click_move();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, QString("Confirm Move Aside"));
        QVERIFY2(answers.last().texts.contains(lead), qPrintable(answers.last().texts.join('|')));
        for (const QString& folder : listed) {
            QVERIFY2(answers.last().texts.join(u'\n').contains(folder), qPrintable(folder));
        }
        QCOMPARE(tab.log(), QStringList{"kept"});
        QVERIFY(!tab.panel->run().under_way());
        QVERIFY(tab.analyses.isEmpty());
    }

    void another_tab_busy_changes_nothing() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        auto* other = tab.window.add_tab(new test::ScriptedPanel, "Analyze Duplicates");
        auto busy = std::make_unique<test::ScriptedWorker<>>();
        busy->gate().send_result();
        auto* gated = other->run(std::move(busy));
        QTRY_VERIFY(other->worker()->isRunning());
        tab.within({t.path("clean")});
        tab.panel->log_display()->setPlainText("kept");
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        tab.click_move();
        QCOMPARE(answers.count(), 1);
        QVERIFY(answers.last().contains("Analyze Duplicates"));
        QVERIFY(!tab.panel->run().dirs_clean().has_value());
        QCOMPARE(tab.log(), QStringList{"kept"});
        QVERIFY(tab.analyses.isEmpty());
        gated->open_gate();
        QTRY_VERIFY(!other->run().under_way());
    }

    // --- the move flows ---------------------------------------------------------------

    void move_runs_end_to_end_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<int>(
            "tree"); // 0 copies, 1 no copies, 2 between, 3 between without an inner copy
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("moved"); // relative to the set to clean
        QTest::addColumn<QString>("outcome");
        const QString found = "Found 2 sets of duplicate files.";
        const QString empty = "1 empty file not compared.";
        QTest::newRow("within, moved")
            << false << 0 << int(Answer::MOVE)
            << QStringList{"Starting analysis for duplicates within directories\u2026",
                           found,
                           empty,
                           "Moving 3 duplicate files aside to the 'duplicates' folder\u2026",
                           "Moved 3 files aside to the 'duplicates' folder.",
                           "Removed 3 empty folders.",
                           FINISHED}
            << QStringList{"sub/a.txt", "sub/deep/a copy.txt", "old/b.txt"} << "Completed";
        QTest::newRow("within, Leave As Is")
            << false << 0 << int(Answer::LEAVE)
            << QStringList{"Starting analysis for duplicates within directories\u2026", found,
                           empty, "Duplicates left as is.", FINISHED}
            << QStringList() << "Completed";
        QTest::newRow("within, chooser closed")
            << false << 0 << int(Answer::CLOSE)
            << QStringList{"Starting analysis for duplicates within directories\u2026", found,
                           empty, "Duplicates left as is.", FINISHED}
            << QStringList() << "Completed";
        QTest::newRow("within, nothing found")
            << false << 1 << int(Answer::MOVE)
            << QStringList{"Starting analysis for duplicates within directories\u2026",
                           "No duplicate files found.", empty, FINISHED}
            << QStringList() << "Completed";

        const QString start = "Starting analysis of input directories\u2026";
        const QString inner = "Found 1 sets of duplicate files in input directories.";
        const QString step2 = "Starting to move duplicates aside\u2026";
        const QString skipped_ours = "Skipped Mervak's duplicates folder (@/clean/duplicates).";
        QTest::newRow("between, moved in both steps")
            << true << 2 << int(Answer::MOVE)
            << QStringList{start,
                           inner,
                           "Moving 1 duplicate files aside to the 'duplicates' folder\u2026",
                           "Moved 1 file aside to the 'duplicates' folder.",
                           step2,
                           skipped_ours,
                           "Moved 1 file aside to the 'duplicates' folder.",
                           "Removed 1 empty folder.",
                           FINISHED}
            << QStringList{"copy/photo.jpg", "song.mp3"} << "Completed";
        QTest::newRow("between, box unticked in the chooser")
            << true << 2 << int(Answer::MOVE_UNTICKING_REMOVE)
            << QStringList{start,
                           inner,
                           "Moving 1 duplicate files aside to the 'duplicates' folder\u2026",
                           "Moved 1 file aside to the 'duplicates' folder.",
                           step2,
                           skipped_ours,
                           "Moved 1 file aside to the 'duplicates' folder.",
                           FINISHED}
            << QStringList{"copy/photo.jpg", "song.mp3"} << "Completed";
        QTest::newRow("between, Skip")
            << true << 2 << int(Answer::SKIP)
            << QStringList{start,
                           inner,
                           "Duplicates left as is.",
                           step2,
                           "Moved 1 file aside to the 'duplicates' folder.",
                           "Removed 0 empty folders.",
                           FINISHED}
            << QStringList{"song.mp3"} << "Completed";
        QTest::newRow("between, no inner copies")
            << true << 3 << int(Answer::MOVE)
            << QStringList{start,
                           "No internal duplicates found in input directories.",
                           step2,
                           "Moved 1 file aside to the 'duplicates' folder.",
                           "Removed 0 empty folders.",
                           FINISHED}
            << QStringList{"song.mp3"} << "Completed";
        QTest::newRow("between, Cancel Run")
            << true << 2 << int(Answer::CANCEL_RUN)
            << QStringList{start, inner, cancelled("nothing was moved")} << QStringList()
            << "Cancelled";
        QTest::newRow("between, chooser closed")
            << true << 2 << int(Answer::CLOSE)
            << QStringList{start, inner, cancelled("nothing was moved")} << QStringList()
            << "Cancelled";
    }
    void move_runs_end_to_end() {
        QFETCH(bool, between);
        QFETCH(int, tree);
        QFETCH(int, answer);
        QFETCH(QStringList, log);
        QFETCH(QStringList, moved);
        QFETCH(QString, outcome);
        test::TempTree t;
        switch (tree) {
        case 0:
            make_within_tree(t);
            break;
        case 1:
            make_unique_tree(t);
            break;
        default:
            make_between_tree(t, tree == 2);
        }
        const auto before = t.snapshot();
        const QStringList contents = contents_of(t);
        Tab tab;
        const QString clean = t.path("clean");
        between ? tab.between({clean}, {t.path("ref")}) : tab.within({clean});
        ModalAnswerer answers;
        queue_answer(answers, Answer(answer), tab.panel);
        tab.click_move();
        QVERIFY(tab.panel->run().under_way());
        QVERIFY(!tab.panel->move_button()->isEnabled());
        tab.wait_for_end();

        compare_log(tab.log(), log, t.root());
        QCOMPARE(tab.strip_outcome(), outcome);
        QVERIFY(tab.panel->move_button()->isEnabled());
        QVERIFY(tab.panel->progress()->isHidden());
        QVERIFY(tab.panel->worker() == nullptr);
        QVERIFY(tab.panel->run().history() == nullptr);
        QCOMPARE(tab.window.status(), READY);

        // On disk: each moved copy under "duplicates" with its bytes, beside the
        // note; nothing else moved; no byte lost.
        for (const QString& rel : moved) {
            QVERIFY2(!t.exists("clean/" + rel), qPrintable(rel));
            const QString bytes = before.value("clean/" + rel).section(u' ', 0, 0);
            QCOMPARE(t.read("clean/duplicates/" + rel), QByteArray::fromHex(bytes.toLatin1()));
        }
        QCOMPARE(t.exists("clean/duplicates/" + NOTE), !moved.isEmpty());
        QCOMPARE(contents_of(t), contents);
        if (moved.isEmpty()) {
            QCOMPARE(t.snapshot(), before);
        }

        // The history: one run holding exactly those moves, or no file at all.
        const QList<RunSummary> runs = list_runs();
        if (moved.isEmpty()) {
            QVERIFY(history_files().isEmpty());
            return;
        }
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].roots, QStringList{clean});
        QCOMPARE(runs[0].move_count, moved.size());
        const Run run = *load_run(runs[0].path);
        QStringList sources;
        for (const auto& [source, destination] : run.moves) {
            sources << QDir(clean).relativeFilePath(source);
            QCOMPARE(destination, clean + "/duplicates/" + QDir(clean).relativeFilePath(source));
        }
        sources.sort();
        moved.sort();
        QCOMPARE(sources, moved);
        // Every mover wrote into the run's history; the chooser's sets went along
        // with the chosen copies, and a discovery run found its own.
        for (const MoveDuplicatesOptions& o : tab.move_options) {
            QVERIFY(o.history != nullptr);
            QCOMPARE(o.sets.has_value(), o.paths_to_move.has_value());
        }
    }

    // What the mover kept (an expectation per move, the sets, the paths) is
    // freed on a pooled thread once the run has ended, never in the window's
    // turn; the tab may be closed meanwhile, and nothing is told to it.
    void a_runs_end_frees_what_its_mover_kept_off_the_window_thread() {
        test::TempTree t;
        make_within_tree(t);
        const QStringList contents = contents_of(t);
        QSemaphore tab_gone;
        std::atomic<QThread*> freed_on{nullptr};
        MoveDuplicatesWorker::set_let_go_hook_for_testing([&] {
            if (freed_on.exchange(QThread::currentThread()) == nullptr) {
                tab_gone.acquire(); // held here until the tab is gone
            }
        });
        auto tab = std::make_unique<Tab>();
        tab->within({t.path("clean")});
        ModalAnswerer answers;
        queue_answer(answers, Answer::MOVE, tab->panel);
        tab->click_move();
        tab->wait_for_end();
        QCOMPARE(tab->strip_outcome(), QString("Completed"));
        QVERIFY(t.exists("clean/duplicates/sub/a.txt"));
        QTRY_VERIFY(freed_on.load() != nullptr);
        QVERIFY(freed_on.load() != QThread::currentThread());
        // The window goes while the freeing waits; it then goes on, alone.
        tab.reset();
        tab_gone.release();
        wait_for_work_left_elsewhere();
        MoveDuplicatesWorker::set_let_go_hook_for_testing({});
        QCOMPARE(contents_of(t), contents);
    }

    // Through the real window: the Select button's menu, the folder submenu
    // opened from the keyboard, a filter typed and Return; every copy outside the
    // chosen folder moves aside, the folder's own stay, and the disk says so.
    void a_folder_chosen_in_the_folder_list_keeps_its_copies() {
        test::TempTree t;
        const QString kept = QStringLiteral("clean/Tom & Jerry 🎄 “best”");
        t.write(kept + "/a.txt", "alpha");
        t.write("clean/a.txt", "alpha");
        t.write("clean/Café/a.txt", "alpha");
        t.write(kept + "/b.txt", "bravo");
        t.write("clean/Café/b.txt", "bravo");
        t.write("clean/c.txt", "charlie"); // a set with no copy in the folder
        t.write("clean/Café/c.txt", "charlie");
        Tab tab;
        tab.within({t.path("clean")});
        QStringList listed;
        ModalAnswerer answers;
        answers
            .then(ModalAnswerer::with(
                [&listed](QWidget* modal) {
                    InternalDuplicatesDialog* chooser = chooser_of(modal);
                    QVERIFY(chooser != nullptr);
                    FolderMenu* folders = folder_menu(chooser->keep_rules_button);
                    QTRY_VERIFY(folders->listed());
                    // Acts inside the menu's own loop, which the click opens.
                    QTimer::singleShot(0, [&listed, folders] {
                        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                        QVERIFY(menu != nullptr);
                        menu->setActiveAction(folders->menuAction());
                        QTest::keyClick(menu, Qt::Key_Right);
                        QTRY_VERIFY(folders->isVisible());
                        listed = folders->entries();
                        QTRY_COMPARE(QApplication::focusWidget(), folders->filter_field());
                        QTest::keyClicks(folders->filter_field(), QStringLiteral("jerry"));
                        QTest::keyClick(folders->filter_field(), Qt::Key_Return);
                    });
                    QTest::mouseClick(chooser->keep_rules_button, Qt::LeftButton);
                    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
                    QCOMPARE(chooser->count_label->text(), QStringLiteral("3 of 7 files selected"));
                },
                ModalAnswerer::click("Move Selected Aside")))
            .then(ModalAnswerer::click("Yes"));
        tab.click_move();
        tab.wait_for_end();
        QCOMPARE(listed, (QStringList{t.path("clean"), t.path("clean/Café"), t.path(kept)}));
        for (const QString& rel : {kept + "/a.txt", kept + "/b.txt", QStringLiteral("clean/c.txt"),
                                   QStringLiteral("clean/Café/c.txt")}) {
            QVERIFY2(t.exists(rel), qPrintable(rel));
        }
        for (const QString& rel : {QStringLiteral("a.txt"), QStringLiteral("Café/a.txt"),
                                   QStringLiteral("Café/b.txt")}) {
            QVERIFY2(!t.exists("clean/" + rel), qPrintable(rel));
            QVERIFY2(t.exists("clean/duplicates/" + rel), qPrintable(rel));
        }
    }

    // The chooser that the analysis' result brings waits while the user
    // answers another dialog, and opens once that one has closed. It opens
    // without a loop of its own: this test's own code reads the run while the
    // chooser is up, then answers it through its buttons, and the run goes on.
    void the_chooser_waits_for_the_open_dialog_then_opens_without_a_loop_of_its_own() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        tab.analysis_script = [](ScriptedAnalysis& w) { w.gate().run_job(); };
        tab.click_move();
        QTRY_COMPARE(tab.analyses.size(), 1);
        const auto chooser_shown = [&tab] {
            auto* chooser = tab.panel->findChild<InternalDuplicatesDialog*>();
            return chooser != nullptr && chooser->isVisible();
        };

        // The user reads a box while the analysis ends behind it.
        bool awaited_under_the_box = false;
        bool shown_under_the_box = true;
        {
            ModalAnswerer answers;
            answers.then([&](QWidget* box) {
                tab.analyses.last()->open_gate();
                awaited_under_the_box =
                    QTest::qWaitFor([&] { return tab.panel->run().awaiting_answer(); }, 10000);
                QCoreApplication::processEvents();
                shown_under_the_box = chooser_shown();
                ModalAnswerer::accept()(box);
            });
            show_info(&tab.window, "Something else", "The user reads this.");
            QCOMPARE(answers.count(), 1);
        }
        QVERIFY(awaited_under_the_box);
        QVERIFY(!shown_under_the_box);

        QTRY_VERIFY(chooser_shown());
        auto* chooser = tab.panel->findChild<InternalDuplicatesDialog*>();
        // No event loop runs below this code: the slot that opened it returned.
        QCOMPARE(QThread::currentThread()->loopLevel(), 0);
        QCOMPARE(chooser->windowModality(), Qt::WindowModal);
        QCOMPARE(tab.panel->run().stage(), MoveRun::Stage::CHOOSING);
        QVERIFY(tab.panel->run().under_way());
        QVERIFY(tab.panel->run().awaiting_answer());
        QVERIFY(tab.panel->run().busy());
        QVERIFY(!tab.panel->worker()->isRunning()); // its job is done; the tab still works
        QVERIFY(!tab.panel->move_button()->isEnabled());
        QVERIFY(tab.window.coordinator->running_panel() == tab.panel);
        QCOMPARE(tab.log().last(), QString("1 empty file not compared."));

        chooser->keep_in_every_set(KeepRule::SHORTEST_PATH);
        ModalAnswerer::click("Move Selected Aside")(chooser);
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr &&
                    QApplication::activeModalWidget() != chooser);
        QWidget* confirm = QApplication::activeModalWidget();
        QCOMPARE(confirm->windowTitle(), QString("Confirm Move"));
        QVERIFY(tab.panel->run().awaiting_answer()); // the chooser is not answered yet
        ModalAnswerer::click("Yes")(confirm);
        tab.wait_for_end();

        compare_log(tab.log(),
                    {"Starting analysis for duplicates within directories\u2026",
                     "Found 2 sets of duplicate files.", "1 empty file not compared.",
                     "Moving 3 duplicate files aside to the 'duplicates' folder\u2026",
                     "Moved 3 files aside to the 'duplicates' folder.", "Removed 3 empty folders.",
                     FINISHED},
                    t.root());
        QCOMPARE(tab.strip_outcome(), QString("Completed"));
        for (const QString rel : {"sub/a.txt", "sub/deep/a copy.txt", "old/b.txt"}) {
            QVERIFY2(!t.exists("clean/" + rel), qPrintable(rel));
            QVERIFY2(t.exists("clean/duplicates/" + rel), qPrintable(rel));
        }
        QVERIFY(t.exists("clean/a.txt"));
        QVERIFY(t.exists("clean/b.txt"));
        QCOMPARE(list_runs().size(), 1);
        QCOMPARE(list_runs().first().move_count, 3);
    }

    void the_history_is_named_after_the_start_of_the_run() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        tab.analysis_script = [](ScriptedAnalysis& w) { w.gate().run_job(); };
        const TimePoint before = current_time();
        tab.click_move();
        const TimePoint after = current_time();
        MoveHistory* history = tab.panel->run().history();
        QVERIFY(history != nullptr);
        QVERIFY(history->started() >= before && history->started() <= after);
        const QString stamp = format_file_stamp(history->started());
        QVERIFY(history_files().isEmpty()); // nothing recorded yet
        ModalAnswerer answers;
        queue_answer(answers, Answer::MOVE, tab.panel);
        tab.analyses.last()->open_gate();
        tab.wait_for_end();
        QCOMPARE(history_files(), QStringList{stamp + ".jsonl"});
    }

    void a_revert_from_the_dialog_restores_the_tree_exactly() {
        test::TempTree t;
        make_between_tree(t);
        const auto before = t.snapshot();
        Tab tab;
        tab.between({t.path("clean")}, {t.path("ref")});
        move_everything_offered(tab);
        QVERIFY(t.snapshot() != before);

        auto* dialog = new RevertMovesDialog(&tab.window);
        QTRY_COMPARE(dialog->runs.size(), 1); // read off the window thread
        ModalAnswerer answers(ModalAnswerer::click("Revert Selected"));
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        const RunSummary chosen = *dialog->chosen;
        delete dialog;
        tab.panel->start_revert(chosen);
        QCOMPARE(tab.panel->run().subject(), QString("Restore"));
        QVERIFY(!tab.panel->move_button()->isEnabled());
        tab.wait_for_end();

        compare_log(tab.log(),
                    {"Reverting the run from " + format_run_start(chosen) + "\u2026",
                     "Restored 2 files to their original locations.",
                     "Removed 2 emptied duplicates folders.",
                     "Restore finished in \\d+(ms|\\.\\d\\ds)"},
                    t.root());
        QCOMPARE(t.snapshot(), before);
        QCOMPARE(tab.strip_outcome(), QString("Completed"));
        // The revert recorded nothing of its own, and marked the run.
        QCOMPARE(history_files().size(), 1);
        QVERIFY(list_runs().first().is_reverted());
        QCOMPARE(tab.panel->run().subject(), QString("Restore"));
    }

    // --- a stopped run ----------------------------------------------------------------

    void late_signals_of_a_stopped_run_data() {
        QTest::addColumn<int>("when");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("moved"); // files left in the duplicates folders
        QTest::addColumn<int>("movers");
        QTest::addColumn<int>("choosers");
        const QString start = "Starting analysis of input directories\u2026";
        const QString inner = "Found 1 sets of duplicate files in input directories.";
        const QString moving = "Moving 1 duplicate files aside to the 'duplicates' folder\u2026";
        QTest::newRow("before the analysis ends")
            << 0 << QStringList{start, cancelled("nothing was moved")} << 0 << 0 << 0;
        QTest::newRow("the analysis result after Cancel")
            << 1 << QStringList{start, cancelled("nothing was moved")} << 0 << 0 << 0;
        QTest::newRow("during the chooser")
            << 2 << QStringList{start, inner, cancelled("nothing was moved")} << 0 << 0 << 1;
        QTest::newRow("during the chooser, the stop report queued")
            << 3 << QStringList{start, inner, cancelled("nothing was moved")} << 0 << 0 << 1;
        QTest::newRow("during the move")
            << 4 << QStringList{start, inner, moving, cancelled("nothing was moved")} << 0 << 1
            << 1;
        QTest::newRow("the move result after Cancel")
            << 5
            << QStringList{start, inner, moving, "Moved 1 file aside to the 'duplicates' folder.",
                           cancelled("1 file already moved stay in the duplicates folder")}
            << 1 << 1 << 1;
        QTest::newRow("the window's own stop of the worker")
            << 6
            << QStringList{start, inner, moving, "Moved 1 file aside to the 'duplicates' folder.",
                           cancelled("1 file already moved stay in the duplicates folder")}
            << 1 << 1 << 1;
    }
    void late_signals_of_a_stopped_run() {
        QFETCH(int, when);
        QFETCH(QStringList, log);
        QFETCH(int, moved);
        QFETCH(int, movers);
        QFETCH(int, choosers);
        test::TempTree t;
        make_between_tree(t);
        const QStringList contents = contents_of(t);
        const auto before = t.snapshot();
        Tab tab;
        tab.between({t.path("clean")}, {t.path("ref")});

        // The analysis result of this tree, found by a real analysis beforehand.
        DuplicateAnalysisResult found;
        {
            AnalyzeDuplicatesWorker probe({t.path("clean")}, false, true, {true});
            auto outcome = test::record_run<DuplicateAnalysisResult>(probe);
            QVERIFY(outcome.result);
            found = *outcome.result;
        }
        QSemaphore posted;
        AheadOfQueue cancel_first([&] {
            tab.panel->cancel_operation();
            tab.moves.last()->open_gate(); // its thread was held, so the stop was the tab's
        });
        AheadOfQueue close_first([&] {
            tab.panel->stop_for_closing();
            tab.moves.last()->open_gate();
        });
        switch (when) {
        case 0: // the job sees the stop
            tab.analysis_script = [](ScriptedAnalysis& w) {
                w.gate().send_status("Hashing files\u2026").stop_if_cancelled().run_job();
            };
            break;
        case 1: // a result that the job sends all the same
            tab.analysis_script = [found](ScriptedAnalysis& w) {
                w.gate().send_status("Hashing files\u2026").send_result(QVariant::fromValue(found));
            };
            break;
        case 3: // the analysis thread still runs while the chooser is open
            tab.analysis_script = [](ScriptedAnalysis& w) { w.run_job().gate(); };
            break;
        case 4:
            tab.move_script = [](ScriptedMove& w) { w.gate().run_job(); };
            break;
        case 5: // Cancel lands between the mover's last check and its result
            tab.move_script = [&posted, &cancel_first](ScriptedMove& w) {
                w.gate()
                    .run_job()
                    .then([&posted, &cancel_first](ScriptedMove&) {
                        cancel_first.post();
                        posted.release();
                    })
                    .gate();
            };
            break;
        case 6: // the window closes between the mover's last check and its result
            tab.move_script = [&posted, &close_first](ScriptedMove& w) {
                w.gate()
                    .run_job()
                    .then([&posted, &close_first](ScriptedMove&) {
                        close_first.post();
                        posted.release();
                    })
                    .gate();
            };
            break;
        default:
            break;
        }
        ModalAnswerer answers;
        if (when == 2 || when == 3) {
            // The chooser is answered "move" after the Cancel: its answer must start nothing.
            answers
                .then(ModalAnswerer::with(
                    [&](QWidget* modal) {
                        tab.panel->cancel_operation();
                        if (when == 3) {
                            tab.analyses.last()->open_gate();
                        }
                        tick_all_but_shortest(modal);
                    },
                    ModalAnswerer::click("Move Selected Aside")))
                .then(ModalAnswerer::click("Yes"));
        } else {
            queue_answer(answers, Answer::MOVE, tab.panel);
        }
        tab.click_move();

        if (when == 0 || when == 1) {
            QTRY_VERIFY(tab.analyses.last()->isRunning());
            tab.click_cancel();
            QCOMPARE(tab.panel->progress()->status_label()->text(), STOPPING);
            QCOMPARE(tab.window.status(), "Move Duplicates: " + STOPPING);
            QVERIFY(!tab.panel->progress()->cancel_button()->isEnabled());
            tab.analyses.last()->open_gate();
        } else if (when == 4) {
            QTRY_COMPARE(tab.moves.size(), 1);
            QTRY_VERIFY(tab.moves.last()->isRunning());
            tab.click_cancel();
            tab.moves.last()->open_gate();
        } else if (when == 5 || when == 6) {
            QTRY_COMPARE(tab.moves.size(), 1);
            tab.moves.last()->open_gate();
            // The tab's thread waits until the result (and the stop) are queued.
            posted.acquire();
        }
        tab.wait_for_end();

        compare_log(tab.log(), log, t.root());
        QCOMPARE(tab.strip_outcome(), QString("Cancelled"));
        QCOMPARE(tab.moves.size(), movers); // step 2 never started
        int chooser_count = 0;
        for (const auto& seen : answers.seen) {
            chooser_count += seen.class_name == "mervak::InternalDuplicatesDialog";
        }
        QCOMPARE(chooser_count, choosers);
        QVERIFY(!tab.window.statuses.contains("Move Duplicates: Hashing files\u2026"));
        QCOMPARE(tab.window.status(), READY);
        QCOMPARE(contents_of(t), contents);
        if (moved == 0) {
            QCOMPARE(t.snapshot(), before);
            QVERIFY(history_files().isEmpty());
        } else {
            QVERIFY(t.exists("clean/duplicates/copy/photo.jpg"));
            QVERIFY(t.exists("clean/song.mp3")); // step 2's file stayed
            QCOMPARE(list_runs().size(), 1);
            QCOMPARE(list_runs().first().move_count, moved);
        }

        // Whatever still comes, and a Cancel now, change nothing.
        const QStringList settled = tab.log();
        tab.panel->cancel_operation();
        QCoreApplication::processEvents();
        QCOMPARE(tab.log(), settled);
        QVERIFY(!tab.panel->run().under_way());
    }

    void a_stopped_revert_ends_once_with_what_is_back() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        move_everything_offered(tab);
        const RunSummary run = list_runs().first();
        QSemaphore posted;
        // Cancel lands after the job's last check: its stop report follows the result.
        AheadOfQueue cancel_first([&] {
            tab.panel->cancel_operation();
            tab.reverts.last()->open_gate();
        });
        tab.revert_script = [&posted, &cancel_first](ScriptedRevert& w) {
            w.run_job()
                .then([&posted, &cancel_first](ScriptedRevert&) {
                    cancel_first.post();
                    posted.release();
                })
                .gate();
        };
        tab.panel->start_revert(run);
        posted.acquire();
        tab.wait_for_end();
        QCoreApplication::processEvents();
        const QStringList lines = tab.log();
        QCOMPARE(lines.filter(QRegularExpression("^Restore ")).size(), 1);
        QVERIFY(lines.contains("Restored 3 files to their original locations."));
        QVERIFY2(QRegularExpression("^Restore cancelled after \\d+(ms|\\.\\d\\ds) \u2014 3 files "
                                    "already put back are in their original folders$")
                     .match(lines.last())
                     .hasMatch(),
                 qPrintable(lines.last()));
        QVERIFY(!lines.join('\n').contains("nothing was moved"));
        QVERIFY(t.exists("clean/sub/deep/a copy.txt"));
    }

    // Another Mervak program moving or reverting files holds the run lock: the
    // tab's run ends at once as failed, with the reason, and nothing moves.
    void a_run_while_another_program_runs_fails_and_changes_nothing() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        move_everything_offered(tab);
        const auto moved_tree = t.snapshot();
        const RunSummary recorded = list_runs().first();
        RunLock other;
        QCOMPARE(other.take(), RunLock::Outcome::Taken);
        {
            ModalAnswerer answers(ModalAnswerer::click("OK"));
            tab.panel->start_revert(recorded);
            tab.wait_for_end();
            QTRY_COMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Operation failed"));
            QVERIFY(answers.last().texts.contains(RunLock::HELD_ELSEWHERE));
        }
        QCOMPARE(tab.log().at(tab.log().size() - 2), "ERROR: " + RunLock::HELD_ELSEWHERE);
        QVERIFY(tab.log().last().startsWith("Restore failed after "));
        QCOMPARE(t.snapshot(), moved_tree);
        QVERIFY(!list_runs().first().is_reverted());

        // A move is refused when it starts: no analysis runs and no chooser opens.
        test::TempTree fresh;
        make_within_tree(fresh);
        const auto fresh_tree = fresh.snapshot();
        tab.within({fresh.path("clean")});
        const qsizetype analyses = tab.analyses.size();
        {
            ModalAnswerer answers(ModalAnswerer::click("OK"));
            tab.click_move();
            tab.wait_for_end();
            QTRY_COMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Operation failed"));
            QVERIFY(answers.last().texts.contains(RunLock::HELD_ELSEWHERE));
        }
        QCOMPARE(tab.analyses.size(), analyses);
        QCOMPARE(tab.log().size(), 3);
        QCOMPARE(tab.log().at(1), "ERROR: " + RunLock::HELD_ELSEWHERE);
        QVERIFY(tab.log().last().startsWith("Move failed after "));
        QCOMPARE(fresh.snapshot(), fresh_tree);
        QVERIFY(tab.panel->move_button()->isEnabled());
    }

    // Another profile's or user's run working in the folders (its locks are
    // what any process meets): the run, a move or a revert, ends as failed at
    // once, naming the folder, before any analysis; nothing moves, and its own
    // locks are let go.
    void a_run_in_folders_another_run_holds_fails_at_once_data() {
        QTest::addColumn<bool>("revert");
        QTest::newRow("a move") << false;
        QTest::newRow("a revert") << true;
    }
    void a_run_in_folders_another_run_holds_fails_at_once() {
        QFETCH(bool, revert);
        test::TempTree t;
        make_between_tree(t);
        Tab tab;
        tab.between({t.path("clean")}, {t.path("ref")});
        if (revert) {
            move_everything_offered(tab);
        }
        const auto tree = t.snapshot();
        FolderLocks other;
        QCOMPARE(other.take(FolderLocks::for_move({t.path("clean")}, {})),
                 FolderLocks::Outcome::Taken);
        const QString busy = FolderLocks::FOLDER_BUSY.arg(t.path("clean"));
        const qsizetype analyses = tab.analyses.size();
        {
            ModalAnswerer answers(ModalAnswerer::click("OK"));
            if (revert) {
                tab.panel->start_revert(list_runs().first());
            } else {
                tab.click_move();
            }
            tab.wait_for_end();
            QTRY_COMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Operation failed"));
            QVERIFY(answers.last().texts.contains(busy));
        }
        QCOMPARE(tab.analyses.size(), analyses);
        QVERIFY(tab.reverts.isEmpty());
        QCOMPARE(tab.log().size(), 3);
        QCOMPARE(tab.log().at(1), "ERROR: " + busy);
        QCOMPARE(t.snapshot(), tree);
        QVERIFY(tab.panel->move_button()->isEnabled());
        // The history's lock went with the refused run.
        RunLock history;
        QCOMPARE(history.take(), RunLock::Outcome::Taken);
    }

    // The locks are taken when the run starts and held until it ends, however
    // it ends.
    void a_run_holds_its_folders_from_its_start_to_its_end_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("completed") << false;
        QTest::newRow("cancelled") << true;
    }
    void a_run_holds_its_folders_from_its_start_to_its_end() {
        QFETCH(bool, cancel);
        test::TempTree t;
        make_between_tree(t);
        Tab tab;
        tab.between({t.path("clean")}, {t.path("ref")});
        tab.analysis_script = [](ScriptedAnalysis& w) { w.gate().run_job(); };
        tab.click_move();
        QVERIFY(tab.panel->run().under_way());
        for (const char* folder : {"clean", "ref"}) {
            FolderLocks probe;
            QCOMPARE(probe.take(FolderLocks::for_copy({t.path(folder)}, {}, {})),
                     FolderLocks::Outcome::Busy);
        }
        {
            ModalAnswerer answers;
            if (cancel) {
                tab.click_cancel();
            } else {
                queue_answer(answers, Answer::MOVE, tab.panel);
            }
            tab.analyses.last()->open_gate();
            tab.wait_for_end();
        }
        FolderLocks after;
        QCOMPARE(after.take(FolderLocks::for_move({t.path("clean")}, {t.path("ref")})),
                 FolderLocks::Outcome::Taken);
    }

    // A revert after one that stopped part way tells of the files already back,
    // so that every recorded move is accounted for.
    void a_revert_after_an_interrupted_one_tells_what_was_already_back() {
        test::TempTree t;
        make_between_tree(t);
        const auto before = t.snapshot();
        Tab tab;
        tab.between({t.path("clean")}, {t.path("ref")});
        move_everything_offered(tab);
        const RunSummary listed = list_runs().first();
        const auto moves = load_run(listed.path)->moves;
        QCOMPARE(moves.size(), 2);
        // The first revert put one file back and was killed.
        QVERIFY(QDir().mkpath(QFileInfo(moves[0].first).path()));
        QVERIFY(QFile::rename(moves[0].second, moves[0].first));

        auto* dialog = new RevertMovesDialog(&tab.window);
        QTRY_COMPARE(dialog->runs.size(), 1);
        ModalAnswerer answers(ModalAnswerer::click("Revert Selected"));
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        const RunSummary chosen = *dialog->chosen;
        delete dialog;
        tab.panel->start_revert(chosen);
        tab.wait_for_end();
        compare_log(tab.log(),
                    {"Reverting the run from " + format_run_start(chosen) + "\u2026",
                     "Restored 1 files to their original locations.",
                     "1 already in their original locations \u2014 nothing to put back.",
                     "Removed 2 emptied duplicates folders.",
                     "Restore finished in \\d+(ms|\\.\\d\\ds)"},
                    t.root());
        QCOMPARE(t.snapshot(), before);
        QVERIFY(list_runs().first().is_reverted());
    }

    void a_revert_that_cannot_start_fails_and_leaves_the_files() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        move_everything_offered(tab);
        const auto moved_tree = t.snapshot();
        tab.revert_script = [](ScriptedRevert&) { throw std::runtime_error("no thread left"); };
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        tab.panel->start_revert(list_runs().first());
        tab.wait_for_end();
        QTRY_COMPARE(answers.count(), 1);
        QVERIFY(answers.last().texts.contains("no thread left"));
        QVERIFY(QRegularExpression("^Restore failed after \\d+(ms|\\.\\d\\ds)$")
                    .match(tab.log().last())
                    .hasMatch());
        QVERIFY(tab.panel->move_button()->isEnabled());
        QCOMPARE(t.snapshot(), moved_tree);
        QVERIFY(!list_runs().first().is_reverted());
    }

    // The run file changed between the list and the revert (another window went
    // on with it): the revert ends failed with the reason, and nothing moves.
    void a_revert_of_a_run_file_changed_since_the_list_fails_with_its_reason() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        move_everything_offered(tab);
        const RunSummary listed = list_runs().first();
        {
            QFile f(listed.path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("{\"removed_folder\": \"" + t.path("clean/later").toUtf8() + "\"}\r\n");
        }
        const auto moved_tree = t.snapshot();
        const QString reason = RevertMovesWorker::RUN_FILE_CHANGED.arg(listed.path);
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        tab.panel->start_revert(listed);
        tab.wait_for_end();
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, QString("Operation failed"));
        QVERIFY(answers.last().texts.contains(reason));
        QCOMPARE(tab.log().at(tab.log().size() - 2), "ERROR: " + reason);
        QVERIFY(tab.log().last().startsWith("Restore failed after "));
        QCOMPARE(t.snapshot(), moved_tree);
        QVERIFY(!list_runs().first().is_reverted());
        QVERIFY(tab.panel->move_button()->isEnabled());
    }

    void a_stopped_revert_keeps_what_is_back_data() {
        QTest::addColumn<int>("restored");
        QTest::addColumn<QString>("kept");
        QTest::newRow("Cancel before the first file") << 0 << "nothing was put back";
        QTest::newRow("stopped after the second file")
            << 2 << "2 files already put back are in their original folders";
    }
    void a_stopped_revert_keeps_what_is_back() {
        QFETCH(int, restored);
        QFETCH(QString, kept);
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        move_everything_offered(tab);
        const auto moved_tree = t.snapshot();
        const RunSummary listed = list_runs().first();
        QCOMPARE(listed.move_count, 3);
        const Run run = *load_run(listed.path);
        tab.revert_script = [restored](ScriptedRevert& w) {
            if (restored == 0) {
                w.gate().run_job();
                return;
            }
            // A stop that lands between two files, from the worker's own thread.
            test::cancel_when(w, &BaseWorker::live_status, [restored](const QString& text) {
                return text.startsWith(QStringLiteral("Restoring %1 / ").arg(restored));
            });
            w.run_job();
        };
        tab.panel->start_revert(listed);
        if (restored == 0) {
            QTRY_VERIFY(tab.reverts.last()->isRunning());
            tab.click_cancel();
            tab.reverts.last()->open_gate();
        }
        tab.wait_for_end();
        const QString last = tab.log().last();
        QVERIFY2(
            QRegularExpression("^Restore cancelled after \\d+(ms|\\.\\d\\ds) \u2014 " + kept + "$")
                .match(last)
                .hasMatch(),
            qPrintable(last));
        QCOMPARE(tab.log().size(), 2); // the start line and the end line
        if (restored == 0) {
            QCOMPARE(t.snapshot(), moved_tree);
        }
        int back = 0;
        for (const auto& [source, destination] : run.moves) {
            back += QFileInfo::exists(source) ? 1 : 0;
        }
        QCOMPARE(back, restored);
        QVERIFY(!list_runs().first().is_reverted()); // listed as before, to be tried again
    }

    // --- failures ---------------------------------------------------------------------

    void a_worker_error_fails_the_run_then_warns() {
        test::TempTree t;
        make_within_tree(t);
        Tab tab;
        tab.within({t.path("clean")});
        tab.analysis_script = [](ScriptedAnalysis& w) { w.send_error("The disk went away"); };
        bool enabled_under_warning = false;
        QString status_under_warning;
        ModalAnswerer answers(ModalAnswerer::with(
            [&](QWidget*) {
                enabled_under_warning = tab.panel->move_button()->isEnabled();
                status_under_warning = tab.window.status();
            },
            ModalAnswerer::click("OK")));
        tab.click_move();
        tab.wait_for_end();
        QTRY_COMPARE(answers.count(), 1);
        const QStringList lines = tab.log();
        QCOMPARE(lines.at(lines.size() - 2), QString("ERROR: The disk went away"));
        QVERIFY(QRegularExpression("^Move failed after \\d+(ms|\\.\\d\\ds)$")
                    .match(lines.last())
                    .hasMatch());
        QCOMPARE(answers.last().title, QString("Operation failed"));
        QVERIFY(answers.last().texts.contains("An error occurred."));
        QVERIFY(answers.last().texts.contains("The disk went away"));
        QVERIFY(enabled_under_warning);
        QCOMPARE(status_under_warning, READY);
        QCOMPARE(tab.strip_outcome(), QString("Failed"));
    }

    void a_history_that_cannot_be_written_stops_the_run() {
        test::TempTree t;
        make_within_tree(t);
        const auto before = t.snapshot();
        // The history folder would lie below a regular file.
        qputenv("APPDATA", t.write("blocker", "x").toUtf8() + "/inside");
        Tab tab;
        tab.within({t.path("clean")});
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        tab.click_move();
        tab.wait_for_end();
        QTRY_COMPARE(answers.count(), 1);
        // Not even the run's lock can be taken there: the move ends as it
        // begins, before its analysis and its chooser.
        const QString reason = "The move history cannot be locked: ";
        QStringList lines = tab.log();
        const QString error = lines.takeAt(lines.size() - 2);
        QVERIFY2(error.startsWith("ERROR: " + reason), qPrintable(error));
        compare_log(lines,
                    {"Starting analysis for duplicates within directories\u2026",
                     "Move failed after \\d+(ms|\\.\\d\\ds)"},
                    t.root());
        QVERIFY(tab.analyses.isEmpty());
        QCOMPARE(answers.last().title, QString("Operation failed"));
        QVERIFY(answers.last().texts.join('\n').contains(reason));
        auto after = t.snapshot();
        after.remove("blocker");
        QCOMPARE(after, before); // nothing moved, nothing removed
    }

    void the_second_step_without_its_folders_fails_the_run() {
#ifndef QT_NO_DEBUG
        QSKIP("Asserted in debug builds");
#endif
        test::TempTree t;
        make_within_tree(t);
        test::HostWindow window;
        auto* panel = window.add_tab(new ReachingPanel, "Move Duplicates");
        window.show();
        MoveDuplicatesPanel::WorkerFactories f = MoveDuplicatesPanel::WorkerFactories::real();
        int movers = 0;
        f.analysis = [](const QStringList& dirs, bool hidden, bool ignore) {
            auto w = std::make_unique<ScriptedAnalysis>(dirs, hidden, ignore);
            w->send_result(QVariant::fromValue(DuplicateAnalysisResult{})); // nothing inside
            return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(w));
        };
        auto real_move = f.move;
        f.move = [&movers, real_move](const QStringList& a, const QStringList& b,
                                      MoveDuplicatesOptions o) {
            ++movers;
            return real_move(a, b, std::move(o));
        };
        panel->set_worker_factories(std::move(f));
        panel->dirs_to_clean()->set_directories({t.path("clean")});
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        panel->start_between_without_reference();
        QTRY_VERIFY(!panel->run().under_way());
        QTRY_COMPARE(answers.count(), 1);
        const QStringList lines = panel->log_lines();
        QCOMPARE(lines.at(lines.size() - 2), "ERROR: " + MoveRun::STARTED_WITHOUT_FOLDERS);
        QVERIFY(lines.last().startsWith("Move failed after "));
        QCOMPARE(movers, 0);
    }

    // --- pictures ---------------------------------------------------------------------

    // The mode buttons' indicators are circles at every zoom: a corner of the
    // indicator's box stays clear while the middle of each side is inked. Zooms
    // whose rounded radius outgrew its box drew them as squares.
    void its_radio_buttons_are_round_at_every_zoom_data() {
        QTest::addColumn<double>("zoom");
        for (int tenths = 7; tenths <= 20; ++tenths) {
            QTest::newRow(qPrintable(QString::number(tenths / 10.0, 'f', 1))) << tenths / 10.0;
        }
        QTest::newRow("0.84") << 0.84;
        QTest::newRow("1.45") << 1.45;
        QTest::newRow("1.95") << 1.95;
    }
    void its_radio_buttons_are_round_at_every_zoom() {
        QFETCH(double, zoom);
        test::theme_at_zoom(zoom);
        test::HostWindow window;
        auto* panel = window.add_tab(new MoveDuplicatesPanel, "Move Duplicates");
        window.resize(px(1100), px(860));
        window.show();
        apply_scale(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QRadioButton* radio : {panel->mode_same_dir(), panel->mode_between_dirs()}) {
            QStyleOptionButton option;
            option.initFrom(radio);
            const QRect box =
                radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
            QVERIFY(box.width() >= 8 && box.width() == box.height());
            const QImage picture = test::paint_alone(radio);
            const auto inked = [&](int x, int y) { return qAlpha(picture.pixel(x, y)) > 0; };
            const QString where = radio->text() + QStringLiteral(" at zoom ") +
                                  QString::number(zoom) + QStringLiteral(", box ") +
                                  QString::number(box.width());
            for (const QPoint corner :
                 {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
                QVERIFY2(!inked(corner.x(), corner.y()), qPrintable(where));
            }
            const QPoint middle = box.center();
            QVERIFY2(inked(box.left(), middle.y()) && inked(box.right(), middle.y()) &&
                         inked(middle.x(), box.top()) && inked(middle.x(), box.bottom()),
                     qPrintable(where));
        }
        if (std::fabs(zoom * 10 - std::nearbyint(zoom * 10)) < 1e-9) {
            test::save_render(panel->mode_same_dir()->parentWidget(), "move_duplicates_mode_card",
                              zoom);
        }
        test::theme_at_zoom(1.0);
    }

    void renders() {
        test::TempTree t;
        make_between_tree(t);
        t.mkdir("Archive/2019");
        test::for_each_zoom([&](double zoom) {
            Tab tab;
            tab.window.resize(px(1100), px(860));
            tab.within({t.path("clean"), t.path("Archive/2019")});
            test::save_render(&tab.window, "move_duplicates_tab_within_idle", zoom);
        });
        test::for_each_zoom([&](double zoom) {
            Tab tab;
            tab.window.resize(px(1100), px(860));
            tab.between({t.path("clean")}, {t.path("ref"), t.path("Archive/2019")});
            test::save_render(&tab.window, "move_duplicates_tab_between_idle", zoom);
        });
        test::for_each_zoom([&](double zoom) {
            Tab tab;
            tab.window.resize(px(1100), px(860));
            tab.between({t.path("clean")}, {t.path("ref")});
            tab.analysis_script = [](ScriptedAnalysis& w) {
                w.send_percent(42)
                    .send_status("Hashing 3 candidate files\u2026")
                    .send_live("Hashing 2 / 3 files\u2026")
                    .gate()
                    .run_job();
            };
            tab.click_move();
            QTRY_COMPARE(tab.panel->progress()->bar()->value(), 42);
            QTRY_VERIFY(tab.panel->progress()->status_label()->text().contains("Hashing"));
            // The mode and options still answer during a run.
            QVERIFY(tab.panel->mode_same_dir()->isEnabled());
            QVERIFY(tab.panel->include_hidden_checkbox()->isEnabled());
            test::save_render(&tab.window, "move_duplicates_tab_mid_run", zoom);
            tab.click_cancel();
            tab.analyses.last()->open_gate();
            tab.wait_for_end();
        });
        test::for_each_zoom([&](double zoom) {
            test::TempTree fresh;
            make_within_tree(fresh);
            fresh.write("clean/taken/a.txt", "alpha");
            fresh.write("clean/duplicates/taken/a.txt", "alpha already aside");
            fresh.write("clean/duplicates/" + NOTE, "note");
            Tab tab;
            tab.window.resize(px(1100), px(860));
            tab.within({fresh.path("clean")});
            ModalAnswerer answers;
            queue_answer(answers, Answer::MOVE, tab.panel);
            tab.click_move();
            tab.wait_for_end();
            QVERIFY(tab.log().join('\n').contains("could not be moved:"));
            // The end line is in sight once the run has ended.
            QScrollBar* bar = tab.panel->log_display()->verticalScrollBar();
            QCoreApplication::processEvents();
            QCOMPARE(bar->value(), bar->maximum());
            test::save_render(&tab.window, "move_duplicates_tab_after_run", zoom);
        });
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    mervak::test::start_like_the_program();
    TestMoveDuplicatesPanel tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_move_duplicates_panel.moc"
