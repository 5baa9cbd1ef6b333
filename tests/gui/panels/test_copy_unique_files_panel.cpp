// The "Copy Unique Files" tab: its layout and defaults, the checks before a run in
// their order (Copy To collisions, a Copy To that is a file, creating a missing
// Copy To), the confirmation, whole two-stage runs of the real workers through
// the run button with each answer of the copy chooser, checked on disk, the
// Operation Log, cancel with what stays copied, errors, the late signals of
// either stage, and pictures after a run.

#include "gui/dialogs/select_copy_files_dialog.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/panel_helpers.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/primary_button.h"
#include "gui/workers/folder_locks.h"
#include "platform/path_rules.h"

#include "support/fixtures.h"
#include "support/gui/duplicate_sets.h"
#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <memory>

using namespace mervak;
using mervak::test::files_below;
using mervak::test::ModalAnswerer;
using ScriptedAnalysis = mervak::test::ScriptedWorker<AnalyzeSourceDuplicatesWorker>;
using ScriptedCopy = mervak::test::ScriptedWorker<CopyUniqueFilesWorker>;

namespace {

// The sentence that opens a run's log. It is written before the analysis worker is asked for: when
// another run holds Copy To, the log still starts with it although the factory was never called.
const QString ANALYZING = QStringLiteral("Analyzing directories to find unique files\u2026");

// The tab in a window with a run coordinator, as the main window holds it.
struct Tab {
    // Must stay declared before panel. Members are initialized in the order of their declaration,
    // and panel gets its value from window.add_tab(), so the window has to exist by then.
    test::HostWindow window;
    CopyUniqueFilesPanel* panel;
    // Both counters rise when the panel asks a factory for a worker, scripted or real. A count of
    // 0 after a click therefore proves that the run stopped before that stage, whatever the log
    // says.
    int analysis_workers = 0;
    int copy_workers = 0;
    // One entry for each copy worker, in the order they were made. A list of n files holds n - 1
    // separators, so 1,234 files show up as 1,233 of them.
    QStringList copied_lists; // what each copy worker was given, joined by '|'
    // When set, the next worker of that stage is this scripted one.
    std::unique_ptr<ScriptedAnalysis> scripted_analysis;
    // Owned here only until the copy factory hands it to the panel. The move leaves this pointer
    // null, so a script serves one run and the next copy worker is a real one again, unless
    // script_copy() is called anew.
    std::unique_ptr<ScriptedCopy> scripted_copy;
    // Looks at the worker without owning it. It stays null until the factory has handed over a
    // scripted worker, which is why tests wait for it to become non-null before they open a gate.
    // Real workers never set it.
    ScriptedAnalysis* last_analysis = nullptr;
    ScriptedCopy* last_copy = nullptr;

    // Puts the panel into the window and replaces both worker factories. The lambdas keep this
    // object's address, so a Tab has to stay where it was built. No run can start before the
    // factories are in place, because nothing is clicked until the constructor has returned.
    Tab() : panel(window.add_tab(new CopyUniqueFilesPanel, "Copy Unique Files")) {
        // Stage 1 asks here for its worker. The raw pointer is taken before the move, since get()
        // on a moved-from unique_ptr gives null. Without a script the real worker is built from
        // the panel's own parameters, so the options set in the tab take part in the test.
        panel->set_analysis_worker_factory(
            [this](const CopyParams& p) -> std::unique_ptr<AnalyzeSourceDuplicatesWorker> {
                ++analysis_workers;
                if (scripted_analysis) {
                    last_analysis = scripted_analysis.get();
                    return std::move(scripted_analysis);
                }
                return std::make_unique<AnalyzeSourceDuplicatesWorker>(
                    p.source_dirs, p.dest_dirs, p.output_dir, p.include_hidden, p.use_ignore_list);
            });
        // Stage 2 asks here, with the list of files that stage 1 and the chooser settled on. The
        // list is recorded before the choice between script and real worker, so it can be checked
        // in both cases.
        panel->set_copy_worker_factory(
            [this](const CopyParams& p,
                   const FilePaths& files) -> std::unique_ptr<CopyUniqueFilesWorker> {
                ++copy_workers;
                copied_lists << files.to_list().join('|');
                if (scripted_copy) {
                    last_copy = scripted_copy.get();
                    return std::move(scripted_copy);
                }
                return std::make_unique<CopyUniqueFilesWorker>(p.source_dirs, p.output_dir, files,
                                                               p.keep_structure);
            });
        window.show();
    }
    // Prepares the next stage-1 worker and returns it so that steps can be chained on. The
    // constructor arguments are empty because the script decides what is reported. Call it before
    // click_copy(); the reference stays good through the handover, as moving a unique_ptr does not
    // move the object it points to.
    ScriptedAnalysis& script_analysis() {
        scripted_analysis =
            std::make_unique<ScriptedAnalysis>(QStringList{}, QStringList{}, QString());
        return *scripted_analysis;
    }
    // The stage-2 counterpart of script_analysis(). Either stage can be scripted alone: with just
    // this one set, a real analysis still reads the folders and decides whether stage 2 is
    // reached.
    ScriptedCopy& script_copy() {
        scripted_copy = std::make_unique<ScriptedCopy>(QStringList{}, QString(), QStringList{});
        return *scripted_copy;
    }
    // Only fills in the fields and starts nothing. The output text goes in as given, spaces and
    // trailing slashes included, so that the panel's own trimming and normalizing are tested.
    void fill(const QStringList& sources, const QStringList& references, const QString& output) {
        panel->source_selector()->set_directories(sources);
        panel->dest_selector()->set_directories(references);
        panel->output_path()->setText(output);
    }
    // The questions before a run come up and are answered within this call, so a ModalAnswerer
    // with its answers has to exist before it. Tests rely on that by reading answerer.count()
    // straight afterwards.
    void click_copy() { QTest::mouseClick(panel->copy_button(), Qt::LeftButton); }
    // Keeps the event loop turning, so signals queued by the worker threads are delivered while it
    // waits, for up to 20 seconds. If the click was refused, no run is under way and it returns at
    // once.
    void wait_for_end() { QTRY_VERIFY_WITH_TIMEOUT(!panel->run().under_way(), 20000); }
    QStringList log() const { return panel->log_lines(); }
    // The end-of-run sentences in the log.
    QStringList endings() const {
        // A run must end once and only once, so tests compare the size of this list with 1. A late
        // signal that ended a run a second time would add a second sentence here.
        QStringList out;
        for (const QString& line : log()) {
            if (line.startsWith("Copy finished in ") || line.startsWith("Copy cancelled after ") ||
                line.startsWith("Copy failed after ")) {
                out << line;
            }
        }
        return out;
    }
};

// Sources with a lone file, two sets of copies and a file the reference holds.
void make_copy_tree(test::TempTree& t) {
    t.write("src/lone.txt", "only one of me");
    t.write("src/x/dup.txt", "twin content");
    t.write("src/y/dup.txt", "twin content");
    t.write("src/y/song.mp3", "la la la la");
    t.write("src/z/song copy.mp3", "la la la la");
    t.write("src/known.txt", "already kept");
    t.write("ref/kept.txt", "already kept");
}

// Sources without copies of one content.
void make_plain_tree(test::TempTree& t) {
    // c.txt has the content of ref/c-old.txt under another name, so a comparison by name would
    // wrongly copy it. The right answer is two files, a.txt and sub/b.txt. As no content occurs
    // twice within src, the chooser does not open.
    t.write("src/a.txt", "alpha");
    t.write("src/sub/b.txt", "bravo");
    t.write("src/c.txt", "in the reference");
    t.write("ref/c-old.txt", "in the reference");
}

// Leaves duplicates_by_hash empty, which is what makes the run skip the chooser and go from stage
// 1 straight to stage 2.
SourceDuplicateAnalysisResult lone_files(const QStringList& paths) {
    SourceDuplicateAnalysisResult result;
    result.unique_file_paths = paths;
    return result;
}

// Wraps the counts the way send_result() takes them. The details stay empty, so the log gets its
// summary but no "Not copied" lines, even when failed is above 0.
QVariant copied(std::int64_t copied_files, std::int64_t failed, std::int64_t total) {
    CopyRunResult result;
    result.copied = copied_files;
    result.failed = failed;
    result.total = total;
    return QVariant::fromValue(result);
}

// Answers the chooser by pressing its primary button, then "Yes".
ModalAnswerer& accept_chooser(ModalAnswerer& answerer) {
    // Two answers are needed because pressing the primary button raises a further question,
    // Confirm Selection, before the chooser closes. Answers are used up in the order they are
    // queued, so the one for Confirm Copy has to be queued before this call.
    return answerer.then(ModalAnswerer::click("Copy Selected Files"))
        .then(ModalAnswerer::click("Yes"));
}

} // namespace

