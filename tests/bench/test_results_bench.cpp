// Runs the built mervak-bench-results on a small result and reads its JSON: every
// step is timed and every filter shows the rows it should.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <nlohmann/json.hpp>

using nlohmann::json;

class TestResultsBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prints_every_step_and_the_memory() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mervak-bench-results"),
                {QStringLiteral("--rows"), QStringLiteral("2000"), QStringLiteral("--repeat"),
                 QStringLiteral("1")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const json out = json::parse(p.readAllStandardOutput().toStdString());
        QCOMPARE(out["rows"].get<int>(), 2000);
        QCOMPARE(out["sort"].size(), std::size_t{14});
        for (const auto& [name, timing] : out["sort"].items()) {
            QVERIFY2(timing["wall_ms"].get<double>() >= 0.0, name.c_str());
            QVERIFY(timing.contains("cpu_ms"));
        }
        // One name in twenty carries "Straße": its set's copies all match.
        QVERIFY(out["filter_rows"].get<int>() > 0);
        QVERIFY(out["filter_rows"].get<int>() < 2000);
        QCOMPARE(out["cleared_rows"].get<int>(), 2000);
        QVERIFY(out["filter_wide_rows"].get<int>() < 2000); // empty files hidden
        QVERIFY(out["peak_rss_kib"].get<long long>() > 0);
        QVERIFY(out.contains("table_bytes_per_row"));
    }

    void refuses_unknown_arguments() {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mervak-bench-results"),
                {QStringLiteral("--rows"), QStringLiteral("0")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestResultsBench)
#include "test_results_bench.moc"
