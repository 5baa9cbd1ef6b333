/*
 * Checks the rules a scan uses to pass over files and folders, the note that marks a duplicates
 * folder, and the sentence that sums up what was skipped. TempTree supplies real files, while
 * FakeFileSystem supplies hidden marks, junctions and status errors and counts the status calls
 * made. The functions under test are not handed the fake, so it has to be alive before they are
 * called. LogCapture likewise has to exist before a call whose messages are examined.
 */
#include "platform/path_rules.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QFile>
#include <QTest>

#include <cerrno>

using namespace mervak;
using namespace mervak::test;

namespace {
// Builds by hand the entry a folder listing would give, without touching the disk, so the path
// need not exist. The type is Regular whatever the path names, and the caller sets the listing
// flags.
platform::DirEntry entry_for(const QString& path) {
    platform::DirEntry e;
    e.full_path = to_native_path(path);
    e.name = PathRules::native().name(path).toStdString();
    e.type = platform::EntryType::Regular;
    return e;
}
} // namespace

class TestScanFilters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ignore_list_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("THUMBS.DB") << "THUMBS.DB" << true;
        QTest::newRow("Desktop.INI") << "Desktop.INI" << true;
        QTest::newRow(".ds_store") << ".ds_store" << true;
        QTest::newRow("__init__.py") << "__init__.py" << true;
        QTest::newRow("thumbs.db.bak") << "thumbs.db.bak" << false;
        QTest::newRow("Zone.Identifier.txt") << "Zone.Identifier.txt" << false;
        // The zone entry also matches as a suffix, but only after a colon or a dot:
        // "photo.jpg:Zone.Identifier" is ignored, while "myzone.identifier" is an ordinary name.
        QTest::newRow("colon suffix") << "photo.jpg:Zone.Identifier" << true;
        QTest::newRow("dot suffix any case") << "photo.jpg.ZONE.IDENTIFIER" << true;
        QTest::newRow("no separator before") << "myzone.identifier" << false;
        QTest::newRow("bare entry") << "zone.identifier" << true;
        // U+017F is not an upper or lower case variant of "s" by simple lowercasing, as it is
        // lowercase already; only case folding makes the two equal.
        QTest::newRow("long s folds to s") << QString::fromUtf8("Thumb\u017f.db") << true;
    }
    void ignore_list_names() {
        QFETCH(QString, name);
        QFETCH(bool, ignored);
        QCOMPARE(is_ignored_file_name(name, DEFAULT_IGNORE_LIST), ignored);
    }

    void suffix_rule_comes_only_from_the_zone_entry() {
        // With the zone entry gone from the list, the same name that the default list ignores is
        // kept, so the suffix match is not built in for every name.
        QVERIFY(!is_ignored_file_name("photo.jpg:Zone.Identifier", {"Thumbs.db"}));
        QVERIFY(!is_ignored_file_name("Thumbs.db", {}));
        // Full case folding turns "ß" into "ss", so names of different lengths can match:
        // "straße.TXT" and "STRASSE.txt" both fold to "strasse.txt".
        QVERIFY(is_ignored_file_name(QString::fromUtf8("STRASSE.txt"),
                                     {QString::fromUtf8("straße.TXT")}));
    }

    void dot_names_are_hidden_without_a_status_call() {
        FakeFileSystem fake;
        TempTree t;
        auto e = entry_for(t.path(".secret"));
        e.has_listing_flags = false;
        // A status call would fail here, and a failed status counts as not hidden. The true answer
        // below can therefore come only from the leading dot.
        fake.status_errors.insert(t.path(".secret"), EACCES);
        QVERIFY(is_hidden_entry(".secret", e));
        QCOMPARE(fake.status_calls, 0);
    }

    void hidden_mark_is_read_from_the_status() {
        FakeFileSystem fake;
        TempTree t;
        t.write("plain", "x");
        t.write("marked", "x");
        auto plain = entry_for(t.path("plain"));
        auto marked = entry_for(t.path("marked"));
        auto broken = entry_for(t.path("broken"));
        for (auto* e : {&plain, &marked, &broken}) {
            // Without listing flags the entry carries no hidden mark of its own, which forces the
            // question to the file status.
            e->has_listing_flags = false;
        }
        fake.hidden.insert(t.path("marked"));
        fake.status_errors.insert(t.path("broken"), EACCES);
        QVERIFY(!is_hidden_entry("plain", plain));
        QVERIFY(is_hidden_entry("marked", marked));
        QVERIFY(!is_hidden_entry("broken", broken)); // cannot be examined: not hidden
    }

    void listing_status_serves_without_a_call() {
        FakeFileSystem fake;
        TempTree t;
        auto e = entry_for(t.path("x"));
        // Once has_listing_flags is set, the entry's own hidden and junction fields are the
        // answer. The path does not exist on disk, and the count of zero calls shows that no
        // status was asked for.
        e.has_listing_flags = true;
        e.hidden = true;
        QVERIFY(is_hidden_entry("x", e));
        e.junction = true;
        QVERIFY(is_directory_junction(e));
        QCOMPARE(fake.status_calls, 0);
    }

    void junction_test() {
        FakeFileSystem fake;
        TempTree t;
        t.mkdir("junction");
        t.mkdir("plain");
        t.symlink(t.path("plain"), "link");
        fake.junctions.insert(t.path("junction"));
        QVERIFY(is_directory_junction(t.path("junction")));
        QVERIFY(!is_directory_junction(t.path("plain")));
        // A symbolic link to a folder is not a junction, although both lead to another folder.
        QVERIFY(!is_directory_junction(t.path("link")));
        QVERIFY(!is_directory_junction(t.path("missing")));
        // Added last, because the first check needs a readable status for the same path. The
        // folder is still listed as a junction, but a status that cannot be read answers false and
        // throws nothing.
        fake.status_errors.insert(t.path("junction"), EACCES);
        QVERIFY(!is_directory_junction(t.path("junction")));
    }

    void no_junctions_on_this_system() {
        // No fake is set up here, so the answer comes from the real file system.
        TempTree t;
        t.mkdir("plain");
        QVERIFY(!is_directory_junction(t.path("plain")));
    }

    void duplicates_folder_is_told_by_its_note() {
        TempTree t;
        const QString note = QString::fromUtf16(MARKER_FILE_NAME);
        t.write("marked/" + note, "x");
        // A folder bearing the note's name does not mark its parent: the note has to be a file. A
        // link to a file does count, as the "linked" case shows, so the status follows links.
        t.mkdir("folder_named/" + note);
        t.write("elsewhere.txt", "x");
        t.symlink(t.path("elsewhere.txt"), "linked/" + note);
        t.mkdir("plain");
        QVERIFY(is_mervak_duplicates_folder(t.path("marked")));
        QVERIFY(!is_mervak_duplicates_folder(t.path("folder_named")));
        QVERIFY(is_mervak_duplicates_folder(t.path("linked")));
        QVERIFY(!is_mervak_duplicates_folder(t.path("plain")));
        // A missing folder and a path that is no folder mean "no note here", and both answer false
        // instead of throwing.
        QVERIFY(!is_mervak_duplicates_folder(t.path("missing")));
        QVERIFY(!is_mervak_duplicates_folder(t.path("elsewhere.txt"))); // a file: ENOTDIR
    }

    void duplicates_folder_test_passes_other_failures_on() {
        FakeFileSystem fake;
        TempTree t;
        t.mkdir("d");
        // The error sits on the note's path, not on the folder's. Unlike a missing note, a refused
        // one leaves the question open, so it has to reach the caller as OsError.
        fake.status_errors.insert(t.path("d/") + QString::fromUtf16(MARKER_FILE_NAME), EACCES);
        QVERIFY_THROWS_EXCEPTION(OsError, is_mervak_duplicates_folder(t.path("d")));
    }

    void marker_note_on_disk() {
        TempTree t;
        t.mkdir("dup");
        write_marker(t.path("dup"));
        const QByteArray bytes = t.read("dup/" + QString::fromUtf16(MARKER_FILE_NAME));
        QCOMPARE(MARKER_TEXT.size(), 323);
        // The text has 323 characters with three line breaks, each written as two bytes, and 323 +
        // 3 = 326. The sum works only while every character is ASCII, so a change of wording has
        // to update both numbers.
        QCOMPARE(bytes.size(), 326);
        QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
        QCOMPARE(bytes.count("\r\n"), 3);
        QVERIFY(bytes.endsWith("like any other.\r\n"));
        QCOMPARE(QString::fromUtf8(bytes).replace("\r\n", "\n"), MARKER_TEXT);
    }

    void marker_never_replaces_anything_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("edited note") << "edited";
        QTest::newRow("empty note") << "empty";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder of that name") << "folder";
    }
    void marker_never_replaces_anything() {
        QFETCH(QString, kind);
        TempTree t;
        const QString note = "dup/" + QString::fromUtf16(MARKER_FILE_NAME);
        if (kind == "edited") {
            t.write(note, "my own words");
        } else if (kind == "empty") {
            t.write(note, "");
        } else if (kind == "dangling") {
            // The link's target does not exist, so a plain existence test that follows links would
            // report nothing there and let a write go through the link.
            t.symlink(t.path("target.txt"), note);
        } else {
            t.mkdir(note);
        }
        LogCapture log;
        write_marker(t.path("dup"));
        if (kind == "edited") {
            QCOMPARE(t.read(note), QByteArray("my own words"));
        } else if (kind == "empty") {
            QCOMPARE(t.read(note), QByteArray());
        } else if (kind == "dangling") {
            // Had the note been written through the link, target.txt would now exist.
            QVERIFY(!QFile::exists(t.path("target.txt")));
        }
        // An entry already in place is a normal outcome, so no warning is logged, even where it is
        // a folder.
        QVERIFY(!log.contains("Could not write"));
    }

    void marker_in_a_missing_folder_logs_and_returns() {
        TempTree t;
        LogCapture log;
        // The parent folder is not created on the way: the write fails, a warning names the full
        // path, and the caller goes on without an exception.
        write_marker(t.path("gone"));
        const QString expected =
            "Could not write " + t.path("gone/") + QString::fromUtf16(MARKER_FILE_NAME);
        QVERIFY(log.contains(expected));
        QCOMPARE(log.records().last().type, QtWarningMsg);
    }

    void skip_summary_data() {
        QTest::addColumn<SkipCounts>("counts");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("nothing") << SkipCounts{} << "";
        // Empty files are counted but never mentioned, so a scan that skipped nothing else gives
        // an empty sentence.
        SkipCounts empty_only;
        empty_only.empty_files = 9;
        QTest::newRow("empty files never named") << empty_only << "";
        SkipCounts one_ignored;
        one_ignored.ignored_files = 1;
        QTest::newRow("one ignored") << one_ignored << "Skipped 1 file on the ignore list.";
        SkipCounts two;
        // Counts are grouped by thousands, and the noun follows the number: "1,234 hidden items"
        // but "1 hidden item".
        two.hidden_items = 1234;
        two.unreadable_files = 2;
        QTest::newRow("two parts")
            << two << "Skipped 1,234 hidden items and 2 files that could not be read.";
        // Fixes the order of the parts, which is independent of their size, and the joining:
        // commas between them and "and" before the last, with no comma before it. A single
        // duplicates folder is named by its path; with two, only the count is given.
        SkipCounts all;
        all.ignored_files = 3;
        all.hidden_items = 1;
        all.unopened_folders = {"a", "b"};
        all.unreadable_files = 1;
        all.mervak_folders = {R"(D:\Photos\duplicates)"};
        QTest::newRow("every part")
            << all
            << R"(Skipped 3 files on the ignore list, 1 hidden item, 2 folders that could not be opened, 1 file that could not be read and Mervak's duplicates folder (D:\Photos\duplicates).)";
        SkipCounts dups;
        dups.mervak_folders = {"x", "y"};
        QTest::newRow("two duplicates folders") << dups << "Skipped 2 Mervak duplicates folders.";
        SkipCounts unopened;
        unopened.unopened_folders = {"x"};
        QTest::newRow("one unopened") << unopened << "Skipped 1 folder that could not be opened.";
        SkipCounts plural_zero;
        plural_zero.ignored_files = 2;
        plural_zero.hidden_items = 1;
        plural_zero.unreadable_files = 1;
        QTest::newRow("three parts") << plural_zero
                                     << "Skipped 2 files on the ignore list, 1 hidden item and 1 "
                                        "file that could not be read.";
    }
    void skip_summary() {
        QFETCH(SkipCounts, counts);
        QFETCH(QString, sentence);
        QCOMPARE(format_skip_summary(counts), sentence);
    }

    void marker_name_matches_in_any_case() {
        QVERIFY(is_marker_file_name("ABOUT THIS FOLDER - MERVAK.TXT"));
        QVERIFY(is_marker_file_name(QString::fromUtf16(MARKER_FILE_NAME)));
        QVERIFY(!is_marker_file_name("About this folder - Mervak.txt.bak"));
        // U+212A KELVIN SIGN folds to "k": the full folding path is taken.
        QVERIFY(is_marker_file_name(QString::fromUtf8("About this folder - Mervа\u212a.txt")) ==
                false);
        // This name and the one before it look alike, but the earlier one has a Cyrillic "а"
        // before the Kelvin sign. Folding joins cases of a letter, not letters that merely look
        // the same, so only this one matches.
        QVERIFY(is_marker_file_name(QString::fromUtf8("About this folder - Merva\u212a.txt")));
    }
};

QTEST_GUILESS_MAIN(TestScanFilters)
#include "test_scan_filters.moc"
