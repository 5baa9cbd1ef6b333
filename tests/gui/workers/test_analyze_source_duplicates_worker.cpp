/*
 * Runs AnalyzeSourceDuplicatesWorker on small folder trees built for the purpose and checks how it
 * splits source files into sets of equal content, files to copy and files left out. Apart from
 * partition_table, which feeds hand-made records straight to the static partition step, the cases
 * take one path: fill a TempTree, construct the worker from source folders, reference folders and
 * an output folder, attach a SignalLog, run to the end, then check what was recorded. The log has
 * to be attached before the run, because the signals are the evidence. Cancelled and failed runs
 * are judged by their signals rather than by a result. Path lists are sorted before comparing
 * where order is not under test.
 */
#include "gui/workers/analyze_source_duplicates_worker.h"

#include "gui/workers/held_folders.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// The conversion gives a default-constructed result when the recorded value holds no such type, so
// an empty result alone does not show that a run finished. A case that expects emptiness also
// checks the signals, as empty_sources does with its status count.
SourceDuplicateAnalysisResult result_of(const SignalLog& log) {
    return log.result().value<SourceDuplicateAnalysisResult>();
}

// Takes the list by value, so the caller's list keeps its own order. Used where the order of the
// listing is not part of what is checked.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Keeps the order of the set's members; a caller that does not care about it sorts the outcome.
QStringList set_paths(const QList<DuplicateFileInfo>& set) {
    QStringList out;
    for (const auto& f : set) {
        out << f.path;
    }
    return out;
}

// What became of one source record in the partition.
enum class Fate { InSetAndCopied, CopiedOnly, Left };

} // namespace

// Lets a Fate travel through QVariant, which addColumn and QFETCH depend on. The macro has to
// stand at global scope, so the unnamed namespace is closed before it.
Q_DECLARE_METATYPE(Fate)

class TestAnalyzeSourceDuplicatesWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The partition on records of known state, one row per kind of source record.
    void partition_table_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Fate>("fate");
        // A record without a size is dropped altogether, whereas the last row's record, which has
        // a size but could not be read, is still copied.
        QTest::newRow("status read failed") << "no size" << Fate::Left;
        QTest::newRow("zero bytes") << "empty" << Fate::CopiedOnly;
        QTest::newRow("content also existing") << "existing" << Fate::Left;
        QTest::newRow("shared with sources only") << "sources" << Fate::InSetAndCopied;
        // No branch in partition_table matches this kind: the subject keeps its plain state and
        // the groups stay empty, which is how a file with unshared content looks to the partition.
        QTest::newRow("held by no other record") << "alone" << Fate::CopiedOnly;
        QTest::newRow("reading failed while fingerprinting") << "read failed" << Fate::CopiedOnly;
    }
    // Builds the records by hand and calls the partition step directly, so each state is set
    // exactly and no folder is listed. The subject is the one source passed in and the existing
    // file the one existing record; what differs between rows is the subject's state or the
    // content group it belongs to.
    void partition_table() {
        QFETCH(QString, kind);
        QFETCH(Fate, fate);
        File subject(QStringLiteral("/src/subject"));
        subject.unreadable = false;
        subject.size = 10;
        subject.modified = 2.0;
        File other_source(QStringLiteral("/src/other"));
        other_source.unreadable = false;
        other_source.size = 10;
        File existing(QStringLiteral("/ref/copy"));
        existing.unreadable = false;
        existing.size = 10;
        // Groups hold pointers to the records above, not copies, so the records must outlive them
        // and a later change to the subject shows through.
        ContentGroups groups;
        if (kind == u"no size") {
            // A failed status read shows in two ways at once: there is no size and the record is
            // marked unreadable.
            subject.size.reset();
            subject.unreadable = true;
        } else if (kind == u"empty") {
            subject.size = 0;
        } else if (kind == u"existing") {
            // One source and one existing file under the same key: the content is already held, so
            // the subject must end up neither in a set nor in the copy list.
            groups.insert_or_assign(QStringLiteral("h"), {&subject, &existing});
        } else if (kind == u"sources") {
            // The other source is in neither list passed to the partition; it is known there
            // through this group alone.
            groups.insert_or_assign(QStringLiteral("h"), {&subject, &other_source});
        } else if (kind == u"read failed") {
            // The size stays 10 and no group is made, as for a file whose content could not be
            // hashed. It must still reach the copy list.
            subject.unreadable = true;
        }
        FilePaths outside;
        // The sets and the copy list are returned, while the paths outside the sets are written
        // through the last argument.
        const auto [sets, copy_list] = AnalyzeSourceDuplicatesWorker::partition_source_files(
            groups, {&subject}, {&existing}, &outside);
        // Told by the files themselves, the list outside the sets is the one
        // matching paths makes.
        QCOMPARE(outside, SourceDuplicateAnalysisResult::paths_outside_sets(sets, copy_list));
        // Two flags tell the three fates apart: InSetAndCopied gives true and true, CopiedOnly
        // gives false and true, Left gives false and false.
        const bool in_set = !sets.empty();
        const bool copied = copy_list.to_list().contains(subject.path());
        QCOMPARE(in_set, fate == Fate::InSetAndCopied);
        QCOMPARE(copied, fate != Fate::Left);
        if (in_set) {
            // Reading the front entry needs at least one set, hence the guard.
            const auto& [key, members] = sets.entries().front();
            QCOMPARE(key, QStringLiteral("h"));
            // The subject comes first because it was put first in the group. The comparison also
            // covers size 10 and time 2.0, so a member must carry these over from its record.
            QCOMPARE(members.first(),
                     (DuplicateFileInfo{subject.path(), subject.size, subject.modified}));
        }
    }

    // Pins the full order of the status texts, since the list is compared whole: a step added,
    // dropped or moved fails here. The output folder is never created, yet its step is still
    // announced.
    void run_texts_and_percents() {
        TempTree t;
        t.write(QStringLiteral("src/a"), "same");
        t.write(QStringLiteral("src/b"), "same");
        t.mkdir(QStringLiteral("ref"));
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.texts(QStringLiteral("status")),
                 QStringList({"Scanning source directories...",
                              "Scanning destination directories...", "Checking output directory...",
                              "Comparing files by content...", "Analysis complete."}));
        // The copy worker carries the run on from 80.
        const QString percents = rising_through(log.percents(), {10, 30, 80});
        // An empty text from rising_through means the percentages passed; otherwise the text
        // becomes the failure message.
        QVERIFY2(percents.isEmpty(), qPrintable(percents));
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
    }

    // A source folder with nothing in it still goes through all five announced steps and ends with
    // an empty result, not an early exit.
    void empty_sources() {
        TempTree t;
        t.mkdir(QStringLiteral("src"));
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QVERIFY(r.unique_file_paths.isEmpty());
        QCOMPARE(log.texts(QStringLiteral("status")).size(), 5);
    }

    // Being in a set does not take a file off the copy list: the three equal files form one set,
    // and all of them stay in the list beside the unique one, four paths in total.
    void three_source_copies_form_one_set() {
        TempTree t;
        const QString a = t.write(QStringLiteral("src/a"), "triple");
        const QString b = t.write(QStringLiteral("src/b/b"), "triple");
        const QString c = t.write(QStringLiteral("src/c/c"), "triple");
        const QString u = t.write(QStringLiteral("src/u"), "unique content");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        // Checked before front() is used, which needs a set to be there.
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(1));
        QCOMPARE(sorted(set_paths(r.duplicates_by_hash.entries().front().second)),
                 sorted({a, b, c}));
        QCOMPARE(sorted(r.unique_file_paths.to_list()), sorted({a, b, c, u}));
    }

    // A set's member is also a file to copy: both lists hold one text of its path,
    // not two (a library's copies would otherwise be held twice).
    void a_set_members_path_is_one_text_in_both_lists() {
        TempTree t;
        t.write(QStringLiteral("src/a"), "pair");
        t.write(QStringLiteral("src/b/b"), "pair");
        t.write(QStringLiteral("src/u"), "unique content");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(1));
        int shared = 0;
        for (const DuplicateFileInfo& member : r.duplicates_by_hash.entries().front().second) {
            // indexOf compares text, so it finds the path whether or not the two strings share
            // storage. It gives -1 when there is no match, which has to be ruled out before the
            // index is used.
            const qsizetype at = r.unique_file_paths.to_list().indexOf(member.path);
            QVERIFY(at >= 0);
            // isSharedWith is true only when both strings use the same buffer; equal text in two
            // buffers fails. Copying the result out of the log does not disturb this, because
            // QString copies share their data.
            QVERIFY(member.path.isSharedWith(r.unique_file_paths.at(at)));
            ++shared;
        }
        // Shows that the loop went over both members, so the sharing was tested for the whole set.
        QCOMPARE(shared, 2);
    }

    // The files outside every set come with a result that has sets, in the
    // order of the unique files, so that the window need not sort them out.
    void the_files_outside_the_sets_come_with_the_result() {
        // Seven of the eight source files are to be copied: a pair, a triple and two unique ones.
        // The eighth has its content in the reference folder and so belongs to neither list. The
        // names are chosen so that set members and unique files are mixed in the listing.
        TempTree t;
        const QString u1 = t.write(QStringLiteral("src/1"), "unique one");
        const QString a = t.write(QStringLiteral("src/a/x"), "pair");
        const QString u2 = t.write(QStringLiteral("src/a/y"), "unique two");
        const QString b = t.write(QStringLiteral("src/b"), "pair");
        const QString c = t.write(QStringLiteral("src/c/c"), "triple");
        const QString d = t.write(QStringLiteral("src/d"), "triple");
        const QString e = t.write(QStringLiteral("src/e"), "triple");
        t.write(QStringLiteral("ref/held"), "held before");
        t.write(QStringLiteral("src/held"), "held before");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(2));
        const QStringList members{a, b, c, d, e};
        QStringList expected;
        // Filtering the unique files keeps their order, so the last check can compare the two
        // lists unsorted and catch a wrong order as well as a wrong file.
        for (const QString& path : r.unique_file_paths.to_list()) {
            if (!members.contains(path)) {
                expected << path;
            }
        }
        QCOMPARE(sorted(expected), sorted({u1, u2}));
        QVERIFY(r.outside_sets.has_value());
        QCOMPARE(*r.outside_sets, expected);
    }

    // What the owner asks to be made of the sets for its chooser is made on the
    // worker's thread from the sets the result carries, and comes with them;
    // nothing is asked when there are no sets.
    void the_chooser_rows_are_made_on_the_worker_from_its_sets_data() {
        QTest::addColumn<bool>("with_sets");
        QTest::newRow("sets") << true;
        QTest::newRow("no sets") << false;
    }
    void the_chooser_rows_are_made_on_the_worker_from_its_sets() {
        QFETCH(bool, with_sets);
        TempTree t;
        t.write(QStringLiteral("src/a"), "pair");
        // With different texts the two files share nothing, so no set is formed and the maker must
        // not be called.
        t.write(QStringLiteral("src/b/b"), with_sets ? "pair" : "not a pair");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        QThread* made_on = nullptr;
        std::size_t sets_seen = 0;
        int calls = 0;
        // The lambda writes to locals of this method from the worker's thread. They are read after
        // run_to_end has returned, when the worker is done with them.
        w.set_rows_maker([&](const DuplicateSets& sets) {
            made_on = QThread::currentThread();
            sets_seen = sets.size();
            ++calls;
            return QVariant(QStringLiteral("rows of %1").arg(sets.size()));
        });
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.duplicates_by_hash.size(), std::size_t(with_sets ? 1 : 0));
        QCOMPARE(calls, with_sets ? 1 : 0);
        if (with_sets) {
            // The worker is itself a QThread, so code running on its thread sees the worker object
            // as the current thread.
            QCOMPARE(made_on, static_cast<QThread*>(&w));
            QCOMPARE(sets_seen, std::size_t(1));
            QCOMPARE(r.rows.toString(), QStringLiteral("rows of 1"));
        } else {
            // With no sets the rows stay an invalid QVariant, which tells "not asked for" apart
            // from rows that happen to be empty.
            QVERIFY(!r.rows.isValid());
        }
    }

    void content_already_held_data() {
        QTest::addColumn<QString>("holder");
        QTest::newRow("reference") << "ref/held";
        QTest::newRow("output") << "out/held";
    }
    // The two old sources equal each other as well as the holder, yet they form no set: content
    // found in a reference or in the output rules out all its sources, leaving just the new file.
    void content_already_held() {
        QFETCH(QString, holder);
        TempTree t;
        t.write(QStringLiteral("src/a"), "copied before");
        t.write(QStringLiteral("src/b"), "copied before");
        const QString kept = t.write(QStringLiteral("src/new"), "new content");
        t.write(holder, "copied before");
        // Writing the holder has already made one of the two folders; these calls see to it that
        // both exist in either row.
        t.mkdir(QStringLiteral("ref"));
        t.mkdir(QStringLiteral("out"));
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(r.unique_file_paths, QStringList({kept}));
        QVERIFY(!r.outside_sets.has_value()); // nothing to sort out
    }

    // What a stopped copy left in the output or a reference folder, whole or
    // not, is no content there: its source is copied again. Ours by the mark,
    // or by the name form alone where the file system keeps no marks; a file of
    // that form without the mark, where marks are kept, is the user's. Ours are
    // told apart before the hidden rule, so they count as unfinished copies
    // with hidden files left out too; a user's look-alike then counts as hidden.
    void unfinished_copies_hold_no_content_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("marks_kept");
        QTest::addColumn<bool>("content");
        QTest::addColumn<bool>("include_hidden");
        // Five rows for each setting of the hidden rule, ten in all. The suffix keeps the row
        // names distinct.
        for (const bool hidden : {true, false}) {
            const char* with = hidden ? "" : ", hidden left out";
            QTest::addRow("output, marked%s", with)
                << "out/d/.a.mervak-partial" << true << true << false << hidden;
            QTest::addRow("reference, marked%s", with)
                << "ref/.a.mervak-partial" << true << true << false << hidden;
            // Without marks to go by, the name form decides, so this file counts as unfinished
            // although it was never marked.
            QTest::addRow("output, no marks kept%s", with)
                << "out/d/.a.mervak-partial" << false << false << false << hidden;
            QTest::addRow("output, unmarked%s", with)
                << "out/d/.a.mervak-partial" << false << true << true << hidden;
            // The extra ending breaks the name form, so the file is ordinary content even where no
            // marks are kept.
            QTest::addRow("output, another name, no marks kept%s", with)
                << "out/d/.a.mervak-partial.txt" << false << false << true << hidden;
        }
    }
    void unfinished_copies_hold_no_content() {
        QFETCH(QString, holder);
        QFETCH(bool, marked);
        QFETCH(bool, marks_kept);
        QFETCH(bool, content);
        QFETCH(bool, include_hidden);
        TempTree t;
        const QString source = t.write(QStringLiteral("src/a"), "written whole before the kill");
        t.mkdir(QStringLiteral("ref"));
        t.mkdir(QStringLiteral("out/d"));
        // A marked file has to come from the platform's own copy routine; writing the same bytes
        // with the fixture would leave no mark.
        if (marked) {
            platform::set_named_copies_for_testing(true);
            std::error_code ec;
            const auto from = platform::fs().open_folder(to_native_path(t.path("src")), ec);
            const QString folder = QFileInfo(t.path(holder)).path();
            const auto to = platform::fs().open_folder(to_native_path(folder), ec);
            platform::WrittenCopy copy = platform::fs().copy_file_at(
                from, "a", to, to_native_path(QFileInfo(holder).fileName()), ec);
            // Switched back before the check below, because QVERIFY2 returns from the method on
            // failure and would leave the setting on for the cases that follow.
            platform::set_named_copies_for_testing(false);
            QVERIFY2(copy.is_open(), ec.message().c_str());
            copy.release(); // left as a kill leaves it
        } else {
            t.write(holder, "written whole before the kill");
        }
        // Takes the base class's answer about the volume and changes just the marks flag, so the
        // other properties and the success value stay as reported.
        struct WithoutMarks : FakeFileSystem {
            bool volume_kind_at(const platform::FolderHandle& dir, platform::VolumeKind& out,
                                std::error_code& ec) noexcept override {
                const bool ok = FakeFileSystem::volume_kind_at(dir, out, ec);
                out.marks = false;
                return ok;
            }
        };
        // Nothing hands the fake to the worker: it takes effect by being alive. It is therefore
        // made before the worker, and only for rows without marks, and ended once the run is over.
        std::optional<WithoutMarks> fake;
        if (!marks_kept) {
            fake.emplace();
        }
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"),
                                        include_hidden);
        SignalLog log(&w);
        run_to_end(&w);
        fake.reset();
        const auto r = result_of(log);
        // A user's hidden file is left out as hidden, and its content with it.
        const bool compared = content && include_hidden;
        // The source is held back in one situation: a user's look-alike that is actually compared.
        // In "output, unmarked" both files have the same text, so the list is empty; with hidden
        // files left out the look-alike holds nothing and the source is copied.
        QCOMPARE(r.unique_file_paths, compared ? QStringList() : QStringList({source}));
        QCOMPARE(r.skips.unfinished_copies, content ? 0 : 1);
        // The two counts never overlap. A marked copy with hidden files left out gives one
        // unfinished copy and no hidden item; an unmarked look-alike gives the reverse.
        QCOMPARE(r.skips.hidden_items, content && !include_hidden ? 1 : 0);
        QVERIFY(t.exists(holder)); // an analysis removes nothing
    }

    // Three empty files have equal content by any comparison, yet the two sources neither form a
    // set nor count as held by the reference. They are not reported as skipped either.
    void zero_byte_sources_are_always_copied() {
        TempTree t;
        const QString e1 = t.write(QStringLiteral("src/e1"), "");
        const QString e2 = t.write(QStringLiteral("src/e2"), "");
        t.write(QStringLiteral("ref/e"), "");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(sorted(r.unique_file_paths.to_list()), sorted({e1, e2}));
        QCOMPARE(r.skips.empty_files, 0);
    }

    // With one folder in both roles, a file with content is already held by the reference and is
    // not copied. The empty file is, since the rule for zero bytes applies here too.
    void file_under_source_and_reference() {
        TempTree t;
        t.write(QStringLiteral("both/f"), "shared");
        const QString empty = t.write(QStringLiteral("both/empty"), "");
        AnalyzeSourceDuplicatesWorker w({t.path("both")}, {t.path("both")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(result_of(log).unique_file_paths, QStringList({empty}));
    }

    void left_out_reference_files_hold_nothing() {
        TempTree t;
        const QString src = t.write(QStringLiteral("src/a"), "hidden content");
        t.write(QStringLiteral("ref/.hidden"), "hidden content");
        // The last argument leaves hidden files out. The reference's equal content is then never
        // compared, so the source is copied although a twin exists on disk.
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"), false);
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.unique_file_paths, QStringList({src}));
        QCOMPARE(r.skips.hidden_items, 1);
    }

    // The output folder given as a reference in another form is listed once.
    void output_that_is_a_reference_data() {
        QTest::addColumn<QString>("form");
        QTest::newRow("trailing separator") << "slash";
        QTest::newRow("dot part") << "dot";
        QTest::newRow("through a link") << "link";
    }
    // The hidden file and the dangling link act as counters: one listing of the folder gives one
    // hidden item and one unreadable file, and a second listing would give two of each.
    void output_that_is_a_reference() {
        QFETCH(QString, form);
        TempTree t;
        t.write(QStringLiteral("src/a"), "content");
        t.write(QStringLiteral("out/.hidden"), "x");
        t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("out/dangling"));
        QString output = t.path("out");
        if (form == u"slash") {
            output += u'/';
        } else if (form == u"dot") {
            output = t.root() + QStringLiteral("/./out");
        } else {
            output = t.symlink(t.path("out"), QStringLiteral("out_link"));
        }
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("out")}, output, false);
        // Asked before the run, so the folders must be recognised as the same from their paths and
        // the file system, not from what a listing found.
        QVERIFY(w.output_is_a_destination());
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.skips.hidden_items, 1);
        QCOMPARE(r.skips.unreadable_files, 1);
    }

    // An output folder nested with a reference folder is listed, and counted, once.
    void output_nested_with_a_reference_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("output");
        QTest::newRow("output inside the reference") << "ref"
                                                     << "ref/out";
        QTest::newRow("reference inside the output") << "out/ref"
                                                     << "out";
    }
    void output_nested_with_a_reference() {
        QFETCH(QString, reference);
        QFETCH(QString, output);
        TempTree t;
        const QString kept = t.write(QStringLiteral("src/new"), "new");
        t.write(QStringLiteral("src/old"), "already copied");
        // Gives the output the same content as src/old, so that source must drop out and src/new
        // remain. This shows that the output is still compared although it is not listed a second
        // time.
        t.write(output + QStringLiteral("/old"), "already copied");
        // The inner folder of the two is the one a second listing would count again.
        const QString inner = reference.size() > output.size() ? reference : output;
        // The outer folder's path is the beginning of the inner one's, so the longer path is the
        // inner: "ref/out" has 7 characters against 3 for "ref".
        t.write(inner + QStringLiteral("/.hidden"), "h");
        t.symlink(t.path(QStringLiteral("missing")), inner + QStringLiteral("/dangling"));
        t.write(reference + QStringLiteral("/r"), "reference file");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path(reference)}, t.path(output),
                                        false);
        // Nested folders are a separate case from equal ones: the first question must be answered
        // no and the second yes.
        QVERIFY(!w.output_is_a_destination());
        QVERIFY(w.output_nests_with_a_destination());
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.unique_file_paths, QStringList({kept}));
        QCOMPARE(r.skips.hidden_items, 1);
        QCOMPARE(r.skips.unreadable_files, 1);
        QCOMPARE(log.texts(QStringLiteral("status")),
                 QStringList({"Scanning source directories...",
                              "Scanning destination directories...", "Checking output directory...",
                              "Comparing files by content...", "Analysis complete."}));
    }

    void output_listing_restarts_its_count() {
        TempTree t;
        t.mkdir(QStringLiteral("src"));
        // Sixty files per folder take each listing past 50 once. A count carried over from the
        // reference to the output would not report 50 a second time. The sizes, 1 to 60 and 100 to
        // 159, are all different, so no two files can have equal content.
        for (int i = 0; i < 60; ++i) {
            t.write_size(QStringLiteral("ref/%1").arg(i), i + 1);
            t.write_size(QStringLiteral("ref/out/%1").arg(i), 100 + i);
        }
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("ref/out"));
        SignalLog log(&w);
        run_to_end(&w);
        QStringList texts;
        for (const auto& e : log.events) {
            // Gathers step texts and counts into one list in the order they were emitted, which
            // shows that each count falls within its own step.
            if (e.name == u"status" || e.value.toString().startsWith(QStringLiteral("Scanned"))) {
                texts << e.value.toString();
            }
        }
        QCOMPARE(texts,
                 QStringList({"Scanning source directories...",
                              "Scanning destination directories...", "Scanned 50 files\u2026",
                              "Checking output directory...", "Scanned 50 files\u2026",
                              "Comparing files by content...", "Analysis complete."}));
    }

    void missing_output_is_no_failure() {
        TempTree t;
        const QString a = t.write(QStringLiteral("src/a"), "a");
        // Neither the output nor its parent exists. That is the normal state before a first copy,
        // so it must not be listed among the folders that could not be opened.
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("nowhere/out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.unique_file_paths, QStringList({a}));
        QVERIFY(r.skips.unopened_folders.isEmpty());
    }

    void unreadable_sources_data() {
        QTest::addColumn<bool>("status_fails");
        QTest::newRow("status read failed") << true;
        QTest::newRow("content read failed") << false;
    }
    void unreadable_sources() {
        QFETCH(bool, status_fails);
        TempTree t;
        const QString a =
            status_fails ? t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("src/a"))
                         : t.write(QStringLiteral("src/a"), "same size!");
        // Both texts are 10 bytes long. With equal sizes the files cannot be told apart without
        // reading them, so the removed file really is read in the second row.
        t.write(QStringLiteral("src/b"), "equal size");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        // Gone once listed, before the grouping reads it.
        QObject::connect(
            &w, &BaseWorker::status, &w,
            [&](const QString& s) {
                if (!status_fails && s.startsWith(QStringLiteral("Checking"))) {
                    QFile::remove(a);
                }
            },
            Qt::DirectConnection);
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QCOMPARE(r.skips.unreadable_files, 1);
        // Both rows count one unreadable file, but the fates differ: without a status the file is
        // dropped, while one whose content could not be read stays on the copy list.
        QCOMPARE(r.unique_file_paths.to_list().contains(a), !status_fails);
    }

    // A name that is not valid UTF-8 cannot be named again: its file is no file
    // to copy but an unreadable one, and its look-alike (the same name with
    // U+FFFD) is copied once.
    void a_name_that_cannot_be_named_again_is_never_copied() {
        TempTree t;
        const QString alike = t.write("src/bad" + QString(QChar(0xFFFD)), "look-alike");
        // The byte 0xFF never occurs in valid UTF-8 and a QString cannot carry it, so the path is
        // built as bytes and the file made with the POSIX calls.
        const QByteArray bad = t.path("src").toUtf8() + "/bad\xff";
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "other bytes", 11), ssize_t(11));
        ::close(fd);
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        // Removed by its bytes, as no QString names it, and ahead of the checks on the result,
        // which return early when they fail.
        QCOMPARE(::unlink(bad.constData()), 0);
        const auto r = result_of(log);
        QCOMPARE(r.unique_file_paths, QStringList{alike});
        QCOMPARE(r.skips.unreadable_files, 1);
    }

    // A link and the file it reaches are one file: only the target may be copied.
    void links_to_listed_files_are_never_copied_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("copied");
        QTest::newRow("target among the sources") << "src/target" << 1;
        QTest::newRow("target in a reference") << "ref/target" << 0;
    }
    void links_to_listed_files_are_never_copied() {
        QFETCH(QString, target);
        QFETCH(int, copied);
        TempTree t;
        const QString file = t.write(target, "linked content");
        // In the reference row this link is all the source folder holds. It must not be copied,
        // because the file it reaches is already in the reference.
        t.symlink(file, QStringLiteral("src/link"));
        t.mkdir(QStringLiteral("ref"));
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(int(r.unique_file_paths.size()), copied);
        if (copied) {
            // The path to copy must be the file's own, not that of the link leading to it.
            QCOMPARE(r.unique_file_paths.at(0), file);
        }
    }

    // Two names of one file are one file: among the sources it is copied once
    // with no copy to choose; a name in a reference holds it already.
    void names_of_one_file_data() {
        QTest::addColumn<QString>("second_name");
        QTest::addColumn<int>("copied");
        QTest::newRow("both among the sources") << "src/sub/second" << 1;
        QTest::newRow("one in a reference") << "ref/second" << 0;
    }
    void names_of_one_file() {
        QFETCH(QString, second_name);
        QFETCH(int, copied);
        TempTree t;
        const QString file = t.write(QStringLiteral("src/first"), "one file, two names");
        t.mkdir(QStringLiteral("src/sub"));
        t.mkdir(QStringLiteral("ref"));
        // Makes a hard link, so both paths name one file with no original and no copy. Its folders
        // must exist beforehand, hence the two mkdir calls; the encoded names are what the system
        // call takes.
        QCOMPARE(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(t.path(second_name)).constData()),
                 0);
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {t.path("ref")}, t.path("out"));
        SignalLog log(&w);
        run_to_end(&w);
        const auto r = result_of(log);
        QVERIFY(r.duplicates_by_hash.empty());
        QCOMPARE(int(r.unique_file_paths.size()), copied);
        if (copied) {
            QCOMPARE(r.unique_file_paths.at(0), file);
        }
    }

    void cancel_during_grouping() {
        TempTree t;
        t.write(QStringLiteral("src/a"), "same");
        t.write(QStringLiteral("src/b"), "same");
        // Would count as one unreadable file in a completed run. A cancelled run must leave the
        // worker's count at 0, which is read from the worker itself as there is no result to take
        // it from.
        t.symlink(t.path(QStringLiteral("missing")), QStringLiteral("src/dangling"));
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        // Listens to live_status, not status as the listing cases do, so the stop comes while
        // files are being compared.
        cancel_when(w, &BaseWorker::live_status,
                    [&](const QString& s) { return s.startsWith(QStringLiteral("Comparing")); });
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names().last(), QStringLiteral("cancelled"));
        QVERIFY(!log.names().contains(QStringLiteral("finished")));
        QCOMPARE(w.skips.unreadable_files, 0);
    }

    void cancel_during_listings_data() {
        // The number is how many status texts come out, counting the one that triggers the cancel.
        // The second row expects the destination step to be announced even though no reference
        // folder is given.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("statuses");
        QTest::newRow("sources") << "Scanning source" << 1;
        QTest::newRow("references") << "Scanning destination" << 2;
        QTest::newRow("output") << "Checking" << 3;
    }
    void cancel_during_listings() {
        QFETCH(QString, prefix);
        QFETCH(int, statuses);
        TempTree t;
        t.write(QStringLiteral("src/a"), "a");
        t.write(QStringLiteral("out/b"), "b");
        AnalyzeSourceDuplicatesWorker w({t.path("src")}, {}, t.path("out"));
        cancel_when(w, &BaseWorker::status, [&](const QString& s) { return s.startsWith(prefix); });
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.texts(QStringLiteral("status")).size(), statuses);
        // Even when the third step is cancelled, no percentage has been sent yet.
        QVERIFY(log.percents().isEmpty());
        QCOMPARE(log.names().last(), QStringLiteral("cancelled"));
    }

    void failure_ends_with_error() {
        TempTree t;
        // The two links point at each other, so resolving a path through them fails with an error
        // other than "not found". A source that cannot be resolved this way ends the run, unlike a
        // missing output folder.
        t.symlink(t.path(QStringLiteral("loop_b")), QStringLiteral("loop_a"));
        t.symlink(t.path(QStringLiteral("loop_a")), QStringLiteral("loop_b"));
        AnalyzeSourceDuplicatesWorker w({t.path("loop_a") + QStringLiteral("/x")}, {},
                                        t.path("out"));
        LogCapture logs;
        SignalLog log(&w);
        run_to_end(&w);
        // The whole list is compared: after the first step's text comes the error and nothing
        // else, neither finished nor cancelled.
        QCOMPARE(log.names(), QStringList({"status", "error"}));
        QVERIFY(logs.contains(QStringLiteral("Error during source duplicate analysis")));
    }
};

// Runs the cases with a QCoreApplication, so no display is needed. The moc include that follows is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAnalyzeSourceDuplicatesWorker)
#include "test_analyze_source_duplicates_worker.moc"
