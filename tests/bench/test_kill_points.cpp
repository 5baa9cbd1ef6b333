// Kills a real mervak-bench with SIGKILL at chosen points of a move and of a
// revert (and at a few points drawn at random), and runs two of them at once:
// after any kill every file is in exactly one place, every file aside is
// recorded, and a revert puts the whole tree back; a run started beside another
// one ends at once and changes nothing.

#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "support/bench_process.h"
#include "support/fixtures.h"
#include "utils/scan_filters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak;
using namespace mervak::test;
using nlohmann::json;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);

using Ended = BenchEnd;

Ended bench(const QStringList& args, const QString& app_data) {
    return run_bench(args, app_data);
}

QStringList run_files(const QString& app_data) {
    return profile_run_files(app_data);
}

// The clean folder's files that have a copy in the reference folder, by
// relative path, with their content.
struct Corpus {
    QMap<QString, QByteArray> copied;
};

Corpus make_tree(TempTree& t) {
    Corpus c;
    const QStringList copied{"s0/a.txt", "s0/b.txt", "s1/c.txt", "s1/deeper/d.txt", "s2/e.txt"};
    int n = 0;
    for (const QString& rel : copied) {
        const QByteArray body = "content " + QByteArray::number(++n);
        t.write("clean/" + rel, body);
        t.write("ref/" + QString::number(n) + ".txt", body);
        c.copied.insert(rel, body);
    }
    t.write("clean/keep.txt", "no copy anywhere");
    t.mkdir("clean/e/f");
    return c;
}

// Every file of the corpus is in exactly one place, whole; every file aside is
// recorded; nothing else appeared. Empty when all holds, else what is wrong.
QString check_one_place_each(TempTree& t, const Corpus& c, const std::optional<Run>& run) {
    QSet<QString> recorded;
    if (run) {
        for (const auto& move : run->moves) {
            recorded.insert(move.second);
        }
    }
    for (auto it = c.copied.cbegin(); it != c.copied.cend(); ++it) {
        const bool home = t.exists("clean/" + it.key());
        const bool aside = t.exists("clean/duplicates/" + it.key());
        if (home == aside) {
            return it.key() + (home ? " is in two places" : " is lost");
        }
        const QString where = (home ? "clean/" : "clean/duplicates/") + it.key();
        if (t.read(where) != it.value()) {
            return where + " is not whole";
        }
        if (aside && !recorded.contains(t.path(where))) {
            return where + " is aside without its record";
        }
    }
    for (const QString& rel : files_below(t.path("clean/duplicates"))) {
        if (rel != NOTE && !c.copied.contains(rel)) {
            return "clean/duplicates/" + rel + " came from nowhere";
        }
    }
    return QString();
}

// Reverts the run (the bench takes over a lock its killed holder left) and
// checks that the tree is as it was before the move.
QString revert_gives_back(TempTree& t, const QMap<QString, QString>& before,
                          const QString& app_data) {
    const QStringList files = run_files(app_data);
    if (files.size() > 1) {
        return QStringLiteral("more than one run file");
    }
    if (!files.isEmpty() && load_run(files.first())) {
        const Ended reverted = bench({"revert", files.first()}, app_data);
        if (reverted.killed || reverted.exit_code != 0) {
            return "the revert failed: " + reverted.err;
        }
        if (reverted.out["failed"] != 0 || reverted.out["missing"] != 0 ||
            reverted.out["occupied"] != 0 || !reverted.out["marked"].get<bool>()) {
            return QString::fromStdString("the revert left work: " + reverted.out.dump());
        }
    }
    if (t.snapshot("clean") != before) {
        return QStringLiteral("the tree is not as it was: ") +
               files_below(t.path("clean")).join(", ");
    }
    return QString();
}

// Every line of a run file reads as a JSON object, and none is blank.
QString every_line_reads(const QString& run_file) {
    QFile f(run_file);
    if (!f.open(QIODevice::ReadOnly)) {
        return QStringLiteral("the run file cannot be read");
    }
    const QByteArray bytes = f.readAll();
    if (!bytes.endsWith("\r\n")) {
        return QStringLiteral("the run file does not end its last line");
    }
    const QList<QByteArray> lines = bytes.chopped(2).split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (!json::accept(line.toStdString()) || !json::parse(line.toStdString()).is_object()) {
            return "a line does not read: " + QString::fromUtf8(line);
        }
    }
    return QString();
}

} // namespace

class TestKillPoints : public QObject {
    Q_OBJECT

