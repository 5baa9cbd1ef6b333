#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;
using platform::EntryType;

namespace {
EntryType type_of(const std::vector<platform::DirEntry>& entries, const std::string& name) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
    return it == entries.end() ? EntryType::Other : it->type;
}
} // namespace

class TestFileSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listing_reports_types_without_following_links() {
        TempTree t;
        t.write("file.txt", "x");
        t.mkdir("sub");
        t.symlink(t.path("sub"), "link_to_dir");
        t.symlink(t.path("missing"), "dangling");
        const auto entries = platform::fs().list_directory(to_native_path(t.root()));
        QCOMPARE(entries.size(), size_t(4));
        QCOMPARE(type_of(entries, "file.txt"), EntryType::Regular);
        QCOMPARE(type_of(entries, "sub"), EntryType::Directory);
        QCOMPARE(type_of(entries, "link_to_dir"), EntryType::Symlink);
        QCOMPARE(type_of(entries, "dangling"), EntryType::Symlink);
        for (const auto& e : entries) {
            QVERIFY(e.has_listing_flags);
            QCOMPARE(from_native_path(e.full_path), t.path(from_native_name(e.name)));
        }
    }

    void listing_a_missing_folder_names_it() {
        TempTree t;
        try {
            platform::fs().list_directory(to_native_path(t.path("nope")));
            QFAIL("no failure");
        } catch (const OsError& e) {
            QCOMPARE(from_native_path(e.path()), t.path("nope"));
            QCOMPARE(e.code().value(), ENOENT);
            QVERIFY(QString::fromStdString(e.full_description()).contains("nope"));
        }
    }

    void listing_sees_names_that_are_not_utf8() {
        TempTree t;
        const QByteArray raw = t.root().toUtf8() + "/bad\xff.txt";
        FILE* fp = std::fopen(raw.constData(), "w");
        QVERIFY(fp);
        std::fclose(fp);
        const auto entries = platform::fs().list_directory(to_native_path(t.root()));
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
        QCOMPARE(target.inode, followed.inode);
        QCOMPARE(target.device, followed.device);
        QVERIFY(target.mtime > 1.0e9);
        QVERIFY(!platform::fs().status(to_native_path(t.path("gone")), true, own, ec));
        QCOMPARE(ec.value(), ENOENT);
        QVERIFY(platform::is_missing_path_error(ec));
    }

    void resolve_follows_links_and_allows_a_missing_tail() {
        TempTree t;
        t.mkdir("real");
        t.symlink(t.path("real"), "alias");
        const auto resolved = platform::fs().resolve(to_native_path(t.path("alias/not/there")));
        QCOMPARE(from_native_path(resolved), t.path("real/not/there"));
    }

    void resolve_fails_on_a_link_loop() {
        TempTree t;
        t.symlink(t.path("b"), "a");
        t.symlink(t.path("a"), "b");
        QVERIFY_THROWS_EXCEPTION(OsError, platform::fs().resolve(to_native_path(t.path("a/x"))));
    }

    // A kept listing reads the statuses of a wide folder in parts through the
    // runner it is given, on whatever threads run them, and comes out as the
    // listing read on one thread: the same entries in the same order, each file
    // and folder with its status and no path, every other entry with its path.
    void a_wide_folder_is_read_in_parts_as_on_one_thread_data() {
        QTest::addColumn<int>("entries");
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
            links += i % 7 >= 5 ? 1 : 0;
            switch (i % 7) {
            case 3:
                t.mkdir(name);
                break;
            case 5:
                t.symlink(t.path(QStringLiteral("e%1").arg(i - 1)), name);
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
        alone.resize(platform::fs().list_directory_kept(dir, kept, alone));
        kept = platform::ListedFolder();

        // Each part on a thread of its own, the last first.
        std::atomic<int> asked{0};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        const platform::PartRunner runner = [&](std::size_t n,
                                                const std::function<void(std::size_t)>& part) {
            asked += static_cast<int>(n);
            std::vector<std::thread> running;
            for (std::size_t i = n; i-- > 0;) {
                running.emplace_back([&, i] {
                    part(i);
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                });
            }
            for (std::thread& r : running) {
                r.join();
            }
        };
        // A room that held a longer listing before: its entries are written over.
        std::vector<platform::DirEntry> room(2000);
        for (platform::DirEntry& e : room) {
            e.name = "left over";
            e.full_path = "/left/over";
            e.has_status = true;
        }
        const std::size_t count = platform::fs().list_directory_kept(dir, kept, room, runner);
        QVERIFY(kept.is_open());
        QCOMPARE(asked.load(), parts);
        QCOMPARE(static_cast<int>(threads.size()), parts);
        QCOMPARE(count, alone.size());
        QCOMPARE(static_cast<int>(count), entries);
        int with_status = 0;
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
        QCOMPARE(with_status, entries - links);
    }

    void write_new_file_never_replaces() {
        TempTree t;
        std::error_code ec;
        const auto p = to_native_path(t.path("new.txt"));
        QCOMPARE(platform::fs().write_new_file(p, "abc", 3, ec), platform::CreateResult::Created);
        QCOMPARE(t.read("new.txt"), QByteArray("abc"));
        QCOMPARE(platform::fs().write_new_file(p, "zz", 2, ec), platform::CreateResult::Exists);
        QCOMPARE(t.read("new.txt"), QByteArray("abc"));
    }

    void write_new_file_never_goes_through_a_dangling_link() {
        TempTree t;
        t.symlink(t.path("target.txt"), "link.txt");
        std::error_code ec;
        QCOMPARE(platform::fs().write_new_file(to_native_path(t.path("link.txt")), "x", 1, ec),
                 platform::CreateResult::Exists);
        QVERIFY(!QFile::exists(t.path("target.txt")));
    }

    void write_new_file_in_a_missing_folder_fails() {
        TempTree t;
        std::error_code ec;
        QCOMPARE(platform::fs().write_new_file(to_native_path(t.path("no/x")), "x", 1, ec),
                 platform::CreateResult::Failed);
        QCOMPARE(ec.value(), ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "test_file_system.moc"
