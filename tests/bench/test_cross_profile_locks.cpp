// Two real mervak-bench processes on two profiles (their own APPDATA and
// LOCALAPPDATA) working on the same folders: the first paused at a stop point
// holds its locks, the second is refused at once and changes nothing; a lock of
// a process killed with SIGKILL is let go; a lock file left behind, whatever it
// holds, blocks nothing; and runs whose every move failed push no real run out
// of the history.

#include "gui/workers/folder_locks.h"
#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "support/bench_process.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak;
using namespace mervak::test;
using nlohmann::json;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

// Four contents, each once in A and once in B (A/sub and B/sub hold two).
void make_pairs(TempTree& t) {
    for (int i = 0; i < 4; ++i) {
        const QString rel = (i < 2 ? QString("sub/%1.txt") : QString("%1.txt")).arg(i);
        t.write("A/" + rel, "shared " + QByteArray::number(i));
        t.write("B/" + rel, "shared " + QByteArray::number(i));
    }
}

// Every content of make_pairs still has a copy in place, outside every
// duplicates folder.
QString every_content_has_a_copy_in_place(const TempTree& t) {
    for (int i = 0; i < 4; ++i) {
        const QString rel = (i < 2 ? QString("sub/%1.txt") : QString("%1.txt")).arg(i);
        if (!t.exists("A/" + rel) && !t.exists("B/" + rel)) {
            return rel + " has no copy left in place";
        }
    }
    return QString();
}

QString error_of(const BenchEnd& e) {
    return e.out.is_object() && e.out.contains("error")
               ? QString::fromStdString(e.out["error"].get<std::string>())
               : QString();
}

// A bind mount made for a test, and undone with it; skipped where the sandbox
// allows none.
class Mount {
public:
    Mount(const QStringList& args, const QString& target) : target_(target) {
        QProcess p;
        p.start("mount", args + QStringList{target});
        ok_ =
            p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    ~Mount() {
        if (ok_) {
            QProcess::execute("umount", {target_});
        }
    }
    bool ok() const { return ok_; }

private:
    QString target_;
    bool ok_ = false;
};

} // namespace

