/*
 * Checks how two sets of folders are compared by content: which rows come out, in what order and
 * with what texts, and what the run reports on the way. Some tests call the static steps directly
 * with made-up records, passing content groups through split_by_side and the two sides on to the
 * row builders and the summary. Others build a temporary tree, attach a SignalLog before the
 * start, run the whole worker and read rows, percents and status lines from that log. The made-up
 * records are held by pointer, so their owners must outlive the groups and indexes built on them.
 */
#include "gui/workers/compare_worker.h"

#include "support/fixtures.h"
#include "utils/text_format.h"

#include <QFile>
#include <QSet>
#include <QTest>

#include <algorithm>

#include <deque>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// Path rules are passed in as an argument, so drive letters and backslashes can be tested on a
// system that has neither.
const PathRules& WIN = PathRules::windows();

// A record for a path of another system: readable, of a given size, never on disk.
File fake_record(const QString& path, std::int64_t size) {
    File f(path);
    f.unreadable = false;
    f.size = size;
    f.modified = 1.5;
    return f;
}

// A variant holding any other type yields a default-made result here, so a run that sent no result
// shows up as missing rows and not as a conversion error.
CompareRunResult result_of(const SignalLog& log) {
    return log.result().value<CompareRunResult>();
}

// The four columns a table of expected rows can state. Size, time and path are left out, so tests
// that care about them check the row itself.
struct RowView {
    QString filename;
    QString location;
    QString found_in;
    qint64 copies;
};

QList<RowView> view(const QList<CompareResultRow>& rows) {
    QList<RowView> out;
    for (const auto& r : rows) {
        out.append({r.filename, r.location.text(), r.found_in, r.copies});
    }
    return out;
}

// By default a failed QCOMPARE returns from this helper only: the failure is recorded, but the
// calling test goes on to its next line. The sizes are compared first so that the loop cannot
// index past the end of the expected list.
void compare_rows(const QList<CompareResultRow>& rows, const QList<RowView>& expected) {
    const QList<RowView> got = view(rows);
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].filename, expected[i].filename);
        QCOMPARE(got[i].location, expected[i].location);
        QCOMPARE(got[i].found_in, expected[i].found_in);
        QCOMPARE(got[i].copies, expected[i].copies);
    }
}

// Keeps the order of the rows, so comparing its result checks the order of the blocks as well as
// their texts.
QStringList found_in_of(const QList<CompareResultRow>& rows) {
    QStringList out;
    for (const auto& r : rows) {
        out << r.found_in;
    }
    return out;
}

// `in_both` contents under one/ and two/ alike, `first_only` more under one/.
void write_two_sides(TempTree& t, int in_both, int first_only) {
    for (int i = 0; i < in_both; ++i) {
        // The number makes every pair a content of its own. Sizes still collide across kinds, as
        // "both 12" and "first 0" are both 7 bytes, so size alone cannot tell such files apart.
        const QByteArray content = "both " + QByteArray::number(i);
        t.write(QStringLiteral("one/b%1").arg(i), content);
        t.write(QStringLiteral("two/b%1").arg(i), content);
    }
    for (int i = 0; i < first_only; ++i) {
        t.write(QStringLiteral("one/f%1").arg(i), "first " + QByteArray::number(i));
    }
}

} // namespace

