/*
 * Runs the copy worker on small folder trees made on disk and checks what lands in the output
 * folder, what each file's detail says and in which order the signals come. A test builds a
 * TempTree, gives the worker its source folders, output folder and file list, and reads one
 * recorded Outcome: result, status texts, live lines, percents and cancel report. File system
 * fakes step in at an exact point of a copy; they are set up before the run and are not passed to
 * the worker. Tests about named temporaries switch named copies on first, and those that expect
 * the sweep hand the worker a held FolderLocks.
 */
#include "gui/workers/copy_unique_files_worker.h"

#include "gui/workers/analyze_source_duplicates_worker.h"
#include "gui/workers/folder_locks.h"
#include "platform/path_rules.h"

#include "support/fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace mervak;
using namespace mervak::test;

namespace {

using Outcome = WorkerRun<CopyRunResult>;

// Cancels the worker from within a copy, when the copy asks for the n-th time
// whether to stop.
struct CancellingCopy : FakeFileSystem {
    CancellingCopy(BaseWorker& w, int n) : worker(w), at(n) {}
    platform::WrittenCopy copy_file_at(const platform::FolderHandle& from_dir,
                                       const platform::path& from_name,
                                       const platform::FolderHandle& to_dir,
                                       const platform::path& temp_name, std::error_code& ec,
                                       const platform::StopTest& should_stop) noexcept override {
        // The worker's own stop test is wrapped, not replaced: the count goes up first, then the
        // cancel is made, and only then is the real question asked. So the n-th question can
        // already be answered with "stop".
        return FakeFileSystem::copy_file_at(from_dir, from_name, to_dir, temp_name, ec, [&] {
            if (++asked == at) {
                worker.cancel();
            }
            return should_stop();
        });
    }
    BaseWorker& worker;
    // Counted from 1, since asked is raised before it is compared: 2 means the second question.
    // The test reads asked after the run to see how far the copy got.
    int at;
    int asked = 0;
};

// The output folder's lock, as the copy run takes it: the sweep of stale
// temporaries runs only under it.
void lock_output(FolderLocks& locks, CopyUniqueFilesWorker& w) {
    // The lock set is built from the worker's own folders, so it matches the run about to start.
    // On a mismatch QCOMPARE returns from this helper only, and the worker is left without locks.
    QCOMPARE(locks.take(FolderLocks::for_copy(w.source_dirs, {}, w.output_dir)),
             FolderLocks::Outcome::Taken);
    // The worker gets a pointer, so the caller's FolderLocks must outlive the run.
    w.output_locks = &locks;
}

// A temporary as a copy of the program's that stopped leaves it: written under
// its name, marked, and never landed nor removed.
void leave_unfinished_copy(const QString& from, const QString& name, const QString& to,
                           const QString& temp) {
    std::error_code ec;
    const platform::FolderHandle from_dir = platform::fs().open_folder(to_native_path(from), ec);
    const platform::FolderHandle to_dir = platform::fs().open_folder(to_native_path(to), ec);
    // The copy is written in full under the temporary name, but land_copy_at is not called, so
    // nothing appears under the final name.
    platform::WrittenCopy copy =
        platform::fs().copy_file_at(from_dir, native_name(name), to_dir, native_name(temp), ec);
    QVERIFY2(copy.is_open(), ec.message().c_str());
    // A copy may have no temporary name at all, as the empty() test in ReplacingWriter shows. The
    // caller must therefore have switched named copies on, or there would be no file to leave
    // behind.
    QCOMPARE(copy.temp_name(), native_name(temp));
    // Lets go of the copy without landing it, so the file is still in the folder when this helper
    // returns.
    copy.release();
}

// Renames a file of its own over the copy's temporary right before the copy
// lands, as a second program would.
struct ReplacingWriter : FakeFileSystem {
    bool land_copy_at(platform::WrittenCopy& copy, const platform::path& name,
                      std::error_code& ec) noexcept override {
        // Without a name in the folder there is nothing to rename over, and the copy would land
        // untouched.
        if (!copy.temp_name().empty()) {
            const QString temp = folder + u'/' + from_native_name(copy.temp_name().native());
            // Made next to the output folder, not inside it: rename works only within one file
            // system, and the output folder must hold no extra file of the test's own.
            QFile foreign(folder + "/../foreign");
            foreign.open(QIODevice::WriteOnly);
            foreign.write("15 foreign byte");
            // Closed before the rename, so that all 15 bytes are in the file when it takes the
            // temporary's place.
            foreign.close();
            ::rename(QFile::encodeName(foreign.fileName()).constData(),
                     QFile::encodeName(temp).constData());
        }
        // The real landing comes after the swap and has to notice by itself that the name now
        // leads to another file.
        return FakeFileSystem::land_copy_at(copy, name, ec);
    }
    // The output folder's full path. It must be set before the run, since the temporary's path is
    // built from it.
    QString folder;
};

Outcome run(CopyUniqueFilesWorker& w) {
    return record_run<CopyRunResult>(w);
}

QStringList destinations(const CopyRunResult& r) {
    QStringList out;
    for (const CopyDetail& d : r.details) {
        // A file without a destination shows its error in angle brackets, such as "<File not
        // found>", or "<>" when it has neither. A failed copy then breaks a comparison of paths
        // with its reason in plain sight.
        out << d.destination.value_or(QStringLiteral("<") + d.error.value_or(QString()) + u'>');
    }
    return out;
}

} // namespace

