// The changing calls of the file-system layer by path: the temporary names of
// copies, folders, removal, appending, and the fake's injected failures.
// (Renames and copies go between held folders: test_folder_handle.cpp.)

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;
namespace fs = mervak::platform;

namespace {

// Test paths are built as QString, while the layer under test takes its own path type, so every
// path handed to it in this file goes through here.
fs::path native(const QString& p) {
    return to_native_path(p);
}

} // namespace

// Each slot runs on its own TempTree, so no test sees another's files. A slot ending in _data
// fills the rows that the slot of the same stem fetches.
class TestFileSystemChanges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void partial_copy_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("partial");
        QTest::newRow("plain") << "a.txt"
                               << ".a.txt.mervak-partial";
        QTest::newRow("dot name") << ".profile"
                                  << "..profile.mervak-partial";
        // The dot and the suffix take 1 + 15 = 16 bytes, which leaves 239 of the 255 for the name.
        // Cutting these 242 bytes at 239 would split the first two-byte letter, so that letter
        // goes whole and 238 remain.
        const QString long_name = QString(238, u'x') + QString(2, QChar(0x00E9)); // 242 bytes
        QTest::newRow("cut to fit") << long_name << "." + QString(238, u'x') + ".mervak-partial";
        // 237 + 2 = 239 bytes, and with the 16 added exactly 255: nothing may be cut at the limit
        // itself.
        const QString fits = QString(237, u'x') + QChar(0x00E9); // 239 bytes: just fits
        QTest::newRow("just fits") << fits << "." + fits + ".mervak-partial";
    }
    void partial_copy_names() {
        QFETCH(QString, name);
        QFETCH(QString, partial);
        const fs::path temp = fs::partial_copy_path(native("/out/sub/" + name));
        QCOMPARE(from_native_path(temp), "/out/sub/" + partial);
        // The limit counts bytes, not letters, so the native form is measured. The name made must
        // also be recognised again, or a leftover could not be told from a user's file.
        QVERIFY(temp.filename().native().size() <= 255);
        QVERIFY(fs::is_partial_copy_name(temp.filename().native()));
    }

    void partial_copy_name_form_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("partial");
        QTest::newRow("ours") << ".a.txt.mervak-partial" << true;
        QTest::newRow("no leading dot") << "a.txt.mervak-partial" << false;
        // The dot and the suffix are both there, but no name stands between them.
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
        // A folder that exists counts as success, unlike std::filesystem, which returns false when
        // it made nothing.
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
        // The flag decides whether links are followed: a dangling link is missing when followed
        // and present when looked at itself.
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
            // The code is checked too, since any other failure to open would also throw OsError.
            QVERIFY(fs::is_exists_error(e.code()));
        }
        auto g = fs::fs().open_append(native(p), false);
        g->write("two\r\n");
        g->close();
        QCOMPARE(t.read("run.jsonl"), QByteArray("one\r\ntwo\r\n"));
        t.symlink(t.path("target"), "link.jsonl");
        // An exclusive open must refuse the link itself; following it would create the file it
        // points to.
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
        // With O_NONBLOCK the reading end opens at once although nobody writes. The append open
        // then finds a reader, so the refusal has to come from the kind of the file.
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
        // The fake is never passed on: fs::fs() reaches it by itself. Errors are keyed by the full
        // path of the source, although rename_at gets a folder and a name.
        fake.rename_errors.insert(a, EXDEV);
        std::error_code ec;
        const fs::FolderHandle dir = fs::fs().open_folder(native(t.root()), ec);
        QVERIFY(dir.is_open());
        QVERIFY(!fs::fs().rename_at(dir, "a.txt", dir, "b.txt", ec));
        QCOMPARE(ec.value(), EXDEV);
        // A call that fails by injection is counted as well.
        QCOMPARE(fake.rename_calls, 1);
        QVERIFY(t.exists("a.txt"));
        QVERIFY(!t.exists("b.txt"));
        // Only writing fails here: the open succeeds first, as on a disk that fills up later.
        fake.append_write_errors.insert(t.path("log"), ENOSPC);
        auto f = fs::fs().open_append(native(t.path("log")), true);
        QVERIFY_THROWS_EXCEPTION(OsError, f->write("x"));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemChanges)
#include "test_file_system_changes.moc"