// Qt Test runs each private slot as a test, and one with a partner named with "_data" once per row
// of it. Tests that start a run build their own folder tree and Tab, so they share no files or
// panel state; sandbox_ is the one member they have in common and lives through all of them.
class TestCopyUniqueFilesPanel : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    // Qt Test calls a slot of this name once, before the first test, so the set-up is in place
    // before any panel is built.
    void initTestCase() { test::start_like_the_program(); }

    // --- layout and defaults ---

    void built_idle_with_its_defaults() {
        // Built bare, without a window or run coordinator, to show that the constructor alone
        // gives the idle state.
        CopyUniqueFilesPanel panel;
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(!panel.run().copy_list());
        QVERIFY(panel.progress()->isHidden());
        QStringList cards;
        // The list is compared as a whole, so this pins the order of the cards as well as their
        // titles. A card added in the middle fails here.
        for (const Card* card : panel.findChildren<Card*>()) {
            cards << card->label()->text();
        }
        QCOMPARE(cards, (QStringList{"COPY FILES FROM", "COMPARE AGAINST (REFERENCE)", "COPY TO",
                                     "COPY OPTIONS", "OPERATION LOG"}));
        QVERIFY(panel.keep_structure_radio()->isChecked());
        QVERIFY(!panel.squash_radio()->isChecked());
        // Qt makes radio buttons exclusive among those with the same parent. Were the two put into
        // separate containers, both could be checked at once.
        QVERIFY(panel.keep_structure_radio()->parent() == panel.squash_radio()->parent());
        QCOMPARE(panel.squash_radio()->toolTip(),
                 QString("Copy all files directly into the target directory without "
                         "subdirectories.\nFiles with duplicate names will be renamed "
                         "automatically."));
        QVERIFY(!panel.include_hidden_checkbox()->isChecked());
        QVERIFY(panel.use_ignore_list_checkbox()->isChecked());
        QCOMPARE(panel.include_hidden_checkbox()->toolTip(), INCLUDE_HIDDEN_TOOLTIP);
        QCOMPARE(panel.copy_button()->text(), QString("Copy Unique Files"));
        QCOMPARE(panel.browse_button()->text(), QString("Browse\u2026"));
        QCOMPARE(panel.output_path()->placeholderText(), QString("Select or drop folder\u2026"));
        QVERIFY(panel.log_display()->isReadOnly());
        QCOMPARE(panel.log_display()->minimumHeight(), 120);
        QStringList groups;
        // Finds the labels by their object name, so a renamed object name gives an empty list and
        // fails the comparison just as a changed text does.
        for (const QLabel* label : panel.findChildren<QLabel*>("optionGroupLabel")) {
            groups << label->text();
        }
        QCOMPARE(groups, (QStringList{"Directory Structure", "Filters"}));
    }

    void browse_sets_the_copy_to_text_unless_cancelled() {
        CopyUniqueFilesPanel panel;
        QString caption;
        QString answer = "/chosen/out";
        // Stands in for the folder dialog. It answers with the folder only when the panel itself
        // is passed as the parent; any other parent gets an empty string, and the comparison of
        // the path below then fails. As answer is captured by reference, changing it later changes
        // the next reply.
        panel.set_folder_chooser([&](QWidget* parent, const QString& text) {
            caption = text;
            return parent == &panel ? answer : QString();
        });
        panel.output_path()->setText("/before");
        QTest::mouseClick(panel.browse_button(), Qt::LeftButton);
        QCOMPARE(caption, QString("Select 'Copy To' Directory"));
        QCOMPARE(panel.output_path()->text(), QString("/chosen/out"));
        // An empty string is what a cancelled dialog returns. The second click must leave the path
        // of the first in place and not blank the field.
        answer.clear();
        QTest::mouseClick(panel.browse_button(), Qt::LeftButton);
        QCOMPARE(panel.output_path()->text(), QString("/chosen/out"));
    }

    // --- the checks before a run ---

    void checks_refuse_in_their_order_data() {
        // "@" is the temporary folder; "|" separates list entries.
        QTest::addColumn<QString>("sources");
        QTest::addColumn<QString>("references");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("body"); // a fragment; "" for none
        // "@/out" does not exist in this and most other rows, yet the one dialog seen is the
        // refusal and not the question about creating it. That shows the question about a missing
        // Copy To comes after these checks.
        QTest::newRow("no source") << ""
                                   << "@/ref"
                                   << "@/out"
                                   << "Nothing to copy"
                                   << "Please select directories to copy files from."
                                   << "";
        QTest::newRow("no reference") << "@/src"
                                      << ""
                                      << "@/out"
                                      << "Nothing to copy"
                                      << "Please select the directories to check for existing "
                                         "files."
                                      << "";
        // Spaces alone count as no folder: the text is trimmed before it is tested for being
        // empty. Untrimmed, "   " would pass as a relative path.
        QTest::newRow("Copy To only spaces") << "@/src"
                                             << "@/ref"
                                             << "   "
                                             << "Nothing to copy"
                                             << "Please select a directory to copy files to."
                                             << "";
        // The folder that is gone is named in the dialog, hence the path as the fragment to look
        // for.
        QTest::newRow("a missing reference") << "@/src"
                                             << "@/gone"
                                             << "@/out"
                                             << "Folders not found"
                                             << "A selected folder no longer exists."
                                             << "@/gone";
        // Nesting is refused within the sources but allowed within the reference set, which
        // nesting_inside_the_reference_set_is_allowed() checks.
        QTest::newRow("nested sources") << "@/src|@/src/sub"
                                        << "@/ref"
                                        << "@/out"
                                        << "Nested folders"
                                        << "Folders in the Copy Files From set overlap."
                                        << "";
        QTest::newRow("a folder in both sets") << "@/src"
                                               << "@/src"
                                               << "@/out"
                                               << "Overlapping folders"
                                               << "The two sets share folders."
                                               << "";
        // The trailing slash must not hide that both are the same folder. The message shows the
        // path without it: "@/src/" is compared and reported as "@/src".
        QTest::newRow("Copy To is a source")
            << "@/src"
            << "@/ref"
            << "@/src/"
            << "Overlapping folders"
            << "Copy To overlaps a source folder."
            << "Copy To directory cannot be the same as a Copy Files From directory:\n\n@/src\n\n"
               "This could cause infinite loops. Please choose a different target directory.";
        // Two things at once: "@/src/sub/../copies" has to be resolved to "@/src/copies" before it
        // is compared, and the colliding source comes second in the list, so a check that looked
        // only at the first source would miss it.
        QTest::newRow("Copy To inside a source")
            << "@/ref2|@/src"
            << "@/ref"
            << "@/src/sub/../copies"
            << "Overlapping folders"
            << "Copy To overlaps a source folder."
            << "Copy To directory is inside a Copy Files From directory:\n\nCopy To: "
               "@/src/copies\nInside: @/src\n\n";
        // The reverse of the row above: here Copy To is the outer folder. The message names the
        // two in the other order, so that the user can tell which one to change.
        QTest::newRow("a source inside Copy To")
            << "@/src/sub"
            << "@/ref"
            << "@/src"
            << "Overlapping folders"
            << "Copy To overlaps a source folder."
            << "A Copy Files From directory is inside the Copy To directory:\n\nCopy Files From: "
               "@/src/sub\nInside Copy To: @/src\n\n";
        // The path exists, so asking whether to create it would be wrong. The test also reads the
        // file afterwards, to show that the refusal left it as it was.
        QTest::newRow("Copy To names a file") << "@/src"
                                              << "@/ref"
                                              << "@/notes.txt"
                                              << "Not a Folder"
                                              << "Copy To names a file, not a folder."
                                              << "@/notes.txt";
    }
    void checks_refuse_in_their_order() {
        QFETCH(QString, sources);
        QFETCH(QString, references);
        QFETCH(QString, output);
        QFETCH(QString, body);
        test::TempTree t;
        t.write("src/sub/a.txt", "a");
        t.mkdir("ref");
        t.mkdir("ref2");
        t.write("notes.txt", "a file, not a folder");
        // Splitting an empty text gives a list with one empty entry, not an empty list, so "no
        // folder chosen" has to be made by hand. The text is taken by value because replace()
        // changes it.
        const auto list = [&](QString text) {
            return text.isEmpty() ? QStringList{} : text.replace("@", t.root()).split('|');
        };
        Tab tab;
        // A line from an earlier run. A refused click must leave the log alone, so the log is
        // cleared only once a run really starts.
        append_plain_line(tab.panel->log_display(), "last run's line");
        // No answers are queued, so any dialog is accepted by default. If a refusal were followed
        // by another question, that would be accepted too, and the count of 1 below would catch
        // it.
        ModalAnswerer answerer(ModalAnswerer::accept());
        tab.fill(list(sources), list(references), output.replace("@", t.root()));
        tab.click_copy();
        QCOMPARE(answerer.count(), 1);
        // QTEST compares with the "title" column of the current row directly, so this column needs
        // no QFETCH.
        QTEST(answerer.last().title, "title");
        QFETCH(QString, heading);
        QVERIFY(answerer.last().texts.contains(heading));
        if (!body.isEmpty()) {
            body.replace("@", t.root());
            QVERIFY2(answerer.last().contains(body), qPrintable(answerer.last().texts.join('|')));
        }
        QCOMPARE(tab.analysis_workers, 0);
        QCOMPARE(tab.log(), QStringList{"last run's line"});
        QVERIFY(tab.panel->copy_button()->isEnabled());
        QVERIFY(tab.panel->progress()->isHidden());
        // Although the dialog was accepted, no folder may have been made on the way to the
        // refusal.
        QVERIFY(!t.exists("out"));
        QCOMPARE(t.read("notes.txt"), QByteArray("a file, not a folder"));
    }

    void nesting_inside_the_reference_set_is_allowed() {
        test::TempTree t;
        t.write("src/a.txt", "a");
        t.mkdir("ref/inner");
        // Copy To exists here so that the question about creating it does not come first; the only
        // dialog left is the confirmation.
        t.mkdir("out");
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::reject());
        tab.fill({t.path("src")}, {t.path("ref"), t.path("ref/inner")}, t.path("out"));
        tab.click_copy();
        // Reaching Confirm Copy is the proof that the nested references passed the folder checks,
        // as a refusal would show another title.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Confirm Copy")); // declined: nothing starts
        QCOMPARE(tab.analysis_workers, 0);
        QVERIFY(tab.log().isEmpty());
    }

    void collisions_follow_the_windows_rules_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message"); // "" for none
        // The same closing text follows all three kinds of collision, so it is shared here and
        // added to each row that expects a message.
        const QString tail = "\n\nThis could cause infinite loops. Please choose a different "
                             "target directory.";
        // Windows paths ignore case and take either slash, so "d:/out/" and "D:\\Out" are one
        // folder. The message quotes the source as it was entered, not the Copy To text.
        QTest::newRow("same folder, other case and separators")
            << "d:/out/"
            << "D:\\Out"
            << "Copy To directory cannot be the same as a Copy Files From directory:\n\nD:\\Out" +
                   tail;
        // "D:\\Out2" starts with the characters of "D:\\Out", so a plain prefix comparison would
        // report a collision. Only a match that ends at a separator means "inside".
        QTest::newRow("a longer name is no collision") << "D:\\Out2"
                                                       << "D:\\Out"
                                                       << "";
        QTest::newRow("Copy To inside")
            << "D:\\Out\\copies"
            << "D:\\Out"
            << "Copy To directory is inside a Copy Files From directory:\n\nCopy To: "
               "D:\\Out\\copies\nInside: D:\\Out" +
                   tail;
        QTest::newRow("the source inside")
            << "D:\\Out"
            << "D:\\Out\\photos"
            << "A Copy Files From directory is inside the Copy To directory:\n\nCopy Files From: "
               "D:\\Out\\photos\nInside Copy To: D:\\Out" +
                   tail;
        // The folder names are the same and only the drive differs, so the drive has to be part of
        // the comparison.
        QTest::newRow("other drives") << "E:\\Out"
                                      << "D:\\Out"
                                      << "";
    }
    void collisions_follow_the_windows_rules() {
        QFETCH(QString, output);
        QFETCH(QString, source);
        QFETCH(QString, message);
        // The rules are passed in, so the Windows cases are checked on whatever platform the tests
        // run on. No value means no collision.
        const std::optional<QString> got =
            CopyUniqueFilesPanel::describe_path_collision(output, source, PathRules::windows());
        // Checked before the text so that an unexpected missing value fails here; the block below
        // reads the value only when there is one.
        QCOMPARE(got.has_value(), !message.isEmpty());
        if (got) {
            QCOMPARE(*got, message);
        }
    }

    void only_the_first_colliding_source_is_reported() {
        // Rules made by hand, so no real drive is needed. resolve either normalizes the path by
        // text alone or throws, as it would for a folder that cannot be resolved.
        FolderPathRules rules;
        rules.rules = &PathRules::windows();
        rules.resolve = [](const QString& p) {
            if (p.contains("unresolvable")) {
                throw FolderCheckError(p, "no such drive");
            }
            return PathRules::windows().normalized(p);
        };
        // The order of the list is the point. "elsewhere" does not collide, the unresolvable
        // folder throws and must be passed over without ending the check, and "deep" is the first
        // collision. "C:\\Data" also collides, since Copy To lies inside it, but it comes later
        // and must not be the one reported.
        const auto [collides, message] = CopyUniqueFilesPanel::check_source_output_overlap(
            {"C:\\elsewhere", "Z:\\unresolvable", "C:\\Data\\Out\\deep", "C:\\Data"},
            "C:\\Data\\Out", rules);
        QVERIFY(collides);
        QVERIFY(message.startsWith("A Copy Files From directory is inside the Copy To directory:"
                                   "\n\nCopy Files From: C:\\Data\\Out\\deep\n"));
        // Without a collision the text must be empty as well, so a caller that looks at either
        // half of the pair comes to the same result.
        const auto [none, empty] = CopyUniqueFilesPanel::check_source_output_overlap(
            {"C:\\elsewhere"}, "C:\\Data\\Out", rules);
        QVERIFY(!none);
        QVERIFY(empty.isEmpty());
    }

    void a_missing_copy_to_is_created_only_after_yes_data() {
        // "runs" is true only where both questions are answered with Yes. The middle row is the
        // telling one: the folder has been made, yet no worker starts.
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("runs");
        QTest::newRow("No creates nothing") << false << false << false;
        QTest::newRow("Yes, then the copy declined") << true << false << false;
        QTest::newRow("Yes, then the copy confirmed") << true << true << true;
    }
    void a_missing_copy_to_is_created_only_after_yes() {
        QFETCH(bool, create);
        QFETCH(bool, confirm);
        QFETCH(bool, runs);
        test::TempTree t;
        make_plain_tree(t);
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::reject());
        // The first answer goes to Create Directory and the second to Confirm Copy. After a No to
        // the first, the second answer is never used, which the dialog count of 1 confirms.
        answerer.then(ModalAnswerer::click(create ? "Yes" : "No"));
        answerer.then(ModalAnswerer::click(confirm ? "Yes" : "No"));
        // Three levels are missing, so all the parents have to be created along with the last
        // folder.
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("new/deep/out"));
        tab.click_copy();
        QCOMPARE(answerer.seen[0].title, QString("Create Directory"));
        QVERIFY(answerer.seen[0].texts.contains("The Copy To directory does not exist"));
        QVERIFY(answerer.seen[0].texts.contains(t.path("new/deep/out") +
                                                "\n\nDo you want to create it?"));
        QCOMPARE(answerer.count(), create ? 2 : 1);
        // Follows "create" and not "runs": the folder is made before the confirmation, so
        // declining the copy afterwards leaves the new, empty folder in place.
        QCOMPARE(t.exists("new/deep/out"), create);
        QCOMPARE(tab.analysis_workers, runs ? 1 : 0);
        if (runs) {
            tab.wait_for_end();
            // c.txt is absent because the reference holds its content.
            QCOMPARE(files_below(t.path("new/deep/out")), (QStringList{"a.txt", "sub/b.txt"}));
        } else {
            QVERIFY(tab.log().isEmpty());
            QVERIFY(tab.panel->copy_button()->isEnabled());
        }
    }

    void a_copy_to_that_cannot_be_made_warns_with_the_system_text() {
        test::TempTree t;
        make_plain_tree(t);
        // A file stands where the parent of Copy To should be. "blocker/out" does not exist, so
        // the question about creating it comes up, but the creation that follows has to fail.
        t.write("blocker", "a file where a folder should be");
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::accept());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("blocker/out"));
        tab.click_copy();
        // The creation question and the warning, and no Confirm Copy after them: a folder that
        // could not be made ends the attempt.
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(answerer.last().title, QString("Could not create directory"));
        QVERIFY(answerer.last().texts.contains("Failed to create the Copy To directory."));
        // The expected text is taken from the system's own error category, not written out, so the
        // test does not depend on how a platform words it.
        QVERIFY(answerer.last().texts.contains(
            QString::fromStdString(std::make_error_code(std::errc::not_a_directory).message())));
        QCOMPARE(tab.analysis_workers, 0);
        QCOMPARE(t.read("blocker"), QByteArray("a file where a folder should be"));
    }

    void the_confirmation_names_the_folders_and_the_layout_data() {
        QTest::addColumn<bool>("flatten");
        QTest::addColumn<QString>("layout");
        QTest::newRow("keep") << false << "with the original directory structure preserved";
        QTest::newRow("flatten") << true << "flattened into one directory";
    }
    void the_confirmation_names_the_folders_and_the_layout() {
        QFETCH(bool, flatten);
        QFETCH(QString, layout);
        test::TempTree t;
        t.mkdir("s1");
        t.mkdir("s2");
        t.mkdir("r1");
        t.mkdir("r2");
        t.mkdir("out");
        Tab tab;
        // For the "keep" row this sets the radio button to the state it already has, so the
        // default layout applies.
        tab.panel->squash_radio()->setChecked(flatten);
        ModalAnswerer answerer(ModalAnswerer::reject());
        // Copy To is padded with spaces, while the body expected below holds the bare path. The
        // trimmed text is thus what is shown and not just what is checked.
        tab.fill({t.path("s1"), t.path("s2")}, {t.path("r1"), t.path("r2")},
                 "  " + t.path("out") + "  ");
        tab.click_copy();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Confirm Copy"));
        QVERIFY(answerer.last().texts.contains("Copy unique files?"));
        const QString body = "Copy files from:\n" + t.path("s1") + ", " + t.path("s2") +
                             "\n\nSkip files already in:\n" + t.path("r1") + ", " + t.path("r2") +
                             "\n\nCopy to:\n" + t.path("out") + "\n\nFiles will be copied " +
                             layout + ".";
        QVERIFY2(answerer.last().texts.contains(body), qPrintable(answerer.last().texts.join('|')));
        // Lists the title bar's close button too, so no further way to answer the question can
        // slip in unnoticed.
        QCOMPARE(answerer.last().buttons, (QStringList{"\u2715", "No", "Yes"}));
    }

    // --- whole runs ---

    void a_whole_run_without_copies_copies_every_unique_file() {
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        // Read straight after the click, before the event loop has run again. The button has to be
        // disabled within the click itself, or a quick second click could start another run.
        QVERIFY(!tab.panel->copy_button()->isEnabled());
        QVERIFY(!tab.panel->progress()->isHidden());
        tab.wait_for_end();
        QCOMPARE(answerer.count(), 1); // no chooser: the sources hold no copies
        QCOMPARE(files_below(t.path("out")), (QStringList{"a.txt", "sub/b.txt"}));
        QCOMPARE(t.read("out/sub/b.txt"), QByteArray("bravo"));
        const QStringList log = tab.log();
        // The last line is left out of the exact comparison because it holds the time the run
        // took; it is checked by its beginning just below.
        QCOMPARE(log.mid(0, log.size() - 1),
                 (QStringList{ANALYZING, "Found 2 unique files to copy.",
                              "Starting copy operation\u2026", "Operation completed!",
                              "Summary: 2 files copied successfully, 0 failed out of 2 unique "
                              "files."}));
        QVERIFY(log.last().startsWith("Copy finished in "));
        // An em dash introduces a remark after the duration, such as "nothing was copied" on a
        // cancelled run. A run that finished has nothing to add.
        QVERIFY(!log.last().contains(u'\u2014'));
        QCOMPARE(tab.panel->run().copy_list()->to_list(),
                 (QStringList{t.path("src/a.txt"), t.path("src/sub/b.txt")}));
        QVERIFY(tab.panel->progress()->isHidden());
        QVERIFY(tab.panel->copy_button()->isEnabled());
        QVERIFY(tab.panel->worker() == nullptr);
        // These texts are replaced as the run goes on, so they are looked up in the recorded
        // history. The window puts the tab's name before each one.
        QVERIFY(tab.window.statuses.contains("Copy Unique Files: Scanning source directories..."));
        QVERIFY(tab.window.statuses.contains("Copy Unique Files: Copying 2 files..."));
        QCOMPARE(tab.window.status(), READY);
        // The sources stay as they were.
        QCOMPARE(files_below(t.path("src")), (QStringList{"a.txt", "c.txt", "sub/b.txt"}));
    }

    void a_flattened_run_copies_into_one_folder() {
        test::TempTree t;
        make_plain_tree(t);
        // A second a.txt, now in another folder. Flattening brings both into the same place, so
        // one has to be renamed: three files at the end mean that neither overwrote the other.
        t.write("src/deeper/a.txt", "another a");
        t.mkdir("out");
        Tab tab;
        tab.panel->squash_radio()->setChecked(true);
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        const QStringList out = files_below(t.path("out"));
        QCOMPARE(out.size(), 3);
        // The new names are left open here; what counts is that no path has a folder part.
        for (const QString& name : out) {
            QVERIFY2(!name.contains('/'), qPrintable(name));
        }
        QVERIFY(!tab.panel->run().params().keep_structure);
    }

    // Two sources with the same relative paths and other contents both reach Copy
    // To; the second gets the numbered name, and nothing fails.
    void same_paths_from_two_sources_both_reach_copy_to() {
        test::TempTree t;
        // Each path is kept relative to its own source, so both files aim for "x/a.txt" in Copy
        // To. The sources are handled in the order given, so "one" gets the plain name and "two"
        // gets "a_1.txt".
        t.write("one/x/a.txt", "first");
        t.write("two/x/a.txt", "second one");
        t.write("ref/r.txt", "reference");
        t.mkdir("out");
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("one"), t.path("two")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        QCOMPARE(files_below(t.path("out")), (QStringList{"x/a.txt", "x/a_1.txt"}));
        QCOMPARE(t.read("out/x/a.txt"), QByteArray("first"));
        QCOMPARE(t.read("out/x/a_1.txt"), QByteArray("second one"));
        const QStringList log = tab.log();
        QCOMPARE(log.at(log.size() - 2),
                 QString("Summary: 2 files copied successfully, 0 failed out of 2 unique files."));
        QVERIFY(log.last().startsWith("Copy finished in "));
    }

    // Under the summary, each file that was not copied, with its reason.
    void files_not_copied_are_named_with_their_reason() {
        test::TempTree t;
        t.mkdir("src");
        t.mkdir("ref");
        t.mkdir("out");
        Tab tab;
        // The "/s" paths exist nowhere. That does no harm because both stages are scripted, and it
        // lets the test choose reasons such as a full disk that would be hard to bring about for
        // real.
        tab.script_analysis().send_result(
            QVariant::fromValue(lone_files({"/s/a.txt", "/s/b.txt", "/s/c.txt", "/s/d.txt"})));
        CopyRunResult result;
        // 1 copied + 2 failed + 1 already present = 4 in total. The summary names only copied and
        // failed, so the file that was present is told apart by its own line below it.
        result.copied = 1;
        result.failed = 2;
        result.present = 1;
        result.total = 4;
        // One detail for each outcome. The "success" entry must give no line, while "present" has
        // no error text, so its line is built from where the file already lies in Copy To.
        result.details = {CopyDetail{"/s/a.txt", "/out/a.txt", std::nullopt, "success"},
                          CopyDetail{"/s/b.txt", std::nullopt, "File not found", "failed"},
                          CopyDetail{"/s/c.txt", "/out/c.txt", std::nullopt, "present"},
                          CopyDetail{"/s/d.txt", std::nullopt,
                                     "[Errno 28] No space left on device: '/out/d.txt'", "failed"}};
        tab.script_copy().send_result(QVariant::fromValue(result));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        const QStringList log = tab.log();
        // Looked up by its text, so the lines before it can change without harm. A missing line
        // gives -1, which the check for a value above 0 catches.
        const qsizetype summary =
            log.indexOf("Summary: 1 files copied successfully, 2 failed out of 4 unique files.");
        QVERIFY(summary > 0);
        QCOMPARE(log.mid(summary + 1, 3),
                 (QStringList{"Not copied: /s/b.txt \u2014 File not found",
                              "Not copied: /s/c.txt \u2014 already in Copy To as /out/c.txt",
                              "Not copied: /s/d.txt \u2014 [Errno 28] No space left on device: "
                              "'/out/d.txt'"}));
        // Summary, three "Not copied" lines and the ending: if the summary is at index 4, the
        // ending is at 8 and the size is 9. Any extra line, such as one for the copied file,
        // breaks this.
        QCOMPARE(log.size(), summary + 5);
        QVERIFY(log.last().startsWith("Copy finished in "));
    }

    // A link in Copy To where a kept folder would go: that file is named as not
    // copied with its reason, the others are copied, and nothing goes through it.
    void a_link_in_copy_to_is_named_and_carries_nothing_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("to an outside folder") << "elsewhere";
        QTest::newRow("to a folder inside Copy To") << "out/kept";
    }
    void a_link_in_copy_to_is_named_and_carries_nothing() {
        QFETCH(QString, target);
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir(target);
        // The link sits just where the kept folder "sub" would go, so copying src/sub/b.txt in the
        // usual way would write through it into the target.
        t.symlink(t.path(target), "out/sub");
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        const QStringList log = tab.log();
        // a.txt lies at the top and never meets the link, so it is copied; only b.txt fails. One
        // bad target must not end the run for the rest.
        const qsizetype summary =
            log.indexOf("Summary: 1 files copied successfully, 1 failed out of 2 unique files.");
        QVERIFY2(summary > 0, qPrintable(log.join('\n')));
        QCOMPARE(log[summary + 1], "Not copied: " + t.path("src/sub/b.txt") +
                                       " \u2014 the target is not inside the output folder");
        QCOMPARE(t.read("out/a.txt"), QByteArray("alpha"));
        // Also holds for the row whose target lies inside Copy To. A link is refused as such,
        // wherever it points, so even a harmless-looking one receives nothing.
        QVERIFY(QDir(t.path(target)).isEmpty());
        // The link must not be removed or replaced by a real folder to make room for the copy.
        QVERIFY(QFileInfo(t.path("out/sub")).isSymLink());
    }

    // A run that failed wholesale names its first 500 files, then their number.
    void past_500_files_not_copied_only_their_number_follows() {
        test::TempTree t;
        t.mkdir("src");
        t.mkdir("ref");
        t.mkdir("out");
        Tab tab;
        // One file is enough to get into stage 2; the numbers in the log come from the scripted
        // copy result and not from this list.
        tab.script_analysis().send_result(QVariant::fromValue(lone_files({"/s/0"})));
        CopyRunResult result;
        result.failed = 1234;
        result.total = 1234;
        for (int i = 0; i < 1234; ++i) {
            result.details << CopyDetail{QString("/s/%1").arg(i), std::nullopt, "File not found",
                                         "failed"};
        }
        tab.script_copy().send_result(QVariant::fromValue(result));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        const QStringList log = tab.log();
        const qsizetype first = log.indexOf("Not copied: /s/0 \u2014 File not found");
        QVERIFY(first > 0);
        // Entries 0 to 499 are the 500 that are named. The line after them counts the rest: 1234 -
        // 500 = 734.
        QCOMPARE(log[first + 499], QString("Not copied: /s/499 \u2014 File not found"));
        QCOMPARE(log[first + 500], QString("\u2026and 734 more"));
        QVERIFY(log[first + 501].startsWith("Copy finished in "));
    }

    void each_chooser_answer_ends_the_run_its_way_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("copied"); // below the output folder
        // Without any picking, the first copy of each set is the one taken: x/dup.txt before
        // y/dup.txt, and y/song.mp3 before "z/song copy.mp3".
        QTest::newRow("first copies")
            << "accept" << QStringList{"lone.txt", "x/dup.txt", "y/song.mp3"};
        // The second copy of each set, so the result differs from the default in both sets and
        // cannot come out right by accident.
        QTest::newRow("picked by hand")
            << "by hand" << QStringList{"lone.txt", "y/dup.txt", "z/song copy.mp3"};
        QTest::newRow("Cancel") << "Cancel" << QStringList{};
        QTest::newRow("close button") << "close" << QStringList{};
        QTest::newRow("Escape") << "Escape" << QStringList{};
        // A No to the question after the chooser leads back to the chooser and does not end the
        // run, so it takes a Cancel of its own.
        QTest::newRow("No, then Cancel") << "No then Cancel" << QStringList{};
    }
    void each_chooser_answer_ends_the_run_its_way() {
        QFETCH(QString, answer);
        QFETCH(QStringList, copied);
        test::TempTree t;
        make_copy_tree(t);
        t.mkdir("out");
        Tab tab;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes")); // Confirm Copy
        QStringList seen_sets;
        // Runs while the chooser is open and clicks the copy with index 1, the second, in each
        // set. The primary button is pressed afterwards, so the picks are in place when the dialog
        // is accepted.
        const auto pick_second_copies = [&](QWidget* modal) {
            auto* chooser = qobject_cast<SelectCopyFilesDialog*>(modal);
            for (int set = 0; set < chooser->sets_model()->set_count(); ++set) {
                seen_sets << chooser->sets_model()->hash(set);
                test::click_copy(chooser->sets_view(), set, 1);
            }
        };
        if (answer == "accept") {
            accept_chooser(answerer);
        } else if (answer == "by hand") {
            answerer
                .then(ModalAnswerer::with(pick_second_copies,
                                          ModalAnswerer::click("Copy Selected Files")))
                .then(ModalAnswerer::click("Yes"));
        } else if (answer == "Cancel") {
            answerer.then(ModalAnswerer::click("Cancel"));
        } else if (answer == "close") {
            answerer.then(test::close_by_title_bar);
        } else if (answer == "Escape") {
            answerer.then(ModalAnswerer::key(Qt::Key_Escape));
        } else {
            // Four dialogs with Confirm Copy: the chooser is accepted, its question is declined,
            // and the chooser, open again, is cancelled.
            answerer.then(ModalAnswerer::click("Copy Selected Files"))
                .then(ModalAnswerer::click("No"))
                .then(ModalAnswerer::click("Cancel"));
        }
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        // Index 0 is Confirm Copy, so the chooser has to be the second dialog seen.
        QCOMPARE(answerer.seen[1].title, QString("Select Files to Copy"));
        QCOMPARE(files_below(t.path("out")), copied);
        const QStringList log = tab.log();
        QCOMPARE(log.mid(0, 2),
                 (QStringList{ANALYZING,
                              "Found 2 sets of duplicate files in Copy Files From directories."}));
        QCOMPARE(tab.endings().size(), 1);
        if (copied.isEmpty()) {
            // The two lines checked above and the ending, nothing else. Every way out of the
            // chooser without a choice must look the same in the log.
            QCOMPARE(log.size(), 3);
            QVERIFY(log.last().startsWith("Copy cancelled after "));
            QVERIFY(log.last().endsWith(" \u2014 nothing was copied"));
            QCOMPARE(tab.copy_workers, 0);
            QVERIFY(!tab.panel->run().copy_list());
        } else {
            // Two picked files, one per set, and the lone file make the three unique files.
            // known.txt is in none of these numbers.
            QCOMPARE(log.mid(2, 5),
                     (QStringList{"User selected 2 files from duplicates.",
                                  "Found 3 unique files to copy.", "Starting copy operation\u2026",
                                  "Operation completed!",
                                  "Summary: 3 files copied successfully, 0 failed out of 3 "
                                  "unique files."}));
            QVERIFY(log.last().startsWith("Copy finished in "));
            // The lone files first, in their order, then one chosen copy per set.
            const QStringList list = tab.panel->run().copy_list()->to_list();
            QCOMPARE(list.size(), 3);
            QCOMPARE(list.first(), t.path("src/lone.txt"));
            QVERIFY(!list.contains(t.path("src/known.txt")));
        }
        QVERIFY(tab.panel->progress()->isHidden());
        QVERIFY(tab.panel->copy_button()->isEnabled());
        QCOMPARE(tab.window.status(), READY);
        // All six source files are still there after each answer: the run copies and never moves.
        QCOMPARE(files_below(t.path("src")).size(), 6);
    }

    // The chooser opens on what the analysis worker made of its sets: every set
    // in display order and the folders known at once, the same choice as ever.
    void the_chooser_opens_on_the_sets_the_analysis_made_ready() {
        test::TempTree t;
        make_copy_tree(t);
        t.mkdir("out");
        Tab tab;
        bool made_ahead = false;
        QStringList folders;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer
            .then(ModalAnswerer::click("Yes")) // Confirm Copy
            .then(ModalAnswerer::with(
                [&](QWidget* modal) {
                    auto* chooser = qobject_cast<SelectCopyFilesDialog*>(modal);
                    // Read while the chooser is up, since the question is whether everything was
                    // ready when it opened. Asked after the run, it would not show whether the
                    // dialog had to do the work itself.
                    made_ahead = tab.panel->run().chooser_rows().value<PreparedSets>() != nullptr &&
                                 chooser->sets_model()->in_order() &&
                                 chooser->sets_model()->has_folders();
                    folders = chooser->sets_model()->folders();
                },
                ModalAnswerer::click("Copy Selected Files")))
            .then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        QVERIFY(made_ahead);
        // The folders that hold copies, each once, although src/y holds one of both sets. src
        // itself is missing because lone.txt and known.txt belong to no set.
        QCOMPARE(folders, (QStringList{t.path("src/x"), t.path("src/y"), t.path("src/z")}));
        QCOMPARE(files_below(t.path("out")), (QStringList{"lone.txt", "x/dup.txt", "y/song.mp3"}));
    }

    // --- cancel and the late signals ---

    // A stop while the chooser is open is never held until it is answered: the
    // chooser closes unanswered and the run ends as cancelled once the stage-1
    // worker, still ending, has reported. No copy starts.
    void a_stop_while_the_chooser_is_open_closes_it_and_ends_the_run_data() {
        // "tab": cancel_operation; "report": the stage-1 worker's own stop report;
        // "window": the window's stop as it closes.
        QTest::addColumn<QString>("stop_by");
        QTest::newRow("cancel_operation") << "tab";
        QTest::newRow("the stage-1 stop report") << "report";
        QTest::newRow("the window's stop") << "window";
    }
    void a_stop_while_the_chooser_is_open_closes_it_and_ends_the_run() {
        QFETCH(QString, stop_by);
        test::TempTree t;
        make_copy_tree(t);
        t.mkdir("out");
        Tab tab;
        SourceDuplicateAnalysisResult result = lone_files({t.path("src/lone.txt")});
        // One set of two copies, which is what makes the chooser open. "twin content" is 12 bytes
        // long, hence the size. The same two paths are added to unique_file_paths too, next to the
        // lone file.
        result.duplicates_by_hash["h"] = {DuplicateFileInfo{t.path("src/x/dup.txt"), 12, 1.0},
                                          DuplicateFileInfo{t.path("src/y/dup.txt"), 12, 1.0}};
        result.unique_file_paths << t.path("src/x/dup.txt") << t.path("src/y/dup.txt");
        // Held after its result: its thread still ends while the chooser is open.
        tab.script_analysis().gate().send_result(QVariant::fromValue(result)).gate();
        bool busy_while_choosing = false;
        bool closed_at_once = false;
        bool ended_by_the_report = false;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        // This answer runs while the chooser is open and does not press any button itself. It
        // stops the run from one of three sides and notes what happens, so that the checks can be
        // made after the dialog is gone.
        answerer.then([&](QWidget* chooser) {
            // With the chooser open the run still counts as running everywhere: the window's
            // coordinator names this tab as the running one while the run waits for an answer.
            busy_while_choosing = tab.panel->run().under_way() && tab.panel->run().busy() &&
                                  tab.panel->run().awaiting_answer() &&
                                  tab.panel->run().stage() == CopyRun::Stage::CHOOSING &&
                                  tab.window.coordinator->running_panel() == tab.panel;
            if (stop_by == "tab") {
                tab.panel->cancel_operation();
            } else if (stop_by == "window") {
                tab.panel->stop_for_closing();
            } else {
                // Cancels the worker behind the panel's back. The panel learns of it only from the
                // worker's report, so in this row the chooser is still open at the next line.
                tab.last_analysis->cancel(); // after the job's last check
            }
            // Has to be read before the gate opens. Afterwards the report could close the chooser
            // as well, and a stop that failed to close it at once would go unnoticed.
            closed_at_once = !chooser->isVisible();
            // Releases the second gate, so the stage-1 thread can end and report its stop. Until
            // then the run has to stay under way, even with the chooser closed.
            tab.last_analysis->open_gate();
            // Waits inside the answer, so the run must be able to end before the chooser's own
            // call has returned.
            ended_by_the_report =
                QTest::qWaitFor([&] { return !tab.panel->run().under_way(); }, 10000);
        });
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        QTRY_VERIFY(tab.last_analysis != nullptr);
        // Opens the first gate only: the worker sends its result, which brings up the chooser, and
        // then waits at the second.
        tab.last_analysis->open_gate();
        tab.wait_for_end();
        // Lets signals that are still queued arrive first, so that a second ending or a stray
        // dialog would be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(answerer.count(), 2); // Confirm Copy, the chooser; never Confirm Selection
        QVERIFY(busy_while_choosing);
        QCOMPARE(closed_at_once, stop_by != "report");
        QVERIFY(ended_by_the_report);
        QCOMPARE(tab.copy_workers, 0);
        QVERIFY(files_below(t.path("out")).isEmpty());
        QCOMPARE(tab.endings().size(), 1);
        QVERIFY(tab.log().last().startsWith("Copy cancelled after "));
        QVERIFY(tab.log().last().endsWith(" \u2014 nothing was copied"));
        QVERIFY(!tab.log().contains("Starting copy operation\u2026"));
        QVERIFY(tab.panel->copy_button()->isEnabled());
        QCOMPARE(tab.window.status(), READY);
        QVERIFY(tab.window.coordinator->running_panel() == nullptr);
    }

    void a_stage_1_result_while_stopping_ends_the_run_as_cancelled() {
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        // The script has no step that looks at the cancel flag, so the worker sends a full result
        // even though it was cancelled. The run has to notice by itself that it is stopping.
        tab.script_analysis()
            .send_status("Scanning source directories...")
            .gate()
            .send_result(QVariant::fromValue(lone_files({t.path("src/a.txt")})));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        // Seeing this status means that the worker has started and has its result still ahead,
        // behind the gate. Cancel is clicked only then, so it surely comes before the result.
        QTRY_COMPARE(tab.panel->progress()->status_label()->text(),
                     QString("Scanning source directories..."));
        QTest::mouseClick(tab.panel->progress()->cancel_button(), Qt::LeftButton);
        QCOMPARE(tab.window.status(), "Copy Unique Files: " + STOPPING);
        tab.last_analysis->open_gate();
        tab.wait_for_end();
        QCOMPARE(tab.copy_workers, 0);
        // The opening line and the ending. A result that arrives while stopping must not even log
        // "Found 1 unique files to copy."
        QCOMPARE(tab.log().size(), 2);
        QVERIFY(tab.log().last().startsWith("Copy cancelled after "));
        QVERIFY(tab.log().last().endsWith(" \u2014 nothing was copied"));
        QVERIFY(files_below(t.path("out")).isEmpty());
    }

    void a_cancel_that_reached_stage_1_after_its_last_check_starts_no_stage_2() {
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        tab.script_analysis().gate().send_result(
            QVariant::fromValue(lone_files({t.path("src/a.txt")})));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        QTRY_VERIFY(tab.last_analysis != nullptr);
        // The worker may have been handed over before its thread runs. Waiting for both makes sure
        // that the stop meets a running worker.
        QTRY_VERIFY(tab.last_analysis->isRunning());
        // Takes the path of a closing window and not the tab's Cancel button, which the test
        // before this one uses.
        tab.panel->stop_for_closing(); // as the window does when it closes
        tab.last_analysis->open_gate();
        tab.wait_for_end();
        QCoreApplication::processEvents();
        QCOMPARE(tab.copy_workers, 0);
        QCOMPARE(tab.endings().size(), 1);
        QVERIFY(tab.log().last().endsWith(" \u2014 nothing was copied"));
        QVERIFY(files_below(t.path("out")).isEmpty());
    }

    void a_cancel_in_the_copy_stage_says_what_stays_data() {
        QTest::addColumn<int>("copied_before");
        QTest::addColumn<QString>("kept");
        QTest::newRow("none yet") << 0 << "nothing was copied";
        QTest::newRow("one") << 1 << "1 file already copied stay in the output folder";
        // The ending groups its digits, "1,234", unlike the summary lines of the log, which write
        // 1234. Both forms are intended and pinned by tests.
        QTest::newRow("many") << 1234 << "1,234 files already copied stay in the output folder";
    }
    void a_cancel_in_the_copy_stage_says_what_stays() {
        QFETCH(int, copied_before);
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        // Only stage 2 is scripted; a real analysis leads up to it. report_on_cancel() sets what
        // the worker reports when stop_if_cancelled() finds the flag, so with a cancel in time the
        // last step, the full result, is never reached.
        tab.script_copy()
            .report_on_cancel(QVariant::fromValue(CopyRunResult{.copied = copied_before}))
            .send_status("Copying 2 files...")
            .gate()
            .stop_if_cancelled()
            .send_result(copied(2, 0, 2));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        QTRY_COMPARE_WITH_TIMEOUT(tab.panel->progress()->status_label()->text(),
                                  QString("Copying 2 files..."), 20000);
        // The status has shown that the worker is near its gate. The cancel is set first and the
        // gate opened afterwards, so the check behind the gate is sure to see it.
        QTest::mouseClick(tab.panel->progress()->cancel_button(), Qt::LeftButton);
        tab.last_copy->open_gate();
        tab.wait_for_end();
        QFETCH(QString, kept);
        QCOMPARE(tab.endings().size(), 1);
        QVERIFY(tab.log().last().startsWith("Copy cancelled after "));
        QVERIFY2(tab.log().last().endsWith(" \u2014 " + kept), qPrintable(tab.log().last()));
        QVERIFY(!tab.log().contains("Operation completed!"));
    }

    void a_late_stop_report_after_the_copy_is_dropped() {
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        // Unlike the test above there is no stop_if_cancelled() step: the cancel comes too late to
        // prevent the result. The worker sends the result first and its stop report after it.
        tab.script_copy()
            .gate()
            .report_on_cancel(QVariant::fromValue(CopyRunResult{.copied = 2}))
            .send_result(copied(2, 0, 2));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        QTRY_VERIFY_WITH_TIMEOUT(tab.last_copy != nullptr, 20000);
        ScriptedCopy* copy = tab.last_copy;
        // Sent to the worker and not to the panel, so the panel does not know that it should be
        // stopping and takes the result as a normal one.
        copy->cancel(); // the window's cancel, after the job's last check
        copy->open_gate();
        tab.wait_for_end();
        QCoreApplication::processEvents(); // the stop report arrives, and is dropped
        // The first ending stands. If the late report were not dropped, a "Copy cancelled after"
        // sentence would follow the "Copy finished in" one.
        QCOMPARE(tab.endings().size(), 1);
        QVERIFY(tab.log().last().startsWith("Copy finished in "));
        QVERIFY(!tab.log().join('|').contains("nothing was copied"));
        QCOMPARE(tab.log().at(tab.log().size() - 2),
                 QString("Summary: 2 files copied successfully, 0 failed out of 2 unique files."));
    }

    void a_late_stop_report_of_stage_1_leaves_stage_2_running() {
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        // A stray stop report of the stage-1 worker, which arrives once stage 2
        // has replaced it.
        tab.script_analysis()
            .send_result(QVariant::fromValue(lone_files({t.path("src/a.txt")})))
            .then([](ScriptedAnalysis& w) { Q_EMIT w.cancelled(); });
        // The gate holds stage 2 open, so there is time for the stray report to arrive while the
        // copy is under way.
        tab.script_copy().gate().send_result(copied(1, 0, 1));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        QTRY_VERIFY(tab.last_copy != nullptr);
        // Delivers the stray report. It comes from a worker that is no longer the current one, so
        // it must neither end the run nor put the progress line into its stopping state.
        QCoreApplication::processEvents();
        QVERIFY(tab.panel->run().under_way());
        QVERIFY(!tab.panel->progress()->is_stopping());
        tab.last_copy->open_gate();
        tab.wait_for_end();
        QCOMPARE(tab.endings().size(), 1);
        QVERIFY(tab.log().last().startsWith("Copy finished in "));
    }

    void an_error_in_either_stage_ends_the_run_before_its_warning_data() {
        QTest::addColumn<bool>("in_stage_2");
        QTest::newRow("stage 1") << false;
        QTest::newRow("stage 2") << true;
    }
    void an_error_in_either_stage_ends_the_run_before_its_warning() {
        QFETCH(bool, in_stage_2);
        test::TempTree t;
        make_plain_tree(t);
        t.mkdir("out");
        Tab tab;
        if (in_stage_2) {
            tab.script_copy().send_error("Disk went away");
        } else {
            tab.script_analysis().send_error("Disk went away");
        }
        bool ended_first = false;
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        // Looks at the tab while the warning is open. By then the run has to be over: the button
        // enabled, the status back at READY and the worker gone. Otherwise the tab would stay
        // blocked until the user closed the message.
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) {
                ended_first = tab.panel->copy_button()->isEnabled() &&
                              tab.window.status() == READY && tab.panel->worker() == nullptr;
            },
            ModalAnswerer::accept()));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        // The warning comes after the end of the run, so wait_for_end() may return before it has
        // been answered; hence a check that waits.
        QTRY_COMPARE(answerer.count(), 2);
        QVERIFY(ended_first);
        QCOMPARE(answerer.last().title, QString("Copy failed"));
        QVERIFY(answerer.last().texts.contains("An error occurred during the copy operation."));
        QVERIFY(answerer.last().texts.contains("Disk went away"));
        const QStringList log = tab.log();
        // The reason goes before the ending, so the log still closes with the one sentence that
        // tells how the run ended.
        QCOMPARE(log.at(log.size() - 2), QString("ERROR: Disk went away"));
        QVERIFY(log.last().startsWith("Copy failed after "));
        QCOMPARE(tab.endings().size(), 1);
        // This line is logged on entering stage 2, so it tells which of the two stages failed.
        QCOMPARE(log.contains("Starting copy operation\u2026"), in_stage_2);
    }

    // Another profile's or user's run working in Copy To (its lock is what any
    // process meets): the run ends as failed at once, naming the folder, before
    // its analysis; nothing is copied, and the temporary in Copy To, which may be
    // that run's live copy, stays. Once that run has let go, a run goes through.
    void a_copy_into_a_folder_another_run_holds_fails_at_once() {
        test::TempTree t;
        make_plain_tree(t);
        {
            // Another run's copy under way: its temporary, marked as the program's.
            platform::set_named_copies_for_testing(true);
            t.write("live/live.bin", "another run's copy under way");
            t.mkdir("out");
            std::error_code ec;
            const platform::FolderHandle from =
                platform::fs().open_folder(to_native_path(t.path("live")), ec);
            const platform::FolderHandle to =
                platform::fs().open_folder(to_native_path(t.path("out")), ec);
            // Makes the temporary through the program's own copy function, not by writing a file
            // of that name, so that it carries the mark by which a later run knows it as its own
            // kind.
            platform::WrittenCopy live =
                platform::fs().copy_file_at(from, "live.bin", to, ".live.bin.mervak-partial", ec);
            // Switched back before the check below, since a failing check leaves the function at
            // once and would leave the switch on for the tests that follow.
            platform::set_named_copies_for_testing(false);
            QVERIFY(live.is_open());
            // Gives up the open copy but leaves its file lying in Copy To.
            live.release();
        }
        // Taken with the temporary already in place, so the comparison after the refused run
        // covers that file too.
        const auto out_before = t.snapshot("out");
        Tab tab;
        // Held through a pointer so that the locks can be dropped in the middle of the test, with
        // reset(), as if the other run had ended.
        auto other = std::make_unique<FolderLocks>();
        QCOMPARE(other->take(FolderLocks::for_copy({t.path("ref")}, {}, t.path("out"))),
                 FolderLocks::Outcome::Taken);
        const QString busy = FolderLocks::FOLDER_BUSY.arg(t.path("out"));
        {
            // Each attempt has its own block, so that this answerer is gone before the next one is
            // made. The first answer confirms the copy; the default acknowledges the warning.
            ModalAnswerer answerer(ModalAnswerer::accept());
            answerer.then(ModalAnswerer::click("Yes"));
            tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
            tab.click_copy();
            tab.wait_for_end();
            QTRY_COMPARE(answerer.count(), 2);
            QCOMPARE(answerer.last().title, QString("Copy failed"));
            QVERIFY(answerer.last().texts.contains(busy));
        }
        // The locks are tried before the factory is asked for a worker. Time is not spent on
        // reading the folders for a copy that could not be made.
        QCOMPARE(tab.analysis_workers, 0);
        const QStringList log = tab.log();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(0), ANALYZING);
        QCOMPARE(log.at(1), "ERROR: " + busy);
        QVERIFY(log.last().startsWith("Copy failed after "));
        QCOMPARE(t.snapshot("out"), out_before);
        QVERIFY(tab.panel->copy_button()->isEnabled());

        other.reset();
        {
            ModalAnswerer answerer(ModalAnswerer::reject());
            answerer.then(ModalAnswerer::click("Yes"));
            // Clicks again without filling in the fields: a failed run keeps what was entered, so
            // the user can simply try once more.
            tab.click_copy();
            tab.wait_for_end();
        }
        QCOMPARE(files_below(t.path("out")), (QStringList{"a.txt", "sub/b.txt"}));
        // The run held Copy To, so it swept the temporary left there; its locks
        // went with it.
        FolderLocks after;
        // Shows that the finished run released its own locks. Had it kept them, Copy To would be
        // reported as busy here.
        QCOMPARE(after.take(FolderLocks::for_copy({t.path("src")}, {}, t.path("out"))),
                 FolderLocks::Outcome::Taken);
    }

    // A stopped copy's temporary in Copy To, with hidden files left out (the
    // tab's default): the log counts it as an unfinished copy, not as a hidden
    // item, and its source is copied again.
    void an_unfinished_copy_is_told_apart_with_hidden_files_left_out() {
        test::TempTree t;
        t.write("src/a.txt", "alpha, copied once before a kill");
        t.mkdir("ref");
        t.mkdir("out");
        {
            platform::set_named_copies_for_testing(true);
            std::error_code ec;
            const platform::FolderHandle from =
                platform::fs().open_folder(to_native_path(t.path("src")), ec);
            const platform::FolderHandle to =
                platform::fs().open_folder(to_native_path(t.path("out")), ec);
            // The name begins with a dot, so with hidden files left out it could also pass for a
            // hidden item. The test is about which of the two the log calls it.
            platform::WrittenCopy left =
                platform::fs().copy_file_at(from, "a.txt", to, ".a.txt.mervak-partial", ec);
            platform::set_named_copies_for_testing(false);
            QVERIFY(left.is_open());
            left.release(); // as a kill leaves it
        }
        Tab tab;
        QVERIFY(!tab.panel->include_hidden_checkbox()->isChecked());
        {
            ModalAnswerer answerer(ModalAnswerer::reject());
            answerer.then(ModalAnswerer::click("Yes"));
            tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
            tab.click_copy();
            tab.wait_for_end();
        }
        const QStringList log = tab.log();
        QVERIFY2(log.contains("1 unfinished copy of a stopped run left out."),
                 qPrintable(log.join('\n')));
        // Counted once, not twice: a "Skipped" line would mean that the temporary had also been
        // taken for a hidden item.
        for (const QString& line : log) {
            QVERIFY2(!line.startsWith("Skipped"), qPrintable(line));
        }
        // The source is copied under its real name, and the temporary is gone. It must not count
        // as proof that a.txt is already in Copy To.
        QCOMPARE(files_below(t.path("out")), QStringList{"a.txt"}); // the sweep took it
        QCOMPARE(t.read("out/a.txt"), QByteArray("alpha, copied once before a kill"));
    }

    void counts_in_the_log_are_plain_and_skips_are_listed() {
        test::TempTree t;
        t.mkdir("src");
        t.mkdir("ref");
        t.mkdir("out");
        Tab tab;
        SourceDuplicateAnalysisResult result;
        for (int i = 0; i < 1234; ++i) {
            result.unique_file_paths << QString("/nowhere/%1.txt").arg(i);
        }
        // The names hold markup on purpose. The log has to show "<i>" as written; if lines were
        // read as rich text, the tags would vanish and the comparisons below would fail.
        for (int i = 0; i < 25; ++i) {
            result.skips.unopened_folders << QString("/locked/<i>%1</i>").arg(i);
        }
        tab.script_analysis().send_result(QVariant::fromValue(result));
        tab.script_copy().send_result(copied(0, 1234, 1234));
        ModalAnswerer answerer(ModalAnswerer::reject());
        answerer.then(ModalAnswerer::click("Yes"));
        tab.fill({t.path("src")}, {t.path("ref")}, t.path("out"));
        tab.click_copy();
        tab.wait_for_end();
        const QStringList log = tab.log();
        QCOMPARE(log[1], QString("Found 1234 unique files to copy."));
        QCOMPARE(log[2], QString("Skipped 25 folders that could not be opened."));
        // Twenty folders are named, at indexes 3 to 22, and the rest are counted: 25 - 20 = 5.
        // This limit is lower than the 500 for files not copied.
        QCOMPARE(log[3], QString("Could not open: /locked/<i>0</i>"));
        QCOMPARE(log[22], QString("Could not open: /locked/<i>19</i>"));
        QCOMPARE(log[23], QString("\u2026and 5 more"));
        QCOMPARE(log[24], QString("Starting copy operation\u2026"));
        QCOMPARE(log[26],
                 QString("Summary: 0 files copied successfully, 1234 failed out of 1234 unique "
                         "files."));
        // The copy worker gets the full list of 1,234 files, so the limits on what is logged do
        // not cut what is copied.
        QCOMPARE(tab.copied_lists[0].count('|'), 1233);
    }

    // --- layout ---

    void at_zoom_one_and_a_half_the_tab_fits_a_1280_px_window_data() {
        // Widths are in pixels and do not grow with the zoom, so "2.0 in 1280 px" leaves the tab
        // far less room than the same window at 1.0.
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("width");
        QTest::newRow("1.5 in 1280 px") << 1.5 << 1280;
        QTest::newRow("2.0 in 1280 px") << 2.0 << 1280;
        QTest::newRow("1.0 in 1100 px") << 1.0 << 1100;
        QTest::newRow("1.0 in the smallest window") << 1.0 << 760;
    }
    void at_zoom_one_and_a_half_the_tab_fits_a_1280_px_window() {
        QFETCH(double, zoom);
        QFETCH(int, width);
        // Set before the Tab is built, so that its widgets take their sizes from this zoom from
        // the start.
        test::theme_at_zoom(zoom);
        Tab tab;
        // The panel is drawn alone, without the window behind it, so it is given the window colour
        // as its own background for the picture.
        QPalette palette = tab.panel->palette();
        palette.setColor(QPalette::Window, qcolor("window"));
        tab.panel->setPalette(palette);
        apply_scale(&tab.window); // as the main window does once it is built
        tab.window.resize(width, 1600);
        tab.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab.window));
        auto* scroll = tab.panel->findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        // These are checked for their width and not only for their place, because a layout that is
        // short of room can squeeze a button until its text is cut, while it still lies within the
        // view.
        QList<QPushButton*> whole;
        for (DirectorySelector* selector :
             {tab.panel->source_selector(), tab.panel->dest_selector()}) {
            whole << selector->select_btn() << selector->remove_btn() << selector->clear_btn();
        }
        const QList<QWidget*> in_view{tab.panel->source_selector()->clear_btn(),
                                      tab.panel->dest_selector()->clear_btn(),
                                      tab.panel->browse_button(), tab.panel->copy_button(),
                                      tab.panel->use_ignore_list_checkbox()};
        // Once the layout has settled: no sideways scrolling, "Clear All" and
        // "Browse…" in view, the folder lists' buttons whole.
        const auto fits = [&] {
            // Both are needed: a scroll range of 0 alone could also come from a content that is
            // too wide but cannot be scrolled.
            if (scroll->horizontalScrollBar()->maximum() != 0 ||
                scroll->widget()->width() > scroll->viewport()->width()) {
                return false;
            }
            for (QWidget* w : in_view) {
                // The place is measured against the visible part of the scroll area.
                // QRect::right() is left + width - 1, so in a view 1280 wide the last column that
                // fits is 1279, and 1280 is already outside.
                const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
                if (!w->isVisible() || at.left() < 0 || at.right() >= scroll->viewport()->width()) {
                    return false;
                }
            }
            for (QPushButton* button : whole) {
                if (button->width() < button->minimumSizeHint().width()) {
                    return false;
                }
            }
            return true;
        };
        // Tried again and again, because layouts settle over several turns of the event loop and
        // an early look could fail for no good reason.
        QTRY_VERIFY(fits());
        test::save_render(tab.panel, QStringLiteral("copy_tab_%1px").arg(width), zoom);
        // The zoom belongs to the whole program and not to this Tab, so it is set back for the
        // tests that follow.
        test::theme_at_zoom(1.0);
    }

    // --- pictures ---

    void renders_after_a_run_with_its_log() {
        test::TempTree t;
        make_copy_tree(t);
        // Two files of the same 3,000 bytes make a third set in another folder, so the pictures
        // show a run with more in it than the plain tree has.
        t.write("src/Camera Roll/2024-06-01 Lake.jpg", QByteArray(3000, 'j'));
        t.write("src/Camera Roll/Lake (copy).jpg", QByteArray(3000, 'j'));
        test::for_each_zoom([&](double zoom) {
            // The folder tree is shared by all the zooms, so each gets a Copy To of its own. In a
            // shared one, the second run would meet the files of the first.
            const QString out = t.path(QString("out-%1").arg(zoom));
            Tab tab;
            tab.window.resize(int(1100 * zoom), int(960 * zoom));
            QPalette palette = tab.panel->palette();
            palette.setColor(QPalette::Window, qcolor("window"));
            tab.panel->setPalette(palette);
            ModalAnswerer answerer(ModalAnswerer::reject());
            // The first Yes creates the missing Copy To, the second confirms the copy; the
            // chooser's two answers come after them.
            answerer.then(ModalAnswerer::click("Yes")).then(ModalAnswerer::click("Yes"));
            accept_chooser(answerer);
            tab.fill({t.path("src")}, {t.path("ref")}, out);
            tab.click_copy();
            tab.wait_for_end();
            QVERIFY(!files_below(out).isEmpty());
            test::save_render(tab.panel, "copy_tab_after_run", zoom);
        });
    }
};

// Supplies main() with the application object that the widgets need. The include below it brings
// in the generated meta-object code, which a Q_OBJECT class defined in a .cpp file needs in the
// same file.
QTEST_MAIN(TestCopyUniqueFilesPanel)
#include "test_copy_unique_files_panel.moc"
