// Moves, reverts and copies on real FUSE mounts of exFAT (exfat-fuse) and FAT
// (fusefat), where no rename refuses to replace and no hard link can be made:
// the name is taken by a placeholder, so every file lands and nothing is
// replaced, and every file keeps its times. There no mark can be kept either:
// a temporary that a killed copy left is neither content nor removed, and the
// next run still copies its file.

#include "support/bench_process.h"
#include "support/fixtures.h"
#include "support/image_mount.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <nlohmann/json.hpp>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace mervak::test;

Q_DECLARE_METATYPE(ImageMount::Kind)

namespace {

void add_kinds() {
    QTest::addColumn<ImageMount::Kind>("kind");
    QTest::newRow("exFAT") << ImageMount::Kind::Exfat;
    QTest::newRow("FAT") << ImageMount::Kind::Fat;
}

bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Times well in the past, on even seconds (FAT keeps two-second steps).
constexpr std::time_t kPast = 1262304000; // 2010-01-01 00:00:00 UTC

bool set_times(const QString& path, std::time_t accessed, std::time_t modified) {
    const struct timespec times[2] = {{accessed, 0}, {modified, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

std::time_t modified_at(const QString& path) {
    struct ::stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Every file below `root`, hidden ones too, by relative path, with its bytes.
QMap<QString, QByteArray> tree_of(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), read(path));
    }
    return out;
}

// Four duplicates below clean/d, each with its copy in ref: the tree a move
// takes apart and a revert must give back whole.
QMap<QString, QByteArray> write_duplicates(const QString& volume) {
    for (int i = 0; i < 4; ++i) {
        const QByteArray body = "content " + QByteArray::number(i);
        write(volume + QString("/clean/d/f%1.txt").arg(i), body);
        write(volume + QString("/ref/r%1.txt").arg(i), body);
    }
    return tree_of(volume + QStringLiteral("/clean"));
}

QStringList move_args(const QString& volume) {
    return {"move",        "--clean",       volume + "/clean",
            "--reference", volume + "/ref", "--no-remove-empty-folders"};
}

// The empty files below `root`: what a kill before the rename over a
// placeholder leaves.
QStringList empty_files_below(const QString& root) {
    QStringList out;
    for (auto it = QDirIterator(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (QFileInfo(path).size() == 0) {
            out << QDir(root).relativeFilePath(path);
        }
    }
    return out;
}

} // namespace

class TestFuseVolumes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_move_and_its_revert_work_data() { add_kinds(); }
    void a_move_and_its_revert_work() {
        QFETCH(ImageMount::Kind, kind);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QString clean = volume.root() + QStringLiteral("/clean");
        const QString ref = volume.root() + QStringLiteral("/ref");
        for (int i = 0; i < 6; ++i) {
            const QByteArray body = "content " + QByteArray::number(i);
            QVERIFY(write(clean + QString("/d%1/f%2.txt").arg(i % 2).arg(i), body));
            QVERIFY(write(ref + QString("/r%1.txt").arg(i), body));
        }
        QVERIFY(write(clean + QStringLiteral("/own.txt"), "no copy anywhere"));
        const BenchEnd moved =
            run_bench({"move", "--clean", clean, "--reference", ref, "--no-remove-empty-folders"},
                      t.path("appdata"));
        QVERIFY2(moved.finished && moved.exit_code == 0, qPrintable(moved.err));
        QCOMPARE(moved.out["failed_paths"].size(), size_t(0));
        QCOMPARE(moved.out["moved"].get<int>(), 6);
        QCOMPARE(read(clean + QStringLiteral("/duplicates/d1/f3.txt")), QByteArray("content 3"));
        QVERIFY(!QFileInfo::exists(clean + QStringLiteral("/d1/f3.txt")));

        const BenchEnd back = run_bench(
            {"revert", QString::fromStdString(moved.out["history_file"].get<std::string>())},
            t.path("appdata"));
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["restored"].get<int>(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(read(clean + QString("/d%1/f%2.txt").arg(i % 2).arg(i)),
                     "content " + QByteArray::number(i));
        }
    }

    // fusefat stamps every renamed file with the time of the rename; files
    // whose times lie years back keep them through the move, the revert (which
    // knows a file there by its size and modification time) and a copy.
    void a_file_keeps_its_times_through_moves_reverts_and_copies_data() { add_kinds(); }
    void a_file_keeps_its_times_through_moves_reverts_and_copies() {
        QFETCH(ImageMount::Kind, kind);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QString clean = volume.root() + QStringLiteral("/clean");
        const QString ref = volume.root() + QStringLiteral("/ref");
        QStringList originals;
        for (int i = 0; i < 8; ++i) {
            const QByteArray body = "dated " + QByteArray::number(i);
            originals << clean + QString("/d%1/f%2.txt").arg(i % 3).arg(i);
            QVERIFY(write(originals.last(), body));
            QVERIFY(write(ref + QString("/r%1.txt").arg(i), body));
            // Each its own day, so that no two could be taken for each other.
            QVERIFY(set_times(originals.last(), kPast + i * 86400 + 7200, kPast + i * 86400));
        }
        const BenchEnd moved =
            run_bench({"move", "--clean", clean, "--reference", ref, "--no-remove-empty-folders"},
                      t.path("appdata"));
        QVERIFY2(moved.finished && moved.exit_code == 0, qPrintable(moved.err));
        QCOMPARE(moved.out["moved"].get<int>(), 8);
        for (int i = 0; i < 8; ++i) {
            const QString aside = clean + QString("/duplicates/d%1/f%2.txt").arg(i % 3).arg(i);
            QCOMPARE(modified_at(aside), kPast + i * 86400);
        }

        const BenchEnd back = run_bench(
            {"revert", QString::fromStdString(moved.out["history_file"].get<std::string>())},
            t.path("appdata"));
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["restored"].get<int>(), 8);
        QCOMPARE(back.out["other_file"].get<int>(), 0);
        QVERIFY(back.out["marked"].get<bool>());
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(read(originals[i]), "dated " + QByteArray::number(i));
            QCOMPARE(modified_at(originals[i]), kPast + i * 86400);
        }

