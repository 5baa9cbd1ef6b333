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
Q_DECLARE_METATYPE(mervak::Standing)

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

    // A held folder follows its folder wherever it goes, so before an act the
    // run asks whether each folder on the way still stands under the name it
    // was reached by, up to the top's own path. One that moved is let go: the
    // next reach finds what bears its name now (or nothing).
    void a_folder_that_moved_is_told_and_let_go_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<Standing>("standing");
        QTest::addColumn<Reach>("after");
        QTest::addColumn<bool>("step_by_step");
        for (const bool step : {false, true}) {
            const char* way = step ? ", step by step" : ", openat2";
            auto row = [&](const char* name, const char* from, const char* to, Standing standing,
                           Reach after) {
                QTest::newRow(qPrintable(QString(name) + way))
                    << from << to << standing << after << step;
            };
            row("nothing moved", "", "", Standing::InPlace, Reach::Folder);
            row("the folder renamed", "root/a/b", "root/a/c", Standing::Moved, Reach::Missing);
            row("a folder above it moved out of the top", "root/a", "outside/a", Standing::Moved,
                Reach::Missing);
            row("another folder put in its place", "root/a", "root/old", Standing::Moved,
                Reach::Folder);
            row("the top renamed", "root", "root, renamed", Standing::TopMoved, Reach::Folder);
        }
    }
    void a_folder_that_moved_is_told_and_let_go() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(Standing, standing);
        QFETCH(Reach, after);
        QFETCH(bool, step_by_step);
        WithoutOpenat2 walk(step_by_step);
        TempTree t;
        t.mkdir("root/a/b");
        t.mkdir("outside");
        HeldFolders held = HeldFolders::open(t.path("root"));
        QVERIFY(held.reach({"a"}).ok());
        const auto b = held.reach({"a", "b"});
        QVERIFY(b.ok());
        QCOMPARE(held.standing(b), Standing::InPlace);
        if (!from.isEmpty()) {
            QVERIFY(QDir().rename(t.path(from), t.path(to)));
        }
        if (to == "root/old") {
            t.mkdir("root/a/b"); // a new folder of the same names
        }
        QCOMPARE(held.standing(b), standing);
        const auto again = held.reach({"a", "b"});
        QCOMPARE(again.kind, after);
        if (standing == Standing::Moved && again.ok()) {
            QVERIFY(again.folder->inode() != b.folder->inode()); // the one there now
            QCOMPARE(held.standing(again), Standing::InPlace);
        }
        if (standing == Standing::TopMoved) {
            QCOMPARE(held.top_standing(), Standing::TopMoved);
        }
    }

    // A folder held below a top (a duplicates folder in the folder cleaned)
    // stands where it was reached as long as its name in that top, and the
    // top's own path, still show it; made again in place, it stands again.
    void a_folder_held_below_a_top_stands_by_its_name_there() {
        TempTree t;
        t.mkdir("root/duplicates/sub");
        HeldFolders root = HeldFolders::open(t.path("root"));
        std::error_code ec;
        platform::FolderHandle h = platform::fs().open_folder_at(root.top(), "duplicates", ec);
        QVERIFY(h.is_open());
        HeldFolders duplicates(std::move(h), t.path("root/duplicates"), root, "duplicates");
        const auto sub = duplicates.make({"sub"});
        QVERIFY(sub.ok());
        HeldFolders::ActChecks act;
        QCOMPARE(root.standing(root.reach({}), &act), Standing::InPlace);
        QCOMPARE(duplicates.standing(sub, &act), Standing::InPlace);
        QCOMPARE(act.in_place.size(), std::size_t{3}); // the top looked at once
        QVERIFY(QDir().rename(t.path("root/duplicates"), t.path("root/old")));
        QCOMPARE(duplicates.standing(sub), Standing::TopMoved);
        QCOMPARE(duplicates.top_standing(), Standing::TopMoved);
        QCOMPARE(root.top_standing(), Standing::InPlace);
        t.mkdir("root/duplicates");
        h = platform::fs().open_folder_at(root.top(), "duplicates", ec);
        QVERIFY(h.is_open());
        duplicates = HeldFolders(std::move(h), t.path("root/duplicates"), root, "duplicates");
        const auto made = duplicates.make({"sub"});
        QVERIFY(made.made);
        QCOMPARE(duplicates.standing(made), Standing::InPlace);
        QVERIFY(QFileInfo(t.path("root/duplicates/sub")).isDir());
        QVERIFY(QDir().rename(t.path("root"), t.path("elsewhere")));
        QCOMPARE(duplicates.standing(made), Standing::TopMoved); // the top's path shows another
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
