#include "gui/workers/held_folders.h"

#include "platform/folder_handle.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstdio>

using namespace mervak;
using namespace mervak::test;

Q_DECLARE_METATYPE(mervak::Reach)

namespace {

// Lets the step-by-step walk stand in for openat2 while alive.
struct WithoutOpenat2 {
    explicit WithoutOpenat2(bool on) : on_(on) { platform::set_openat2_missing_for_testing(on); }
    ~WithoutOpenat2() { platform::set_openat2_missing_for_testing(false); }
    bool on_;
};

} // namespace

class TestHeldFolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void what_stands_on_the_way_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<Reach>("kind");
        QTest::addColumn<bool>("step_by_step");
        for (const bool step : {false, true}) {
            const char* way = step ? ", step by step" : ", openat2";
            auto row = [&](const char* name, const char* relative, Reach kind) {
                QTest::newRow(qPrintable(QString(name) + way)) << relative << kind << step;
            };
            row("a folder", "sub", Reach::Folder);
            row("a deeper folder", "sub/deeper", Reach::Folder);
            row("a missing folder", "gone", Reach::Missing);
            row("below a missing folder", "gone/deeper", Reach::Missing);
            row("a link to a folder", "folder_link", Reach::Link);
            row("below a link", "folder_link/inner", Reach::Link);
            row("a dangling link", "sub/dangling", Reach::Link);
            row("a file", "sub/file.txt", Reach::NotAFolder);
            row("below a file", "sub/file.txt/x", Reach::NotAFolder);
        }
    }
    void what_stands_on_the_way() {
        QFETCH(QString, relative);
        QFETCH(Reach, kind);
        QFETCH(bool, step_by_step);
        TempTree t;
        t.write("root/sub/file.txt", "data");
        t.mkdir("root/sub/deeper");
        t.mkdir("outside/inner");
        t.symlink(t.path("nowhere"), "root/sub/dangling");
        t.symlink(t.path("outside"), "root/folder_link");
        WithoutOpenat2 walk(step_by_step);
        HeldFolders held = HeldFolders::open(t.path("root"));
        const HeldFolders::Reached r = held.reach(relative.split(u'/'));
        QCOMPARE(r.kind, kind);
        QCOMPARE(r.ok(), r.folder != nullptr);
        if (r.ok()) {
            QCOMPARE(r.folder->shown_path(), to_native_path(t.path("root/" + relative)));
        }
    }

    // The folder's own path may pass a link: that is where the user put it.
    void a_link_in_the_folders_own_path_is_followed() {
        TempTree t;
        t.mkdir("real/sub");
        t.symlink(t.path("real"), "via");
        HeldFolders held = HeldFolders::open(t.path("via"));
        QVERIFY(held.reach({"sub"}).ok());
        QCOMPARE(held.shown(), t.path("via"));
        QVERIFY_THROWS_EXCEPTION(OsError, HeldFolders::open(t.path("none")));
    }

    // What the run holds stays what it holds: renamed, its entries are reached
    // where they went; swapped for a link, nothing is reached through the link.
    void a_held_folder_is_the_folder_not_its_name() {
        TempTree t;
        t.write("root/sub/a.txt", "a");
        t.write("outside/a.txt", "outside");
        HeldFolders held = HeldFolders::open(t.path("root"));
        const auto sub = held.reach({"sub"});
        QVERIFY(sub.ok());
        QVERIFY(QDir().rename(t.path("root/sub"), t.path("root/moved")));
        t.symlink(t.path("outside"), "root/sub");
        platform::Status st;
        std::error_code ec;
        QVERIFY(platform::fs().status_at(*sub.folder, "a.txt", st, ec));
        QCOMPARE(st.size, 1); // the held folder's file, not the one the link reaches
        held.forget({"sub"});
        QCOMPARE(held.reach({"sub"}).kind, Reach::Link);
        QVERIFY(QDir().rename(t.path("root"), t.path("renamed")));
        QVERIFY(held.reach({"moved"}).ok()); // the root is held, not its name
    }

    void the_way_is_made_one_real_folder_at_a_time_data() {
        QTest::addColumn<bool>("step_by_step");
        QTest::newRow("openat2") << false;
        QTest::newRow("step by step") << true;
    }
    void the_way_is_made_one_real_folder_at_a_time() {
        QFETCH(bool, step_by_step);
        WithoutOpenat2 walk(step_by_step);
        TempTree t;
        t.mkdir("root/a");
        HeldFolders held = HeldFolders::open(t.path("root"));
        const auto made = held.make({"a", "b", "c"});
        QVERIFY(made.ok());
        QVERIFY(made.made);
        QVERIFY(QFileInfo(t.path("root/a/b/c")).isDir());
        const auto again = held.make({"a", "b", "c"});
        QVERIFY(again.ok());
        QVERIFY(!again.made);
    }

    void no_folder_is_made_through_a_link_or_a_file() {
        TempTree t;
        t.mkdir("root/sub");
        t.mkdir("outside");
        t.symlink(t.path("outside"), "root/sub/way");
        t.write("root/file", "f");
        HeldFolders held = HeldFolders::open(t.path("root"));
        QCOMPARE(held.make({"sub", "way", "deeper"}).kind, Reach::Link);
        QVERIFY(QDir(t.path("outside")).isEmpty());
        QCOMPARE(held.make({"file", "deeper"}).kind, Reach::NotAFolder);
        QCOMPARE(t.read("root/file"), QByteArray("f"));
    }

    void a_folder_that_cannot_be_made_throws() {
        TempTree t;
        t.mkdir("root");
        FakeFileSystem fake;
        fake.mkdir_errors.insert(t.path("root/a"), EACCES);
        HeldFolders held = HeldFolders::open(t.path("root"));
        QVERIFY_THROWS_EXCEPTION(OsError, held.make({"a", "b"}));
        QVERIFY(!t.exists("root/a"));
    }

    // Reaching a folder does not open the whole way again for every file: a few
    // folders stay held, and never more than a few.
    void folders_reached_stay_held_a_while() {
        TempTree t;
        for (int i = 0; i < 40; ++i) {
            t.mkdir(QString("root/f%1/inner").arg(i));
        }
        HeldFolders held = HeldFolders::open(t.path("root"));
        const auto first = held.reach({"f0", "inner"});
        QVERIFY(first.ok());
        QCOMPARE(held.reach({"f0", "inner"}).folder, first.folder);
        for (int i = 1; i < 40; ++i) {
            QVERIFY(held.reach({QString("f%1").arg(i), "inner"}).ok());
        }
        QVERIFY(held.reach({"f0", "inner"}).folder != first.folder); // let go meanwhile
    }

    void the_marker_note_is_written_once() {
        TempTree t;
        t.mkdir("d");
        HeldFolders held = HeldFolders::open(t.path("d"));
        write_marker_at(held.top(), held.shown());
        const QString note = "d/" + QString::fromUtf16(MARKER_FILE_NAME);
        const QByteArray written = t.read(note);
        QVERIFY(written.contains("Mervak moved these files here"));
        t.write(note, "edited");
        LogCapture log;
        write_marker_at(held.top(), held.shown());
        QCOMPARE(t.read(note), QByteArray("edited"));
        QVERIFY(log.messages().isEmpty()); // an existing note is no failure
    }
};

QTEST_GUILESS_MAIN(TestHeldFolders)
#include "test_held_folders.moc"
