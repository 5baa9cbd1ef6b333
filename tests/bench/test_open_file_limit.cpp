// Moves and copies under a low limit on open files (RLIMIT_NOFILE in the child,
// as `ulimit -n` sets it): the acts hold few folders open at once, so a run of
// hundreds of files in dozens of folders goes through within 32; and where even
// that is too many, the run says so once and stops, instead of failing every
// file that follows for the same reason.

#include "platform/os_error.h"
#include "support/bench_process.h"
#include "support/fixtures.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <string>

using namespace mervak::test;

namespace {

constexpr int FILES = 600;

// FILES files in 30 folders, each with a copy in the reference folder.
void make_moves(TempTree& t) {
    for (int i = 0; i < FILES; ++i) {
        const QByteArray body = "content " + QByteArray::number(i);
        t.write(QString("clean/d%1/f%2.txt").arg(i % 30).arg(i), body);
        t.write(QString("ref/d%1/r%2.txt").arg(i % 30).arg(i), body);
    }
}

void make_copies(TempTree& t) {
    for (int i = 0; i < FILES; ++i) {
        t.write(QString("src/d%1/e%2/f%3.txt").arg(i % 30).arg(i % 7).arg(i),
                "source " + QByteArray::number(i));
    }
}

// 250 sources of their own contents, half of them with a copy in the reference.
void make_copy_against_a_reference(TempTree& t) {
    for (int i = 0; i < 250; ++i) {
        const QByteArray body = "content " + QByteArray::number(i);
        t.write(QString("src/d%1/f%2.txt").arg(i % 25).arg(i), body);
        if (i % 2 == 0) {
            t.write(QString("ref/d%1/r%2.txt").arg(i % 25).arg(i), body);
        }
    }
}

bool says_too_many_open_files(const nlohmann::json& failed) {
    for (const auto& entry : failed) {
        if (entry.dump().find("Too many open files") != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// What a run at one limit did, for the log.
QString outcome(const BenchEnd& end, bool copy) {
    if (end.exit_code != 0) {
        return QStringLiteral("refused");
    }
    const auto& out = copy ? end.out["copy"] : end.out;
    return out["stopped_for_open_files"].get<bool>() ? QStringLiteral("stopped")
                                                     : QStringLiteral("whole");
}

class TestOpenFileLimit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_go_through_within_32_open_files() {
        TempTree t;
        make_moves(t);
        const BenchEnd moved = run_bench_with_open_files(
            {"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, t.path("appdata"),
            32);
        QVERIFY2(moved.finished && moved.exit_code == 0, qPrintable(moved.err));
        QCOMPARE(moved.out["failed"].get<int>(), 0);
        QCOMPARE(moved.out["moved"].get<int>(), FILES);
        QCOMPARE(moved.out["stopped_for_open_files"].get<bool>(), false);
        const BenchEnd back = run_bench_with_open_files(
            {"revert", QString::fromStdString(moved.out["history_file"].get<std::string>())},
            t.path("appdata"), 32);
        QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
        QCOMPARE(back.out["restored"].get<int>(), FILES);
    }

    void copies_go_through_within_32_open_files() {
        TempTree t;
        make_copies(t);
        const BenchEnd copied = run_bench_with_open_files(
            {"copy-unique", "--source", t.path("src"), "--output", t.path("out")},
            t.path("appdata"), 32);
        QVERIFY2(copied.finished && copied.exit_code == 0, qPrintable(copied.err));
        QCOMPARE(copied.out["copy"]["failed"].get<int>(), 0);
        QCOMPARE(copied.out["copy"]["copied"].get<int>(), FILES);
        QCOMPARE(files_below(t.path("out")).size(), FILES);
    }

    // With the hard limit as low as the soft one, a run short of open files
    // stops once with that reason wherever it runs short (the walk, the reads,
    // a note, an act): it never counts a folder unopened or a file unreadable
    // for it, never fails a file for another reason, and never calls itself
    // done with anything left out. What it moved a revert puts back.
    void few_open_files_stop_a_run_with_their_reason_data() {
        QTest::addColumn<int>("limit");
        for (const int limit : {17, 18, 19, 20, 21, 22, 23, 26, 32}) {
            QTest::addRow("%d open files", limit) << limit;
        }
    }
    void few_open_files_stop_a_run_with_their_reason() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the sanitizers' own checks open files: below about 20 open files they end the "
              "child before its run");
#endif
        QFETCH(int, limit);
        const std::string reason = mervak::TOO_FEW_OPEN_FILES;
        TempTree t;
        make_moves(t);
        const BenchEnd moved = run_bench_with_open_files(
            {"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, t.path("appdata"),
            limit);
        QVERIFY(moved.finished && !moved.killed);
        if (moved.exit_code != 0) {
            // Stopped before its first move, with its reason.
            QCOMPARE(moved.out.value("error", std::string()), reason);
            QCOMPARE(moved.out["moves_recorded"].get<int>(), 0);
        } else {
            const auto& skips = moved.out["skips"];
            QVERIFY2(skips["unopened_folders"].empty(), skips.dump().c_str());
            QCOMPARE(skips["unreadable_files"].get<int>(), 0);
            QVERIFY2(moved.out["failed_paths"].empty(), moved.out["failed_paths"].dump().c_str());
            const int done = moved.out["moved"].get<int>();
            if (moved.out["stopped_for_open_files"].get<bool>()) {
                QCOMPARE(done + moved.out["left_in_place"].get<int>(), FILES);
            } else {
                QCOMPARE(done, FILES);
            }
            if (!moved.out["history_file"].is_null()) {
                const BenchEnd back = run_bench(
                    {"revert",
                     QString::fromStdString(moved.out["history_file"].get<std::string>())},
                    t.path("appdata"));
                QVERIFY2(back.finished && back.exit_code == 0, qPrintable(back.err));
                QCOMPARE(back.out["restored"].get<int>(), done);
            }
        }
        QCOMPARE(files_below(t.path("clean")).size(), FILES);

        // The copy's analysis knows the reference's contents or stops: never
        // does a content the reference holds count as one to copy.
        TempTree c;
        make_copy_against_a_reference(c);
        const BenchEnd copied =
            run_bench_with_open_files({"copy-unique", "--source", c.path("src"), "--reference",
                                       c.path("ref"), "--output", c.path("out")},
                                      c.path("appdata"), limit);
        QVERIFY(copied.finished && !copied.killed);
        if (copied.exit_code != 0) {
            QVERIFY2(copied.err.contains(QString::fromStdString(reason)), qPrintable(copied.err));
            QCOMPARE(files_below(c.path("out")), QStringList());
            return;
        }
        const auto& analysis = copied.out["analysis"];
        QCOMPARE(analysis["unique_file_paths"].size(), std::size_t{125});
        QVERIFY(analysis["sets"].empty());
        QVERIFY2(analysis["skips"]["unopened_folders"].empty(), analysis["skips"].dump().c_str());
        QCOMPARE(analysis["skips"]["unreadable_files"].get<int>(), 0);
        const auto& copy = copied.out["copy"];
        QVERIFY2(!says_too_many_open_files(copy["details"]), copy["details"].dump().c_str());
        if (!copy["stopped_for_open_files"].get<bool>()) {
            QCOMPARE(copy["copied"].get<int>(), 125);
            QCOMPARE(files_below(c.path("out")).size(), 125);
        }
    }

    // A revert short of open files says so once and stops: no file fails for
    // it, the run stays unmarked, and a later revert puts back the rest.
    void a_revert_short_of_open_files_stops_once_data() {
        QTest::addColumn<int>("limit");
        for (const int limit : {14, 15, 16, 17, 18, 19, 20, 22}) {
            QTest::addRow("%d open files", limit) << limit;
        }
    }
    void a_revert_short_of_open_files_stops_once() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the sanitizers' own checks open files: below about 20 open files they end the "
              "child before its run");
#endif
        QFETCH(int, limit);
        TempTree t;
        make_moves(t);
        const BenchEnd moved = run_bench(
            {"move", "--clean", t.path("clean"), "--reference", t.path("ref")}, t.path("appdata"));
        QVERIFY2(moved.finished && moved.exit_code == 0, qPrintable(moved.err));
        QCOMPARE(moved.out["moved"].get<int>(), FILES);
        const QString run_file =
            QString::fromStdString(moved.out["history_file"].get<std::string>());
        const BenchEnd short_of_files =
            run_bench_with_open_files({"revert", run_file}, t.path("appdata"), limit);
        QVERIFY(short_of_files.finished && !short_of_files.killed);
        int restored = 0;
        if (short_of_files.exit_code == 0) {
            const auto& out = short_of_files.out;
            QCOMPARE(out["failed"].get<int>(), 0);
            restored = out["restored"].get<int>();
            if (out["stopped_for_open_files"].get<bool>()) {
                QVERIFY(restored < FILES);
                QVERIFY(!out["marked"].get<bool>());
            } else {
                QCOMPARE(restored, FILES);
            }
        }
        const BenchEnd rest = run_bench({"revert", run_file}, t.path("appdata"));
        QVERIFY2(rest.finished && rest.exit_code == 0, qPrintable(rest.err));
        QCOMPARE(rest.out["restored"].get<int>() + restored, FILES);
        QCOMPARE(files_below(t.path("clean")).size(), FILES);
    }

    // Below what a run needs, at whatever limit it runs short: it is refused at
    // its start, or it goes through whole, or it stops once and says so, with
    // the files from there on left as they are; never does it fail file after
    // file for want of open files. Some limit of the range makes each act stop
    // (which one depends on what else the process has open, so every one is
    // tried; what else is open varies by a descriptor or so between runs, so the
    // range is tried again, up to three times, until each act has stopped once).
    void a_run_short_of_open_files_stops_once() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the sanitizers' own checks open files: below about 20 open files they end the "
              "child before its run, so no limit can make a run stop midway");
#endif
        bool a_move_stopped = false;
        bool a_copy_stopped = false;
        for (int sweep = 0; sweep < 3 && !(a_move_stopped && a_copy_stopped); ++sweep) {
            for (int limit = 12; limit <= 40; ++limit) {
                TempTree t;
                make_moves(t);
                make_copies(t);
                const BenchEnd moved = run_bench_with_open_files(
                    {"move", "--clean", t.path("clean"), "--reference", t.path("ref")},
                    t.path("appdata"), limit);
                QVERIFY(moved.finished && !moved.killed);
                if (moved.exit_code == 0) {
                    QVERIFY2(!says_too_many_open_files(moved.out["failed_paths"]),
                             moved.out["failed_paths"].dump().c_str());
                    if (moved.out["stopped_for_open_files"].get<bool>()) {
                        a_move_stopped = true;
                        QVERIFY(moved.out["left_in_place"].get<int>() > 0);
                        QCOMPARE(moved.out["removed_folders"].get<int>(), 0);
                    }
                }
                const BenchEnd copied = run_bench_with_open_files(
                    {"copy-unique", "--source", t.path("src"), "--output", t.path("out")},
                    t.path("appdata"), limit);
                QVERIFY(copied.finished && !copied.killed);
                qInfo("limit %d: move %s, copy %s", limit, qPrintable(outcome(moved, false)),
                      qPrintable(outcome(copied, true)));
                if (copied.exit_code == 0) {
                    const auto& copy = copied.out["copy"];
                    QVERIFY2(!says_too_many_open_files(copy["details"]),
                             copy["details"].dump().c_str());
                    if (copy["stopped_for_open_files"].get<bool>()) {
                        a_copy_stopped = true;
                        QVERIFY(copy["copied"].get<int>() + copy["failed"].get<int>() <
                                copy["total"].get<int>());
                    }
                }
            }
        }
        QVERIFY2(a_move_stopped, "no limit made a move stop");
        QVERIFY2(a_copy_stopped, "no limit made a copy stop");
    }
};

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "test_open_file_limit.moc"
