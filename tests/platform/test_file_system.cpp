/*
 * Exercises platform::fs() on real entries, in a temporary tree for each test: listings, statuses,
 * link resolution and the creation of new files. The closest look is at list(), which fills
 * storage the caller owns and returns the number of entries read. listed() turns one such listing
 * into sorted lines of text, so that different readers can be compared, while the wide-folder test
 * compares two raw listings entry by entry. The inode a listing should report comes from lstat,
 * not from the code under test.
 */
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;
using platform::EntryType;

namespace {
// The data rows' stand-in for a size walk's listing, which has no detail.
constexpr int kSizeWalk = -1;

// Gives Other for a name that is not listed, so a missing entry fails the caller's comparison with
// a real type instead of reading past the end.
EntryType type_of(const std::vector<platform::DirEntry>& entries, const std::string& name) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
    return it == entries.end() ? EntryType::Other : it->type;
}

// Asks the system directly, past platform::fs(), and about a link itself rather than its target.
struct stat lstat_of(const QString& p) {
    struct stat st {};
    ::lstat(p.toUtf8().constData(), &st);
    return st;
}

// One listing of `dir` as `detail` reads it (none: as a size walk reads it), an
// entry a line (name, type, and a regular file's size and identity where read),
// sorted.
QStringList listed(const platform::path& dir, std::optional<platform::ListingDetail> detail,
                   platform::ListedFolder* kept = nullptr) {
    QStringList out;
    // Makes one line of text: the name, a space, the type's number and, for a regular file whose
    // size was read, a tail such as " 5 bytes, inode 77, 2 names". Callers cut the tail off at the
    // second space, so names in their trees must hold no space.
    auto line = [&](std::string_view name, EntryType type, bool sized, std::int64_t size,
                    std::uint64_t inode, std::uint64_t links) {
        QString text =
            from_native_name(std::string(name)) + u' ' + QString::number(static_cast<int>(type));
        if (type == EntryType::Regular && sized) {
            text += QStringLiteral(" %1 bytes, inode %2, %3 names").arg(size).arg(inode).arg(links);
        }
        out << text;
    };
    if (!detail) {
        platform::SizeListing sizes;
        const std::size_t count =
            platform::fs().list(dir, {.into = platform::SizesInto{sizes}, .kept = kept});
        // A wrong count becomes a line of its own, such as "count 4 of 5", so the caller's
        // comparison fails and shows both numbers.
        if (count != sizes.entries.size()) {
            out << QStringLiteral("count %1 of %2").arg(count).arg(sizes.entries.size());
        }
        for (const auto& e : sizes.entries) {
            line(sizes.name(e), e.type, e.sized, e.size, e.inode, e.links);
        }
    } else {
        // Three is also fewer than the five entries of the test's tree, so list() has to lengthen
        // the room itself; the resize below could only add blank entries.
        std::vector<platform::DirEntry> room(3); // a room longer than some listings
        const std::size_t count =
            platform::fs().list(dir, {.into = platform::EntriesInto{*detail, room}, .kept = kept});
        // Entries past the count are no part of this listing. With only "sub" listed, the count is
        // 1 and the other two go.
        room.resize(count);
        for (const auto& e : room) {
            // The size may come with a whole status or alone. Alone it brings no inode or link
            // count, and both are then written as 0.
            const bool read = e.has_status || e.has_size;
            line(e.name, e.type, read, e.has_status ? e.status.size : e.size,
                 e.has_status ? e.status.inode : 0, e.has_status ? e.status.links : 0);
        }
    }
    // A folder is read in no promised order, so the lines are sorted before they are compared with
    // a fixed list.
    out.sort();
    return out;
}
} // namespace

