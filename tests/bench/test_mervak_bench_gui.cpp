// Runs the built mervak-bench-gui on small trees and reads the JSON it prints:
// the storage tab's run, its expansion and the opening of its widest folder.

#include "support/bench_run.h"
#include "support/fixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak::test;
using nlohmann::json;

namespace {

json bench(const QStringList& args, int* exit_code) {
    return run_bench_program(QStringLiteral("mervak-bench-gui"), args, exit_code);
}

} // namespace

class TestMervakBenchGui : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storage_tab_measures_a_run_and_the_tree_operations() {
        TempTree t;
        for (int i = 0; i < 30; ++i) {
            t.write(QString("wide/f%1.txt").arg(i), "x");
        }
        t.write("a/b/c/deep.txt", "deep");
        t.write("a/one.txt", "1");
        int rc = 0;
        const json out = bench({"storage-tab", "--expand-depth", "3", t.root()}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(out["records"].get<int>(), 5); // root, wide, a, a/b, a/b/c
        QVERIFY(out["run_ms"].get<double>() > 0);
        QVERIFY(out["run_longest_stall_ms"].get<double>() >= 0);
        QCOMPARE(out["expand_presses"].size(), std::size_t(2));
        QCOMPARE(out["opened_folder"].get<std::string>(), t.path("wide").toStdString());
        QCOMPARE(out["opened_folder_files"].get<int>(), 30);
        QVERIFY(out["open"]["longest_stall_ms"].get<double>() >= 0);
        QVERIFY(out["peak_rss_kib"].get<long>() > 0);
    }

    void open_wide_lists_every_file() {
        QTemporaryDir work;
        int rc = 0;
        const json out = bench({"open-wide", "--files", "200", "--work", work.path()}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(out["file_rows"].get<int>(), 200);
    }

    void a_missing_folder_is_a_usage_error() {
        int rc = 0;
        bench({"storage-tab", "/nonexistent/folder"}, &rc);
        QCOMPARE(rc, 2);
    }
};

QTEST_GUILESS_MAIN(TestMervakBenchGui)
#include "test_mervak_bench_gui.moc"
