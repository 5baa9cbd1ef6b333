// A real mervak-bench stopped at a --pause-at point, right before a rename it
// has checked, while the test swaps a folder of its way for a link to a folder
// outside (renameat2 RENAME_EXCHANGE), or renames or removes the output folder:
// the run goes on only into what it holds, never through what was put there.
// Or, paused once its record is written, the test renames a folder of its way
// for good: the run acts only in folders that still stand where it found them,
// so that every record and every copy names where its file is.

#include "gui/workers/copy_unique_files_worker.h"
#include "gui/workers/held_folders.h"
#include "move_history/move_history.h"
#include "support/bench_process.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

using namespace mervak;
using namespace mervak::test;
using nlohmann::json;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

// Lets a paused run go on: the last JSON line it printed (an empty object when
// there is none), and its exit code (-1: it did not end).
json go_on(PausedBench& bench, int* exit_code) {
    const BenchEnd end = bench.go_on();
    *exit_code = end.finished ? end.exit_code : -1;
    return end.out.is_object() ? end.out : json::object();
}

bool exchange(const QString& a, const QString& b) {
    return ::renameat2(AT_FDCWD, a.toUtf8().constData(), AT_FDCWD, b.toUtf8().constData(),
                       RENAME_EXCHANGE) == 0;
}

QStringList run_files(const QString& data) {
    QDir dir(data + QStringLiteral("/roaming/Mervak/history"));
    QStringList out;
    for (const QString& name : dir.entryList({"*.jsonl"}, QDir::Files, QDir::Name)) {
        out << dir.filePath(name);
    }
    return out;
}

QStringList temporaries_below(const QString& folder) {
    QStringList out;
    for (const QString& rel : files_below(folder)) {
        if (rel.endsWith(QStringLiteral(".mervak-partial"))) {
            out << rel;
        }
    }
    return out;
}

bool rename_for_good(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    return ::rename(from.toUtf8().constData(), to.toUtf8().constData()) == 0;
}

// Five files in clean/sub, each with its copy in ref/.
void make_five_duplicates(TempTree& t) {
    for (int i = 0; i < 5; ++i) {
        const QByteArray body = "copy " + QByteArray::number(i);
        t.write(QString("clean/sub/%1.txt").arg(i), body);
        t.write(QString("ref/%1.txt").arg(i), body);
    }
}

} // namespace

class TestSwapsAtPausePoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Paused right before its first rename, the move finds the folder the file
    // comes from, or the one it goes into, swapped for a link to a folder
    // outside: the file it checked goes into the folder it holds, or stays.
    void a_move_paused_before_its_rename_data() {
        QTest::addColumn<QString>("swapped");
        QTest::newRow("the folder the file comes from") << "clean/sub";
        QTest::newRow("the folder it goes into") << "clean/duplicates/sub";
    }
    void a_move_paused_before_its_rename() {
        QFETCH(QString, swapped);
        TempTree t;
        t.write("clean/sub/a.txt", "a copy");
        t.write("ref/a.txt", "a copy");
        t.write("outside/a.txt", "unique, never compared");
        t.mkdir("clean/duplicates/sub");
        write_marker(t.path("clean/duplicates"));
        t.symlink(t.path("outside"), "clean/swap");
        const QString data = t.path("data");
        PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                          "--no-remove-empty-folders", "--pause-at", "rename:1:before"},
                         data);
        QVERIFY(move.reached());
        QVERIFY(exchange(t.path(swapped), t.path("clean/swap")));
        int exit_code = 0;
        const json end = go_on(move, &exit_code);
        QVERIFY(exchange(t.path(swapped), t.path("clean/swap"))); // as it was
        QCOMPARE(exit_code, 0);
        QCOMPARE(end["moved"].get<int>(), 1);
        QCOMPARE(t.read("outside/a.txt"), QByteArray("unique, never compared"));
        QCOMPARE(files_below(t.path("outside")), QStringList{"a.txt"});
        QCOMPARE(t.read("clean/duplicates/sub/a.txt"), QByteArray("a copy"));
        QVERIFY(!t.exists("clean/sub/a.txt"));
        const auto run = load_run(run_files(data).value(0));
        QVERIFY(run);
        QCOMPARE(run->moves.size(), 1);
        QCOMPARE(run->moves.first().first, t.path("clean/sub/a.txt"));
        QCOMPARE(run->moves.first().second, t.path("clean/duplicates/sub/a.txt"));
    }

    // The same for a revert: the file it checked comes back from the folder it
    // holds into the folder it holds, and nothing outside is touched.
    void a_revert_paused_before_its_rename_data() {
        QTest::addColumn<QString>("swapped");
        QTest::newRow("the folder the file comes from") << "clean/duplicates/sub";
        QTest::newRow("the folder it goes back to") << "clean/sub";
    }
    void a_revert_paused_before_its_rename() {
        QFETCH(QString, swapped);
        TempTree t;
        t.write("clean/sub/a.txt", "a copy");
        t.write("ref/a.txt", "a copy");
        const QString data = t.path("data");
        int exit_code = 0;
        {
            PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                              "--no-remove-empty-folders"},
                             data);
            QCOMPARE(go_on(move, &exit_code)["moved"].get<int>(), 1);
        }
        QCOMPARE(exit_code, 0);
        t.write("outside/a.txt", "unique, never moved");
        t.symlink(t.path("outside"), "clean/swap");
        const QString run_file = run_files(data).value(0);
        PausedBench revert({"revert", "--pause-at", "rename:1:before", run_file}, data);
        QVERIFY(revert.reached());
        QVERIFY(exchange(t.path(swapped), t.path("clean/swap")));
        const json end = go_on(revert, &exit_code);
        QVERIFY(exchange(t.path(swapped), t.path("clean/swap")));
        QCOMPARE(exit_code, 0);
        QCOMPARE(end["restored"].get<int>(), 1);
        QCOMPARE(t.read("clean/sub/a.txt"), QByteArray("a copy"));
        QCOMPARE(files_below(t.path("outside")), QStringList{"a.txt"});
        QCOMPARE(t.read("outside/a.txt"), QByteArray("unique, never moved"));
    }

    // Paused right after the first record, the test moves a folder of the
    // run's way elsewhere for good. A source folder that left the root gives
    // up nothing; a duplicates folder, or one below it, that moved is made
    // again in place. Every record names the file's place, and a revert puts
    // every file back.
    void a_move_whose_folder_is_renamed_for_good_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("a source folder moved out of the root") << "clean/sub"
                                                               << "outside/sub";
        QTest::newRow("a duplicates subfolder renamed away") << "clean/duplicates/sub"
                                                             << "outside/away";
        QTest::newRow("the duplicates top renamed") << "clean/duplicates"
                                                    << "clean/duplicates, old";
    }
    void a_move_whose_folder_is_renamed_for_good() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        TempTree t;
        make_five_duplicates(t);
        t.mkdir("clean/duplicates/sub");
        write_marker(t.path("clean/duplicates"));
        t.mkdir("outside");
        const QString data = t.path("data");
        int exit_code = 0;
        json end;
        {
            PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                              "--no-remove-empty-folders", "--pause-at", "record:1:after"},
                             data);
            QVERIFY(move.reached());
            QVERIFY(rename_for_good(t.path(from), t.path(to)));
            end = go_on(move, &exit_code);
        }
        QCOMPARE(exit_code, 0);
        const QStringList names{"0.txt", "1.txt", "2.txt", "3.txt", "4.txt"};
        if (from == "clean/sub") {
            // Nothing is taken from the folder that left, and nothing recorded:
            // each of its files fails for that reason, none counts as missing.
            QCOMPARE(end["moved"].get<int>(), 0);
            QCOMPARE(end["failed"].get<int>(), 5);
            for (const auto& failed : end["failed_paths"]) {
                QCOMPARE(QString::fromStdString(failed[1]), FOLDER_MOVED);
            }
            QCOMPARE(end["missing"].get<int>(), 0);
            QCOMPARE(files_below(t.path("outside/sub")), names);
            QCOMPARE(files_below(t.path("clean/duplicates")), (QStringList{NOTE}));
            for (const QString& file : run_files(data)) {
                const auto run = load_run(file);
                QVERIFY(!run || run->moves.isEmpty());
            }
            return;
        }
        QCOMPARE(end["moved"].get<int>(), 5);
        QCOMPARE(end["failed"].get<int>(), 0);
        QStringList in_duplicates{NOTE};
        for (const QString& name : names) {
            in_duplicates << "sub/" + name;
        }
        QCOMPARE(files_below(t.path("clean/duplicates")), in_duplicates);
        QCOMPARE(files_below(t.path(to)),
                 from == "clean/duplicates" ? QStringList{NOTE} : QStringList());
        const QString run_file = run_files(data).value(0);
        const auto run = load_run(run_file);
        QVERIFY(run);
        QCOMPARE(run->moves.size(), 5);
        for (const auto& [source, destination] : run->moves) {
            QVERIFY2(QFileInfo(destination).isFile(), qPrintable(destination + " is not there"));
            QCOMPARE(QFileInfo(destination).path(), t.path("clean/duplicates/sub"));
        }
        PausedBench revert({"revert", run_file}, data);
        const json reverted = go_on(revert, &exit_code);
        QCOMPARE(exit_code, 0);
        QCOMPARE(reverted["restored"].get<int>(), 5);
        QCOMPARE(reverted["missing"].get<int>(), 0);
        QCOMPARE(files_below(t.path("clean/sub")), names);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(t.read(QString("clean/sub/%1.txt").arg(i)), "copy " + QByteArray::number(i));
        }
    }

    // Paused right after the first record, the test moves a folder of the
    // run's way out of the root for good and puts a link to where it went in
    // its place (the "move and link" habit): nothing is taken through the link,
    // whatever level it stands at, and each file there fails for that reason.
    void a_move_whose_folder_is_replaced_by_a_link_data() {
        QTest::addColumn<QString>("replaced");
        QTest::newRow("a first-level folder above the files") << "clean/sub";
        QTest::newRow("the folder the files are in") << "clean/sub/deep";
        QTest::newRow("the folder being cleaned") << "clean";
    }
    void a_move_whose_folder_is_replaced_by_a_link() {
        QFETCH(QString, replaced);
        TempTree t;
        for (int i = 0; i < 5; ++i) {
            const QByteArray body = "copy " + QByteArray::number(i);
            t.write(QString("clean/sub/deep/%1.txt").arg(i), body);
            t.write(QString("ref/%1.txt").arg(i), body);
        }
        t.mkdir("outside");
        const QString data = t.path("data");
        const QString away = t.path("outside/away");
        int exit_code = 0;
        json end;
        {
            PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                              "--no-remove-empty-folders", "--pause-at", "record:1:after"},
                             data);
            QVERIFY(move.reached());
            QVERIFY(rename_for_good(t.path(replaced), away));
            t.symlink(away, replaced);
            end = go_on(move, &exit_code);
        }
        QCOMPARE(exit_code, 0);
        QCOMPARE(end["moved"].get<int>(), 0);
        QCOMPARE(end["missing"].get<int>(), 0);
        QCOMPARE(end["failed"].get<int>(), 5);
        for (const auto& failed : end["failed_paths"]) {
            QCOMPARE(QString::fromStdString(failed[1]), FOLDER_MOVED);
        }
        // Every file is where the test put the folder, none went aside.
        const QString below = replaced == "clean"       ? "sub/deep/"
                              : replaced == "clean/sub" ? "deep/"
                                                        : "";
        QStringList expected;
        for (int i = 0; i < 5; ++i) {
            expected << below + QString("%1.txt").arg(i);
        }
        QCOMPARE(files_below(away), expected);
        for (const QString& file : run_files(data)) {
            const auto run = load_run(file);
            QVERIFY(!run || run->moves.isEmpty());
        }
    }

    // The same during a revert: the folder the files go back to is replaced by
    // a link to where it went, and nothing goes back through the link.
    void a_revert_whose_folder_is_replaced_by_a_link_data() {
        QTest::addColumn<QString>("replaced");
        QTest::newRow("a first-level folder above the files") << "clean/sub";
        QTest::newRow("the folder the files go back to") << "clean/sub/deep";
    }
    void a_revert_whose_folder_is_replaced_by_a_link() {
        QFETCH(QString, replaced);
        TempTree t;
        for (int i = 0; i < 5; ++i) {
            const QByteArray body = "copy " + QByteArray::number(i);
            t.write(QString("clean/sub/deep/%1.txt").arg(i), body);
            t.write(QString("ref/%1.txt").arg(i), body);
        }
        t.write("clean/sub/deep/keep.txt", "unique, never moved");
        const QString data = t.path("data");
        int exit_code = 0;
        {
            PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                              "--no-remove-empty-folders"},
                             data);
            QCOMPARE(go_on(move, &exit_code)["moved"].get<int>(), 5);
        }
        QCOMPARE(exit_code, 0);
        t.mkdir("outside");
        const QString away = t.path("outside/away");
        const QString run_file = run_files(data).value(0);
        PausedBench revert({"revert", "--pause-at", "rename:1:after", run_file}, data);
        QVERIFY(revert.reached());
        QVERIFY(rename_for_good(t.path(replaced), away));
        t.symlink(away, replaced);
        const json end = go_on(revert, &exit_code);
        QCOMPARE(exit_code, 0);
        QCOMPARE(end["restored"].get<int>(), 1);
        QCOMPARE(end["failed"].get<int>(), 4);
        // The four left stay aside; the folder outside holds what it held.
        QCOMPARE(files_below(t.path("clean/duplicates")).size(), 1 + 4);
        const QString below = replaced == "clean/sub" ? "deep/" : "";
        QCOMPARE(files_below(away).size(), 2);
        QVERIFY(QFileInfo(away + "/" + below + "keep.txt").isFile());
    }

    // Paused after its first file, a revert finds the folder the files go back
    // to renamed away for good: it makes that folder again where the records
    // say and puts the rest there. The folder the files come from renamed
    // away: the rest are not where their records say, and stay where they are.
    void a_revert_whose_folder_is_renamed_for_good_data() {
        QTest::addColumn<QString>("from");
        QTest::newRow("the folder the files go back to") << "clean/sub";
        QTest::newRow("the folder the files come from") << "clean/duplicates/sub";
    }
    void a_revert_whose_folder_is_renamed_for_good() {
        QFETCH(QString, from);
        TempTree t;
        make_five_duplicates(t);
        const QString data = t.path("data");
        int exit_code = 0;
        {
            PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                              "--no-remove-empty-folders"},
                             data);
            QCOMPARE(go_on(move, &exit_code)["moved"].get<int>(), 5);
        }
        QCOMPARE(exit_code, 0);
        const QString run_file = run_files(data).value(0);
        PausedBench revert({"revert", "--pause-at", "rename:1:after", run_file}, data);
        QVERIFY(revert.reached());
        QVERIFY(rename_for_good(t.path(from), t.path("outside/away")));
        const json end = go_on(revert, &exit_code);
        QCOMPARE(exit_code, 0);
        QCOMPARE(end["failed"].get<int>(), 0);
        if (from == "clean/sub") {
            QCOMPARE(end["restored"].get<int>(), 5);
            QCOMPARE(files_below(t.path("outside/away")).size(), 1); // put back before
            QCOMPARE(files_below(t.path("clean/sub")).size(), 4);
        } else {
            QCOMPARE(end["restored"].get<int>(), 1);
            QCOMPARE(end["missing"].get<int>(), 4);
            QCOMPARE(files_below(t.path("outside/away")).size(), 4);
            QCOMPARE(files_below(t.path("clean/sub")).size(), 1);
        }
    }

    // Paused right before the removal of a folder its moves emptied (its record
    // written), the test moves that folder, or the folder above it, out of the
    // root, or puts another empty folder in its name: nothing is removed but
    // where the run found it, and no record names a removal that did not happen.
    void an_emptied_folder_moved_just_before_its_removal_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("another_in_its_name");
        QTest::addColumn<QStringList>("recorded");
        QTest::newRow("the folder above it moved out of the root")
            << "clean/d"
            << "outside/d_real" << false << QStringList();
        QTest::newRow("the folder itself moved out of the root")
            << "clean/d/only"
            << "outside/only" << false << QStringList{"clean/d"};
        QTest::newRow("another empty folder put in its name")
            << "clean/d/only"
            << "outside/only" << true << QStringList();
    }
    void an_emptied_folder_moved_just_before_its_removal() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, another_in_its_name);
        QFETCH(QStringList, recorded);
        TempTree t;
        t.write("clean/d/only/a.txt", "a copy");
        t.write("ref/a.txt", "a copy");
        t.mkdir("outside");
        const QString data = t.path("data");
        int exit_code = 0;
        json end;
        {
            PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                              "--pause-at", "rmdir:1"},
                             data);
            QVERIFY(move.reached());
            QVERIFY(rename_for_good(t.path(from), t.path(to)));
            if (another_in_its_name) {
                t.mkdir(from);
            }
            end = go_on(move, &exit_code);
        }
        QCOMPARE(exit_code, 0);
        QCOMPARE(end["moved"].get<int>(), 1);
        QCOMPARE(end["removed_folders"].get<int>(), recorded.size());
        // The folder that was moved keeps what it was, wherever it went.
        const QString moved_only = from == "clean/d" ? to + "/only" : to;
        QVERIFY2(QFileInfo(t.path(moved_only)).isDir(), qPrintable(moved_only + " was removed"));
        if (another_in_its_name) {
            QVERIFY(QFileInfo(t.path("clean/d/only")).isDir());
        }
        QCOMPARE(t.read("clean/duplicates/d/only/a.txt"), QByteArray("a copy"));
        const QString run_file = run_files(data).value(0);
        const auto run = load_run(run_file);
        QVERIFY(run);
        QStringList expected;
        for (const QString& folder : recorded) {
            expected << t.path(folder);
        }
        QCOMPARE(run->removed_folders, expected);
        // Put back, the file returns to where the record says it came from.
        PausedBench revert({"revert", run_file}, data);
        const json reverted = go_on(revert, &exit_code);
        QCOMPARE(exit_code, 0);
        QCOMPARE(reverted["restored"].get<int>(), 1);
        QCOMPARE(t.read("clean/d/only/a.txt"), QByteArray("a copy"));
        QVERIFY(QFileInfo(t.path(moved_only)).isDir());
    }

    // Paused with its first copy written whole under its temporary name, the
    // copy finds the folder in Copy To renamed for good: it makes that folder
    // again, and every copy lands where its detail says. Nothing stays in the
    // renamed folder, no temporary included.
    void a_copy_whose_output_subfolder_is_renamed_for_good() {
        TempTree t;
        for (int i = 0; i < 5; ++i) {
            t.write(QString("s/sub/%1.txt").arg(i), "file " + QByteArray::number(i));
        }
        const QString out = t.path("out");
        PausedBench copy(
            {"copy-unique", "--source", t.path("s"), "--output", out, "--pause-at", "copy:1:after"},
            t.path("data"));
        QVERIFY(copy.reached());
        QVERIFY(rename_for_good(t.path("out/sub"), t.path("out/sub, renamed")));
        int exit_code = 0;
        const json end = go_on(copy, &exit_code);
        QCOMPARE(exit_code, 0);
        const json& result = end["copy"];
        QCOMPARE(result["copied"].get<int>(), 5);
        QCOMPARE(result["failed"].get<int>(), 0);
        for (const json& detail : result["details"]) {
            const QString destination = QString::fromStdString(detail["destination"]);
            QCOMPARE(QFileInfo(destination).path(), t.path("out/sub"));
            QVERIFY2(QFileInfo(destination).isFile(), qPrintable(destination + " is not there"));
        }
        QCOMPARE(t.read("out/sub/0.txt"), QByteArray("file 0"));
        QCOMPARE(files_below(t.path("out/sub, renamed")), QStringList());
        QCOMPARE(temporaries_below(t.root()), QStringList());
    }

    // Copy To renamed or removed while the copy runs, paused inside its second
    // rename: that copy lands in the folder the run holds; the rest of the files
    // fail with their reason, and nothing is made anew in its place. Either way
    // no temporary stays.
    void a_copy_whose_output_folder_goes_away_data() {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("named");
        QTest::newRow("renamed") << false << false;
        QTest::newRow("removed") << true << false;
        QTest::newRow("renamed, named temporaries") << false << true;
        QTest::newRow("removed, named temporaries") << true << true;
    }
    void a_copy_whose_output_folder_goes_away() {
        QFETCH(bool, removed);
        QFETCH(bool, named);
        TempTree t;
        for (int i = 0; i < 5; ++i) {
            t.write(QString("s/sub/%1.txt").arg(i), "file " + QByteArray::number(i));
        }
        const QString out = t.path("Copy To");
        QStringList args{"copy-unique", "--source",   t.path("s"),      "--output",
                         out,           "--pause-at", "rename:2:before"};
        if (named) {
            args << "--named-temporaries";
        }
        PausedBench copy(args, t.path("data"));
        QVERIFY(copy.reached());
        // The second copy, written whole: under its temporary name, or unnamed.
        QCOMPARE(temporaries_below(out).size(), named ? 1 : 0);
        if (removed) {
            QVERIFY(QDir(out).removeRecursively());
        } else {
            QVERIFY(QDir().rename(out, t.path("Copy To, renamed")));
        }
        int exit_code = 0;
        const json end = go_on(copy, &exit_code);
        QCOMPARE(exit_code, 0);
        const json& result = end["copy"];
        QVERIFY(!QFileInfo::exists(out));
        if (removed) {
            QCOMPARE(result["copied"].get<int>(), 1);
            QCOMPARE(result["failed"].get<int>(), 4);
            for (int i = 1; i < 5; ++i) {
                QCOMPARE(QString::fromStdString(result["details"][i]["error"]),
                         CopyUniqueFilesWorker::OUTPUT_GONE);
            }
        } else {
            QCOMPARE(result["copied"].get<int>(), 2);
            QCOMPARE(result["failed"].get<int>(), 3);
            for (int i = 2; i < 5; ++i) {
                QCOMPARE(QString::fromStdString(result["details"][i]["error"]),
                         CopyUniqueFilesWorker::OUTPUT_MOVED);
            }
            // The two copies made before the rename went into the folder held.
            const QStringList landed = files_below(t.path("Copy To, renamed"));
            QCOMPARE(landed.size(), 2);
            for (const QString& rel : landed) {
                QCOMPARE(t.read("Copy To, renamed/" + rel),
                         "file " + QFileInfo(rel).baseName().toUtf8());
            }
        }
        QCOMPARE(temporaries_below(t.root()), QStringList());
    }

    // A second program renames its own file over the copy's temporary while the
    // copy is written, or once it is whole: what lands is only ever the bytes the
    // copy wrote. Under a temporary name the file fails, and the other program's
    // file stays where it put it; unnamed there is nothing of the copy's to
    // replace, and it lands whole beside that file.
    void a_second_writer_replaces_the_unfinished_copy_data() {
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("named");
        for (const char* point : {"copy:1:during", "rename:1:before"}) {
            QTest::newRow(qPrintable(QString(point) + ", named")) << QString(point) << true;
            QTest::newRow(qPrintable(QString(point) + ", unnamed")) << QString(point) << false;
        }
    }
    void a_second_writer_replaces_the_unfinished_copy() {
        QFETCH(QString, point);
        QFETCH(bool, named);
        TempTree t;
        const QByteArray bytes(3 * 1024 * 1024, 'c');
        t.write("s/a.txt", bytes);
        const QString out = t.mkdir("out");
        const QString temp = out + "/.a.txt.mervak-partial";
        QStringList args{"copy-unique", "--source",   t.path("s"), "--output",
                         out,           "--pause-at", point};
        if (named) {
            args << "--named-temporaries";
        }
        PausedBench copy(args, t.path("data"));
        QVERIFY(copy.reached());
        QCOMPARE(QFileInfo::exists(temp), named);
        t.write("foreign", "15 foreign byte");
        QCOMPARE(::rename(t.path("foreign").toUtf8().constData(), temp.toUtf8().constData()), 0);
        int exit_code = 0;
        const json end = go_on(copy, &exit_code);
        QCOMPARE(exit_code, 0);
        const json& result = end["copy"];
        QCOMPARE(t.read("out/.a.txt.mervak-partial"), QByteArray("15 foreign byte"));
        if (named) {
            QCOMPARE(result["copied"].get<int>(), 0);
            QCOMPARE(result["failed"].get<int>(), 1);
            QCOMPARE(QString::fromStdString(result["details"][0]["error"]),
                     CopyUniqueFilesWorker::COPY_REPLACED);
            QCOMPARE(files_below(out), QStringList{".a.txt.mervak-partial"});
        } else {
            QCOMPARE(result["copied"].get<int>(), 1);
            QCOMPARE(result["failed"].get<int>(), 0);
            QCOMPARE(t.read("out/a.txt"), bytes);
            QCOMPARE(files_below(out), (QStringList{".a.txt.mervak-partial", "a.txt"}));
        }
    }

    // A copy killed half-way leaves its temporary, marked as the program's own:
    // the next run into that folder removes it, and leaves the user's own file
    // of the same name form as it is.
    void a_killed_copys_temporary_goes_and_a_users_look_alike_stays() {
        TempTree t;
        t.write("s/a.txt", QByteArray(3 * 1024 * 1024, 'k'));
        const QString out = t.mkdir("out");
        PausedBench killed({"copy-unique", "--source", t.path("s"), "--output", out,
                            "--named-temporaries", "--pause-at", "copy:1:during"},
                           t.path("data"));
        QVERIFY(killed.reached());
        killed.kill_hard();
        QCOMPARE(files_below(out), QStringList{".a.txt.mervak-partial"});
        t.write("out/.notes.txt.mervak-partial", "the user's own notes");
        const BenchEnd next = run_bench(
            {"copy-unique", "--source", t.path("s"), "--output", out, "--named-temporaries"},
            t.path("data"));
        QCOMPARE(next.exit_code, 0);
        QCOMPARE(next.out["copy"]["copied"].get<int>(), 1);
        QCOMPARE(files_below(out), (QStringList{".notes.txt.mervak-partial", "a.txt"}));
        QCOMPARE(t.read("out/.notes.txt.mervak-partial"), QByteArray("the user's own notes"));
        QCOMPARE(t.read("out/a.txt"), QByteArray(3 * 1024 * 1024, 'k'));
    }
};

QTEST_GUILESS_MAIN(TestSwapsAtPausePoints)
#include "test_swaps_at_pause_points.moc"
