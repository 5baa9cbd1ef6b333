// FAT32 and exFAT images, mounted as users' drives are (the kernel's drivers
// where this machine has them, else FUSE: fusefat, exfat-fuse): a file's inode
// there is made when the volume is mounted, so a revert after the disk was
// plugged in again must know the moved files by what the volume keeps. Files
// are moved aside, the image is unmounted and mounted again, and a revert puts
// every file back. Each mount is skipped with its reason where this machine
// cannot make it (not root, a tool or driver missing).

#include "gui/workers/move_duplicates_worker.h"
#include "gui/workers/revert_moves_worker.h"
#include "move_history/move_history.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// A command's end: its exit code (-1 when it did not run or end) and what it said.
struct Ran {
    int code = -1;
    QString said;
};

Ran run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return {-1, QString::fromUtf8(p.readAll()).trimmed()};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll()).trimmed()};
}

bool mounted_at(const QString& folder) {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray want = ' ' + QFileInfo(folder).canonicalFilePath().toUtf8() + ' ';
    return f.readAll().contains(want);
}

// An image of `format` ("vfat", "exfat") mounted at a folder by `driver`
// ("kernel", "fuse") for as long as it is alive.
class MountedImage {
public:
    MountedImage(const QString& format, const QString& driver, const QString& dir)
        : format_(format), driver_(driver), image_(dir + "/image.img"), at_(dir + "/mnt") {
        if (::geteuid() != 0) {
            why_ = "mounting an image needs root";
            return;
        }
        const QString mkfs = format == "vfat" ? "mkfs.vfat" : "mkfs.exfat";
        if (QStandardPaths::findExecutable(mkfs).isEmpty()) {
            why_ = mkfs + " is not installed (Debian dosfstools, exfatprogs)";
            return;
        }
        QFile img(image_);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(64 * 1024 * 1024)) {
            why_ = "the image cannot be made";
            return;
        }
        img.close();
        const Ran made =
            run(mkfs, format == "vfat" ? QStringList{"-F", "32", image_} : QStringList{image_});
        if (made.code != 0) {
            why_ = mkfs + " failed: " + made.said;
            return;
        }
        QDir().mkpath(at_);
        mount();
    }
    ~MountedImage() {
        unmount();
        if (!loop_.isEmpty()) {
            run("losetup", {"-d", loop_});
        }
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    bool ok() const { return mounted_; }
    const QString& why() const { return why_; }
    const QString& at() const { return at_; }

    // As a disk unplugged and plugged in again.
    bool remount() {
        unmount();
        mount();
        return mounted_;
    }

private:
    void mount() {
        if (driver_ == "kernel") {
            const Ran r = run("mount", {"-t", format_, "-o", "loop", image_, at_});
            if (r.code != 0) {
                why_ = "the kernel mounts no " + format_ + " here: " + r.said;
                return;
            }
        } else if (format_ == "vfat") {
            if (QStandardPaths::findExecutable("fusefat").isEmpty()) {
                why_ = "fusefat is not installed (Debian fusefat)";
                return;
            }
            // In the foreground, so that its end (every write in the image) can
            // be waited for.
            fuse_ = std::make_unique<QProcess>();
            fuse_->setProcessChannelMode(QProcess::MergedChannels);
            fuse_->start("fusefat", {"-f", "-o", "rw+", image_, at_});
            if (!QTest::qWaitFor([this] { return mounted_at(at_) || !running(); }, 20000) ||
                !mounted_at(at_)) {
                why_ = "fusefat did not mount: " + QString::fromUtf8(fuse_->readAll()).trimmed();
                fuse_.reset();
                return;
            }
        } else {
            if (QStandardPaths::findExecutable("mount.exfat-fuse").isEmpty()) {
                why_ = "mount.exfat-fuse is not installed (Debian exfat-fuse)";
                return;
            }
            // FUSE's exFAT wants a block device.
            if (loop_.isEmpty()) {
                const Ran loop = run("losetup", {"-f", "--show", image_});
                if (loop.code != 0) {
                    why_ = "no loop device: " + loop.said;
                    return;
                }
                loop_ = loop.said;
            }
            const Ran r = run("mount.exfat-fuse", {loop_, at_});
            if (r.code != 0 || !mounted_at(at_)) {
                why_ = "exfat-fuse did not mount: " + r.said;
                return;
            }
        }
        mounted_ = true;
    }
    void unmount() {
        if (!mounted_) {
            return;
        }
        run("umount", {at_});
        if (fuse_) {
            fuse_->waitForFinished(20000);
            fuse_.reset();
        }
        mounted_ = false;
    }
    bool running() const { return fuse_ && fuse_->state() != QProcess::NotRunning; }

    QString format_;
    QString driver_;
    QString image_;
    QString at_;
    QString loop_;
    std::unique_ptr<QProcess> fuse_;
    bool mounted_ = false;
    QString why_;
};

void add_rows() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("driver");
    QTest::newRow("FAT32, the kernel's vfat") << "vfat"
                                              << "kernel";
    QTest::newRow("exFAT, the kernel's exfat") << "exfat"
                                               << "kernel";
    QTest::newRow("FAT32 through fusefat") << "vfat"
                                           << "fuse";
    QTest::newRow("exFAT through exfat-fuse") << "exfat"
                                              << "fuse";
}

