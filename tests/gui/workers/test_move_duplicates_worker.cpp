/*
 * Runs the duplicate-moving worker on real files in a temporary tree and compares four things with
 * what is expected: the signals it sent, its result, the files left on disk and the move history.
 * A typical test builds its tree, may plant a fault or hook a signal, then starts the worker
 * through run() and reads the recorded outcome. Changes in the middle of a run hang on the exact
 * status or live text, so a reworded text moves or disables the hook as well as failing text
 * checks. Tests with many cases take their rows from the slot of the same name ending in _data.
 * Application data lives in a sandbox renewed around every test row, so run files and locks do not
 * leak from one row into the next.
 */
#include "gui/workers/move_duplicates_worker.h"

#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/folder_locks.h"

#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// The name is stored as UTF-16 and turned into a QString once, because the tests join it to folder
// paths and look for it in file listings.
const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

using Options = MoveDuplicatesWorker::Options;

using Outcome = WorkerRun<MoveDuplicatesResult>;

// Runs the worker to its end and hands back what it emitted. Hooks that cancel the run or change
// files have to be connected before this call, since the run is over when it returns.
Outcome run(MoveDuplicatesWorker& w) {
    return record_run<MoveDuplicatesResult>(w);
}

// The note's expected bytes on disk: UTF-8 with every line feed turned into carriage return plus
// line feed, so "a\nb" becomes "a\r\nb". Comparing bytes and not text is what makes a change of
// line endings show.
QByteArray marker_crlf() {
    QString text = MARKER_TEXT;
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text.toUtf8();
}

// Sets access and modification time to the same whole second and leaves the bytes alone, so a test
// can tell a change of times from a change of content.
void touch(const QString& p, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.toUtf8().constData(), times, 0);
}

