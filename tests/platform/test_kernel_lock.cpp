// The kernel locks on folders and lock files: which modes stand in each
// other's way (two opens conflict even inside one process, as two processes
// would), that a folder is reached without following a link, and that a lock
// file's content never matters. That the kernel lets go of them when a process
// is killed is shown with real processes by the bench's tests.

#include "platform/kernel_lock.h"

#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace mervak;
using namespace mervak::platform;
using mervak::test::TempTree;

namespace {

std::unique_ptr<KernelLock> opened(const QString& folder) {
    std::error_code ec;
    auto lock = KernelLock::open_folder(to_native_path(folder), ec);
    if (!lock) {
        qWarning("cannot open %s: %s", qUtf8Printable(folder), ec.message().c_str());
    }
    return lock;
}

KernelLock::Result take(KernelLock& lock, LockMode mode) {
    std::error_code ec;
    return lock.lock(mode, ec);
}

} // namespace

Q_DECLARE_METATYPE(LockMode)
Q_DECLARE_METATYPE(KernelLock::Result)

class TestKernelLock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modes_of_one_folder_data() {
        QTest::addColumn<LockMode>("first");
        QTest::addColumn<LockMode>("second");
        QTest::addColumn<KernelLock::Result>("outcome");
        QTest::newRow("shared beside shared")
            << LockMode::Shared << LockMode::Shared << KernelLock::Result::Taken;
        QTest::newRow("exclusive beside shared")
            << LockMode::Shared << LockMode::Exclusive << KernelLock::Result::Busy;
        QTest::newRow("shared beside exclusive")
            << LockMode::Exclusive << LockMode::Shared << KernelLock::Result::Busy;
        QTest::newRow("exclusive beside exclusive")
            << LockMode::Exclusive << LockMode::Exclusive << KernelLock::Result::Busy;
    }
    void modes_of_one_folder() {
        QFETCH(LockMode, first);
        QFETCH(LockMode, second);
        QFETCH(KernelLock::Result, outcome);
        TempTree t;
        const QString folder = t.mkdir("f");
        auto a = opened(folder);
        auto b = opened(folder);
        QVERIFY(a && b);
        QCOMPARE(a->identity(), b->identity());
        QCOMPARE(take(*a, first), KernelLock::Result::Taken);
        QCOMPARE(take(*b, second), outcome);
        QCOMPARE(b->mode().has_value(), outcome == KernelLock::Result::Taken);
        // Closing the holder lets go of its lock.
        a.reset();
        QCOMPARE(take(*b, second), KernelLock::Result::Taken);
        QCOMPARE(b->mode(), std::optional<LockMode>(second));
    }

    // A shared lock held here becomes exclusive once nobody else shares it.
    void a_shared_lock_becomes_exclusive_when_alone() {
        TempTree t;
        const QString folder = t.mkdir("f");
        auto mine = opened(folder);
        auto other = opened(folder);
        QCOMPARE(take(*mine, LockMode::Shared), KernelLock::Result::Taken);
        QCOMPARE(take(*other, LockMode::Shared), KernelLock::Result::Taken);
        QCOMPARE(take(*mine, LockMode::Exclusive), KernelLock::Result::Busy);
        QVERIFY(!mine->mode()); // a failed change may lose the shared lock: it says so
        other.reset();
        QCOMPARE(take(*mine, LockMode::Exclusive), KernelLock::Result::Taken);
        QCOMPARE(take(*mine, LockMode::Shared), KernelLock::Result::Taken); // stays exclusive
        QCOMPARE(mine->mode(), std::optional<LockMode>(LockMode::Exclusive));
    }

    void a_folder_is_reached_without_following_links_data() {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<int>("error");
        QTest::newRow("the folder is a link") << "link" << ELOOP;
        QTest::newRow("a link on the way") << "link/inner" << ELOOP;
        QTest::newRow("a file") << "real/file.txt" << ENOTDIR;
        QTest::newRow("missing") << "real/gone" << ENOENT;
    }
    void a_folder_is_reached_without_following_links() {
        QFETCH(QString, rel);
        QFETCH(int, error);
        TempTree t;
        t.mkdir("real/inner");
        t.write("real/file.txt", "x");
        t.symlink(t.path("real"), "link");
        std::error_code ec;
        QVERIFY(!KernelLock::open_folder(to_native_path(t.path(rel)), ec));
        QCOMPARE(ec.value(), error);
        QVERIFY(!KernelLock::open_folder("relative/path", ec));
        QCOMPARE(ec.value(), EINVAL);
    }

    // What a lock file holds never matters: one left by a power cut, a crash, an
    // older version or another machine is just a file to lock.
    void a_lock_file_locks_whatever_it_holds_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("torn") << QByteArray("41");
        QTest::newRow("another machine") << QByteArray("4242\nmervak\nother-host\n");
    }
    void a_lock_file_locks_whatever_it_holds() {
        QFETCH(QByteArray, content);
        TempTree t;
        const QString file = t.path("run.lock");
        if (!content.isNull()) {
            t.write("run.lock", content);
        }
        std::error_code ec;
        auto first = KernelLock::open_file(to_native_path(file), ec);
        QVERIFY(first);
        QCOMPARE(take(*first, LockMode::Exclusive), KernelLock::Result::Taken);
        auto second = KernelLock::open_file(to_native_path(file), ec);
        QVERIFY(second);
        QCOMPARE(take(*second, LockMode::Exclusive), KernelLock::Result::Busy);
        first.reset();
        QCOMPARE(take(*second, LockMode::Exclusive), KernelLock::Result::Taken);
        QCOMPARE(t.read("run.lock"), content.isNull() ? QByteArray() : content); // untouched
    }

    void a_lock_file_is_never_a_link_or_a_folder() {
        TempTree t;
        t.write("target", "x");
        t.symlink(t.path("target"), "link.lock");
        t.mkdir("folder.lock");
        ::mkfifo(qPrintable(t.path("pipe.lock")), 0600);
        std::error_code ec;
        QVERIFY(!KernelLock::open_file(to_native_path(t.path("link.lock")), ec));
        QCOMPARE(ec.value(), ELOOP);
        QVERIFY(!KernelLock::open_file(to_native_path(t.path("folder.lock")), ec));
        QVERIFY(!KernelLock::open_file(to_native_path(t.path("pipe.lock")), ec));
    }
};

QTEST_GUILESS_MAIN(TestKernelLock)
#include "test_kernel_lock.moc"