        // A copy onto the volume has its source's times, not its own rename's.
        for (int i = 0; i < 4; ++i) {
            const QString source = t.path(QString("src/s%1.bin").arg(i));
            t.write(QString("src/s%1.bin").arg(i), QByteArray(500 + i, 'k' + i));
            QVERIFY(set_times(source, kPast + i * 86400 + 3600, kPast + i * 86400));
        }
        const QString out = volume.root() + QStringLiteral("/out");
        const BenchEnd copied = run_bench(
            {"copy-unique", "--source", t.path("src"), "--output", out}, t.path("appdata"));
        QVERIFY2(copied.finished && copied.exit_code == 0, qPrintable(copied.err));
        QCOMPARE(copied.out["copy"]["copied"].get<int>(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(modified_at(out + QString("/s%1.bin").arg(i)), kPast + i * 86400);
        }
    }

    void a_copy_lands_every_file_data() { add_kinds(); }
    void a_copy_lands_every_file() {
        QFETCH(ImageMount::Kind, kind);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        for (int i = 0; i < 5; ++i) {
            t.write(QString("src/d%1/f%2.bin").arg(i % 2).arg(i), QByteArray(1000 + i, 'a' + i));
        }
        const QString out = volume.root() + QStringLiteral("/out");
        const BenchEnd copied = run_bench(
            {"copy-unique", "--source", t.path("src"), "--output", out}, t.path("appdata"));
        QVERIFY2(copied.finished && copied.exit_code == 0, qPrintable(copied.err));
        QCOMPARE(copied.out["copy"]["failed"].get<int>(), 0);
        QCOMPARE(copied.out["copy"]["copied"].get<int>(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(read(out + QString("/d%1/f%2.bin").arg(i % 2).arg(i)),
                     QByteArray(1000 + i, 'a' + i));
        }
        QCOMPARE(files_below(out).size(), 5);
    }

    // Killed after a temporary was written whole, before its rename: where no
    // mark can be kept, the temporary is not the output's content, and the next
    // run removes it by its journal's record and copies the file again.
    void a_killed_copy_is_made_again_beside_its_temporary_data() { add_kinds(); }
    void a_killed_copy_is_made_again_beside_its_temporary() {
        QFETCH(ImageMount::Kind, kind);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        t.write("src/a.bin", QByteArray(3000, 'a'));
        t.write("src/b.bin", QByteArray(4000, 'b'));
        const QString out = volume.root() + QStringLiteral("/out");
        const QStringList args{"copy-unique", "--source", t.path("src"), "--output", out};
        const BenchEnd killed =
            run_bench(args + QStringList{"--kill-at", "rename:1:before"}, t.path("appdata"));
        QVERIFY(killed.killed);
        QStringList left = files_below(out);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().endsWith(".mervak-partial"));

        const BenchEnd rerun = run_bench(args, t.path("appdata"));
        QVERIFY2(rerun.finished && rerun.exit_code == 0, qPrintable(rerun.err));
        QCOMPARE(rerun.out["analysis"]["skips"]["unfinished_copies"].get<int>(), 1);
        QCOMPARE(rerun.out["copy"]["copied"].get<int>(), 2);
        QCOMPARE(rerun.out["copy"]["failed"].get<int>(), 0);
        QCOMPARE(read(out + "/a.bin"), QByteArray(3000, 'a'));
        QCOMPARE(read(out + "/b.bin"), QByteArray(4000, 'b'));
        QVERIFY(!QFileInfo::exists(out + u'/' + left.first())); // its journal names it
    }

