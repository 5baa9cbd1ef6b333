#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <algorithm>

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