// Moves `paths` aside under `root`, recorded, and gives back the run.
Run move_aside(const QString& root, const QStringList& paths) {
    MoveHistory history({root});
    {
        MoveDuplicatesWorker w({root}, {},
                               MoveDuplicatesWorker::Options{.remove_empty_folders = false,
                                                             .history = &history,
                                                             .paths_to_move = paths});
        run_to_end(&w);
    }
    history.close();
    const auto run = history.path() ? load_run(*history.path()) : std::nullopt;
    return run ? *run : Run{};
}

RevertResult revert(const Run& run) {
    RevertMovesWorker w(run);
    const auto o = record_run<RevertResult>(w);
    return o.result.value_or(RevertResult{});
}

constexpr std::time_t kPast = 1262304000; // 2010-01-01 00:00:00 UTC

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

platform::VolumeKind kind_of_folder(const QString& folder) {
    std::error_code ec;
    platform::FolderHandle h = platform::fs().open_folder(to_native_path(folder), ec);
    platform::VolumeKind kind;
    kind.name = "not asked";
    if (h.is_open()) {
        platform::fs().volume_kind_at(h, kind, ec);
    }
    return kind;
}

} // namespace

class TestFatVolumes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The volume tells that its identities do not last, and names itself.
    void the_volume_tells_its_kind_data() { add_rows(); }
    void the_volume_tells_its_kind() {
        QFETCH(QString, format);
        QFETCH(QString, driver);
        TempTree t;
        MountedImage image(format, driver, t.root());
        if (!image.ok()) {
            QSKIP(qPrintable(image.why()));
        }
        const platform::VolumeKind kind = kind_of_folder(image.at());
        QVERIFY2(!kind.stable_ids, kind.name.c_str());
        QVERIFY2(QString::fromStdString(kind.name).contains(format == "vfat" ? "fat" : "exfat"),
                 kind.name.c_str());
        // The folder the test runs in keeps its identities.
        const platform::VolumeKind here = kind_of_folder(t.root());
        QVERIFY2(here.stable_ids, here.name.c_str());
        QVERIFY(!here.name.empty());
    }

    // Moved aside, the disk unplugged and plugged in again (every inode made
    // anew), then reverted: every file goes back, unchanged.
    void a_revert_after_a_remount_puts_every_file_back_data() { add_rows(); }
    void a_revert_after_a_remount_puts_every_file_back() {
        QFETCH(QString, format);
        QFETCH(QString, driver);
        AppDataSandbox appdata;
        TempTree t;
        MountedImage image(format, driver, t.root());
        if (!image.ok()) {
            QSKIP(qPrintable(image.why()));
        }
        const QString clean = image.at() + "/clean";
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << clean + QString("/sub/%1.txt").arg(i);
            write_file(paths.last(), "copy " + QByteArray::number(i));
            // Years back (on even seconds, as FAT keeps them), so that a rename
            // that stamps the file anew cannot pass unseen.
            const struct timespec times[2] = {{kPast + i * 86400, 0}, {kPast + i * 86400, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(paths.last()).constData(), times, 0),
                     0);
        }
        const Run moved = move_aside(clean, paths);
        QCOMPARE(moved.moves.size(), 4);
        QVERIFY(moved.root_volume(0).has_value());
        QVERIFY(!moved.root_volume(0)->stable_ids);

        QVERIFY2(image.remount(), qPrintable(image.why()));
        const RevertResult r = revert(*load_run(moved.path));
        QCOMPARE(r.restored, 4);
        QCOMPARE(r.other_file, 0);
        QCOMPARE(r.failed, 0);
        QVERIFY(r.marked);
        for (int i = 0; i < 4; ++i) {
            QFile f(paths[i]);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), "copy " + QByteArray::number(i));
            struct ::stat st;
            QCOMPARE(::stat(QFile::encodeName(paths[i]).constData(), &st), 0);
            QCOMPARE(st.st_mtim.tv_sec, kPast + i * 86400);
        }
    }

    // Another file put where a moved one was recorded, of another size, is
    // still not taken for it: size and modification time stand in for the
    // identity, they do not drop the check.
    void another_file_in_the_recorded_place_stays_data() { add_rows(); }
    void another_file_in_the_recorded_place_stays() {
        QFETCH(QString, format);
        QFETCH(QString, driver);
        AppDataSandbox appdata;
        TempTree t;
        MountedImage image(format, driver, t.root());
        if (!image.ok()) {
            QSKIP(qPrintable(image.why()));
        }
        const QString clean = image.at() + "/clean";
        write_file(clean + "/a.txt", "a copy");
        const Run moved = move_aside(clean, {clean + "/a.txt"});
        QCOMPARE(moved.moves.size(), 1);
        QVERIFY(QFile::remove(clean + "/duplicates/a.txt"));
        write_file(clean + "/duplicates/a.txt", "another file, longer");
        QVERIFY2(image.remount(), qPrintable(image.why()));
        const RevertResult r = revert(*load_run(moved.path));
        QCOMPARE(r.restored, 0);
        QCOMPARE(r.other_file, 1);
        QVERIFY(!QFileInfo::exists(clean + "/a.txt"));
    }
};

QTEST_GUILESS_MAIN(TestFatVolumes)
#include "test_fat_volumes.moc"
