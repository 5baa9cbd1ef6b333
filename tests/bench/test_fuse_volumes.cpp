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
    // mark can be kept, the temporary is neither the output's content nor
    // removed, and the next run copies the file beside it.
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
        QVERIFY(QFileInfo::exists(out + u'/' + left.first())); // not provably ours: it stays
    }
};

QTEST_GUILESS_MAIN(TestFuseVolumes)
#include "test_fuse_volumes.moc"
