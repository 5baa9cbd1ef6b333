/*
 * Runs a thread that walks folders, picks out files of equal size and compares them by content,
 * and checks it through the signals it sends and the result it ends with. Most tests lay out files
 * in a temporary tree, attach a SignalLog before the run and read it once run_to_end() is back.
 * Where a file must vanish or a cancel must land at an exact moment, the action hangs on one of
 * the progress signals, so it happens between two known steps. Percentages divide the run: listing
 * ends at 10, reading at 30, comparing at 80.
 */
#include "gui/workers/analyze_duplicates_worker.h"

#include "support/fixtures.h"
#include "utils/file_content_hash.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// The key that the set of empty files must carry in empty_files().
const QString EMPTY_SHA256 =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// Without a result the conversion gives a default-constructed value, which looks like a run that
// found nothing. A test that must tell the two apart asks log.result().isValid() instead.
DuplicateAnalysisResult result_of(const SignalLog& log) {
    return log.result().value<DuplicateAnalysisResult>();
}

QStringList set_paths(const QList<DuplicateFileInfo>& set) {
    QStringList out;
    for (const auto& f : set) {
        out << f.path;
    }
    return out;
}

// Files of pairwise distinct sizes, so that nothing is read.
void write_distinct(TempTree& t, int count) {
    for (int i = 0; i < count; ++i) {
        // Sizes run from 1 to count, so no two files share one. The number is padded to four
        // digits, as in f0007.
        t.write_size(QStringLiteral("f%1").arg(i, 4, 10, QChar(u'0')), i + 1);
    }
}

// Copies of a few contents at sizes of every tier, spread over folders.
void write_tiers(TempTree& t) {
    // All 120 files end up sharing a size with another. The 30 large ones have one size and three
    // different tails; the other 90 fall into 3 sizes times 5 fill letters. That makes 3 + 15 = 18
    // sets.
    const QByteArray head(65536, 'h');
    for (int i = 0; i < 120; ++i) {
        const QString dir = QStringLiteral("d%1/").arg(i % 7);
        const int variant = i % 5;
        if (i % 4 == 0) { // probed: one prefix, tails of three kinds
            // The tail fills the file up to 1048577 bytes. It differs only after the common 65536
            // byte head, so a comparison of the heads cannot separate these files.
            QByteArray tail(1048577 - head.size(), static_cast<char>('0' + variant % 3));
            t.write(dir + QStringLiteral("large%1").arg(i), head + tail);
        } else {
            // The sizes are 100, 40100 and 80100 bytes, for i % 3 of 0, 1 and 2.
            t.write_size(dir + QStringLiteral("f%1").arg(i), 100 + 40000 * (i % 3),
                         static_cast<char>('a' + variant));
        }
    }
}

// The signals of a run but for the result, which is compared apart.
QStringList events_of(const SignalLog& log) {
    QStringList out;
    for (const auto& e : log.events) {
        if (e.name != u"finished") {
            out << e.name + u' ' + e.value.toString();
        }
    }
    return out;
}

// Each entry is the key followed by the paths as listed, so comparing two of these lists also
// compares the order of the sets and of the files within them.
QList<QStringList> sets_of(const SignalLog& log) {
    QList<QStringList> out;
    for (const auto& [key, set] : result_of(log).duplicates_by_hash) {
        out << (QStringList{key} + set_paths(set));
    }
    return out;
}

// Pins the calling thread, and every thread it starts, to its first processor
// while alive, so that a worker started meanwhile reads on one thread.
class OneProcessor {
public:
    OneProcessor() {
        // A process id of 0 means the calling thread. Its present mask is kept for the destructor
        // to restore.
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first processor the thread is already allowed to use, since processor 0 may
        // not be among them.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        // On Linux a new thread inherits the mask of the thread that creates it, so the worker has
        // to be started while this object is alive.
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

} // namespace

class TestAnalyzeDuplicatesWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folders_without_files() {
        TempTree t;
        t.mkdir(QStringLiteral("a/b"));
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        // The complete list in order: a run with nothing to do still announces every stage.
        QCOMPARE(log.texts(QStringLiteral("status")),
                 QStringList({"Discovering files...", "Scanning 0 / 0 files\u2026",
                              "Comparing files by content...", "Detecting duplicate files...",
                              "No internal duplicates found"}));
        QCOMPARE(log.percents(), QList<int>({10, 30, 100}));
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(r.files_scanned, 0);
        QCOMPARE(r.bytes_scanned, 0);
    }

