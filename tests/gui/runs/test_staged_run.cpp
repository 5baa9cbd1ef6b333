#include "gui/runs/staged_run.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace mervak;

namespace {

enum class Phase { IDLE, BEGUN, LOOK, CHOOSE, ACT, AGAIN, ENDED };

// The smallest run with stages: two flows, one that may skip the chooser.
class Staged : public StagedRun<Phase> {
public:
    ~Staged() override { stop_worker_and_wait(); }
    QString subject() const override { return QStringLiteral("Scan"); }
    QString cancelled_kept() const override { return {}; }
    ErrorWording error_wording() const override { return {}; }

    void start(bool may_skip) {
        std::vector<Step> order{{Phase::BEGUN, Phase::LOOK},
                                {Phase::LOOK, Phase::CHOOSE},
                                {Phase::CHOOSE, Phase::ACT},
                                {Phase::ACT, Phase::AGAIN}};
        if (may_skip) {
            order.push_back({Phase::LOOK, Phase::ACT});
        }
        begin_stages(std::move(order));
    }
    using StagedRun::adopt_stage;
    using StagedRun::end_stages;
    using StagedRun::enter;

    int stopped_before = 0;

private:
    void stopped_before_stage() override { ++stopped_before; }
};

// A stage's worker that runs until it is told to stop.
class UntilCancelled : public BaseWorker {
    void execute() override {
        while (!is_cancelled()) {
            QThread::yieldCurrentThread();
        }
    }
};

Phase named(const QString& name) {
    static const QStringList names{"idle", "begun", "look", "choose", "act", "again", "ended"};
    return static_cast<Phase>(names.indexOf(name));
}

} // namespace

class TestStagedRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row: whether the flow may skip the chooser, then steps in order,
    // "+" when the run must take the step and "-" when it must refuse it; a
    // refused step leaves the stage as it was.
    void a_run_steps_only_where_its_order_allows_data() {
        QTest::addColumn<bool>("may_skip");
        QTest::addColumn<QString>("steps");
        QTest::newRow("the whole order") << false << "look+ choose+ act+ again+";
        QTest::newRow("no step twice") << false << "look+ look- choose+ choose- act+ act-";
        QTest::newRow("none skipped") << false << "look+ act- choose+ act+";
        QTest::newRow("the flow that may skip") << true << "look+ act+ again+";
        QTest::newRow("nothing backwards") << true << "look+ choose+ look- begun- idle-";
        QTest::newRow("never to its ends") << false << "ended- look+ ended-";
    }
    void a_run_steps_only_where_its_order_allows() {
        QFETCH(bool, may_skip);
        QFETCH(QString, steps);
        Staged run;
        run.begin();
        run.start(may_skip);
        QCOMPARE(run.stage(), Phase::BEGUN);
        for (const QString& token : steps.split(' ')) {
            const Phase next = named(token.chopped(1));
            const bool taken = token.endsWith('+');
            const Phase before = run.stage();
            QCOMPARE(run.may_enter(next), taken);
            QVERIFY2(run.enter(next) == taken, qPrintable(token));
            QCOMPARE(run.stage(), taken ? next : before);
        }
    }

    // Outside a run no step is taken; an end (the run's, or a stop in a
    // chooser) leaves nothing to follow, and a new run starts its order afresh.
    void nothing_follows_outside_a_run_or_after_its_end() {
        Staged run;
        QCOMPARE(run.stage(), Phase::IDLE);
        QVERIFY(!run.may_enter(Phase::LOOK));
        run.begin();
        QVERIFY(run.end());
        QCOMPARE(run.stage(), Phase::IDLE); // never begun: nothing to end
        run.begin();
        run.start(false);
        QVERIFY(run.enter(Phase::LOOK));
        run.end_stages(); // the user stopped it in the chooser
        QCOMPARE(run.stage(), Phase::ENDED);
        QVERIFY(!run.may_enter(Phase::CHOOSE));
        QVERIFY(run.under_way()); // the tab ends it
        run.start(true);
        QVERIFY(run.enter(Phase::LOOK));
        QVERIFY(run.end());
        QCOMPARE(run.stage(), Phase::ENDED);
        QVERIFY(!run.may_enter(Phase::ACT));
        run.start(true); // the order set, yet no run under way
        QVERIFY(!run.may_enter(Phase::LOOK));
        run.begin();
        run.start(false);
        QVERIFY(run.enter(Phase::LOOK));
        QVERIFY(!run.enter(Phase::ACT));
    }

    // A stage's worker is adopted only in the run's order and before a stop:
    // outside a run nothing starts, after a stop the run is told so and adopts
    // nothing, and a stage out of order is refused as a fault.
    void a_stage_is_adopted_only_in_order_and_before_a_stop() {
        Staged run;
        QCOMPARE(run.adopt_stage(Phase::LOOK, std::make_unique<UntilCancelled>()), nullptr);
        QCOMPARE(run.stage(), Phase::IDLE);
        run.begin();
        run.start(false);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, run.adopt_stage(Phase::LOOK, nullptr));
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 run.adopt_stage(Phase::ACT, std::make_unique<UntilCancelled>()));
        QCOMPARE(run.stage(), Phase::BEGUN);
        auto first = std::make_unique<UntilCancelled>();
        BaseWorker* looking = first.get();
        QCOMPARE(run.adopt_stage(Phase::LOOK, std::move(first)), looking);
        QCOMPARE(run.stage(), Phase::LOOK);
        QCOMPARE(run.worker(), looking);
        looking->start();
        QCOMPARE(run.stop(), ToolRun::Stop::WAIT_FOR_WORKER);
        QVERIFY(looking->wait());
        QCOMPARE(run.adopt_stage(Phase::CHOOSE, std::make_unique<UntilCancelled>()), nullptr);
        QCOMPARE(run.stopped_before, 1);
        QCOMPARE(run.stage(), Phase::LOOK);
        QCOMPARE(run.worker(), looking);
    }

    // The chooser's answer reads alike in both runs: what was chosen, and
    // whether the user skipped.
    void the_chooser_answer_holds_what_was_chosen() {
        const ChooserAnswer none;
        QVERIFY(!none.accepted && none.files.isEmpty() && !none.skipped);
        const StagedRun<Phase>::ChooserAnswer chosen{true, {"/a"}};
        QVERIFY(chosen.accepted);
        QCOMPARE(chosen.files, QStringList{"/a"});
        QVERIFY(!chosen.skipped);
    }
};

QTEST_GUILESS_MAIN(TestStagedRun)
#include "test_staged_run.moc"
