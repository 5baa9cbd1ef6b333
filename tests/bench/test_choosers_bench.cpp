// Runs the built mervak-bench-choosers on a small result for each chooser and reads
// its JSON: every step is timed, and the first rule left what the dialog should show.

#include "support/bench_run.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak::test;
using nlohmann::json;

namespace {

// Fixes the program name for the whole suite, so a test passes just its arguments; the JSON comes
// back as the return value and the exit code through the pointer.
json run_bench(const QStringList& arguments, int* exit_code) {
    return run_bench_program(QStringLiteral("mervak-bench-choosers"), arguments, exit_code);
}

} // namespace

class TestChoosersBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without "_data" and runs that once per
    // row. "750 of 1050" is every copy but one in each set: 1050 - 300.
    void times_every_step_of_both_choosers_data() {
        QTest::addColumn<QString>("chooser");
        QTest::addColumn<int>("rules");
        QTest::addColumn<QString>("after_first_rule");
        // 300 sets of 2 to 5 copies: 75 of each size, 1,050 copies.
        QTest::newRow("move") << "move" << 5 << "750 of 1050 files selected";
        // One file per set whatever its size, hence 300, the number passed as --sets below.
        QTest::newRow("copy") << "copy" << 4 << "300 files chosen";
    }
    void times_every_step_of_both_choosers() {
        QFETCH(QString, chooser);
        QFETCH(int, rules);
        QFETCH(QString, after_first_rule);
        int exit_code = 0;
        const json out =
            run_bench({QStringLiteral("--chooser"), chooser, QStringLiteral("--sets"),
                       QStringLiteral("300"), QStringLiteral("--repeat"), QStringLiteral("1")},
                      &exit_code);
        // A failed QCOMPARE returns from the slot, so a run that ended badly is reported here
        // before its JSON is looked into.
        QCOMPARE(exit_code, 0);
        QCOMPARE(out["sets"].get<int>(), 300);
        QCOMPARE(out["copies"].get<int>(), 1050);
        // The cast is needed because QCOMPARE wants both sides of one type, and size() is
        // unsigned.
        QCOMPARE(out["rules"].size(), std::size_t(rules));
        for (const auto& [name, timing] : out["rules"].items()) {
            // Zero passes for a single rule, while opening the dialog must take measurable time; a
            // failure prints the rule's name.
            QVERIFY2(timing["wall_ms"].get<double>() >= 0.0, name.c_str());
            QVERIFY(timing.contains("cpu_ms"));
        }
        QVERIFY(out["open"]["wall_ms"].get<double>() > 0.0);
        QVERIFY(out["tick"].contains("wall_ms"));
        QCOMPARE(QString::fromStdString(out["after_first_rule"].get<std::string>()),
                 after_first_rule);
        QVERIFY(out["peak_rss_kib"].get<long long>() > 0);
    }

    // With --open-only no rule is timed and the tick is null, where the full run has an object
    // with wall_ms.
    void opens_alone_on_request() {
        int exit_code = 0;
        const json out =
            run_bench({QStringLiteral("--sets"), QStringLiteral("50"), QStringLiteral("--repeat"),
                       QStringLiteral("1"), QStringLiteral("--open-only")},
                      &exit_code);
        QCOMPARE(exit_code, 0);
        QVERIFY(out["rules"].empty());
        QVERIFY(out["tick"].is_null());
    }

    void refuses_unknown_arguments() {
        int exit_code = 0;
        // The returned JSON is ignored: a refusal is judged by exit code 2 alone, for an unknown
        // chooser as for zero sets.
        run_bench({QStringLiteral("--chooser"), QStringLiteral("other")}, &exit_code);
        QCOMPARE(exit_code, 2);
        run_bench({QStringLiteral("--sets"), QStringLiteral("0")}, &exit_code);
        QCOMPARE(exit_code, 2);
    }
};

// The guiless main creates a QCoreApplication, so this process itself needs no display.
QTEST_GUILESS_MAIN(TestChoosersBench)
#include "test_choosers_bench.moc"