// Qt Test calls each private slot as a test; a slot named like another with _data added supplies
// its rows and runs before it. Each test makes its own TempTree, so no files pass from one to the
// next.
class TestCopyUniqueFilesWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test and each data row, even when a failed check returned
    // early. The switch is global and would otherwise stay on for the tests that follow.
    void cleanup() { platform::set_named_copies_for_testing(false); }

    void flat_copies_number_taken_names() {
        TempTree t;
        const QStringList files{t.write("s/1/a.txt", "one"), t.write("s/2/a.txt", "two"),
                                t.write("s/3/a.txt", "three")};
        // The last argument, false, asks for a flat copy: files land directly in the output folder
        // under their own names, so three files named a.txt compete for one place. The list's
        // order decides who gets the plain name.
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files, false);
        const auto o = run(w);
        QCOMPARE(destinations(*o.result),
                 (QStringList{t.path("out/a.txt"), t.path("out/a_1.txt"), t.path("out/a_2.txt")}));
        QCOMPARE(t.read("out/a_2.txt"), QByteArray("three"));
        for (const CopyDetail& d : o.result->details) {
            QCOMPARE(d.status, QString("success"));
            QVERIFY(!d.error);
        }
        // A new worker knows nothing of the first one's numbers and has to find them in the
        // folder: a.txt, a_1.txt and a_2.txt are taken, so this file becomes a_3.txt.
        CopyUniqueFilesWorker later({t.path("s")}, t.path("out"), {t.write("s/4/a.txt", "four")},
                                    false);
        QCOMPARE(destinations(*run(later).result), QStringList{t.path("out/a_3.txt")});
        QCOMPARE(t.read("out/a.txt"), QByteArray("one"));
    }

    // The number goes before the last dot, so only the final extension stays behind it:
    // archive.tar.gz gives archive.tar_1.gz. A dot at the very start opens no extension, so
    // .profile gives .profile_1, while a trailing dot counts as one and name. gives name._1.
    void numbered_forms_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("numbered");
        QTest::newRow("two dots") << "archive.tar.gz"
                                  << "archive.tar_1.gz";
        QTest::newRow("no dot") << "README"
                                << "README_1";
        QTest::newRow("leading dot only") << ".profile"
                                          << ".profile_1";
        QTest::newRow("trailing dot") << "name."
                                      << "name._1";
    }
    void numbered_forms() {
        QFETCH(QString, name);
        QFETCH(QString, numbered);
        TempTree t;
        // Takes the plain name in advance, so the copy has to go to the first numbered form.
        t.write("out/" + name, "taken");
        const QString f = t.write("s/" + name, "new");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {f}, false);
        QCOMPARE(destinations(*run(w).result), QStringList{t.path("out/" + numbered)});
        QCOMPARE(t.read("out/" + name), QByteArray("taken"));
        QCOMPARE(t.read("out/" + numbered), QByteArray("new"));
    }

    void a_dangling_link_in_the_output_is_a_taken_name() {
        TempTree t;
        // The link's target does not exist, so an existence test that follows links would call the
        // name free.
        t.symlink(t.path("elsewhere"), "out/a.txt");
        const QString f = t.write("s/a.txt", "new");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {f}, false);
        QCOMPARE(destinations(*run(w).result), QStringList{t.path("out/a_1.txt")});
        // Writing through the link would have created its target.
        QVERIFY(!t.exists("elsewhere"));
    }

    // Every file of a long list, its folders interleaved and its names odd (a
    // backslash, a control unit, letters outside ASCII, a folder that begins
    // another's name), lands in its own place with its own bytes.
    void every_listed_file_reaches_its_place() {
        TempTree t;
        // Each path is also used as the file's content, so two files that changed places show up
        // when the bytes are compared.
        const QStringList relative{"a/x.txt",
                                   "a\\b/y.txt",
                                   "a/z.txt",
                                   QString("c/") + QChar(0x0001) + "ctl",
                                   "c/\u00fc \u00e9.txt",
                                   "ab/x.txt",
                                   "d/e/f/deep",
                                   "top",
                                   "a/back\\slash"};
        FilePaths files;
        for (const QString& rel : relative) {
            files.append(t.write("s/" + rel, rel.toUtf8()));
        }
        // Checks that the path list itself kept all the entries, before the worker is judged by
        // what it does with them.
        QCOMPARE(files.size(), relative.size());
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files, true);
        const auto o = run(w);
        QStringList expected;
        for (const QString& rel : relative) {
            expected << t.path("out/" + rel);
        }
        // The details follow the order of the list, although files of one folder are not next to
        // each other in it.
        QCOMPARE(destinations(*o.result), expected);
        for (const QString& rel : relative) {
            QCOMPARE(t.read("out/" + rel), rel.toUtf8());
        }
        QCOMPARE(o.result->details.size(), relative.size());
    }

    void kept_structure_with_times_and_permissions() {
        TempTree t;
        const QString f = t.write("Photos/2020/a.jpg", "jpeg");
        ::chmod(f.toUtf8().constData(), 0604);
        // The first entry is the access time, the second the modification time. They are set after
        // the file is written, since writing would move the modification time again. The 7
        // nanoseconds would be lost if the copy kept whole seconds or microseconds only.
        const struct timespec times[2] = {{1500000000, 5}, {1600000000, 7}};
        ::utimensat(AT_FDCWD, f.toUtf8().constData(), times, 0);
        // Without a fourth argument the structure is kept. The path is taken relative to the
        // source folder, whose own name is dropped: Photos/2020/a.jpg becomes Out/2020/a.jpg.
        CopyUniqueFilesWorker w({t.path("Photos")}, t.path("Out"), {f});
        const auto o = run(w);
        QCOMPARE(destinations(*o.result), QStringList{t.path("Out/2020/a.jpg")});
        struct stat st {};
        ::stat(t.path("Out/2020/a.jpg").toUtf8().constData(), &st);
        QCOMPARE(st.st_mtim.tv_sec, 1600000000L);
        QCOMPARE(st.st_mtim.tv_nsec, 7L);
        QCOMPARE(st.st_mode & 0777, mode_t(0604));
        QCOMPARE(t.read("Out/2020/a.jpg"), QByteArray("jpeg"));
    }

    void the_first_source_folder_wins() {
        TempTree t;
        const QString f = t.write("A/B/x/f.txt", "f");
        // Both source folders contain the file. With A listed first the relative path is
        // B/x/f.txt; a rule that prefers the deepest folder would give x/f.txt.
        CopyUniqueFilesWorker w({t.path("A"), t.path("A/B")}, t.path("out"), {f});
        QCOMPARE(destinations(*run(w).result), QStringList{t.path("out/B/x/f.txt")});
        // With the order turned round A/B is found, so the place in the list decides and not the
        // length of the path.
        QCOMPARE(CopyUniqueFilesWorker::find_root_dir(f, {t.path("A/B"), t.path("A")}),
                 std::optional<QString>(t.path("A/B")));
        // A file below none of the folders has no root. In a copy run such a file fails with
        // "Could not determine source root".
        QCOMPARE(CopyUniqueFilesWorker::find_root_dir(f, {t.path("other")}), std::nullopt);
    }

    // A taken path gets the flat copy's numbered name; what is there stays as it
    // is. When it holds the same bytes, the file is in the output already.
    void kept_structure_numbers_a_taken_path_unless_its_content_is_there() {
        TempTree t;
        t.write("out/sub/a.txt", "the user's own");
        t.write("out/sub/b.txt", "same bytes");
        t.write("elsewhere/c.txt", "linked bytes");
        // Read through the link, this name holds the same bytes as the incoming c.txt. It must
        // still not count as already present, since the output would then depend on a file outside
        // it.
        t.symlink(t.path("elsewhere/c.txt"), "out/sub/c.txt");
        t.write("out/sub/d.txt", "an older d");
        // The incoming d.txt differs from d.txt but equals d_1.txt, so the search for the same
        // content has to go on through the numbered names.
        t.write("out/sub/d_1.txt", "the d of today");
        const QStringList files{
            t.write("s/sub/a.txt", "incoming"), t.write("s/sub/b.txt", "same bytes"),
            t.write("s/sub/c.txt", "linked bytes"), t.write("s/sub/d.txt", "the d of today")};
        LogCapture log;
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files);
        const auto o = run(w);
        // a.txt differs and goes to a_1.txt; b.txt is there already; c.txt is a link, so the copy
        // goes to c_1.txt; d.txt is found as d_1.txt. A file that is present reports the existing
        // path as its destination.
        QCOMPARE(destinations(*o.result),
                 (QStringList{t.path("out/sub/a_1.txt"), t.path("out/sub/b.txt"),
                              t.path("out/sub/c_1.txt"), t.path("out/sub/d_1.txt")}));
        QCOMPARE(o.result->copied, 2);
        QCOMPARE(o.result->present, 2);
        QCOMPARE(o.result->failed, 0);
        QStringList statuses;
        for (const CopyDetail& d : o.result->details) {
            statuses << d.status;
            QVERIFY(!d.error);
        }
        QCOMPARE(statuses, (QStringList{"success", "present", "success", "present"}));
        QCOMPARE(t.read("out/sub/a.txt"), QByteArray("the user's own"));
        QCOMPARE(t.read("out/sub/a_1.txt"), QByteArray("incoming"));
        QCOMPARE(t.read("out/sub/c_1.txt"), QByteArray("linked bytes"));
        QVERIFY(QFileInfo(t.path("out/sub/c.txt")).isSymLink()); // a link is no copy
        QVERIFY(!t.exists("out/sub/d_2.txt"));
        // Only real copies raise the live count, so two lines appear for four files. The total
        // stays the length of the list.
        QCOMPARE(o.live, (QStringList{"Copying 1 / 4 files…", "Copying 2 / 4 files…"}));
        QCOMPARE(o.statuses.last(), QString("Copy complete! 2 files copied, 0 failed."));
        QVERIFY(log.contains("Already in the output folder: " + files[1]));
    }

    // Two source folders with the same relative paths both reach the output, and
    // a second run into the same output fails nothing and copies nothing twice.
    void same_paths_from_two_sources_both_arrive_and_a_rerun_fails_nothing() {
        TempTree t;
        const QStringList files{t.write("one/x/a.txt", "first"), t.write("two/x/a.txt", "second"),
                                t.write("two/x/b.txt", "bee")};
        const QStringList sources{t.path("one"), t.path("two")};
        // Both a.txt files have the relative path x/a.txt. The one from the first listed folder
        // takes the plain name and the other gets a_1.txt.
        CopyUniqueFilesWorker first(sources, t.path("out"), files);
        const auto o = run(first);
        QCOMPARE(o.result->copied, 3);
        QCOMPARE(t.read("out/x/a.txt"), QByteArray("first"));
        QCOMPARE(t.read("out/x/a_1.txt"), QByteArray("second"));
        CopyUniqueFilesWorker again(sources, t.path("out"), files);
        const auto rerun = run(again);
        QCOMPARE(rerun.result->copied, 0);
        QCOMPARE(rerun.result->failed, 0);
        // For the second a.txt the rerun meets out/x/a.txt with "first", which differs, then
        // a_1.txt with "second", which is the same, and stops there. Without that comparison each
        // run would add another numbered copy.
        QCOMPARE(rerun.result->present, 3);
        QCOMPARE(
            destinations(*rerun.result),
            (QStringList{t.path("out/x/a.txt"), t.path("out/x/a_1.txt"), t.path("out/x/b.txt")}));
        QCOMPARE(files_below(t.path("out")), (QStringList{"x/a.txt", "x/a_1.txt", "x/b.txt"}));
    }

    // What a killed run left goes: regular files of exactly that form, in the
    // folders this run writes; nothing else. Only while the run holds the output
    // folder's lock: else a temporary there may be another run's live copy.
    void unfinished_copies_of_an_earlier_run_are_removed_where_this_one_writes_data() {
        QTest::addColumn<bool>("flat");
        QTest::addColumn<bool>("locked");
        QTest::newRow("keep structure") << false << true;
        QTest::newRow("flat") << true << true;
        QTest::newRow("without the output's lock") << false << false;
    }
    void unfinished_copies_of_an_earlier_run_are_removed_where_this_one_writes() {
        QFETCH(bool, flat);
        QFETCH(bool, locked);
        // Must come before the unfinished copies are made, since they and the run's own temporary
        // need a name in the folder.
        platform::set_named_copies_for_testing(true);
        TempTree t;
        // The listed file is s/sub/a.txt, so a run that keeps the structure writes to out/sub and
        // a flat one to out itself. The leftovers have to be in the folder that the run writes.
        const QString folder = flat ? "out/" : "out/sub/";
        // What stopped copies of the program left, marked as its own.
        t.write("stopped/a.txt", QByteArray(1000, 'p'));
        t.write("stopped/old.bin", "another stopped copy");
        t.mkdir(folder);
        // This is the very name the run's own copy of a.txt will use: a dot, the file's name and
        // the suffix. It must go before the new copy can be made, whereas old.bin belongs to no
        // file of this run.
        leave_unfinished_copy(t.path("stopped"), "a.txt", t.path(folder), ".a.txt.mervak-partial");
        leave_unfinished_copy(t.path("stopped"), "old.bin", t.path(folder),
                              ".old.bin.mervak-partial");
        // A failed check inside the helper returns from the helper only, so the test has to look
        // for it here and stop by itself.
        if (QTest::currentTestFailed()) {
            return;
        }
        // The user's own files of that name form.
        t.write(folder + ".notes.txt.mervak-partial", "the user's notes");
        // Two near misses: this name does not end in the suffix, and the next one does not begin
        // with a dot.
        t.write(folder + ".notes.mervak-partial.txt", "the user's");
        t.write(folder + "a.txt.mervak-partial", "the user's");
        t.write("elsewhere/kept", "kept");
        // The link and the folder below have the right name form but are not regular files. The
        // link's target is checked as well, since a removal that follows links would hit it.
        t.symlink(t.path("elsewhere/kept"), folder + ".link.mervak-partial");
        t.mkdir(folder + ".dir.mervak-partial");
        t.write("out/unwritten/.z.mervak-partial", "a folder this run never writes");
        const QString f = t.write("s/sub/a.txt", "whole");
        LogCapture log;
        // keep_structure is the opposite of the flat column.
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {f}, !flat);
        FolderLocks locks;
        if (locked) {
            QCOMPARE(locks.take(FolderLocks::for_copy({t.path("s")}, {}, t.path("out"))),
                     FolderLocks::Outcome::Taken);
            w.output_locks = &locks;
        }
        const auto o = run(w);
        if (!locked) {
            // Each may be another run's live copy: all stay, and the file whose
            // temporary name is taken fails rather than take it.
            QCOMPARE(o.result->copied, 0);
            QCOMPARE(o.result->failed, 1);
            // The 1000 bytes are still whole, so the failed copy neither removed nor wrote over
            // the file that held its temporary name.
            QCOMPARE(t.read(folder + ".a.txt.mervak-partial"), QByteArray(1000, 'p'));
            QVERIFY(t.exists(folder + ".old.bin.mervak-partial"));
            QVERIFY(!t.exists(folder + "a.txt"));
            return;
        }
        QCOMPARE(o.result->copied, 1);
        QCOMPARE(t.read(folder + "a.txt"), QByteArray("whole"));
        QVERIFY(!t.exists(folder + ".a.txt.mervak-partial"));
        QVERIFY(!t.exists(folder + ".old.bin.mervak-partial"));
        // The name has the right form, but the file was written by the test and carries no mark.
        // The name alone is not enough for removal, and the log says that the file was left.
        QCOMPARE(t.read(folder + ".notes.txt.mervak-partial"), QByteArray("the user's notes"));
        QVERIFY(log.contains("Left as it is, without the mark of an unfinished copy: " +
                             t.path(folder + ".notes.txt.mervak-partial")));
        QVERIFY(t.exists(folder + ".notes.mervak-partial.txt"));
        QVERIFY(t.exists(folder + "a.txt.mervak-partial"));
        QVERIFY(QFileInfo(t.path(folder + ".link.mervak-partial")).isSymLink());
        QVERIFY(QFileInfo(t.path(folder + ".dir.mervak-partial")).isDir());
        QCOMPARE(t.read("elsewhere/kept"), QByteArray("kept"));
        // The sweep covers the folders this run writes to, not the whole output tree.
        QVERIFY(t.exists("out/unwritten/.z.mervak-partial"));
        QVERIFY(log.contains("Removed an unfinished copy: " +
                             t.path(folder + ".old.bin.mervak-partial")));
    }

    // What lands is the copy's own bytes: a temporary replaced right before it
    // lands fails its file with the reason, and the other program's file stays
    // where it was put.
    void a_replaced_temporary_fails_its_file_and_stays() {
        platform::set_named_copies_for_testing(true);
        TempTree t;
        const QStringList files{t.write("s/a.txt", "a copy")};
        t.mkdir("out");
        // Stands between the worker and the disk from before the run, with its folder set, so the
        // first landing already meets the swap.
        ReplacingWriter writer;
        writer.folder = t.path("out");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {files[0]}, false);
        const auto o = run(w);
        QCOMPARE(o.result->copied, 0);
        QCOMPARE(o.result->failed, 1);
        QCOMPARE(*o.result->details[0].error, CopyUniqueFilesWorker::COPY_REPLACED);
        QCOMPARE(o.result->details[0].status, QString("failed"));
        QVERIFY(o.statuses.contains("Failed to copy: a.txt"));
        // Neither a.txt nor anything else was made. After the failure the worker also did not
        // delete by name, which would have removed the other program's file.
        QCOMPARE(files_below(t.path("out")), QStringList{".a.txt.mervak-partial"});
        QCOMPARE(t.read("out/.a.txt.mervak-partial"), QByteArray("15 foreign byte"));
    }

    // Cancel is answered within a file, between its blocks: the half copy goes.
    void a_cancel_stops_a_large_copy_between_blocks() {
        TempTree t;
        // Large enough to take more than one block, so that the copy asks a second time with most
        // of the bytes still to be written.
        const QString big = t.write("s/big.bin", QByteArray(4 * 1024 * 1024, 'b'));
        const QString next = t.write("s/next.txt", "next");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {big, next});
        // The fake keeps a reference to the worker, so the worker is declared first.
        CancellingCopy fake(w, 2);
        LogCapture log;
        const auto o = run(w);
        // A cancelled run delivers no result. The file it was working on counts neither as copied
        // nor as failed, and next.txt is not begun.
        QVERIFY(!o.result);
        QCOMPARE(o.names.last(), QString("cancelled"));
        QCOMPARE(o.statuses, (QStringList{"Copying 2 files...", "Operation cancelled by user."}));
        QVERIFY(o.cancel_report);
        QCOMPARE(o.cancel_report->copied, 0);
        QCOMPARE(fake.asked, 2); // stopped after its first block, not at its end
        QCOMPARE(files_below(t.path("out")), QStringList{});
        QVERIFY(!log.contains("Failed to copy"));
    }

    void files_that_cannot_be_copied() {
        TempTree t;
        // Each of the three files fails in its own way: this one was not created, the next exists
        // but lies below no source folder, and the third meets an injected read or write error.
        const QString gone = t.path("s/gone.txt");
        const QString outside = t.write("elsewhere/o.txt", "o");
        const QString broken = t.write("s/broken.txt", "b");
        FakeFileSystem fake;
        // The error is set by the source path, while the message in the detail names the
        // destination the copy was meant for.
        fake.copy_errors.insert(broken, EIO);
        LogCapture log;
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {gone, outside, broken});
        const auto o = run(w);
        QCOMPARE(o.result->copied, 0);
        QCOMPARE(o.result->failed, 3);
        QCOMPARE(o.result->total, 3);
        QCOMPARE(*o.result->details[0].error, QString("File not found"));
        QCOMPARE(*o.result->details[1].error, QString("Could not determine source root"));
        QCOMPARE(*o.result->details[2].error,
                 "[Errno 5] Input/output error: '" + t.path("out/broken.txt") + "'");
        // A live line comes with a successful copy, so three failures give none.
        QVERIFY(o.live.isEmpty());
        QVERIFY(log.contains("File not found: " + gone));
        QVERIFY(log.contains("Could not find root directory for " + outside));
        QVERIFY(!t.exists("out/broken.txt"));
        QCOMPARE(o.statuses.last(), QString("Copy complete! 0 files copied, 3 failed."));
    }

    void a_pipe_in_the_list_fails_without_waiting() {
        TempTree t;
        const QString fifo = t.path("s/pipe");
        // Opening a pipe for reading waits until someone opens it for writing, and nobody here
        // does. The worker has to see that it is no regular file without such an open.
        QVERIFY(make_fifo(fifo));
        const QString f = t.write("s/after.txt", "after");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {fifo, f});
        // The release lets a stuck run end after the deadline, so the test can report the wait
        // through in_time instead of hanging.
        const auto o =
            record_run<CopyRunResult>(w, Deadline{.release = [&] { release_fifo(fifo); }});
        QVERIFY2(o.in_time, "the copy waited on a pipe");
        QCOMPARE(o.result->copied, 1);
        QCOMPARE(o.result->failed, 1);
        QVERIFY(o.result->details[0].error->contains("Not a regular file"));
        QVERIFY(!t.exists("out/pipe"));
        // The pipe comes first in the list, so this also shows that its failure does not keep
        // later files from being copied.
        QCOMPARE(t.read("out/after.txt"), QByteArray("after"));
    }

    void a_name_led_by_a_byte_order_mark_is_listed_and_copied_as_itself() {
        TempTree t;
        // Text decoding may drop this character at the start of a name. Both files would then be
        // taken for report.txt and one would be lost or copied twice.
        const QString bom(QChar(0xFEFF));
        // Both contents are six bytes long, so size cannot tell the files apart and the analysis
        // has to look at the bytes.
        t.write("s/report.txt", "plain!");
        t.write("s/" + bom + "report.txt", "marked");
        AnalyzeSourceDuplicatesWorker analysis({t.path("s")}, {}, t.path("out"));
        const auto listed = record_run<SourceDuplicateAnalysisResult>(
            analysis, Deadline{.release = [&] { analysis.cancel(); }});
        QVERIFY(listed.in_time);
        QVERIFY(listed.result->duplicates_by_hash.empty()); // same size, other content
        QCOMPARE(listed.result->unique_file_paths.size(), 2);
        // The analysis result goes to the copy unchanged, so the odd name has to survive being
        // listed, passed on and opened again.
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), listed.result->unique_file_paths);
        const auto o = run(w);
        QCOMPARE(o.result->copied, 2);
        QCOMPARE(t.read("out/report.txt"), QByteArray("plain!"));
        QCOMPARE(t.read("out/" + bom + "report.txt"), QByteArray("marked"));
    }

    // A folder whose entries cannot be told answers "something is there" to a
    // test of existence: only the exclusive create's own "exists" may lead on.
    void a_flat_copy_into_a_folder_that_cannot_be_read_fails_the_file() {
        TempTree t;
        const QString f = t.write("s/a.txt", "a");
        t.mkdir("out");
        FakeFileSystem fake;
        fake.unreadable_folder = t.path("out");
        fake.unreadable_folder_on = true;
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {f}, false);
        // If the numbering took "cannot tell" for "taken", it would try a_1, a_2 and so on without
        // end. The release makes the folder readable again so that such a run can finish and be
        // reported.
        const auto o = record_run<CopyRunResult>(
            w, Deadline{.release = [&] { fake.unreadable_folder_on = false; }});
        QVERIFY2(o.in_time, "the numbering never ended");
        QCOMPARE(o.result->failed, 1);
        // The file fails with the folder's real error and not with one about names.
        QVERIFY(o.result->details[0].error->contains("Permission denied"));
    }

    void numbering_goes_on_from_the_last_number_of_each_name() {
        TempTree t;
        t.write("out/a.txt", "taken");
        QStringList files;
        for (int i = 0; i < 6; ++i) {
            files << t.write(QString("s/%1/a.txt").arg(i), QByteArray::number(i));
        }
        files << t.write("s/b.txt", "b");
        FakeFileSystem fake;
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files, false);
        const auto o = run(w);
        QCOMPARE(o.result->copied, 7);
        // With a.txt taken, file i goes to number i + 1: the file holding "0" becomes a_1.txt and
        // the one holding "5" becomes a_6.txt.
        QCOMPARE(t.read("out/a_6.txt"), QByteArray("5"));
        QCOMPARE(t.read("out/b.txt"), QByteArray("b"));
        // Each name in the output was tried once, never again for a later file.
        for (auto it = fake.probes.cbegin(); it != fake.probes.cend(); ++it) {
            // Only names in the output folder count here. Starting again from a.txt for each of
            // the six files would take 2 + 3 + 4 + 5 + 6 + 7 = 27 tries, while going on from the
            // last number takes 7.
            if (it.key().startsWith(t.path("out") + "/")) {
                QVERIFY2(it.value() == 1, qPrintable(it.key()));
            }
        }
    }

    void a_listed_link_keeps_its_own_place_and_copies_what_it_reaches() {
        TempTree t;
        t.write("s/real/f.txt", "inside");
        t.write("other/x.txt", "outside");
        const QString inner = t.symlink(t.path("s/real/f.txt"), "s/links/to_inner");
        const QString outer = t.symlink(t.path("other/x.txt"), "s/links/to_outer");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {inner, outer});
        const auto o = run(w);
        // The place comes from the link's own path below the source folder, so a link that leads
        // outside the source is still copied to links/. Only the content comes from its target.
        QCOMPARE(destinations(*o.result),
                 (QStringList{t.path("out/links/to_inner"), t.path("out/links/to_outer")}));
        QCOMPARE(t.read("out/links/to_inner"), QByteArray("inside"));
        QCOMPARE(t.read("out/links/to_outer"), QByteArray("outside"));
        // The copy is a regular file, so the output does not depend on the source tree staying
        // where it is.
        QVERIFY(!QFileInfo(t.path("out/links/to_inner")).isSymLink());
        QVERIFY(!t.exists("out/real"));
    }

    void a_link_inside_the_output_never_carries_a_copy_out() {
        TempTree t;
        const QString f = t.write("s/sub/a.txt", "a");
        t.mkdir("elsewhere");
        t.mkdir("out");
        // The link sits exactly where the copy needs the folder out/sub, so following it would put
        // a.txt in elsewhere.
        t.symlink(t.path("elsewhere"), "out/sub");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {f});
        const auto o = run(w);
        QCOMPARE(o.result->failed, 1);
        QCOMPARE(*o.result->details[0].error,
                 QString("the target is not inside the output folder"));
        QVERIFY(QDir(t.path("elsewhere")).isEmpty());
    }

    // A link in Copy To wherever a keep-structure copy's way passes carries
    // nothing anywhere, not even to a folder inside Copy To: the file fails with
    // its reason and nothing is made or written through the link.
    void a_link_on_the_way_in_copy_to_fails_the_file_data() {
        QTest::addColumn<QString>("link");   // the link made in Copy To
        QTest::addColumn<QString>("target"); // where it leads
        // The file's way is out/sub/deeper/a.txt. The rows put the link at its first or second
        // step and lead it outside, inside the output folder, or to a folder that does not exist
        // yet.
        QTest::newRow("to an outside folder") << "out/sub"
                                              << "elsewhere";
        QTest::newRow("deeper on the way") << "out/sub/deeper"
                                           << "elsewhere";
        QTest::newRow("to a folder inside Copy To") << "out/sub"
                                                    << "out/other";
        QTest::newRow("to an outside folder not made yet") << "out/sub"
                                                           << "elsewhere/new";
    }
    void a_link_on_the_way_in_copy_to_fails_the_file() {
        QFETCH(QString, link);
        QFETCH(QString, target);
        TempTree t;
        const QString f = t.write("s/sub/deeper/a.txt", "a");
        // For the last row only the parent is made, so the link dangles and creating folders
        // through it would make elsewhere/new.
        t.mkdir(target.endsWith("/new") ? "elsewhere" : target);
        // It has the name of this run's own temporary for a.txt, so a sweep or a copy that went
        // through the link would meet it. The lock is taken below because the sweep would not run
        // otherwise.
        t.write("elsewhere/.a.txt.mervak-partial", "not ours to remove");
        t.symlink(t.path(target), link);
        const auto outside = t.snapshot("elsewhere");
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {f});
        FolderLocks locks;
        lock_output(locks, w);
        const auto o = run(w);
        QCOMPARE(o.result->copied, 0);
        QCOMPARE(o.result->failed, 1);
        QCOMPARE(o.result->details[0].status, QString("failed"));
        QCOMPARE(*o.result->details[0].error,
                 QString("the target is not inside the output folder"));
        QVERIFY(o.statuses.contains("Failed to copy: a.txt"));
        QCOMPARE(t.snapshot("elsewhere"), outside);
        // Matters for the row that leads to out/other, which the snapshot of elsewhere does not
        // cover.
        QVERIFY(!t.exists("out/other/a.txt") && !t.exists("out/other/deeper"));
        QVERIFY(QFileInfo(t.path(link)).isSymLink());
    }

    // Copy To named through a link is the user's choice: the copy goes where the
    // link leads, and its detail names it as the user wrote it.
    void copy_to_named_through_a_link() {
        TempTree t;
        const QString f = t.write("s/sub/a.txt", "a");
        t.mkdir("real_out");
        const QString out = t.symlink(t.path("real_out"), "out");
        // The link is the output folder itself and not a step below it. That is the difference
        // from the tests above, where a link further down makes the file fail.
        CopyUniqueFilesWorker w({t.path("s")}, out, {f});
        const auto o = run(w);
        QCOMPARE(destinations(*o.result), QStringList{t.path("out/sub/a.txt")});
        QCOMPARE(t.read("real_out/sub/a.txt"), QByteArray("a"));
    }

    // A Copy To subfolder that an earlier run made, swapped for a link before the
    // next run: every file bound for it fails, and nothing there is touched (the
    // sweep of stale temporaries included).
    void a_link_swapped_in_for_a_copy_to_folder_between_runs_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("to an outside folder") << "elsewhere";
        QTest::newRow("to a folder inside Copy To") << "out/kept";
    }
    void a_link_swapped_in_for_a_copy_to_folder_between_runs() {
        QFETCH(QString, target);
        TempTree t;
        const QString a = t.write("s/sub/a.txt", "a");
        // Makes out/sub as a real folder. The second worker is a new object and has to look at the
        // path again instead of relying on what was true in this run.
        CopyUniqueFilesWorker first({t.path("s")}, t.path("out"), {a});
        QCOMPARE(run(first).result->copied, 1);
        QVERIFY(QDir(t.path("out/sub")).removeRecursively());
        t.write(target + "/.b.txt.mervak-partial", "looks like ours");
        // Has the name of a listed file. Followed through the link, it would count as a taken name
        // and the copy would go beside it as a_1.txt.
        t.write(target + "/a.txt", "theirs");
        t.symlink(t.path(target), "out/sub");
        const auto there = t.snapshot(target);
        const QString b = t.write("s/sub/b.txt", "b");
        CopyUniqueFilesWorker second({t.path("s")}, t.path("out"), {a, b});
        FolderLocks locks;
        lock_output(locks, second);
        const auto o = run(second);
        QCOMPARE(o.result->copied, 0);
        // The file there is not even compared, so nothing behind the link can make a listed file
        // count as present.
        QCOMPARE(o.result->present, 0);
        QCOMPARE(o.result->failed, 2);
        for (const CopyDetail& d : o.result->details) {
            QCOMPARE(*d.error, QString("the target is not inside the output folder"));
        }
        QCOMPARE(t.snapshot(target), there);
    }

    void live_counts_copies_while_progress_counts_files() {
        TempTree t;
        QStringList files;
        for (int i = 0; i < 10; ++i) {
            // Files 2 and 5 are listed but not created, so they fail as not found.
            files << (i == 2 || i == 5 ? t.path(QString("s/missing%1").arg(i))
                                       : t.write(QString("s/%1.txt").arg(i), "x"));
        }
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files);
        const auto o = run(w);
        // Copying covers the range from 80 to 100. With ten files each one adds 2, whether it was
        // copied or failed, and the start line at 80 makes eleven values.
        QCOMPARE(o.percents, (QList<int>{80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100}));
        // After 7 of 10 files, 2 of them failed: the live line and the percent.
        qsizetype i = 0;
        // Files 0 to 6 are done at this point, two of them failed, which leaves 5 copies. The
        // percent after 7 files is 80 + 20 * 7 / 10 = 94, and it follows the live line directly.
        while (o.events[i].value != QVariant(QString("Copying 5 / 10 files…"))) {
            ++i;
        }
        QCOMPARE(o.events[i + 1].name, QString("progress"));
        QCOMPARE(o.events[i + 1].value.toInt(), 94);
        QCOMPARE(o.result->copied, 8);
        QCOMPARE(o.result->failed, 2);
    }

    void texts_of_a_large_run() {
        TempTree t;
        QStringList files;
        for (int i = 0; i < 1234; ++i) {
            files << t.write(QString("s/%1").arg(i), "x");
        }
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files, false);
        const auto o = run(w);
        // The status texts write the number plainly, while the live line groups its thousands.
        // Single copies add no status text, so a large run has just these two.
        QCOMPARE(o.statuses, (QStringList{"Copying 1234 files...",
                                          "Copy complete! 1234 files copied, 0 failed."}));
        QCOMPARE(o.live.last(), QString("Copying 1,234 / 1,234 files…"));
        QCOMPARE(o.result->copied, 1234);
    }

    void an_empty_list() {
        TempTree t;
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {});
        // Cancelled before it starts, an empty run still says that there is nothing to copy and
        // delivers its result; the cancel is reported after that. With files in the list, the next
        // test gets the cancel alone.
        w.cancel();
        const auto o = run(w);
        QCOMPARE(o.statuses, QStringList{"No files to copy."});
        QCOMPARE(o.percents, QList<int>{100});
        QCOMPARE(o.result->copied, 0);
        QCOMPARE(o.result->total, 0);
        QVERIFY(o.result->details.isEmpty());
        // Progress is not among these names; its value of 100 is in percents.
        QCOMPARE(o.names, (QStringList{"status", "finished", "cancelled"}));
    }

    void cancel_before_the_start_says_nothing() {
        TempTree t;
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), {t.write("s/a", "a")});
        w.cancel();
        const auto o = run(w);
        QCOMPARE(o.names, QStringList{"cancelled"});
        QVERIFY(o.percents.isEmpty());
        // The output folder is made only once the run is really under way, so an early cancel
        // leaves no trace on disk.
        QVERIFY(!t.exists("out"));
    }

    void cancel_points_data() {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("copied");
        QTest::addColumn<bool>("finished");
        QTest::newRow("after the start line") << "status"
                                              << "Copying 3 files..." << 0 << false;
        QTest::newRow("after the first copy") << "live"
                                              << "Copying 1 / 3 files…" << 1 << false;
        // The cancel comes with the closing status, when no further check stops the run. The
        // result is still delivered, and the cancel report follows with all 3 copies.
        QTest::newRow("after the last check")
            << "status"
            << "Copy complete! 3 files copied, 0 failed." << 3 << true;
    }
    void cancel_points() {
        QFETCH(QString, signal);
        QFETCH(QString, text);
        QFETCH(int, copied);
        QFETCH(bool, finished);
        TempTree t;
        const QStringList files{t.write("s/a", "a"), t.write("s/b", "b"), t.write("s/c", "c")};
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files);
        auto cancel = [&w, text](const QString& s) {
            if (s == text) {
                w.cancel();
            }
        };
        // With a direct connection the cancel happens inside the signal's emission, before the
        // worker's next step. A queued one would arrive later, and the number of copies made would
        // no longer be certain.
        QObject::connect(&w, signal == u"status" ? &BaseWorker::status : &BaseWorker::live_status,
                         &w, cancel, Qt::DirectConnection);
        const auto o = run(w);
        QVERIFY(o.cancel_report);
        QCOMPARE(o.cancel_report->copied, copied);
        QCOMPARE(o.result.has_value(), finished);
        QCOMPARE(o.names.last(), QString("cancelled"));
        // In the finished row the last status stays the one about completion, so a late cancel
        // adds no text.
        if (!finished) {
            QCOMPARE(o.statuses.last(), QString("Operation cancelled by user."));
        }
    }

    // Copy To renamed or removed after the first copy: the rest fail with their
    // reason (no copy is told to be in Copy To while it sits elsewhere), and no
    // new Copy To is made. No temporary stays either way.
    void a_copy_whose_output_folder_goes_away_mid_run_data() {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("keep_structure");
        QTest::newRow("renamed, structure kept") << false << true;
        QTest::newRow("renamed, flat") << false << false;
        QTest::newRow("removed, structure kept") << true << true;
        QTest::newRow("removed, flat") << true << false;
    }
    void a_copy_whose_output_folder_goes_away_mid_run() {
        QFETCH(bool, removed);
        QFETCH(bool, keep_structure);
        TempTree t;
        QStringList files;
        for (int i = 0; i < 4; ++i) {
            // Each file is filled with its own letter, so the one that remains can be told from
            // the others by its bytes.
            files << t.write(QString("s/sub/%1.txt").arg(i), QByteArray(70000, char('a' + i)));
        }
        const QString out = t.path("Copy To");
        const QString moved = t.path("Copy To, renamed");
        CopyUniqueFilesWorker w({t.path("s")}, out, files, keep_structure);
        // The first live line comes after the first copy has landed, so exactly one file is in the
        // folder when it goes away.
        when_text(w, &BaseWorker::live_status, "Copying 1 / ", [&] {
            if (removed) {
                QDir(out).removeRecursively();
            } else {
                QDir().rename(out, moved);
            }
        });
        const auto o = run(w);
        QVERIFY(o.result);
        // Had the worker made the missing folder again for the second file, it would exist here.
        QVERIFY(!QFileInfo::exists(out));
        const QString sub = keep_structure ? "sub/" : "";
        if (removed) {
            QCOMPARE(o.result->copied, 1);
            QCOMPARE(o.result->failed, 3);
            // Begins at 1 because detail 0 belongs to the copy that succeeded before the folder
            // went away.
            for (int i = 1; i < 4; ++i) {
                QCOMPARE(*o.result->details[i].error, CopyUniqueFilesWorker::OUTPUT_GONE);
            }
        } else {
            QCOMPARE(o.result->copied, 1);
            QCOMPARE(o.result->failed, 3);
            for (int i = 1; i < 4; ++i) {
                QCOMPARE(*o.result->details[i].error, CopyUniqueFilesWorker::OUTPUT_MOVED);
            }
            // A folder handle still works after a rename, so writing on through one would have put
            // more files here. The worker has to compare the path with the folder it opened, and
            // reports a moved folder differently from a removed one.
            QCOMPARE(files_below(moved), QStringList{sub + "0.txt"});
            QCOMPARE(t.read("Copy To, renamed/" + sub + "0.txt"), QByteArray(70000, 'a'));
        }
        // Looks through the whole tree and not just the old path, since a temporary could also be
        // left in the renamed folder.
        for (const QString& rel : files_below(t.root())) {
            QVERIFY2(!rel.endsWith(".mervak-partial"), qPrintable(rel + " stayed"));
        }
    }
};

// Gives the tests a core application without a window system, so they run with no display. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestCopyUniqueFilesWorker)
#include "test_copy_unique_files_worker.moc"
