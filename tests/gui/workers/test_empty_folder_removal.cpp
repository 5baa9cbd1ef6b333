/*
 * Checks the removal of empty folders against real temporary trees, through
 * delete_empty_subdirectories for a whole tree, remove_folder_if_empty for one folder and
 * folders_to_tidy for the list of folders to visit. A folder also counts as empty when its sole
 * content is the marker note with its exact text. The tests build a TempTree, where needed set up
 * a FakeFileSystem that fixes the listing order, makes a removal fail or passes a folder off as a
 * junction or another device, and then compare the returned paths or callback events with what is
 * left on disk.
 */
#include "gui/workers/empty_folder_removal.h"

#include "platform/file_system.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace mervak;
using namespace mervak::test;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

// Works on a copy of MARKER_TEXT, whose lines end in a bare "\n". The replacement is a single
// pass, so "a\nb\n" with "\r\n" gives "a\r\nb\r\n" and the inserted "\n" is not replaced again.
QByteArray marker_bytes(const QString& line_end) {
    QString text = MARKER_TEXT;
    text.replace(u'\n', line_end);
    return text.toUtf8();
}

// Points the program's own folders (history, state, settings) into `t`'s
// "profile" for as long as it is alive.
class OwnFoldersIn {
public:
    // The environment belongs to the whole process, so the old values are saved before the first
    // one is overwritten. Declare the object after its TempTree: it is then destroyed first, and
    // the variables stop pointing into the tree before the tree object goes.
    explicit OwnFoldersIn(const TempTree& t) {
        for (const char* name : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME"}) {
            // qgetenv gives an empty array both for an unset variable and for one set to nothing,
            // so the separate flag is needed to tell them apart on restoring.
            saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        }
        qputenv("APPDATA", t.path("profile/data").toUtf8());
        qputenv("LOCALAPPDATA", t.path("profile/state").toUtf8());
        qputenv("XDG_CONFIG_HOME", t.path("profile/config").toUtf8());
    }
    ~OwnFoldersIn() {
        for (const auto& [name, value, set] : saved_) {
            // A variable that was unset must be removed again; putting back its empty value would
            // leave it set.
            set ? qputenv(name, value) : qunsetenv(name);
        }
    }

private:
    struct Saved {
        // Points at a string literal from the constructor's loop, which lives as long as the
        // program, so nothing has to be copied or freed.
        const char* name;
        QByteArray value;
        bool set;
    };
    std::vector<Saved> saved_;
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it supplies the rows for the slot of the same name, which then runs once per row. A failed
// QVERIFY or QCOMPARE returns from the slot, and the local fixtures are still destroyed.
class TestEmptyFolderRemoval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The root is where the walk starts, not a candidate for removal, so it survives even with
    // nothing in it.
    void an_empty_root_stays() {
        TempTree t;
        QVERIFY(delete_empty_subdirectories(t.root()).isEmpty());
        QVERIFY(QFileInfo(t.root()).isDir());
    }

    void a_missing_root_gives_nothing_silently() {
        TempTree t;
        LogCapture log;
        QVERIFY(delete_empty_subdirectories(t.path("none")).isEmpty());
        QVERIFY(log.records().isEmpty());
    }

    // Cleaning a home folder never tidies the program's own folders away, nor
    // anything in them; the folders around them stay as they are not empty.
    void the_programs_own_folders_are_never_tidied() {
        TempTree t;
        OwnFoldersIn own(t);
        t.mkdir("profile/data/Mervak/runs");
        t.mkdir("profile/state/Mervak/Updates");
        t.mkdir("profile/config/Mervak");
        // The one branch without a program folder, so it shows that the tidy-up did run here and
        // that the other branches were spared on purpose.
        t.mkdir("profile/cache/empty");
        QCOMPARE(delete_empty_subdirectories(t.root()),
                 QStringList({t.path("profile/cache/empty"), t.path("profile/cache")}));
        QVERIFY(t.exists("profile/data/Mervak/runs"));
        QVERIFY(t.exists("profile/state/Mervak/Updates"));
        QVERIFY(t.exists("profile/config/Mervak"));
        // Tidying one of them itself leaves it whole.
        QVERIFY(delete_empty_subdirectories(t.path("profile/state/Mervak")).isEmpty());
        QVERIFY(t.exists("profile/state/Mervak/Updates"));
        // The list begins with the start folder itself, although a tidy-up keeps it; the program's
        // folder below it is left out.
        QCOMPARE(folders_to_tidy(t.path("profile/data")), QStringList{t.path("profile/data")});
    }

