// Moves and copies under a low limit on open files (RLIMIT_NOFILE in the child,
// as `ulimit -n` sets it): the acts hold few folders open at once, so a run of
// hundreds of files in dozens of folders goes through within 32; and where even
// that is too many, the run says so once and stops, instead of failing every
// file that follows for the same reason.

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

    // Below what a run needs, at whatever limit it runs short: it is refused at
    // its start, or it goes through whole, or it stops once and says so, with
    // the files from there on left as they are; never does it fail file after
    // file for want of open files. Some limit of the range makes each act stop
    // (which one depends on what else the process has open, so every one is tried).
    void a_run_short_of_open_files_stops_once() {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the sanitizers' own checks open files: below about 20 open files they end the "
              "child before its run, so no limit can make a run stop midway");
#endif
        bool a_move_stopped = false;
        bool a_copy_stopped = false;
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
        QVERIFY2(a_move_stopped, "no limit made a move stop");
        QVERIFY2(a_copy_stopped, "no limit made a copy stop");
    }
};

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "test_open_file_limit.moc"
