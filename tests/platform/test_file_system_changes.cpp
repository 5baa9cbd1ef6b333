// The changing calls of the file-system layer: renames that never replace or
// copy, exclusive copies with their metadata, folders, removal, appending.

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;
namespace fs = mervak::platform;

namespace {

struct stat lstat_of(const QString& p) {
    struct stat st {};
    ::lstat(p.toUtf8().constData(), &st);
    return st;
}

fs::path native(const QString& p) {
    return to_native_path(p);
}

void set_times(const QString& p, long atime_s, long atime_ns, long mtime_s, long mtime_ns) {
    const struct timespec times[2] = {{atime_s, atime_ns}, {mtime_s, mtime_ns}};
    ::utimensat(AT_FDCWD, p.toUtf8().constData(), times, 0);
}

} // namespace

class TestFileSystemChanges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rename_moves_the_file_itself() {
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        set_times(a, 1000, 1, 2000, 123456789);
        const auto before = lstat_of(a);
        std::error_code ec;
        QVERIFY(fs::fs().rename_no_replace(native(a), native(t.path("b.txt")), ec));
        QVERIFY(!t.exists("a.txt"));
        QCOMPARE(t.read("b.txt"), QByteArray("alpha"));
        const auto after = lstat_of(t.path("b.txt"));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, 123456789L);
    }

    void rename_never_replaces_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder") << "folder";
    }
    void rename_never_replaces() {
        QFETCH(QString, kind);
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        if (kind == u"file") {
            t.write("b.txt", "beta");
        } else if (kind == u"dangling") {
            t.symlink(t.path("nowhere"), "b.txt");
        } else {
            t.mkdir("b.txt");
        }
        std::error_code ec;
        QVERIFY(!fs::fs().rename_no_replace(native(a), native(t.path("b.txt")), ec));
        QVERIFY(fs::is_exists_error(ec));
        QCOMPARE(t.read("a.txt"), QByteArray("alpha"));
        if (kind == u"file") {
            QCOMPARE(t.read("b.txt"), QByteArray("beta"));
        } else if (kind == u"dangling") {
            QVERIFY(QFileInfo(t.path("b.txt")).isSymLink());
            QVERIFY(!t.exists("nowhere"));
        }
    }

    // File systems that cannot rename without replacing answer EINVAL (or the
    // kernel ENOSYS): the move goes by a hard link, which never replaces either.
    void rename_by_link_where_the_system_cannot_refuse_to_replace_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("target");
        QTest::newRow("EINVAL, free target") << EINVAL << "free";
        QTest::newRow("ENOSYS, free target") << ENOSYS << "free";
        QTest::newRow("EINVAL, file there") << EINVAL << "file";
        QTest::newRow("EINVAL, dangling link there") << EINVAL << "dangling";
    }
    void rename_by_link_where_the_system_cannot_refuse_to_replace() {
        QFETCH(int, answer);
        QFETCH(QString, target);
        static int injected = 0;
        injected = answer;
        static int calls = 0;
        calls = 0;
        fs::set_no_replace_rename_for_testing([](int, const char*, int, const char*) {
            ++calls;
            errno = injected;
            return -1;
        });
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        const auto before = lstat_of(a);
        if (target == u"file") {
            t.write("b.txt", "beta");
        } else if (target == u"dangling") {
            t.symlink(t.path("nowhere"), "b.txt");
        }
        std::error_code ec;
        const bool moved = fs::fs().rename_no_replace(native(a), native(t.path("b.txt")), ec);
        fs::set_no_replace_rename_for_testing(nullptr);
        QCOMPARE(calls, 1);
        if (target == u"free") {
            QVERIFY(moved);
            QVERIFY(!t.exists("a.txt"));
            QCOMPARE(lstat_of(t.path("b.txt")).st_ino, before.st_ino);
            QCOMPARE(lstat_of(t.path("b.txt")).st_nlink, nlink_t(1));
        } else {
            QVERIFY(!moved);
            QVERIFY(fs::is_exists_error(ec));
            QCOMPARE(t.read("a.txt"), QByteArray("alpha"));
            if (target == u"file") {
                QCOMPARE(t.read("b.txt"), QByteArray("beta"));
            } else {
                QVERIFY(QFileInfo(t.path("b.txt")).isSymLink());
                QVERIFY(!t.exists("nowhere"));
            }
        }
    }

    void rename_across_devices_fails_without_copying() {
        TempTree t;
        QTemporaryDir other(QStringLiteral("/dev/shm/mervak-test-XXXXXX"));
        if (!other.isValid() || lstat_of(other.path()).st_dev == lstat_of(t.root()).st_dev) {
            QSKIP("no second device here");
        }
        const QString a = t.write("a.txt", "alpha");
        const QString target = other.path() + "/a.txt";
        std::error_code ec;
        QVERIFY(!fs::fs().rename_no_replace(native(a), native(target), ec));
        QCOMPARE(ec.value(), EXDEV);
        QCOMPARE(t.read("a.txt"), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(target));
    }

    void copy_keeps_bytes_times_and_permission_bits() {
        TempTree t;
        const QString a = t.write("a.bin", QByteArray(3 * 1024 * 1024 + 7, 'q'));
        ::chmod(a.toUtf8().constData(), 0640);
        set_times(a, 1111, 222, 3333, 444555666);
        std::error_code ec;
        QCOMPARE(fs::fs().copy_new_file(native(a), native(t.path("b.bin")), ec),
                 fs::CreateResult::Created);
        const auto st = lstat_of(t.path("b.bin")); // before reading, which moves the access time
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(st.st_mtim.tv_sec, 3333L);
        QCOMPARE(st.st_mtim.tv_nsec, 444555666L);
        QCOMPARE(st.st_atim.tv_sec, 1111L);
        QCOMPARE(st.st_atim.tv_nsec, 222L);
        QCOMPARE(t.read("b.bin"), t.read("a.bin"));
    }

    void copy_of_a_read_only_file_is_read_only() {
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        ::chmod(a.toUtf8().constData(), 0444);
        std::error_code ec;
        QCOMPARE(fs::fs().copy_new_file(native(a), native(t.path("b.txt")), ec),
                 fs::CreateResult::Created);
        QCOMPARE(lstat_of(t.path("b.txt")).st_mode & 0777, mode_t(0444));
        QCOMPARE(t.read("b.txt"), QByteArray("alpha"));
    }

    void copy_never_writes_over_anything() {
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        t.write("taken.txt", "keep me");
        t.symlink(t.path("elsewhere.txt"), "link.txt");
        std::error_code ec;
        QCOMPARE(fs::fs().copy_new_file(native(a), native(t.path("taken.txt")), ec),
                 fs::CreateResult::Exists);
        QCOMPARE(t.read("taken.txt"), QByteArray("keep me"));
        QCOMPARE(fs::fs().copy_new_file(native(a), native(t.path("link.txt")), ec),
                 fs::CreateResult::Exists);
        QVERIFY(!t.exists("elsewhere.txt"));
        QCOMPARE(fs::fs().copy_new_file(native(a), native(a), ec), fs::CreateResult::Exists);
        QCOMPARE(t.read("a.txt"), QByteArray("alpha"));
    }

    // A name taken while the copy is written is still never replaced: the copy
    // lands nowhere and its temporary goes.
    void copy_never_writes_over_a_name_taken_meanwhile() {
        TempTree t;
        const QString a = t.write("a.bin", QByteArray(3 * 1024 * 1024, 'q'));
        int asked = 0;
        std::error_code ec;
        const auto result = fs::fs().copy_new_file(native(a), native(t.path("b.bin")), ec, [&] {
            if (++asked == 2) {
                t.write("b.bin", "theirs");
            }
            return false;
        });
        QCOMPARE(result, fs::CreateResult::Exists);
        QVERIFY(fs::is_exists_error(ec));
        QCOMPARE(t.read("b.bin"), QByteArray("theirs"));
        QCOMPARE(files_below(t.root()), (QStringList{"a.bin", "b.bin"}));
    }

    void copy_that_fails_midway_leaves_no_target() {
        TempTree t;
        std::error_code ec;
        // Reading this file fails after it opened: the target was already created.
        QCOMPARE(fs::fs().copy_new_file("/proc/self/mem", native(t.path("mem")), ec),
                 fs::CreateResult::Failed);
        QCOMPARE(ec.value(), EIO);
        QVERIFY(!t.exists("mem"));
        // A missing source or a folder creates nothing either.
        QCOMPARE(fs::fs().copy_new_file(native(t.path("none")), native(t.path("x")), ec),
                 fs::CreateResult::Failed);
        t.mkdir("dir");
        QCOMPARE(fs::fs().copy_new_file(native(t.path("dir")), native(t.path("y")), ec),
                 fs::CreateResult::Failed);
        QVERIFY(!t.exists("x"));
        QVERIFY(!t.exists("y"));
        QCOMPARE(files_below(t.root()), QStringList{});
    }

    // Until its last byte, its times and its bits are in, a copy has only its
    // temporary name; then it is renamed into place.
    void copy_is_written_under_a_temporary_name() {
        TempTree t;
        const QString a = t.write("a.bin", QByteArray(3 * 1024 * 1024, 'q'));
        ::chmod(a.toUtf8().constData(), 0444);
        const QString temp = t.path(".b.bin.mervak-partial");
        QCOMPARE(from_native_path(fs::partial_copy_path(native(t.path("b.bin")))), temp);
        int asked = 0;
        bool seen_only_the_temporary = true;
        std::error_code ec;
        const auto result = fs::fs().copy_new_file(native(a), native(t.path("b.bin")), ec, [&] {
            if (++asked > 1) {
                seen_only_the_temporary = seen_only_the_temporary && QFileInfo::exists(temp) &&
                                          !t.exists("b.bin") &&
                                          (lstat_of(temp).st_mode & 0777) == 0600;
            }
            return false;
        });
        QCOMPARE(result, fs::CreateResult::Created);
        QCOMPARE(asked, 3); // before each of the three blocks was written
        QVERIFY(seen_only_the_temporary);
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(t.read("b.bin"), t.read("a.bin"));
        QCOMPARE(lstat_of(t.path("b.bin")).st_mode & 0777, mode_t(0444));
    }

    void copy_stops_between_blocks_and_leaves_nothing() {
        TempTree t;
        const QString a = t.write("a.bin", QByteArray(5 * 1024 * 1024 + 3, 'q'));
        int asked = 0;
        std::error_code ec;
        const auto result = fs::fs().copy_new_file(native(a), native(t.path("b.bin")), ec,
                                                   [&] { return ++asked == 3; });
        QCOMPARE(result, fs::CreateResult::Failed);
        QVERIFY(ec == std::errc::operation_canceled);
        QCOMPARE(asked, 3); // two blocks went over, the third was never written
        QCOMPARE(files_below(t.root()), QStringList{"a.bin"});
    }

    // A temporary that is there already (another copy's) is not a taken name:
    // the copy fails and leaves it as it is.
    void copy_leaves_a_temporary_in_its_way_alone() {
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        t.write(".b.txt.mervak-partial", "someone else's");
        std::error_code ec;
        QCOMPARE(fs::fs().copy_new_file(native(a), native(t.path("b.txt")), ec),
                 fs::CreateResult::Failed);
        QCOMPARE(ec.value(), EEXIST);
        QVERIFY(!t.exists("b.txt"));
        QCOMPARE(t.read(".b.txt.mervak-partial"), QByteArray("someone else's"));
    }

    void copy_keeps_holes_of_a_sparse_file() {
        TempTree t;
        constexpr qint64 size = 64 * 1024 * 1024;
        const QString a = t.write_sparse("a.bin", size, "head");
        {
            QFile f(a);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(size / 2);
            f.write(QByteArray(100000, 'm'));
        }
        const auto source = lstat_of(a);
        if (source.st_blocks * 512 >= size / 2) {
            QSKIP("the temporary folder's file system keeps no holes");
        }
        std::error_code ec;
        QCOMPARE(fs::fs().copy_new_file(native(a), native(t.path("b.bin")), ec),
                 fs::CreateResult::Created);
        const auto copy = lstat_of(t.path("b.bin"));
        QCOMPARE(copy.st_size, size); // the hole at the end counts too
        QVERIFY2(copy.st_blocks <= source.st_blocks + 16,
                 qPrintable(QString("%1 blocks for %2").arg(copy.st_blocks).arg(source.st_blocks)));
        QVERIFY(t.read("b.bin") == t.read("a.bin"));
    }

    void partial_copy_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("partial");
        QTest::newRow("plain") << "a.txt"
                               << ".a.txt.mervak-partial";
        QTest::newRow("dot name") << ".profile"
                                  << "..profile.mervak-partial";
        const QString long_name = QString(238, u'x') + QString(2, QChar(0x00E9)); // 242 bytes
        QTest::newRow("cut to fit") << long_name << "." + QString(238, u'x') + ".mervak-partial";
        const QString fits = QString(237, u'x') + QChar(0x00E9); // 239 bytes: just fits
        QTest::newRow("just fits") << fits << "." + fits + ".mervak-partial";
    }
    void partial_copy_names() {
        QFETCH(QString, name);
        QFETCH(QString, partial);
        const fs::path temp = fs::partial_copy_path(native("/out/sub/" + name));
        QCOMPARE(from_native_path(temp), "/out/sub/" + partial);
        QVERIFY(temp.filename().native().size() <= 255);
        QVERIFY(fs::is_partial_copy_name(temp.filename().native()));
    }

    void partial_copy_name_form_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("partial");
        QTest::newRow("ours") << ".a.txt.mervak-partial" << true;
        QTest::newRow("no leading dot") << "a.txt.mervak-partial" << false;
        QTest::newRow("nothing named") << "..mervak-partial" << false;
        QTest::newRow("suffix alone") << ".mervak-partial" << false;
        QTest::newRow("more after it") << ".a.mervak-partial.txt" << false;
        QTest::newRow("other case") << ".a.MERVAK-PARTIAL" << false;
    }
    void partial_copy_name_form() {
        QFETCH(QString, name);
        QFETCH(bool, partial);
        QCOMPARE(fs::is_partial_copy_name(name.toStdString()), partial);
    }

    void folders_are_created_and_removed() {
        TempTree t;
        std::error_code ec;
        QVERIFY(fs::fs().create_directories(native(t.path("a/b/c")), ec));
        QVERIFY(QFileInfo(t.path("a/b/c")).isDir());
        QVERIFY(fs::fs().create_directories(native(t.path("a/b/c")), ec)); // already there
        t.write("file", "x");
        QVERIFY(!fs::fs().create_directories(native(t.path("file/sub")), ec));
        QVERIFY(!fs::fs().remove_directory(native(t.path("a")), ec)); // not empty
        QCOMPARE(ec.value(), ENOTEMPTY);
        QVERIFY(!fs::fs().remove_file(native(t.path("a/b/c")), ec)); // never a folder
        QVERIFY(fs::fs().remove_directory(native(t.path("a/b/c")), ec));
        QVERIFY(!t.exists("a/b/c"));
        QVERIFY(fs::fs().remove_file(native(t.path("file")), ec));
        QVERIFY(!t.exists("file"));
    }

    void existence_with_and_without_following_links() {
        TempTree t;
        t.write("f", "x");
        t.symlink(t.path("nowhere"), "dangling");
        QVERIFY(fs::fs().exists(native(t.path("f")), true));
        QVERIFY(!fs::fs().exists(native(t.path("missing")), true));
        QVERIFY(!fs::fs().exists(native(t.path("f/under")), false)); // ENOTDIR: nothing there
        QVERIFY(!fs::fs().exists(native(t.path("dangling")), true));
        QVERIFY(fs::fs().exists(native(t.path("dangling")), false));
    }

    void append_file_exclusive_and_continued() {
        TempTree t;
        const QString p = t.path("run.jsonl");
        {
            auto f = fs::fs().open_append(native(p), true);
            f->write("one\r\n");
            // Handed to the system at once: readable before closing.
            QCOMPARE(t.read("run.jsonl"), QByteArray("one\r\n"));
            f->close();
            f->close();
        }
        try {
            fs::fs().open_append(native(p), true);
            QFAIL("an exclusive open of an existing file succeeded");
        } catch (const OsError& e) {
            QVERIFY(fs::is_exists_error(e.code()));
        }
        auto g = fs::fs().open_append(native(p), false);
        g->write("two\r\n");
        g->close();
        QCOMPARE(t.read("run.jsonl"), QByteArray("one\r\ntwo\r\n"));
        t.symlink(t.path("target"), "link.jsonl");
        QVERIFY_THROWS_EXCEPTION(OsError, fs::fs().open_append(native(t.path("link.jsonl")), true));
        QVERIFY(!t.exists("target"));
    }

    void append_open_refuses_a_pipe_at_once() {
        TempTree t;
        const QString pipe = t.path("run.jsonl");
        QVERIFY(make_fifo(pipe));
        // Nobody reads the pipe: a waiting open would never return.
        QVERIFY_THROWS_EXCEPTION(OsError, fs::fs().open_append(native(pipe), false));
        QVERIFY(make_fifo(t.path("read/run.jsonl")));
        const int reader =
            ::open(t.path("read/run.jsonl").toUtf8().constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        // A pipe with a reader opens without waiting, and is refused all the same.
        try {
            fs::fs().open_append(native(t.path("read/run.jsonl")), false);
            QFAIL("a pipe opened for appending");
        } catch (const OsError& e) {
            QCOMPARE(e.code(), fs::not_a_regular_file_error());
        }
        ::close(reader);
    }

    void fake_injects_failures_per_path() {
        TempTree t;
        const QString a = t.write("a.txt", "alpha");
        FakeFileSystem fake;
        fake.rename_errors.insert(a, EXDEV);
        std::error_code ec;
        QVERIFY(!fs::fs().rename_no_replace(native(a), native(t.path("b.txt")), ec));
        QCOMPARE(ec.value(), EXDEV);
        QCOMPARE(fake.rename_calls, 1);
        QVERIFY(t.exists("a.txt"));
        QVERIFY(!t.exists("b.txt"));
        fake.append_write_errors.insert(t.path("log"), ENOSPC);
        auto f = fs::fs().open_append(native(t.path("log")), true);
        QVERIFY_THROWS_EXCEPTION(OsError, f->write("x"));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemChanges)
#include "test_file_system_changes.moc"
