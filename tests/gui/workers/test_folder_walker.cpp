#include "gui/workers/folder_walker.h"
#include "platform/folder_handle.h"
#include "platform/forwarding_file_system.h"
#include "support/fixtures.h"
#include "utils/executor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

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
    FolderWalker::Walk paths = w.file_paths(roots);
    while (auto p = paths.next()) {
        if (paths.last_was_link()) {
            r.links << *p;
        }
        r.files << std::move(*p);
    }
    r.walked = w.directories_walked;
    return r;
}

// One walk's whole outcome, the statuses it handed out included.
struct FullWalk {
    QStringList files;
    QStringList links;
    QList<qint64> sizes; // -1: no status
    QList<quint64> inodes;
    SkipCounts skips;
    qint64 walked = 0;
    friend bool operator==(const FullWalk&, const FullWalk&) = default;
};

FullWalk full_walk(const QStringList& roots, int listers, bool include_hidden,
                   bool use_ignore_list) {
    FullWalk r;
    FolderWalker w({.skips = &r.skips,
                    .should_cancel = [] { return false; },
                    .include_hidden = include_hidden,
                    .use_ignore_list = use_ignore_list,
                    .listers = listers});
    FolderWalker::Walk walk = w.file_paths(roots);
    while (auto p = walk.next()) {
        if (walk.last_was_link()) {
            r.links << *p;
        }
        const platform::Status* st = walk.last_status();
        r.sizes << (st ? st->size : -1);
        r.inodes << (st ? st->inode : 0);
        r.files << std::move(*p);
    }
    r.walked = w.directories_walked;
    return r;
}

// What a record says of its file, as one text per record.
QString record_text(const File& f) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(f.path())
        .arg(f.size ? QString::number(*f.size) : QStringLiteral("-"))
        .arg(f.modified ? QString::number(*f.modified, 'g', 17) : QStringLiteral("-"))
        .arg(f.device)
        .arg(f.inode)
        .arg(f.changed_ns)
        .arg(f.unreadable)
        .arg(f.listed_as_link);
}

// The records of a walk of paths, made from each path and status as handed out,
// or those of a walk of records.
QStringList walk_records(const QStringList& roots, int listers, bool records, SkipCounts& skips,
                         bool include_hidden, bool use_ignore_list) {
    FolderWalker w({.skips = &skips,
                    .should_cancel = [] { return false; },
                    .include_hidden = include_hidden,
                    .use_ignore_list = use_ignore_list,
                    .listers = listers});
    QStringList out;
    if (records) {
        FolderWalker::Walk walk = w.file_records(roots);
        while (auto f = walk.next_file()) {
            out << record_text(*f);
        }
        return out;
    }
    FolderWalker::Walk walk = w.file_paths(roots);
    FolderTexts folders;
    while (auto p = walk.next()) {
        File f(*p, walk.last_status(), &folders);
        f.listed_as_link = walk.last_was_link();
        out << record_text(f);
    }
    return out;
}

// The system's own file system, counting the listings asked of it from any thread.
class CountingFileSystem : public platform::ForwardingFileSystem {
public:
    CountingFileSystem() : ForwardingFileSystem(platform::native_file_system()) {
        platform::set_file_system_for_testing(this);
    }
    ~CountingFileSystem() override { platform::set_file_system_for_testing(nullptr); }
    std::atomic<int> listings{0};

    std::size_t list(const platform::path& dir, const platform::ListingOptions& options) override {
        ++listings;
        return inner().list(dir, options);
    }
    std::vector<platform::DirEntry> list_folder(const platform::FolderHandle& d) override {
        ++listings;
        return inner().list_folder(d);
    }
};