    // Removing C empties B, and removing B empties A, so one pass clears the whole chain only if
    // children go before parents.
    void a_chain_goes_deepest_first() {
        TempTree t;
        t.mkdir("A/B/C");
        // A trailing separator is dropped from the returned paths.
        QCOMPARE(delete_empty_subdirectories(t.root() + "/"),
                 (QStringList{t.path("A/B/C"), t.path("A/B"), t.path("A")}));
        QVERIFY(!t.exists("A"));
        QVERIFY(QFileInfo(t.root()).isDir());
    }

    void order_is_a_reversed_top_down_walk() {
        TempTree t;
        t.mkdir("A/X/Y");
        t.mkdir("B");
        FakeFileSystem fake;
        // The order in which a real directory lists its entries is not fixed, so it is pinned
        // here. Top-down the walk is A, A/X, A/X/Y, B; reversed, that is B, A/X/Y, A/X, A.
        fake.listing_order.insert(t.root(), {"A", "B"});
        QCOMPARE(delete_empty_subdirectories(t.root()),
                 (QStringList{t.path("B"), t.path("A/X/Y"), t.path("A/X"), t.path("A")}));
    }

    void siblings_go_in_reverse_listing_order() {
        TempTree t;
        t.mkdir("A");
        t.mkdir("B");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {"B", "A"});
        QCOMPARE(delete_empty_subdirectories(t.root()), (QStringList{t.path("A"), t.path("B")}));
    }

    // The note may differ from the written form only in its kind of line end. Any other change may
    // be a user's own text, so the folder must stay.
    void note_only_folders_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("removed");
        QTest::newRow("as written, CR LF") << NOTE << marker_bytes("\r\n") << true;
        QTest::newRow("line ends turned to LF") << NOTE << marker_bytes("\n") << true;
        QTest::newRow("line ends turned to CR") << NOTE << marker_bytes("\r") << true;
        QTest::newRow("a character added") << NOTE << marker_bytes("\r\n") + "x" << false;
        QTest::newRow("a line added") << NOTE << marker_bytes("\r\n") + "mine\r\n" << false;
        // Two bytes are exactly the final CR LF, so the text is whole but for its last line end.
        QTest::newRow("last line end gone") << NOTE << marker_bytes("\r\n").chopped(2) << false;
        QTest::newRow("byte-order mark") << NOTE << "\xEF\xBB\xBF" + marker_bytes("\r\n") << false;
        // The byte 0xFF never occurs in valid UTF-8. The row relies on the marker text containing
        // "Mervak"; without it the replacement would change nothing and the folder would be
        // removed.
        QTest::newRow("not UTF-8")
            << NOTE << marker_bytes("\n").replace("Mervak", "M\xffrvak") << false;
        // Relies on the note's name having an upper-case letter, as otherwise this row would
        // repeat the second one's file name with accepted bytes.
        QTest::newRow("name in other case") << NOTE.toLower() << marker_bytes("\r\n") << false;
    }
    void note_only_folders() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, removed);
        TempTree t;
        t.write("dup/" + name, bytes);
        QCOMPARE(remove_folder_if_empty(t.path("dup")), removed);
        if (removed) {
            QVERIFY(!t.exists("dup"));
        } else {
            // A refusal must leave the file byte for byte as it was, not deleted and written anew
            // in another form.
            QCOMPARE(t.read("dup/" + name), bytes);
        }
    }

    // A tidy-up enters what a listing of the tree enters, and nothing else.
    void folders_a_listing_leaves_out_are_never_entered_data() {
        QTest::addColumn<bool>("include_hidden");
        QTest::addColumn<QStringList>("removed");
        // Listed as plain, .git, old, so the reversed walk takes .git/refs and .git before plain.
        // The folder "old" is missing from both rows because it still holds its duplicates folder.
        QTest::newRow("hidden folders listed") << true << QStringList{".git/refs", ".git", "plain"};
        QTest::newRow("hidden folders left out") << false << QStringList{"plain"};
    }
    void folders_a_listing_leaves_out_are_never_entered() {
        QFETCH(bool, include_hidden);
        QFETCH(QStringList, removed);
        TempTree t;
        t.mkdir(".git/refs");
        t.mkdir("plain");
        write_marker(t.mkdir("old/duplicates"));
        // Empty in itself, so it would be removed if the walk went into the marked folder above
        // it.
        t.mkdir("old/duplicates/emptied");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {"plain", ".git", "old"});
        QStringList expected;
        for (const QString& rel : removed) {
            expected << t.path(rel);
        }
        QCOMPARE(delete_empty_subdirectories(t.root(), {.include_hidden = include_hidden}),
                 expected);
        QVERIFY(t.exists("old/duplicates/emptied")); // a duplicates folder is never entered
        QCOMPARE(t.exists(".git/refs"), !include_hidden);
    }

    void a_tidy_up_stops_when_told() {
        TempTree t;
        t.mkdir("A");
        t.mkdir("B");
        t.mkdir("C");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {"A", "B", "C"});
        QStringList told;
        const QStringList gone =
            delete_empty_subdirectories(t.root(), {.removed = [&](const QString& folder) {
                                            told << folder;
                                            // False ends the run. The walk goes C, B, A: after C
                                            // the size is 1 and it goes on, after B it is 2 and it
                                            // stops, so A is kept though it is empty.
                                            return told.size() < 2;
                                        }});
        QCOMPARE(gone, (QStringList{t.path("C"), t.path("B")}));
        QCOMPARE(told, gone);
        QVERIFY(t.exists("A"));
        int asked = 0;
        QVERIFY(delete_empty_subdirectories(t.root(), {.may_remove =
                                                           [&](const QString& folder) {
                                                               ++asked;
                                                               // False for any real path, so the removal is
                                                               // refused. Only A is left from the first run, hence
                                                               // a single question.
                                                               return folder.isEmpty();
                                                           }})
                    .isEmpty());
        QCOMPARE(asked, 1);
        QVERIFY(t.exists("A"));
    }

    // The removal is announced before it happens, so that it can be recorded
    // first, and a removal that then fails is announced again.
    void a_removal_is_announced_first_and_a_failed_one_again() {
        TempTree t;
        t.mkdir("A");
        t.mkdir("B");
        FakeFileSystem fake;
        fake.listing_order.insert(t.root(), {"A", "B"});
        // B comes first in the reversed order, so its failure also shows that the run carries on
        // to A. The "removed" callback is not called for B, and B is not in the result.
        fake.rmdir_errors.insert(t.path("B"), EBUSY);
        QStringList events;
        const QStringList gone = delete_empty_subdirectories(
            t.root(), {.may_remove =
                           [&](const QString& folder) {
                               events << "before " + folder;
                               return true;
                           },
                       .not_removed = [&](const QString& folder) { events << "failed " + folder; },
                       .removed =
                           [&](const QString& folder) {
                               events << "removed " + folder;
                               return true;
                           }});
        QCOMPARE(gone, QStringList{t.path("A")});
        QCOMPARE(events, (QStringList{"before " + t.path("B"), "failed " + t.path("B"),
                                      "before " + t.path("A"), "removed " + t.path("A")}));
    }

    // Another file system mounted below the root is never entered, as a junction
    // is not.
    void another_file_system_below_the_root_is_not_entered() {
        TempTree t;
        t.mkdir("mounted/empty");
        t.mkdir("own/empty");
        FakeFileSystem fake;
        // Gives this folder a device number of its own, which is how a mount point shows itself.
        // The folder "own" has the same shape without it and must go.
        fake.devices.insert(t.path("mounted"), 4242);
        const QStringList gone = delete_empty_subdirectories(t.root());
        QVERIFY(!gone.contains(t.path("mounted/empty")));
        QVERIFY(t.exists("mounted/empty"));
        QVERIFY(!t.exists("own"));
    }

    void a_note_beside_anything_else_stays() {
        TempTree t;
        write_marker(t.mkdir("dup"));
        // A hidden file counts as content too. The note has to survive as well, so it may not be
        // deleted before the folder is known to hold nothing else.
        t.write("dup/.thumbnails", "cache");
        QVERIFY(delete_empty_subdirectories(t.root()).isEmpty());
        QVERIFY(t.exists("dup/" + NOTE));
        QVERIFY(t.exists("dup/.thumbnails"));
    }

    void links_and_junctions_are_never_entered() {
        TempTree t;
        t.mkdir("real/empty");
        t.symlink(t.path("real"), "holder/link");
        t.mkdir("junction_holder/j/inner");
        FakeFileSystem fake;
        fake.junctions.insert(t.path("junction_holder/j"));
        const QStringList result = delete_empty_subdirectories(t.root());
        QVERIFY(result.contains(t.path("real/empty")));
        QVERIFY(!result.contains(t.path("holder")));
        QVERIFY(!result.contains(t.path("junction_holder")));
        // Asks about the link itself, since its target may have been tidied away once "real/empty"
        // was gone, and a dangling link is still a link.
        QVERIFY(QFileInfo(t.path("holder/link")).isSymLink());
        QVERIFY(t.exists("junction_holder/j/inner"));
        QVERIFY(!folders_to_tidy(t.root()).contains(t.path("junction_holder/j")));
        QVERIFY(!folders_to_tidy(t.root()).contains(t.path("holder/link")));
    }

    void a_name_without_text_form_keeps_its_folder() {
        TempTree t;
        write_marker(t.mkdir("dup"));
        // The name ends in a byte that is not valid UTF-8, so a QString cannot carry it
        // faithfully. The path is therefore built as raw bytes, and the file is made and checked
        // with system calls.
        const QByteArray odd = (t.path("dup") + "/").toUtf8() + "bad\xff";
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QVERIFY(delete_empty_subdirectories(t.root()).isEmpty());
        QVERIFY(t.exists("dup/" + NOTE));
        QVERIFY(::access(odd.constData(), F_OK) == 0);
    }

    // Opening a pipe for reading normally blocks until a writer appears, so the type must be known
    // before the note is read. The call runs under a time limit, and the release callback frees
    // the pipe so that a blocked call can end.
    void a_pipe_named_like_the_note_is_never_waited_on() {
        TempTree t;
        const QString fifo = t.path("dup/" + NOTE);
        QVERIFY(make_fifo(fifo));
        LogCapture log;
        // Starts as true so that the check below fails if the call never sets it.
        bool removed = true;
        QVERIFY2(finishes_within({.release = [&] { release_fifo(fifo); }},
                                 [&] {
                                     try {
                                         removed = remove_folder_if_empty(t.path("dup"));
                                     } catch (const OsError&) {
                                         // Refusing by an exception is as good as returning false
                                         // here; what matters is that the call ends and the pipe
                                         // stays.
                                         removed = false;
                                     }
                                 }),
                 "the note test waited on a pipe");
        QVERIFY(!removed);
        QVERIFY(QFileInfo(fifo).exists());
    }

    void a_folder_that_will_not_go_is_logged_and_the_rest_goes_on() {
        TempTree t;
        t.mkdir("A/stuck");
        t.mkdir("B/free");
        FakeFileSystem fake;
        fake.rmdir_errors.insert(t.path("A/stuck"), EBUSY);
        LogCapture log;
        const QStringList result = delete_empty_subdirectories(t.root());
        QVERIFY(result.contains(t.path("B/free")));
        QVERIFY(result.contains(t.path("B")));
        QVERIFY(!result.contains(t.path("A")));
        QVERIFY(t.exists("A/stuck"));
        // Exactly one message: A stays because it still holds "stuck", and that is not reported as
        // a failure of its own.
        QCOMPARE(log.messages(),
                 QStringList{"Could not remove empty directory " + t.path("A/stuck")});
        QCOMPARE(log.records().first().type, QtInfoMsg);
    }

    // A directory can be removed only when empty, so the note has to go first. If the removal then
    // fails, the note is written back with its CR LF line ends before the error reaches the
    // caller, and the folder keeps its mark.
    void a_note_deleted_before_a_failed_removal_comes_back() {
        TempTree t;
        write_marker(t.mkdir("dup"));
        FakeFileSystem fake;
        fake.rmdir_errors.insert(t.path("dup"), EBUSY);
        QVERIFY_THROWS_EXCEPTION(OsError, remove_folder_if_empty(t.path("dup")));
        QCOMPARE(t.read("dup/" + NOTE), marker_bytes("\r\n"));
    }

    // Shows the three outcomes: true when the folder is gone, false when it has other content, and
    // OsError when it cannot be judged or does not exist. A missing folder is thus an error here,
    // while delete_empty_subdirectories returns an empty list for a missing root.
    void one_folder() {
        TempTree t;
        t.mkdir("empty");
        t.write("full/keep.txt", "data");
        t.mkdir("odd/" + NOTE); // a folder that bears the note's name
        QVERIFY(remove_folder_if_empty(t.path("empty")));
        QVERIFY(!t.exists("empty"));
        QVERIFY(!remove_folder_if_empty(t.path("full")));
        QCOMPARE(t.read("full/keep.txt"), QByteArray("data"));
        QVERIFY_THROWS_EXCEPTION(OsError, remove_folder_if_empty(t.path("odd")));
        QVERIFY(t.exists("odd/" + NOTE));
        QVERIFY_THROWS_EXCEPTION(OsError, remove_folder_if_empty(t.path("gone")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEmptyFolderRemoval)
#include "test_empty_folder_removal.moc"
