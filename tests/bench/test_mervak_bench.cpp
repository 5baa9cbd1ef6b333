// Runs the built mervak-bench on small trees and reads the JSON it prints.

#include "support/fixtures.h"
#include "utils/sha256_lanes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace mervak::test;
using nlohmann::json;

namespace {

// What one finished child process leaves behind, filled in by bench(). exit_code stays -1 when the
// process could not start or did not end in time, and out stays null unless the exit code was 0. A
// test therefore checks exit_code before it looks up keys in out.
struct Run {
    int exit_code = -1;
    json out;
    QString err;
};

// History and log go under a folder of the test's own.
QProcessEnvironment bench_environment(const QString& app_data) {
    // Starts from the system environment, so the child keeps the rest of what it needs, and
    // replaces just these two variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), app_data + QStringLiteral("/roaming"));
    env.insert(QStringLiteral("LOCALAPPDATA"), app_data + QStringLiteral("/local"));
    return env;
}

// Runs the program to its end and blocks meanwhile. It is looked for beside the test's own binary.
// With an empty app_data the child inherits this process's environment as it stands, which the
// lanes test relies on to pass its variable.
Run bench(const QStringList& args, const QString& app_data = {}) {
    QProcess p;
    if (!app_data.isEmpty()) {
        p.setProcessEnvironment(bench_environment(app_data));
    }
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mervak-bench"), args);
    Run r;
    // A run past 60 s comes back with exit_code -1 and no texts; the QProcess destructor then
    // kills the child.
    if (!p.waitForFinished(60000)) {
        return r;
    }
    r.exit_code = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    const QByteArray out = p.readAllStandardOutput();
    // json::parse throws on text that is not JSON, so the output of a failed run is left unparsed
    // and its message is read from err.
    if (r.exit_code == 0) {
        r.out = json::parse(out.toStdString());
    }
    return r;
}

std::string s(const QString& text) {
    return text.toStdString();
}

} // namespace

