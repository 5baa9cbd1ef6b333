// Runs the built mervak-bench-gui on small trees and reads the JSON it prints:
// the storage tab's run, its expansion and the opening of its widest folder, and
// the bulk expansions on a tree it makes.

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

    void storage_bulk_shows_the_whole_tree_it_makes_press_by_press() {
        QTemporaryDir work;
        int rc = 0;
        const json out = bench({"storage-bulk", "--generate", "300", "--work", work.path()}, &rc);
        QCOMPARE(rc, 0);
        const int folders = out["folders"].get<int>();
        QVERIFY(folders > 250);
        const auto files = out["generated_files"].get<std::int64_t>();
        QVERIFY(files > folders); // the widest folder alone holds as many
        QVERIFY(out["presses"].size() > 3);
        // Pressed until nothing new showed: every folder and file has its row.
        QCOMPARE(out["expansion"]["rows"].get<std::int64_t>(), folders + files);
        QCOMPARE(out["presses"].back()["rows"].get<std::int64_t>(), folders + files);
        QVERIFY(out["expansion"]["longest_stall_ms"].get<double>() >= 0);
        QVERIFY(out["expansion"]["cpu_ms"].get<double>() > 0);
        QVERIFY(out["collapse_all"]["collapsed"].get<bool>());
        QCOMPARE(out["expand_all_again"]["expanded_folders"].get<int>(), folders);
        QVERIFY(out["one_level_less"]["expanded_folders"].get<int>() < folders);
        QCOMPARE(out["rerun_rows_before"].get<std::int64_t>(), folders + files);

        // Made once: the next run takes the same tree, expanded at one press.
        const json all = bench(
            {"storage-bulk", "--expand-all", "--generate", "300", "--work", work.path()}, &rc);
        QCOMPARE(rc, 0);
        QVERIFY(!all.contains("generated_files"));
        QVERIFY(!all.contains("presses"));
        QCOMPARE(all["expansion"]["rows"].get<std::int64_t>(), folders + files);
        // Asked only above 5,000 rows, as a user would be.
        QCOMPARE(all["confirmations"].get<int>(), folders + files > 5000 ? 1 : 0);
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
