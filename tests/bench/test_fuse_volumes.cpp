// Moves, reverts and copies on real FUSE mounts of exFAT (exfat-fuse) and FAT
// (fusefat), where no rename refuses to replace and no hard link can be made:
// the name is taken by a placeholder, so every file lands and nothing is
// replaced. There no mark can be kept either: a temporary that a killed copy
// left is neither content nor removed, and the next run still copies its file.

#include "support/bench_process.h"
#include "support/fixtures.h"
#include "support/image_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <nlohmann/json.hpp>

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
