#include "gui/runs/move_run.h"

#include "move_history/move_history.h"
#include "support/fixtures.h"

#include <QDir>
#include <QTest>

#include <memory>

using namespace mervak;
using mervak::test::AppDataSandbox;
using mervak::test::TempTree;

namespace {

QStringList history_files() {
    return QDir(history_dir()).entryList(QDir::Files);
}

// How the mover factory treats the history it is handed.
enum class Maker { REAL, NONE, WITHOUT_HISTORY, OTHER_HISTORY };

MoveRun::Factories factories(Maker maker, MoveHistory* other) {
    MoveRun::Factories f = MoveRun::Factories::real();
    f.move = [maker,
              other](const QStringList& clean, const QStringList& compare,
                     MoveDuplicatesOptions options) -> std::unique_ptr<MoveDuplicatesWorker> {
        switch (maker) {
        case Maker::NONE:
            return nullptr;
        case Maker::WITHOUT_HISTORY:
            options.history = nullptr;
            break;
        case Maker::OTHER_HISTORY:
            options.history = other;
            break;
        case Maker::REAL:
            break;
        }
        return std::make_unique<MoveDuplicatesWorker>(clean, compare, std::move(options));
    };
    return f;
}

} // namespace

class TestMoveRun : public QObject {
    Q_OBJECT
    std::unique_ptr<AppDataSandbox> appdata_;

private Q_SLOTS:
    void init() { appdata_ = std::make_unique<AppDataSandbox>(); }
    void cleanup() { appdata_.reset(); }

    void a_mover_records_into_the_runs_history_or_is_not_made_data() {
        QTest::addColumn<int>("maker");
        QTest::addColumn<bool>("begun");
        QTest::addColumn<bool>("made");
        QTest::newRow("in a run") << int(Maker::REAL) << true << true;
        QTest::newRow("outside a run") << int(Maker::REAL) << false << false;
        QTest::newRow("the factory made none") << int(Maker::NONE) << true << false;
        QTest::newRow("a mover without a history") << int(Maker::WITHOUT_HISTORY) << true << false;
        QTest::newRow("a mover with another history") << int(Maker::OTHER_HISTORY) << true << false;
    }
    void a_mover_records_into_the_runs_history_or_is_not_made() {
        QFETCH(int, maker);
        QFETCH(bool, begun);
        QFETCH(bool, made);
        TempTree t;
        t.mkdir("clean");
        MoveHistory other({t.path("clean")});
        MoveRun run;
        run.set_factories(factories(static_cast<Maker>(maker), &other));
        if (begun) {
            run.begin({t.path("clean")});
        }
        const auto mover = run.make_mover({t.path("clean")}, {}, MoveDuplicatesOptions{});
        QCOMPARE(mover != nullptr, made);
        if (mover) {
            QVERIFY(mover->history == run.history());
        }
    }

    // What was recorded is in the run file once the run has ended; ending
    // again, and a mover asked for after the end, change nothing.
    void the_history_is_closed_once_when_the_run_ends() {
        TempTree t;
        const QString moved = t.write("clean/a.txt", "x");
        MoveRun run;
        QVERIFY(!run.running());
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        run.begin({t.path("clean")});
        QVERIFY(run.running());
        QVERIFY(history_files().isEmpty()); // the file appears with the first record
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(moved, t.path("clean/duplicates/a.txt")));
        QCOMPARE(run.moves_recorded(), std::int64_t{1});
        run.end();
        QVERIFY(!run.running());
        QVERIFY(run.history() == nullptr);
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        run.end();
        QVERIFY(run.make_mover({t.path("clean")}, {}, MoveDuplicatesOptions{}) == nullptr);
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().move_count, 1);
    }

    // A run begun while one is open closes that one first: two runs, two files.
    void a_new_run_closes_the_open_history_first() {
        TempTree t;
        const QString first = t.write("clean/a.txt", "x");
        const QString second = t.write("clean/b.txt", "x");
        MoveRun run;
        run.begin({t.path("clean")});
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(first, t.path("clean/duplicates/a.txt")));
        MoveHistory* before = run.history();
        run.begin({t.path("clean")});
        QVERIFY(run.history() != before);
        QCOMPARE(run.moves_recorded(), std::int64_t{0});
        QVERIFY(run.history()->ready());
        QVERIFY(run.history()->record_move(second, t.path("clean/duplicates/b.txt")));
        run.end();
        QCOMPARE(list_runs().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestMoveRun)
#include "test_move_run.moc"
