// Moves on folders that other mounts make up: an overlay whose files lie in its
// lower layer (a rename copies each up, with its inode kept and a new birth
// time), and a duplicates folder that is another mount at its place, which no
// rename can reach from the folder being cleaned.

#include "support/bench_process.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>
#include <unistd.h>

using namespace mervak::test;

namespace {

bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The header line of a run file.
nlohmann::json header_of(const QString& run_file) {
    QFile f(run_file);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return nlohmann::json::parse(f.readLine().toStdString(), nullptr, false);
}

} // namespace

class TestMountedFolders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        if (::geteuid() != 0) {
            QSKIP("mounting needs root");
        }
    }

    // Every file goes aside from the lower layer and comes back, although the
    // copy-up gave each a new birth time; the run file says that birth times
    // there tell nothing.
    void files_of_an_overlays_lower_layer_go_back() {
        TempTree t;
        // The layers on a tmpfs of their own: an upper layer may not lie on an
        // overlay, as the test's own folder may.
        const QString layers = t.mkdir("layers");
        const FileSystemMount layers_mount("tmpfs", "size=16m", layers);
        QVERIFY2(layers_mount.ok(), qPrintable(layers_mount.why()));
        const QString lower = t.mkdir("layers/lower");
        const QString upper = t.mkdir("layers/upper");
        t.mkdir("layers/work");
        const QString merged = t.mkdir("merged");
        for (int i = 0; i < 8; ++i) {
            const QByteArray body = "layered " + QByteArray::number(i);
            QVERIFY(write(lower + QString("/clean/d%1/f%2.txt").arg(i % 3).arg(i), body));
            QVERIFY(write(lower + QString("/ref/r%1.txt").arg(i), body));
        }
        const FileSystemMount overlay(
            "overlay",
            QString("lowerdir=%1,upperdir=%2,workdir=%3").arg(lower, upper, layers + "/work"),
            merged);
        if (!overlay.ok()) {
            QSKIP(qPrintable("no overlay here: " + overlay.why()));
        }
        const QString clean = merged + "/clean";
        const BenchEnd moved = run_bench(
            {"move", "--clean", clean, "--reference", merged + "/ref", "--no-remove-empty-folders"},
            t.path("appdata"));
        QVERIFY2(moved.finished && moved.exit_code == 0, qPrintable(moved.err));
        QCOMPARE(moved.out["moved"].get<int>(), 8);
        // Copied up, not moved within the lower layer.
        QVERIFY(QFileInfo::exists(upper + "/clean/duplicates/d1/f1.txt"));
        QVERIFY(QFileInfo::exists(lower + "/clean/d1/f1.txt"));

        const QString run_file =
            QString::fromStdString(moved.out["history_file"].get<std::string>());
        const BenchEnd back = run_bench({"revert", run_file}, t.path("appdata"));
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["restored"].get<int>(), 8);
        QCOMPARE(back.out["other_file"].get<int>(), 0);
        QVERIFY(back.out["marked"].get<bool>());
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(read(clean + QString("/d%1/f%2.txt").arg(i % 3).arg(i)),
                     "layered " + QByteArray::number(i));
        }
        QVERIFY(!QFileInfo::exists(clean + "/duplicates"));

        const nlohmann::json volumes = header_of(run_file)["root_volumes"];
        QVERIFY2(volumes.is_array() && volumes.size() == 1, volumes.dump().c_str());
        QCOMPARE(volumes[0]["name"].get<std::string>(), std::string("overlay"));
        QVERIFY(!volumes[0]["birth_times"].get<bool>());
    }

    // Another volume mounted where the duplicates folder goes: the run is
    // refused before it changes anything, with its reason, and nothing is
    // written into the mount.
    void a_duplicates_folder_on_another_mount_is_refused_data() {
        QTest::addColumn<bool>("bind");
        QTest::newRow("a tmpfs") << false;
        QTest::newRow("a folder of the same disk, bound there") << true;
    }
    void a_duplicates_folder_on_another_mount_is_refused() {
        QFETCH(bool, bind);
        TempTree t;
        QStringList originals;
        for (int i = 0; i < 8; ++i) {
            const QByteArray body = "copy " + QByteArray::number(i);
            originals << t.write(QString("clean/d%1/f%2.txt").arg(i % 2).arg(i), body);
            t.write(QString("ref/r%1.txt").arg(i), body);
        }
        const QString at = t.mkdir("clean/duplicates");
        const QString elsewhere = t.mkdir("elsewhere");
        std::unique_ptr<BindMount> bound;
        std::unique_ptr<FileSystemMount> tmpfs;
        if (bind) {
            bound = std::make_unique<BindMount>(elsewhere, at);
            QVERIFY2(bound->ok(), qPrintable(bound->why()));
        } else {
            tmpfs = std::make_unique<FileSystemMount>("tmpfs", "size=1m", at);
            QVERIFY2(tmpfs->ok(), qPrintable(tmpfs->why()));
        }
        const QMap<QString, QString> before = t.snapshot("clean");

        const BenchEnd moved = run_bench(
            {"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, t.path("appdata"));
        QVERIFY(moved.finished);
        QCOMPARE(moved.exit_code, 1);
        const QString error = QString::fromStdString(moved.out["error"].get<std::string>());
        QVERIFY2(error.contains("mounted inside") && error.contains(at) &&
                     error.startsWith("Nothing was moved"),
                 qPrintable(error));
        QCOMPARE(moved.out["moves_recorded"].get<int>(), 0);
        QVERIFY(moved.out["history_file"].is_null());
        QVERIFY(profile_run_files(t.path("appdata")).isEmpty());
        QVERIFY(
            QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QCOMPARE(t.snapshot("clean"), before);
        for (const QString& path : originals) {
            QVERIFY(QFileInfo::exists(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestMountedFolders)
#include "test_mounted_folders.moc"
