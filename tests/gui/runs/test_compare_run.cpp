// The Analyze Duplicates tab's run without its widgets: one worker per begun
// run, in the mode asked and with the options the tab read, the folders it
// analysed, its words, and a whole run of the real worker on real files.

#include "gui/runs/compare_run.h"

#include "support/fixtures.h"
#include "support/run_checks.h"
#include "support/scripted_worker.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace mervak;
using mervak::test::TempTree;
using HeldDuplicates = mervak::test::ScriptedWorker<AnalyzeDuplicatesWorker>;

namespace {

// A run whose factories record what they were asked and make the real workers.
struct Recorded {
    CompareRun run;
    QStringList asked; // one line per worker made
    Recorded() {
        run.set_duplicates_factory([this](const QStringList& dirs, bool hidden, bool ignore) {
            asked << QStringLiteral("duplicates %1 hidden=%2 ignore=%3")
                         .arg(dirs.join(u','))
                         .arg(hidden)
                         .arg(ignore);
            return std::make_unique<AnalyzeDuplicatesWorker>(dirs, hidden, ignore);
        });
        run.set_compare_factory([this](const QStringList& first, const QStringList& second,
                                       bool renamed, bool hidden, bool ignore) {
            asked << QStringLiteral("compare %1|%2 renamed=%3 hidden=%4 ignore=%5")
                         .arg(first.join(u','), second.join(u','))
                         .arg(renamed)
                         .arg(hidden)
                         .arg(ignore);
            return std::make_unique<CompareWorker>(first, second, true, renamed, hidden, ignore);
        });
    }
};

} // namespace

class TestCompareRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row: the mode, and what the factory must be asked.
    void one_worker_per_run_in_its_mode_with_its_options_data() {
        QTest::addColumn<bool>("compare");
        QTest::addColumn<QString>("asked");
        QTest::newRow("find duplicates") << false << "duplicates /a,/b hidden=1 ignore=0";
        QTest::newRow("compare sets") << true << "compare /a,/b|/r renamed=0 hidden=1 ignore=0";
    }
    void one_worker_per_run_in_its_mode_with_its_options() {
        QFETCH(bool, compare);
        QFETCH(QString, asked);
        Recorded r;
        const QStringList first{"/a", "/b"};
        const QStringList second{"/r"};
        const auto start = [&] {
            return compare ? std::unique_ptr<BaseWorker>(
                                 r.run.start_compare_sets(first, second, false, true, false))
                           : std::unique_ptr<BaseWorker>(
                                 r.run.start_find_duplicates(first, true, false));
        };
        QVERIFY(!start()); // no worker outside a run
        QVERIFY(!r.run.mode());
        r.run.begin();
        QVERIFY(start());
        QVERIFY(!start()); // one per run
        QCOMPARE(r.asked, QStringList{asked});
        QCOMPARE(r.run.mode(),
                 std::optional<CompareRun::Mode>(compare ? CompareRun::Mode::COMPARE_SETS
                                                         : CompareRun::Mode::FIND_DUPLICATES));
        QCOMPARE(r.run.first_set(), first);
        QCOMPARE(r.run.second_set(), compare ? second : QStringList());
        r.run.end();
        QVERIFY(!start()); // nor after its end
        r.run.begin();
        QVERIFY(start()); // a new run, a new worker
        QCOMPARE(r.asked.size(), 2);
    }

    void a_factory_that_makes_no_worker_leaves_the_run_without_one() {
        CompareRun run;
        run.set_duplicates_factory([](const QStringList&, bool, bool) {
            return std::unique_ptr<AnalyzeDuplicatesWorker>();
        });
        run.begin();
        QVERIFY(!run.start_find_duplicates({"/a"}, false, true));
        QVERIFY(!run.mode());
        QVERIFY(
            run.start_compare_sets({"/a"}, {"/b"}, true, false, true)); // the run may still start
    }

    void its_words() {
        mervak::test::compare_words(CompareRun(), QStringLiteral("Analysis"),
                                    QStringLiteral("no results kept"),
                                    {QStringLiteral("Analysis failed"),
                                     QStringLiteral("An error occurred during analysis.")});
        QCOMPARE(CompareRun::STARTING, QStringLiteral("Starting analysis\u2026"));
        QCOMPARE(CompareRun::ANALYZING, QStringLiteral("Analyzing\u2026"));
    }

    // The real worker on real files, driven by the run alone, to its end or
    // through a cancel while it runs.
    void a_whole_run_of_the_real_worker_and_its_cancel_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("to its end") << false;
        QTest::newRow("cancelled") << true;
    }
    void a_whole_run_of_the_real_worker_and_its_cancel() {
        QFETCH(bool, cancel);
        TempTree t;
        t.write("photos/a.jpg", "alpha");
        t.write("photos/2019/a.jpg", "alpha");
        t.write("photos/b.jpg", "bravo");
        const auto before = t.snapshot();
        CompareRun run;
        // The real job, held at a gate so that the cancel lands while it runs.
        run.set_duplicates_factory([](const QStringList& dirs, bool hidden, bool ignore) {
            auto worker = std::make_unique<HeldDuplicates>(dirs, hidden, ignore);
            worker->gate().run_job();
            return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(worker));
        });
        run.begin();
        const auto ticket = run.adopt(run.start_find_duplicates({t.path("photos")}, false, true));
        std::optional<QVariant> result;
        mervak::test::run_the_held_worker<HeldDuplicates>(run, ticket, cancel, &result);
        if (QTest::currentTestFailed()) {
            return;
        }
        if (!cancel) {
            const auto found = result->value<DuplicateAnalysisResult>();
            QCOMPARE(found.duplicates_by_hash.size(), std::size_t{1});
            QCOMPARE(found.duplicates_by_hash.begin()->second.size(), 2);
        }
        QCOMPARE(t.snapshot(), before); // it only reads
    }
};

QTEST_GUILESS_MAIN(TestCompareRun)
#include "test_compare_run.moc"
