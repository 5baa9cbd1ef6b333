// Runs the built mervak-bench-stalls on a small history and a small folder and
// reads the JSON it prints: the Revert Moves dialog's listing and the folder
// picker's scrolling and typing, each with its longest window stall.

#include "support/bench_run.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak::test;
using nlohmann::json;

namespace {

json bench(const QStringList& args, int* exit_code) {
    return run_bench_program(QStringLiteral("mervak-bench-stalls"), args, exit_code);
}

} // namespace

class TestWindowStallsBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void revert_dialog_lists_every_run() {
        QTemporaryDir work;
        int rc = 0;
        const json out =
            bench({"revert-dialog", "--runs", "3", "--moves", "40", "--work", work.path()}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(out["rows"].get<int>(), 3);
        QCOMPARE(out["moves_per_run"].get<int>(), 40);
        QVERIFY(out["listed_ms"].get<double>() > 0);
        for (const char* key : {"open_longest_stall_ms", "reading_longest_stall_ms",
                                "close_longest_stall_ms", "longest_stall_ms"}) {
            QVERIFY2(out[key].get<double>() >= 0, key);
        }
        // The history stays for the next call with the same sizes.
        QVERIFY(QFileInfo::exists(work.path() + "/bench-history-3x40"));
        rc = 0;
        const json again =
            bench({"revert-dialog", "--runs", "3", "--moves", "40", "--work", work.path()}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(again["rows"].get<int>(), 3);
    }

    void picker_scrolls_and_takes_a_typed_folder() {
        QTemporaryDir work;
        int rc = 0;
        const json out = bench({"picker", "--folders", "60", "--work", work.path()}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(out["folders"].get<int>(), 60);
        QVERIFY(out["pages"].get<int>() >= 1);
        QVERIFY(out["typed_folder_selected"].get<bool>());
        QVERIFY(out["scroll_longest_stall_ms"].get<double>() >= 0);
        QVERIFY(out["typing_longest_stall_ms"].get<double>() >= 0);
    }

    void an_unknown_option_is_a_usage_error() {
        int rc = 0;
        bench({"picker", "--rows", "5"}, &rc);
        QCOMPARE(rc, 2);
    }
};

QTEST_GUILESS_MAIN(TestWindowStallsBench)
#include "test_window_stalls_bench.moc"
