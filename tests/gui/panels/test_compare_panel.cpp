// The "Analyze Duplicates" tab: its modes and defaults, the checks before a run,
// whole runs of the real duplicate and compare workers on temporary trees through
// the run button, the set order and both summaries, the filter toolbar, cancel,
// errors, the late signals that must never touch a finished run, and pictures
// with results in both modes.

#include "gui/panels/compare_panel.h"
#include "gui/panels/panel_helpers.h"
#include "gui/theme/palette.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/workers/base_worker.h"
#include "utils/errors.h"

#include "support/fixtures.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/scripted_panel.h"
#include "support/gui/whole_texts.h"
#include "support/refused_memory.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <numeric>
#include <vector>

using namespace mervak;
using mervak::test::ModalAnswerer;
using ScriptedDuplicates = mervak::test::ScriptedWorker<AnalyzeDuplicatesWorker>;
using ScriptedCompare = mervak::test::ScriptedWorker<CompareWorker>;

namespace {

// What the tab handed to each worker it made.
struct DuplicatesCall {
    QStringList dirs;
    bool include_hidden;
    bool use_ignore_list;
};
// Filled by aggregate initialisation in the compare factory, so the fields must stay in the order
// of that factory's parameters. Three adjacent bools would swap without any complaint from the
// compiler.
struct CompareCall {
    QStringList first;
    QStringList second;
    bool show_renamed;
    bool include_hidden;
    bool use_ignore_list;
};

// The tab in a window with a run coordinator, as the main window holds it.
struct Tab {
    // Declared before panel because the constructor's initialiser calls window.add_tab() to get
    // that pointer, and members are initialised in order of declaration.
    test::HostWindow window;
    // Not deleted here: the object is created inside add_tab()'s argument list and reached through
    // the returned pointer.
    ComparePanel* panel;
    QList<DuplicatesCall> duplicates_calls;
    QList<CompareCall> compare_calls;
    // When set, the next duplicates worker is this scripted one.
    std::unique_ptr<ScriptedDuplicates> scripted;
    // Set when the factory hands the scripted worker over, so that a test can still open its gate
    // or cancel it. It does not own the worker: use it only while the run still holds it, not
    // after the run has ended.
    ScriptedDuplicates* last_scripted = nullptr;
    // What the last real duplicates worker sent.
    QVariant last_result;

    // Installs both factories before the window is shown, so every run started through the button
    // passes through them. The lambdas capture this, which means a Tab must stay at one address
    // for as long as its panel can start a run.
    Tab() : panel(window.add_tab(new ComparePanel, "Analyze Duplicates")) {
        panel->set_duplicates_worker_factory(
            [this](const QStringList& dirs, bool hidden,
                   bool ignore) -> std::unique_ptr<AnalyzeDuplicatesWorker> {
                // Recorded before the scripted branch, so a scripted run also leaves its arguments
                // here. Tests for refused runs rely on this list staying empty as proof that no
                // worker was even asked for.
                duplicates_calls << DuplicatesCall{dirs, hidden, ignore};
                if (scripted) {
                    last_scripted = scripted.get();
                    // The move leaves scripted null, so a script serves one run and the run after
                    // it gets a real worker again unless script() is called once more.
                    return std::move(scripted);
                }
                auto worker = std::make_unique<AnalyzeDuplicatesWorker>(dirs, hidden, ignore);
                // Connected before the panel receives the worker, so this slot comes ahead of any
                // the panel adds, and last_result is set by the time the run has ended. Using
                // panel as the context object makes the lambda run on the panel's thread rather
                // than the job's.
                QObject::connect(worker.get(), &BaseWorker::job_finished, panel,
                                 [this](const QVariant& result) { last_result = result; });
                return worker;
            });
        panel->set_compare_worker_factory([this](const QStringList& first,
                                                 const QStringList& second, bool renamed,
                                                 bool hidden, bool ignore) {
            compare_calls << CompareCall{first, second, renamed, hidden, ignore};
            // The third argument is fixed here and is not among the values the panel passes, which
            // is why CompareCall has no field for it.
            return std::make_unique<CompareWorker>(first, second, true, renamed, hidden, ignore);
        });
        window.show();
    }
    // A scripted duplicates worker for the next run.
    ScriptedDuplicates& script() {
        // The worker lives on the heap, so the returned reference stays good when the factory
        // moves the pointer into the panel. Steps must be appended before the run starts. The
        // empty list is only for the constructor: the folders the panel passes are still found in
        // duplicates_calls.
        scripted = std::make_unique<ScriptedDuplicates>(QStringList{});
        return *scripted;
    }
    // Sets the list directly instead of going through the selector's own controls, then presses
    // the real button, so the checks before a run are part of what is tested. It does not choose
    // the mode: the panel must already be in the find-duplicates mode, as a new one is.
    void find_in(const QStringList& dirs) {
        panel->dir_selector1()->set_directories(dirs);
        QTest::mouseClick(panel->compare_button(), Qt::LeftButton);
    }
    void compare(const QStringList& first, const QStringList& second) {
        // The mode comes first because a change of mode resets the results area. When the mode is
        // already the right one, setChecked() changes nothing and the timing text and the filters
        // stay as the test left them.
        panel->mode_compare_sets()->setChecked(true);
        panel->dir_selector1()->set_directories(first);
        panel->dir_selector2()->set_directories(second);
        QTest::mouseClick(panel->compare_button(), Qt::LeftButton);
    }
    // Spins the event loop until the run is over, for up to 20 seconds. On a timeout the macro
    // records the failure but returns only from this helper, so the calling test goes on to its
    // next line. A warning box may still be to come when this returns, which is why the error
    // tests wait for it separately.
    void wait_for_end() { QTRY_VERIFY_WITH_TIMEOUT(!panel->run().under_way(), 20000); }
    QString timing() const { return panel->timing_label()->text(); }
    QString strip_status() const { return panel->progress()->status_label()->text(); }
    bool table_shown() const {
        return panel->results_stack()->currentWidget() == panel->results_table()->table;
    }
    // The model counts the rows left after filtering, not all rows of the result: with "small"
    // typed, seven rows become a rowCount() of 3.
    ResultsModel* model() const { return panel->results_table()->model; }
    // Each visible row as "set:file name" or "found in:file name".
    QStringList rows() const {
        // A row with a set number comes from the find-duplicates mode and gives "1:small1.txt";
        // one without gives its place, as in "Both sets:same.txt". The optional is read only when
        // it holds a value. Rows come in the order shown, so a test that does not care about order
        // must sort them.
        QStringList out;
        for (int r = 0; r < model()->rowCount(); ++r) {
            const CompareResultRow& row = model()->result_at(r);
            const std::optional<std::int64_t> set = model()->set_at(r);
            out << (set ? QString::number(*set) : row.found_in) + u':' + row.filename;
        }
        return out;
    }
};

// Accepts the warning, noting whether the run had ended before it came: the
// button usable, the window ready, no worker left.
ModalAnswerer::Answer accept_noting_whether_ended(Tab& tab, bool& ended_first) {
    // The check runs while the box is open, which is the only moment that tells "ended, then
    // warned" from "warned, then ended". Both arguments are captured by reference and must outlive
    // the answerer. If no box ever comes, ended_first keeps the value the caller gave it, so
    // callers start it at false.
    return ModalAnswerer::with(
        [&tab, &ended_first](QWidget*) {
            ended_first = tab.panel->compare_button()->isEnabled() &&
                          tab.window.status() == READY && tab.panel->worker() == nullptr;
        },
        ModalAnswerer::accept());
}

// Three duplicate sets of different savings, one lone file, and nothing else.
void make_duplicates_tree(test::TempTree& t) {
    // The fill character makes files of one group identical. The sizes add up to the totals
    // checked later: 3 x 60 + 2 x 100 + 30 + 0 = 410 bytes in 8 files, with 2 x 60 + 1 x 100 = 220
    // bytes in extra copies. Changing a size here breaks the summary texts and possibly the order
    // of the sets.
    t.write_size("a/small1.txt", 60, 's');
    t.write_size("a/small2.txt", 60, 's');
    t.write_size("b/small3.txt", 60, 's');
    t.write_size("a/big1.txt", 100, 'b');
    t.write_size("b/big2.txt", 100, 'b');
    t.write_size("b/lone.txt", 30, 'l');
    // Two files without content are equal and so form a third set, whose saving is 0. It gives the
    // "hide empty" filter two rows to remove.
    t.write("a/empty1.txt", "");
    t.write("b/empty2.txt", "");
}

// Two sets with a file in both, one renamed copy, and one file on each side alone.
void make_compare_tree(test::TempTree& t) {
    // The sizes are 12, 12, 15, 15, 11 and 15 bytes, 80 in all. only-second.txt is as long as the
    // two report files but differs in content, so a comparison by size alone would wrongly place
    // it in both sets.
    t.write("one/same.txt", "same content");
    t.write("two/same.txt", "same content");
    t.write("one/report.txt", "renamed content");
    t.write("two/report-final.txt", "renamed content");
    t.write("one/only-first.txt", "first only!");
    t.write("two/only-second.txt", "second set only");
}

// Memory refused on a job's own thread from its start until its thread ends.
std::unique_ptr<test::RefusedMemory> job_refusal;
// Called on the job's own thread. make_unique obtains the object's memory before its constructor
// runs, so the refusal begins only once its own allocation has succeeded. HereAlone keeps the
// test's thread able to allocate, which the panel needs in order to report the failure.
void refuse_memory_on_this_thread() {
    job_refusal = std::make_unique<test::RefusedMemory>(test::RefusedMemory::Where::HereAlone);
}
// Ends the refusal by destroying the object. There is a single job_refusal, so these two hooks
// suit one job at a time.
void lift_the_refusal() {
    job_refusal.reset();
}

// The modification time is fixed at 1.0, so a test can check that it reaches the row unchanged.
// The size stays optional because a copy without a known size is one of the cases tested.
DuplicateFileInfo info(const QString& path, std::optional<std::int64_t> size) {
    return DuplicateFileInfo{path, size, 1.0};
}

} // namespace