    // Kills a discovery move at `point`, then checks the disk and the revert.
    void kill_a_move_at(const QString& point) {
        TempTree t;
        const Corpus c = make_tree(t);
        const QString app_data = t.path("appdata");
        const auto before = t.snapshot("clean");
        const Ended e = bench(
            {"move", "--clean", t.path("clean"), "--reference", t.path("ref"), "--kill-at", point},
            app_data);
        QVERIFY2(e.killed, qPrintable(point + " was never reached"));
        const QStringList files = run_files(app_data);
        const auto run = files.isEmpty() ? std::nullopt : load_run(files.first());
        const QString placed = check_one_place_each(t, c, run);
        QVERIFY2(placed.isEmpty(), qPrintable(point + ": " + placed));
        const QString back = revert_gives_back(t, before, app_data);
        QVERIFY2(back.isEmpty(), qPrintable(point + ": " + back));
    }

private Q_SLOTS:
    void a_move_killed_at_any_point_reverts_fully_data() {
        QTest::addColumn<QString>("point");
        // History writes: the header with the first move, then four more moves,
        // then the six removed folders (s0, s1/deeper, s1, s2, e/f and e, in
        // listing order).
        for (const char* when : {"before", "after"}) {
            for (int n : {1, 3, 5}) {
                const QString point = QString("rename:%1:%2").arg(n).arg(when);
                QTest::newRow(qPrintable(point)) << point;
            }
            for (int n : {1, 2, 4, 5, 6, 11}) {
                const QString point = QString("record:%1:%2").arg(n).arg(when);
                QTest::newRow(qPrintable(point)) << point;
            }
            for (int n : {1, 3, 6}) {
                const QString point = QString("rmdir:%1:%2").arg(n).arg(when);
                QTest::newRow(qPrintable(point)) << point;
            }
        }
    }
    void a_move_killed_at_any_point_reverts_fully() {
        QFETCH(QString, point);
        kill_a_move_at(point);
    }