// Rewrites `p` in place with other bytes of the same length and puts its times
// back, as a program that hides its change would; again until the change time
// shows it (the clock it reads moves in steps of a few milliseconds).
void rewrite_in_place_hiding_it(const QString& p) {
    // Kept in a variable because constData() points into this array, and the calls in the loop
    // below use that pointer on each pass.
    const QByteArray name = p.toUtf8();
    struct stat before;
    // A failing QVERIFY returns from this helper and not from the test that called it; the test is
    // marked as failed but its remaining lines still run.
    QVERIFY(::stat(name.constData(), &before) == 0);
    struct stat after = before;
    // The body has to run before the condition means anything: `after` starts as a copy of
    // `before`, so both change times are equal until the first rewrite.
    do {
        // Opened without O_TRUNC and O_CREAT, so the same file is overwritten where it stands and
        // does not pass through a length of zero.
        const int fd = ::open(name.constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        // As many bytes as the file already has: "same body" becomes nine times Z, which leaves
        // the size useless as a sign of the change.
        const QByteArray bytes(static_cast<qsizetype>(before.st_size), 'Z');
        QCOMPARE(::pwrite(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0),
                 static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        // utimensat can put back access and modification time, but the kernel sets the change time
        // itself. That makes st_ctim the one time left that gives the rewrite away, and the one
        // the loop waits for.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, name.constData(), times, 0) == 0);
        QVERIFY(::stat(name.constData(), &after) == 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
             after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    // Confirms the disguise: with another size or modification time the worker could notice the
    // change by easier means, and the rows built on this helper would prove less than they claim.
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// What happens to a file or its kept copy between the comparison and the move.
void change_between(const QString& how, TempTree& t, const QString& clean, const QString& kept) {
    // The texts have to match those in change_rows letter for letter. A text without a branch
    // changes nothing, which is how the "nothing" row works and also how a misspelt row would
    // behave.
    if (how == u"file rewritten in place, times put back") {
        rewrite_in_place_hiding_it(clean);
    } else if (how == u"kept copy rewritten in place, times put back") {
        rewrite_in_place_hiding_it(kept);
    } else if (how == u"file rewritten") {
        // The new text differs in letter case alone and has the same nine bytes of length, so a
        // check of the size would miss it. The path is made relative first because TempTree::write
        // takes paths below its root.
        t.write(QDir(t.root()).relativeFilePath(clean), "SAME body");
    } else if (how == u"file touched") {
        // The bytes stay equal to the kept copy, yet the row expects a refusal: a changed time is
        // enough for the file to count as changed since it was compared.
        touch(clean, 1000000000);
    } else if (how == u"file replaced by a copy") {
        // Removed before it is written, so another file with equal bytes takes the name. The
        // expected refusal shows that matching content alone does not make it the file that was
        // compared.
        QFile::remove(clean);
        t.write(QDir(t.root()).relativeFilePath(clean), "same body");
    } else if (how == u"kept copy deleted") {
        QFile::remove(kept);
    } else if (how == u"kept copy rewritten") {
        t.write(QDir(t.root()).relativeFilePath(kept), "SAME body");
    } else if (how == u"one of two kept copies deleted") {
        // The test that uses this row writes ref/b.txt as a further copy. With that one intact a
        // copy still stays behind, so the row expects the move to go through.
        QFile::remove(kept); // the second one stays
    }
}

// The rows of the changes above and what each leaves (an empty reason: the file
// moves); the time and second-copy rows only where the run compares by itself.
void change_rows(bool discovery) {
    // Two tests share these columns: `how` picks the branch in change_between, and `reason` is
    // compared word for word with the text in failed_paths.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    // The three reasons keep apart whose fault the refusal is: the file to be moved changed, its
    // kept copy cannot be found, or the kept copy is there with other content.
    const QString changed = QStringLiteral("changed since it was compared");
    const QString gone = QStringLiteral("its kept copy is gone");
    const QString kept_changed = QStringLiteral("its kept copy has changed");
    QTest::newRow("nothing") << "nothing" << QString();
    QTest::newRow("file rewritten") << "file rewritten" << changed;
    QTest::newRow("file rewritten in place, times put back")
        << "file rewritten in place, times put back" << changed;
    QTest::newRow("file replaced by a copy") << "file replaced by a copy" << changed;
    QTest::newRow("kept copy deleted") << "kept copy deleted" << gone;
    QTest::newRow("kept copy rewritten") << "kept copy rewritten" << kept_changed;
    QTest::newRow("kept copy rewritten in place, times put back")
        << "kept copy rewritten in place, times put back" << kept_changed;
    // The test of a given list passes false here. It writes a single kept copy and so has nothing
    // for the second-copy row to fall back on.
    if (discovery) {
        QTest::newRow("file touched") << "file touched" << changed;
        QTest::newRow("one of two kept copies deleted")
            << "one of two kept copies deleted" << QString();
    }
}

} // namespace

// QTest calls the private slots as tests, apart from init and cleanup, which surround them, and
// the _data slots, which supply rows. The sandbox member is the state they share, and run_file_of
// relies on it being alive, so it can be called from within a test but not between tests.
class TestMoveDuplicatesWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<AppDataSandbox> appdata_;

    // The run file a writer will create (the first of its second).
    QString run_file_of(const MoveHistory& history) const {
        // Works out the path from the history's start time before any file exists there. Tests
        // need it early, to plant an open or write error on a file the run has yet to create.
        return appdata_->path("Mervak/history/" + format_file_stamp(history.started()) + ".jsonl");
    }

private Q_SLOTS:
    // QTest calls this before each row of a data-driven test as well, so two rows that start
    // within the same second still do not meet each other's run file.
    void init() { appdata_ = std::make_unique<AppDataSandbox>(); }
    // Also called after a test that failed, so the sandbox is gone before the next one is built.
    void cleanup() { appdata_.reset(); }

    // --- where a file belongs ---------------------------------------------------------

    void literal_relation_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("relative"); // {"<none>"} for none
        const QStringList none{"<none>"};
        QTest::newRow("case and slashes") << "d:/photos/Sub/a.JPG"
                                          << "D:\\Photos" << true << QStringList{"Sub", "a.JPG"};
        QTest::newRow("the root itself") << "D:\\Photos\\"
                                         << "D:\\Photos" << true << QStringList{};
        // "D:\Photos" is a plain string prefix of "D:\Photos2\a", so this row fails for any
        // comparison that works on characters and not on whole components.
        QTest::newRow("sibling with a longer name") << "D:\\Photos2\\a"
                                                    << "D:\\Photos" << true << none;
        QTest::newRow("other drive") << "E:\\Photos\\a"
                                     << "D:\\Photos" << true << none;
        QTest::newRow("share") << "\\\\server\\share\\x\\y"
                               << "\\\\SERVER\\Share" << true << QStringList{"x", "y"};
        // Single dots and doubled separators drop out on the file's side and a trailing separator
        // on the root's side, leaving B and x as the components below the root.
        QTest::newRow("dots and doubled separators") << "D:\\A\\.\\B\\\\x"
                                                     << "D:\\a\\" << true << QStringList{"B", "x"};
        // Folding ".." here would turn the path into D:\B\x.txt, which is outside the root. Kept
        // as a component it stays visible to the caller, and the worker refuses such a path with a
        // reason of its own.
        QTest::newRow("dot-dot stays a component")
            << "D:\\A\\..\\B\\x.txt"
            << "D:\\A" << true << QStringList{"..", "B", "x.txt"};
        QTest::newRow("relative in relative") << "a\\b"
                                              << "a" << true << QStringList{"b"};
        // A relative root and an absolute path share no starting point, so neither this row nor
        // the reverse one below yields a relation, even though the folder name "a" occurs in both.
        QTest::newRow("absolute in relative") << "D:\\a\\b"
                                              << "a" << true << none;
        QTest::newRow("relative in absolute") << "a\\b"
                                              << "D:\\a" << true << none;
        // The same difference in letter case matches under the Windows rules in the first row.
        // Under the POSIX rules these are two different folders.
        QTest::newRow("posix keeps letter case") << "/data/photos/x"
                                                 << "/data/Photos" << false << none;
        QTest::newRow("posix") << "/data/Photos/x/y"
                               << "/data/Photos/" << false << QStringList{"x", "y"};
        // The root "/" consists of a separator and nothing else, so code that strips trailing
        // separators or expects one after the root's text can easily get this case wrong.
        QTest::newRow("posix root folder") << "/x"
                                           << "/" << false << QStringList{"x"};
    }
    void literal_relation() {
        QFETCH(QString, file);
        QFETCH(QString, root);
        QFETCH(bool, windows);
        QFETCH(QStringList, relative);
        const auto got =
            relative_to_root(file, root, windows ? PathRules::windows() : PathRules::posix());
        // Separates "not below the root" from "is the root": the first gives no value, the second
        // a value holding an empty list.
        if (relative == QStringList{"<none>"}) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(*got, relative);
        }
    }

    // Both listed folders contain the file and the nearer one comes second. Taking the first match
    // leaves B/x.txt as the relative path; taking the nearest would leave x.txt and send the file
    // to another duplicates folder.
    void the_first_folder_in_list_order_wins() {
        TempTree t;
        const QString f = t.write("A/B/x.txt", "x");
        MoveDuplicatesWorker w({t.path("A"), t.path("A/B")}, {});
        const auto loc = w.locate_in_root(f);
        QVERIFY(loc);
        QCOMPARE(loc->root, t.path("A"));
        QCOMPARE(loc->relative, (QStringList{"B", "x.txt"}));
    }

    // The root is written as "link" while the file is given under "real", so comparing the two as
    // text finds nothing in common. The file can be placed only by resolving the link.
    void a_folder_given_through_a_link_is_found_resolved() {
        TempTree t;
        const QString real = t.write("real/sub/x.txt", "data");
        const QString link = t.symlink(t.path("real"), "link");
        MoveDuplicatesWorker w({link}, {}, Options{.paths_to_move = QStringList{real}});
        const auto loc = w.locate_in_root(real);
        QVERIFY(loc);
        // The root comes back in the caller's spelling and not resolved, so targets and messages
        // name the folder the way it was given.
        QCOMPARE(loc->root, link);
        const auto o = run(w);
        QCOMPARE(o.result->moved, 1);
        // The target is built on the folder as the caller wrote it.
        QCOMPARE(t.read("link/duplicates/sub/x.txt"), QByteArray("data"));
        // The link leads to this folder, so the same moved file shows under both names.
        QVERIFY(t.exists("real/duplicates/sub/x.txt"));
    }

    // --- moving a given list --------------------------------------------------------------

    void a_given_list_moves_records_and_tidies() {
        TempTree t;
        // TempTree::write returns the absolute path, which is the form the worker expects in
        // paths_to_move.
        const QString a = t.write("clean/a.txt", "alpha");
        const QString b = t.write("clean/sub/deeper/b.txt", "beta");
        t.write("clean/keep.txt", "keep");
        MoveHistory history({t.path("clean")});
        MoveDuplicatesWorker w({t.path("clean")}, {},
                               Options{.history = &history, .paths_to_move = QStringList{a, b}});
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->moved, 2);
        QCOMPARE(o.result->missing, 0);
        QVERIFY(o.result->failed_paths.isEmpty());
        QCOMPARE(o.result->removed_folders, 2); // sub/deeper, then sub
        QCOMPARE(o.result->skips, SkipCounts{});
        // The file keeps its path below the cleaned folder: sub/deeper/b.txt lands in
        // duplicates/sub/deeper. Two files of one name from different folders therefore do not
        // collide.
        QCOMPARE(files_below(t.path("clean")),
                 (QStringList{"duplicates/" + NOTE, "duplicates/a.txt",
                              "duplicates/sub/deeper/b.txt", "keep.txt"}));
        QCOMPARE(t.read("clean/duplicates/" + NOTE), marker_crlf());
        QCOMPARE(t.read("clean/duplicates/sub/deeper/b.txt"), QByteArray("beta"));
        // Stages arrive as status texts and single files as live texts. This is why the count for
        // 0 is found here and the counts for 1 and 2 in the next check.
        QCOMPARE(o.statuses, (QStringList{"Moving 0 / 2 duplicates…", "Removing empty folders...",
                                          "Done — 2 moved aside."}));
        QCOMPARE(o.live, (QStringList{"Moving 1 / 2 duplicates…", "Moving 2 / 2 duplicates…"}));
        QCOMPARE(o.percents, (QList<int>{55, 100}));
        // The names list holds the main signals in order. Live texts and percentages are not part
        // of it, which is why two moves add nothing between the statuses.
        QCOMPARE(o.names, (QStringList{"status", "status", "status", "finished"}));
        // The history is closed before its file is read back, so the check covers what a finished
        // run leaves on disk and not what the object remembers.
        history.close();
        const auto recorded = load_run(*history.path());
        QCOMPARE(recorded->roots, QStringList{t.path("clean")});
        QCOMPARE(recorded->moves, (QList<std::pair<QString, QString>>{
                                      {a, t.path("clean/duplicates/a.txt")},
                                      {b, t.path("clean/duplicates/sub/deeper/b.txt")}}));
        // The deeper folder is recorded first because sub is not empty until sub/deeper has gone.
        QCOMPARE(recorded->removed_folders,
                 (QStringList{t.path("clean/sub/deeper"), t.path("clean/sub")}));
    }

    // The tab says what a stopped run keeps from these counts alone: each stage
    // counts the moves it recorded, beside what the history held before it.
    void the_result_and_the_stop_report_count_the_moves_recorded_data() {
        QTest::addColumn<QString>("stop_after"); // empty: no stop
        QTest::addColumn<int>("recorded");
        QTest::newRow("the whole list") << QString() << 3;
        QTest::newRow("stopped after the first move") << "Moving 1 / 3 duplicates…" << 1;
        QTest::newRow("stopped before any move") << "Moving 0 / 3 duplicates…" << 0;
    }
    void the_result_and_the_stop_report_count_the_moves_recorded() {
        QFETCH(QString, stop_after);
        QFETCH(int, recorded);
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << t.write(QString("c/%1.txt").arg(i), "x");
        }
        MoveHistory history({t.path("c")});
        // An earlier stage of the same run recorded one move already.
        const QString earlier = t.write("c/earlier.txt", "x");
        // A record alone is enough here: no file is moved for it, and c/earlier.txt stays where it
        // is. It gives the history a count of one before the worker starts.
        QVERIFY(history.ready() &&
                history.record_move(earlier, t.path("c/duplicates/earlier.txt")));
        MoveDuplicatesWorker w(
            {t.path("c")}, {},
            Options{.remove_empty_folders = false, .history = &history, .paths_to_move = paths});
        // The stop text may arrive on either signal: "Moving 0 / 3" is a status, "Moving 1 / 3" a
        // live text. Watching both lets one column serve each row.
        if (!stop_after.isEmpty()) {
            cancel_when(w, &BaseWorker::live_status,
                        [stop_after](const QString& s) { return s == stop_after; });
            cancel_when(w, &BaseWorker::status,
                        [stop_after](const QString& s) { return s == stop_after; });
        }
        const auto o = run(w);
        if (stop_after.isEmpty()) {
            QVERIFY(o.result);
            // The worker reports its own moves and leaves out the earlier one. A finished run
            // carries the number in its result, a stopped one in its cancel report, and a run has
            // one of the two.
            QCOMPARE(o.result->moves_recorded, std::int64_t{recorded});
            QVERIFY(!o.cancel_report);
        } else {
            QVERIFY(!o.result);
            QVERIFY(o.cancel_report);
            QCOMPARE(o.cancel_report->moves_recorded, std::int64_t{recorded});
        }
        // The history counts the earlier record too: 3 + 1 = 4 for the whole list, 1 + 1 = 2 after
        // one move and 0 + 1 = 1 when stopped before any.
        QCOMPARE(history.moves_recorded(), recorded + 1);
    }

    void progress_of_a_given_list_starts_at_ten() {
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << t.write(QString("c/%1.txt").arg(i), "x");
        }
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.remove_empty_folders = false, .paths_to_move = paths});
        const auto o = run(w);
        // A given list skips listing and comparing, so the moves share the span from 10 to 100.
        // With four files the steps are 10 + 90 × 1/4 = 32.5, then 55, 77.5 and 100, with
        // fractions cut off and not rounded.
        QCOMPARE(o.percents, (QList<int>{32, 55, 77, 100}));
        QCOMPARE(o.statuses, (QStringList{"Moving 0 / 4 duplicates…", "Done — 4 moved aside."}));
        QCOMPARE(o.result->removed_folders, 0);
        QVERIFY(!o.result->remove_empty_folders);
    }

    void counts_in_texts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("none") << 0 << "Moving 0 / 0 duplicates…"
                              << "Done — 0 moved aside.";
        // Progress texts group thousands with a comma and the closing text does not. The row fixes
        // both forms, so 1234 is just large enough to show the difference.
        QTest::newRow("1234") << 1234 << "Moving 0 / 1,234 duplicates…"
                              << "Done — 1234 moved aside.";
    }
    void counts_in_texts() {
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        TempTree t;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths << t.write(QString("c/%1").arg(i), "x");
        }
        // With a count of zero no write has created the folder, and the worker would be given a
        // root that does not exist.
        t.mkdir("c");
        MoveDuplicatesWorker w({t.path("c")}, {}, Options{.paths_to_move = paths});
        const auto o = run(w);
        QCOMPARE(o.statuses.first(), first);
        QCOMPARE(o.statuses.last(), last);
        QCOMPARE(o.result->moved, count);
        // An empty list still passes through its stages: three statuses for moving, tidying and
        // done, a single 100 percent, and no live text because there is no file to report.
        if (count == 0) {
            QVERIFY(o.live.isEmpty());
            QCOMPARE(o.percents, QList<int>{100});
            QCOMPARE(o.statuses.size(), 3);
        } else {
            QCOMPARE(o.live.last(), QString("Moving 1,234 / 1,234 duplicates…"));
        }
    }

    // One run mixes every outcome for a path. Seven paths go in: four are refused with a reason,
    // two count as missing and one moves, so a failure in the middle does not stop those after it.
    void failures_are_listed_with_their_reasons() {
        TempTree t;
        const QString taken = t.write("c/taken.txt", "new");
        t.write("c/duplicates/taken.txt", "old"); // from an earlier run: the note is there
        // Without the note the folder would count as the user's own, and the files would be
        // refused for that reason before the clash of names was looked at.
        write_marker(t.path("c/duplicates"));
        const QString dangling_target = t.write("c/d.txt", "d");
        // The link leads nowhere, so a test for existence that follows links would call the name
        // free. The link itself occupies the name and has to block the move.
        t.symlink(t.path("nowhere"), "c/duplicates/d.txt");
        const QString outside = t.write("other/o.txt", "o");
        // Resolved, this is the same file as `outside`, but it begins with the text of the cleaned
        // folder. It is refused for its \"..\" component, which gives it a different reason from
        // the file above.
        const QString climbing = t.path("c/../other/o.txt");
        const QString gone = t.path("c/gone.txt");
        const QString twice = t.write("c/twice.txt", "t");
        LogCapture log;
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.remove_empty_folders = false,
                                       .paths_to_move = QStringList{taken, dangling_target, outside,
                                                                    climbing, gone, twice, twice}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 1);
        // One is gone.txt, which was not written; the other is the second mention of twice.txt,
        // whose file had already moved at the first. Neither is listed as a failure.
        QCOMPARE(o.result->missing, 2);
        QCOMPARE(o.result->failed_paths,
                 (QList<std::pair<QString, QString>>{
                     {taken, "a file with that name is already in the duplicates folder"},
                     {dangling_target, "a file with that name is already in the duplicates folder"},
                     {outside, "not inside a folder being cleaned"},
                     {climbing, "the path holds a \"..\" component"}}));
        QCOMPARE(t.read("c/taken.txt"), QByteArray("new"));
        QCOMPARE(t.read("c/duplicates/taken.txt"), QByteArray("old"));
        QVERIFY(QFileInfo(t.path("c/duplicates/d.txt")).isSymLink());
        // Writing through the dangling link would have created this file.
        QVERIFY(!t.exists("nowhere"));
        QCOMPARE(t.read("other/o.txt"), QByteArray("o"));
        QVERIFY(!t.exists("other/duplicates"));
        QVERIFY(t.exists("c/duplicates/twice.txt"));
        QCOMPARE(log.count("Could not move duplicate "), 3); // the outside path is not logged
        // One live text per path given, whatever became of it, so the progress reaches its total
        // even when files are refused or missing.
        QCOMPARE(o.live.size(), 7);
    }

    // The clash sits one folder down, so the worker has to look into duplicates/sub before it can
    // refuse. Nothing may be written on the way to that answer, the note included.
    void a_refused_move_creates_nothing() {
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "new");
        t.write("c/duplicates/sub/a.txt", "old");
        write_marker(t.path("c/duplicates"));
        MoveDuplicatesWorker w(
            {t.path("c")}, {},
            Options{.remove_empty_folders = false, .paths_to_move = QStringList{a}});
        // Read before the run so that the check afterwards compares it with the bytes that stood
        // there, whatever write_marker puts in the note.
        const QByteArray note = t.read("c/duplicates/" + NOTE);
        const auto o = run(w);
        QCOMPARE(o.result->failed_paths.size(), 1);
        QCOMPARE(t.read("c/duplicates/" + NOTE), note);
        QCOMPARE(t.read("c/sub/a.txt"), QByteArray("new"));
    }

    void a_link_inside_the_duplicates_folder_never_carries_a_file_out() {
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "data");
        t.mkdir("elsewhere");
        // The note makes the folder one the worker may use. The refusal below then comes from the
        // link at sub and not from the folder's unknown origin.
        write_marker(t.mkdir("c/duplicates"));
        t.symlink(t.path("elsewhere"), "c/duplicates/sub");
        MoveDuplicatesWorker w(
            {t.path("c")}, {},
            Options{.remove_empty_folders = false, .paths_to_move = QStringList{a}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        // The subfolder the file needs exists by name, but it is a link. The file is refused and
        // stays, and the link's destination remains empty.
        QCOMPARE(o.result->failed_paths,
                 (QList<std::pair<QString, QString>>{
                     {a, "the target is not inside the duplicates folder"}}));
        QCOMPARE(t.read("c/sub/a.txt"), QByteArray("data"));
        QVERIFY(QDir(t.path("elsewhere")).isEmpty());
    }

    // The record written before a rename that then fails is taken back, and the
    // duplicates folder made for it goes again with its note.
    void a_move_across_volumes_fails_and_never_copies() {
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "data");
        // The fake is not handed to the worker; it takes effect by being alive, so it has to be
        // built before the run starts.
        FakeFileSystem fake;
        // EXDEV is what rename reports when source and target lie on different file systems.
        // Planting it on this path spares the test a second volume.
        fake.rename_errors.insert(a, EXDEV);
        MoveHistory history({t.path("c")});
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.remove_empty_folders = false,
                                       .history = &history,
                                       .paths_to_move = QStringList{a}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        // The reason is the system's own text for the error code, so the expectation is built from
        // the code and holds in any wording of that text.
        QCOMPARE(o.result->failed_paths,
                 (QList<std::pair<QString, QString>>{
                     {a, QString::fromStdString(
                             std::error_code(EXDEV, std::system_category()).message())}}));
        QCOMPARE(fake.copy_calls, 0);
        QCOMPARE(t.read("c/sub/a.txt"), QByteArray("data"));
        QVERIFY(!t.exists("c/duplicates"));
        QCOMPARE(history.moves_recorded(), 0);
        // With its only record taken back, the run leaves no run file.
        history.close();
        // path() has no value once the history is closed without a record, so other tests must
        // have recorded something before they dereference it.
        QVERIFY(!history.path());
        QVERIFY(QDir(appdata_->path("Mervak/history")).entryList({"*.jsonl"}).isEmpty());
    }

    // A duplicates folder without its note would be taken for the user's by the
    // next run: nothing goes into one whose note cannot be written.
    void a_note_that_cannot_be_written_keeps_the_files_in_place() {
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "1");
        const QString b = t.write("c/b.txt", "2");
        FakeFileSystem fake;
        // The error is planted on the note alone. The duplicates folder itself can still be made,
        // which puts the worker in the state where it has a folder without a note.
        fake.write_new_errors.insert(t.path("c/duplicates/" + NOTE), EIO);
        LogCapture log;
        MoveHistory history({t.path("c")});
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.remove_empty_folders = false,
                                       .history = &history,
                                       .paths_to_move = QStringList{a, b}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        const QString reason = MoveDuplicatesWorker::NOTE_NOT_WRITTEN;
        // The second file gets the same reason as the first, so a note that failed once is not
        // taken as written for the files that follow.
        QCOMPARE(o.result->failed_paths,
                 (QList<std::pair<QString, QString>>{{a, reason}, {b, reason}}));
        QCOMPARE(t.read("c/sub/a.txt"), QByteArray("1"));
        QCOMPARE(t.read("c/b.txt"), QByteArray("2"));
        // The folder made for the first attempt is removed again; left behind empty it would be a
        // trace of a run that moved nothing.
        QVERIFY(!t.exists("c/duplicates"));
        history.close();
        QVERIFY(!history.path());
        QVERIFY(QDir(appdata_->path("Mervak/history")).entryList({"*.jsonl"}).isEmpty());
    }

    // A folder of the duplicates folder that goes again between being made and
    // being opened (another program swapped it away) is made once more; one
    // that goes every time fails its file, which stays where it was.
    void a_duplicates_subfolder_gone_right_after_it_was_made_data() {
        QTest::addColumn<int>("vanishings");
        QTest::addColumn<bool>("moves");
        QTest::newRow("once: made again") << 1 << true;
        // Ten removals are at least as many as the attempts the worker makes for one file. A
        // worker that tried more often would find the folder in place in the end, and the row
        // would fail.
        QTest::newRow("every time: the file stays") << 10 << false;
    }
    void a_duplicates_subfolder_gone_right_after_it_was_made() {
        QFETCH(int, vanishings);
        QFETCH(bool, moves);
        // Removes the folder "sub" right after each of its makings.
        struct Vanishing : FakeFileSystem {
            int left = 0;
            bool make_folder_at(const platform::FolderHandle& dir, const platform::path& name,
                                std::error_code& ec) noexcept override {
                // The folder is really made first and the success passed on, so the worker learns
                // of the loss when it opens the folder and not when it makes it.
                const bool made = FakeFileSystem::make_folder_at(dir, name, ec);
                // Limited to "sub" so that the duplicates folder above it stays, and the worker's
                // retry concerns this one step.
                if (made && name == platform::path("sub") && left > 0) {
                    --left;
                    // A separate error code keeps the caller's `ec` as the creation left it; a
                    // result of the removal in there would spoil the success being reported.
                    std::error_code gone;
                    FakeFileSystem::remove_folder_at(dir, name, gone);
                }
                return made;
            }
        };
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "data");
        Vanishing fake;
        fake.left = vanishings;
        MoveHistory history({t.path("c")});
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.remove_empty_folders = false,
                                       .history = &history,
                                       .paths_to_move = QStringList{a}});
        const auto o = run(w);
        QVERIFY(o.result);
        if (moves) {
            QCOMPARE(o.result->moved, 1);
            QCOMPARE(t.read("c/duplicates/sub/a.txt"), QByteArray("data"));
            QVERIFY(!t.exists("c/sub/a.txt"));
            QCOMPARE(history.moves_recorded(), 1);
        } else {
            QCOMPARE(o.result->moved, 0);
            // The expected reason says that the folder moved, not that the file is at fault. The
            // record count below it is zero, so no entry is left for a move that did not happen.
            QCOMPARE(o.result->failed_paths,
                     (QList<std::pair<QString, QString>>{{a, FOLDER_MOVED}}));
            QCOMPARE(t.read("c/sub/a.txt"), QByteArray("data"));
            QCOMPARE(history.moves_recorded(), 0);
        }
    }

    // Only a regular file goes, and only one reached without a link on the way.
    void a_source_that_is_no_file_of_the_folder_stays() {
        TempTree t;
        t.write("c/real/x.txt", "x");
        t.write("outside/y.txt", "y");
        // Three paths that are no plain file of the folder: one passes a linked folder on its way,
        // one is a link in its last component, one is a folder.
        t.symlink(t.path("outside"), "c/via");
        const QString through_link = t.path("c/via/y.txt");
        const QString link = t.symlink(t.path("c/real/x.txt"), "c/link.txt");
        const QString folder = t.mkdir("c/folder");
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.remove_empty_folders = false,
                                       .paths_to_move = QStringList{through_link, link, folder}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        // Where the link stands decides the reason. On the way to the file it is LINK_ON_THE_WAY;
        // as the last component it is NOT_A_FILE, the same as for a folder.
        QCOMPARE(o.result->failed_paths, (QList<std::pair<QString, QString>>{
                                             {through_link, MoveDuplicatesWorker::LINK_ON_THE_WAY},
                                             {link, MoveDuplicatesWorker::NOT_A_FILE},
                                             {folder, MoveDuplicatesWorker::NOT_A_FILE}}));
        QCOMPARE(t.read("outside/y.txt"), QByteArray("y"));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!t.exists("c/duplicates"));
    }

    // The folder being cleaned is locked when the run begins. Swapped for another
    // real folder of the same name since then, it is not the one locked: nothing
    // moves in it, and each of its files says why.
    void a_folder_replaced_since_it_was_locked_moves_nothing() {
        TempTree t;
        t.write("c/a.txt", "1");
        FolderLocks locks;
        // Taken before the rename, so that the locks belong to the folder that is about to lose
        // its name.
        QCOMPARE(locks.take(FolderLocks::for_move({t.path("c")}, {})), FolderLocks::Outcome::Taken);
        QVERIFY(QDir().rename(t.path("c"), t.path("c, locked")));
        // Writing the file creates a new folder under the old name. The path given to the worker
        // is right, but it leads to a folder other than the locked one.
        const QString a = t.write("c/a.txt", "2");
        MoveDuplicatesWorker w({t.path("c")}, {}, Options{.paths_to_move = QStringList{a}});
        // The worker gets a pointer, so the locks have to outlive it; they are declared before it
        // and destroyed after it. It is set before the run, which compares its folders with them.
        w.set_root_locks(&locks);
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        QCOMPARE(o.result->failed_paths, (QList<std::pair<QString, QString>>{
                                             {a, MoveDuplicatesWorker::NOT_THE_LOCKED_FOLDER}}));
        QCOMPARE(t.read("c/a.txt"), QByteArray("2"));
        QVERIFY(!t.exists("c/duplicates"));
        // The folder locked is still reached under its new name.
        MoveDuplicatesWorker locked(
            {t.path("c, locked")}, {},
            Options{.paths_to_move = QStringList{t.path("c, locked/a.txt")}});
        // The same locks serve a worker that uses the new name. That its file moves shows the
        // comparison is about the folder itself and not about the path it was locked under.
        locked.set_root_locks(&locks);
        QCOMPARE(run(locked).result->moved, 1);
    }

    // One run at a time, across processes too: a run that finds the lock taken
    // ends at once and changes nothing.
    void a_run_while_another_holds_the_lock_changes_nothing() {
        TempTree t;
        const QString a = t.write("c/a.txt", "1");
        // The holder is in the same process as the worker, so the lock has to shut out a second
        // taker there as well.
        RunLock other;
        QCOMPARE(other.take(), RunLock::Outcome::Taken);
        MoveHistory history({t.path("c")});
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.history = &history, .paths_to_move = QStringList{a}});
        const auto o = run(w);
        QVERIFY(!o.result);
        // The error is the sole entry: not even a first status was sent, so the lock is asked for
        // before any stage is announced.
        QCOMPARE(o.names, (QStringList{"error"}));
        QCOMPARE(o.events.last().value.toString(), RunLock::HELD_ELSEWHERE);
        QCOMPARE(t.read("c/a.txt"), QByteArray("1"));
        QVERIFY(!t.exists("c/duplicates"));
        QVERIFY(!history.path());
        // Once released, the run goes through with the same history object, so being turned away
        // does not use the history up.
        other.release();
        MoveDuplicatesWorker again({t.path("c")}, {},
                                   Options{.history = &history, .paths_to_move = QStringList{a}});
        QCOMPARE(run(again).result->moved, 1);
    }

    void a_note_deleted_during_the_run_comes_back() {
        TempTree t;
        const QString a = t.write("c/a.txt", "1");
        const QString b = t.write("c/b.txt", "2");
        MoveDuplicatesWorker w(
            {t.path("c")}, {},
            Options{.remove_empty_folders = false, .paths_to_move = QStringList{a, b}});
        const QString note = t.path("c/duplicates/" + NOTE);
        bool seen_without = false;
        // The direct connection runs the lambda inside the emission, which puts the deletion
        // exactly between the first move and the second. A queued call could arrive after the run
        // is over.
        QObject::connect(
            &w, &BaseWorker::live_status, &w,
            [&](const QString& text) {
                if (text.startsWith("Moving 1 /")) {
                    QFile::remove(note);
                    // Guards the test itself: if the text no longer matched, the note would
                    // survive untouched and the last check would pass without having shown
                    // anything.
                    seen_without = !QFileInfo::exists(note);
                }
            },
            Qt::DirectConnection);
        run(w);
        QVERIFY(seen_without);
        QCOMPARE(t.read("c/duplicates/" + NOTE), marker_crlf());
    }

    // Nothing moves unless its record can be written.
    void a_history_that_cannot_open_moves_nothing() {
        TempTree t;
        const QString a = t.write("c/a.txt", "1");
        const QString b = t.write("c/b.txt", "2");
        FakeFileSystem fake;
        MoveHistory history({t.path("c")}, current_time());
        // The file cannot even be opened, as on a read-only volume. No record can be written, and
        // so not even the first move is made.
        fake.open_append_errors.insert(run_file_of(history), EROFS);
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.history = &history, .paths_to_move = QStringList{a, b}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        QVERIFY(o.result->stopped_for_history);
        // Both files are counted as left in place, which tells the user how many were not dealt
        // with when the run stopped early.
        QCOMPARE(o.result->left_in_place, 2);
        QCOMPARE(t.read("c/a.txt"), QByteArray("1"));
        QVERIFY(!t.exists("c/duplicates"));
        QCOMPARE(o.statuses.last(),
                 QString("Stopped — 0 moved aside; the move history could not be written."));
    }

    // The disk fills up at one point of a run: a record that cannot be written
    // stops the run before its next change, whatever that change is.
    void a_record_that_fails_stops_the_run_data() {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("left_in_place");
        QTest::addColumn<int>("folders_left");
        // The record comes before the move: after the first move the second one's
        // line is lost, so neither it nor the third is made.
        QTest::newRow("during the moves") << "live"
                                          << "Moving 1 /" << 1 << 0 << 2 << 3;
        // Every move recorded; the first removed folder's line is lost, so that
        // folder stays, and so do the other two.
        QTest::newRow("during the removal") << "status"
                                            << "Removing empty folders..." << 3 << 0 << 0 << 3;
    }
    void a_record_that_fails_stops_the_run() {
        QFETCH(QString, signal);
        QFETCH(QString, text);
        QFETCH(int, moved);
        QFETCH(int, removed);
        QFETCH(int, left_in_place);
        QFETCH(int, folders_left);
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << t.write(QString("c/s%1/f.txt").arg(i), "x");
        }
        FakeFileSystem fake;
        MoveHistory history({t.path("c")}, current_time());
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.history = &history, .paths_to_move = paths});
        // Runs from inside the hooked signal, so the first write to the run file that fails is the
        // one that follows the given text.
        auto fill_up = [&] { fake.append_write_errors.insert(run_file_of(history), ENOSPC); };
        if (signal == u"live") {
            when_text(w, &BaseWorker::live_status, text, fill_up);
        } else {
            when_text(w, &BaseWorker::status, text, fill_up);
        }
        const auto o = run(w);
        // The fault is lifted before the history is closed and read back, so that these later
        // steps are judged on what was written and not on the planted error.
        fake.append_write_errors.clear();
        QVERIFY(o.result->stopped_for_history);
        QCOMPARE(o.result->moved, moved);
        QCOMPARE(o.result->removed_folders, removed);
        QCOMPARE(o.result->left_in_place, left_in_place);
        // Counts the folders still standing on disk. When the moves were cut short, s0 is already
        // empty but stays, since the run stops before tidying: three folders are left after one
        // move.
        int left = 0;
        for (int i = 0; i < 3; ++i) {
            left += t.exists(QString("c/s%1").arg(i)) ? 1 : 0;
        }
        QCOMPARE(left, folders_left); // emptied folders whose removal could not be recorded stay
        history.close();
        const auto recorded = load_run(*history.path());
        QCOMPARE(recorded->moves.size(), moved); // every move made was recorded
        QVERIFY(recorded->removed_folders.isEmpty());
        QCOMPARE(history.moves_recorded(), moved);
    }

    // --- the only copy never goes aside --------------------------------------------------

    void changes_between_comparison_and_move_data() { change_rows(true); }
    void changes_between_comparison_and_move() {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        TempTree t;
        const QString clean = t.write("clean/a.txt", "same body");
        const QString kept = t.write("ref/a.txt", "same body");
        // The second copy exists for this row alone. In the others the kept copy is the only one,
        // so losing it has to block the move.
        if (how.startsWith("one of two")) {
            t.write("ref/b.txt", "same body");
        }
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")},
                               Options{.remove_empty_folders = false});
        // This status is sent when the comparison is done and before the first file is touched, so
        // the change falls into the gap that the worker has to check again.
        when_text(w, &BaseWorker::status, "Moving 0 /",
                  [&] { change_between(how, t, clean, kept); });
        const auto o = run(w);
        if (reason.isEmpty()) {
            QCOMPARE(o.result->moved, 1);
            QVERIFY(!t.exists("clean/a.txt"));
        } else {
            QCOMPARE(o.result->moved, 0);
            QCOMPARE(o.result->failed_paths, (QList<std::pair<QString, QString>>{{clean, reason}}));
            QVERIFY(t.exists("clean/a.txt"));
            // The file is checked before anything is prepared for it, or what was prepared is
            // taken away again; either way a refused file leaves no duplicates folder.
            QVERIFY(!t.exists("clean/duplicates"));
        }
    }

    // The move tab hands the chosen files over with the sets they came from.
    void a_given_list_with_its_sets_keeps_one_copy_data() { change_rows(false); }
    void a_given_list_with_its_sets_keeps_one_copy() {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        TempTree t;
        const QString kept = t.write("set/a.txt", "same body");
        const QString clean = t.write("set/b.txt", "same body");
        // A separate worker does the comparison here, so what it noted about the files is what the
        // move has to compare with their state at the time of moving.
        AnalyzeDuplicatesWorker analysis({t.path("set")});
        const auto found = record_run<DuplicateAnalysisResult>(analysis);
        QCOMPARE(found.result->duplicates_by_hash.size(), std::size_t(1));
        QList<QList<DuplicateFileInfo>> sets;
        // The hashes are dropped and the sets handed over as plain lists. The kept copy is the
        // member of a set that paths_to_move does not name, here set/a.txt.
        for (const auto& [key, set] : found.result->duplicates_by_hash) {
            sets << set;
        }
        // No hook is needed, unlike in the test above: analysis and move are two runs, and the
        // change goes between them.
        change_between(how, t, clean, kept);
        MoveDuplicatesWorker w({t.path("set")}, {},
                               Options{.remove_empty_folders = false,
                                       .paths_to_move = QStringList{clean},
                                       .sets = sets});
        const auto o = run(w);
        if (reason.isEmpty()) {
            QCOMPARE(o.result->moved, 1);
            QCOMPARE(t.read("set/duplicates/b.txt"), QByteArray("same body"));
        } else {
            QCOMPARE(o.result->failed_paths, (QList<std::pair<QString, QString>>{{clean, reason}}));
            QVERIFY(t.exists("set/b.txt"));
        }
    }

    // Both files have the same content. Were the one in the duplicates folder to count as a
    // reference copy, clean/a.txt would move aside as well and no copy would be left in its place.
    void a_duplicates_folder_given_as_reference_holds_no_reference_copies() {
        TempTree t;
        t.write("clean/a.txt", "only copy in place");
        t.write("clean/duplicates/a.txt", "only copy in place"); // moved by an earlier run
        write_marker(t.path("clean/duplicates"));
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("clean/duplicates")});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        QCOMPARE(t.read("clean/a.txt"), QByteArray("only copy in place"));
        QVERIFY(o.result->skips.mervak_folders.contains(t.path("clean/duplicates")));
    }

    void a_duplicates_folder_that_is_not_ours_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("used");
        QTest::newRow("holds the user's files") << "user" << false;
        // The link is content as well: a folder that holds nothing else is not treated as empty
        // and is left alone.
        QTest::newRow("holds a link only") << "link" << false;
        QTest::newRow("is a file") << "file" << false;
        // An empty folder holds nothing of the user's, so it is taken over and given the note, as
        // the check for used rows shows.
        QTest::newRow("empty") << "empty" << true;
        QTest::newRow("holds our note") << "note" << true;
    }
    void a_duplicates_folder_that_is_not_ours() {
        QFETCH(QString, state);
        QFETCH(bool, used);
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "a");
        const QString b = t.write("c/b.txt", "b");
        if (state == u"user") {
            t.write("c/duplicates/mine.txt", "the user's own");
        } else if (state == u"link") {
            // The link points to one of the files to be moved, so the folder holds no regular file
            // and still has to be refused.
            t.mkdir("c/duplicates");
            t.symlink(t.path("c/b.txt"), "c/duplicates/link");
        } else if (state == u"file") {
            t.write("c/duplicates", "a file");
        } else if (state == u"empty") {
            t.mkdir("c/duplicates");
        } else {
            write_marker(t.mkdir("c/duplicates"));
        }
        MoveDuplicatesWorker w(
            {t.path("c")}, {},
            Options{.remove_empty_folders = false, .paths_to_move = QStringList{a, b}});
        const auto o = run(w);
        if (used) {
            QCOMPARE(o.result->moved, 2);
            QCOMPARE(t.read("c/duplicates/sub/a.txt"), QByteArray("a"));
            QVERIFY(t.exists("c/duplicates/" + NOTE));
        } else {
            const QString reason = QStringLiteral(
                "a folder named \"duplicates\" that Mervak did not make is in the way");
            QCOMPARE(o.result->moved, 0);
            // The whole folder is refused, so each file gets the same reason, whether it would
            // have gone into a subfolder or straight into the top.
            QCOMPARE(o.result->failed_paths,
                     (QList<std::pair<QString, QString>>{{a, reason}, {b, reason}}));
            QVERIFY(!t.exists("c/duplicates/" + NOTE));
            QVERIFY(!t.exists("c/duplicates/sub"));
            QCOMPARE(t.read("c/sub/a.txt"), QByteArray("a"));
        }
    }

    // The tidy-up enters only what the listing entered: left-out hidden folders
    // stay whole, emptied or not.
    void hidden_folders_left_out_of_the_listing_stay_whole() {
        TempTree t;
        t.write("clean/dup.txt", "same");
        t.write("ref/dup.txt", "same");
        // These folders hold no files, so a tidy-up that entered .git would remove them. The empty
        // folder under plain is the counterpart that has to go.
        t.mkdir("clean/.git/refs/tags");
        t.mkdir("clean/.git/objects/pack");
        t.mkdir("clean/plain/empty");
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")},
                               Options{.include_hidden = false});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 1);
        // The moved file lay directly in clean, so neither of the two removed folders was emptied
        // by the move; folders that were empty before are tidied as well.
        QCOMPARE(o.result->removed_folders, 2); // plain/empty, then plain
        QVERIFY(t.exists("clean/.git/refs/tags"));
        QVERIFY(t.exists("clean/.git/objects/pack"));
        QVERIFY(!t.exists("clean/plain"));
    }

    void nested_folders_being_cleaned() {
        TempTree t;
        const QString x = t.write("A/B/x.txt", "x");
        MoveDuplicatesWorker w({t.path("A"), t.path("A/B")}, {},
                               Options{.paths_to_move = QStringList{x}});
        const auto o = run(w);
        // The outer folder comes first in the list and takes the file, so it lands in A/duplicates
        // with B kept as a subfolder.
        QVERIFY(t.exists("A/duplicates/B/x.txt"));
        // A/B is one of the folders being cleaned, yet it goes once it is empty, because it is
        // also a subfolder of A. It counts once, although both roots reach it.
        QVERIFY(!t.exists("A/B"));
        QCOMPARE(o.result->removed_folders, 1);
    }

    // The history is opened only right before a change: a run that changes
    // nothing leaves no run file behind.
    void a_run_that_changes_nothing_records_nothing() {
        TempTree t;
        t.write("c/full/keep.txt", "kept");
        // The one path given lies outside the cleaned folder and is refused, and c/full holds a
        // file, so neither moving nor tidying has anything to change.
        const QString outside = t.write("other/o.txt", "o");
        MoveHistory history({t.path("c")});
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.history = &history, .paths_to_move = QStringList{outside}});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        QCOMPARE(o.result->removed_folders, 0);
        QVERIFY(!o.result->stopped_for_history);
        QVERIFY(!history.path());
        // The run held its lock there; once it has ended only the lock file is
        // left, which is no run file.
        history.close();
        // Hidden and system entries are asked for too, so a leftover temporary or hidden file
        // would show up in the list and fail the test.
        QCOMPARE(
            QDir(appdata_->path("Mervak/history"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{RunLock::FILE_NAME});
    }

    void without_history_nothing_is_recorded() {
        TempTree t;
        const QString a = t.write("c/a.txt", "1");
        MoveDuplicatesWorker w({t.path("c")}, {}, Options{.paths_to_move = QStringList{a}});
        QCOMPARE(run(w).result->moved, 1);
        // Without a history the run leaves nothing in the application data, not even the folder
        // the lock file is kept in.
        QVERIFY(!QFileInfo::exists(appdata_->path("Mervak")));
    }

    // --- cancelling ---------------------------------------------------------------------------

    void cancel_points_of_a_given_list_data() {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("moved");
        QTest::addColumn<bool>("finished");
        QTest::newRow("before the first path") << "status"
                                               << "Moving 0 / 3 duplicates…" << 0 << false;
        QTest::newRow("during the moves") << "live"
                                          << "Moving 1 / 3 duplicates…" << 1 << false;
        // All files are moved by then, yet the run ends as cancelled and without a result: the
        // stop is noticed before the tidy-up begins.
        QTest::newRow("after the last move") << "live"
                                             << "Moving 3 / 3 duplicates…" << 3 << false;
        // Once the removal has begun a cancel no longer cuts it short. The run completes all three
        // removals and delivers its result, and the cancellation is reported after it.
        QTest::newRow("during the removal") << "status"
                                            << "Removing empty folders..." << 3 << true;
    }
    void cancel_points_of_a_given_list() {
        QFETCH(QString, signal);
        QFETCH(QString, text);
        QFETCH(int, moved);
        QFETCH(bool, finished);
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << t.write(QString("c/s%1/f.txt").arg(i), "x");
        }
        MoveHistory history({t.path("c")});
        MoveDuplicatesWorker w({t.path("c")}, {},
                               Options{.history = &history, .paths_to_move = paths});
        if (signal == u"status") {
            // The lambda holds its own copy of the expected text, so it does not depend on the
            // fetched variable.
            cancel_when(w, &BaseWorker::status,
                        [expected = QString(text)](const QString& s) { return s == expected; });
        } else {
            cancel_when(w, &BaseWorker::live_status,
                        [expected = QString(text)](const QString& s) { return s == expected; });
        }
        const auto o = run(w);
        QCOMPARE(history.moves_recorded(), moved);
        QCOMPARE(o.result.has_value(), finished);
        QCOMPARE(o.names.last(), QString("cancelled"));
        if (finished) {
            // The order matters to a listener: the result is delivered first, so by the time the
            // cancellation arrives the moves and removals are known.
            QCOMPARE(o.names.mid(o.names.size() - 2), (QStringList{"finished", "cancelled"}));
            QCOMPARE(o.result->removed_folders, 3);
        } else {
            QVERIFY(t.exists("c/s2")); // nothing removed
            QVERIFY(!o.statuses.contains("Removing empty folders..."));
        }
        history.close();
        // A run stopped before its first move recorded nothing, so there is no path to
        // dereference.
        if (moved > 0) {
            QCOMPARE(load_run(*history.path())->moves.size(), moved);
        }
    }

    // --- discovery ----------------------------------------------------------------------------

    void discovery_rule_data() {
        // Each name selects one branch that lays out the tree. The folders default to clean and
        // ref, and the expected list starts empty, so a branch that sets no expectation claims
        // that nothing moves.
        QTest::addColumn<QString>("case_name");
        QTest::newRow("self only") << "self";
        QTest::newRow("two copies in a folder on both sides") << "both_two";
        QTest::newRow("clean-only pair") << "clean_pair";
        QTest::newRow("three reference copies") << "three_refs";
        QTest::newRow("reference spelled another way") << "spelling";
        QTest::newRow("folders differing in case") << "case";
        QTest::newRow("hard link in the reference") << "hardlink";
        QTest::newRow("reference link to the clean file") << "ref_link";
        QTest::newRow("no reference folders") << "no_refs";
        QTest::newRow("zero-byte files") << "empty";
        QTest::newRow("reference folder inside the cleaned one") << "nested";
    }
    void discovery_rule() {
        QFETCH(QString, case_name);
        TempTree t;
        QStringList clean{t.path("clean")};
        QStringList refs{t.path("ref")};
        QStringList expected; // moved, relative to the tree
        std::int64_t empty = 0;
        FakeFileSystem fake;
        if (case_name == u"self") {
            // The same file is listed on both sides. It must not be taken as a copy of itself, or
            // the sole copy would go aside.
            t.write("shared/a.txt", "same");
            clean = refs = {t.path("shared")};
        } else if (case_name == u"both_two") {
            t.write("shared/a.txt", "same");
            t.write("shared/b.txt", "same");
            // The order is forced against the alphabet, b before a. That a.txt is the one to move
            // shows the listing order decides and not the names.
            fake.listing_order.insert(t.path("shared"), {"b.txt", "a.txt"});
            clean = refs = {t.path("shared")};
            expected = {"shared/a.txt"}; // the first copy in listing order stays
        } else if (case_name == u"clean_pair") {
            // The two files equal each other but nothing in the reference folder. Duplicates
            // inside the cleaned folder alone are no reason to move one.
            t.write("clean/a.txt", "same");
            t.write("clean/b.txt", "same");
            t.write("ref/other.txt", "different");
        } else if (case_name == u"three_refs") {
            t.write("clean/a.txt", "same");
            t.write("ref/1.txt", "same");
            t.write("ref/2.txt", "same");
            t.write("ref/3/3.txt", "same");
            expected = {"clean/a.txt"};
        } else if (case_name == u"spelling") {
            t.write("shared/a.txt", "same");
            clean = {t.path("shared")};
            // A doubled slash and a dot name the same folder as the clean one. Treated as another
            // folder, its only file would be found as its own reference copy.
            refs = {t.root() + "//shared/./"};
        } else if (case_name == u"case") {
            // Here the two spellings are separate folders, which takes a file system that tells
            // letter case apart. Matching without regard to case would see one folder and leave
            // the file in place.
            t.write("Photos/a.txt", "same");
            t.write("photos/a.txt", "same");
            clean = {t.path("Photos")};
            refs = {t.path("photos")};
            expected = {"Photos/a.txt"};
        } else if (case_name == u"hardlink") {
            const QString a = t.write("clean/a.txt", "same");
            t.mkdir("ref");
            // A hard link is a second name for the same file and not a second copy of the data, so
            // it does not count as a reference copy.
            QVERIFY(::link(a.toUtf8().constData(), t.path("ref/h.txt").toUtf8().constData()) == 0);
        } else if (case_name == u"ref_link") {
            t.write("clean/a.txt", "same");
            // The link resolves to the very file that would be moved, and moving it would leave
            // the link dangling with no copy behind.
            t.symlink(t.path("clean/a.txt"), "ref/link.txt");
        } else if (case_name == u"no_refs") {
            t.write("clean/a.txt", "same");
            t.write("clean/b.txt", "same");
            refs = {};
        } else if (case_name == u"nested") {
            t.write("A/x.txt", "same");
            t.write("A/sub/y.txt", "same");
            t.write("A/sub/z.txt", "same");
            clean = {t.path("A")};
            refs = {t.path("A/sub")};
            // A/sub is searched on both sides, as a reference folder and as part of A. Listed
            // first, y.txt is the copy that stays; z.txt and x.txt both have it to fall back on.
            fake.listing_order.insert(t.path("A/sub"), {"y.txt", "z.txt"});
            expected = {"A/x.txt", "A/sub/z.txt"}; // A/sub/y.txt stays in the reference folder
        } else if (case_name == u"empty") {
            // Files without content all equal one another, which says nothing about them being
            // copies. They are left out of the comparison and counted, here two in clean and one
            // in ref.
            t.write("clean/a.txt", "");
            t.write("clean/b.txt", "");
            t.write("ref/c.txt", "");
            empty = 3;
        }
        // The moved files are worked out from the disk before and after, so the check does not
        // lean on the worker's own count, which is compared separately below.
        const QStringList before = files_below(t.root());
        MoveDuplicatesWorker w(clean, refs, Options{.remove_empty_folders = false});
        const auto o = run(w);
        QVERIFY(o.result);
        // The files gone from their places are exactly the expected ones.
        const QStringList after = files_below(t.root());
        QStringList moved;
        // Walks the old listing only, so what the run added, the note and the files under
        // duplicates, does not show up as a difference.
        for (const QString& rel : before) {
            if (!after.contains(rel)) {
                moved << rel;
            }
        }
        // Both lists are sorted because the question is which files moved and not in what order.
        moved.sort();
        expected.sort();
        QCOMPARE(moved, expected);
        QCOMPARE(o.result->moved, expected.size());
        QCOMPARE(o.result->skips.empty_files, empty);
        QVERIFY(o.result->failed_paths.isEmpty());
    }

    void a_discovery_run_end_to_end() {
        TempTree t;
        t.write("clean/dup.txt", "same content");
        t.write("clean/sub/dup2.txt", "same content");
        t.write("clean/unique.txt", "only here");
        t.write("ref/original.txt", "same content");
        t.write("clean/zero", "");
        MoveHistory history({t.path("clean")});
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")}, Options{.history = &history});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 2);
        QCOMPARE(o.result->removed_folders, 1);
        QCOMPARE(o.result->skips.empty_files, 1);
        QCOMPARE(files_below(t.path("clean")),
                 (QStringList{"duplicates/" + NOTE, "duplicates/dup.txt", "duplicates/sub/dup2.txt",
                              "unique.txt", "zero"}));
        QCOMPARE(o.statuses, (QStringList{"Discovering files in directories to clean...",
                                          "Discovering files in reference directories...",
                                          "Comparing files against reference directories…",
                                          "Moving 0 / 2 duplicates…", "Removing empty folders...",
                                          "Done — 2 moved aside."}));
        // Three files are 12 bytes long and so could be equal: two in clean and one in ref.
        // unique.txt has 9 bytes, a size nothing else shares, and the empty file is left out,
        // which makes the total 3 and not 5.
        QCOMPARE(o.live.filter("Comparing "), (QStringList{"Comparing 1 / 3 candidate files…",
                                                           "Comparing 2 / 3 candidate files…",
                                                           "Comparing 3 / 3 candidate files…"}));
        // Checks that the values rise and pass each stage's end: 10 and 30 for the two listings,
        // 80 for the comparison and 100 for the moves. An empty text means no complaint.
        const QString percents = rising_through(o.percents, {10, 30, 80, 100});
        QVERIFY2(percents.isEmpty(), qPrintable(percents));
        // A later run leaves the marked duplicates folder alone.
        t.write("clean/again.txt", "same content");
        MoveDuplicatesWorker again({t.path("clean")}, {t.path("ref")});
        const auto o2 = run(again);
        // The one moved file is again.txt. The earlier ones equal the reference as well, but the
        // note keeps their folder out of the listing, so they are not moved a second time.
        QCOMPARE(o2.result->moved, 1);
        QCOMPARE(o2.result->skips.mervak_folders, QStringList{t.path("clean/duplicates")});
        QCOMPARE(t.read("clean/duplicates/dup.txt"), QByteArray("same content"));
    }

    // One byte against two: with no size in common there is nothing to read, so the comparison
    // jumps from 30 to 80 without steps between. The moving stage is still announced, with a total
    // of zero.
    void no_shared_sizes_go_straight_to_eighty() {
        TempTree t;
        t.write("clean/a", "1");
        t.write("ref/b", "22");
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")});
        const auto o = run(w);
        QCOMPARE(o.percents, (QList<int>{10, 30, 80, 100}));
        QCOMPARE(o.result->moved, 0);
        QCOMPARE(o.statuses.mid(3),
                 (QStringList{"Moving 0 / 0 duplicates…", "Removing empty folders...",
                              "Done — 0 moved aside."}));
    }

    void discovery_moves_report_on_the_last_span() {
        TempTree t;
        for (int i = 0; i < 4; ++i) {
            // Sizes run from 10 to 13, so each file in clean has exactly one equal in ref and the
            // four pairs stay apart.
            t.write(QString("clean/%1").arg(i), QByteArray(10 + i, 'a'));
            t.write(QString("ref/%1").arg(i), QByteArray(10 + i, 'a'));
        }
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")});
        const auto o = run(w);
        QCOMPARE(o.result->moved, 4);
        // Looks at the values from 80 on, since those before it belong to the comparison. Four
        // moves share the last 20 points: 80 + 20 × 1/4 = 85, then 90, 95 and 100.
        const qsizetype at80 = o.percents.indexOf(80);
        QCOMPARE(o.percents.mid(at80), (QList<int>{80, 85, 90, 95, 100}));
    }

    void a_file_gone_before_reading_counts_as_unreadable() {
        TempTree t;
        t.write("clean/a.txt", "same");
        t.write("ref/b.txt", "same");
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")});
        QObject::connect(
            &w, &BaseWorker::status, &w,
            [&](const QString& text) {
                // This status comes after both listings and before any file is read, so the worker
                // knows the file by size but finds it gone when it wants its content.
                if (text.startsWith("Comparing files")) {
                    QFile::remove(t.path("ref/b.txt"));
                }
            },
            Qt::DirectConnection);
        const auto o = run(w);
        QCOMPARE(o.result->moved, 0);
        // The run does not fail over it. The file is counted as unreadable, and with no reference
        // copy left the one in clean stays where it is.
        QCOMPARE(o.result->skips.unreadable_files, 1);
        QVERIFY(t.exists("clean/a.txt"));
    }

    void listing_reports_every_hundred_folders() {
        TempTree t;
        for (int i = 0; i < 250; ++i) {
            // Each file gets its own folder, numbered with three digits from d000 to d249. The
            // contents differ everywhere, so the run finds nothing to move.
            t.write(QString("clean/d%1/f").arg(i, 3, 10, QChar('0')), QByteArray::number(i));
        }
        for (int i = 0; i < 98; ++i) {
            t.write(QString("ref/d%1/f").arg(i, 3, 10, QChar('0')), "r" + QByteArray::number(i));
        }
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")});
        const auto o = run(w);
        // The listed folder counts as a directory itself, so 100 directories are clean and 99
        // subfolders, with 99 files. The reference side has 98 + 1 = 99 and reports nothing, which
        // shows that the count starts afresh: carried on from 251 it would have passed 300.
        QCOMPARE(o.live.filter("Discovering"),
                 (QStringList{"Discovering files... (99 files found in 100 directories)",
                              "Discovering files... (199 files found in 200 directories)"}));
    }

    void cancel_points_of_a_discovery_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("first listing") << "Discovering files in directories to clean...";
        QTest::newRow("second listing") << "Discovering files in reference directories...";
        QTest::newRow("grouping") << "Comparing files against reference directories…";
    }
    void cancel_points_of_a_discovery() {
        QFETCH(QString, text);
        TempTree t;
        t.write("clean/a.txt", "same");
        t.write("clean/sub/b.txt", "same");
        t.write("ref/c.txt", "same");
        MoveDuplicatesWorker w({t.path("clean")}, {t.path("ref")});
        cancel_when(w, &BaseWorker::status,
                    [expected = QString(text)](const QString& s) { return s == expected; });
        const auto o = run(w);
        QVERIFY(!o.result);
        QCOMPARE(o.names.last(), QString("cancelled"));
        // The text at which the run was cancelled is the last status, so no further stage was
        // announced after the stop.
        QCOMPARE(o.statuses.last(), text);
        QVERIFY(t.exists("clean/a.txt"));
        QVERIFY(t.exists("clean/sub/b.txt"));
        QVERIFY(!t.exists("clean/duplicates"));
    }

    void an_error_ends_the_run_with_its_text() {
        TempTree t;
        // The link points to itself, so resolving it fails with an error. This gives a root that
        // breaks the run without any planted fault.
        t.symlink(t.path("loop"), "loop");
        LogCapture log;
        MoveDuplicatesWorker w({t.path("loop")}, {});
        // The cancel is asked for at the first status, before the error comes up, to see how the
        // two meet in one run.
        cancel_when(w, &BaseWorker::status,
                    [t = QString("Discovering files in directories to clean...")](
                        const QString& s) { return s == t; });
        const auto o = run(w);
        QVERIFY(!o.result);
        // The first entry, the status, is skipped. The error is reported in spite of the cancel,
        // and the cancellation follows it as the last signal.
        QCOMPARE(o.names.mid(1), (QStringList{"error", "cancelled"}));
        QVERIFY(log.contains("Error while moving duplicates aside"));
    }
};

QTEST_GUILESS_MAIN(TestMoveDuplicatesWorker)
#include "test_move_duplicates_worker.moc"
