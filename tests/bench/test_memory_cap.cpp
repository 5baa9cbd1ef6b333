// mervak-bench under a real cap on its address space (RLIMIT_AS, what
// `ulimit -v` sets): the analysis takes what memory it can get and ends soon,
// with the right sets or with a plain failure, never spinning on refusals.

#include "support/bench_process.h"
#include "support/fixtures.h"

#include <QTest>

using namespace mervak::test;

class TestMemoryCap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void an_analysis_under_a_memory_cap_ends_soon_data() {
        QTest::addColumn<qint64>("cap_kib");
        for (qint64 kib : {200000, 150000, 120000}) {
            QTest::newRow(qPrintable(QString::number(kib) + " KiB")) << kib;
        }
    }
    void an_analysis_under_a_memory_cap_ends_soon() {
        QFETCH(qint64, cap_kib);
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than any of these caps allows");
#endif
        TempTree t;
        // Larger than a prefix, so that they are read whole through the read area.
        for (int i = 0; i < 200; ++i) {
            t.write(QString("a/%1.bin").arg(i), QByteArray(300000, char('a' + i % 5)));
        }
        const BenchEnd end =
            run_bench_capped({"duplicates", t.path("a")}, t.path("profile"), cap_kib * 1024, 30000);
        QVERIFY2(end.finished, "still running after 30 s");
        QVERIFY2(!end.killed, qPrintable(end.err.right(2000)));
        if (end.exit_code == 0) {
            QCOMPARE(end.out["sets"].size(), std::size_t(5));
            for (const auto& set : end.out["sets"]) {
                QCOMPARE(set.size(), std::size_t(40));
            }
        } else {
            // A failure is the job's own, said and logged, not a crash; where the
            // reads found no memory it says so plainly.
            QCOMPARE(end.exit_code, 1);
            QVERIFY2(end.err.contains("the job failed: "), qPrintable(end.err.right(2000)));
            QVERIFY2(end.err.contains("the job failed: Not enough memory"),
                     qPrintable(end.err.right(2000)));
        }
    }
};

QTEST_GUILESS_MAIN(TestMemoryCap)
#include "test_memory_cap.moc"
