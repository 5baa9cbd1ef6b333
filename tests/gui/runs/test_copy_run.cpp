#include "gui/runs/copy_run.h"

#include "support/fixtures.h"
#include "support/scripted_worker.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace mervak;
using ScriptedAnalysis = mervak::test::ScriptedWorker<AnalyzeSourceDuplicatesWorker>;
using ScriptedCopy = mervak::test::ScriptedWorker<CopyUniqueFilesWorker>;

namespace {

DuplicateFileInfo member(const QString& path) {
    DuplicateFileInfo info;
    info.path = path;
    return info;
}

// Sources /s/lone and /s/other, and one set of two copies; `prepared` as the
// real worker sends it, with the files outside the set listed.
SourceDuplicateAnalysisResult analysis_with_a_set(bool prepared = false) {
    SourceDuplicateAnalysisResult result;
    result.duplicates_by_hash[QStringLiteral("d1")] = {member("/s/a1"), member("/s/a2")};
    result.unique_file_paths = {"/s/lone", "/s/a1", "/s/other"};
    if (prepared) {
        result.outside_sets = QStringList{"/s/lone", "/s/other"};
    }
    return result;
}

// A run begun and prepared as the tab does it; what prepare refused with.
std::optional<QString> begin(CopyRun& run, const CopyParams& params) {
    run.begin();
    return run.prepare(params);
}

// A run whose factories count what they make; scripted workers, never started
// unless a test starts them.
struct Run {
    CopyRun run;
    int analyses = 0;
    int copies = 0;
    int chooser_calls = 0;
    QStringList copied; // the list the last copy worker was given
    ScriptedAnalysis* analysis = nullptr;
    std::function<CopyRun::ChooserAnswer(const DuplicateSets&)> answer = [](const DuplicateSets&) {
        return CopyRun::ChooserAnswer{true, {"/s/a2"}};
    };

    Run() {
        CopyRun::Factories f;
        f.analysis = [this](const CopyParams&) {
            ++analyses;
            auto worker =
                std::make_unique<ScriptedAnalysis>(QStringList{}, QStringList{}, QString());
            analysis = worker.get();
            return worker;
        };
        f.copy = [this](const CopyParams&, const QStringList& files) {
            ++copies;
            copied = files;
            return std::make_unique<ScriptedCopy>(QStringList{}, QString(), QStringList{});
        };
        run.set_factories(std::move(f));
    }
    // The chooser, as the tab asks it: opened when the run may choose, answered.
    CopyRun::Choice choose(const SourceDuplicateAnalysisResult& result) {
        if (!run.begin_choosing(result)) {
            return {};
        }
        ++chooser_calls;
        return run.chosen(answer(run.sets_to_choose()));
    }
    // One step by name; true when the run took it.
    bool step(const QString& name) {
        if (name == "begin") {
            begin(run, CopyParams{});
            return true;
        }
        if (name == "analysis") {
            return run.start_analysis() != nullptr;
        }
        if (name == "choose") {
            return choose(analysis_with_a_set()).kind == CopyRun::Choice::COPY;
        }
        if (name == "copy") {
            return run.start_copy({"/s/lone"}) != nullptr;
        }
        if (name == "end") {
            run.end();
            return true;
        }
        qFatal("unknown step");
    }
};

} // namespace

class TestCopyRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The run's folder locks are taken when it begins, before the analysis:
    // Copy To exclusive, the sources and the reference folders shared. A run
    // another one is in the way of is refused and starts nothing; the copy
    // worker sweeps under the run's locks; they go when the run ends.
    void a_run_takes_its_folder_locks_when_it_begins() {
        mervak::test::TempTree t;
        CopyParams params;
        params.source_dirs = {t.mkdir("src")};
        params.dest_dirs = {t.mkdir("ref")};
        params.output_dir = t.mkdir("out");
        FolderLocks other;
        QCOMPARE(other.take(FolderLocks::for_copy({}, {}, params.output_dir)),
                 FolderLocks::Outcome::Taken);
        Run r;
        QCOMPARE(begin(r.run, params).value_or(QString()),
                 FolderLocks::FOLDER_BUSY.arg(params.output_dir));
        QVERIFY(!r.run.start_analysis());
        QCOMPARE(r.analyses, 0);
        other.release();

        QVERIFY(!begin(r.run, params));
        QVERIFY(r.run.folder_locks().holds_exclusive(params.output_dir));
        FolderLocks reader;
        QCOMPARE(reader.take(FolderLocks::for_copy(params.source_dirs + params.dest_dirs, {}, {})),
                 FolderLocks::Outcome::Taken); // read beside the run
        reader.release();
        FolderLocks writer;
        QCOMPARE(writer.take(FolderLocks::for_move(params.source_dirs, {})),
                 FolderLocks::Outcome::Busy);
        QVERIFY(r.run.start_analysis());
        const auto copy = r.run.start_copy({});
        QVERIFY(copy && copy->output_locks == &r.run.folder_locks());
        r.run.end();
        QCOMPARE(writer.take(FolderLocks::for_copy({}, {}, params.output_dir)),
                 FolderLocks::Outcome::Taken);
    }

    // Each row: the steps in order, "+" when the run must take it, "-" when it
    // must refuse it; a refused step makes no worker and asks no chooser.
    void the_stages_follow_the_runs_order_data() {
        QTest::addColumn<QString>("steps");
        QTest::newRow("nothing to choose") << "begin+ analysis+ copy+ end+";
        QTest::newRow("through the chooser") << "begin+ analysis+ choose+ copy+ end+";
        QTest::newRow("outside a run") << "analysis- choose- copy-";
        QTest::newRow("the copy before the analysis") << "begin+ copy- analysis+ copy+";
        QTest::newRow("the chooser before the analysis") << "begin+ choose- analysis+ choose+";
        QTest::newRow("a second analysis") << "begin+ analysis+ analysis- copy+";
        QTest::newRow("a second copy") << "begin+ analysis+ copy+ copy-";
        QTest::newRow("the chooser after the copy") << "begin+ analysis+ copy+ choose-";
        QTest::newRow("a second chooser") << "begin+ analysis+ choose+ choose- copy+";
        QTest::newRow("nothing after the end") << "begin+ analysis+ end+ choose- copy- analysis-";
        QTest::newRow("a new run starts afresh") << "begin+ analysis+ copy+ end+ begin+ analysis+";
    }
    void the_stages_follow_the_runs_order() {
        QFETCH(QString, steps);
        Run r;
        int made = 0;
        int asked = 0;
        for (const QString& token : steps.split(' ')) {
            const QString name = token.chopped(1);
            const bool taken = token.endsWith('+');
            const CopyRun::Stage before = r.run.stage();
            QVERIFY2(r.step(name) == taken, qPrintable(token));
            if (taken) {
                made += name == "analysis" || name == "copy" ? 1 : 0;
                asked += name == "choose" ? 1 : 0;
            } else {
                QCOMPARE(r.run.stage(), before); // a refused step changes nothing
            }
            QCOMPARE(r.analyses + r.copies, made);
            QCOMPARE(r.chooser_calls, asked);
        }
    }

    void the_stage_tells_where_the_run_is() {
        Run r;
        QCOMPARE(r.run.stage(), CopyRun::Stage::IDLE);
        begin(r.run, CopyParams{});
        QCOMPARE(r.run.stage(), CopyRun::Stage::BEGUN);
        QVERIFY(r.run.start_analysis());
        QCOMPARE(r.run.stage(), CopyRun::Stage::ANALYSING);
        r.answer = [&r](const DuplicateSets&) {
            [&] { QCOMPARE(r.run.stage(), CopyRun::Stage::CHOOSING); }();
            return CopyRun::ChooserAnswer{true, {}};
        };
        QCOMPARE(r.choose(analysis_with_a_set()).kind, CopyRun::Choice::COPY);
        QVERIFY(!r.run.copy_list());
        QVERIFY(r.run.start_copy({"/s/lone"}));
        QCOMPARE(r.run.stage(), CopyRun::Stage::COPYING);
        QCOMPARE(r.run.copy_list(), std::optional<QStringList>(QStringList{"/s/lone"}));
        r.run.end();
        QCOMPARE(r.run.stage(), CopyRun::Stage::ENDED);
    }

    // A factory that makes no worker leaves the run where it was.
    void a_stage_without_its_worker_is_not_entered() {
        Run r;
        CopyRun::Factories f = r.run.factories();
        f.analysis = [](const CopyParams&) {
            return std::unique_ptr<AnalyzeSourceDuplicatesWorker>();
        };
        r.run.set_factories(f);
        begin(r.run, CopyParams{});
        QVERIFY(!r.run.start_analysis());
        QCOMPARE(r.run.stage(), CopyRun::Stage::BEGUN);
        QVERIFY(!r.run.start_copy({}));
    }

    // The chooser is asked once, with the analysis' sets; its answer decides
    // the copy list (the unique files outside every set, then the chosen
    // copies) or the run's end.
    void the_chooser_answer_decides_what_comes_next_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("copy_may_start");
        for (const bool prepared : {false, true}) {
            const char* form = prepared ? ", list from the worker" : "";
            QTest::addRow("copies chosen%s", form)
                << "accept" << prepared << int(CopyRun::Choice::COPY)
                << QStringList{"/s/lone", "/s/other", "/s/a2"}
                << QStringList{"User selected 1 files from duplicates.",
                               "Found 3 unique files to copy."}
                << true;
            QTest::addRow("none chosen%s", form)
                << "accept none" << prepared << int(CopyRun::Choice::COPY)
                << QStringList{"/s/lone", "/s/other"}
                << QStringList{"User selected 0 files from duplicates.",
                               "Found 2 unique files to copy."}
                << true;
        }
        QTest::newRow("the chooser cancelled")
            << "decline" << false << int(CopyRun::Choice::DECLINED) << QStringList{}
            << QStringList{} << false;
        QTest::newRow("the run ended meanwhile")
            << "over" << false << int(CopyRun::Choice::NOT_CHOOSING) << QStringList{}
            << QStringList{} << false;
    }
    void the_chooser_answer_decides_what_comes_next() {
        QFETCH(QString, answer);
        QFETCH(bool, prepared);
        QFETCH(int, kind);
        QFETCH(QStringList, files);
        QFETCH(QStringList, lines);
        QFETCH(bool, copy_may_start);
        Run r;
        QStringList shown;
        r.answer = [&](const DuplicateSets& sets) {
            for (const auto& entry : sets) {
                for (const DuplicateFileInfo& info : entry.second) {
                    shown << info.path;
                }
            }
            if (answer == "over") {
                r.run.end(); // the run ends while the chooser is open
            }
            return CopyRun::ChooserAnswer{answer.startsWith("accept"), answer == "accept"
                                                                           ? QStringList{"/s/a2"}
                                                                           : QStringList{}};
        };
        begin(r.run, CopyParams{});
        QVERIFY(r.run.start_analysis());
        const CopyRun::Choice choice = r.choose(analysis_with_a_set(prepared));
        QCOMPARE(r.chooser_calls, 1);
        QCOMPARE(shown, (QStringList{"/s/a1", "/s/a2"}));
        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(choice.files, files);
        QCOMPARE(choice.lines, lines);
        QCOMPARE(r.run.start_copy(choice.files) != nullptr, copy_may_start);
        if (copy_may_start) {
            QCOMPARE(r.copied, files);
        }
    }

    // As the tab does it: the run waits for the chooser's answer, and a cancel
    // that comes while it is open ends the run at once; the answer that still
    // comes is no longer awaited. No copy after.
    void a_cancel_during_the_chooser_starts_no_copy() {
        Run r;
        begin(r.run, CopyParams{});
        QVERIFY(r.run.start_analysis());
        QVERIFY(r.run.begin_choosing(analysis_with_a_set()));
        const CopyRun::Ticket wait = r.run.await_answer();
        QVERIFY(r.run.busy());
        QCOMPARE(r.run.stop(), CopyRun::Stop::END_NOW);
        QVERIFY(!r.run.awaits(wait));
        QVERIFY(!r.run.answered(wait));
        r.run.end(); // the tab ends the run as cancelled here
        QCOMPARE(r.run.chosen(CopyRun::ChooserAnswer{true, {"/s/a2"}}).kind,
                 CopyRun::Choice::NOT_CHOOSING);
        QCOMPARE(r.run.stage(), CopyRun::Stage::ENDED);
        QVERIFY(!r.run.start_copy({"/s/lone"}));
        QCOMPARE(r.copies, 0);
    }

    // A chooser answer that comes back after another run began belongs to the
    // old run: the new run's stage is left alone.
    void a_chooser_answer_of_an_earlier_run_leaves_the_new_run_alone() {
        Run r;
        begin(r.run, CopyParams{});
        QVERIFY(r.run.start_analysis());
        QVERIFY(r.run.begin_choosing(analysis_with_a_set()));
        const CopyRun::Ticket wait = r.run.await_answer();
        r.run.end();
        begin(r.run, CopyParams{});
        QVERIFY(!r.run.answered(wait));
        QCOMPARE(r.run.chosen(CopyRun::ChooserAnswer{true, {}}).kind,
                 CopyRun::Choice::NOT_CHOOSING);
        QCOMPARE(r.run.stage(), CopyRun::Stage::BEGUN);
        QVERIFY(r.run.start_analysis());
    }

    // The analysis ends by a cancel, an error or a thrown failure: the tab ends
    // the run, and its late result then neither opens the chooser nor starts
    // the copy.
    void a_result_after_the_runs_end_starts_nothing_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("a worker error") << "error";
        QTest::newRow("a thrown failure") << "raise";
    }
    void a_result_after_the_runs_end_starts_nothing() {
        QFETCH(QString, ending);
        Run r;
        begin(r.run, CopyParams{});
        std::unique_ptr<AnalyzeSourceDuplicatesWorker> worker = r.run.start_analysis();
        QVERIFY(worker);
        if (ending == "cancel") {
            r.analysis->gate().stop_if_cancelled();
        } else if (ending == "error") {
            r.analysis->send_error("disk gone");
        } else {
            r.analysis->raise("disk gone");
        }
        r.analysis->send_result(QVariant::fromValue(analysis_with_a_set()));
        bool ended = false;
        const CopyRun::Ticket ticket = r.run.adopt(std::move(worker));
        BaseWorker* running = r.run.worker();
        auto end_run = [&] {
            r.run.end();
            ended = true;
        };
        connect(running, &BaseWorker::cancelled, this, end_run);
        connect(running, &BaseWorker::error, this, end_run);
        QVariant late;
        connect(running, &BaseWorker::job_finished, this, [&](const QVariant& v) { late = v; });
        running->start();
        if (ending == "cancel") {
            QCOMPARE(r.run.stop(), CopyRun::Stop::WAIT_FOR_WORKER);
            static_cast<ScriptedAnalysis*>(running)->open_gate();
        }
        QTRY_VERIFY(ended); // the end waited for the worker and dropped it
        QVERIFY(r.run.worker() == nullptr);
        QCoreApplication::processEvents();
        QVERIFY(!r.run.is_current(ticket));
        // What a result of this worker would do now.
        QCOMPARE(r.choose(analysis_with_a_set()).kind, CopyRun::Choice::NOT_CHOOSING);
        QVERIFY(!r.run.start_copy({"/s/lone"}));
        QCOMPARE(r.chooser_calls, 0);
        QCOMPARE(r.copies, 0);
    }

    // The cancel text tells what the copy worker last reported.
    void a_cancelled_run_keeps_what_was_copied_data() {
        QTest::addColumn<QVariant>("report");
        QTest::addColumn<QString>("kept");
        QTest::newRow("no report") << QVariant() << "nothing was copied";
        QTest::newRow("the analysis' report")
            << QVariant::fromValue(SourceDuplicateAnalysisResult{}) << "nothing was copied";
        CopyRunResult three;
        three.copied = 3;
        QTest::newRow("three copied")
            << QVariant::fromValue(three) << "3 files already copied stay in the output folder";
    }
    void a_cancelled_run_keeps_what_was_copied() {
        QFETCH(QVariant, report);
        QFETCH(QString, kept);
        CopyRun run;
        run.set_last_report(report);
        QCOMPARE(run.cancelled_kept(), kept);
    }
};

QTEST_GUILESS_MAIN(TestCopyRun)
#include "test_copy_run.moc"