// Each slot builds a TempTree of its own, so no test sees another's files. A slot whose name ends
// in _data supplies the rows for the slot of the same name without that ending. QCOMPARE and
// QVERIFY return from the slot on failure, which is why a check of the exit code can guard the
// lookups after it.
class TestMervakBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void duplicates_prints_the_sets() {
        TempTree t;
        const QString a = t.write(QStringLiteral("a/x"), "same content");
        const QString b = t.write(QStringLiteral("b/y"), "same content");
        t.write(QStringLiteral("c"), "other");
        t.write(QStringLiteral("e1"), "");
        t.write(QStringLiteral("e2"), "");
        const Run r = bench({"duplicates", "--skip-empty-files", t.root()});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out["sets"].size(), std::size_t(1));
        // Sorted so that the order in which the program prints a set does not matter; a/x comes
        // before b/y in the expected list for the same reason.
        std::vector<std::string> set = r.out["sets"][0].get<std::vector<std::string>>();
        std::sort(set.begin(), set.end());
        QCOMPARE(set, (std::vector<std::string>{s(a), s(b)}));
        QCOMPARE(r.out["files_scanned"].get<int>(), 5);
        // 12 + 12 + 5 + 0 + 0 bytes. The scan totals take in the file without a duplicate, and the
        // two empty files count among the five scanned even though they are reported as skipped.
        QCOMPARE(r.out["bytes_scanned"].get<int>(), 29);
        QCOMPARE(r.out["skips"]["empty_files"].get<int>(), 2);
        // At least the two compared files were read.
        QVERIFY(r.out["read_bytes"].get<long long>() >= 24);
        QVERIFY(r.out["elapsed_ms"].is_number());
    }

    void compare_prints_rows_and_summary() {
        TempTree t;
        t.write(QStringLiteral("one/x"), "shared");
        t.write(QStringLiteral("two/x"), "shared");
        t.write(QStringLiteral("two/only"), "second only");
        const Run r = bench({"compare", "--first", t.path("one"), "--second", t.path("two")});
        QCOMPARE(r.exit_code, 0);
        // A multiset, because there is one row per file and not per pair: one/x and two/x both say
        // "Both sets", and a plain set would lose one of them. The summary counts the same way,
        // with 2 files in both.
        std::multiset<std::string> found;
        for (const auto& row : r.out["rows"]) {
            found.insert(row["found_in"].get<std::string>());
        }
        QCOMPARE(found, (std::multiset<std::string>{"Both sets", "Both sets", "Second set only"}));
        QCOMPARE(r.out["summary"]["files_in_both"].get<int>(), 2);
        QCOMPARE(r.out["summary"]["files_only_in_second"].get<int>(), 1);
        QCOMPARE(r.out["summary"]["files_scanned"].get<int>(), 3);
    }

    void storage_prints_the_root_totals() {
        TempTree t;
        t.write_size(QStringLiteral("R/a/f"), 100);
        t.write_size(QStringLiteral("R/b/g"), 20);
        t.write_size(QStringLiteral("R/.h/i"), 3);
        const Run all = bench({"storage", t.path("R")});
        QCOMPARE(all.exit_code, 0);
        // 100 + 20 + 3 bytes. folder_count leaves the root out (a, b and .h make 3), while records
        // takes it in and so gives 4. Without the hidden .h the totals drop to 120 bytes and 3
        // records.
        QCOMPARE(all.out["size_bytes"].get<int>(), 123);
        QCOMPARE(all.out["file_count"].get<int>(), 3);
        QCOMPARE(all.out["folder_count"].get<int>(), 3);
        QCOMPARE(all.out["records"].get<int>(), 4);
        const Run shown = bench({"storage", "--exclude-hidden", t.path("R")});
        QCOMPARE(shown.out["size_bytes"].get<int>(), 120);
        QCOMPARE(shown.out["records"].get<int>(), 3);
    }

    void hash_prints_the_digest() {
        TempTree t;
        const QString f = t.write(QStringLiteral("abc"), "abc");
        const Run r = bench({"hash", f});
        QCOMPARE(r.exit_code, 0);
        // The well-known SHA-256 test digest of "abc", written out so that the check does not
        // depend on a second hash implementation.
        QCOMPARE(r.out["sha256"].get<std::string>(),
                 std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(r.out["bytes"].get<int>(), 3);
    }

    // The row strings serve twice: as the value of the environment variable that picks the kernel,
    // and as the name the program must report back.
    void hash_takes_several_files_through_the_lanes_data() {
        QTest::addColumn<QString>("kernel");
        QTest::newRow("avx512") << "avx512";
        QTest::newRow("avx2") << "avx2";
        QTest::newRow("single") << "single";
    }
    void hash_takes_several_files_through_the_lanes() {
        QFETCH(QString, kernel);
        using mervak::Sha256Kernel;
        const Sha256Kernel k = kernel == u"avx512" ? Sha256Kernel::Avx512
                               : kernel == u"avx2" ? Sha256Kernel::Avx2
                                                   : Sha256Kernel::Single;
        // The choice is forced on the child, so a kernel this processor lacks is skipped here
        // before the program is started.
        if (!mervak::cpu_runs(mervak::detected_cpu_features(), k)) {
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        QStringList files;
        QStringList expected;
        qint64 bytes = 0;
        // Lengths from nothing to 3 MiB, with one a single byte past 1 MiB, so that the files do
        // not all end at the same point. Together they make 4194405 bytes.
        for (qint64 size : {qint64(0), qint64(100), qint64(1048577), qint64(3 << 20)}) {
            QByteArray content(static_cast<qsizetype>(size), Qt::Uninitialized);
            for (qsizetype i = 0; i < content.size(); ++i) {
                // 31 is odd, so the pattern runs through all 256 byte values before it repeats.
                // The size shifts its start: the three files that have content begin with 100, 1
                // and 0, so a mix-up between files changes a digest.
                content[i] = static_cast<char>((i * 31 + size) & 0xFF);
            }
            // files and expected grow in step, because the digests are compared by position below:
            // the program has to print them in the order of its arguments.
            files << t.write(QStringLiteral("f%1").arg(files.size()), content);
            expected << QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
            bytes += size;
        }
        // Set in this process for the child to inherit, and removed straight after the run, before
        // any check can leave the function and let the value reach later tests.
        qputenv("MERVAK_SHA256_LANES", kernel.toLatin1());
        const Run r = bench(QStringList{"hash", "--repeat", "2"} + files);
        qunsetenv("MERVAK_SHA256_LANES");
        QCOMPARE(r.exit_code, 0);
        QStringList digests;
        for (const auto& d : r.out["digests"]) {
            digests << QString::fromStdString(d.get<std::string>());
        }
        QCOMPARE(digests, expected);
        QCOMPARE(r.out["files"].get<int>(), 4);
        // Each file is counted once here, although --repeat asks for two passes.
        QCOMPARE(r.out["bytes"].get<qint64>(), bytes);
        QCOMPARE(QString::fromStdString(r.out["kernel"].get<std::string>()), kernel);
        // The lanes keys are expected just for the kernels that have several lanes. Their presence
        // is tested with contains, since looking up a missing key in a const json object is not
        // allowed.
        QCOMPARE(r.out.contains("lanes_mb_per_cpu_s"), k != Sha256Kernel::Single);
        if (k != Sha256Kernel::Single) {
            QVERIFY(r.out["lanes_same_digests"].get<bool>());
        }
    }

    void move_then_revert_gives_the_tree_back() {
        TempTree t;
        t.write(QStringLiteral("clean/a/x"), "same");
        t.write(QStringLiteral("ref/x"), "same");
        t.write(QStringLiteral("clean/keep"), "own");
        const Run moved = bench({"move", "--clean", t.path("clean"), "--reference", t.path("ref")},
                                t.path("appdata"));
        QCOMPARE(moved.exit_code, 0);
        QCOMPARE(moved.out["moved"].get<int>(), 1);
        // The moved file keeps its path below the cleaned folder, and the folder a, emptied by the
        // move, is gone. The revert has to bring back both.
        QVERIFY(t.exists(QStringLiteral("clean/duplicates/a/x")));
        QVERIFY(!t.exists(QStringLiteral("clean/a")));
        // The path printed by the move is the input of the revert. That it lies under
        // appdata/roaming shows that the child took the environment given to it.
        const std::string run_file = moved.out["history_file"].get<std::string>();
        QVERIFY(QString::fromStdString(run_file).startsWith(t.path("appdata/roaming")));

        const Run reverted = bench({"revert", QString::fromStdString(run_file)}, t.path("appdata"));
        QCOMPARE(reverted.exit_code, 0);
        QCOMPARE(reverted.out["restored"].get<int>(), 1);
        QCOMPARE(t.read(QStringLiteral("clean/a/x")), QByteArray("same"));
        QVERIFY(!t.exists(QStringLiteral("clean/duplicates")));
    }

    // A recorded run made to size, for timing a revert of any size: the revert
    // puts every file back and finds nothing else to do.
    void a_made_run_reverts_whole() {
        TempTree t;
        const Run made =
            bench({"make-run", "--moves", "2500", "--per-folder", "1000", "--work", t.path("w")},
                  t.path("appdata"));
        QCOMPARE(made.exit_code, 0);
        QCOMPARE(made.out["moves"].get<int>(), 2500);
        QCOMPARE(files_below(t.path("w/clean/duplicates")).size(), 2501); // and the note
        const QString run_file = QString::fromStdString(made.out["run_file"]);
        QCOMPARE(made.out["bytes"].get<qint64>(), QFileInfo(run_file).size());
        const Run reverted = bench({"revert", run_file}, t.path("appdata"));
        QCOMPARE(reverted.exit_code, 0);
        QCOMPARE(reverted.out["restored"].get<int>(), 2500);
        // Every other outcome the revert counts must be zero, so that 2500 restored means no file
        // needed special treatment.
        for (const char* key : {"occupied", "missing", "failed", "folders", "in_place"}) {
            QCOMPARE(reverted.out[key].get<int>(), 0);
        }
        QCOMPARE(reverted.out["cleaned"].get<int>(), 4); // three folders and the duplicates folder
        QVERIFY(reverted.out["marked"].get<bool>());
        QVERIFY(!t.exists("w/clean/duplicates"));
        QCOMPARE(files_below(t.path("w/clean")).size(), 2500);
        // The last file, number 2499, at 1000 files per folder falls into folder 2499 / 1000 = 2,
        // which holds the remaining 500.
        QVERIFY(t.exists("w/clean/folder-00002/file-00002499.dat"));
    }

    void copy_unique_keeps_one_copy_per_content() {
        TempTree t;
        t.write(QStringLiteral("src/a/x"), "same");
        t.write(QStringLiteral("src/b/x"), "same");
        t.write(QStringLiteral("src/known"), "in the reference");
        t.write(QStringLiteral("ref/k"), "in the reference");
        t.write(QStringLiteral("src/u"), "unique");
        const Run r = bench({"copy-unique", "--source", t.path("src"), "--reference", t.path("ref"),
                             "--output", t.path("out"), "--flat"},
                            t.path("appdata"));
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out["analysis"]["sets"].size(), size_t(1));
        // One of the two "same" files and u. The file known has its content in the reference, so
        // it is neither copied nor counted as a further set.
        QCOMPARE(r.out["copy"]["copied"].get<int>(), 2);
        QCOMPARE(r.out["copy"]["failed"].get<int>(), 0);
        QCOMPARE(t.read(QStringLiteral("out/u")), QByteArray("unique"));
        QCOMPARE(t.read(QStringLiteral("out/x")), QByteArray("same"));
        QVERIFY(!t.exists(QStringLiteral("out/known")));
    }

    // Killed while it copies, a run leaves no part of a file under a final name,
    // only its temporary; the next run removes that and completes, failing nothing.
    // Unnamed copies show nothing until they land: the kill comes once a first
    // file stands whole, while the next one is written.
    void a_killed_copy_leaves_no_half_file_under_a_final_name_data() {
        // The rows cross both flags. flat decides where a finished copy must lie, named which kind
        // of file the test waits for before it kills the program.
        QTest::addColumn<bool>("flat");
        QTest::addColumn<bool>("named");
        QTest::newRow("keep structure") << false << false;
        QTest::newRow("flat") << true << false;
        QTest::newRow("keep structure, named temporaries") << false << true;
        QTest::newRow("flat, named temporaries") << true << true;
    }
    void a_killed_copy_leaves_no_half_file_under_a_final_name() {
        QFETCH(bool, flat);
        QFETCH(bool, named);
        TempTree t;
        // Sizes of their own, so that the analysis reads none of them whole.
        QHash<QString, QByteArray> digests; // name -> digest of the source
        QHash<QString, QString> relative;   // name -> path below the source folder
        for (int i = 0; i < 6; ++i) {
            const QString name = QString("f%1.bin").arg(i);
            const QString rel = QString("d%1/%2").arg(i).arg(name);
            const QByteArray block(1024 * 1024, char('a' + i));
            QFile f(t.path("src/" + rel));
            QDir().mkpath(QFileInfo(f).path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // 40 to 45 MiB, large enough to catch the program at work. The digest is built from
            // the same blocks as they are written, so the sources need not be read back.
            for (int b = 0; b < 40 + i; ++b) {
                f.write(block);
                hash.addData(block);
            }
            digests.insert(name, hash.result());
            relative.insert(name, rel);
        }
        QStringList args{"copy-unique", "--source", t.path("src"), "--output", t.path("out")};
        if (flat) {
            args << "--flat";
        }
        if (named) {
            args << "--named-temporaries";
        }

        // Started by hand, since bench() returns only after the process ends and this one has to
        // be killed midway.
        QProcess p;
        p.setProcessEnvironment(bench_environment(t.path("appdata")));
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mervak-bench"), args);
        QVERIFY(p.waitForStarted());
        // Killed once a temporary holds a MiB or more.
        QDeadlineTimer deadline(60000);
        bool seen = false;
        while (!seen && !deadline.hasExpired() && p.state() == QProcess::Running) {
            for (const QString& rel : files_below(t.path("out"))) {
                // With named set this matches a temporary, otherwise a file under its final name.
                // A finished copy has at least 40 MiB and passes the size test at once; a
                // temporary passes when its first MiB is written.
                if (QFileInfo(rel).fileName().endsWith(".mervak-partial") == named &&
                    QFileInfo(t.path("out/" + rel)).size() >= 1024 * 1024) {
                    seen = true;
                }
            }
        }
        p.kill();
        // The folder is listed only after the process has ended, so nothing changes in it during
        // the checks.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(seen,
                 named ? "no copy was ever written under a temporary name" : "no copy ever landed");

        // Compares one output file with its source by digest, and its place with the expected one:
        // f2.bin when flat, d2/f2.bin otherwise. A failed check returns from this lambda alone;
        // the test is marked as failed, but the calling loop goes on to the next file.
        auto check_whole = [&](const QString& rel) {
            const QString name = QFileInfo(rel).fileName();
            QVERIFY2(digests.contains(name), qPrintable(rel));
            QFile f(t.path("out/" + rel));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            QVERIFY(hash.addData(&f));
            QVERIFY2(hash.result() == digests.value(name), qPrintable(rel + " is not whole"));
            QCOMPARE(rel, flat ? name : relative.value(name));
        };
        int left = 0;
        for (const QString& rel : files_below(t.path("out"))) {
            if (QFileInfo(rel).fileName().endsWith(".mervak-partial")) {
                ++left;
            } else {
                check_whole(rel);
            }
        }
        // No more than the one file being written when the kill came; zero is fine too.
        QVERIFY(left <= 1);

        // Same arguments and same profile, with the killed run's output still in place. A finished
        // copy made again under another name would break the count of 6 and the name lookup in
        // check_whole.
        const Run rerun = bench(args, t.path("appdata"));
        QCOMPARE(rerun.exit_code, 0);
        QCOMPARE(rerun.out["copy"]["failed"].get<int>(), 0);
        const QStringList out = files_below(t.path("out"));
        QCOMPARE(out.size(), 6); // every file whole, and no temporary left
        for (const QString& rel : out) {
            check_whole(rel);
        }
    }

    // Rows that need an existing folder use /tmp, so that they are refused for the reason in their
    // name and not for a missing path.
    void bad_arguments_exit_2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList();
        QTest::newRow("unknown command") << QStringList({"frobnicate"});
        QTest::newRow("no folder") << QStringList({"duplicates"});
        QTest::newRow("missing folder") << QStringList({"duplicates", "/nonexistent/folder"});
        QTest::newRow("unknown option") << QStringList({"storage", "--fast", "/tmp"});
        QTest::newRow("compare without second") << QStringList({"compare", "--first", "/tmp"});
        QTest::newRow("hash of a folder") << QStringList({"hash", "/tmp"});
        QTest::newRow("move without clean") << QStringList({"move", "--reference", "/tmp"});
        QTest::newRow("copy without output") << QStringList({"copy-unique", "--source", "/tmp"});
        QTest::newRow("copy from a missing folder")
            << QStringList({"copy-unique", "--source", "/nonexistent", "--output", "/tmp/x"});
    }
    void bad_arguments_exit_2() {
        QFETCH(QStringList, args);
        const Run r = bench(args);
        QCOMPARE(r.exit_code, 2);
        // The exit code alone is not enough: a refused call must also say something on standard
        // error.
        QVERIFY(!r.err.isEmpty());
    }
};

// The guiless main creates a QCoreApplication, which applicationDirPath() needs to find the
// program, and asks for no display.
QTEST_GUILESS_MAIN(TestMervakBench)
#include "test_mervak_bench.moc"
