// What kind of device a file lies on, and where and whether its content is.

#include "platform/path_rules.h"
#include "platform/storage_kind.h"
#include "support/fixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

Q_DECLARE_METATYPE(mervak::platform::StorageKind)

namespace {

// A loop device over a small image file, detached when it goes.
class LoopDevice {
public:
    // losetup picks a free device, attaches the image and prints the device's path with a line
    // end, hence the trim. If it cannot start, fails or takes over 20 seconds, device_ stays
    // empty, which the caller reads as "no loop device here".
    explicit LoopDevice(const QString& image) {
        QProcess p;
        p.start("losetup", {"-f", "--show", image});
        if (p.waitForFinished(20000) && p.exitCode() == 0) {
            device_ = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        }
    }
    // Only a device that was attached is detached. The image has to outlive this object, so the
    // tree holding it is declared first and goes last.
    ~LoopDevice() {
        if (!device_.isEmpty()) {
            QProcess::execute("losetup", {"-d", device_});
        }
    }
    QString device() const { return device_; }

private:
    QString device_;
};

bool write_text(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

// Most cases depend on what the machine offers, so each first tries to set up its device, mount or
// privilege and skips where that fails. The kinds are asked by device number, with a path beside
// it where the file system matters.
class TestStorageKind : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after every test function, also one that stopped at a failed check, so a
    // forced answer never reaches the next case.
    void cleanup() { platform::set_storage_kind_for_testing({}); }

    void memory_file_systems_are_memory() {
        QTemporaryDir shm(QStringLiteral("/dev/shm/mervak-test-XXXXXX"));
        if (!shm.isValid()) {
            QSKIP("no /dev/shm here");
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(shm.path()).constData(), &st), 0);
        QCOMPARE(platform::storage_kind_of_device(st.st_dev, to_native_path(shm.path())),
                 platform::StorageKind::Memory);
    }

    void a_disk_says_whether_it_seeks_data() {
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<platform::StorageKind>("kind");
        QTest::newRow("rotational") << QByteArray("1") << platform::StorageKind::Seeking;
        QTest::newRow("no seek penalty") << QByteArray("0") << platform::StorageKind::SolidState;
    }
    void a_disk_says_whether_it_seeks() {
        // The queue's own flag of the device, found from its number.
        QFETCH(QByteArray, flag);
        QFETCH(platform::StorageKind, kind);
        TempTree t;
        // Sparse, so the 8 MiB image takes hardly any room.
        const QString image = t.write_sparse("disk.img", 8 << 20);
        LoopDevice loop(image);
        if (loop.device().isEmpty()) {
            QSKIP("no loop device here");
        }
        // "/dev/loop0" gives "loop0", and so the flag at /sys/block/loop0/queue/rotational.
        const QString name = loop.device().section('/', -1);
        if (!write_text(QStringLiteral("/sys/block/%1/queue/rotational").arg(name), flag)) {
            QSKIP("the loop device's queue flag cannot be set here");
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(loop.device()).constData(), &st), 0);
        // st_rdev is the number of the device that the node stands for; st_dev would be that of
        // the file system holding /dev.
        QCOMPARE(platform::storage_kind_of_device(st.st_rdev, {}), kind);
    }

    // Not knowing must end in Seeking, the same answer a rotational disk gives.
    void a_device_without_an_answer_seeks() {
        // A number no block device has, on no file system of memory.
        QCOMPARE(platform::storage_kind_of_device(makedev(4095, 1048575), {}),
                 platform::StorageKind::Seeking);
    }

    void a_tests_answer_comes_first_and_goes_again() {
        TempTree t;
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(t.root()).constData(), &st), 0);
        const platform::StorageKind own =
            platform::storage_kind(st.st_dev, to_native_path(t.root()));
        // Chosen to differ from the real answer whatever that is (Memory gives Seeking), or the
        // forced answer could not be told from it.
        const platform::StorageKind other = own == platform::StorageKind::Seeking
                                                ? platform::StorageKind::SolidState
                                                : platform::StorageKind::Seeking;
        // The function refers to a local variable, so it has to be taken back before this case
        // returns.
        platform::set_storage_kind_for_testing([&](std::uint64_t) { return other; });
        QVERIFY(platform::seeking_order_forced());
        QCOMPARE(platform::storage_kind(st.st_dev, to_native_path(t.root())), other);
        platform::set_storage_kind_for_testing({});
        QCOMPARE(platform::storage_kind(st.st_dev, to_native_path(t.root())), own);
    }

    void content_in_memory_is_told_by_the_system() {
        TempTree t;
        const QString p = t.write("f.bin", QByteArray(256 * 1024, 'x'));
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        // The pages were written a moment ago and are still in the page cache, so all 256 KiB must
        // be reported present.
        QVERIFY(platform::content_in_memory(fd, 0, 256 * 1024));
        // Written out and dropped from memory, it is on the device alone.
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        // The advice to drop pages does not touch unwritten ones, which is why the sync comes
        // first. It stays advice, so a true answer here skips the case instead of failing it.
        const bool still = platform::content_in_memory(fd, 0, 256 * 1024);
        ::close(fd);
        if (still) {
            QSKIP("this file system keeps its files in memory");
        }
    }

    void a_file_with_content_has_a_place_where_the_system_tells_it() {
        TempTree t;
        const QString p = t.write("f.bin", QByteArray(64 * 1024, 'x'));
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        ::fsync(fd); // placed on the disk, not waiting to be
        // Taken while the file is open but judged only at the end, so the check on the memory file
        // system runs even where this one tells no extents.
        const auto place = platform::content_location(fd);
        ::close(fd);
        QTemporaryDir shm(QStringLiteral("/dev/shm/mervak-test-XXXXXX"));
        if (shm.isValid()) {
            const QString q = shm.filePath("f.bin");
            QVERIFY(write_text(q, QByteArray(4096, 'y')));
            const int mem = ::open(QFile::encodeName(q).constData(), O_RDONLY);
            QVERIFY(!platform::content_location(mem)); // memory has no place
            ::close(mem);
        }
        if (!place) {
            QSKIP("the temporary folder's file system tells no extents");
        }
    }
};

QTEST_GUILESS_MAIN(TestStorageKind)
#include "test_storage_kind.moc"
