#include "gui/workers/revert_moves_worker.h"

#include "gui/workers/folder_locks.h"
#include "gui/workers/move_duplicates_worker.h"
#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

using namespace mervak;
using namespace mervak::test;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

void set_mtime(const QString& p, long s, long ns) {
    const struct timespec times[2] = {{s, ns}, {s, ns}};
    ::utimensat(AT_FDCWD, p.toUtf8().constData(), times, 0);
}

using Outcome = WorkerRun<RevertResult>;

Outcome run(RevertMovesWorker& w) {
    return record_run<RevertResult>(w);
}

// Moves `paths` aside under `root` with a history, and gives back the run.
Run move_aside(const QString& root, const QStringList& paths, bool remove_empty = true) {
    MoveHistory history({root});
    MoveDuplicatesWorker w({root}, {},
                           MoveDuplicatesWorker::Options{.remove_empty_folders = remove_empty,
                                                         .history = &history,
                                                         .paths_to_move = paths});
    run_to_end(&w);
    history.close();
    const auto run = history.path() ? load_run(*history.path()) : std::nullopt;
    return run ? *run : Run{};
}

void append_line(const QString& file, const QByteArray& line) {
    QFile f(file);
    f.open(QIODevice::Append);
    f.write(line + "\r\n");
}

// Rewrites a run file's moves without their birth times, as a move on a volume
// that keeps none records them.
void drop_birth_times(const QString& file) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    text.remove(QRegularExpression(QStringLiteral(", \"birth_ns\": -?[0-9]+")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Rewrites a run file as older versions wrote it: without the moved files'
// identities, the roots' ones, or both.
void in_older_format(const QString& file, bool files = true, bool roots = true) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    if (files) {
        text.remove(QRegularExpression(R"(, "inode": \d+, "size": \d+, "mtime": [^}]+)"));
        QVERIFY(!text.contains("inode"));
    }
    if (roots) {
        text.remove(QRegularExpression(R"(, "root_ids": \[[^\]]*\])"));
        QVERIFY(!text.contains("root_ids"));
    }
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Puts another file at `p`: a new inode under the same name, with the same
// bytes and times.
void replace_with_look_alike(const QString& p) {
    struct ::stat st {};
    QVERIFY(::stat(p.toUtf8().constData(), &st) == 0);
    QFile in(p);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    QFile out(p + ".new");
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    set_mtime(p + ".new", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    QVERIFY(::rename((p + ".new").toUtf8().constData(), p.toUtf8().constData()) == 0);
}

} // namespace

class TestRevertMovesWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<AppDataSandbox> appdata_;

private Q_SLOTS:
    void init() { appdata_ = std::make_unique<AppDataSandbox>(); }
    void cleanup() { appdata_.reset(); }

    void move_then_revert_gives_back_the_tree() {
        TempTree t;
        const QString a = t.write("clean/a.txt", "alpha");
        const QString b = t.write("clean/sub/deeper/b.bin", QByteArray(70000, 'b'));
        const QString c = t.write("clean/.hidden/c", "gamma");
        t.write("clean/keep.txt", "keep");
        t.mkdir("clean/chain/x/y");
        set_mtime(a, 1000000000, 123456789);
        set_mtime(b, 1100000000, 1);
        set_mtime(c, 1200000000, 999999999);
        const auto before = t.snapshot("clean");

        const Run recorded = move_aside(t.path("clean"), {a, b, c});
        QCOMPARE(recorded.moves.size(), 3);
        QCOMPARE(recorded.removed_folders.size(), 6); // deeper, sub, .hidden, y, x, chain
        QVERIFY(!t.exists("clean/sub"));

        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(*o.result, (RevertResult{3, 0, 0, 0, 1, 4, true}));
        QCOMPARE(t.snapshot("clean"), before);
        QCOMPARE(o.statuses,
                 (QStringList{"Restoring files to their original locations…", "Restored 3 files"}));
        QCOMPARE(o.live, (QStringList{"Restoring 1 / 3 files…", "Restoring 2 / 3 files…",
                                      "Restoring 3 / 3 files…"}));
        QCOMPARE(o.percents, (QList<int>{40, 70, 100}));
        QCOMPARE(o.names, (QStringList{"status", "status", "finished"}));
        const auto marked = load_run(recorded.path);
        QVERIFY(marked->is_reverted());
        QVERIFY(list_runs().first().is_reverted());
    }

    // A run the list showed is read when its revert starts, on the worker's
    // thread, and comes back whole.
    void a_listed_run_is_read_when_its_revert_starts() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const QString b = t.write("c/sub/b.txt", "b");
        const auto before = t.snapshot("c");
        const Run recorded = move_aside(t.path("c"), {a, b});
        const RunSummary listed = list_runs().first();
        QCOMPARE(listed.path, recorded.path);
        RevertMovesWorker w(listed);
        QVERIFY(w.record.moves.isEmpty()); // nothing read before it starts
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(*o.result, (RevertResult{2, 0, 0, 0, 0, 2, true})); // duplicates/sub, duplicates
        // Put back one record at a time, none of them kept.
        QVERIFY(w.record.moves.isEmpty());
        QCOMPARE(w.record.roots, recorded.roots);
        QCOMPARE(w.record.started, recorded.started);
        QCOMPARE(t.snapshot("c"), before);
        QVERIFY(load_run(recorded.path)->is_reverted());
    }

    // Records that do not read (edited or damaged lines) stand for files the
    // revert cannot name: it says how many, does nothing for them, and leaves
    // the run unmarked and listed. Once the file reads again, the next revert
    // puts the rest back and marks it.
    void a_run_with_records_that_do_not_read_stays_listed_data() {
        QTest::addColumn<QString>("pattern");        // in every move record it matches
        QTest::addColumn<QByteArray>("replacement"); // "\\0": what the pattern matched
        QTest::addColumn<int>("unreadable");
        QTest::newRow("a time beyond what a number holds")
            << "\"mtime\": [0-9.e+-]+" << QByteArray("\"mtime\": 1e400") << 8;
        QTest::newRow("a path that is no text")
            << "^\\{\"source\": \"[^\"]*/f3\\.txt\"" << QByteArray("{\"source\": 3") << 1;
        QTest::newRow("a quote lost")
            << "\"destination\": \"(?=[^\"]*/f5\\.txt\")" << QByteArray("\"destination\": ") << 1;
        QTest::newRow("bytes that are no UTF-8")
            << "/f6\\.txt\", \"destination\"" << QByteArray("/f6\xff.txt\", \"destination\"") << 1;
        QTest::newRow("a byte-order mark before a record")
            << "^\\{\"source\": \"[^\"]*/f7\\.txt\"" << QByteArray("\xef\xbb\xbf\\0") << 1;
    }
    void a_run_with_records_that_do_not_read_stays_listed() {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, replacement);
        QFETCH(int, unreadable);
        TempTree t;
        QStringList files;
        for (int i = 0; i < 8; ++i) {
            files << t.write(QString("c/f%1.txt").arg(i), "file " + QByteArray::number(i));
        }
        const Run recorded = move_aside(t.path("c"), files, false);
        QCOMPARE(recorded.moves.size(), 8);
        QFile f(recorded.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray whole = f.readAll();
        f.close();
        QByteArrayList lines = whole.split('\n');
        const QRegularExpression re(pattern);
        int edited = 0;
        for (QByteArray& line : lines) {
            if (!line.startsWith("{\"source\"")) {
                continue;
            }
            QString text = QString::fromLatin1(line);
            if (!text.contains(re)) {
                continue;
            }
            // Latin-1 both ways: the bytes put in stay the bytes written.
            QString with = QString::fromLatin1(replacement);
            with.replace("\\0", re.match(text).captured(0));
            text.replace(re, with);
            line = text.toLatin1();
            if (!line.endsWith('\r')) {
                line += '\r';
            }
            ++edited;
        }
        QCOMPARE(edited, unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join('\n'));
        f.close();

        const RunSummary listed = list_runs().value(0);
        QCOMPARE(listed.path, recorded.path);
        QCOMPARE(listed.move_count, 8 - unreadable);
        QCOMPARE(listed.unreadable_record_count, unreadable);
        RevertMovesWorker w(listed);
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 8 - unreadable);
        QCOMPARE(o.result->unreadable, unreadable);
        QVERIFY(!o.result->marked);
        QCOMPARE(files_below(t.path("c/duplicates")).size(), unreadable + 1); // with the note
        QCOMPARE(list_runs().size(), 1);
        QVERIFY(!list_runs().first().is_reverted());

        // The file put right, what is left comes back and the run is done.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(whole);
        f.close();
        RevertMovesWorker again(list_runs().first());
        const auto back = run(again);
        QVERIFY(back.result);
        QCOMPARE(back.result->restored, unreadable);
        QCOMPARE(back.result->unreadable, 0);
        QVERIFY(back.result->marked);
        QCOMPARE(files_below(t.path("c")).size(), 8);
        QVERIFY(list_runs().first().is_reverted());
    }

    // A run file gone or changed since the list was read: the revert fails at
    // once with its reason, nothing moves and the file stays as it is. (Reverting
    // what the list had read would mark reverted a run whose later moves were
    // never put back.)
    void a_listed_run_file_gone_or_changed_fails_the_revert_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("deleted") << "delete";
        QTest::newRow("a move recorded after the listing") << "append move";
        QTest::newRow("reverted by another window") << "mark";
        QTest::newRow("edited to name other files") << "edit";
    }
    void a_listed_run_file_gone_or_changed_fails_the_revert() {
        QFETCH(QString, change);
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const QString b = t.write("c/b.txt", "b");
        const Run recorded = move_aside(t.path("c"), {a, b}, false);
        const RunSummary listed = list_runs().first();
        if (change == "delete") {
            QVERIFY(QFile::remove(recorded.path));
        } else if (change == "append move") {
            const QString c = t.write("c/duplicates/c.txt", "c");
            append_line(recorded.path, "{\"source\": \"" + t.path("c/c.txt").toUtf8() +
                                           "\", \"destination\": \"" + c.toUtf8() + "\"}");
        } else if (change == "mark") {
            QVERIFY(mark_reverted(recorded.path));
        } else {
            QFile f(recorded.path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray bytes = f.readAll();
            f.close();
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes.replace("b.txt", "x.txt"));
        }
        const auto tree = t.snapshot();
        QFile run_file(recorded.path);
        const QByteArray bytes = run_file.open(QIODevice::ReadOnly) ? run_file.readAll() : "";
        run_file.close();
        RevertMovesWorker w(listed);
        const auto o = run(w);
        QVERIFY(!o.result);
        QCOMPARE(o.names, (QStringList{"status", "error"}));
        const QString expected = (change == "delete" ? RevertMovesWorker::RUN_FILE_GONE
                                                     : RevertMovesWorker::RUN_FILE_CHANGED)
                                     .arg(recorded.path);
        QCOMPARE(o.events.last().value.toString(), expected);
        QCOMPARE(t.snapshot(), tree);
        QCOMPARE(QFileInfo::exists(recorded.path), change != "delete");
        if (change != "delete") {
            QVERIFY(run_file.open(QIODevice::ReadOnly));
            QCOMPARE(run_file.readAll(), bytes); // not marked
        }
    }

    void occupied_missing_and_failed_places() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const QString b = t.write("c/b.txt", "b");
        const QString d = t.write("c/d.txt", "d");
        const Run recorded = move_aside(t.path("c"), {a, b, d}, false);
        t.write("c/a.txt", "a new file here");
        QFile::remove(t.path("c/duplicates/b.txt"));
        FakeFileSystem fake;
        fake.rename_errors.insert(t.path("c/duplicates/d.txt"), EROFS);
        LogCapture log;
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(*o.result, (RevertResult{0, 1, 1, 1, 0, 0, false}));
        // Files were left behind: the run stays unmarked, to be tried again.
        QVERIFY(!load_run(recorded.path)->is_reverted());
        QCOMPARE(t.read("c/a.txt"), QByteArray("a new file here"));
        QCOMPARE(t.read("c/duplicates/a.txt"), QByteArray("a"));
        QCOMPARE(t.read("c/duplicates/d.txt"), QByteArray("d"));
        QVERIFY(t.exists("c/duplicates/" + NOTE));
        QCOMPARE(log.count("Could not restore " + t.path("c/d.txt")), 1);
        // The occupied notice comes first, then the percent, then the count.
        QCOMPARE(o.events[1].name, QString("live_status"));
        QCOMPARE(o.events[1].value.toString(),
                 "Original occupied, left in place: " + t.path("c/a.txt"));
        QCOMPARE(o.events[2].name, QString("progress"));
        QCOMPARE(o.events[3].value.toString(), QString("Restoring 1 / 3 files…"));
    }

    void a_dangling_link_at_the_original_is_never_replaced() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a}, false);
        t.symlink(t.path("nowhere"), "c/a.txt");
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->occupied, 1);
        QVERIFY(QFileInfo(t.path("c/a.txt")).isSymLink());
        QVERIFY(!t.exists("nowhere"));
        QCOMPARE(t.read("c/duplicates/a.txt"), QByteArray("a"));
    }

    void records_that_name_no_move_of_the_run_are_refused_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::newRow("destination outside the duplicates folder") << "c/secret.txt"
                                                                   << "other/secret.txt";
        QTest::newRow("another relative path") << "c/x/secret.txt"
                                               << "c/duplicates/y/secret.txt";
        QTest::newRow("source outside the root") << "other/secret.txt"
                                                 << "c/duplicates/secret.txt";
        QTest::newRow("climbing out") << "c/../other/secret.txt"
                                      << "c/duplicates/../../other/secret.txt";
        QTest::newRow("the duplicates folder itself") << "c"
                                                      << "c/duplicates";
    }
    void records_that_name_no_move_of_the_run_are_refused() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        t.write("other/secret.txt", "secret");
        t.write("c/duplicates/secret.txt", "kept"); // from earlier runs
        t.write("c/duplicates/y/secret.txt", "kept");
        write_marker(t.path("c/duplicates"));
        Run recorded = move_aside(t.path("c"), {a}, false);
        append_line(recorded.path, "{\"source\": \"" + t.path(source).toUtf8() +
                                       "\", \"destination\": \"" + t.path(destination).toUtf8() +
                                       "\"}");
        recorded = *load_run(recorded.path);
        QCOMPARE(recorded.moves.size(), 2);
        LogCapture log;
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(o.result->failed, 1);
        QCOMPARE(t.read("other/secret.txt"), QByteArray("secret"));
        QCOMPARE(t.read("c/duplicates/secret.txt"), QByteArray("kept"));
        QCOMPARE(t.read("c/duplicates/y/secret.txt"), QByteArray("kept"));
        QVERIFY(!t.exists("c/secret.txt"));
        QVERIFY(!t.exists("c/x"));
        QVERIFY(log.contains("Could not restore " + t.path(source)));
    }

    void an_edited_note_keeps_its_folder() {
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a}, false);
        t.write("c/duplicates/" + NOTE, "my own words");
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(o.result->cleaned, 1); // only the emptied "sub"
        QCOMPARE(t.read("c/duplicates/" + NOTE), QByteArray("my own words"));
        QVERIFY(!t.exists("c/duplicates/sub"));
    }

    void only_duplicates_folders_the_run_wrote_into_are_cleaned() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        write_marker(t.mkdir("d/duplicates"));
        Run recorded = move_aside(t.path("c"), {a}, false);
        recorded.roots << t.path("d") << t.path("c") + "/"; // the same root twice, one other
        QCOMPARE(RevertMovesWorker(recorded).duplicates_folders(),
                 QStringList{t.path("c/duplicates")});
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->cleaned, 1);
        QVERIFY(!t.exists("c/duplicates"));
        QVERIFY(t.exists("d/duplicates/" + NOTE));
    }

    void a_run_without_moves_recreates_its_folders() {
        TempTree t;
        t.mkdir("c/e/f");
        const Run recorded = move_aside(t.path("c"), {}); // only removes the empty folders
        QVERIFY(!t.exists("c/e"));
        QCOMPARE(list_runs().size(), 1); // listed, so that its folders can come back
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(*o.result, (RevertResult{0, 0, 0, 0, 1, 0, true}));
        QVERIFY(t.exists("c/e/f"));
        QVERIFY(o.live.isEmpty());
        QCOMPARE(o.percents, QList<int>{100});
        QCOMPARE(o.statuses.last(), QString("Restored 0 files"));
        QVERIFY(load_run(recorded.path)->is_reverted());
    }

    // A file back in its place is nothing to do, not a missing one.
    void a_second_revert_finds_everything_in_place() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a});
        RevertMovesWorker first(recorded);
        run_to_end(&first);
        RevertMovesWorker second(recorded);
        const auto o = run(second);
        QCOMPARE(*o.result, (RevertResult{0, 0, 0, 0, 0, 0, true, 1}));
        QFile f(recorded.path);
        f.open(QIODevice::ReadOnly);
        QCOMPARE(f.readAll().count("\"reverted\""), 2);
        QCOMPARE(t.read("c/a.txt"), QByteArray("a"));
    }

    void cancel_points_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("restored");
        QTest::addColumn<bool>("finished");
        QTest::newRow("during the restore") << "Restoring 1 / 3 files…" << 1 << false;
        QTest::newRow("after the last file") << "Restoring 3 / 3 files…" << 3 << false;
        QTest::newRow("after the cancel test") << "Restored 3 files" << 3 << true;
    }
    void cancel_points() {
        QFETCH(QString, text);
        QFETCH(int, restored);
        QFETCH(bool, finished);
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << t.write(QString("c/%1.txt").arg(i), "x");
        }
        const Run recorded = move_aside(t.path("c"), paths, false);
        RevertMovesWorker w(recorded);
        auto cancel = [&w, text](const QString& t) {
            if (t == text) {
                w.cancel();
            }
        };
        QObject::connect(&w, &BaseWorker::live_status, &w, cancel, Qt::DirectConnection);
        QObject::connect(&w, &BaseWorker::status, &w, cancel, Qt::DirectConnection);
        const auto o = run(w);
        QVERIFY(o.cancel_report);
        QCOMPARE(o.cancel_report->restored, restored);
        QCOMPARE(o.result.has_value(), finished);
        QCOMPARE(o.names.last(), QString("cancelled"));
        QCOMPARE(load_run(recorded.path)->is_reverted(), finished);
        if (!finished) {
            QVERIFY(t.exists("c/duplicates")); // nothing cleaned
        }
    }

    void a_root_that_cannot_be_resolved_fails_its_own_records_only() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        Run recorded = move_aside(t.path("c"), {a}, false);
        t.symlink(t.path("loop"), "loop");
        append_line(recorded.path, "{\"source\": \"" + t.path("loop/x").toUtf8() +
                                       "\", \"destination\": \"" +
                                       t.path("loop/duplicates/x").toUtf8() + "\"}");
        recorded = *load_run(recorded.path);
        recorded.roots << t.path("loop");
        LogCapture log;
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(o.result->failed, 1);
        QVERIFY(!o.result->marked);
        QCOMPARE(t.read("c/a.txt"), QByteArray("a"));
        QVERIFY(log.contains("Could not restore " + t.path("loop/x")));
        QVERIFY(!log.contains("Error while reverting a run"));
        QVERIFY(!load_run(recorded.path)->is_reverted());
    }

    // A recorded root swapped for another real folder of its name after the run
    // locked it gets nothing back: the files stay aside in the folder locked.
    void a_root_replaced_since_it_was_locked_gets_nothing_back() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a}, false);
        FolderLocks locks;
        QCOMPARE(locks.take(FolderLocks::for_revert(recorded.roots)), FolderLocks::Outcome::Taken);
        QVERIFY(QDir().rename(t.path("c"), t.path("c, locked")));
        t.mkdir("c/duplicates");
        RevertMovesWorker w(recorded);
        w.root_locks = &locks;
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 0);
        QCOMPARE(o.result->failed, 1);
        QVERIFY(!o.result->marked);
        QVERIFY(!t.exists("c/a.txt"));
        QCOMPARE(t.read("c, locked/duplicates/a.txt"), QByteArray("a"));
    }

    void a_mark_that_cannot_be_written_is_reported() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a}, false);
        FakeFileSystem fake;
        fake.open_append_errors.insert(recorded.path, EROFS);
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->restored, 1);
        QVERIFY(!o.result->marked);
        fake.open_append_errors.clear();
        QVERIFY(!load_run(recorded.path)->is_reverted());
    }

    // A run killed between a record and its rename: the file never left.
    void a_recorded_move_that_never_happened_is_nothing_to_do() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const QString b = t.write("c/sub/b.txt", "b");
        const Run moved = move_aside(t.path("c"), {a}, false);
        append_line(moved.path, "{\"source\": \"" + b.toUtf8() + "\", \"destination\": \"" +
                                    t.path("c/duplicates/sub/b.txt").toUtf8() + "\"}");
        const Run recorded = *load_run(moved.path);
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(*o.result, (RevertResult{1, 0, 0, 0, 0, 1, true, 1}));
        QCOMPARE(t.read("c/a.txt"), QByteArray("a"));
        QCOMPARE(t.read("c/sub/b.txt"), QByteArray("b"));
        QVERIFY(!t.exists("c/duplicates"));
    }

    // After a real move, what stands at either end has been swapped for a link or
    // a folder: nothing moves, the record fails with its reason, and the run
    // stays to be tried again.
    void a_revert_acts_only_on_what_the_run_moved_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        const QString changed = RevertMovesWorker::DUPLICATES_CHANGED;
        const QString link = RevertMovesWorker::ORIGINAL_IS_LINK;
        QTest::newRow("the duplicates subfolder is a link") << "duplicates/sub" << changed;
        QTest::newRow("the duplicates folder is a link") << "duplicates" << changed;
        QTest::newRow("a folder at the recorded destination") << "folder" << changed;
        QTest::newRow("a link at the recorded destination") << "link" << changed;
        QTest::newRow("the original folder is a link") << "original" << link;
    }
    void a_revert_acts_only_on_what_the_run_moved() {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "mine");
        const Run recorded = move_aside(t.path("c"), {a});
        QVERIFY(!t.exists("c/sub")); // removed as empty, and recorded
        // An outside folder that holds a file of the recorded name.
        t.write("outside/a.txt", "not mine");
        t.write("outside/sub/a.txt", "not mine");
        t.write("outside/duplicates/sub/a.txt", "not mine");
        t.mkdir("outside/empty");
        const auto outside_before = t.snapshot("outside");
        if (change == u"duplicates/sub") {
            QVERIFY(QDir(t.path("c/duplicates/sub")).removeRecursively());
            t.symlink(t.path("outside/sub"), "c/duplicates/sub");
        } else if (change == u"duplicates") {
            QVERIFY(QDir(t.path("c/duplicates")).removeRecursively());
            t.symlink(t.path("outside/duplicates"), "c/duplicates");
        } else if (change == u"folder") {
            QVERIFY(QFile::remove(t.path("c/duplicates/sub/a.txt")));
            t.write("c/duplicates/sub/a.txt/inner", "inner");
        } else if (change == u"link") {
            QVERIFY(QFile::remove(t.path("c/duplicates/sub/a.txt")));
            t.symlink(t.path("outside/a.txt"), "c/duplicates/sub/a.txt");
        } else {
            t.symlink(t.path("outside/empty"), "c/sub");
        }
        LogCapture log;
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->restored, 0);
        QCOMPARE(o.result->failed, 1);
        QVERIFY(!o.result->marked);
        QVERIFY(!load_run(recorded.path)->is_reverted());
        QCOMPARE(t.snapshot("outside"), outside_before);
        QVERIFY(log.contains("Could not restore " + a));
        QVERIFY(log.contains(reason));
        if (change == u"original") {
            QVERIFY(QFileInfo(t.path("c/sub")).isSymLink());
            QCOMPARE(t.read("c/duplicates/sub/a.txt"), QByteArray("mine"));
        } else {
            QVERIFY(!t.exists("c/sub/a.txt"));
        }
    }

    // Which file a record knows as the one its run moved.
    void a_moved_file_is_known_by_what_its_volume_keeps_data() {
        QTest::addColumn<bool>("stable_ids");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("births_last");
        QTest::newRow("as moved") << true << "" << true << true;
        QTest::newRow("edited, birth time kept") << true << "edited" << true << true;
        QTest::newRow("edited, no birth time now") << true << "edited no birth" << false << true;
        QTest::newRow("other inode") << true << "inode" << false << true;
        QTest::newRow("other upper half of the file ID") << true << "high" << false << true;
        QTest::newRow("same inode, born again") << true << "birth" << false << true;
        QTest::newRow("FAT: other inode, as moved") << false << "inode" << true << true;
        QTest::newRow("FAT: edited") << false << "edited" << false << true;
        QTest::newRow("FAT: other birth time") << false << "birth" << false << true;
        QTest::newRow("FAT: no birth time kept") << false << "no birth" << true << true;
        // An overlay copies a lower layer's file up when it is renamed: the same
        // inode, born anew. There size and time tell it, never the birth time.
        QTest::newRow("overlay: copied up, as moved") << true << "birth" << true << false;
        QTest::newRow("overlay: as moved") << true << "" << true << false;
        QTest::newRow("overlay: edited") << true << "edited" << false << false;
        QTest::newRow("overlay: other inode") << true << "inode" << false << false;
    }
    void a_moved_file_is_known_by_what_its_volume_keeps() {
        QFETCH(bool, stable_ids);
        QFETCH(QString, change);
        QFETCH(bool, known);
        QFETCH(bool, births_last);
        const MovedFile f{.inode = 7, .size = 10, .mtime = 100.5, .birth_ns = 5};
        platform::Status now;
        now.type = platform::EntryType::Regular;
        now.inode = 7;
        now.size = 10;
        now.mtime = 100.5;
        now.birth_ns = 5;
        if (change.contains("edited")) {
            now.size = 11;
            now.mtime = 200.0;
        }
        if (change.contains("no birth")) {
            now.birth_ns = 0;
        }
        if (change == "inode") {
            now.inode = 8;
        }
        if (change == "high") {
            now.inode_high = 1;
        }
        if (change == "birth") {
            now.birth_ns = 6;
        }
        QCOMPARE(is_moved_file(f, now, stable_ids, births_last), known);
        // A record without a birth time (no volume kept one) knows the file by
        // its size and time alone, as before.
        MovedFile older = f;
        older.birth_ns = 0;
        const bool as_moved = now.size == f.size && now.mtime == f.mtime;
        const bool same_id = now.inode == f.inode && now.inode_high == 0;
        QCOMPARE(is_moved_file(older, now, stable_ids, births_last),
                 as_moved && (!stable_ids || same_id));
    }

    // A moved file the user edited in place (the same inode, the same birth
    // time) is still the file the run moved, where the file system keeps birth
    // times: it goes back, edits and all.
    void an_edited_moved_file_goes_back_where_birth_times_are_kept_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("size changed in place") << "size";
        QTest::newRow("modification time changed") << "mtime";
    }
    void an_edited_moved_file_goes_back_where_birth_times_are_kept() {
        QFETCH(QString, change);
        TempTree t;
        const QString a = t.write("c/a.txt", "the moved one");
        set_mtime(a, 1500000000, 250);
        const Run recorded = move_aside(t.path("c"), {a}, false);
        const QString aside = t.path("c/duplicates/a.txt");
        struct ::statx sx {};
        QVERIFY(::statx(AT_FDCWD, aside.toUtf8().constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME,
                        &sx) == 0);
        if ((sx.stx_mask & STATX_BTIME) == 0) {
            QSKIP("the file system of the temporary folder keeps no birth times");
        }
        QVERIFY(recorded.moved_file(0));
        QCOMPARE(recorded.moved_file(0)->birth_ns,
                 static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 +
                     sx.stx_btime.tv_nsec);
        if (change == u"size") {
            QFile f(aside);
            QVERIFY(f.open(QIODevice::Append));
            f.write(" and more");
        } else {
            set_mtime(aside, 1500000001, 250);
        }
        const QByteArray edited = t.read("c/duplicates/a.txt");
        RevertMovesWorker w(list_runs().first());
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(o.result->other_file, 0);
        QVERIFY(o.result->marked);
        QCOMPARE(t.read("c/a.txt"), edited);
        QVERIFY(!t.exists("c/duplicates/a.txt"));
    }

    // What stands at a recorded place and is not the file the run moved is
    // passed over and told of: never put back, never removed, and the run stays
    // unmarked, so that its undo stays in the list.
    void another_file_at_the_recorded_place_is_passed_over_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("listed");
        for (const bool listed : {false, true}) {
            const char* how = listed ? " (listed)" : "";
            QTest::newRow(qPrintable(QString("same name and size, other inode") + how))
                << "replaced" << listed;
            QTest::newRow(qPrintable(QString("size changed, no birth time kept") + how))
                << "size" << listed;
            QTest::newRow(
                qPrintable(QString("modification time changed, no birth time kept") + how))
                << "mtime" << listed;
        }
    }
    void another_file_at_the_recorded_place_is_passed_over() {
        QFETCH(QString, change);
        QFETCH(bool, listed);
        TempTree t;
        const QString a = t.write("c/a.txt", "the moved one");
        const QString b = t.write("c/sub/b.txt", "bee");
        set_mtime(a, 1500000000, 250);
        Run recorded = move_aside(t.path("c"), {a, b}, false);
        const QString aside = t.path("c/duplicates/a.txt");
        // Recorded as the move saw it: its own inode, size and time, and its
        // birth time where the file system keeps one.
        struct ::stat st {};
        QVERIFY(::lstat(aside.toUtf8().constData(), &st) == 0);
        QVERIFY(recorded.moved_file(0));
        QCOMPARE(recorded.moved_file(0)->inode, st.st_ino);
        QCOMPARE(recorded.moved_file(0)->size, 13);
        QCOMPARE(recorded.moved_file(0)->mtime, 1500000000.00000025);
        QVERIFY(recorded.moved_file(1));
        if (change != u"replaced") {
            // As a volume without birth times records it: an edit cannot be
            // told from another file, and no revert puts the file back.
            drop_birth_times(recorded.path);
            recorded = *load_run(recorded.path);
            QCOMPARE(recorded.moved_file(0)->birth_ns, 0);
        }
        struct ::stat root {};
        QVERIFY(::stat(t.path("c").toUtf8().constData(), &root) == 0);
        QCOMPARE(recorded.root_ids, (RootIds{root.st_ino}));
        if (change == u"replaced") {
            replace_with_look_alike(aside);
        } else if (change == u"size") {
            QFile f(aside);
            QVERIFY(f.open(QIODevice::Append));
            f.write(" and more");
            f.close();
            set_mtime(aside, 1500000000, 250);
        } else {
            set_mtime(aside, 1500000001, 250);
        }
        const QByteArray there = t.read("c/duplicates/a.txt");
        LogCapture log;
        std::unique_ptr<RevertMovesWorker> w =
            listed ? std::make_unique<RevertMovesWorker>(list_runs().first())
                   : std::make_unique<RevertMovesWorker>(recorded);
        const auto o = run(*w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(o.result->other_file, 1);
        QCOMPARE(o.result->missing + o.result->failed + o.result->occupied, 0);
        QVERIFY(!o.result->marked);
        QVERIFY(o.live.contains("Not the file this run moved, left in place: " + aside));
        QVERIFY(!load_run(recorded.path)->is_reverted());
        // Neither put back nor removed; the folder that holds it stays, note and all.
        QVERIFY(!t.exists("c/a.txt"));
        QCOMPARE(t.read("c/duplicates/a.txt"), there);
        QVERIFY(t.exists("c/duplicates/" + NOTE));
        QCOMPARE(t.read("c/sub/b.txt"), QByteArray("bee"));
        QCOMPARE(log.count("Could not restore"), 0);
    }

    // A run file of an older version names neither the files nor the roots: it
    // reverts as it always did.
    void a_run_file_in_the_older_format_reverts_as_before() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const QString b = t.write("c/sub/b.txt", "b");
        const auto before = t.snapshot("c");
        const Run moved = move_aside(t.path("c"), {a, b});
        in_older_format(moved.path);
        const auto older = load_run(moved.path);
        QCOMPARE(older->moves, moved.moves);
        QVERIFY(older->root_ids.isEmpty());
        QCOMPARE(older->moved_files, (QList<std::optional<MovedFile>>{std::nullopt, std::nullopt}));
        // Without the file's identity, a file touched since is still taken for it.
        set_mtime(t.path("c/duplicates/a.txt"), 1400000000, 0);
        RevertMovesWorker w(list_runs().first());
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(*o.result, (RevertResult{2, 0, 0, 0, 0, 2, true}));
        QVERIFY(load_run(moved.path)->is_reverted());
        auto now = t.snapshot("c");
        auto expected = before;
        now.remove("a.txt");
        expected.remove("a.txt");
        QCOMPARE(now, expected);
        QCOMPARE(t.read("c/a.txt"), QByteArray("a"));
    }

    // The folder cleaned was renamed and another made in its name, then cleaned
    // by a second run: reverting the first run puts nothing into the new folder,
    // neither the second run's file nor anything else, and leaves the first run
    // unmarked while its file is still aside in the renamed folder.
    void a_root_renamed_and_made_anew_gets_nothing_back_data() {
        QTest::addColumn<bool>("root_ids");
        QTest::newRow("the roots and the files recorded") << true;
        QTest::newRow("the files recorded, the roots not") << false;
    }
    void a_root_renamed_and_made_anew_gets_nothing_back() {
        QFETCH(bool, root_ids);
        TempTree t;
        const QString first = t.write("C/sub/photo.jpg", "first run's file");
        const Run run1 = move_aside(t.path("C"), {first}, false);
        QVERIFY(QDir().rename(t.path("C"), t.path("C.2024")));
        const QString second = t.write("C/sub/photo.jpg", "second run's file");
        t.write("C/keep.txt", "keep");
        const Run run2 = move_aside(t.path("C"), {second}, false);
        QVERIFY(run2.path != run1.path);
        QCOMPARE(run1.root_ids.size(), 1);
        QVERIFY(run1.root_ids[0] && run1.moved_file(0));
        if (!root_ids) {
            in_older_format(run1.path, false, true);
        }
        const auto c_before = t.snapshot("C");
        const auto aside_before = t.snapshot("C.2024");
        LogCapture log;
        RevertMovesWorker w(list_runs().last());
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 0);
        QCOMPARE(o.result->failed + o.result->other_file, 1);
        QCOMPARE(o.result->failed, root_ids ? 1 : 0);
        QVERIFY(!o.result->marked);
        QCOMPARE(t.snapshot("C"), c_before);
        QCOMPARE(t.snapshot("C.2024"), aside_before);
        QCOMPARE(t.read("C/duplicates/sub/photo.jpg"), QByteArray("second run's file"));
        QCOMPARE(t.read("C.2024/duplicates/sub/photo.jpg"), QByteArray("first run's file"));
        if (root_ids) {
            QVERIFY(log.contains(RevertMovesWorker::NOT_THE_RUNS_FOLDER));
        }
        // Both undos stay listed as not put back; the second one still reverts.
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 2);
        QVERIFY(!runs[0].is_reverted() && !runs[1].is_reverted());
        RevertMovesWorker w2(run2);
        const auto o2 = run(w2);
        QCOMPARE(o2.result->restored, 1);
        QVERIFY(o2.result->marked);
        QCOMPARE(t.read("C/sub/photo.jpg"), QByteArray("second run's file"));
    }

    // A root given as a link that now points at another folder: nothing goes
    // into that folder.
    void a_root_link_pointed_elsewhere_gets_nothing_back() {
        TempTree t;
        const QString mine = t.write("real/a.txt", "mine");
        t.symlink(t.path("real"), "link");
        const Run run1 = move_aside(t.path("link"), {t.path("link/a.txt")}, false);
        QCOMPARE(t.read("real/duplicates/a.txt"), QByteArray("mine"));
        t.write("other/duplicates/a.txt", "not mine");
        t.write("other/duplicates/" + NOTE, "note");
        QVERIFY(QFile::remove(t.path("link")));
        t.symlink(t.path("other"), "link");
        const auto other_before = t.snapshot("other");
        RevertMovesWorker w(run1);
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->restored, 0);
        QCOMPARE(o.result->failed, 1);
        QVERIFY(!o.result->marked);
        QCOMPARE(t.snapshot("other"), other_before);
        QCOMPARE(t.read("real/duplicates/a.txt"), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(mine));
    }

    // The folders a run removed do not come back in a folder made in the
    // root's name since, and the run stays unmarked.
    void removed_folders_do_not_come_back_in_another_folder_of_the_roots_name() {
        TempTree t;
        t.mkdir("c/empty/deeper");
        const Run recorded = move_aside(t.path("c"), {});
        QCOMPARE(recorded.removed_folders.size(), 2);
        QCOMPARE(recorded.root_ids.size(), 1);
        QVERIFY(QDir().rename(t.path("c"), t.path("c.old")));
        t.mkdir("c");
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->folders, 0);
        QVERIFY(!o.result->marked);
        QVERIFY(files_below(t.path("c")).isEmpty());
        QVERIFY(!t.exists("c/empty"));
    }

    // The removed folders come back only where the run removed them.
    void recreated_folders_never_go_through_a_link() {
        TempTree t;
        t.mkdir("c/sub/empty");
        const Run recorded = move_aside(t.path("c"), {});
        QCOMPARE(recorded.removed_folders.size(), 2);
        t.mkdir("outside");
        t.symlink(t.path("outside"), "c/sub");
        LogCapture log;
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->folders, 0);
        QVERIFY(QDir(t.path("outside")).isEmpty());
        QVERIFY(log.contains(RevertMovesWorker::ORIGINAL_IS_LINK));
    }

    // The clean-up tidies only a duplicates folder that still holds our note.
    void a_duplicates_folder_without_our_note_is_left_alone() {
        TempTree t;
        const QString a = t.write("c/sub/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a}, false);
        QVERIFY(QFile::remove(t.path("c/duplicates/" + NOTE)));
        t.mkdir("c/duplicates/users_own_empty_folder");
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(o.result->cleaned, 0);
        QVERIFY(t.exists("c/duplicates/sub"));
        QVERIFY(t.exists("c/duplicates/users_own_empty_folder"));
    }

    // An editor that saved the run file may have put a byte-order mark first.
    void a_run_file_with_a_byte_order_mark_still_reverts() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const Run moved = move_aside(t.path("c"), {a});
        QFile f(moved.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\xEF\xBB\xBF" + bytes);
        f.close();
        const auto recorded = load_run(moved.path);
        QVERIFY(recorded);
        QCOMPARE(recorded->roots, QStringList{t.path("c")});
        RevertMovesWorker w(*recorded);
        const auto o = run(w);
        QCOMPARE(o.result->restored, 1);
        QCOMPARE(t.read("c/a.txt"), QByteArray("a"));
        QVERIFY(!t.exists("c/duplicates"));
    }

    void a_revert_while_another_run_holds_the_lock_changes_nothing() {
        TempTree t;
        const QString a = t.write("c/a.txt", "a");
        const Run recorded = move_aside(t.path("c"), {a});
        RunLock other;
        QCOMPARE(other.take(), RunLock::Outcome::Taken);
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QVERIFY(!o.result);
        QCOMPARE(o.names, (QStringList{"error"}));
        QCOMPARE(o.events.last().value.toString(), RunLock::HELD_ELSEWHERE);
        QVERIFY(t.exists("c/duplicates/a.txt"));
        QVERIFY(!load_run(recorded.path)->is_reverted());
    }

    void removed_folders_come_back_only_below_a_recorded_root() {
        TempTree t;
        t.mkdir("c/e");
        const Run recorded = move_aside(t.path("c"), {});
        for (const QString& folder :
             {t.path("elsewhere/made"), t.path("c/../sneaked"), t.path("c")}) {
            append_line(recorded.path, "{\"removed_folder\": \"" + folder.toUtf8() + "\"}");
        }
        QDir().rmdir(t.path("c"));
        RevertMovesWorker w(*load_run(recorded.path));
        const auto o = run(w);
        QCOMPARE(o.result->folders, 1); // c/e, with c on the way
        QVERIFY(t.exists("c/e"));
        QVERIFY(!t.exists("elsewhere"));
        QVERIFY(!t.exists("sneaked"));
    }

    // The count of a long revert goes out with its first move, its last, and
    // whenever the percent rises, not once per move.
    void a_long_revert_sends_its_count_as_the_percent_rises() {
        TempTree t;
        t.mkdir("c");
        Run recorded;
        recorded.path = t.path("run.jsonl");
        recorded.roots = {t.path("c")};
        for (int i = 1; i <= 5000; ++i) {
            const QString name = QString("f%1").arg(i);
            recorded.moves.append({t.path("c/" + name), t.path("c/duplicates/" + name)});
        }
        RevertMovesWorker w(recorded);
        const auto o = run(w);
        QVERIFY(o.result);
        QCOMPARE(o.result->missing, 5000);
        QVERIFY2(o.live.size() <= 92, qPrintable(QString::number(o.live.size())));
        QCOMPARE(o.live.first(), QString("Restoring 1 / 5,000 files…"));
        QCOMPARE(o.live.last(), QString("Restoring 5,000 / 5,000 files…"));
        QCOMPARE(o.percents.last(), 100);
    }
};

QTEST_GUILESS_MAIN(TestRevertMovesWorker)
#include "test_revert_moves_worker.moc"