// Qt Test runs each private slot here as a test, except that a slot ending in _data fills the
// table for the test of the same name, which then runs once per row. Renaming one of a pair means
// renaming the other.
class TestFileSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listing_reports_types_without_following_links() {
        TempTree t;
        t.write("file.txt", "x");
        t.mkdir("sub");
        t.symlink(t.path("sub"), "link_to_dir");
        t.symlink(t.path("missing"), "dangling");
        const auto entries = platform::fs().listing(to_native_path(t.root()));
        QCOMPARE(entries.size(), size_t(4));
        QCOMPARE(type_of(entries, "file.txt"), EntryType::Regular);
        QCOMPARE(type_of(entries, "sub"), EntryType::Directory);
        // This link leads to a real folder and the next one nowhere, yet both must come out as
        // links: the type is that of the entry, not of what it points to.
        QCOMPARE(type_of(entries, "link_to_dir"), EntryType::Symlink);
        QCOMPARE(type_of(entries, "dangling"), EntryType::Symlink);
        for (const auto& e : entries) {
            QVERIFY(e.has_listing_flags);
            // listing() gives every entry its path. list() with Statuses leaves it empty for files
            // and folders, as the wide-folder test checks.
            QCOMPARE(from_native_path(e.full_path), t.path(from_native_name(e.name)));
        }
    }

    // Each detail of the one listing call reads what it says, and a system that
    // reads names alone (the fake, Windows) answers the same through the shared
    // hand-out, the sizes of a size walk asked entry by entry.
    void one_listing_call_reads_each_detail_data() {
        QTest::addColumn<int>("detail_value");
        QTest::addColumn<QStringList>("names");
        const QString file = QString::number(static_cast<int>(EntryType::Regular));
        const QString folder = QString::number(static_cast<int>(EntryType::Directory));
        const QString link = QString::number(static_cast<int>(EntryType::Symlink));
        // Written in the order listed() sorts to; a new entry in the tree must be put in its
        // sorted place here.
        const QStringList all = {"dangling " + link, "file.txt " + file, "link " + link,
                                 "sub " + folder, "twice " + file};
        QTest::newRow("names") << static_cast<int>(platform::ListingDetail::Names) << all;
        QTest::newRow("statuses") << static_cast<int>(platform::ListingDetail::Statuses) << all;
        // "link" points to a folder but is not one itself, so "sub" stands alone.
        QTest::newRow("folders") << static_cast<int>(platform::ListingDetail::Folders)
                                 << QStringList{"sub " + folder};
        QTest::newRow("sizes") << kSizeWalk << all;
    }
    void one_listing_call_reads_each_detail() {
        QFETCH(int, detail_value);
        QFETCH(QStringList, names);
        const std::optional<platform::ListingDetail> detail =
            detail_value == kSizeWalk
                ? std::nullopt
                : std::optional(static_cast<platform::ListingDetail>(detail_value));
        TempTree t;
        const QString f = t.write("file.txt", "12345");
        // A second hard link, so "file.txt" and "twice" share one inode and each reports 2 names.
        QVERIFY(::link(f.toUtf8().constData(), t.path("twice").toUtf8().constData()) == 0);
        t.mkdir("sub");
        t.symlink(t.path("sub"), "link");
        t.symlink(t.path("missing"), "dangling");
        const platform::path dir = to_native_path(t.root());
        // An empty optional equals no detail, so a size walk counts as sized, as Statuses does.
        const bool sized =
            detail != platform::ListingDetail::Names && detail != platform::ListingDetail::Folders;

        platform::ListedFolder kept;
        const QStringList native = listed(dir, detail, &kept);
        QVERIFY(kept.is_open()); // kept whatever was read
        QStringList bare;
        for (const QString& line : native) {
            // Keeps the name and the type's number and drops the size and identity, which differ
            // from run to run.
            bare << line.section(u' ', 0, 1);
        }
        QCOMPARE(bare, names);
        if (sized) {
            const auto inode = QString::number(lstat_of(f).st_ino);
            const QString read = QStringLiteral(" 5 bytes, inode %1, 2 names").arg(inode);
            QVERIFY2(native.contains(names[1] + read), qPrintable(native.join(u'|')));
        } else {
            QCOMPARE(native, names);
        }

        // From here platform::fs() inside listed() is answered by the fake, so the native listing
        // has to be taken before this line.
        FakeFileSystem fake;
        platform::ListedFolder none;
        const QStringList handed_out = listed(dir, detail, &none);
        QVERIFY(!none.is_open()); // a listing by names alone keeps no folder
        // Statuses may come back without sizes here, so only names and types are compared. The
        // other details must match the native text in full, for a size walk down to inodes and
        // link counts.
        if (detail == platform::ListingDetail::Statuses) {
            QStringList bare_handed_out;
            for (const QString& line : handed_out) {
                bare_handed_out << line.section(u' ', 0, 1);
            }
            QCOMPARE(bare_handed_out, names); // what a system tells without statuses
        } else {
            QCOMPARE(handed_out, native);
        }
    }

    void listing_a_missing_folder_names_it() {
        TempTree t;
        try {
            platform::fs().listing(to_native_path(t.path("nope")));
            QFAIL("no failure");
        } catch (const OsError& e) {
            // The error carries the folder that was asked for as well as the code, and its full
            // text names the folder too.
            QCOMPARE(from_native_path(e.path()), t.path("nope"));
            QCOMPARE(e.code().value(), ENOENT);
            QVERIFY(QString::fromStdString(e.full_description()).contains("nope"));
        }
    }

    void listing_sees_names_that_are_not_utf8() {
        TempTree t;
        // The byte 0xff occurs nowhere in valid UTF-8, so the path is put together as raw bytes
        // and never passes through a QString. The listing must hand the name back undecoded.
        const QByteArray raw = t.root().toUtf8() + "/bad\xff.txt";
        FILE* fp = std::fopen(raw.constData(), "w");
        QVERIFY(fp);
        std::fclose(fp);
        const auto entries = platform::fs().listing(to_native_path(t.root()));
        QCOMPARE(entries.size(), size_t(1));
        QVERIFY(!is_valid_utf8(entries[0].name));
    }

    void status_with_and_without_following_links() {
        TempTree t;
        t.write("a.txt", "hello");
        t.symlink(t.path("a.txt"), "link");
        platform::Status followed, own;
        std::error_code ec;
        QVERIFY(platform::fs().status(to_native_path(t.path("link")), true, followed, ec));
        QVERIFY(platform::fs().status(to_native_path(t.path("link")), false, own, ec));
        QCOMPARE(followed.type, EntryType::Regular);
        QCOMPARE(followed.size, qint64(5));
        QCOMPARE(own.type, EntryType::Symlink);
        platform::Status target;
        QVERIFY(platform::fs().status(to_native_path(t.path("a.txt")), true, target, ec));
        // Inode and device together identify a file, so the status read through the link is that
        // of a.txt itself.
        QCOMPARE(target.inode, followed.inode);
        QCOMPARE(target.device, followed.device);
        // 1.0e9 seconds after 1970 falls in 2001, so a file made just now passes only if its time
        // was filled in and is counted in seconds or finer.
        QVERIFY(target.mtime > 1.0e9);
        QVERIFY(!platform::fs().status(to_native_path(t.path("gone")), true, own, ec));
        QCOMPARE(ec.value(), ENOENT);
        QVERIFY(platform::is_missing_path_error(ec));
    }

    void resolve_follows_links_and_allows_a_missing_tail() {
        TempTree t;
        t.mkdir("real");
        t.symlink(t.path("real"), "alias");
        // "alias" exists and is replaced by its target, while "not/there" does not and is kept as
        // written. The comparison needs a tree root with no link in its own path, since resolve()
        // would replace that as well.
        const auto resolved = platform::fs().resolve(to_native_path(t.path("alias/not/there")));
        QCOMPARE(from_native_path(resolved), t.path("real/not/there"));
    }

    void resolve_fails_on_a_link_loop() {
        TempTree t;
        t.symlink(t.path("b"), "a");
        t.symlink(t.path("a"), "b");
        // "a" leads to "b" and back, so no real folder is ever reached. That has to be an error,
        // not a missing tail to be kept.
        QVERIFY_THROWS_EXCEPTION(OsError, platform::fs().resolve(to_native_path(t.path("a/x"))));
    }

    // A kept listing reads the statuses of a wide folder in parts through the
    // runner it is given, on whatever threads run them, and comes out as the
    // listing read on one thread: the same entries in the same order, each file
    // and folder with its status and no path, every other entry with its path.
    void a_wide_folder_is_read_in_parts_as_on_one_thread_data() {
        QTest::addColumn<int>("entries");
        // How many parts the runner is asked for in all; 0 means that it is given none, although
        // it is passed in both rows.
        QTest::addColumn<int>("parts");
        QTest::addRow("narrow: read on the listing thread") << 40 << 0;
        QTest::addRow("wide: in parts") << 1300 << 6;
    }
    void a_wide_folder_is_read_in_parts_as_on_one_thread() {
        QFETCH(int, entries);
        QFETCH(int, parts);
        TempTree t;
        int links = 0;
        for (int i = 0; i < entries; ++i) {
            const QString name = QStringLiteral("e%1").arg(i);
            // Counts the two link cases of the switch, remainders 5 and 6. Of 40 entries 10 are
            // links, of 1300 there are 370. A change to the cases must be made here too.
            links += i % 7 >= 5 ? 1 : 0;
            switch (i % 7) {
            case 3:
                t.mkdir(name);
                break;
            case 5:
                t.symlink(t.path(QStringLiteral("e%1").arg(i - 1)), name);
                // The entry before has remainder 4 and is a regular file already written, so this
                // link has a target.
                break;
            case 6:
                t.symlink(t.path(QStringLiteral("nowhere")), name);
                break;
            default:
                t.write_size(name, i % 100);
                break;
            }
        }
        const platform::path dir = to_native_path(t.root());
        std::vector<platform::DirEntry> alone;
        platform::ListedFolder kept;
        // The listing to compare with: no runner is passed. The room starts empty, is filled by
        // list() and is then cut to the count returned.
        alone.resize(platform::fs().list(
            dir, {.into = platform::EntriesInto{platform::ListingDetail::Statuses, alone},
                  .kept = &kept}));
        // Lets go of the first listing's folder, so that is_open() further down can only speak for
        // the second.
        kept = platform::ListedFolder();

        // Each part on a thread of its own, the last first.
        std::atomic<int> asked{0};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        const platform::PartRunner runner = [&](std::size_t n,
                                                const std::function<void(std::size_t)>& part) {
            asked += static_cast<int>(n);
            std::vector<std::thread> running;
            // Counts an unsigned index down safely: for 6 parts it runs from 5 to 0, and for none
            // the body is not entered.
            for (std::size_t i = n; i-- > 0;) {
                // The index is captured by value because the loop changes it while the threads
                // run.
                running.emplace_back([&, i] {
                    part(i);
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                });
            }
            // Joined only once all have started: an id may be used again after its thread is
            // joined, and the test counts distinct ids. The runner must not return earlier either,
            // as the parts still use what its caller holds.
            for (std::thread& r : running) {
                r.join();
            }
        };
        // A room that held a longer listing before: its entries are written over.
        std::vector<platform::DirEntry> room(2000);
        // Each leftover would show if it survived: a link would keep has_status, and a file or
        // folder would keep the old path.
        for (platform::DirEntry& e : room) {
            e.name = "left over";
            e.full_path = "/left/over";
            e.has_status = true;
        }
        const std::size_t count = platform::fs().list(
            dir, {.into = platform::EntriesInto{platform::ListingDetail::Statuses, room},
                  .kept = &kept,
                  .spread = &runner});
        QVERIFY(kept.is_open());
        QCOMPARE(asked.load(), parts);
        QCOMPARE(static_cast<int>(threads.size()), parts);
        QCOMPARE(count, alone.size());
        QCOMPARE(static_cast<int>(count), entries);
        int with_status = 0;
        // Compared index by index without sorting, so the parts must put their entries where a
        // single thread would, whichever part ends first.
        for (std::size_t i = 0; i < count; ++i) {
            const platform::DirEntry& a = alone[i];
            const platform::DirEntry& b = room[i];
            QCOMPARE(b.name, a.name);
            QCOMPARE(b.type, a.type);
            QCOMPARE(b.has_status, a.has_status);
            QCOMPARE(b.full_path, a.full_path);
            QCOMPARE(b.has_size, a.has_size);
            QCOMPARE(b.size, a.size);
            const bool file_or_folder =
                a.type == EntryType::Regular || a.type == EntryType::Directory;
            // Equal listings could both be wrong, so the rule itself is checked as well: a file or
            // folder has a status and no path, any other entry a path and no status.
            QCOMPARE(b.has_status, file_or_folder);
            QCOMPARE(b.full_path.empty(), file_or_folder);
            if (b.has_status) {
                ++with_status;
                QCOMPARE(b.status.type, a.status.type);
                QCOMPARE(b.status.size, a.status.size);
                QCOMPARE(b.status.inode, a.status.inode);
                QCOMPARE(b.status.device, a.status.device);
                QCOMPARE(b.status.links, a.status.links);
            } else {
                QCOMPARE(from_native_path(b.full_path), t.path(from_native_name(b.name)));
            }
        }
        // 30 of 40 entries, or 930 of 1300, must have come with a status; this also shows that the
        // loop met both kinds.
        QCOMPARE(with_status, entries - links);
    }

    void write_new_file_never_replaces() {
        TempTree t;
        std::error_code ec;
        const auto p = to_native_path(t.path("new.txt"));
        QCOMPARE(platform::fs().write_new_file(p, "abc", 3, ec), platform::CreateResult::Created);
        QCOMPARE(t.read("new.txt"), QByteArray("abc"));
        // A taken name is an answer of its own, apart from Failed, and the first content stays.
        QCOMPARE(platform::fs().write_new_file(p, "zz", 2, ec), platform::CreateResult::Exists);
        QCOMPARE(t.read("new.txt"), QByteArray("abc"));
    }

    void write_new_file_never_goes_through_a_dangling_link() {
        TempTree t;
        t.symlink(t.path("target.txt"), "link.txt");
        std::error_code ec;
        // A plain create would follow the link and make target.txt. The link alone takes the name,
        // even with nothing behind it.
        QCOMPARE(platform::fs().write_new_file(to_native_path(t.path("link.txt")), "x", 1, ec),
                 platform::CreateResult::Exists);
        QVERIFY(!QFile::exists(t.path("target.txt")));
    }

    void write_new_file_in_a_missing_folder_fails() {
        TempTree t;
        std::error_code ec;
        // The parent folder is not made on the way; the call fails and ec says why.
        QCOMPARE(platform::fs().write_new_file(to_native_path(t.path("no/x")), "x", 1, ec),
                 platform::CreateResult::Failed);
        QCOMPARE(ec.value(), ENOENT);
    }
};

// Runs the tests without a GUI application. The .moc include has to follow because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestFileSystem)
#include "test_file_system.moc"
