#include "gui/workers/folder_walker.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace mervak;
using namespace mervak::test;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

struct WalkResult {
    QStringList files;
    QStringList links;
    SkipCounts skips;
    qint64 walked = 0;
};

WalkResult walk(const QStringList& roots, bool include_hidden = true, bool use_ignore_list = false,
                CancelTest cancel = {}) {
    WalkResult r;
    FolderWalker w({.skips = &r.skips,
                    .should_cancel = cancel ? cancel : [] { return false; },
                    .include_hidden = include_hidden,
                    .use_ignore_list = use_ignore_list});
    w.for_each_file(roots, [&](QString p, bool link) {
        if (link) {
            r.links << p;
        }
        r.files << std::move(p);
    });
    r.walked = w.directories_walked;
    return r;
}

} // namespace

class TestFolderWalker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void no_roots_no_files() {
        const auto r = walk({});
        QVERIFY(r.files.isEmpty());
        QCOMPARE(r.skips, SkipCounts{});
        QCOMPARE(r.walked, 0);
    }

    void pre_order_in_listing_order() {
        TempTree t;
        t.write("a", "1");
        t.write("X/p", "1");
        t.write("b", "1");
        t.write("Y/q", "1");
        t.write("X/Z/deep", "1");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {"a", "X", "b", "Y"});
        const auto r = walk({t.root()});
        QCOMPARE(r.files, QStringList({t.path("a"), t.path("b"), t.path("X/p"), t.path("X/Z/deep"),
                                       t.path("Y/q")}));
        QCOMPARE(r.walked, 4);
    }

    void same_root_in_other_written_forms_is_walked_once() {
        TempTree t;
        t.write("f", "1");
        t.symlink(t.root(), "alias");
        const QString cwd_relative = QDir::current().relativeFilePath(t.root());
        const auto r = walk({t.root() + "//", t.root() + "/.", cwd_relative, t.path("alias")});
        QCOMPARE(r.files, QStringList({t.path("f")}));
        QCOMPARE(r.walked, 1);
    }

    void letter_case_makes_another_root_here() {
        TempTree t;
        t.write("Photos/a", "1");
        t.write("photos/b", "1");
        const auto r = walk({t.path("Photos"), t.path("photos")});
        QCOMPARE(r.files, QStringList({t.path("Photos/a"), t.path("photos/b")}));
    }

    void nested_roots_come_out_once_under_their_own_root() {
        TempTree t;
        t.write("A/top", "1");
        t.write("A/B/inner", "1");
        const auto outer_first = walk({t.path("A"), t.path("A/B")});
        QCOMPARE(outer_first.files, QStringList({t.path("A/top"), t.path("A/B/inner")}));
        const auto inner_first = walk({t.path("A/B"), t.path("A")});
        QCOMPARE(inner_first.files, QStringList({t.path("A/B/inner"), t.path("A/top")}));
        QCOMPARE(inner_first.skips, SkipCounts{});
    }

    void inner_root_is_walked_even_when_hidden() {
        TempTree t;
        t.write("A/.hidden/h", "1");
        const auto r = walk({t.path("A"), t.path("A/.hidden")}, false);
        QCOMPARE(r.files, QStringList({t.path("A/.hidden/h")}));
        QCOMPARE(r.skips.hidden_items, 0);
    }

    void a_hidden_root_is_walked() {
        TempTree t;
        t.write(".hid/x", "1");
        const auto r = walk({t.path(".hid")}, false);
        QCOMPARE(r.files, QStringList({t.path(".hid/x")}));
    }

    // A duplicates folder holds what was moved aside: given as a root (a reference
    // folder, say) it stands for no copy of anything.
    void a_root_that_holds_the_note_is_never_listed_data() {
        QTest::addColumn<bool>("inner");
        QTest::newRow("given alone") << false;
        QTest::newRow("inside another root") << true;
    }
    void a_root_that_holds_the_note_is_never_listed() {
        QFETCH(bool, inner);
        TempTree t;
        t.write("A/dup/" + NOTE, "note");
        t.write("A/dup/moved", "1");
        t.write("A/top", "1");
        const QStringList roots =
            inner ? QStringList{t.path("A"), t.path("A/dup")} : QStringList{t.path("A/dup")};
        const auto r = walk(roots);
        QCOMPARE(r.files, inner ? QStringList{t.path("A/top")} : QStringList{});
        QCOMPARE(r.skips.mervak_folders, QStringList{t.path("A/dup")});
        QCOMPARE(r.walked, inner ? 1 : 0);
    }

    // Two names of one file (hard links) are one file: moving one aside would
    // free nothing. The first name the walk reaches stands.
    void names_of_one_file_come_out_once_data() {
        QTest::addColumn<QStringList>("names"); // the first is the file, the rest its links
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("stands");
        QTest::newRow("in one folder, listed g first")
            << QStringList{"A/f", "A/g"} << QStringList{"A"} << "A/g";
        QTest::newRow("a folder's own files before its subfolders")
            << QStringList{"A/sub/f", "A/g"} << QStringList{"A"} << "A/g";
        QTest::newRow("in two roots")
            << QStringList{"A/f", "B/g"} << QStringList{"A", "B"} << "A/f";
        QTest::newRow("in two roots, given the other way")
            << QStringList{"A/f", "B/g"} << QStringList{"B", "A"} << "B/g";
        QTest::newRow("three names")
            << QStringList{"A/f", "A/sub/g", "B/h"} << QStringList{"A", "B"} << "A/f";
    }
    void names_of_one_file_come_out_once() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, roots);
        QFETCH(QString, stands);
        TempTree t;
        t.write(names.first(), "one file");
        for (const QString& name : names.mid(1)) {
            t.mkdir(QFileInfo(t.path(name)).path().mid(t.root().size() + 1));
            QCOMPARE(::link(QFile::encodeName(t.path(names.first())).constData(),
                            QFile::encodeName(t.path(name)).constData()),
                     0);
        }
        t.write("A/other", "one file"); // the same bytes, another file: it stays
        FakeFileSystem fake;            // a fixed listing order: g before f
        fake.listing_order.insert(t.path("A"), {"g", "sub", "f", "other"});
        QStringList given;
        for (const QString& root : roots) {
            given << t.path(root);
        }
        const auto r = walk(given);
        QStringList expected{t.path(stands), t.path("A/other")};
        QStringList files = r.files;
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
        QCOMPARE(r.skips, SkipCounts{});
    }

    // A folder mounted a second time (mount --bind) is walked once, under the path
    // the walk reaches first; nothing of its second path is counted.
    void a_folder_mounted_twice_is_walked_once_data() {
        QTest::addColumn<QString>("mounted"); // the folder mounted again
        QTest::addColumn<QString>("at");      // where
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("walked");
        QTest::newRow("the tree inside itself")
            << "T"
            << "T/x" << QStringList{"T"} << QStringList{"T/f", "T/a/g"} << qint64(2);
        QTest::newRow("beside itself")
            << "T/a"
            << "T/x" << QStringList{"T"} << QStringList{"T/f", "T/a/g"} << qint64(2);
        QTest::newRow("as a second root")
            << "T/a"
            << "T/x" << QStringList{"T/a", "T/x"} << QStringList{"T/a/g"} << qint64(1);
        QTest::newRow("as a second root, given first")
            << "T/a"
            << "T/x" << QStringList{"T/x", "T"} << QStringList{"T/x/g", "T/f"} << qint64(2);
        QTest::newRow("a root inside a mount of it")
            << "T"
            << "T/x" << QStringList{"T/x/a", "T"} << QStringList{"T/x/a/g", "T/f"} << qint64(2);
    }
    void a_folder_mounted_twice_is_walked_once() {
        QFETCH(QString, mounted);
        QFETCH(QString, at);
        QFETCH(QStringList, roots);
        QFETCH(QStringList, files);
        QFETCH(qint64, walked);
        TempTree t;
        t.write("T/f", "1");
        t.write("T/a/g", "2");
        t.write("T/a/.hid/h", "3");
        t.write("T/a/dup/" + NOTE, "note");
        t.mkdir("T/x");
        FakeFileSystem fake; // the mounted folder's first path is listed first
        fake.listing_order.insert(t.path("T"), {"f", "a", "x"});
        BindMount mount(t.path(mounted), t.path(at));
        if (!mount.ok()) {
            QSKIP(qPrintable(mount.why()));
        }
        QStringList given;
        for (const QString& root : roots) {
            given << t.path(root);
        }
        const auto r = walk(given, false);
        QStringList expected;
        for (const QString& f : files) {
            expected << t.path(f);
        }
        QCOMPARE(r.files, expected);
        QCOMPARE(r.walked, walked);
        // What the folder holds is counted once, under the path that stands.
        QCOMPARE(r.skips.hidden_items, 1);
        QCOMPARE(r.skips.mervak_folders.size(), 1);
        QVERIFY(r.skips.unopened_folders.isEmpty());
    }

    // A link to a file the walk has listed is no copy of it; the file itself,
    // under its own name, always comes out.
    void a_link_to_a_listed_file_is_left_out() {
        TempTree t;
        t.write("A/f", "1");
        t.symlink(t.path("A/f"), "A/link_after");
        t.symlink(t.path("A/f"), "A/link_before");
        t.symlink(t.path("A/f"), "A/another_link_before");
        FakeFileSystem fake;
        fake.listing_order.insert(t.path("A"),
                                  {"link_before", "another_link_before", "f", "link_after"});
        const auto r = walk({t.path("A")});
        // The first link is listed (the grouping then keeps the file, not it).
        QCOMPARE(r.files, QStringList({t.path("A/link_before"), t.path("A/f")}));
    }

    void links_inside_roots() {
        TempTree t;
        t.write("real/f", "1");
        t.write("root/file", "1");
        t.symlink(t.path("real"), "root/dirlink");
        t.symlink(t.path("real/f"), "root/filelink");
        t.symlink(t.path("nowhere"), "root/dangling");
        FakeFileSystem fake;
        fake.listing_order.insert(t.path("root"), {"file", "dirlink", "filelink", "dangling"});
        const auto r = walk({t.path("root")});
        QCOMPARE(r.files, QStringList({t.path("root/file"), t.path("root/filelink"),
                                       t.path("root/dangling")}));
        QCOMPARE(r.links, QStringList({t.path("root/filelink"), t.path("root/dangling")}));
        QCOMPARE(r.skips, SkipCounts{});
        // A root given through a link is walked through it.
        const auto through = walk({t.path("root/dirlink")});
        QCOMPARE(through.files, QStringList({t.path("root/dirlink/f")}));
    }

    void junction_inside_a_root_is_not_entered() {
        TempTree t;
        t.write("root/j/inside", "1");
        FakeFileSystem fake;
        fake.junctions.insert(t.path("root/j"));
        fake.entries_without_flags.insert(t.path("root/j"));
        const auto r = walk({t.path("root")});
        QVERIFY(r.files.isEmpty());
        QCOMPARE(r.skips, SkipCounts{});
    }

    void filters_and_their_counts_data() {
        QTest::addColumn<bool>("include_hidden");
        QTest::addColumn<bool>("use_ignore_list");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("ignored");
        QTest::addColumn<qint64>("hidden");
        QTest::newRow("everything")
            << true << false << QStringList{".DS_Store", ".dot", "Thumbs.db", "keep"} << qint64(0)
            << qint64(0);
        QTest::newRow("ignore list")
            << true << true << QStringList{".dot", "keep"} << qint64(2) << qint64(0);
        QTest::newRow("hidden") << false << false << QStringList{"Thumbs.db", "keep"} << qint64(0)
                                << qint64(3);
        QTest::newRow("both: ignored wins")
            << false << true << QStringList{"keep"} << qint64(2) << qint64(2);
    }
    void filters_and_their_counts() {
        QFETCH(bool, include_hidden);
        QFETCH(bool, use_ignore_list);
        QFETCH(QStringList, files);
        QFETCH(qint64, ignored);
        QFETCH(qint64, hidden);
        TempTree t;
        for (const char* n :
             {".DS_Store", ".dot", "Thumbs.db", "keep", "about THIS folder - mervak.TXT"}) {
            t.write(n, "1");
        }
        t.write(".hiddendir/x", "1");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {".DS_Store", ".dot", "Thumbs.db", "keep",
                                             "about THIS folder - mervak.TXT", ".hiddendir"});
        const auto r = walk({t.root()}, include_hidden, use_ignore_list);
        QStringList expected;
        for (const QString& f : files) {
            expected << t.path(f);
        }
        if (include_hidden) {
            expected << t.path(".hiddendir/x");
        }
        QCOMPARE(r.files, expected);
        QCOMPARE(r.skips.ignored_files, ignored);
        QCOMPARE(r.skips.hidden_items, hidden);
    }

    void hidden_marked_folder_counts_as_hidden_only() {
        TempTree t;
        t.write(".dup/" + NOTE, "note");
        t.write(".dup/x", "1");
        const auto r = walk({t.root()}, false);
        QCOMPARE(r.skips.hidden_items, 1);
        QVERIFY(r.skips.mervak_folders.isEmpty());
    }

    void duplicates_folders_are_passed_over_and_listed() {
        TempTree t;
        t.write("duplicates/" + NOTE, "note");
        t.write("duplicates/moved", "1");
        t.write("kept", "1");
        const auto r = walk({t.root()});
        QCOMPARE(r.files, QStringList({t.path("kept")}));
        QCOMPARE(r.skips.mervak_folders, QStringList({t.path("duplicates")}));
    }

    void unopened_folders_are_recorded_once() {
        TempTree t;
        t.write("ok/f", "1");
        t.write("locked/g", "1");
        t.write("plainfile", "1");
        FakeFileSystem fake;
        fake.list_errors.insert(t.path("locked"), EACCES);
        const auto r = walk({t.root(), t.path("missing"), t.path("plainfile")});
        QCOMPARE(r.skips.unopened_folders,
                 QStringList({t.path("locked"), t.path("missing"), t.path("plainfile")}));
        QVERIFY(r.files.contains(t.path("ok/f")));
        QVERIFY(!r.files.contains(t.path("locked/g")));
        QCOMPARE(r.walked, 2); // root and ok
    }

    void folder_named_without_utf8_is_not_entered() {
        TempTree t;
        const QByteArray bad = t.root().toUtf8() + "/bad\xff";
        QCOMPARE(::mkdir(bad.constData(), 0755), 0);
        const auto r = walk({t.root()});
        QVERIFY(r.files.isEmpty());
        QCOMPARE(r.skips.unopened_folders.size(), 1);
    }

    void a_leading_byte_order_mark_is_part_of_the_name() {
        TempTree t;
        const QString bom(QChar(0xFEFF));
        t.write("report.txt", "plain");
        t.write(bom + "report.txt", "marked");
        t.write(bom + "/inner.txt", "inside");
        SkipCounts skips;
        FolderWalker w({.skips = &skips, .should_cancel = [] { return false; }});
        FolderWalker::Walk walk = w.file_paths({t.root()});
        QStringList files;
        // A walk that re-enters its own folder never ends: stop well past the tree.
        while (auto p = walk.next()) {
            files << *p;
            QVERIFY2(files.size() < 50, "the walk re-entered a folder it was in");
        }
        QStringList expected{t.path(bom + "/inner.txt"), t.path(bom + "report.txt"),
                             t.path("report.txt")};
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
        QCOMPARE(w.directories_walked, 2);
    }

    void nothing_is_read_before_the_first_item() {
        TempTree t;
        t.write("f", "1");
        SkipCounts skips;
        FakeFileSystem fake;
        FolderWalker w({.skips = &skips, .should_cancel = [] { return false; }});
        auto seq = w.file_paths({t.path("missing"), t.root()});
        QCOMPARE(w.directories_walked, 0);
        QVERIFY(skips.unopened_folders.isEmpty());
        QCOMPARE(fake.status_calls, 0);
        QCOMPARE(seq.next(), std::optional<QString>(t.path("f")));
        QCOMPARE(skips.unopened_folders.size(), 1);
    }

    void cancel_before_the_first_item() {
        TempTree t;
        t.write("f", "1");
        const auto r = walk({t.root()}, true, false, [] { return true; });
        QVERIFY(r.files.isEmpty());
        QCOMPARE(r.walked, 0);
    }

    void cancel_between_files_ends_at_once() {
        TempTree t;
        t.write("a", "1");
        t.write("b", "1");
        t.write(".hidden_dir/x", "1");
        t.write("dup/" + NOTE, "n");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {"a", ".hidden_dir", "dup", "b"});
        bool stop = false;
        SkipCounts skips;
        FolderWalker w(
            {.skips = &skips, .should_cancel = [&] { return stop; }, .include_hidden = false});
        auto seq = w.file_paths({t.root()});
        QCOMPARE(seq.next(), std::optional<QString>(t.path("a")));
        stop = true;
        QCOMPARE(seq.next(), std::nullopt);
        QCOMPARE(seq.next(), std::nullopt);
        QCOMPARE(skips, SkipCounts{}); // the subfolders were never examined
    }

    void names_with_newlines_and_odd_characters() {
        TempTree t;
        const QStringList names{"line\nbreak.txt", "tab\there", "  spaced  ",
                                QString::fromUtf8("ünï😀")};
        for (const QString& n : names) {
            t.write("d/" + n, "1");
        }
        const auto r = walk({t.root()});
        QCOMPARE(r.files.size(), names.size());
        for (const QString& n : names) {
            QVERIFY(r.files.contains(t.path("d/" + n)));
        }
    }

    void path_longer_than_the_system_allows_is_recorded_not_fatal_data() {
        QTest::addColumn<bool>("two_roots");
        QTest::newRow("one root") << false;
        QTest::newRow("two roots") << true;
    }
    void path_longer_than_the_system_allows_is_recorded_not_fatal() {
        QFETCH(bool, two_roots);
        TempTree t;
        // Build the chain with *at() calls: the full path outgrows PATH_MAX.
        const std::string part(200, 'n');
        int fd = ::open(t.root().toUtf8().constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        for (int i = 0; i < 25; ++i) {
            QCOMPARE(::mkdirat(fd, part.c_str(), 0755), 0);
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
        }
        ::close(::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644));
        ::close(fd);
        t.write("near.txt", "1");
        TempTree other;
        other.write("o.txt", "1");
        QStringList roots{t.root()};
        if (two_roots) {
            roots << other.root();
        }
        const auto r = walk(roots);
        QVERIFY(r.files.contains(t.path("near.txt")));
        QCOMPARE(r.files.contains(other.path("o.txt")), two_roots);
        QCOMPARE(r.skips.unopened_folders.size(), 1);
        QVERIFY(r.skips.unopened_folders.first().size() > 4096);
        // The temporary folder's own clean-up works by full paths; rm works by handles.
        const QByteArray cleanup = "rm -rf '" + t.path(QString::fromStdString(part)).toUtf8() + "'";
        QCOMPARE(std::system(cleanup.constData()), 0);
    }

    // With several roots, a subfolder is told from another root by its parent's
    // resolved path and its own name: nothing below a root is resolved.
    void several_roots_resolve_only_the_roots() {
        TempTree t;
        for (int i = 0; i < 40; ++i) {
            t.write(QString("A/d%1/e/f.txt").arg(i), "1");
            t.write(QString("B/d%1/f.txt").arg(i), "1");
        }
        t.write("A/inner/x.txt", "1");
        t.symlink(t.path("A/inner"), "to_inner");
        FakeFileSystem fake;
        const auto r = walk({t.path("A"), t.path("B"), t.path("to_inner")});
        QCOMPARE(fake.resolve_calls, 3);
        QCOMPARE(r.files.size(), 81);
        // The inner root, given through a link, comes out once, under its own form.
        QCOMPARE(r.files.filter("x.txt"), QStringList{t.path("to_inner/x.txt")});
    }

    void deep_tree_does_not_recurse() {
        TempTree t;
        QString rel = "d";
        for (int i = 0; i < 300; ++i) {
            rel += "/d";
        }
        t.write(rel + "/leaf", "1");
        const auto r = walk({t.root()});
        QCOMPARE(r.files, QStringList({t.path(rel + "/leaf")}));
        QCOMPARE(r.walked, 302);
    }
};

QTEST_GUILESS_MAIN(TestFolderWalker)
#include "test_folder_walker.moc"