// A random tree of files, names of one file, links, hidden items, duplicates
// folders, names without a text form and a folder too deep to be opened.
// Answers the top of the folder chain too deep to be opened.
QString grow_random_tree(TempTree& t, quint32 seed) {
    QRandomGenerator rng(seed);
    QStringList folders{QString()};
    QStringList files;
    const int folder_count = 20 + int(rng.bounded(30));
    for (int i = 0; i < folder_count; ++i) {
        const QString parent = folders.at(int(rng.bounded(folders.size())));
        QString name = (rng.bounded(6) == 0 ? "." : "") + QString("d%1").arg(i);
        const QString rel = parent.isEmpty() ? name : parent + "/" + name;
        t.mkdir(rel);
        folders << rel;
        if (rng.bounded(10) == 0) {
            t.write(rel + "/" + NOTE, "note");
        }
    }
    for (int i = 0; i < 150; ++i) {
        const QString folder = folders.at(int(rng.bounded(folders.size())));
        const QString name = (rng.bounded(8) == 0 ? "." : "") + QString("f%1").arg(i) +
                             (rng.bounded(10) == 0 ? ".tmp" : "");
        const QString rel = folder.isEmpty() ? name : folder + "/" + name;
        t.write(rel, QByteArray::number(rng.bounded(5)));
        files << rel;
    }
    // A folder wide enough that its statuses are read in parts by every lister:
    // files (hidden and ignored ones among them), second names of files, links,
    // and folders that hold a file each.
    {
        const QString parent = folders.at(int(rng.bounded(folders.size())));
        const QString wide = (parent.isEmpty() ? QString() : parent + "/") + "wide";
        t.mkdir(wide);
        for (int i = 0; i < 1300; ++i) {
            const QString rel = wide + "/" + (rng.bounded(8) == 0 ? "." : "") +
                                QString("w%1").arg(i) + (rng.bounded(10) == 0 ? ".tmp" : "");
            if (i % 97 == 5) {
                t.mkdir(rel);
                t.write(rel + "/inside", "w");
            } else if (i % 89 == 7) {
                t.symlink(t.path(files.at(int(rng.bounded(files.size())))), rel);
            } else if (i % 83 == 9) {
                ::link(t.path(files.at(int(rng.bounded(files.size())))).toUtf8().constData(),
                       t.path(rel).toUtf8().constData());
            } else {
                t.write(rel, QByteArray::number(rng.bounded(5)));
            }
        }
    }
    for (int i = 0; i < 25; ++i) {
        const QString folder = folders.at(int(rng.bounded(folders.size())));
        const QString at = (folder.isEmpty() ? QString() : folder + "/") + QString("l%1").arg(i);
        switch (rng.bounded(4)) {
        case 0: // a second name of a file
            ::link(t.path(files.at(int(rng.bounded(files.size())))).toUtf8().constData(),
                   t.path(at).toUtf8().constData());
            break;
        case 1:
            t.symlink(t.path(files.at(int(rng.bounded(files.size())))), at);
            break;
        case 2:
            t.symlink(t.path(folders.at(int(rng.bounded(folders.size())))), at);
            break;
        default:
            t.symlink(t.path("nowhere"), at);
            break;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const QString folder = i == 0 ? QString() : folders.at(int(rng.bounded(folders.size())));
        const QByteArray base = t.path(folder).toUtf8();
        // A name that is no UTF-8, beside the name its text reads as.
        t.write((folder.isEmpty() ? QString() : folder + "/") + "bad" + QChar(0xFFFD) +
                    QString::number(i),
                "look-alike");
        ::close(::open((base + "/bad\xff" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT,
                       0644));
        ::mkdir((base + "/badd\xfe" + QByteArray::number(i)).constData(), 0755);
    }
    // A folder whose path outgrows what the system opens.
    const std::string part(200, 'n');
    int fd = ::open(t.path(folders.last()).toUtf8().constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < 22; ++i) {
        ::mkdirat(fd, part.c_str(), 0755);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) {
        ::close(::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644));
        ::close(fd);
    }
    return folders.last() + "/" + QString::fromStdString(part);
}

// Empties a tree that holds names without a text form and a chain too deep for
// full paths: the temporary folder's own clean-up works by full paths, rm by handles.
void remove_tree(const QString& root) {
    const QByteArray cleanup =
        "find '" + root.toUtf8() + "' -mindepth 1 -maxdepth 1 -exec rm -rf {} +";
    QCOMPARE(std::system(cleanup.constData()), 0);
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

    // Folders listed on several threads come out exactly as one thread listing
    // depth first hands them out: files, links, statuses, counts.
    void listing_ahead_changes_nothing_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("include_hidden");
        QTest::addColumn<bool>("use_ignore_list");
        QTest::addColumn<bool>("two_roots");
        for (quint32 seed = 1; seed <= 6; ++seed) {
            QTest::addRow("seed %u", seed)
                << seed << (seed % 2 == 0) << (seed % 3 == 0) << (seed > 4);
        }
    }
    void listing_ahead_changes_nothing() {
        QFETCH(quint32, seed);
        QFETCH(bool, include_hidden);
        QFETCH(bool, use_ignore_list);
        QFETCH(bool, two_roots);
        TempTree t;
        grow_random_tree(t, seed);
        // The tree inside itself and a subfolder beside itself, met again through mounts.
        t.write("plain/p", "2");
        t.mkdir("again");
        t.mkdir("inside");
        {
            BindMount beside(t.path("plain"), t.path("again"));
            BindMount inside(t.root(), t.path("inside"));
            if (!beside.ok() || !inside.ok()) {
                QSKIP(qPrintable(beside.why() + inside.why()));
            }
            QStringList roots{t.root()};
            if (two_roots) {
                roots = QStringList{t.path("again"), t.root(), t.path("plain")};
            }
            const FullWalk serial = full_walk(roots, 0, include_hidden, use_ignore_list);
            QVERIFY(serial.files.size() > 20);
            QVERIFY(!serial.skips.unopened_folders.isEmpty());
            QVERIFY(serial.skips.unreadable_files >= 1);
            for (int listers : {1, 4, 8}) {
                const FullWalk parallel =
                    full_walk(roots, listers, include_hidden, use_ignore_list);
                QCOMPARE(parallel.files, serial.files);
                QCOMPARE(parallel.links, serial.links);
                QCOMPARE(parallel.sizes, serial.sizes);
                QCOMPARE(parallel.inodes, serial.inodes);
                QCOMPARE(parallel.skips, serial.skips);
                QCOMPARE(parallel.walked, serial.walked);
            }
        }
        remove_tree(t.root());
    }

    // A walk of records hands out, in the same order, the records its caller would
    // have made from the paths and statuses of a walk of paths, whoever listed.
    void records_are_those_the_paths_make_data() { listing_ahead_changes_nothing_data(); }
    void records_are_those_the_paths_make() {
        QFETCH(quint32, seed);
        QFETCH(bool, include_hidden);
        QFETCH(bool, use_ignore_list);
        TempTree t;
        grow_random_tree(t, seed);
        t.write("gone-link-target", "x");
        t.symlink(t.path("gone-link-target"), "dangling");
        QVERIFY(QFile::remove(t.path("gone-link-target")));
        QVERIFY(::mkfifo(t.path("a-pipe").toUtf8().constData(), 0644) == 0);
        SkipCounts by_paths;
        const QStringList expected =
            walk_records({t.root()}, 0, false, by_paths, include_hidden, use_ignore_list);
        QVERIFY(expected.size() > 20);
        for (int listers : {0, 1, 8}) {
            SkipCounts by_records;
            QCOMPARE(walk_records({t.root()}, listers, true, by_records, include_hidden,
                                  use_ignore_list),
                     expected);
            QCOMPARE(by_records, by_paths);
        }
        remove_tree(t.root());
    }

    // A name that is no UTF-8 reads as its look-alike with U+FFFD: it never comes
    // out (the look-alike's own file comes out once) and counts as unreadable.
    void a_file_named_without_utf8_counts_as_unreadable() {
        TempTree t;
        t.write("bad" + QString(QChar(0xFFFD)), "look-alike");
        const QByteArray bad = t.root().toUtf8() + "/bad\xff";
        ::close(::open(bad.constData(), O_WRONLY | O_CREAT, 0644));
        const auto r = walk({t.root()});
        QCOMPARE(r.files, QStringList{t.path("bad" + QString(QChar(0xFFFD)))});
        QCOMPARE(r.skips.unreadable_files, 1);
        QCOMPARE(::unlink(bad.constData()), 0);
    }

    // The program's own folders (history, state, settings) are left out wherever a
    // walk meets them, as a root too, and counted as duplicates folders are.
    void the_programs_own_folders_are_left_out() {
        TempTree t;
        const QByteArray saved[] = {qgetenv("APPDATA"), qgetenv("LOCALAPPDATA"),
                                    qgetenv("XDG_CONFIG_HOME")};
        qputenv("APPDATA", t.path("home/.local/share").toUtf8());
        qputenv("LOCALAPPDATA", t.path("home/.local/state").toUtf8());
        qputenv("XDG_CONFIG_HOME", t.path("home/.config").toUtf8());
        t.write("home/.local/share/Mervak/runs/run-1.jsonl", "{}");
        t.write("home/.local/state/Mervak/mervak.log", "line");
        t.write("home/.local/state/Mervak/Updates/setup.bin", "bytes");
        t.write("home/.config/Mervak/Mervak.conf", "[General]");
        t.write("home/.config/other/kept.conf", "[General]");
        t.write("home/notes.txt", "mine");
        for (int listers : {0, 4}) {
            SkipCounts skips;
            FolderWalker w(
                {.skips = &skips, .should_cancel = [] { return false; }, .listers = listers});
            QStringList files;
            FolderWalker::Walk paths =
                w.file_paths({t.path("home"), t.path("home/.config/Mervak")});
            while (auto p = paths.next()) {
                files << *p;
            }
            files.sort();
            QCOMPARE(files, QStringList({t.path("home/.config/other/kept.conf"),
                                         t.path("home/notes.txt")}));
            QStringList passed = skips.mervak_folders;
            passed.sort();
            QCOMPARE(passed,
                     QStringList({t.path("home/.config/Mervak"), t.path("home/.local/share/Mervak"),
                                  t.path("home/.local/state/Mervak")}));
        }
        qputenv("APPDATA", saved[0]);
        qputenv("LOCALAPPDATA", saved[1]);
        qputenv("XDG_CONFIG_HOME", saved[2]);
    }

    // A folder listed ahead that the walk then passes over (met before through a
    // mount, or one of the program's own) is ahead of it no more: what its
    // listing and the listings below it found is off the count that bounds the
    // listing ahead, else the listers would stop for good once passed-over
    // folders had filled it.
    void a_folder_passed_over_is_no_longer_listed_ahead_data() {
        QTest::addColumn<bool>("mounted"); // else the program's own folder as a root
        QTest::newRow("met again through a mount") << true;
        QTest::newRow("the program's own folder, a root") << false;
    }
    void a_folder_passed_over_is_no_longer_listed_ahead() {
        QFETCH(bool, mounted);
        TempTree t;
        t.write("T/f", "1");
        for (int i = 0; i < 40; ++i) {
            t.write(QString("T/a/g%1").arg(i), "2");
            t.write(QString("T/a/sub/h%1").arg(i), "3");
            t.write(QString("state/Mervak/s%1").arg(i), "4");
        }
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", t.path("state").toUtf8());
        struct Restore {
            QByteArray value;
            ~Restore() { qputenv("LOCALAPPDATA", value); }
        } restore{saved};
        std::unique_ptr<BindMount> mount;
        QStringList roots{t.path("T")};
        if (mounted) {
            t.mkdir("T/x");
            mount = std::make_unique<BindMount>(t.path("T/a"), t.path("T/x"));
            if (!mount->ok()) {
                QSKIP(qPrintable(mount->why()));
            }
        } else {
            roots << t.path("state/Mervak");
        }
        CountingFileSystem counting;
        SkipCounts skips;
        FolderWalker w({.skips = &skips, .should_cancel = [] { return false; }, .listers = 4});
        FolderWalker::Walk walk = w.file_paths(roots);
        QCOMPARE(walk.next(), std::optional<QString>(t.path("T/f")));
        // Every folder listed ahead before the walk goes on: T, a, a/sub, and the
        // one passed over (x and x/sub when x is a again).
        QTRY_COMPARE(counting.listings.load(), mounted ? 5 : 4);
        QStringList files;
        while (auto p = walk.next()) {
            files << *p;
        }
        QCOMPARE(files.size(), 80);
        QVERIFY(files.filter(QStringLiteral("/T/a/")).size() == 80 ||
                files.filter(QStringLiteral("/T/x/")).size() == 80);
        QCOMPARE(walk.listed_ahead(), std::size_t(0));
        QCOMPARE(skips.mervak_folders.size(), mounted ? 0 : 1);
    }

    // A walk's records read their files from the folders their listings kept
    // open: a folder renamed between the walk and the reads still has its files
    // read, under the paths the walk gave them. Where no folder may be kept open,
    // the reads go by those paths and find nothing there.
    void records_read_from_their_listed_folders_data() {
        QTest::addColumn<int>("limit"); // folders kept open at most; -1: the system's bound
        QTest::addColumn<int>("readers");
        QTest::newRow("kept open, read on the calling thread") << -1 << 1;
        QTest::newRow("kept open, read by readers") << -1 << 4;
        QTest::newRow("none kept, read on the calling thread") << 0 << 1;
        QTest::newRow("none kept, read by readers") << 0 << 4;
    }
    void records_read_from_their_listed_folders() {
        QFETCH(int, limit);
        QFETCH(int, readers);
        platform::set_listed_folder_limit_for_testing(limit < 0 ? std::nullopt
                                                                : std::optional<int>(limit));
        struct Restore {
            ~Restore() { platform::set_listed_folder_limit_for_testing(std::nullopt); }
        } restore;
        TempTree t;
        t.write("A/one", "same bytes");
        t.write("A/sub/two", "same bytes");
        t.write(QString("A/sub/na") + QChar(0xEF) + "ve", "same bytes"); // Latin-1, two UTF-8 bytes
        t.write("A/sub/three", "other");
        t.write("A/sub/four", "a fourth"); // enough files for the folder to be kept open
        std::deque<File> records;
        SkipCounts skips;
        {
            FolderWalker w({.skips = &skips, .should_cancel = [] { return false; }, .listers = 2});
            FolderWalker::Walk walk = w.file_records({t.path("A")});
            while (auto f = walk.next_file()) {
                records.push_back(std::move(*f));
            }
        }
        QCOMPARE(records.size(), std::size_t(5));
        QVERIFY(QDir().rename(t.path("A/sub"), t.path("A/moved")));
        std::vector<File*> listed;
        for (File& f : records) {
            listed.push_back(&f);
        }
        const ContentGroups groups = group_files_with_identical_content(listed, {}, {}, readers);
        QStringList unreadable;
        for (const File& f : records) {
            if (f.unreadable) {
                unreadable << f.path();
            }
        }
        if (limit < 0) {
            QCOMPARE(groups.size(), std::size_t(1));
            QStringList paths;
            for (const File* f : groups.begin()->second) {
                paths << f->path();
            }
            paths.sort();
            QStringList expected{t.path("A/one"), t.path("A/sub/two"),
                                 t.path(QString("A/sub/na") + QChar(0xEF) + "ve")};
            expected.sort();
            QCOMPARE(paths, expected);
            QVERIFY(unreadable.isEmpty());
        } else {
            QVERIFY(groups.empty());
            unreadable.sort();
            QStringList expected{t.path("A/sub/two"),
                                 t.path(QString("A/sub/na") + QChar(0xEF) + "ve")};
            expected.sort();
            QCOMPARE(unreadable, expected);
        }
    }

    // A folder kept open for its records is let go of with the last of them: the
    // walk keeps no hold of its own past handing them out, so that the next
    // folders find room to be kept open too.
    void a_folder_is_let_go_of_with_its_last_record() {
        platform::set_listed_folder_limit_for_testing(1);
        struct Restore {
            ~Restore() { platform::set_listed_folder_limit_for_testing(std::nullopt); }
        } restore;
        TempTree t;
        for (int d = 0; d < 5; ++d) {
            for (int f = 0; f < 4; ++f) {
                t.write(QStringLiteral("A/d%1/f%2").arg(d).arg(f), "bytes");
            }
        }
        SkipCounts skips;
        FolderWalker w({.skips = &skips, .should_cancel = [] { return false; }, .listers = 0});
        FolderWalker::Walk walk = w.file_records({t.path("A")});
        int records = 0;
        while (auto f = walk.next_file()) {
            ++records;
            QVERIFY2(f->listed_folder() != -1, qPrintable(f->path()));
        } // each record goes before the next is handed out
        QCOMPARE(records, 20);
    }

    // Once a run has read what it reads, the folders its records keep open are
    // closed together, off the calling thread; the records still read, by path.
    void listed_folders_are_let_go_of_together() {
        const auto open_descriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .size();
        };
        TempTree t;
        for (int d = 0; d < 5; ++d) {
            for (int f = 0; f < 4; ++f) {
                t.write(QStringLiteral("A/d%1/f%2").arg(d).arg(f), QByteArray::number(d * 10 + f));
            }
        }
        wait_for_work_left_elsewhere(); // earlier folders let go of
        const qsizetype before = open_descriptors();
        SkipCounts skips;
        FolderWalker w({.skips = &skips, .should_cancel = [] { return false; }, .listers = 0});
        std::deque<File> records;
        {
            FolderWalker::Walk walk = w.file_records({t.path("A")});
            while (auto f = walk.next_file()) {
                records.push_back(std::move(*f));
            }
        }
        QCOMPARE(records.size(), std::size_t(20));
        for (const File& f : records) {
            QVERIFY2(f.listed_folder() != -1, qPrintable(f.path()));
        }
        QCOMPARE(open_descriptors(), before + 5);
        let_go_of_listed_folders(records);
        for (const File& f : records) {
            QCOMPARE(f.listed_folder(), std::intptr_t(-1));
        }
        wait_for_work_left_elsewhere();
        QCOMPARE(open_descriptors(), before);
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const File& f) { return f.path() == t.path("A/d4/f3"); });
        QVERIFY(it != records.end());
        QCOMPARE(it->content_hash(),
                 QString::fromLatin1(
                     QCryptographicHash::hash("43", QCryptographicHash::Sha256).toHex()));
    }

    // The walk's set of identities keeps each known one once, through its growth,
    // and never an unknown one.
    void an_identity_set_keeps_each_identity_once() {
        IdentitySet set;
        for (std::uint64_t i = 1; i <= 5000; ++i) {
            QVERIFY(set.insert({i % 7, i}));
        }
        for (std::uint64_t i = 1; i <= 5000; ++i) {
            QVERIFY(set.contains({i % 7, i}));
            QVERIFY(!set.insert({i % 7, i}));
            QVERIFY(!set.contains({i % 7 + 1, i}));
        }
        QVERIFY(set.insert({}));
        QVERIFY(set.insert({}));
        QVERIFY(!set.contains({}));
    }

    // A cancel ends a walk whose folders are being listed ahead at once: nothing
    // more comes out and no folder is listed after the end.
    void cancel_while_listing_ahead() {
        TempTree t;
        for (int i = 0; i < 400; ++i) {
            for (int j = 0; j < 10; ++j) {
                t.write(QString("d%1/e%2/f").arg(i).arg(j), "1");
            }
        }
        CountingFileSystem counting;
        std::atomic<bool> stop{false};
        SkipCounts skips;
        FolderWalker w(
            {.skips = &skips, .should_cancel = [&] { return stop.load(); }, .listers = 4});
        FolderWalker::Walk walk = w.file_paths({t.root()});
        for (int i = 0; i < 100; ++i) {
            QVERIFY(walk.next().has_value());
        }
        // How soon it ends is a bench figure (mervak-bench walk --cancel-after).
        stop = true;
        QCOMPARE(walk.next(), std::nullopt);
        const int listed = counting.listings.load();
        qInfo("the walk ended with %d of 4401 folders listed", listed);
        QCOMPARE(walk.next(), std::nullopt);
        QCOMPARE(counting.listings.load(), listed); // every lister has stopped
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
