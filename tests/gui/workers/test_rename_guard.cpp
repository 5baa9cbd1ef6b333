#include "gui/workers/rename_guard.h"

#include "support/fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace mervak;
using namespace mervak::test;

Q_DECLARE_METATYPE(mervak::PlaceKind)

class TestRenameGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void what_stands_at_a_place_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<PlaceKind>("kind");
        QTest::addColumn<bool>("way_exists");
        QTest::newRow("a file") << "sub/file.txt" << PlaceKind::RegularFile << true;
        QTest::newRow("a folder") << "sub" << PlaceKind::Folder << true;
        QTest::newRow("nothing, the way there") << "sub/new.txt" << PlaceKind::Nothing << true;
        QTest::newRow("nothing, the way missing")
            << "gone/deeper/new.txt" << PlaceKind::Nothing << false;
        QTest::newRow("a link to a file") << "sub/file_link" << PlaceKind::Link << true;
        QTest::newRow("a dangling link") << "sub/dangling" << PlaceKind::Link << true;
        QTest::newRow("a link to a folder") << "folder_link" << PlaceKind::Link << true;
        QTest::newRow("a link on the way")
            << "folder_link/secret.txt" << PlaceKind::LinkOnTheWay << false;
        QTest::newRow("a missing place behind a link")
            << "folder_link/new.txt" << PlaceKind::LinkOnTheWay << false;
        QTest::newRow("a file on the way") << "sub/file.txt/x" << PlaceKind::FileOnTheWay << false;
        QTest::newRow("a pipe") << "sub/pipe" << PlaceKind::Other << true;
        QTest::newRow("climbing out")
            << "sub/../outside/secret.txt" << PlaceKind::NotBelow << false;
        QTest::newRow("a dot part") << "./sub/file.txt" << PlaceKind::NotBelow << false;
        QTest::newRow("nothing at all") << "" << PlaceKind::NotBelow << false;
    }
    void what_stands_at_a_place() {
        QFETCH(QString, relative);
        QFETCH(PlaceKind, kind);
        QFETCH(bool, way_exists);
        TempTree t;
        t.write("root/sub/file.txt", "data");
        t.write("outside/secret.txt", "secret");
        t.symlink(t.path("root/sub/file.txt"), "root/sub/file_link");
        t.symlink(t.path("nowhere"), "root/sub/dangling");
        t.symlink(t.path("outside"), "root/folder_link");
        QVERIFY(make_fifo(t.path("root/sub/pipe")));
        const QStringList parts = relative.isEmpty() ? QStringList() : relative.split(u'/');
        const Place place = look_below(t.path("root"), parts);
        QCOMPARE(place.kind, kind);
        QCOMPARE(place.way_exists, way_exists);
        if (kind != PlaceKind::NotBelow) {
            QCOMPARE(place.path, t.path("root/" + relative));
        }
        if (kind == PlaceKind::RegularFile) {
            QCOMPARE(place.status.size, 4);
        }
    }

    // The root's own path may pass a link: that is where the user put it.
    void a_link_in_the_folders_own_path_is_followed() {
        TempTree t;
        t.write("real/sub/file.txt", "data");
        t.symlink(t.path("real"), "via");
        const Place place = look_below(t.path("via"), {"sub", "file.txt"});
        QCOMPARE(place.kind, PlaceKind::RegularFile);
    }

    void the_way_is_made_one_real_folder_at_a_time() {
        TempTree t;
        t.mkdir("root");
        const Place place = make_way(t.path("root"), {"a", "b", "c.txt"});
        QCOMPARE(place.kind, PlaceKind::Nothing);
        QVERIFY(place.way_exists);
        QVERIFY(QFileInfo(t.path("root/a/b")).isDir());
        QVERIFY(!t.exists("root/a/b/c.txt"));

        const Place folder = make_way(t.path("root"), {"x", "y"}, true);
        QCOMPARE(folder.kind, PlaceKind::Folder);
        QVERIFY(QFileInfo(t.path("root/x/y")).isDir());
    }

    void no_folder_is_made_through_a_link() {
        TempTree t;
        t.mkdir("root/sub");
        t.mkdir("outside");
        t.symlink(t.path("outside"), "root/sub/way");
        const Place place = make_way(t.path("root"), {"sub", "way", "deeper", "x.txt"});
        QCOMPARE(place.kind, PlaceKind::LinkOnTheWay);
        QVERIFY(QDir(t.path("outside")).isEmpty());

        t.write("root/file", "f");
        const Place blocked = make_way(t.path("root"), {"file", "deeper", "x"}, true);
        QCOMPARE(blocked.kind, PlaceKind::FileOnTheWay);
        QCOMPARE(t.read("root/file"), QByteArray("f"));
    }

    void a_folder_that_cannot_be_made_throws() {
        TempTree t;
        t.mkdir("root");
        FakeFileSystem fake;
        fake.mkdir_errors.insert(t.path("root/a"), EACCES);
        QVERIFY_THROWS_EXCEPTION(OsError, make_way(t.path("root"), {"a", "b.txt"}));
    }
};

QTEST_GUILESS_MAIN(TestRenameGuard)
#include "test_rename_guard.moc"