    // A line is sent for every 50 files read, so 49 files give none. The percent climbs from 10 to
    // 30 over this stage: after 50 of 100 files it stands at 10 + 20 / 2 = 20.
    void read_stage_cadence_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("percents");
        QTest::newRow("49") << 49 << QStringList() << QList<int>({10, 30, 100});
        QTest::newRow("50") << 50 << QStringList({"Scanning 50 / 50 files\u2026"})
                            << QList<int>({10, 30, 100});
        QTest::newRow("100") << 100
                             << QStringList({"Scanning 50 / 100 files\u2026",
                                             "Scanning 100 / 100 files\u2026"})
                             << QList<int>({10, 20, 30, 100});
    }
    void read_stage_cadence() {
        QFETCH(int, files);
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, percents);
        TempTree t;
        write_distinct(t, files);
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        QStringList scanning;
        for (const QString& s : log.texts(QStringLiteral("live_status"))) {
            scanning << s;
        }
        // All sizes differ: nothing is compared.
        QCOMPARE(scanning, lines);
        QCOMPARE(log.percents(), percents);
        QCOMPARE(result_of(log).files_scanned, files);
    }

    // 1234 contents in two folders make 2468 files. Padding gives every body six bytes, so all of
    // them share one size and each is a candidate for comparison.
    void counts_are_grouped_and_set_count_is_plain() {
        TempTree t;
        for (int i = 0; i < 1234; ++i) {
            const QByteArray body = QByteArray::number(i).rightJustified(6, '0');
            t.write(QStringLiteral("a/%1").arg(i), body);
            t.write(QStringLiteral("b/%1").arg(i), body);
        }
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        const QStringList statuses = log.texts(QStringLiteral("status"));
        QCOMPARE(statuses.at(1), QStringLiteral("Scanning 0 / 2,468 files\u2026"));
        // No thousands separator here, unlike in the file counts.
        QCOMPARE(statuses.last(), QStringLiteral("Found 1234 sets of duplicate files"));
        const QStringList live = log.texts(QStringLiteral("live_status"));
        // 1250 is a multiple of 50, so the reading stage must report it.
        QVERIFY(live.contains(QStringLiteral("Scanning 1,250 / 2,468 files\u2026")));
        // The comparing line comes first, whenever the percent rises, and last.
        QStringList comparing;
        for (const QString& s : live) {
            if (s.startsWith(QStringLiteral("Comparing "))) {
                comparing << s;
            }
        }
        QCOMPARE(comparing.first(), QStringLiteral("Comparing 1 / 2,468 candidate files\u2026"));
        QCOMPARE(comparing.last(), QStringLiteral("Comparing 2,468 / 2,468 candidate files\u2026"));
        // Comparing takes the percent from 30 to 80, which is 50 rises at most; the first and the
        // last line make it 52.
        QVERIFY(comparing.size() <= 52);
        QCOMPARE(result_of(log).duplicates_by_hash.size(), std::size_t(1234));
        QCOMPARE(log.percents().last(), 100);
    }

    // Sets enough to be made in parts side by side: each keeps its own files,
    // under its own content's key.
    void a_large_result_keeps_every_member_in_its_own_set() {
        constexpr int SETS = 5000;
        TempTree t;
        QHash<QString, QStringList> expected; // key -> paths
        for (int i = 0; i < SETS; ++i) {
            const QByteArray body = "set " + QByteArray::number(i);
            const QString a = t.write(QStringLiteral("a/%1").arg(i), body);
            const QString b = t.write(QStringLiteral("b/%1").arg(i), body);
            // The expected key is worked out here from the file itself, apart from the run, so a
            // set filed under another content's key is noticed.
            expected.insert(digest_to_hex(file_content_digest(a)), QStringList{a, b});
        }
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        // Checked before the loop, which only looks at the sets that are there and would not miss
        // an absent one.
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(SETS));
        for (const auto& [key, set] : r.duplicates_by_hash) {
            QStringList paths = set_paths(set);
            paths.sort();
            // An unknown key yields an empty list and so fails as well. Both sides are in sorted
            // order, as a/ comes before b/.
            QCOMPARE(paths, expected.value(key));
            QCOMPARE(set.at(0).size, set.at(1).size);
        }
        QCOMPARE(log.texts(QStringLiteral("status")).last(),
                 QStringLiteral("Found 5000 sets of duplicate files"));
    }

    void one_set_keeps_listing_order_and_plural() {
        TempTree t;
        const QString a = t.write(QStringLiteral("a.txt"), "same body");
        const QString b = t.write(QStringLiteral("sub/b.txt"), "same body");
        // Nine bytes, just like the other two bodies, so only its content can keep this file out
        // of the set.
        t.write(QStringLiteral("c.txt"), "different");
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.texts(QStringLiteral("status")).last(),
                 QStringLiteral("Found 1 sets of duplicate files"));
        const auto r = result_of(log);
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(1));
        const auto& [key, set] = r.duplicates_by_hash.entries().front();
        QCOMPARE(key, digest_to_hex(file_content_digest(a)));
        // Files of a folder come before its subfolders' files.
        QCOMPARE(set_paths(set), QStringList({a, b}));
        QCOMPARE(set.at(0).size, std::optional<std::int64_t>(9));
        QVERIFY(set.at(0).modified.has_value());
        QCOMPARE(r.files_scanned, 3);
        // Three files of nine bytes: the total covers every listed file, not only the copies.
        QCOMPARE(r.bytes_scanned, 27);
    }

    // The maker runs on the worker's thread and writes to locals of this test. They are read only
    // after run_to_end() is back, so no lock is needed.
    void the_owners_rows_are_made_on_the_workers_thread_from_the_sets() {
        TempTree t;
        const QString a = t.write(QStringLiteral("a.txt"), "same body");
        const QString b = t.write(QStringLiteral("sub/b.txt"), "same body");
        t.write(QStringLiteral("c.txt"), "different");
        AnalyzeDuplicatesWorker w({t.root()});
        QThread* made_on = nullptr;
        int calls = 0;
        w.set_rows_maker([&](const DuplicateSets& sets) {
            made_on = QThread::currentThread();
            ++calls;
            QStringList paths;
            for (const auto& [key, set] : sets) {
                paths += set_paths(set);
            }
            return QVariant(paths);
        });
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(calls, 1);
        // A QThread object stands for the thread it runs, so being called from within the run
        // gives the worker itself as the current thread.
        QCOMPARE(made_on, static_cast<QThread*>(&w));
        QVERIFY(made_on != QThread::currentThread());
        // Sent with the sets they were made from.
        const auto r = result_of(log);
        QCOMPARE(r.rows.toStringList(), QStringList({a, b}));
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(1));
        // Asked for nothing, a worker sends none.
        AnalyzeDuplicatesWorker plain({t.root()});
        SignalLog plain_log(&plain);
        run_to_end(&plain);
        // An invalid QVariant, not an empty list, tells that no rows were asked for.
        QVERIFY(!result_of(plain_log).rows.isValid());
    }

    // Two empty files are equal in content, so they form one set when kept. When skipped they form
    // none, but still count as scanned.
    void empty_files_data() {
        QTest::addColumn<bool>("skip_empty");
        QTest::addColumn<int>("sets");
        QTest::addColumn<int>("empty_count");
        QTest::newRow("kept") << false << 1 << 0;
        QTest::newRow("skipped") << true << 0 << 2;
    }
    void empty_files() {
        QFETCH(bool, skip_empty);
        QFETCH(int, sets);
        QFETCH(int, empty_count);
        TempTree t;
        t.write(QStringLiteral("e1"), "");
        t.write(QStringLiteral("e2"), "");
        AnalyzeDuplicatesWorker w({t.root()}, true, false, {.skip_empty_files = skip_empty});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(int(r.duplicates_by_hash.size()), sets);
        QCOMPARE(r.skips.empty_files, empty_count);
        QCOMPARE(r.files_scanned, 2);
        if (sets == 1) {
            const auto& [key, set] = r.duplicates_by_hash.entries().front();
            QCOMPARE(key, EMPTY_SHA256);
            QCOMPARE(set.at(1).size, std::optional<std::int64_t>(0));
        }
    }

    // The one status read of a file is the walk's, while its folder is open: a
    // file removed after it keeps its listed size, and proves unreadable when
    // its content is compared.
    void file_gone_before_the_read_stage() {
        TempTree t;
        const QString gone = t.write(QStringLiteral("gone"), "abc");
        t.write(QStringLiteral("kept"), "abc");
        t.write(QStringLiteral("empty"), "");
        AnalyzeDuplicatesWorker w({t.root()}, true, false, {.skip_empty_files = true});
        QObject::connect(
            &w, &BaseWorker::status, &w,
            [&](const QString& s) {
                // This line is sent once the listing is complete, so the file has been listed with
                // its size but its content has not been compared yet.
                if (s.startsWith(QStringLiteral("Scanning 0 / "))) {
                    QFile::remove(gone);
                }
            },
            Qt::DirectConnection);
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.files_scanned, 3);
        // 3 + 3 + 0 bytes: the removed file still counts with the size it was listed with.
        QCOMPARE(r.bytes_scanned, 6);
        QCOMPARE(r.skips.unreadable_files, 1);
        QCOMPARE(r.skips.empty_files, 1);
        // The file that is left has nothing to match, and one file alone is no set.
        QVERIFY(r.duplicates_by_hash.empty());
    }

    void file_unreadable_during_grouping() {
        TempTree t;
        // 50 files: the read stage's one line comes after the last record is made,
        // right before the grouping reads anything.
        for (int i = 0; i < 48; ++i) {
            // Sizes 100 to 147, all different and none equal to 10, so the pair below are the only
            // files whose content has to be read.
            t.write_size(QStringLiteral("u%1").arg(i), 100 + i);
        }
        const QString a = t.write(QStringLiteral("pair_a"), "0123456789");
        t.write(QStringLiteral("pair_b"), "0123456789");
        AnalyzeDuplicatesWorker w({t.root()});
        QObject::connect(
            &w, &BaseWorker::live_status, &w,
            [&](const QString& s) {
                if (s == QStringLiteral("Scanning 50 / 50 files\u2026")) {
                    QFile::remove(a);
                }
            },
            Qt::DirectConnection);
        LogCapture logs;
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(r.skips.unreadable_files, 1);
        // The two files of 10 bytes plus the sum of 100 to 147: 20 + 5928 = 5948. The removed one
        // is included.
        QCOMPARE(r.bytes_scanned, 20 + (100 + 147) * 48 / 2);
        QVERIFY(logs.contains(QStringLiteral("Could not read file")));
    }

    void nothing_read_when_every_size_differs() {
        TempTree t;
        write_distinct(t, 5);
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        for (const QString& s : log.texts(QStringLiteral("live_status"))) {
            QVERIFY(!s.startsWith(QStringLiteral("Comparing ")));
        }
        QCOMPARE(log.percents(), QList<int>({10, 30, 100}));
    }

    // The root is a folder too, so 151 are walked. The line is due at the hundredth, when the root
    // and 99 subfolders have given 99 files; a second would need 200.
    void discovery_line_every_hundred_folders() {
        TempTree t;
        for (int i = 0; i < 150; ++i) {
            t.write(QStringLiteral("d%1/x").arg(i), QByteArray::number(i));
        }
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        QStringList discovery;
        for (const QString& s : log.texts(QStringLiteral("live_status"))) {
            if (s.startsWith(QStringLiteral("Discovering"))) {
                discovery << s;
            }
        }
        // The first file listed once 100 folders are walked; the root holds none.
        QCOMPARE(discovery, QStringList({"Discovering files... (99 files found in 100 "
                                         "directories)"}));
    }

    void roots_twice_or_nested_list_each_file_once() {
        TempTree t;
        t.write(QStringLiteral("a/x"), "one");
        t.write(QStringLiteral("a/b/y"), "one");
        // The second root lies inside the first, and the third is the first again, spelled with a
        // slash at the end.
        AnalyzeDuplicatesWorker w({t.path("a"), t.path("a/b"), t.path("a") + u'/'});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.files_scanned, 2);
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(1));
        // Two members, not more: a file reached through several roots must not appear as a copy of
        // itself.
        QCOMPARE(r.duplicates_by_hash.entries().front().second.size(), 2);
    }

    // A symbolic link and the file it reaches are one file, never two copies; so
    // are two hard links of one file (moving one aside frees nothing); a link to a
    // file the run does not list stands for that file.
    void links_and_copies_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("set"); // below the tree, sorted; empty: no set
        QTest::addColumn<int>("scanned");
        QTest::newRow("link to a listed file") << "link" << QStringList() << 2;
        QTest::newRow("link beside a real copy")
            << "link and copy" << QStringList({"a/target", "c/copy"}) << 3;
        QTest::newRow("link to an unlisted file")
            << "outside link" << QStringList({"copy", "link"}) << 2;
        // Only one file is scanned: the second name of a hard link is not counted, whereas a
        // symbolic link to a listed file is.
        QTest::newRow("hard link") << "hard link" << QStringList() << 1;
    }
    void links_and_copies() {
        QFETCH(QString, layout);
        QFETCH(QStringList, set);
        QFETCH(int, scanned);
        // A second tree that is never passed to the worker, so a link into it reaches a file the
        // run does not list.
        TempTree outside;
        TempTree t;
        if (layout == u"link" || layout == u"link and copy") {
            const QString target = t.write(QStringLiteral("a/target"), "content");
            t.symlink(target, QStringLiteral("b/link"));
            if (layout == u"link and copy") {
                t.write(QStringLiteral("c/copy"), "content");
            }
        } else if (layout == u"outside link") {
            t.symlink(outside.write(QStringLiteral("target"), "content"), QStringLiteral("link"));
            t.write(QStringLiteral("copy"), "content");
        } else {
            const QString a = t.write(QStringLiteral("a"), "content");
            // Makes sure that the second name really exists; without it the single file would give
            // the expected result for the wrong reason.
            QCOMPARE(
                ::link(a.toUtf8().constData(), t.path(QStringLiteral("b")).toUtf8().constData()),
                0);
        }
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QStringList found;
        if (!r.duplicates_by_hash.empty()) {
            QCOMPARE(r.duplicates_by_hash.size(), std::size_t(1));
            for (const QString& p : set_paths(r.duplicates_by_hash.entries().front().second)) {
                // Relative paths keep the temporary folder's changing name out of the comparison.
                found << QDir(t.root()).relativeFilePath(p);
            }
            found.sort();
        }
        QCOMPARE(found, set);
        QCOMPARE(r.files_scanned, scanned);
        QCOMPARE(log.texts(QStringLiteral("status")).last(),
                 set.isEmpty() ? QStringLiteral("No internal duplicates found")
                               : QStringLiteral("Found 1 sets of duplicate files"));
    }

    void a_name_led_by_a_byte_order_mark_is_no_copy_of_its_sibling() {
        TempTree t;
        // Both bodies are six bytes long, so the worker has to open both files by name. If the
        // mark were lost on the way, report.txt would be read twice and look like a copy of
        // itself.
        t.write(QStringLiteral("report.txt"), "plain!");
        t.write(QString(QChar(0xFEFF)) + QStringLiteral("report.txt"), "marked");
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(r.files_scanned, 2);
        QCOMPARE(r.skips.unreadable_files, 0);
    }

    void dangling_link_is_unreadable() {
        TempTree t;
        t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("dangling"));
        t.write(QStringLiteral("file"), "x");
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        // The dangling link counts as scanned although it adds no bytes; the one byte is the
        // regular file's.
        QCOMPARE(r.files_scanned, 2);
        QCOMPARE(r.bytes_scanned, 1);
        QCOMPARE(r.skips.unreadable_files, 1);
    }

    void pipe_is_unreadable_and_never_opened() {
        TempTree t;
        const QString fifo = t.path(QStringLiteral("pipe"));
        // Opening a pipe for reading waits until something opens it for writing, and nothing here
        // ever does.
        QCOMPARE(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
        // A pipe reports size 0, as this file does. If it were taken for an empty regular file,
        // the two would form a set.
        t.write(QStringLiteral("empty"), "");
        AnalyzeDuplicatesWorker w({t.root()});
        SignalLog log(&w);
        run_to_end(&w); // would block for good if the pipe were opened
        const auto r = result_of(log);
        QCOMPARE(r.files_scanned, 2);
        QCOMPARE(r.skips.unreadable_files, 1);
        QVERIFY(r.duplicates_by_hash.empty());
    }

    // The names grow with each row, as the cancel lands one stage later. An action on a signal
    // stops the run at its next test for a cancel, so the signal that triggered it is still in the
    // list.
    void cancel_at_stage_boundaries_data() {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("boundaries"); // the stage ends the run passes
        QTest::addColumn<int>("below");             // 0: the run ends at the last one
        QTest::newRow("listing") << "status"
                                 << "Discovering" << QStringList({"status", "cancelled"})
                                 << QList<int>() << 0;
        QTest::newRow("read stage")
            << "status"
            << "Scanning 0" << QStringList({"status", "status", "cancelled"}) << QList<int>({10})
            << 0;
        // The percent may rise above 30 before the cancel takes effect but must stay below 80, the
        // end of the comparing stage.
        QTest::newRow("grouping") << "live_status"
                                  << "Comparing"
                                  << QStringList({"status", "status", "status", "cancelled"})
                                  << QList<int>({10, 30}) << 80;
        // By now the result can no longer be held back: the run sends "finished" and passes 100,
        // and "cancelled" still follows.
        QTest::newRow("after the last test") << "status"
                                             << "Detecting"
                                             << QStringList({"status", "status", "status", "status",
                                                             "status", "finished", "cancelled"})
                                             << QList<int>({10, 30, 80, 100}) << 0;
    }
    void cancel_at_stage_boundaries() {
        QFETCH(QString, signal);
        QFETCH(QString, prefix);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, boundaries);
        QFETCH(int, below);
        TempTree t;
        t.write(QStringLiteral("a"), "same");
        t.write(QStringLiteral("b"), "same");
        AnalyzeDuplicatesWorker w({t.root()});
        // Runs on the sending thread through a direct connection, so the cancel is in place before
        // the worker takes its next step.
        auto cancel_on = [&](const QString& s) {
            if (s.startsWith(prefix)) {
                w.cancel();
            }
        };
        if (signal == u"status") {
            QObject::connect(&w, &BaseWorker::status, &w, cancel_on, Qt::DirectConnection);
        } else {
            QObject::connect(&w, &BaseWorker::live_status, &w, cancel_on, Qt::DirectConnection);
        }
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names(), names);
        // The helper returns an empty text when the percents fit, and otherwise a message that the
        // next line prints.
        const QString percents = rising_through(
            log.percents(), boundaries, below == 0 ? std::nullopt : std::optional<int>(below));
        QVERIFY2(percents.isEmpty(), qPrintable(percents));
    }

    void unreadable_count_is_set_after_a_cancelled_grouping() {
        TempTree t;
        t.write(QStringLiteral("a"), "same");
        t.write(QStringLiteral("b"), "same");
        // Found unreadable without any comparing, so it must be counted even though the grouping
        // is cut short.
        t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("dangling"));
        AnalyzeDuplicatesWorker w({t.root()});
        cancel_when(w, &BaseWorker::live_status,
                    [&](const QString& s) { return s.startsWith(QStringLiteral("Comparing")); });
        run_to_end(&w);
        // Read from the worker itself, since a cancelled run sends no result to carry the count.
        QCOMPARE(w.skips.unreadable_files, 1);
    }

    void failure_ends_with_error_data() {
        QTest::addColumn<bool>("cancel_first");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("error") << false << QStringList({"status", "error"});
        // A cancel requested before the start does not hide the failure: the error is sent first
        // and "cancelled" after it.
        QTest::newRow("error then cancelled")
            << true << QStringList({"status", "error", "cancelled"});
    }
    void failure_ends_with_error() {
        QFETCH(bool, cancel_first);
        QFETCH(QStringList, names);
        TempTree t;
        // A root that resolves through a loop of links cannot be walked at all.
        t.symlink(t.path(QStringLiteral("loop_b")), QStringLiteral("loop_a"));
        // Each link points at the other, so resolving a path below either of them never reaches a
        // folder and the system reports an error.
        t.symlink(t.path(QStringLiteral("loop_a")), QStringLiteral("loop_b"));
        AnalyzeDuplicatesWorker w({t.path(QStringLiteral("loop_a")) + QStringLiteral("/x")});
        if (cancel_first) {
            w.cancel();
        }
        LogCapture logs;
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names(), names);
        // Uses first(), which needs at least one entry; the comparison of names before it ensures
        // there is an error to read.
        QVERIFY(!log.texts(QStringLiteral("error")).first().isEmpty());
        QVERIFY(logs.contains(QStringLiteral("Error during duplicate analysis")));
    }

    void threaded_run_sends_what_one_thread_sends() {
        TempTree t;
        write_tiers(t);
        AnalyzeDuplicatesWorker single({t.root()});
        SignalLog one(&single);
        {
            // The braces limit the pinning to this one run. The workers started after them get the
            // full set of processors back.
            OneProcessor pinned;
            // Confirms that the pinning took effect; otherwise both sides of the comparison would
            // be threaded runs.
            QCOMPARE(QThread::idealThreadCount(), 1);
            run_to_end(&single);
        }
        // Guards against comparing two empty results, which would always agree. The tree holds 18
        // sets.
        QVERIFY(sets_of(one).size() >= 5);
        // Repeated, since threads finish in a different order from run to run and a single pass
        // could agree by luck.
        for (int round = 0; round < 3; ++round) {
            AnalyzeDuplicatesWorker w({t.root()});
            SignalLog many(&w);
            run_to_end(&w);
            QCOMPARE(events_of(many), events_of(one));
            QCOMPARE(sets_of(many), sets_of(one));
        }
        // The percent only rises and ends at the top; the comparing count only rises
        // and ends at its total.
        const QList<int> percents = one.percents();
        for (qsizetype i = 1; i < percents.size(); ++i) {
            // Strictly greater: the same percent is never sent twice.
            QVERIFY(percents[i] > percents[i - 1]);
        }
        QCOMPARE(percents.last(), 100);
        QStringList comparing;
        for (const QString& s : one.texts(QStringLiteral("live_status"))) {
            if (s.startsWith(QStringLiteral("Comparing"))) {
                comparing << s;
            }
        }
        QVERIFY(comparing.size() >= 2);
        // All 120 files are candidates, because each shares its size with others.
        QCOMPARE(comparing.last(), QStringLiteral("Comparing 120 / 120 candidate files\u2026"));
    }

    void cancel_while_large_files_are_read_returns_without_result() {
        // Two 4 GiB files (holes) that share their prefix are read whole after the
        // probe rules out a third; the cancel lands with that probe's progress line.
        TempTree t;
        // The cast comes before the shift, as 4 << 30 does not fit in a 32 bit int.
        const qint64 size = qint64(4) << 30;
        t.write_sparse(QStringLiteral("a"), size);
        t.write_sparse(QStringLiteral("b"), size);
        // The same size as the other two but with a different start, so the probe can rule it out
        // without reading the rest.
        t.write_sparse(QStringLiteral("c"), size, "other prefix");
        AnalyzeDuplicatesWorker w({t.root()});
        cancel_when(w, &BaseWorker::live_status,
                    [](const QString& s) { return s.startsWith(QStringLiteral("Comparing 1 /")); });
        SignalLog log(&w);
        // Taken before the run, so that only the bytes read since then are counted.
        const qint64 before = bytes_read_so_far();
        run_to_end(&w);
        // Three status lines and no fourth: the run stops while comparing and never announces the
        // detection of duplicates.
        QCOMPARE(log.names(), QStringList({"status", "status", "status", "cancelled"}));
        QVERIFY(!log.result().isValid());
        // Reading both files whole would take 8 GiB. Staying under 512 MiB shows that the cancel
        // is noticed in the middle of a file and not only between files.
        QVERIFY(bytes_read_so_far() - before < qint64(512) << 20);
    }

    void result_crosses_threads_by_value() {
        TempTree t;
        t.write(QStringLiteral("a"), "same");
        t.write(QStringLiteral("b"), "same");
        AnalyzeDuplicatesWorker w({t.root()});
        QVariant got;
        // Lives in the test's thread, so the signal is queued and the lambda runs there. The value
        // is therefore written and read on one thread.
        QObject receiver;
        QObject::connect(&w, &BaseWorker::job_finished, &receiver,
                         [&](const QVariant& v) { got = v; });
        w.start();
        // Waiting here also runs the event loop, without which the queued call would never be
        // delivered.
        QTRY_VERIFY(got.isValid());
        // The result can arrive shortly before the thread has ended, and destroying a QThread that
        // still runs aborts the program.
        w.wait();
        QCOMPARE(got.value<DuplicateAnalysisResult>().duplicates_by_hash.size(), std::size_t(1));
    }
};

// Creates a QCoreApplication only: the tests need an event loop for queued signals but no display.
QTEST_GUILESS_MAIN(TestAnalyzeDuplicatesWorker)
#include "test_analyze_duplicates_worker.moc"