// No panel is kept from one slot to the next: a test that needs one builds its own, so tests can
// be run singly or in another order. The settings sandbox is a member and therefore covers them
// all. A slot ending in _data supplies the rows for the slot of the same name without that ending.
class TestComparePanel : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    // --- layout, modes, defaults ---

    void opens_in_the_find_duplicates_mode_with_its_defaults() {
        ComparePanel panel;
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(panel.mode_find_duplicates()->isChecked());
        QVERIFY(!panel.mode_compare_sets()->isChecked());
        // The panel is never shown in this test, so isVisible() would be false for every widget in
        // it. isHidden() tells apart those that were hidden explicitly, here and in the checks
        // below.
        QVERIFY(panel.card_second_set()->isHidden());
        QVERIFY(panel.show_name_diff_checkbox()->isHidden());
        QVERIFY(panel.found_in_filter()->isHidden());
        QCOMPARE(panel.compare_button()->text(), FIND_DUPLICATES_BUTTON);
        QCOMPARE(panel.card_first_set()->label()->text(), QString("DIRECTORIES TO ANALYZE"));
        QVERIFY(!panel.include_hidden_checkbox()->isChecked());
        QVERIFY(panel.use_ignore_list_checkbox()->isChecked());
        // Checked although it is hidden in this mode, so the first switch to the compare mode
        // already starts with renamed files shown.
        QVERIFY(panel.show_name_diff_checkbox()->isChecked());
        QCOMPARE(panel.use_ignore_list_checkbox()->toolTip(), IGNORE_LIST_TOOLTIP);
        QCOMPARE(panel.mode_compare_sets()->toolTip(),
                 QString("Analyze and compare files between two different sets of directories"));
        QCOMPARE(panel.timing_label()->text(), QString("\u2014"));
        QCOMPARE(panel.empty_state()->text(), COMPARE_EMPTY_HINT);
        QVERIFY(panel.results_stack()->currentWidget() == panel.empty_state());
        QVERIFY(panel.results_toolbar()->isHidden());
        QVERIFY(panel.summary_block()->isHidden());
        QCOMPARE(panel.results_stack()->minimumHeight(), 150);
        QCOMPARE(panel.search_input()->placeholderText(),
                 QString("Filter by filename or location"));
        QStringList entries;
        // The order counts as well as the texts: other tests choose entries by index, with 0 for
        // no restriction and 3 for "Both sets".
        for (int i = 0; i < panel.found_in_filter()->count(); ++i) {
            entries << panel.found_in_filter()->itemText(i);
        }
        QCOMPARE(entries,
                 (QStringList{"Found in: any", "First set only", "Second set only", "Both sets",
                              "Both sets, different name", "Could not read"}));
        QVERIFY(panel.progress()->isHidden());
    }

    void switching_modes_follows_the_mode_and_resets_the_area() {
        Tab tab;
        // These four values are set up front to see which of them a change of mode leaves alone.
        // The timing text stands for an earlier run and must go; the second list, the search text
        // and the checkbox must stay.
        tab.panel->dir_selector2()->set_directories({"/kept/second"});
        tab.panel->search_input()->setText("keep me");
        tab.panel->hide_empty_checkbox()->setChecked(true);
        tab.panel->timing_label()->setText("Analysis finished in 1.00s");

        tab.panel->mode_compare_sets()->setChecked(true);
        QCOMPARE(tab.panel->card_first_set()->label()->text(), QString("FIRST SET OF DIRECTORIES"));
        QVERIFY(!tab.panel->card_second_set()->isHidden());
        QVERIFY(!tab.panel->show_name_diff_checkbox()->isHidden());
        QVERIFY(!tab.panel->found_in_filter()->isHidden());
        QCOMPARE(tab.panel->compare_button()->text(), COMPARE_SETS_BUTTON);
        QCOMPARE(tab.timing(), QString("\u2014"));
        QCOMPARE(tab.panel->empty_state()->text(), COMPARE_EMPTY_HINT);

        // This filter is hidden in the other mode, where a leftover choice could be neither seen
        // nor undone, so going back must return it to entry 0. The timing text is set again
        // because the first switch already cleared it to the dash.
        tab.panel->found_in_filter()->setCurrentIndex(3);
        tab.panel->timing_label()->setText("Analysis finished in 1.00s");
        tab.panel->mode_find_duplicates()->setChecked(true);
        QCOMPARE(tab.panel->found_in_filter()->currentIndex(), 0);
        QVERIFY(tab.panel->found_in_filter()->isHidden());
        QVERIFY(tab.panel->card_second_set()->isHidden());
        QCOMPARE(tab.panel->card_first_set()->label()->text(), QString("DIRECTORIES TO ANALYZE"));
        QCOMPARE(tab.timing(), QString("\u2014"));
        // The lists and the other filters keep their values.
        QCOMPARE(tab.panel->dir_selector2()->get_directories(), QStringList{"/kept/second"});
        QCOMPARE(tab.panel->search_input()->text(), QString("keep me"));
        QVERIFY(tab.panel->hide_empty_checkbox()->isChecked());
    }

    void the_options_card_has_one_height_in_both_modes() {
        Tab tab;
        // Layout changes are applied through posted events, so without this the height would be
        // read before the window's layout has settled. The same holds after each change of mode
        // below.
        QCoreApplication::processEvents();
        const int find_height = tab.panel->options_card()->height();
        const int find_width = tab.panel->options_card()->width();
        tab.panel->mode_compare_sets()->setChecked(true);
        QCoreApplication::processEvents();
        QCOMPARE(tab.panel->options_card()->height(), find_height);
        // Going back is checked too, because a card that grew for the compare mode's extra
        // checkbox could keep that size afterwards.
        tab.panel->mode_find_duplicates()->setChecked(true);
        QCoreApplication::processEvents();
        QCOMPARE(tab.panel->options_card()->height(), find_height);
        QCOMPARE(tab.panel->options_card()->width(), find_width);
    }

    // --- the checks before a run ---

    void refused_runs_warn_and_keep_the_last_results_data() {
        QTest::addColumn<bool>("compare_mode");
        QTest::addColumn<QString>("first");  // "@" is the temporary folder
        QTest::addColumn<QString>("second"); // "" for an empty list
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::newRow("no folder") << false << ""
                                   << ""
                                   << "No directories selected"
                                   << "Please select at least one directory to analyze before "
                                      "running.";
        QTest::newRow("no second set") << true << "@/a"
                                       << ""
                                       << "No directories selected"
                                       << "Please select directories for both sets before "
                                          "running.";
        QTest::newRow("no first set") << true << ""
                                      << "@/b"
                                      << "No directories selected"
                                      << "Please select directories for both sets before "
                                         "running.";
        // The test makes only a/inner and b/inner, so "@/gone" does not exist. The other rows with
        // folders use existing ones, which keeps the missing-folder check from hiding the one
        // under test.
        QTest::newRow("missing folder") << false << "@/gone"
                                        << ""
                                        << "Folders not found"
                                        << "A selected folder no longer exists.";
        // "|" separates the folders of one list, so this row selects a folder together with its
        // own child. The next row does the same in the second set, whose warning must name that
        // set.
        QTest::newRow("nested in this set") << false << "@/a|@/a/inner"
                                            << ""
                                            << "Nested folders"
                                            << "Folders in this set overlap.";
        QTest::newRow("nested in the second set") << true << "@/a"
                                                  << "@/b|@/b/inner"
                                                  << "Nested folders"
                                                  << "Folders in the second set overlap.";
        QTest::newRow("shared by the sets") << true << "@/a"
                                            << "@/a"
                                            << "Overlapping folders"
                                            << "The two sets share folders.";
    }
    void refused_runs_warn_and_keep_the_last_results() {
        QFETCH(bool, compare_mode);
        QFETCH(QString, first);
        QFETCH(QString, second);
        test::TempTree t;
        t.mkdir("a/inner");
        t.mkdir("b/inner");
        // Takes its text by value because replace() changes it in place. "@/a|@/a/inner" becomes
        // the two full paths below the temporary root. An empty text needs its own branch, since
        // split() would turn it into a list holding one empty string, which is not an empty
        // selection.
        const auto dirs = [&](QString text) {
            return text.isEmpty() ? QStringList{} : text.replace("@", t.root()).split('|');
        };
        Tab tab;
        tab.panel->mode_compare_sets()->setChecked(compare_mode);
        // Set after the mode, because changing the mode resets this label to the dash. The
        // setChecked() inside compare() then changes nothing, so if the text is still there at the
        // end, the refused run did not reset the results area.
        tab.panel->timing_label()->setText("Analysis finished in 1.00s");
        // Must exist before the click: the warning is modal and would otherwise wait for an answer
        // that never comes. The count is read below without any waiting, so the box has to open
        // and close within the click itself.
        ModalAnswerer answerer(ModalAnswerer::accept());
        if (compare_mode) {
            tab.compare(dirs(first), dirs(second));
        } else {
            tab.find_in(dirs(first));
        }
        QCOMPARE(answerer.count(), 1);
        QTEST(answerer.last().title, "title");
        QFETCH(QString, heading);
        QVERIFY2(answerer.last().texts.contains(heading),
                 qPrintable(answerer.last().texts.join('|')));
        // Neither factory was called, so the refusal came before any worker was made.
        QVERIFY(tab.duplicates_calls.isEmpty());
        QVERIFY(tab.compare_calls.isEmpty());
        QVERIFY(tab.panel->compare_button()->isEnabled());
        QCOMPARE(tab.timing(), QString("Analysis finished in 1.00s"));
        QVERIFY(tab.panel->progress()->isHidden());
    }

    void another_busy_tab_refuses_the_run() {
        Tab tab;
        auto* other = tab.window.add_tab(new test::ScriptedPanel, "Move Duplicates");
        auto busy = std::make_unique<test::ScriptedWorker<>>();
        // The gate keeps this job running until open_gate(), so the other tab is certain to be
        // busy when the button is clicked.
        busy->gate().send_result();
        // Ownership moves into the other panel; the returned pointer is what lets the test open
        // the gate afterwards.
        auto* raw = other->run(std::move(busy));
        test::TempTree t;
        ModalAnswerer answerer(ModalAnswerer::accept());
        // The temporary root exists and is a valid choice, so the only reason left to refuse the
        // run is the busy tab.
        tab.find_in({t.root()});
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Move Duplicates is busy"));
        QVERIFY(tab.duplicates_calls.isEmpty());
        QVERIFY(tab.panel->compare_button()->isEnabled());
        // The other run is let go and awaited, so that no job is still running when the window is
        // destroyed at the end of the test.
        raw->open_gate();
        QTRY_VERIFY(!other->run().under_way());
    }

    void the_options_reach_the_workers() {
        test::TempTree t;
        t.mkdir("a");
        t.mkdir("b");
        Tab tab;
        // Both options are turned away from their defaults and given opposite values, so neither
        // an ignored checkbox nor two swapped arguments would pass.
        tab.panel->include_hidden_checkbox()->setChecked(true);
        tab.panel->use_ignore_list_checkbox()->setChecked(false);
        tab.find_in({t.path("a")});
        tab.wait_for_end();
        QCOMPARE(tab.duplicates_calls.size(), 1);
        QCOMPARE(tab.duplicates_calls[0].dirs, QStringList{t.path("a")});
        QVERIFY(tab.duplicates_calls[0].include_hidden);
        QVERIFY(!tab.duplicates_calls[0].use_ignore_list);

        // The same panel then runs in the other mode with both options flipped back, which shows
        // that they are read anew for each run.
        tab.panel->mode_compare_sets()->setChecked(true);
        tab.panel->show_name_diff_checkbox()->setChecked(false);
        tab.panel->include_hidden_checkbox()->setChecked(false);
        tab.panel->use_ignore_list_checkbox()->setChecked(true);
        tab.compare({t.path("a")}, {t.path("b")});
        tab.wait_for_end();
        QCOMPARE(tab.compare_calls.size(), 1);
        QCOMPARE(tab.compare_calls[0].first, QStringList{t.path("a")});
        QCOMPARE(tab.compare_calls[0].second, QStringList{t.path("b")});
        QVERIFY(!tab.compare_calls[0].show_renamed);
        QVERIFY(!tab.compare_calls[0].include_hidden);
        QVERIFY(tab.compare_calls[0].use_ignore_list);
    }

    // --- whole runs through the button ---

    void a_whole_find_duplicates_run_lists_the_sets_by_saving() {
        test::TempTree t;
        make_duplicates_tree(t);
        Tab tab;
        tab.find_in({t.root()});
        // No events have been processed since the click, so the worker's result cannot have been
        // delivered yet and the run is still under way, however quick the job was. The dash shows
        // that the timing is reset at the start and not only at the end.
        QVERIFY(!tab.panel->compare_button()->isEnabled());
        QCOMPARE(tab.timing(), QString("\u2014"));
        // statuses keeps what the window was told over time, so a text that has since been
        // replaced can still be found.
        QVERIFY(tab.window.statuses.contains("Analyze Duplicates: Analyzing\u2026"));
        tab.wait_for_end();

        QVERIFY(tab.table_shown());
        QVERIFY(!tab.panel->results_toolbar()->isHidden());
        QVERIFY(!tab.panel->summary_block()->isHidden());
        QVERIFY(tab.panel->skip_summary_label()->isHidden());
        QCOMPARE(tab.panel->results_summary_label()->text(),
                 QString("8 files, 410.0 B scanned \u00b7 3 duplicate sets \u00b7 7 duplicate "
                         "files \u00b7 220.0 B in extra copies"));
        // Three copies of 60 bytes save more than two of 100; the empty set saves nothing.
        QStringList sets;
        // Each entry joins set number, name and number of copies, for example "1:small1.txt:3".
        // Sorting removes any dependence on the order of files within a set, and works as plain
        // text because the set numbers here have one digit.
        for (int r = 0; r < tab.model()->rowCount(); ++r) {
            const CompareResultRow& row = tab.model()->result_at(r);
            sets << QString::number(*tab.model()->set_at(r)) + u':' + row.filename + u':' +
                        QString::number(row.copies);
        }
        sets.sort();
        QCOMPARE(sets,
                 (QStringList{"1:small1.txt:3", "1:small2.txt:3", "1:small3.txt:3", "2:big1.txt:2",
                              "2:big2.txt:2", "3:empty1.txt:2", "3:empty2.txt:2"}));
        QTableView* view = tab.panel->results_table()->table;
        // The two modes share one table: a set number means something only here and a place only
        // in the compare mode, so the column of the other mode is hidden.
        QVERIFY(view->isColumnHidden(ResultsModel::FOUND_IN));
        QVERIFY(!view->isColumnHidden(ResultsModel::SET));
        QCOMPARE(view->accessibleDescription(), SET_COLUMN_DESCRIPTION);
        QCOMPARE(tab.panel->row_count_label()->text(), QString("7 of 7 rows"));
        // Seven rows less the two empty files leave 5. The checkbox stays on for the search that
        // follows, so the next count is the result of both filters together; the upper-case "BIG"
        // also shows that the search ignores case.
        tab.panel->hide_empty_checkbox()->setChecked(true);
        QCOMPARE(tab.panel->row_count_label()->text(), QString("5 of 7 rows"));
        tab.panel->search_input()->setText("BIG");
        QCOMPARE(tab.panel->row_count_label()->text(), QString("2 of 7 rows"));

        QVERIFY(tab.timing().startsWith("Analysis finished in "));
        // The dash stands both for "no run yet" and before "no results kept" after a cancel, so a
        // finished run must contain none.
        QVERIFY(!tab.timing().contains(u'\u2014'));
        QCOMPARE(tab.strip_status(), QString("Completed"));
        QVERIFY(!tab.panel->progress()->isHidden());
        QVERIFY(tab.panel->compare_button()->isEnabled());
        QVERIFY(tab.panel->worker() == nullptr);
        QVERIFY(tab.window.statuses.contains("Analyze Duplicates: Detecting duplicate files..."));
        QCOMPARE(tab.window.status(), READY);
        // The text before "] " is not fixed, so only the end of the log line is compared.
        QVERIFY(tab.panel->progress()->log_lines().first().endsWith("] Starting analysis\u2026"));
        // The tab only reads.
        QCOMPARE(t.read("a/small1.txt"), QByteArray(60, 's'));
        QCOMPARE(t.read("b/big2.txt"), QByteArray(100, 'b'));
        QVERIFY(t.exists("b/empty2.txt"));
        // Looking for duplicates must neither move files nor create a "duplicates" folder next to
        // them.
        QVERIFY(!t.exists("a/duplicates") && !t.exists("b/duplicates"));
    }

    void the_rows_come_made_with_the_result_and_stand_in_its_order() {
        test::TempTree t;
        make_duplicates_tree(t);
        // i / 3 gives size and content, i % 4 the folder: files 0, 1 and 2 are all 200 bytes of
        // 'a' in c0, c1 and c2, while file 3 starts the next set. The thirteen sets save from 400
        // to 424 bytes, so they all rank above the three from the small tree.
        for (int i = 0; i < 39; ++i) { // thirteen sets of three, over four folders
            t.write_size(QString("c%1/x%2.bin").arg(i % 4).arg(i), 200 + i / 3, char('a' + i / 3));
        }
        Tab tab;
        tab.find_in({t.root()});
        tab.wait_for_end();
        const auto result = tab.last_result.value<DuplicateAnalysisResult>();
        // Made on the worker's thread, as building them from the sets makes them.
        QVERIFY(result.rows.isValid());
        // Built a second time from the sets in the result, on the test's thread, to compare with
        // the rows the worker sent along. 7 rows come from the small tree and 39 from the sets
        // added above.
        const QList<DuplicateResultRow> expected = build_duplicate_rows(result.duplicates_by_hash);
        QCOMPARE(expected.size(), 7 + 39);
        QCOMPARE(result.rows.value<QList<DuplicateResultRow>>(), expected);
        // The table shows exactly those, in that order.
        QCOMPARE(tab.model()->rowCount(), int(expected.size()));
        for (int r = 0; r < tab.model()->rowCount(); ++r) {
            // The cast drops the set number, because result_at() gives the common row type of both
            // modes. The number is therefore compared on its own in the next line.
            QCOMPARE(tab.model()->result_at(r), static_cast<const CompareResultRow&>(expected[r]));
            QCOMPARE(tab.model()->set_at(r), std::optional<std::int64_t>(expected[r].set));
        }
    }

    void a_whole_compare_run_shows_each_file_where_it_was_found() {
        test::TempTree t;
        make_compare_tree(t);
        Tab tab;
        tab.compare({t.path("one")}, {t.path("two")});
        tab.wait_for_end();
        QVERIFY(tab.table_shown());
        // The four files in both sets are the two same.txt and the two report files; the latter
        // two are also counted as under a different name. The single files account for 11 and 15
        // bytes of the 80.
        QCOMPARE(tab.panel->results_summary_label()->text(),
                 QString("6 files, 80.0 B scanned \u00b7 4 in both (2 under a different name) "
                         "\u00b7 1 first set only (11.0 B) \u00b7 1 second set only (15.0 B)"));
        QStringList rows = tab.rows();
        rows.sort();
        QCOMPARE(rows, (QStringList{"Both sets, different name:report-final.txt",
                                    "Both sets, different name:report.txt", "Both sets:same.txt",
                                    "Both sets:same.txt", "First set only:only-first.txt",
                                    "Second set only:only-second.txt"}));
        QTableView* view = tab.panel->results_table()->table;
        QVERIFY(!view->isColumnHidden(ResultsModel::FOUND_IN));
        QVERIFY(view->isColumnHidden(ResultsModel::SET));
        QVERIFY(view->accessibleDescription().isEmpty());
        QCOMPARE(tab.panel->row_count_label()->text(), QString("6 of 6 rows"));
        // "Both sets" is not "Both sets, different name".
        tab.panel->found_in_filter()->setCurrentText("Both sets");
        QCOMPARE(tab.panel->row_count_label()->text(), QString("2 of 6 rows"));
        // Returning to entry 0 first makes the next count depend on the search alone. "ONLY" then
        // matches only-first.txt and only-second.txt without regard to case.
        tab.panel->found_in_filter()->setCurrentIndex(0);
        tab.panel->search_input()->setText("ONLY");
        QCOMPARE(tab.panel->row_count_label()->text(), QString("2 of 6 rows"));
        QVERIFY(tab.timing().startsWith("Analysis finished in "));
        QCOMPARE(tab.window.status(), READY);
        QVERIFY(tab.window.statuses.contains("Analyze Duplicates: Comparing files by content..."));
        QCOMPARE(t.read("one/report.txt"), QByteArray("renamed content"));
    }

    // One content in forty folders of each set: every row names all forty folders
    // of the other set, in order, and a filter typed across " \u2194 " finds its row.
    void one_content_in_many_folders_of_both_sets() {
        test::TempTree t;
        QStringList first;
        QStringList second;
        for (int i = 0; i < 40; ++i) {
            // Two digits, as in a07, make the order of the names equal the order of the numbers.
            // Without them a10 would sort before a2 and the lists built here would not match the
            // sorted ones.
            const QString number = QString::number(i).rightJustified(2, u'0');
            t.write("one/a" + number + "/x.txt", "same");
            t.write("two/b" + number + "/x.txt", "same");
            first << t.path("one/a" + number);
            second << t.path("two/b" + number);
        }
        Tab tab;
        tab.compare({t.path("one")}, {t.path("two")});
        tab.wait_for_end();
        QCOMPARE(tab.panel->row_count_label()->text(), QString("80 of 80 rows"));
        QStringList owns;
        for (int r = 0; r < tab.model()->rowCount(); ++r) {
            const CompareResultRow& row = tab.model()->result_at(r);
            const QString own = row.location.own();
            // A row from one side must list the folders of the other side. Both lists outlive the
            // loop, so the reference avoids copying forty paths for each row. A folder in neither
            // list would fall through to first, but the comparison of owns after the loop would
            // catch it.
            const QStringList& others = first.contains(own) ? second : first;
            const QString shown = own + " \u2194 " + others.join(" | ");
            QCOMPARE(row.location.text(), shown);
            // The text is checked in the cell as well as in the row, since the model hands it to
            // the table by its own path.
            QCOMPARE(tab.model()->index(r, ResultsModel::LOCATION).data().toString(), shown);
            // All 80 files have the same content, 40 on each side, and each row counts them all.
            QCOMPARE(row.copies, 80);
            owns << own;
        }
        owns.sort();
        // Each folder must occur exactly once. Appending second to first is already sorted order,
        // because "one/" comes before "two/" under the same root.
        QCOMPARE(owns, first + second);
        // Begins with the end of a row's own folder and runs past the arrow into the first folder
        // of the other side, so it can match only if the search sees the whole joined text. Only
        // the row from a07 has that sequence.
        tab.panel->search_input()->setText("A07 \u2194 " + second.front());
        QCOMPARE(tab.panel->row_count_label()->text(), QString("1 of 80 rows"));
        QCOMPARE(tab.model()->result_at(0).location.own(), first.at(7));
        // In the other side's folders of every first-set row, and a second-set folder.
        tab.panel->search_input()->setText("two/b39");
        // The 40 rows of the first set all list two/b39, and one row of the second set has it as
        // its own folder: 40 + 1 = 41. The other second-set rows list only folders of the first
        // set.
        QCOMPARE(tab.panel->row_count_label()->text(), QString("41 of 80 rows"));
    }

    void a_run_that_finds_nothing_shows_its_hint_data() {
        QTest::addColumn<bool>("compare_mode");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("summary");
        QTest::newRow("no duplicates")
            << false << NO_DUPLICATES_HINT
            << "2 files, 5.0 B scanned \u00b7 0 duplicate sets \u00b7 0 duplicate files \u00b7 0.0 "
               "B in extra copies";
        // Both folders are empty here, so the run ends normally with nothing to show. The summary
        // must still appear, with each count as 0.
        QTest::newRow("no differences")
            << true << NO_DIFFERENCES_HINT
            << "0 files, 0.0 B scanned \u00b7 0 in both \u00b7 0 first set only (0.0 B) \u00b7 0 "
               "second set only (0.0 B)";
    }
    void a_run_that_finds_nothing_shows_its_hint() {
        QFETCH(bool, compare_mode);
        test::TempTree t;
        if (!compare_mode) {
            // Files of 1 and 4 bytes cannot be duplicates, and they add up to the 5.0 B in the
            // expected summary.
            t.write("a/one.txt", "1");
            t.write("a/two.txt", "2222");
        }
        t.mkdir("a");
        t.mkdir("b");
        Tab tab;
        if (compare_mode) {
            tab.compare({t.path("a")}, {t.path("b")});
        } else {
            tab.find_in({t.path("a")});
        }
        tab.wait_for_end();
        QVERIFY(!tab.table_shown());
        QTEST(tab.panel->empty_state()->text(), "hint");
        QTEST(tab.panel->results_summary_label()->text(), "summary");
        // The summary stays although there are no rows, while the toolbar goes, as there is
        // nothing to filter.
        QVERIFY(!tab.panel->summary_block()->isHidden());
        QVERIFY(tab.panel->results_toolbar()->isHidden());
        QVERIFY(tab.timing().startsWith("Analysis finished in "));
    }

    void a_filter_set_before_the_run_applies_to_the_new_rows() {
        test::TempTree t;
        make_duplicates_tree(t);
        Tab tab;
        // Typed while the table is still empty. The new rows must arrive already filtered, with
        // the label counting the hidden ones: 3 shown of 7.
        tab.panel->search_input()->setText("small");
        tab.find_in({t.root()});
        tab.wait_for_end();
        QCOMPARE(tab.panel->row_count_label()->text(), QString("3 of 7 rows"));
        QCOMPARE(tab.model()->rowCount(), 3);
    }

    void skips_show_as_plain_text_under_the_summary() {
        Tab tab;
        DuplicateAnalysisResult result;
        result.files_scanned = 1;
        result.skips.ignored_files = 2;
        // The folder name contains markup on purpose. A label that guessed its format could take
        // it for rich text and swallow the tags; as plain text the path must appear exactly as it
        // is.
        result.skips.mervak_folders = {"/x/<b>dup</b>/duplicates"};
        tab.script().send_result(QVariant::fromValue(result));
        test::TempTree t;
        tab.find_in({t.root()});
        tab.wait_for_end();
        QLabel* skip = tab.panel->skip_summary_label();
        QVERIFY(!skip->isHidden());
        QCOMPARE(skip->textFormat(), Qt::PlainText);
        QCOMPARE(skip->text(), QString("Skipped 2 files on the ignore list and Mervak's duplicates "
                                       "folder (/x/<b>dup</b>/duplicates)."));
        QCOMPARE(tab.panel->results_summary_label()->textFormat(), Qt::PlainText);
        // The next run's reset hides both lines, and with them the block.
        tab.script().gate().send_result(QVariant::fromValue(DuplicateAnalysisResult{}));
        tab.find_in({t.root()});
        QVERIFY(skip->isHidden());
        QVERIFY(tab.panel->summary_block()->isHidden());
        // Without this the job would stay at its gate and wait_for_end() would time out.
        tab.last_scripted->open_gate();
        tab.wait_for_end();
    }

    // --- rows and summaries ---

    void sets_are_numbered_by_reclaimable_bytes_data() {
        // The saving is the size of the first copy times the number of further copies. For {100,
        // 100} that is 100 and for {60, 60, 60} it is 120, so the second set gets number 1.
        QTest::addColumn<QList<QList<qint64>>>("sizes"); // each set's sizes, -1 for none
        QTest::addColumn<QList<qint64>>("numbers");      // each set's number, in map order
        QTest::newRow("three small before two big")
            << QList<QList<qint64>>{{100, 100}, {60, 60, 60}} << QList<qint64>{2, 1};
        // All three sets save 100 bytes: 2 x 50, 1 x 100 and 4 x 25. With equal savings the
        // numbers must follow the order in the map, or the numbering could differ from run to run.
        QTest::newRow("equal savings keep the map order")
            << QList<QList<qint64>>{{50, 50, 50}, {100, 100}, {25, 25, 25, 25, 25}}
            << QList<qint64>{1, 2, 3};
        QTest::newRow("empty files come last")
            << QList<QList<qint64>>{{0, 0}, {1, 1}} << QList<qint64>{2, 1};
        // The first copy has no size, so the set saves 0 even though its second copy has 9 bytes,
        // and it falls behind the set that saves 3.
        QTest::newRow("a first copy without a size counts 0")
            << QList<QList<qint64>>{{-1, 9}, {3, 3}} << QList<qint64>{2, 1};
    }
    void sets_are_numbered_by_reclaimable_bytes() {
        QFETCH(QList<QList<qint64>>, sizes);
        QFETCH(QList<qint64>, numbers);
        DuplicateSets sets;
        for (qsizetype s = 0; s < sizes.size(); ++s) {
            QList<DuplicateFileInfo>& files = sets[QString::number(s)];
            for (qsizetype c = 0; c < sizes[s].size(); ++c) {
                const qint64 size = sizes[s][c];
                // The path carries the index of the set and of the copy, which lets the checks
                // below trace each row back to its source. A negative size in the table becomes a
                // missing one.
                files << info(QString("/set%1/copy%2").arg(s).arg(c),
                              size < 0 ? std::nullopt : std::optional<std::int64_t>(size));
            }
        }
        const QList<DuplicateResultRow> rows = build_duplicate_rows(sets);
        qsizetype total = 0;
        for (const QList<qint64>& set : sizes) {
            total += set.size();
        }
        QCOMPARE(rows.size(), total);
        // Adjacent rows per set, set 1 first, each set's copies in its own order.
        std::int64_t last = 0;
        for (const DuplicateResultRow& row : rows) {
            // Numbers that never fall from one row to the next mean that the rows of a set stand
            // together and that set 1 comes first.
            QVERIFY(row.set >= last);
            last = row.set;
            // Character 4 of "/set1/copy0" is the digit after "/set". This reads one digit only,
            // so the table must stay below eleven sets.
            const int s = row.path().mid(4, 1).toInt();
            QCOMPARE(row.set, numbers[s]);
            QCOMPARE(row.copies, std::int64_t(sizes[s].size()));
            QVERIFY(row.found_in.isEmpty());
        }
        // The first row must be the first copy of its set, so the copies were not reordered within
        // it.
        QCOMPARE(rows.front().path().right(5), QString("copy0"));
    }

    // Tens of thousands of sets are made in parts side by side: every row as
    // one pass makes it, each in its rank's place, and one text per folder.
    void a_large_result_has_every_row_in_rank_order_and_one_text_per_folder() {
        constexpr int SETS = 30000;
        constexpr int FOLDERS = 37;
        DuplicateSets sets;
        std::vector<std::int64_t> savings;
        for (int s = 0; s < SETS; ++s) {
            // Sets have 2 to 5 copies in turn, 3.5 on average, which makes 105,000 rows in all.
            // Uneven sets matter here: a part cannot work out where its rows begin from the number
            // of sets alone.
            const int copies = 2 + s % 4;
            const std::int64_t size = (s * 7919) % 1000; // many equal savings
            QList<DuplicateFileInfo>& files = sets[QString::number(s)];
            for (int c = 0; c < copies; ++c) {
                // Shifting by 11 folders per copy puts the copies of one set into different
                // folders, while each folder is shared by very many sets. That is what makes the
                // check for one text per folder meaningful.
                files << info(QString("/lib/f%1/s%2_c%3").arg((s + c * 11) % FOLDERS).arg(s).arg(c),
                              size);
            }
            savings.push_back((copies - 1) * size);
        }
        std::vector<int> order(SETS);
        std::iota(order.begin(), order.end(), 0);
        // Works out the expected order independently of the code under test. The sort has to be
        // stable: sizes repeat every 1000 sets, and sets with equal savings must keep the order in
        // which they were inserted.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return savings[a] > savings[b]; });
        const QList<DuplicateResultRow> rows = build_duplicate_rows(sets);
        qsizetype at = 0;
        // Remembers, for each folder, where its characters were first seen in memory. The
        // addresses stay valid because rows keeps the strings alive for the whole loop.
        QHash<QString, const QChar*> folder_text;
        for (int rank = 0; rank < SETS; ++rank) {
            const QList<DuplicateFileInfo>& files = sets[QString::number(order[rank])];
            for (const DuplicateFileInfo& file : files) {
                // Checked before reading, so a result with too few rows fails here instead of
                // reading past the end.
                QVERIFY(at < rows.size());
                const DuplicateResultRow& row = rows[at++];
                QCOMPARE(row.path(), file.path);
                QCOMPARE(row.set, std::int64_t(rank + 1));
                QCOMPARE(row.copies, std::int64_t(files.size()));
                QCOMPARE(row.filename, file.path.section(u'/', -1));
                const QString folder = file.path.section(u'/', 0, -2);
                QCOMPARE(row.location.text(), folder);
                const QChar* text = row.location.own().constData();
                // Compares addresses, not characters: equal text in two separate buffers would
                // fail. For a folder not seen before, value() returns the given default, so the
                // first row passes and later rows are held to its address.
                QCOMPARE(folder_text.value(folder, text), text);
                folder_text.insert(folder, text);
            }
        }
        // Every expected row has been matched by now, so this rules out surplus rows at the end.
        QCOMPARE(rows.size(), at);
        QCOMPARE(folder_text.size(), FOLDERS);
    }

    void a_duplicate_row_takes_its_name_and_folder_from_the_path_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("location");
        QTest::newRow("nested") << "C:\\Photos\\2024\\IMG_1.jpg"
                                << "IMG_1.jpg"
                                << "C:\\Photos\\2024";
        // A file directly on a drive keeps the backslash in its folder: "D:\" is the root, whereas
        // "D:" alone would mean the current folder on that drive.
        QTest::newRow("drive root") << "D:\\a.txt"
                                    << "a.txt"
                                    << "D:\\";
        QTest::newRow("share") << "\\\\server\\share\\x\\b.bin"
                               << "b.bin"
                               << "\\\\server\\share\\x";
    }
    void a_duplicate_row_takes_its_name_and_folder_from_the_path() {
        QFETCH(QString, path);
        DuplicateSets sets;
        // The second copy, made by adding a character to the path, is there because a set of
        // duplicates has at least two files. Only the first row is looked at.
        sets["h"] = {info(path, 5), info(path + "2", 5)};
        // The Windows rules are passed in explicitly, so backslashes, drive letters and shares are
        // split the same way on whatever system the test runs.
        const QList<DuplicateResultRow> rows = build_duplicate_rows(sets, PathRules::windows());
        QTEST(rows[0].filename, "filename");
        QTEST(rows[0].location.text(), "location");
        QCOMPARE(rows[0].path(), path);
        QCOMPARE(rows[0].size, std::optional<std::int64_t>(5));
        QCOMPARE(rows[0].modified, std::optional<double>(1.0));
    }

    void the_duplicates_summary_groups_every_count() {
        DuplicateAnalysisResult result;
        result.files_scanned = 123456;
        result.bytes_scanned = 5 * 1024 * 1024;
        for (int i = 0; i < 1200; ++i) {
            // Each of the 1,200 sets has one extra copy of 1024 bytes: 1,228,800 bytes, about 1.17
            // MB, shown as 1.2 MB.
            result.duplicates_by_hash[QString::number(i)] = {info("/a", 1024), info("/b", 1024)};
        }
        // The number of duplicate files is passed in rather than counted from the sets, so the
        // caller has to give the number that matches them.
        QCOMPARE(duplicates_summary(result, 2400),
                 QString("123,456 files, 5.0 MB scanned \u00b7 1,200 duplicate sets \u00b7 2,400 "
                         "duplicate files \u00b7 1.2 MB in extra copies"));
        // A single set still reads as sets: no singular form.
        DuplicateAnalysisResult one;
        one.duplicates_by_hash["x"] = {info("/a", 10), info("/b", 10)};
        QVERIFY(duplicates_summary(one, 2).contains(
            u"\u00b7 1 duplicate sets \u00b7 2 duplicate files"));
    }

    void the_comparison_summary_shows_its_optional_parts_data() {
        QTest::addColumn<qint64>("unreadable");
        QTest::addColumn<int>("renamed_rows");
        QTest::addColumn<QString>("expected");
        // Shared by all rows: only the parts before it vary. The 1,001 files have 1024 bytes in
        // the summary, hence 1.0 KB, and the second set keeps its zeros.
        const QString tail = " \u00b7 1,001 first set only (1.0 KB) \u00b7 0 second set only "
                             "(0.0 B)";
        QTest::newRow("neither") << qint64(0) << 0
                                 << "5,000 files, 9.0 GB scanned \u00b7 4,200 in both" + tail;
        QTest::newRow("unreadable") << qint64(2) << 0
                                    << "5,000 files, 9.0 GB scanned \u00b7 2 could not be read "
                                       "\u00b7 4,200 in both" +
                                           tail;
        QTest::newRow("renamed") << qint64(0) << 1200
                                 << "5,000 files, 9.0 GB scanned \u00b7 4,200 in both (1,200 "
                                    "under a different name)" +
                                        tail;
        // Both optional parts at once, with their places fixed: the unreadable files come right
        // after the scanned ones, and the renamed ones in brackets after "in both". 1,500 is
        // grouped, 12 is not.
        QTest::newRow("both") << qint64(1500) << 12
                              << "5,000 files, 9.0 GB scanned \u00b7 1,500 could not be read "
                                 "\u00b7 4,200 in both (12 under a different name)" +
                                     tail;
    }
    void the_comparison_summary_shows_its_optional_parts() {
        QFETCH(qint64, unreadable);
        QFETCH(int, renamed_rows);
        CompareRunResult outcome;
        outcome.summary.files_scanned = 5000;
        // The cast makes the whole product 64 bits wide; 9 GB does not fit in a 32-bit int.
        outcome.summary.bytes_scanned = std::int64_t(9) * 1024 * 1024 * 1024;
        outcome.summary.files_unreadable = unreadable;
        outcome.summary.files_in_both = 4200;
        outcome.summary.files_only_in_first = 1001;
        outcome.summary.bytes_only_in_first = 1024;
        for (int i = 0; i < renamed_rows; ++i) {
            CompareResultRow row;
            // The renamed count has no field set in the summary here: it has to come from the
            // result rows that carry this value.
            row.found_in = CompareWorker::FOUND_IN_BOTH_RENAMED;
            outcome.results << row;
        }
        // One ordinary row in both sets, which must not be counted as renamed. In the row
        // "neither" it is the only one, so the bracketed part has to be absent.
        CompareResultRow both;
        both.found_in = CompareWorker::FOUND_IN_BOTH;
        outcome.results << both;
        QTEST(comparison_summary(outcome), "expected");
    }

    // --- cancel, errors, late signals ---

    void cancel_freezes_the_texts_and_shows_the_cancelled_hint() {
        Tab tab;
        // The gate stands between the two status texts, so the cancel falls after the first and
        // before the second. The second is still sent once the gate opens, because the job looks
        // at its flag only after that, and the tab has to ignore it.
        tab.script()
            .send_status("Discovering files...")
            .gate()
            .send_status("Detecting duplicate files...")
            .stop_if_cancelled()
            .send_result(QVariant::fromValue(DuplicateAnalysisResult{}));
        test::TempTree t;
        tab.find_in({t.root()});
        // Waits for the first status to arrive, so the click on Cancel is certain to meet a job
        // that has started and is held at its gate.
        QTRY_COMPARE(tab.strip_status(), QString("Discovering files..."));
        QCOMPARE(tab.window.status(), QString("Analyze Duplicates: Discovering files..."));
        QTest::mouseClick(tab.panel->progress()->cancel_button(), Qt::LeftButton);
        // Read directly after the click, with the job still held: the stopping text comes from the
        // tab itself and does not wait for the worker to react.
        QCOMPARE(tab.strip_status(), STOPPING);
        QCOMPARE(tab.window.status(), "Analyze Duplicates: " + STOPPING);
        tab.last_scripted->open_gate();
        tab.wait_for_end();
        // Checked in the history as well as in the log, since a text shown for a moment and then
        // replaced would not be found in the label.
        QVERIFY(!tab.window.statuses.contains("Analyze Duplicates: Detecting duplicate files..."));
        QVERIFY(!tab.panel->progress()->log_lines().join('|').contains("Detecting"));
        QCOMPARE(tab.panel->empty_state()->text(), CANCELLED_HINT);
        QVERIFY(!tab.table_shown());
        QVERIFY(tab.panel->summary_block()->isHidden());
        QVERIFY(tab.timing().startsWith("Analysis cancelled after "));
        QVERIFY(tab.timing().endsWith(" \u2014 no results kept"));
        QCOMPARE(tab.strip_status(), QString("Cancelled"));
        QCOMPARE(tab.window.status(), READY);
        QVERIFY(tab.panel->compare_button()->isEnabled());
    }

    void cancel_without_a_running_worker_ends_the_run_at_once() {
        Tab tab;
        tab.script(); // a job that ends without a word
        test::TempTree t;
        tab.find_in({t.root()});
        // The thread has ended without a result, an error or a stop report. The events processed
        // next deliver whatever its end has queued, and the run must still count as under way.
        QTRY_VERIFY(!tab.last_scripted->isRunning());
        QCoreApplication::processEvents();
        QVERIFY(tab.panel->run().under_way());
        // With no running job there is nobody to report the stop, so the call has to end the run
        // itself. That is why the next line checks at once, without waiting.
        tab.panel->cancel_operation();
        QVERIFY(!tab.panel->run().under_way());
        QVERIFY(tab.timing().startsWith("Analysis cancelled after "));
        QVERIFY(tab.timing().endsWith(" \u2014 no results kept"));
        QCOMPARE(tab.panel->empty_state()->text(), CANCELLED_HINT);
        QCOMPARE(tab.window.status(), READY);
    }

    void a_late_stop_report_never_touches_a_finished_run_data() {
        QTest::addColumn<QString>("cancel_by"); // "window": the worker's own cancel; "button"
        QTest::addColumn<bool>("error");        // the job reports an error instead of a result
        QTest::addColumn<QString>("timing");
        QTest::addColumn<bool>("results_shown");
        QTest::newRow("finished, then the stop report")
            << "window" << false << "Analysis finished in " << true;
        QTest::newRow("error, then the stop report")
            << "window" << true << "Analysis failed after " << false;
        QTest::newRow("Cancel pressed, then the result")
            << "button" << false << "Analysis cancelled after " << false;
    }
    void a_late_stop_report_never_touches_a_finished_run() {
        QFETCH(QString, cancel_by);
        QFETCH(bool, error);
        QFETCH(bool, results_shown);
        test::TempTree t;
        DuplicateAnalysisResult result;
        result.files_scanned = 2;
        // Two files in one set, so a result that is accepted shows two rows. The paths need not
        // exist, because the scripted job never reads them.
        result.duplicates_by_hash["h"] = {info(t.path("x.txt"), 4), info(t.path("y.txt"), 4)};
        Tab tab;
        auto& worker = tab.script().gate();
        if (error) {
            worker.send_error("Disk went away");
        } else {
            worker.send_result(QVariant::fromValue(result));
        }
        ModalAnswerer answerer(ModalAnswerer::accept());
        tab.find_in({t.root()});
        if (cancel_by == "window") {
            // Sets only the worker's flag, so the panel does not know of any cancel. The job
            // therefore sends its result or error as usual and its stop report follows, when the
            // run is already over.
            tab.last_scripted->cancel(); // its own flag, not a stop of the run
        } else {
            // Here the panel does know, and the result arrives after the press. It must be
            // dropped: the run counts as cancelled and no table appears.
            QTest::mouseClick(tab.panel->progress()->cancel_button(), Qt::LeftButton);
        }
        tab.last_scripted->open_gate();
        tab.wait_for_end();
        // Passes if no warning came, or once the one that came is gone, so the checks below do not
        // run while a box is still open.
        QTRY_VERIFY(answerer.seen.isEmpty() || !answerer.last().widget);
        // The released worker's thread has ended: its stop report is queued.
        QCoreApplication::processEvents();
        QFETCH(QString, timing);
        QVERIFY2(tab.timing().startsWith(timing), qPrintable(tab.timing()));
        QCOMPARE(tab.table_shown(), results_shown);
        if (results_shown) {
            QVERIFY(!tab.panel->summary_block()->isHidden());
            QCOMPARE(tab.panel->empty_state()->text(), COMPARE_EMPTY_HINT);
            QCOMPARE(tab.strip_status(), QString("Completed"));
            QCOMPARE(tab.model()->rowCount(), 2);
        }
        // Only the job that reports an error may open a box. The late stop report must add neither
        // a warning nor a second one.
        QCOMPARE(answerer.count(), error ? 1 : 0);
        // One end only: the strip logged one outcome.
        const QStringList log = tab.panel->progress()->log_lines();
        // Counts all three possible endings together. A run ended twice would leave, say,
        // "Completed" and "Cancelled" in the log, even if the labels had been put right again by
        // the time they are read.
        const auto outcomes = std::count_if(log.begin(), log.end(), [](const QString& line) {
            return line.endsWith("] Completed") || line.endsWith("] Cancelled") ||
                   line.endsWith("] Failed");
        });
        QCOMPARE(outcomes, 1);
    }

    void an_error_ends_the_run_before_its_warning_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("with a text") << "Disk went away";
        QTest::newRow("empty text") << "";
    }
    void an_error_ends_the_run_before_its_warning() {
        QFETCH(QString, message);
        Tab tab;
        tab.script().send_error(message);
        bool ended_first = false;
        ModalAnswerer answerer(accept_noting_whether_ended(tab, ended_first));
        test::TempTree t;
        tab.find_in({t.root()});
        tab.wait_for_end();
        // The run ends before its warning opens, so the count may still be 0 when wait_for_end()
        // returns.
        QTRY_COMPARE(answerer.count(), 1);
        QVERIFY(ended_first);
        QCOMPARE(answerer.last().title, QString("Analysis failed"));
        QVERIFY(answerer.last().texts.contains("An error occurred during analysis."));
        // The worker's own message is expected among the texts exactly when it is not empty, so an
        // error without a text must not leave a blank paragraph in the box.
        QCOMPARE(answerer.last().texts.contains(message), !message.isEmpty());
        QVERIFY(tab.timing().startsWith("Analysis failed after "));
        QCOMPARE(tab.strip_status(), QString("Failed"));
        QCOMPARE(tab.panel->empty_state()->text(), COMPARE_EMPTY_HINT);
    }

    // A real analysis whose job finds no memory on its thread from its start,
    // not even to queue its error: the tab hears it from the thread's end and
    // ends the run as failed, once, with the reason; the button works again and
    // the next run goes through whole.
    void a_job_without_memory_even_for_its_error_fails_the_run_once() {
        test::TempTree t;
        make_duplicates_tree(t);
        Tab tab;
        bool ended_first = false;
        ModalAnswerer answerer(accept_noting_whether_ended(tab, ended_first));
        // A running total, so only its growth during this test means anything. Without the later
        // comparison, a hook that was never called could go unnoticed as the cause of a different
        // failure.
        const std::size_t refused_before = test::RefusedMemory::refused();
        set_job_edges_for_testing(refuse_memory_on_this_thread, lift_the_refusal);
        // The hooks are shared by all jobs, and a failed check returns from the test early. The
        // guard takes them out in that case too, so that later tests do not run out of memory.
        const auto edges_go = qScopeGuard([] { set_job_edges_for_testing(nullptr, nullptr); });
        tab.find_in({t.root()});
        tab.wait_for_end();
        QVERIFY(test::RefusedMemory::refused() > refused_before);
        QTRY_COMPARE(answerer.count(), 1);
        QVERIFY(ended_first);
        QCOMPARE(answerer.last().title, QString("Analysis failed"));
        QVERIFY(answerer.last().texts.contains("An error occurred during analysis."));
        QVERIFY(answerer.last().texts.contains(NOT_ENOUGH_MEMORY));
        QVERIFY(tab.timing().startsWith("Analysis failed after "));
        QCOMPARE(tab.strip_status(), QString("Failed"));
        // Nothing more comes of it.
        QCoreApplication::processEvents();
        QCOMPARE(answerer.count(), 1);

        // Taken out before the second run, which has to succeed. The guard does the same again at
        // the end, which changes nothing.
        set_job_edges_for_testing(nullptr, nullptr);
        // No script is set, so this is a real worker on the same panel. Three sets found shows
        // that the failure left nothing behind that would shorten the next result.
        tab.find_in({t.root()});
        QVERIFY(!tab.panel->compare_button()->isEnabled());
        tab.wait_for_end();
        QCOMPARE(tab.strip_status(), QString("Completed"));
        QVERIFY(tab.panel->results_summary_label()->text().contains("3 duplicate sets"));
        QVERIFY(tab.panel->compare_button()->isEnabled());
        // Still the one warning from the first run: the second neither fails nor brings the old
        // error back.
        QCOMPARE(answerer.count(), 1);
    }

    // --- pictures ---

    void renders_with_results_in_both_modes_with_every_text_whole() {
        test::TempTree t;
        make_duplicates_tree(t);
        make_compare_tree(t);
        // The same name and content at different depths adds a pair in both sets whose folders
        // have longer texts, which gives the location column more to show.
        t.write("one/photos/IMG_2041.jpg", QByteArray(2400, 'p'));
        t.write("two/backup/photos/IMG_2041.jpg", QByteArray(2400, 'p'));
        test::for_each_zoom([&](double zoom) {
            // A new tab for each zoom, so no size or result carries over from the previous one.
            // The folders are made once and shared, since the runs only read them.
            Tab tab;
            // The window grows with the zoom, so the texts have the same room in proportion at
            // each step and a cut-off text points to the layout, not to a window that is too
            // small.
            tab.window.resize(int(1100 * zoom), int(1320 * zoom));
            QPalette palette = tab.panel->palette();
            palette.setColor(QPalette::Window, qcolor("window"));
            tab.panel->setPalette(palette);
            test::save_render(tab.panel, "compare_tab_idle", zoom);
            VERIFY_TEXTS_WHOLE(tab.panel);
            // Only a and b are searched, so the pairs made for the comparison do not appear in
            // this picture.
            tab.find_in({t.path("a"), t.path("b")});
            tab.wait_for_end();
            test::save_render(tab.panel, "compare_tab_duplicates", zoom);
            VERIFY_TEXTS_WHOLE(tab.panel);
            // The same tab goes on to the other mode, so the picture also shows that the columns
            // and the summary of the previous run have been replaced.
            tab.compare({t.path("one")}, {t.path("two")});
            tab.wait_for_end();
            test::save_render(tab.panel, "compare_tab_differences", zoom);
            VERIFY_TEXTS_WHOLE(tab.panel);
        });
    }
};

QTEST_MAIN(TestComparePanel)
#include "test_compare_panel.moc"
