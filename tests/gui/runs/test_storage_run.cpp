// The Analyze Storage Usage tab's run without its widgets: its one worker per
// run with the path as typed, its skip line built from the folder records, its
// words, and a whole run of the real worker on real files.

#include "gui/runs/storage_run.h"

#include "support/fixtures.h"
#include "support/run_checks.h"
#include "support/scripted_worker.h"

#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace mervak;
using mervak::test::TempTree;
using HeldStorage = mervak::test::ScriptedWorker<AnalyzeStorageWorker>;

namespace {

NodeInfo record(const QString& path, std::int64_t depth, std::int64_t skipped = 0,
                bool unopened = false) {
    NodeInfo node;
    node.path = path;
    node.depth = depth;
    node.skipped_files = skipped;
    if (unopened) {
        node.unopened_reason = QStringLiteral("Permission denied");
    }
    return node;
}

} // namespace

class TestStorageRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void one_worker_per_run_with_the_path_as_typed() {
        StorageRun run;
        QStringList asked;
        run.set_factory(
            [&asked](const QString& root, std::optional<std::int64_t> depth, bool hidden) {
                asked << QStringLiteral("%1 depth=%2 hidden=%3")
                             .arg(root, depth ? QString::number(*depth) : QStringLiteral("none"))
                             .arg(hidden);
                return std::make_unique<AnalyzeStorageWorker>(root, depth, hidden);
            });
        QVERIFY(!run.start(QStringLiteral("rel/dir"), true)); // no worker outside a run
        run.begin();
        QVERIFY(run.start(QStringLiteral("rel/dir"), true));
        QVERIFY(!run.start(QStringLiteral("/other"), false)); // one per run
        QCOMPARE(asked, QStringList{"rel/dir depth=none hidden=1"});
        QCOMPARE(run.path(), QStringLiteral("rel/dir"));
        QVERIFY(run.include_hidden());
        run.end();
        run.begin();
        QVERIFY(run.start(QStringLiteral("/other"), false));
        QCOMPARE(run.path(), QStringLiteral("/other"));
        QVERIFY(!run.include_hidden());
    }

    // The unopened folders in record order; the unreadable files only from the
    // measured folder's own record, which counts its whole tree.
    void the_skip_line_from_the_records_data() {
        QTest::addColumn<std::vector<NodeInfo>>("records");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing") << std::vector<NodeInfo>{} << QString();
        QTest::newRow("nothing skipped")
            << std::vector<NodeInfo>{record("/r/a", 1), record("/r", 0)} << QString();
        QTest::newRow("one unopened folder")
            << std::vector<NodeInfo>{record("/r/locked", 1, 0, true), record("/r", 0)}
            << "Skipped 1 folder that could not be opened.";
        QTest::newRow("files counted once, from the measured folder")
            << std::vector<NodeInfo>{record("/r/a", 1, 1), record("/r/a/b", 2, 1),
                                     record("/r", 0, 1)}
            << "Skipped 1 file that could not be read.";
        QTest::newRow("both, grouped")
            << std::vector<NodeInfo>{record("/r/x", 1, 0, true), record("/r/y", 1, 0, true),
                                     record("/r", 0, 1234)}
            << "Skipped 2 folders that could not be opened and 1,234 files that could not be "
               "read.";
    }
    void the_skip_line_from_the_records() {
        QFETCH(std::vector<NodeInfo>, records);
        QFETCH(QString, line);
        QCOMPARE(StorageRun::skip_summary(records), line);
    }

    void its_words() {
        mervak::test::compare_words(StorageRun(), QStringLiteral("Scan"),
                                    QStringLiteral("no results kept"),
                                    {QStringLiteral("Analysis failed"),
                                     QStringLiteral("An error occurred during analysis.")});
        QCOMPARE(StorageRun::COUNTING, QStringLiteral("Counting directories\u2026"));
    }

    // The real worker on a real tree, driven by the run alone, to its end or
    // through a cancel while it runs.
    void a_whole_run_of_the_real_worker_and_its_cancel_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("to its end") << false;
        QTest::newRow("cancelled") << true;
    }
    void a_whole_run_of_the_real_worker_and_its_cancel() {
        QFETCH(bool, cancel);
        TempTree t;
        t.write_size("disk/big/one.bin", 4096);
        t.write_size("disk/small.bin", 100);
        StorageRun run;
        // The real job, held at a gate so that the cancel lands while it runs.
        run.set_factory([](const QString& root, std::optional<std::int64_t> depth, bool hidden) {
            auto worker = std::make_unique<HeldStorage>(root, depth, hidden);
            worker->gate().run_job();
            return std::unique_ptr<AnalyzeStorageWorker>(std::move(worker));
        });
        run.begin();
        const auto ticket = run.adopt(run.start(t.path("disk"), false));
        std::vector<NodeInfo> records;
        connect(static_cast<HeldStorage*>(run.worker()), &AnalyzeStorageWorker::node_discovered,
                this, [&](const NodeInfo& node) { records.push_back(node); });
        std::optional<QVariant> result;
        mervak::test::run_the_held_worker<HeldStorage>(run, ticket, cancel, &result);
        if (QTest::currentTestFailed() || cancel) {
            return;
        }
        QVERIFY(!records.empty());
        QCOMPARE(records.back().path, t.path("disk")); // the root last
        QCOMPARE(records.back().size_bytes, 4196);
        QCOMPARE(StorageRun::skip_summary(records), QString());
    }
};

QTEST_GUILESS_MAIN(TestStorageRun)
#include "test_storage_run.moc"