    // MERVAK_KILL_SEED=N draws the points of an earlier run again.
    void a_move_killed_at_random_points_reverts_fully() {
        quint32 seed = QRandomGenerator::global()->generate();
        if (qEnvironmentVariableIsSet("MERVAK_KILL_SEED")) {
            bool ok = false;
            seed = qEnvironmentVariable("MERVAK_KILL_SEED").toUInt(&ok);
            QVERIFY2(ok, "MERVAK_KILL_SEED is no unsigned 32-bit number");
        }
        qInfo("seed %u (MERVAK_KILL_SEED=%u draws these points again)", seed, seed);
        QRandomGenerator random(seed);
        const QStringList events{"rename", "record", "rmdir"};
        const int counts[] = {5, 11, 6};
        for (int i = 0; i < 4; ++i) {
            const int kind = static_cast<int>(random.bounded(3));
            const QString point = QString("%1:%2:%3")
                                      .arg(events[kind])
                                      .arg(random.bounded(counts[kind]) + 1)
                                      .arg(random.bounded(2) ? "before" : "after");
            qInfo("killed at %s", qPrintable(point));
            kill_a_move_at(point);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    }

    // A revert killed part way leaves a run that a second revert completes.
    void a_revert_killed_part_way_completes_the_next_time_data() {
        QTest::addColumn<QString>("point");
        for (const char* point :
             {"rename:1:before", "rename:1:after", "rename:3:after", "rename:5:after",
              "rmdir:1:before", "rmdir:2:after", "record:1:before", "record:1:after"}) {
            QTest::newRow(point) << QString(point);
        }
    }
    void a_revert_killed_part_way_completes_the_next_time() {
        QFETCH(QString, point);
        TempTree t;
        const Corpus c = make_tree(t);
        const QString app_data = t.path("appdata");
        const auto before = t.snapshot("clean");
        const Ended moved =
            bench({"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, app_data);
        QCOMPARE(moved.exit_code, 0);
        QCOMPARE(moved.out["moved"].get<int>(), 5);
        const QString run_file = QString::fromStdString(moved.out["history_file"]);
        const Ended killed = bench({"revert", "--kill-at", point, run_file}, app_data);
        QVERIFY2(killed.killed, qPrintable(point + " was never reached"));
        const QString placed = check_one_place_each(t, c, load_run(run_file));
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
        const QString back = revert_gives_back(t, before, app_data);
        QVERIFY2(back.isEmpty(), qPrintable(back));
    }

    // A revert killed on a run file whose last line has no line end (an editor
    // saved it so) leaves a file whose every line reads; the mark, once
    // written, is a line of its own, and the next revert completes the run.
    void a_revert_killed_on_a_run_file_without_its_last_line_end_data() {
        QTest::addColumn<QString>("point");
        for (const char* point : {"rename:2:after", "record:1:before", "record:1:after"}) {
            QTest::newRow(point) << QString(point);
        }
    }
    void a_revert_killed_on_a_run_file_without_its_last_line_end() {
        QFETCH(QString, point);
        TempTree t;
        const Corpus c = make_tree(t);
        const QString app_data = t.path("appdata");
        const auto before = t.snapshot("clean");
        const Ended moved =
            bench({"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, app_data);
        QCOMPARE(moved.exit_code, 0);
        const QString run_file = QString::fromStdString(moved.out["history_file"]);
        const auto recorded = load_run(run_file);
        {
            QFile f(run_file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 2);
            QVERIFY(f.resize(f.size() - 2)); // the last CR LF
        }
        const Ended killed = bench({"revert", "--kill-at", point, run_file}, app_data);
        QVERIFY2(killed.killed, qPrintable(point + " was never reached"));
        const auto after = load_run(run_file);
        QVERIFY(after);
        QCOMPARE(after->moves, recorded->moves);
        QCOMPARE(after->removed_folders, recorded->removed_folders);
        QCOMPARE(after->is_reverted(), point == u"record:1:after");
        if (after->is_reverted()) {
            const QString lines = every_line_reads(run_file);
            QVERIFY2(lines.isEmpty(), qPrintable(lines));
        }
        const QString placed = check_one_place_each(t, c, after);
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
        const QString back = revert_gives_back(t, before, app_data);
        QVERIFY2(back.isEmpty(), qPrintable(back));
        const QString lines = every_line_reads(run_file);
        QVERIFY2(lines.isEmpty(), qPrintable(lines));
        QVERIFY(load_run(run_file)->is_reverted());
    }

    // The folder cleaned is renamed and a new one made in its name, which a
    // second run cleans: reverting the first run puts back none of the second
    // run's files and leaves the first run unmarked, its files still aside.
    // Without the roots' identities (a header of an older version) the files'
    // own identities keep it so.
    void a_root_renamed_and_cleaned_again_keeps_both_runs_aside_data() {
        QTest::addColumn<bool>("root_ids");
        QTest::newRow("as recorded") << true;
        QTest::newRow("the header without the roots' identities") << false;
    }
    void a_root_renamed_and_cleaned_again_keeps_both_runs_aside() {
        QFETCH(bool, root_ids);
        TempTree t;
        make_tree(t);
        const QString app_data = t.path("appdata");
        const Ended first =
            bench({"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, app_data);
        QCOMPARE(first.exit_code, 0);
        QCOMPARE(first.out["moved"].get<int>(), 5);
        const QString run1 = QString::fromStdString(first.out["history_file"]);
        QVERIFY(QDir().rename(t.path("clean"), t.path("clean.2024")));
        t.write("clean/s0/a.txt", "content 1"); // a copy of ref/1.txt, where run 1 took one
        t.write("clean/own.txt", "no copy anywhere");
        const Ended second =
            bench({"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, app_data);
        QCOMPARE(second.exit_code, 0);
        QCOMPARE(second.out["moved"].get<int>(), 1);
        const QString run2 = QString::fromStdString(second.out["history_file"]);
        QVERIFY(run2 != run1);
        if (!root_ids) {
            QFile f(run1);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray bytes = f.readAll();
            f.close();
            const qsizetype from = bytes.indexOf(", \"root_ids\": [");
            QVERIFY(from > 0);
            bytes.remove(from, bytes.indexOf(']', from) + 1 - from);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            QVERIFY(load_run(run1)->root_ids.isEmpty());
        }
        const auto renamed = t.snapshot("clean.2024");
        const auto renewed = t.snapshot("clean");

        const Ended reverted = bench({"revert", run1}, app_data);
        QCOMPARE(reverted.exit_code, 0);
        QCOMPARE(reverted.out["restored"].get<int>(), 0);
        QVERIFY(!reverted.out["marked"].get<bool>());
        if (root_ids) {
            QCOMPARE(reverted.out["failed"].get<int>(), 5);
        } else {
            QCOMPARE(reverted.out["other_file"].get<int>(), 1); // the second run's file
            QCOMPARE(reverted.out["missing"].get<int>(), 4);
        }
        // Without the root's identity only the folders it removed come back, empty,
        // in the new folder; no file moves.
        auto files_of = [](QMap<QString, QString> tree) {
            tree.removeIf([](const auto& entry) { return entry.value() == "<folder>"; });
            return tree;
        };
        if (root_ids) {
            QCOMPARE(t.snapshot("clean"), renewed);
        } else {
            QCOMPARE(files_of(t.snapshot("clean")), files_of(renewed));
        }
        QCOMPARE(t.snapshot("clean.2024"), renamed);
        QCOMPARE(t.read("clean/duplicates/s0/a.txt"), QByteArray("content 1"));
        QVERIFY(!t.exists("clean/s0/a.txt"));
        QVERIFY(t.exists("clean.2024/duplicates/s0/a.txt"));
        QVERIFY(!load_run(run1)->is_reverted());

        // The second run still reverts whole.
        const Ended back = bench({"revert", run2}, app_data);
        QCOMPARE(back.exit_code, 0);
        QCOMPARE(back.out["restored"].get<int>(), 1);
        QVERIFY(back.out["marked"].get<bool>());
        QCOMPARE(t.read("clean/s0/a.txt"), QByteArray("content 1"));
        QVERIFY(t.exists("clean.2024/duplicates/s0/a.txt"));
        QVERIFY(!load_run(run1)->is_reverted());
    }

    // Two programs cleaning A against B and B against A at once would leave both
    // copies aside: the second one ends at once, changing nothing.
    void a_second_move_beside_a_running_one_changes_nothing() {
        TempTree t;
        for (int i = 0; i < 4; ++i) {
            t.write(QString("A/%1.txt").arg(i), "shared " + QByteArray::number(i));
            t.write(QString("B/%1.txt").arg(i), "shared " + QByteArray::number(i));
        }
        const QString app_data = t.path("appdata");
        PausedBench first({"move", "--clean", t.path("A"), "--reference", t.path("B"), "--pause-at",
                           "rename:2:before"},
                          app_data);
        QVERIFY(first.reached());
        const auto a_paused = t.snapshot("A");
        const auto b_before = t.snapshot("B");
        const Ended second =
            bench({"move", "--clean", t.path("B"), "--reference", t.path("A")}, app_data);
        QCOMPARE(second.exit_code, 1);
        QCOMPARE(QString::fromStdString(second.out["error"]), RunLock::HELD_ELSEWHERE);
        QCOMPARE(t.snapshot("A"), a_paused);
        QCOMPARE(t.snapshot("B"), b_before);
        QCOMPARE(run_files(app_data).size(), 1);

        const Ended done = first.go_on();
        QCOMPARE(done.exit_code, 0);
        QCOMPARE(done.out["moved"].get<int>(), 4);
        QCOMPARE(t.snapshot("B"), b_before); // every content keeps its copy in place
    }

    // A revert started while the same run is still moving would mark it reverted
    // half-way: it ends at once instead, and the run reverts fully later.
    void a_revert_beside_the_running_move_changes_nothing() {
        TempTree t;
        make_tree(t);
        const QString app_data = t.path("appdata");
        const auto before = t.snapshot("clean");
        PausedBench move({"move", "--clean", t.path("clean"), "--reference", t.path("ref"),
                          "--pause-at", "rename:3:before"},
                         app_data);
        QVERIFY(move.reached());
        const QStringList files = run_files(app_data);
        QCOMPARE(files.size(), 1);
        const auto paused = t.snapshot("clean");
        const Ended revert = bench({"revert", files.first()}, app_data);
        QCOMPARE(revert.exit_code, 1);
        QCOMPARE(QString::fromStdString(revert.out["error"]), RunLock::HELD_ELSEWHERE);
        QCOMPARE(t.snapshot("clean"), paused);
        QVERIFY(!load_run(files.first())->is_reverted());

        QCOMPARE(move.go_on().exit_code, 0);
        const QString back = revert_gives_back(t, before, app_data);
        QVERIFY2(back.isEmpty(), qPrintable(back));
    }

    void stop_points_are_checked_data() {
        QTest::addColumn<QString>("point");
        for (const char* point :
             {"rename", "rename:0", "rename:x", "chmod:1", "rename:1:during", "record:1:after:x"}) {
            QTest::newRow(point) << QString(point);
        }
    }
    void stop_points_are_checked() {
        QFETCH(QString, point);
        TempTree t;
        t.mkdir("clean");
        const Ended e =
            bench({"move", "--clean", t.path("clean"), "--kill-at", point}, t.path("appdata"));
        QCOMPARE(e.exit_code, 2);
        QVERIFY(e.err.contains("bad stop point"));
    }
};

QTEST_GUILESS_MAIN(TestKillPoints)
#include "test_kill_points.moc"