    // Killed between the placeholder and the rename over it (a real SIGKILL at
    // the bench's stop point), the move leaves an empty file in the duplicates
    // folder: its record says it is the run's own, so a plain revert gives back
    // the exact tree and marks the run, and the next move moves every copy.
    void a_move_killed_at_its_placeholder_is_put_back_whole_data() {
        QTest::addColumn<ImageMount::Kind>("kind");
        QTest::addColumn<int>("nth");
        QTest::addColumn<bool>("remount"); // new inodes for every file before the revert
        QTest::newRow("exFAT, the first move") << ImageMount::Kind::Exfat << 1 << false;
        QTest::newRow("exFAT, the third move") << ImageMount::Kind::Exfat << 3 << false;
        QTest::newRow("exFAT, the third move, remounted") << ImageMount::Kind::Exfat << 3 << true;
        QTest::newRow("FAT, the first move") << ImageMount::Kind::Fat << 1 << false;
        QTest::newRow("FAT, the third move") << ImageMount::Kind::Fat << 3 << false;
        QTest::newRow("FAT, the third move, remounted") << ImageMount::Kind::Fat << 3 << true;
    }
    void a_move_killed_at_its_placeholder_is_put_back_whole() {
        QFETCH(ImageMount::Kind, kind);
        QFETCH(int, nth);
        QFETCH(bool, remount);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QString clean = volume.root() + QStringLiteral("/clean");
        const QMap<QString, QByteArray> before = write_duplicates(volume.root());
        const BenchEnd killed = run_bench(
            move_args(volume.root()) +
                QStringList{"--kill-at", QStringLiteral("rename:%1:placeholder").arg(nth)},
            t.path("appdata"));
        QVERIFY(killed.killed);
        const QStringList left = empty_files_below(clean);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith("duplicates/d/f"));
        if (remount) {
            QVERIFY2(volume.remount(), qPrintable(volume.why()));
        }