// Has no fields, so nothing carries over from one test to the next; each one makes the records or
// the tree it needs.
class TestCompareWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void found_in_texts() {
        // Other tests in this class spell some of these texts out as literals, so a changed
        // wording has to be changed there too.
        QCOMPARE(CompareWorker::FOUND_IN_FIRST_ONLY, QStringLiteral("First set only"));
        QCOMPARE(CompareWorker::FOUND_IN_SECOND_ONLY, QStringLiteral("Second set only"));
        QCOMPARE(CompareWorker::FOUND_IN_BOTH, QStringLiteral("Both sets"));
        QCOMPARE(CompareWorker::FOUND_IN_BOTH_RENAMED, QStringLiteral("Both sets, different name"));
        QCOMPARE(CompareWorker::FOUND_IN_UNREADABLE, QStringLiteral("Could not read"));
    }

    void keys_and_locations_under_windows_rules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("location");
        QTest::newRow("plain") << "C:\\A\\x.txt"
                               << "unique:C:\\A\\x.txt"
                               << "C:\\A";
        // Key and location treat ".." differently. Both turn slashes and drop the empty and "."
        // parts, but the key resolves "B\.." away to give C:\A\x.txt, while the location keeps it
        // as C:\A\B\.. and so stays close to the path as listed.
        QTest::newRow("forward slashes and dots") << "C:/A//./B/../x.txt"
                                                  << "unique:C:\\A\\x.txt"
                                                  << "C:\\A\\B\\..";
        // The root keeps its trailing backslash, since "D:" alone would mean the current folder of
        // that drive.
        QTest::newRow("top of a drive") << "D:\\x.txt"
                                        << "unique:D:\\x.txt"
                                        << "D:\\";
        QTest::newRow("case kept") << "C:\\Photos\\IMG.JPG"
                                   << "unique:C:\\Photos\\IMG.JPG"
                                   << "C:\\Photos";
    }
    void keys_and_locations_under_windows_rules() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, location);
        QCOMPARE(unique_content_key(path, WIN), key);
        QCOMPARE(location_of(path, WIN), location);
    }

    void worked_example_under_windows_rules_data() {
        QTest::addColumn<bool>("renamed_option");
        QTest::addColumn<QString>("third");
        // Only the row of y.txt depends on the option: its name does not occur on the other side,
        // while x.txt occurs on both.
        QTest::newRow("option on") << true << CompareWorker::FOUND_IN_BOTH_RENAMED;
        QTest::newRow("option off") << false << CompareWorker::FOUND_IN_BOTH;
    }
    void worked_example_under_windows_rules() {
        QFETCH(bool, renamed_option);
        QFETCH(QString, third);
        File a = fake_record(QStringLiteral("C:\\A\\x.txt"), 5);
        File b = fake_record(QStringLiteral("D:\\B\\x.txt"), 5);
        File c = fake_record(QStringLiteral("D:\\C\\y.txt"), 5);
        ContentGroups groups;
        // All three records share one content key. The split then puts a on the first side and b
        // and c on the second, without reading any file.
        groups.insert_or_assign(QStringLiteral("h"), {&a, &b, &c});
        const auto [first, second] = CompareWorker::split_by_side(groups, {&a}, {&b, &c}, {}, WIN);
        const auto rows =
            CompareWorker::find_files_in_both_sets(first, second, renamed_option, {}, WIN);
        // Each row names its own folder, then the folders of the opposite side only: D:\B does not
        // mention D:\C, although both hold a copy. The copies column counts both sides together, 1
        // + 2 = 3 in every row.
        compare_rows(rows,
                     {{"x.txt", "C:\\A \u2194 D:\\B | D:\\C", CompareWorker::FOUND_IN_BOTH, 3},
                      {"x.txt", "D:\\B \u2194 C:\\A", CompareWorker::FOUND_IN_BOTH, 3},
                      {"y.txt", "D:\\C \u2194 C:\\A", third, 3}});
        QCOMPARE(rows.at(0).path(), QStringLiteral("C:\\A\\x.txt"));
        QCOMPARE(rows.at(0).size, std::optional<std::int64_t>(5));
        // The summary counts files, not contents: one shared content in three files gives 3 in
        // both, and 3 * 5 = 15 bytes scanned.
        const CompareSummary s = CompareWorker::summarize({&a}, {&b, &c}, first, second);
        QCOMPARE(s.files_in_both, 3);
        QCOMPARE(s.files_scanned, 3);
        QCOMPARE(s.bytes_scanned, 15);
    }

    // A row's path comes back as it was set, whatever its name and location say:
    // a name that is not the path's last part, a location that does not begin
    // it, a folder joined by an odd unit or by none.
    void a_rows_path_comes_back_as_set_data() {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("path");
        // An unpaired low surrogate, which a QString can hold but UTF-8 cannot encode. A path kept
        // through a conversion to UTF-8 would come back changed.
        const QString lone = QString(QChar(0xDC00)) + u'n';
        QTest::newRow("joined by a slash") << "x.txt"
                                           << "/a/b"
                                           << "/a/b/x.txt";
        QTest::newRow("joined by a backslash") << "x.txt"
                                               << "C:\\A"
                                               << "C:\\A\\x.txt";
        QTest::newRow("at the root") << "x"
                                     << "/"
                                     << "/x";
        QTest::newRow("at a drive's root") << "a.txt"
                                           << "D:\\"
                                           << "D:\\a.txt";
        QTest::newRow("joined by a control unit") << "x"
                                                  << "/a" << QString("/a") + QChar(0x0001) + "x";
        // A QString carries its length, so the nul is an ordinary unit of the path and must not
        // end it early.
        QTest::newRow("joined by a nul unit") << "x"
                                              << "/a" << QString("/a") + QChar(0) + "x";
        QTest::newRow("joined by a letter") << "x"
                                            << "/a"
                                            << "/a_x";
        // The location begins this path but the name is not its end, so joining the two would give
        // /a/y in place of /a/y/z.
        QTest::newRow("name not the last part") << "y"
                                                << "/a"
                                                << "/a/y/z";
        QTest::newRow("name elsewhere") << "other"
                                        << "/a"
                                        << "/a/x";
        QTest::newRow("location elsewhere") << "x"
                                            << "/b"
                                            << "/a/x";
        QTest::newRow("two units between") << "x"
                                           << "/a"
                                           << "/a//x";
        QTest::newRow("no name") << ""
                                 << "/a"
                                 << "/a/";
        QTest::newRow("no location") << "x"
                                     << ""
                                     << "x";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "";
        QTest::newRow("no UTF-8 spells it") << lone << "/d" + lone << "/d" + lone + u'/' + lone;
        QTest::newRow("the name holds the separator") << "b/x"
                                                      << "/a"
                                                      << "/a/b/x";
    }
    void a_rows_path_comes_back_as_set() {
        QFETCH(QString, filename);
        QFETCH(QString, location);
        QFETCH(QString, path);
        CompareResultRow row;
        row.filename = filename;
        row.location = location;
        // The name and location are set first here, and set after the path in the row called whole
        // below. Both orders must give the same path and equal rows.
        row.set_path(path);
        QCOMPARE(row.path(), path);
        // What the name and the location become later leaves the path alone.
        CompareResultRow changed = row;
        // A path rebuilt from the current name and location on each read would turn into
        // /elsewhere/renamed here.
        changed.filename = QStringLiteral("renamed");
        changed.location = RowLocation(QStringLiteral("/elsewhere"), QStringLiteral("/o"));
        QCOMPARE(changed.path(), path);
        changed.share_location(RowLocation(QStringLiteral("/third")));
        QCOMPARE(changed.path(), path);
        // A location of an equal text shares it and keeps the path.
        CompareResultRow shared = row;
        // Copies the characters into a buffer of its own, so share_location meets an equal text
        // that is not the same string data.
        const QString same = QString(location.constData(), location.size());
        shared.share_location(RowLocation(same, QStringLiteral("/o")));
        QCOMPARE(shared.path(), path);
        QVERIFY(shared.location.in_both());
        QCOMPARE(shared.location.own(), location);
        // Rows equal field by field are equal, whichever way the path is kept.
        CompareResultRow whole;
        whole.set_path(path);
        whole.filename = filename;
        whole.location = location;
        QCOMPARE(whole.path(), path);
        QVERIFY(whole == row);
        // Name and location still match, so this inequality shows that the path itself takes part
        // in comparing rows.
        whole.set_path(path + u'~');
        QVERIFY(!(whole == row));
    }

    void other_locations_sorted_by_code_point_and_distinct() {
        // Five paths give four folders, as D:\b is reached twice. The last two show the order:
        // U+1F600 is stored in UTF-16 as D83D DE00, so comparing raw units would put it before
        // U+FF61, while comparing code points puts it after.
        const QString loc = both_sets_location(
            QStringLiteral("C:\\own\\f"),
            {"D:\\b\\f", "D:\\B\\f", "D:\\b\\g", "D:\\\U0001F600\\f", "D:\\\uFF61\\f"}, WIN);
        QCOMPARE(loc, QStringLiteral("C:\\own \u2194 D:\\B | D:\\b | D:\\\uFF61 | D:\\\U0001F600"));
    }

    // One content in 300 folders of each set (the empty files of a library): each
    // row still names every other folder, and the rows of one side share that
    // text, so the rows' texts grow with the files, not with their square.
    void one_content_in_many_folders_shares_the_other_side() {
        constexpr int FOLDERS = 300;
        // A deque does not move its elements when more are added at the end, so the pointers taken
        // below stay valid; a growing vector would leave them dangling.
        std::deque<File> records;
        std::vector<File*> first_side;
        std::vector<File*> second_side;
        QStringList first_folders;
        QStringList second_folders;
        // Listed from the last folder down: the joined folders come out sorted.
        for (int i = FOLDERS - 1; i >= 0; --i) {
            // Padding to three digits makes text order agree with number order: f010 sorts after
            // f009, whereas f10 would sort before f9.
            const QString number = QString::number(i).rightJustified(3, u'0');
            first_folders.prepend(QStringLiteral("C:\\one\\f") + number);
            second_folders.prepend(QStringLiteral("D:\\two\\g") + number);
            first_side.push_back(
                &records.emplace_back(fake_record(first_folders.front() + "\\e.txt", 0)));
            second_side.push_back(
                &records.emplace_back(fake_record(second_folders.front() + "\\e.txt", 0)));
        }
        ContentGroups groups;
        std::vector<File*> all = first_side;
        all.insert(all.end(), second_side.begin(), second_side.end());
        groups.insert_or_assign(QStringLiteral("empty"), all);
        const auto [first, second] =
            CompareWorker::split_by_side(groups, first_side, second_side, {}, WIN);
        const auto rows = CompareWorker::find_files_in_both_sets(first, second, false, {}, WIN);
        QCOMPARE(rows.size(), 2 * FOLDERS);

        const QString first_joined = first_folders.join(QStringLiteral(" | "));
        const QString second_joined = second_folders.join(QStringLiteral(" | "));
        // Holds addresses of character data, not texts, so two equal strings in separate buffers
        // would count as two. This is what tells sharing from mere equality.
        QSet<const QChar*> others;
        std::int64_t held = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const CompareResultRow& row = rows.at(i);
            const bool in_first = i < FOLDERS;
            // Rows keep the order in which the files were listed, which runs from the last folder
            // down: row 0 belongs to folder 299 of the first set, and row 300 to folder 299 of the
            // second.
            const QString own = (in_first ? first_folders : second_folders)
                                    .at(FOLDERS - 1 - (in_first ? i : i - FOLDERS));
            QCOMPARE(row.location.text(),
                     own + " \u2194 " + (in_first ? second_joined : first_joined));
            QCOMPARE(row.copies, 2 * FOLDERS);
            // The other side's text is added once per buffer, while each row's own folder is added
            // every time.
            if (!others.contains(row.location.others().constData())) {
                others.insert(row.location.others().constData());
                held += row.location.others().size();
            }
            held += row.location.own().size();
        }
        // One text of the other side's folders per side, whatever the row count.
        QCOMPARE(others.size(), 2);
        // Each folder is 11 units long, so one joined list takes 300 * 11 + 299 * 3 = 4197 units.
        // The total is 2 * 4197 + 600 * 11 = 14994, whereas a separate list in each of the 600
        // rows would take over 2.5 million.
        QCOMPARE(held, first_joined.size() + second_joined.size() +
                           (first_folders.join(QString()).size() +
                            second_folders.join(QString()).size()));
    }

    void worked_example_with_real_files() {
        TempTree t;
        t.write(QStringLiteral("A/x.txt"), "same");
        t.write(QStringLiteral("B/x.txt"), "same");
        t.write(QStringLiteral("C/y.txt"), "same");
        // The third argument asks for rows of the second set alone, the fourth for the separate
        // text when a copy has a different name.
        CompareWorker w({t.path("A")}, {t.path("B"), t.path("C")}, true, true);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.texts(QStringLiteral("status")),
                 QStringList({"Scanning first set of directories...",
                              "Scanning second set of directories...",
                              "Comparing files by content..."}));
        // The helper returns an empty text when the percents rise through the given marks;
        // anything else is the reason, printed on failure.
        const QString percents = rising_through(log.percents(), {10, 30, 80, 100});
        QVERIFY2(percents.isEmpty(), qPrintable(percents));
        const auto r = result_of(log);
        const QString arrow = QStringLiteral(" \u2194 ");
        compare_rows(r.results,
                     {{"x.txt", t.path("A") + arrow + t.path("B") + " | " + t.path("C"),
                       CompareWorker::FOUND_IN_BOTH, 3},
                      {"x.txt", t.path("B") + arrow + t.path("A"), CompareWorker::FOUND_IN_BOTH, 3},
                      {"y.txt", t.path("C") + arrow + t.path("A"),
                       CompareWorker::FOUND_IN_BOTH_RENAMED, 3}});
        QCOMPARE(r.summary.files_in_both, 3);
        QCOMPARE(r.summary.files_scanned, 3);
        // Three copies of the four bytes "same".
        QCOMPARE(r.summary.bytes_scanned, 12);
    }

    void row_blocks_and_summary_data() {
        QTest::addColumn<bool>("bidirectional");
        QTest::newRow("two-way") << true;
        QTest::newRow("first set only") << false;
    }
    void row_blocks_and_summary() {
        QFETCH(bool, bidirectional);
        TempTree t;
        t.write(QStringLiteral("one/both.bin"), "in both sets");
        t.write(QStringLiteral("two/both.bin"), "in both sets");
        t.write(QStringLiteral("one/pair1"), "pair in first");
        t.write(QStringLiteral("one/sub/pair2"), "pair in first");
        t.write(QStringLiteral("one/alone"), "1");
        // Deliberately 13 bytes, the same size as the pair in the first set, so only the content
        // can keep them apart.
        t.write(QStringLiteral("two/second"), "second only!!");
        t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("two/dangling"));
        CompareWorker w({t.path("one")}, {t.path("two")}, bidirectional);
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        // Rows come in blocks: both sets, first only, second only, then unreadable. The two pair
        // files and the lone file make up the three rows of the first set.
        QStringList expected = {"Both sets", "Both sets", "First set only", "First set only",
                                "First set only"};
        if (bidirectional) {
            expected << "Second set only";
        }
        expected << "Could not read";
        QCOMPARE(found_in_of(r.results), expected);
        for (const auto& row : r.results) {
            if (row.filename.startsWith(QStringLiteral("pair"))) {
                QCOMPARE(row.copies, 2);
            }
            if (row.found_in == CompareWorker::FOUND_IN_UNREADABLE) {
                QCOMPARE(row.filename, QStringLiteral("dangling"));
                QCOMPARE(row.location.text(), t.path("two"));
                QCOMPARE(row.copies, 1);
                // The link leads nowhere, so no size or time was ever obtained. The fields stay
                // empty, which keeps such a row distinct from a file of zero bytes.
                QVERIFY(!row.size.has_value());
                QVERIFY(!row.modified.has_value());
            }
        }
        const CompareSummary& s = r.summary;
        // Six readable files and the dangling link, which counts as scanned but adds no bytes: 24
        // + 26 + 1 + 13 = 64.
        QCOMPARE(s.files_scanned, 7);
        QCOMPARE(s.bytes_scanned, 12 * 2 + 13 * 2 + 1 + 13);
        QCOMPARE(s.files_unreadable, 1);
        QCOMPARE(s.files_in_both, 2);
        QCOMPARE(s.files_only_in_first, 3);
        QCOMPARE(s.bytes_only_in_first, 27);
        QCOMPARE(s.files_only_in_second, 1); // counted whatever the direction
        QCOMPARE(s.bytes_only_in_second, 13);
        // The unreadable file appears as a row and in the summary, and is not counted a second
        // time among the skips.
        QCOMPARE(r.skips.unreadable_files, 0);
        QCOMPARE(r.skips.empty_files, 0);
    }

    void names_differing_in_case_are_different_names() {
        TempTree t;
        t.write(QStringLiteral("one/Photo.JPG"), "pixels");
        t.write(QStringLiteral("two/photo.jpg"), "pixels");
        CompareWorker w({t.path("one")}, {t.path("two")}, true, true);
        SignalLog log(&w);
        run_to_end(&w);
        // The contents are equal, so both files match; the names are compared with their case, so
        // the option marks both rows as renamed.
        QCOMPARE(found_in_of(result_of(log).results),
                 QStringList({"Both sets, different name", "Both sets, different name"}));
    }

    void no_files_at_all() {
        TempTree t;
        t.mkdir(QStringLiteral("one"));
        t.mkdir(QStringLiteral("two"));
        CompareWorker w({t.path("one")}, {t.path("two")});
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.texts(QStringLiteral("status")).size(), 3);
        // An empty stage still completes, so the percents pass through the same four marks as in a
        // run with files.
        QCOMPARE(log.percents(), QList<int>({10, 30, 80, 100}));
        const auto r = result_of(log);
        QVERIFY(r.results.isEmpty());
        QCOMPARE(r.summary, CompareSummary{});
    }

    void file_under_both_sets_is_listed_once_per_side() {
        TempTree t;
        t.write(QStringLiteral("outer/inner/f"), "content");
        CompareWorker w({t.path("outer")}, {t.path("outer/inner")});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(found_in_of(r.results), QStringList({"Both sets", "Both sets"}));
        // One file on disk counts as one copy on each side, hence 2, and both rows carry the same
        // path.
        QCOMPARE(r.results.at(0).copies, 2);
        QCOMPARE(r.results.at(0).path(), r.results.at(1).path());
    }

    // One file is one file on each side, whatever paths reach it; a file that
    // both sets reach is in both sets, never "only" in one of them.
    void one_file_reached_twice_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("found_in");
        QTest::addColumn<qint64>("copies");
        QTest::newRow("two names in the first set")
            << "names in A" << QStringList{"First set only"} << qint64(1);
        QTest::newRow("one name in each set")
            << "names in A and B" << QStringList{"Both sets", "Both sets"} << qint64(2);
        QTest::newRow("a folder of the first set mounted again in it")
            << "A mounted in A" << QStringList{"First set only"} << qint64(1);
        QTest::newRow("the first set mounted as the second")
            << "A mounted as B" << QStringList{"Both sets", "Both sets"} << qint64(2);
    }
    void one_file_reached_twice() {
        QFETCH(QString, layout);
        QFETCH(QStringList, found_in);
        QFETCH(qint64, copies);
        TempTree t;
        const QString f = t.write(QStringLiteral("A/f"), "content");
        t.mkdir(QStringLiteral("B"));
        t.mkdir(QStringLiteral("A/again"));
        // Declared after the tree and therefore destroyed before it, so the mount object is gone
        // by the time the folders beneath it are removed.
        std::unique_ptr<BindMount> mount;
        if (layout.startsWith(u"names")) {
            const QString other = layout == u"names in A" ? t.path("A/g") : t.path("B/g");
            // A hard link: two names for one file, neither of them a symbolic link, so the worker
            // has to recognise the file itself and not its path.
            QCOMPARE(::link(QFile::encodeName(f).constData(), QFile::encodeName(other).constData()),
                     0);
        } else {
            mount = std::make_unique<BindMount>(
                t.path("A"), layout == u"A mounted in A" ? t.path("A/again") : t.path("B"));
            if (!mount->ok()) {
                // Where a bind mount cannot be made, those rows are skipped with the reason and do
                // not fail.
                QSKIP(qPrintable(mount->why()));
            }
        }
        CompareWorker w({t.path("A")}, {t.path("B")});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(found_in_of(r.results), found_in);
        for (const auto& row : r.results) {
            QCOMPARE(row.copies, copies);
        }
        // A file counts once per side however many names reach it, so the number scanned equals
        // the copies: 1 when only the first set holds it, 2 when both do.
        QCOMPARE(r.summary.files_scanned, copies);
        QCOMPARE(r.summary.files_only_in_first + r.summary.files_only_in_second,
                 found_in.first() == u"Both sets" ? 0 : 1);
    }

    void empty_files_share_one_content() {
        TempTree t;
        t.write(QStringLiteral("one/e"), "");
        t.write(QStringLiteral("two/e"), "");
        t.write(QStringLiteral("three/e"), "");
        t.write(QStringLiteral("four/x"), "x");
        {
            CompareWorker w({t.path("one")}, {t.path("two")});
            SignalLog log(&w);
            run_to_end(&w);
            QCOMPARE(found_in_of(result_of(log).results), QStringList({"Both sets", "Both sets"}));
        }
        {
            // The only empty file on its side, facing a file with content: being empty does not
            // make it match anything.
            CompareWorker w({t.path("three")}, {t.path("four")});
            SignalLog log(&w);
            run_to_end(&w);
            QCOMPARE(found_in_of(result_of(log).results),
                     QStringList({"First set only", "Second set only"}));
        }
    }

    void content_unreadable_during_grouping_gives_a_could_not_read_row() {
        TempTree t;
        const QString a = t.write(QStringLiteral("one/a"), "same size");
        t.write(QStringLiteral("two/b"), "same size");
        CompareWorker w({t.path("one")}, {t.path("two")});
        // The direct connection runs the lambda on the worker's thread, inside the emission. The
        // file is thus removed after it was listed and before its content is read; a queued call
        // could come too late.
        QObject::connect(
            &w, &BaseWorker::status, &w,
            [&](const QString& s) {
                if (s.startsWith(QStringLiteral("Comparing"))) {
                    QFile::remove(a);
                }
            },
            Qt::DirectConnection);
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(found_in_of(r.results), QStringList({"Second set only", "Could not read"}));
        // The size was taken during the listing, so the row keeps its 9 bytes, and both files
        // still count in the 18 bytes scanned although one could not be read.
        QCOMPARE(r.results.last().size, std::optional<std::int64_t>(9));
        QCOMPARE(r.summary.bytes_scanned, 18);
        QCOMPARE(r.summary.files_unreadable, 1);
    }

    // A name that is not valid UTF-8 cannot be named again: its file is counted
    // unreadable, never read through its look-alike (the same name with U+FFFD),
    // which is listed once.
    void a_name_that_cannot_be_named_again_is_unreadable() {
        TempTree t;
        // U+FFFD is what decoding the raw byte below would put in its place, so this is the
        // existing file that a decoded name would wrongly lead to.
        const QString alike = "bad" + QString(QChar(0xFFFD));
        t.write("one/" + alike, "look-alike");
        t.write("two/x", "look-alike");
        const QByteArray bad = t.path("one").toUtf8() + "/bad\xff";
        ::close(::open(bad.constData(), O_WRONLY | O_CREAT, 0644));
        CompareWorker w({t.path("one")}, {t.path("two")});
        SignalLog log(&w);
        run_to_end(&w);
        // Removed through its raw bytes, since no QString path can name it. A result of 0 also
        // proves that the file was there during the run.
        QCOMPARE(::unlink(bad.constData()), 0);
        const auto r = result_of(log);
        // The unreadable name adds to the summary but gets no row. Had it been read through its
        // look-alike, a third file would have matched.
        QCOMPARE(found_in_of(r.results), QStringList({"Both sets", "Both sets"}));
        QCOMPARE(r.results.at(0).filename, alike);
        QCOMPARE(r.results.at(1).filename, QStringLiteral("x"));
        QCOMPARE(r.summary.files_unreadable, 1);
    }

    void listing_lines_every_fifty_files_per_listing() {
        TempTree t;
        for (int i = 0; i < 100; ++i) {
            // The sizes run from 1 to 100 on this side and from 1000 to 1048 on the other, so no
            // two files agree and no content has to be read. The 49 files of the second set fall
            // one short of a progress line.
            t.write_size(QStringLiteral("one/%1").arg(i), i + 1);
        }
        for (int i = 0; i < 49; ++i) {
            t.write_size(QStringLiteral("two/%1").arg(i), 1000 + i);
        }
        CompareWorker w({t.path("one")}, {t.path("two")});
        SignalLog log(&w);
        run_to_end(&w);
        QStringList scanned;
        for (const QString& s : log.texts(QStringLiteral("live_status"))) {
            if (s.startsWith(QStringLiteral("Scanned"))) {
                scanned << s;
            }
        }
        QCOMPARE(scanned, QStringList({"Scanned 50 files\u2026", "Scanned 100 files\u2026"}));
        // Nothing shares a size: nothing is compared, 30 goes straight to 80.
        QCOMPARE(log.percents(), QList<int>({10, 30, 80, 100}));
    }

    void the_sorting_stage_counts_every_listed_file_data() {
        QTest::addColumn<int>("in_both");    // contents in both sets, one copy each side
        QTest::addColumn<int>("first_only"); // contents in the first set alone
        QTest::addColumn<bool>("link");      // a link on the first side to a second-side file
        QTest::addColumn<bool>("dangling");  // a link to nothing on the second side
        QTest::newRow("both sides") << 40 << 250 << false << false;
        QTest::newRow("first only") << 0 << 7 << false << false;
        QTest::newRow("a link left out") << 3 << 5 << true << false;
        QTest::newRow("an unreadable file") << 3 << 5 << false << true;
        // Lists 2 * 2500 + 4000 + 1 + 1 + 1 = 9003 files, which also puts a thousands separator
        // into the texts parsed below.
        QTest::newRow("more than a batch") << 2500 << 4000 << true << true;
    }
    void the_sorting_stage_counts_every_listed_file() {
        QFETCH(int, in_both);
        QFETCH(int, first_only);
        QFETCH(bool, link);
        QFETCH(bool, dangling);
        TempTree t;
        write_two_sides(t, in_both, first_only);
        const QString alone = t.write(QStringLiteral("two/alone"), "second side alone");
        if (link) {
            t.symlink(alone, QStringLiteral("one/link"));
        }
        if (dangling) {
            t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("two/dangling"));
        }
        CompareWorker w({t.path("one")}, {t.path("two")});
        SignalLog log(&w);
        run_to_end(&w);
        QVERIFY(result_of(log).results.size() > 0);
        // Counts records, not rows: the link is left out of the result, but it was listed and
        // sorted, so the stage must count it too.
        const qsizetype listed = 2 * in_both + first_only + 1 + (link ? 1 : 0) + (dangling ? 1 : 0);
        const QStringList texts = log.texts(QStringLiteral("live_status"));
        QList<qint64> counts;
        qsizetype first_sorting = -1;
        qsizetype last_sorting = -1;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString& s = texts[i];
            if (!s.startsWith(QStringLiteral("Sorting "))) {
                continue;
            }
            QVERIFY2(s.endsWith(QStringLiteral(" / ") + group_thousands(listed) +
                                QStringLiteral(" files by set\u2026")),
                     qPrintable(s));
            // Takes the number between the 8 characters of "Sorting " and the next blank, without
            // its thousands commas: "Sorting 1,234 / 9,003" gives 1234.
            counts << s.mid(8, s.indexOf(u' ', 8) - 8).remove(u',').toLongLong();
            QCOMPARE(s, sorting_text(counts.last(), listed));
            first_sorting = first_sorting < 0 ? i : first_sorting;
            last_sorting = i;
        }
        // From none as the comparing ends, rising to every listed file, never past
        // it, and never more than about once a percent.
        QVERIFY(counts.size() >= 2);
        QCOMPARE(counts.first(), qint64{0});
        QVERIFY(std::is_sorted(counts.begin(), counts.end()));
        // Together with the check above this means strictly rising: sorted alone would let the
        // same count be told twice.
        QCOMPARE(std::adjacent_find(counts.begin(), counts.end()), counts.end());
        QCOMPARE(counts.last(), qint64{listed});
        // The percents from 0 to 100 are 101 values; the limit leaves room for one more line.
        QVERIFY(counts.size() <= 102);
        // Between the comparing's count and the rows' own.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // Constrains such lines only where they occur; their absence is no failure.
            if (texts[i].startsWith(QStringLiteral("Comparing "))) {
                QVERIFY(i < first_sorting);
            }
            if (texts[i].startsWith(QStringLiteral("Preparing "))) {
                QVERIFY(i > last_sorting);
            }
        }
    }

    // The stage's own count, told in batches, adds up to every record once.
    void splitting_tells_every_record_once() {
        std::deque<File> records;
        std::vector<File*> one;
        std::vector<File*> two;
        ContentGroups groups;
        const int files = 10000;
        for (int i = 0; i < files; ++i) {
            File& f =
                records.emplace_back(fake_record(QStringLiteral("/s/%1/f%2").arg(i % 2).arg(i), 1));
            (i % 2 == 0 ? one : two).push_back(&f);
            // Every third record joins a group, and i / 6 pairs an even one with an odd one: 0 and
            // 3 share k0, 6 and 9 share k1. Each group thus spans both sides, and the remaining
            // records have a content of their own.
            if (i % 3 == 0) {
                groups[QStringLiteral("k%1").arg(i / 6)].push_back(&f);
            }
        }
        // Record 9999, which is also in a group. Leaving it out of the sides must not leave it out
        // of the count.
        std::vector<File*> left_out{two.back()};
        qint64 told = 0;
        int calls = 0;
        CompareWorker::split_by_side(groups, one, two, left_out, PathRules::posix(),
                                     [&](std::int64_t n) {
                                         told += n;
                                         ++calls;
                                     });
        QCOMPARE(told, qint64{files});
        // More than one call shows that progress is told along the way; at most 10 calls for 10000
        // records means at least 1000 records a call on average.
        QVERIFY(calls >= 2);
        QVERIFY(calls <= files / 1000);
    }

    void the_last_stage_counts_its_rows_up_to_every_file_data() {
        QTest::addColumn<int>("in_both");    // contents in both sets, one copy each side
        QTest::addColumn<int>("first_only"); // contents in the first set alone
        QTest::addColumn<bool>("bidirectional");
        QTest::addColumn<int>("rows");
        // Each shared content gives two rows, so 2 * 40 + 250 and the one file alone on the second
        // side make 331.
        QTest::newRow("both sides") << 40 << 250 << true << 331;
        QTest::newRow("first only") << 0 << 7 << true << 8;
        // Here 12 files are listed but only 2 * 3 + 5 = 11 rows are made, as the second side's own
        // file is not shown. The count therefore ends at 11 of 12 and does not reach its total.
        QTest::newRow("second side not listed") << 3 << 5 << false << 11;
    }
    void the_last_stage_counts_its_rows_up_to_every_file() {
        QFETCH(int, in_both);
        QFETCH(int, first_only);
        QFETCH(bool, bidirectional);
        QFETCH(int, rows);
        TempTree t;
        write_two_sides(t, in_both, first_only);
        // One file on the second side alone, shown only both ways.
        t.write(QStringLiteral("two/alone"), "second side alone");
        CompareWorker w({t.path("one")}, {t.path("two")}, bidirectional);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(result_of(log).results.size(), rows);
        const qsizetype listed = 2 * in_both + first_only + 1;
        QList<qint64> counts;
        for (const QString& s : log.texts(QStringLiteral("live_status"))) {
            if (!s.startsWith(QStringLiteral("Preparing "))) {
                continue;
            }
            QVERIFY2(s.endsWith(QStringLiteral(" / ") + group_thousands(listed) +
                                QStringLiteral(" result rows\u2026")),
                     qPrintable(s));
            counts << s.mid(10, s.indexOf(u' ', 10) - 10).remove(u',').toLongLong();
        }
        // From none, as soon as the comparing ends, rising to every row made,
        // never past it, and never more than about once a percent.
        QVERIFY(counts.size() >= 2);
        QCOMPARE(counts.first(), qint64{0});
        QVERIFY(std::is_sorted(counts.begin(), counts.end()));
        QCOMPARE(std::adjacent_find(counts.begin(), counts.end()), counts.end());
        QCOMPARE(counts.last(), qint64{rows});
        QVERIFY(counts.size() <= 103);
        // The run's percent stays where the comparing left it until the end.
        const QList<int> percents = log.percents();
        // Starts at the first 80, so any percent told while the rows are being made would appear
        // between the two.
        QCOMPARE(percents.mid(percents.indexOf(80)), QList<int>({80, 100}));
    }

    // A link and the file it reaches are one file: the link is left out.
    void link_to_a_listed_file_is_no_copy() {
        TempTree t;
        const QString target = t.write(QStringLiteral("two/target"), "content");
        t.symlink(target, QStringLiteral("one/link"));
        CompareWorker w({t.path("one")}, {t.path("two")});
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(found_in_of(r.results), QStringList({"Second set only"}));
        QCOMPARE(r.results.first().path(), target);
        // The link and its target are each listed on their own side, so two are scanned, yet they
        // give one row and no match.
        QCOMPARE(r.summary.files_scanned, 2);
        QCOMPARE(r.summary.files_in_both, 0);
    }

    void cancel_at_stage_boundaries_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("names");
        // One status line per stage entered: a cancel during the first announcement lets no second
        // one follow, and the run ends without a result.
        QTest::newRow("first listing") << "Scanning first" << QStringList({"status", "cancelled"});
        QTest::newRow("second listing")
            << "Scanning second" << QStringList({"status", "status", "cancelled"});
        QTest::newRow("grouping") << "Comparing"
                                  << QStringList({"status", "status", "status", "cancelled"});
    }
    void cancel_at_stage_boundaries() {
        QFETCH(QString, prefix);
        QFETCH(QStringList, names);
        TempTree t;
        t.write(QStringLiteral("one/a"), "same");
        t.write(QStringLiteral("two/b"), "same");
        CompareWorker w({t.path("one")}, {t.path("two")});
        cancel_when(w, &BaseWorker::status, [&](const QString& s) { return s.startsWith(prefix); });
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names(), names);
    }

    void row_builders_stop_at_a_cancel() {
        File a = fake_record(QStringLiteral("/one/a"), 1);
        File b = fake_record(QStringLiteral("/two/b"), 1);
        ContentIndex first;
        ContentIndex second;
        first[QStringLiteral("k")] = {&a};
        second[QStringLiteral("k")] = {&b};
        first[QStringLiteral("only")] = {&a};
        // Answers yes from the very first question. The indexes do hold a shared key and a key of
        // the first side alone, so an empty list comes from the cancel and not from a lack of
        // rows.
        const CancelTest stop = [] { return true; };
        QVERIFY(CompareWorker::find_files_in_both_sets(first, second, false, stop).isEmpty());
        QVERIFY(CompareWorker::compare_file_sets(first, second, CompareWorker::FOUND_IN_FIRST_ONLY,
                                                 stop)
                    .isEmpty());
    }

    void failure_ends_with_error() {
        TempTree t;
        // The two links point at each other, so resolving any path below them fails. That makes
        // the listing of the first set fail, and not merely find nothing.
        t.symlink(t.path(QStringLiteral("loop_b")), QStringLiteral("loop_a"));
        t.symlink(t.path(QStringLiteral("loop_a")), QStringLiteral("loop_b"));
        CompareWorker w({t.path("loop_a") + QStringLiteral("/x")}, {t.root()});
        // The flag tells two kinds of failure apart. An exception leaving execute() would end with
        // "error" alone, while "error" followed by "cancelled" means that the worker reported the
        // failure itself and returned normally.
        w.cancel();
        LogCapture logs;
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names(), QStringList({"status", "error", "cancelled"}));
        QVERIFY(logs.contains(QStringLiteral("Error during comparison")));
    }
};

QTEST_GUILESS_MAIN(TestCompareWorker)
#include "test_compare_worker.moc"
