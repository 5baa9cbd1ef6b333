// Every walk counts the same folder alike: a plain file, a named pipe (listed,
// never opened: unreadable) and a file whose name is not UTF-8 (listed, but no
// text names it again: unreadable). The duplicate analysis, the comparison, the
// copy's analyses of its sources, references and output, and the move's
// discovery against references all list the three and count two unreadable.
// The storage walk measures without naming or opening: it counts the two
// regular files, as du does, and the pipe nowhere.

#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/analyze_source_duplicates_worker.h"
#include "gui/workers/analyze_storage_worker.h"
#include "gui/workers/compare_worker.h"
#include "gui/workers/move_duplicates_worker.h"

#include "support/fixtures.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// What a walk told of the folder: the files it listed (-1 where the walk tells
// no such figure) and those it could not read.
struct Counted {
    std::int64_t scanned = -1;
    std::int64_t unreadable = -1;
};

// "plain", "pipe" and `bad` in `folder` (made first).
bool fill(TempTree& t, const QString& folder, const QByteArray& bad) {
    t.write(folder + QStringLiteral("/plain"), "some bytes");
    if (!make_fifo(t.path(folder + QStringLiteral("/pipe")))) {
        return false;
    }
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, "other", 5) == 5;
    ::close(fd);
    return written;
}

// Runs `worker` within a limit (a pipe opened by mistake would block it) and
// gives its result.
template <typename Result> std::optional<Result> result_of_run(BaseWorker& worker) {
    const WorkerRun<Result> run = record_run<Result>(worker, Deadline{});
    if (!run.in_time) {
        return std::nullopt;
    }
    return run.result;
}

Counted walk(const QString& kind, TempTree& t) {
    const QString data = t.path("data");
    const QString other = t.path("other");
    Counted c;
    if (kind == u"duplicate analysis") {
        AnalyzeDuplicatesWorker w({data});
        if (auto r = result_of_run<DuplicateAnalysisResult>(w)) {
            c = {r->files_scanned, r->skips.unreadable_files};
        }
    } else if (kind == u"duplicate analysis, empty files left out") {
        AnalyzeDuplicatesWorker w({data}, true, false, {.skip_empty_files = true});
        if (auto r = result_of_run<DuplicateAnalysisResult>(w)) {
            c = {r->files_scanned, r->skips.unreadable_files};
        }
    } else if (kind == u"compare, first set") {
        CompareWorker w({data}, {other});
        if (auto r = result_of_run<CompareRunResult>(w)) {
            c = {r->summary.files_scanned, r->summary.files_unreadable};
        }
    } else if (kind == u"compare, second set") {
        CompareWorker w({other}, {data});
        if (auto r = result_of_run<CompareRunResult>(w)) {
            c = {r->summary.files_scanned, r->summary.files_unreadable};
        }
    } else if (kind == u"copy, sources") {
        AnalyzeSourceDuplicatesWorker w({data}, {other}, t.path("out"));
        if (auto r = result_of_run<SourceDuplicateAnalysisResult>(w)) {
            c.unreadable = r->skips.unreadable_files;
            c.scanned = r->unique_file_paths.size() + c.unreadable;
        }
    } else if (kind == u"copy, references") {
        AnalyzeSourceDuplicatesWorker w({other}, {data}, t.path("out"));
        if (auto r = result_of_run<SourceDuplicateAnalysisResult>(w)) {
            c.unreadable = r->skips.unreadable_files;
        }
    } else if (kind == u"copy, output") {
        AnalyzeSourceDuplicatesWorker w({other}, {}, data);
        if (auto r = result_of_run<SourceDuplicateAnalysisResult>(w)) {
            c.unreadable = r->skips.unreadable_files;
        }
    } else if (kind == u"move, against references") {
        MoveDuplicatesWorker w({data}, {other});
        if (auto r = result_of_run<MoveDuplicatesResult>(w)) {
            c.unreadable = r->skips.unreadable_files;
        }
    } else if (kind == u"storage") {
        AnalyzeStorageWorker w(data);
        std::optional<NodeInfo> root;
        QObject::connect(
            &w, &AnalyzeStorageWorker::node_discovered, &w,
            [&](const NodeInfo& n) {
                if (n.path == data) {
                    root = n;
                }
            },
            Qt::DirectConnection);
        if (run_to_end_within(&w, Deadline{}) && root) {
            c = {root->file_count, root->skipped_files};
        }
    }
    return c;
}

} // namespace

class TestWalkCounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_walk_counts_a_name_without_text_alike_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("scanned");
        QTest::addColumn<qint64>("unreadable");
        QTest::newRow("duplicate analysis") << "duplicate analysis" << qint64(3) << qint64(2);
        QTest::newRow("duplicate analysis, empty files left out")
            << "duplicate analysis, empty files left out" << qint64(3) << qint64(2);
        QTest::newRow("compare, first set") << "compare, first set" << qint64(3) << qint64(2);
        QTest::newRow("compare, second set") << "compare, second set" << qint64(3) << qint64(2);
        // The plain file is the one to copy.
        QTest::newRow("copy, sources") << "copy, sources" << qint64(3) << qint64(2);
        QTest::newRow("copy, references") << "copy, references" << qint64(-1) << qint64(2);
        QTest::newRow("copy, output") << "copy, output" << qint64(-1) << qint64(2);
        QTest::newRow("move, against references")
            << "move, against references" << qint64(-1) << qint64(2);
        // Sizes need no name and no read: both regular files count, none is skipped.
        QTest::newRow("storage") << "storage" << qint64(2) << qint64(0);
    }
    void every_walk_counts_a_name_without_text_alike() {
        QFETCH(QString, kind);
        QFETCH(qint64, scanned);
        QFETCH(qint64, unreadable);
        TempTree t;
        const QByteArray bad = t.path("data").toUtf8() + "/bad\xff";
        QVERIFY(fill(t, QStringLiteral("data"), bad));
        t.mkdir(QStringLiteral("other"));
        const Counted c = walk(kind, t);
        QCOMPARE(::unlink(bad.constData()), 0); // a name the tree's clean-up cannot name
        QCOMPARE(c.scanned, scanned);
        QCOMPARE(c.unreadable, unreadable);
    }
};

QTEST_GUILESS_MAIN(TestWalkCounts)
#include "test_walk_counts.moc"