        const BenchEnd back = run_bench({"revert"}, t.path("appdata"));
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["restored"].get<int>(), nth - 1);
        QCOMPARE(back.out["in_place"].get<int>(), 1);
        QCOMPARE(back.out["other_file"].get<int>(), 0);
        QVERIFY(back.out["marked"].get<bool>());
        QCOMPARE(tree_of(clean), before);

        const BenchEnd again = run_bench(move_args(volume.root()), t.path("appdata"));
        QVERIFY2(again.finished && again.exit_code == 0, qPrintable(again.err));
        QCOMPARE(again.out["moved"].get<int>(), 4);
        QCOMPARE(again.out["failed"].get<int>(), 0);
        QVERIFY(empty_files_below(clean).isEmpty());
    }

    // The next move, with no revert between, takes the placeholder's place: it
    // is the record of that very file's move, which never came.
    void a_move_after_a_killed_move_moves_every_copy_data() { add_kinds(); }
    void a_move_after_a_killed_move_moves_every_copy() {
        QFETCH(ImageMount::Kind, kind);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QString clean = volume.root() + QStringLiteral("/clean");
        const QMap<QString, QByteArray> before = write_duplicates(volume.root());
        const BenchEnd killed =
            run_bench(move_args(volume.root()) + QStringList{"--kill-at", "rename:2:placeholder"},
                      t.path("appdata"));
        QVERIFY(killed.killed);
        const QStringList left = empty_files_below(clean);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith("duplicates/d/f"));

        const BenchEnd again = run_bench(move_args(volume.root()), t.path("appdata"));
        QVERIFY2(again.finished && again.exit_code == 0, qPrintable(again.err));
        QVERIFY2(again.out["failed_paths"].empty(), again.out["failed_paths"].dump().c_str());
        QCOMPARE(again.out["moved"].get<int>(), 3);
        QVERIFY(empty_files_below(clean).isEmpty());
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(read(clean + QString("/duplicates/d/f%1.txt").arg(i)),
                     before.value(QString("d/f%1.txt").arg(i)));
        }
    }

    // A revert killed the same way leaves an empty file at an original place;
    // the run file it appended to says it is the revert's own, so the next
    // plain revert finishes the job and marks the run.
    void a_revert_killed_at_its_placeholder_is_finished_by_the_next_data() { add_kinds(); }
    void a_revert_killed_at_its_placeholder_is_finished_by_the_next() {
        QFETCH(ImageMount::Kind, kind);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QString clean = volume.root() + QStringLiteral("/clean");
        const QMap<QString, QByteArray> before = write_duplicates(volume.root());
        const BenchEnd moved = run_bench(move_args(volume.root()), t.path("appdata"));
        QVERIFY2(moved.finished && moved.exit_code == 0, qPrintable(moved.err));
        QCOMPARE(moved.out["moved"].get<int>(), 4);
        const QString run_file =
            QString::fromStdString(moved.out["history_file"].get<std::string>());
        const QByteArray recorded = read(run_file);

        const BenchEnd killed =
            run_bench({"revert", "--kill-at", "rename:2:placeholder", run_file}, t.path("appdata"));
        QVERIFY(killed.killed);
        const QStringList left = empty_files_below(clean);
        QCOMPARE(left.size(), 1);
        QVERIFY(!left.first().startsWith("duplicates/"));
        QVERIFY(read(run_file).startsWith(recorded)); // appended to, nothing rewritten

        const BenchEnd back = run_bench({"revert", run_file}, t.path("appdata"));
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["restored"].get<int>(), 3);
        QCOMPARE(back.out["occupied"].get<int>(), 0);
        QVERIFY(back.out["marked"].get<bool>());
        QCOMPARE(tree_of(clean), before);
    }

    // What stands where a placeholder was is taken for it only while it is
    // that empty file of that time: a user's file there stays, and the run
    // stays listed for its undo.
    void a_user_s_file_at_a_placeholder_s_place_stays_data() {
        QTest::addColumn<ImageMount::Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("age");
        QTest::newRow("exFAT, an empty file of an hour ago")
            << ImageMount::Kind::Exfat << QByteArray() << 3600;
        QTest::newRow("exFAT, a file with content")
            << ImageMount::Kind::Exfat << QByteArray("mine") << 0;
        QTest::newRow("FAT, an empty file of an hour ago")
            << ImageMount::Kind::Fat << QByteArray() << 3600;
    }
    void a_user_s_file_at_a_placeholder_s_place_stays() {
        QFETCH(ImageMount::Kind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, age);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QString clean = volume.root() + QStringLiteral("/clean");
        const QMap<QString, QByteArray> before = write_duplicates(volume.root());
        const BenchEnd killed =
            run_bench(move_args(volume.root()) + QStringList{"--kill-at", "rename:1:placeholder"},
                      t.path("appdata"));
        QVERIFY(killed.killed);
        const QStringList left = empty_files_below(clean);
        QCOMPARE(left.size(), 1);
        const QString users = clean + u'/' + left.first();
        QVERIFY(QFile::remove(users));
        QVERIFY(write(users, bytes));
        const timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, users.toLocal8Bit().constData(), times, 0), 0);

        const BenchEnd back = run_bench({"revert"}, t.path("appdata"));
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["other_file"].get<int>(), 1);
        QVERIFY(!back.out["marked"].get<bool>());
        QCOMPARE(read(users), bytes);
        QVERIFY(QFileInfo::exists(users));
        QMap<QString, QByteArray> now = tree_of(clean);
        now.remove(left.first());
        now.remove(QStringLiteral("duplicates/About this folder - Mervak.txt"));
        QCOMPARE(now, before);
    }

    // A copy killed between its placeholder and the rename over it: the next
    // copy into the same folder clears the placeholder its journal names and
    // writes the file under its own name. A user's empty file put there instead
    // stays, and the copy takes a numbered name beside it.
    void a_killed_copy_lands_under_its_own_name_data() {
        QTest::addColumn<ImageMount::Kind>("kind");
        QTest::addColumn<bool>("user_file");
        QTest::newRow("exFAT") << ImageMount::Kind::Exfat << false;
        QTest::newRow("FAT") << ImageMount::Kind::Fat << false;
        QTest::newRow("exFAT, a user's empty file at the name") << ImageMount::Kind::Exfat << true;
    }
    void a_killed_copy_lands_under_its_own_name() {
        QFETCH(ImageMount::Kind, kind);
        QFETCH(bool, user_file);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        t.write("src/a.bin", QByteArray(3000, 'a'));
        t.write("src/b.bin", QByteArray(4000, 'b'));
        const QString out = volume.root() + QStringLiteral("/out");
        const QStringList args{"copy-unique", "--source", t.path("src"), "--output", out};
        const BenchEnd killed =
            run_bench(args + QStringList{"--kill-at", "rename:1:placeholder"}, t.path("appdata"));
        QVERIFY(killed.killed);
        QCOMPARE(empty_files_below(out), QStringList{"a.bin"});
        const QString journals = t.path("appdata") + QStringLiteral("/roaming/Mervak/copies");
        // The placeholder's, and its temporary's (no mark kept here).
        QCOMPARE(QDir(journals).entryList(QDir::Files).size(), 2);
        if (user_file) {
            QVERIFY(QFile::remove(out + "/a.bin"));
            QVERIFY(write(out + "/a.bin", QByteArray()));
            const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, (out + "/a.bin").toLocal8Bit().constData(), times, 0),
                     0);
        }

        const BenchEnd rerun = run_bench(args, t.path("appdata"));
        QVERIFY2(rerun.finished && rerun.exit_code == 0, qPrintable(rerun.err));
        QCOMPARE(rerun.out["copy"]["copied"].get<int>(), 2);
        QCOMPARE(rerun.out["copy"]["failed"].get<int>(), 0);
        QCOMPARE(read(out + "/b.bin"), QByteArray(4000, 'b'));
        if (user_file) {
            QVERIFY(QFileInfo::exists(out + "/a.bin"));
            QCOMPARE(QFileInfo(out + "/a.bin").size(), 0);
            QCOMPARE(read(out + "/a_1.bin"), QByteArray(3000, 'a'));
            return;
        }
        QCOMPARE(read(out + "/a.bin"), QByteArray(3000, 'a'));
        QVERIFY(!QFileInfo::exists(out + "/a_1.bin"));
        QVERIFY(empty_files_below(out).isEmpty());
        QVERIFY(QDir(journals).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFuseVolumes)
#include "test_fuse_volumes.moc"