class TestCrossProfileLocks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The second run, on another profile, meets the first run's folder locks.
    void a_run_beside_another_profiles_run_changes_nothing_data() {
        QTest::addColumn<QStringList>("first");  // clean, then reference (relative)
        QTest::addColumn<QStringList>("second"); // the same
        QTest::addColumn<QString>("busy");       // the folder the refusal names
        QTest::newRow("A against B, then B against A")
            << QStringList{"A", "B"} << QStringList{"B", "A"} << "A";
        QTest::newRow("B against A, then A against B")
            << QStringList{"B", "A"} << QStringList{"A", "B"} << "A";
        QTest::newRow("a folder inside the one being cleaned")
            << QStringList{"A", "B"} << QStringList{"A/sub", "B"} << "A";
        QTest::newRow("a folder around the one being cleaned")
            << QStringList{"A/sub", "B"} << QStringList{"A", "B"} << "A";
        // Each cleans a folder inside the other's reference.
        QTest::newRow("crossed, nested")
            << QStringList{"A/sub", "B"} << QStringList{"B/sub", "A"} << "A";
    }
    void a_run_beside_another_profiles_run_changes_nothing() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, busy);
        TempTree t;
        make_pairs(t);
        const QString one = t.path("profile1");
        const QString two = t.path("profile2");
        PausedBench running({"move", "--clean", t.path(first[0]), "--reference", t.path(first[1]),
                             "--pause-at", "rename:1:before"},
                            one);
        QVERIFY(running.reached());
        const auto paused_a = t.snapshot("A");
        const auto paused_b = t.snapshot("B");

        const BenchEnd refused = run_bench(
            {"move", "--clean", t.path(second[0]), "--reference", t.path(second[1])}, two);
        QCOMPARE(refused.exit_code, 1);
        QCOMPARE(error_of(refused), FolderLocks::FOLDER_BUSY.arg(t.path(busy)));
        QCOMPARE(t.snapshot("A"), paused_a);
        QCOMPARE(t.snapshot("B"), paused_b);
        QVERIFY(profile_run_files(two).isEmpty());

        const BenchEnd done = running.go_on();
        QCOMPARE(done.exit_code, 0);
        QVERIFY(done.out["moved"].get<int>() > 0);
        const QString kept = every_content_has_a_copy_in_place(t);
        QVERIFY2(kept.isEmpty(), qPrintable(kept));
    }

    // A second copy run into the same output, on another profile, would remove
    // the first one's live temporary: it is refused and leaves it be.
    void two_copy_runs_into_one_output() {
        TempTree t;
        t.write("S1/big.bin", QByteArray(3 * 1024 * 1024, 'a'));
        t.write("S1/small.txt", "one");
        t.write("S2/other.txt", "two");
        t.mkdir("empty");
        const QString out = t.mkdir("out");
        PausedBench first({"copy-unique", "--source", t.path("S1"), "--reference", t.path("empty"),
                           "--output", out, "--flat", "--named-temporaries", "--pause-at",
                           "copy:1:during"},
                          t.path("profile1"));
        QVERIFY(first.reached());
        const QStringList live = QDir(out).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(live.size(), 1);
        QVERIFY2(live.first().endsWith(".mervak-partial"), qPrintable(live.first()));

        const BenchEnd second = run_bench({"copy-unique", "--source", t.path("S2"), "--reference",
                                           t.path("empty"), "--output", out},
                                          t.path("profile2"));
        QCOMPARE(second.exit_code, 1);
        QCOMPARE(error_of(second), FolderLocks::FOLDER_BUSY.arg(out));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), live);

        const BenchEnd done = first.go_on();
        QCOMPARE(done.exit_code, 0);
        QCOMPARE(done.out["copy"]["copied"].get<int>(), 2);
        QCOMPARE(done.out["copy"]["failed"].get<int>(), 0);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"big.bin", "small.txt"}));
        QCOMPARE(t.read("out/big.bin"), QByteArray(3 * 1024 * 1024, 'a'));
    }

    // A process killed where it holds its locks lets go of all of them: the
    // folders for every profile, and its profile's history.
    void the_locks_of_a_killed_run_are_let_go_data() {
        QTest::addColumn<bool>("same_profile");
        QTest::newRow("another profile: the folder locks") << false;
        QTest::newRow("the same profile: the history's lock too") << true;
    }
    void the_locks_of_a_killed_run_are_let_go() {
        QFETCH(bool, same_profile);
        TempTree t;
        make_pairs(t);
        const QString one = t.path("profile1");
        const QString two = same_profile ? one : t.path("profile2");
        PausedBench holder({"move", "--clean", t.path("A"), "--reference", t.path("B"),
                            "--pause-at", "rename:1:before"},
                           one);
        QVERIFY(holder.reached());
        const QStringList beside{"move", "--clean", t.path("B"), "--reference", t.path("A")};
        const BenchEnd refused = run_bench(beside, two);
        QCOMPARE(refused.exit_code, 1);
        QCOMPARE(error_of(refused), same_profile ? RunLock::HELD_ELSEWHERE
                                                 : FolderLocks::FOLDER_BUSY.arg(t.path("A")));
        holder.kill_hard();
        // Its lock file stays behind, and blocks nothing.
        QVERIFY(QFileInfo::exists(profile_history_dir(one) + "/" + RunLock::FILE_NAME));
        const BenchEnd after = run_bench(beside, two);
        QCOMPARE(after.exit_code, 0);
        QCOMPARE(after.out["moved"].get<int>(), 4);
        QVERIFY(every_content_has_a_copy_in_place(t).isEmpty());
    }

    // What a lock file holds never matters: a power cut leaves it empty or torn,
    // an older version or a synced profile leaves one naming another machine.
    void a_lock_file_left_behind_blocks_nothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("torn") << QByteArray("12");
        QTest::newRow("another machine") << QByteArray("4242\nmervak-bench\nother-machine\n");
        // A number a live process has now (this test), as after a restart.
        QTest::newRow("a live process that holds no lock") << QByteArray("live");
    }
    void a_lock_file_left_behind_blocks_nothing() {
        QFETCH(QByteArray, content);
        if (content == "live") {
            content = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                      QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
                      '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
        }
        TempTree t;
        make_pairs(t);
        const QString profile = t.path("profile");
        t.write("profile/roaming/Mervak/history/" + RunLock::FILE_NAME, content);
        const BenchEnd moved =
            run_bench({"move", "--clean", t.path("A"), "--reference", t.path("B")}, profile);
        QCOMPARE(moved.exit_code, 0);
        QCOMPARE(moved.out["moved"].get<int>(), 4);
        const BenchEnd reverted = run_bench({"revert"}, profile);
        QCOMPARE(reverted.exit_code, 0);
        QCOMPARE(reverted.out["restored"].get<int>(), 4);
    }

    // A run whose every move fails after its history was opened leaves no run
    // file: runs that record nothing never push the real ones out. A duplicates
    // folder that is another mount is refused before any of it, with no run
    // file either.
    void a_run_whose_moves_all_fail_leaves_no_run_file_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a read-only folder") << "read-only" << false;
        QTest::newRow("a duplicates folder on another device") << "other device" << true;
    }
    void a_run_whose_moves_all_fail_leaves_no_run_file() {
        QFETCH(QString, failure);
        QFETCH(bool, refused);
        TempTree t;
        make_pairs(t);
        const QString profile = t.path("profile");
        std::unique_ptr<Mount> mount;
        if (failure == "read-only") {
            mount = std::make_unique<Mount>(QStringList{"--bind", "-o", "ro", t.path("A")},
                                            t.path("A"));
        } else {
            mount = std::make_unique<Mount>(QStringList{"-t", "tmpfs", "none"},
                                            t.mkdir("A/duplicates"));
        }
        if (!mount->ok()) {
            QSKIP("this sandbox allows no mount");
        }
        const auto before = t.snapshot("A");
        const BenchEnd e =
            run_bench({"move", "--clean", t.path("A"), "--reference", t.path("B")}, profile);
        if (refused) {
            QCOMPARE(e.exit_code, 1);
            const QString error = QString::fromStdString(e.out["error"].get<std::string>());
            QVERIFY2(error.startsWith("Nothing was moved"), qPrintable(error));
            QCOMPARE(e.out["moves_recorded"].get<int>(), 0);
            QCOMPARE(t.snapshot("A"), before); // the mount's inside included
        } else {
            QCOMPARE(e.exit_code, 0);
            QCOMPARE(e.out["moved"].get<int>(), 0);
            QCOMPARE(e.out["failed"].get<int>(), 4);
        }
        QVERIFY(e.out["history_file"].is_null());
        QVERIFY(profile_run_files(profile).isEmpty());
        mount.reset();
        QCOMPARE(t.snapshot("A"), before);
    }

    // Twenty runs that recorded nothing (killed before their first record) and
    // a later run: the one real run, with its files aside, stays to be put back.
    void runs_without_records_never_push_a_real_run_out() {
        TempTree t;
        make_pairs(t);
        const QString profile = t.path("profile");
        const BenchEnd real =
            run_bench({"move", "--clean", t.path("A"), "--reference", t.path("B")}, profile);
        QCOMPARE(real.exit_code, 0);
        QCOMPARE(real.out["moved"].get<int>(), 4);
        const QString real_file = QString::fromStdString(real.out["history_file"]);
        for (int i = 0; i < 2; ++i) {
            t.write(QString("C%1/x.txt").arg(i), "content " + QByteArray::number(i));
            t.write(QString("R/x%1.txt").arg(i), "content " + QByteArray::number(i));
        }
        for (int i = 0; i < 20; ++i) {
            const BenchEnd killed = run_bench({"move", "--clean", t.path("C0"), "--reference",
                                               t.path("R"), "--kill-at", "record:1:before"},
                                              profile);
            QVERIFY(killed.killed);
        }
        QCOMPARE(profile_run_files(profile).size(), 21); // the real one and 20 empty files
        const BenchEnd next =
            run_bench({"move", "--clean", t.path("C1"), "--reference", t.path("R")}, profile);
        QCOMPARE(next.exit_code, 0);
        QCOMPARE(next.out["moved"].get<int>(), 1);
        // The clean-up removed the files without records and kept both runs.
        const QStringList files = profile_run_files(profile);
        QCOMPARE(files.size(), 2);
        QVERIFY(files.contains(real_file));
        const BenchEnd reverted = run_bench({"revert", real_file}, profile);
        QCOMPARE(reverted.exit_code, 0);
        QCOMPARE(reverted.out["restored"].get<int>(), 4);
        QVERIFY(!t.exists("A/duplicates"));
    }
};

QTEST_GUILESS_MAIN(TestCrossProfileLocks)
#include "test_cross_profile_locks.moc"
