/*
 * Checks the download storage against real files and the system's own errors: which error codes
 * count as a full disk, what becomes of whatever already holds an output's name, and how free
 * space is reported. The tests that need files build a temporary tree of their own, write through
 * the handle create_output() returns, close it and only then read the name back. They share no
 * state, so their order does not matter.
 */
#include "platform/download_storage.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

class TestDownloadStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void out_of_space_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("category"); // 0 system, 1 generic, 2 Windows
        QTest::addColumn<bool>("full");
        QTest::newRow("ENOSPC") << ENOSPC << 0 << true;
        QTest::newRow("generic ENOSPC") << ENOSPC << 1 << true;
        QTest::newRow("Windows 112") << 112 << 2 << true;
        QTest::newRow("EIO") << EIO << 0 << false;
        // A number means nothing without its category: 112 is a full disk only among the Windows
        // codes, and ENOSPC, 28 on Linux, only outside them. A check of the value alone would get
        // this row and the next wrong.
        QTest::newRow("errno 112 is no Windows code") << 112 << 0 << false;
        QTest::newRow("Windows 28 is no ENOSPC") << ENOSPC << 2 << false;
        QTest::newRow("Windows access denied") << 5 << 2 << false;
    }
    void out_of_space() {
        QFETCH(int, code);
        QFETCH(int, category);
        QFETCH(bool, full);
        // An error_category cannot be copied into a data column, so the row carries a number for
        // it.
        const std::error_category& cat = category == 0   ? std::system_category()
                                         : category == 1 ? std::generic_category()
                                                         : platform::windows_error_category();
        QCOMPARE(platform::is_out_of_space(std::error_code(code, cat)), full);
    }

    void a_new_file_takes_every_byte() {
        TempTree t;
        auto file =
            platform::native_download_storage().create_output(to_native_path(t.path("new.bin")));
        file->write("abc");
        file->write("def");
        file->close();
        file->close(); // twice is fine
        QCOMPARE(t.read("new.bin"), QByteArray("abcdef"));
    }

    void a_planted_link_is_replaced_and_its_target_kept() {
        TempTree t;
        t.write("target.txt", "precious");
        t.symlink(t.path("target.txt"), "installer.exe");
        t.symlink(t.path("nowhere"), "dangling.exe");
        for (const char* name : {"installer.exe", "dangling.exe"}) {
            auto file =
                platform::native_download_storage().create_output(to_native_path(t.path(name)));
            file->write("new");
            file->close();
            // Read through a link, the name would give "new" as well, so the name itself is
            // checked first. The checks after the loop show that neither link was written through:
            // one would have lost "precious", the other would have made "nowhere".
            QVERIFY(!QFileInfo(t.path(name)).isSymLink());
            QCOMPARE(t.read(name), QByteArray("new"));
        }
        QCOMPARE(t.read("target.txt"), QByteArray("precious"));
        QVERIFY(!t.exists("nowhere"));
    }

    void a_folder_in_the_way_is_left_and_refused() {
        TempTree t;
        t.write("installer.exe/inside.txt", "x");
        QVERIFY_THROWS_EXCEPTION(OsError, platform::native_download_storage().create_output(
                                              to_native_path(t.path("installer.exe"))));
        QCOMPARE(t.read("installer.exe/inside.txt"), QByteArray("x"));
    }

    void a_full_device_reports_out_of_space() {
        if (!QFileInfo::exists("/dev/full")) {
            QSKIP("no /dev/full here");
        }
        // A real full device: the system's own failure reads as a full disk.
        const int fd = ::open("/dev/full", O_WRONLY);
        QVERIFY(fd >= 0);
        const ssize_t w = ::write(fd, "x", 1);
        // Saved before close(), which may set errno itself.
        const int err = errno;
        ::close(fd);
        QCOMPARE(w, ssize_t(-1));
        QVERIFY(platform::is_out_of_space(std::error_code(err, std::system_category())));
    }

    void free_space_of_a_real_folder() {
        TempTree t;
        // Starts below zero, so the check after the call shows that a figure was stored.
        std::int64_t bytes = -1;
        std::error_code ec;
        QVERIFY(
            platform::native_download_storage().free_space(to_native_path(t.root()), bytes, ec));
        QVERIFY(bytes >= 0);
        QVERIFY(!platform::native_download_storage().free_space(
            to_native_path(t.path("missing/folder")), bytes, ec));
        QCOMPARE(ec.value(), ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestDownloadStorage)
#include "test_download_storage.moc"
