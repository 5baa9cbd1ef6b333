#include "gui/runs/copy_run.h"

#include "support/fixtures.h"
#include "support/scripted_worker.h"

#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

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
    result.skips.empty_files = 2;
    if (prepared) {
        result.outside_sets = FilePaths{"/s/lone", "/s/other"};
    }
    return result;
}

SourceDuplicateAnalysisResult analysis_without_sets() {
    SourceDuplicateAnalysisResult result;
    result.unique_file_paths = {"/s/lone", "/s/other"};
    result.skips.empty_files = 1;
    return result;
}

// The tab, without widgets: what the run tells it is written down as events in
// order ("log: …", "skips: N", "stage: analysis" or "stage: copy", "chooser: N
// sets", "end: …"), each stage's worker is heard through its ticket as the tab
// hears it, and the chooser is answered on the next turn of the loop with
// `answer`. The workers are scripted: the analysis sends `analysis`, the copy
// `copied`; either is held at a gate (until a stop) when the test asks.
struct Tab : CopyRun::Display {
    CopyRun run{*this};
    QStringList events;
    SourceDuplicateAnalysisResult analysis = analysis_with_a_set();
    CopyRunResult copied;
    std::optional<ChooserAnswer> answer = ChooserAnswer{true, {"/s/a2"}}; // none: stays open
    CopyRun::Ticket wait = 0; // the chooser's, as the run handed it out
    std::function<void()> while_choosing;
    std::function<void(BaseWorker&)> on_stage; // before the stage's worker starts
    std::function<void(ScriptedAnalysis&)> analysis_script;
    std::function<void(ScriptedCopy&)> copy_script;
    bool start_workers = true;
    int analyses = 0;
    int copies = 0;
    QStringList copy_files; // the list the last copy worker was given
    ScriptedCopy* copy = nullptr;

    Tab() {
        copied.copied = 2;
        copied.total = 2;
        CopyRun::Factories f;
        f.analysis = [this](const CopyParams&) {
            ++analyses;
            auto w = std::make_unique<ScriptedAnalysis>(QStringList{}, QStringList{}, QString());
            if (analysis_script) {
                analysis_script(*w);
            }
            w->send_result(QVariant::fromValue(analysis));
            return std::unique_ptr<AnalyzeSourceDuplicatesWorker>(std::move(w));
        };
        f.copy = [this](const CopyParams&, const FilePaths& files) {
            ++copies;
            copy_files = files.to_list();
            auto w = std::make_unique<ScriptedCopy>(QStringList{}, QString(), QStringList{});
            if (copy_script) {
                copy_script(*w);
            }
            w->send_result(QVariant::fromValue(copied));
            copy = w.get();
            return std::unique_ptr<CopyUniqueFilesWorker>(std::move(w));
        };
        run.set_factories(std::move(f));
    }
    // As the tab starts a run once the checks and the confirmation have passed.
    void start(const CopyParams& params = {}) {
        run.begin();
        run.start(params);
    }

    void log(const QString& line) override { events << "log: " + line; }
    void log_skips(const SkipCounts& skips) override {
        events << "skips: " + QString::number(skips.empty_files);
    }
    void show_stage(BaseWorker& worker) override {
        events << (dynamic_cast<CopyUniqueFilesWorker*>(&worker)
                       ? QStringLiteral("stage: copy")
                       : QStringLiteral("stage: analysis"));
        if (on_stage) {
            on_stage(worker);
        }
        const CopyRun::Ticket ticket = run.ticket();
        QObject::connect(&worker, &BaseWorker::job_finished, &run,
                         [this, ticket](const QVariant& result) {
                             if (!run.is_current(ticket)) {
                                 return;
                             }
                             run.set_last_report(result);
                             if (run.stop_asked()) {
                                 run.heard_after_stop(result);
                                 end_cancelled();
                             } else {
                                 run.stage_finished(result);
                             }
                         });
        QObject::connect(&worker, &BaseWorker::cancelled, &run, [this, ticket](const QVariant&) {
            if (run.is_current(ticket)) {
                end_cancelled();
            }
        });
        QObject::connect(&worker, &BaseWorker::error, &run, [this, ticket](const QString& e) {
            if (run.is_current(ticket)) {
                end_failed(e);
            }
        });
        if (start_workers) {
            worker.start();
        }
    }
    void ask_chooser() override {
        events << QStringLiteral("chooser: %1 sets").arg(run.sets_to_choose().size());
        wait = run.await_answer();
        if (while_choosing) {
            while_choosing();
        }
        if (answer) {
            QMetaObject::invokeMethod(
                &run,
                [this, asked = wait] {
                    if (run.answered(asked)) {
                        run.chosen(*answer);
                    }
                },
                Qt::QueuedConnection);
        }
    }
    void end_completed() override { end("completed"); }
    void end_cancelled() override { end("cancelled, " + run.cancelled_kept()); }
    void end_failed(const QString& message) override { end("failed, " + message); }
    void end(const QString& how) {
        if (run.end()) {
            events << "end: " + how;
        }
    }
    bool ended() const { return !events.isEmpty() && events.last().startsWith("end: "); }
    bool choosing() const { return !events.isEmpty() && events.last().startsWith("chooser: "); }
};

const QStringList COPY_RESULT_LINES = {
    "log: Operation completed!",
    "log: Summary: 2 files copied successfully, 0 failed out of 2 unique files."};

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
        Tab tab;
        tab.start(params);
        QCOMPARE(tab.events,
                 QStringList{"end: failed, " + FolderLocks::FOLDER_BUSY.arg(params.output_dir)});
        QCOMPARE(tab.analyses, 0);
        other.release();

        tab.events.clear();
        bool checked_analysis = false;
        bool checked_copy = false;
        tab.on_stage = [&](BaseWorker& worker) {
            if (auto* copy = dynamic_cast<CopyUniqueFilesWorker*>(&worker)) {
                checked_copy = copy->output_locks == &tab.run.folder_locks();
                return;
            }
            checked_analysis = tab.run.folder_locks().holds_exclusive(params.output_dir);
            FolderLocks reader;
            QCOMPARE(
                reader.take(FolderLocks::for_copy(params.source_dirs + params.dest_dirs, {}, {})),
                FolderLocks::Outcome::Taken); // read beside the run
            reader.release();
            FolderLocks writer;
            QCOMPARE(writer.take(FolderLocks::for_move(params.source_dirs, {})),
                     FolderLocks::Outcome::Busy);
        };
        tab.analysis = analysis_without_sets();
        tab.start(params);
        QTRY_VERIFY(tab.ended());
        QCOMPARE(tab.events.last(), "end: completed");
        QVERIFY(checked_analysis);
        QVERIFY(checked_copy);
        FolderLocks writer;
        QCOMPARE(writer.take(FolderLocks::for_copy({}, {}, params.output_dir)),
                 FolderLocks::Outcome::Taken);
    }

    // The run, not its tab, goes from stage to stage: from the analysis' result
    // to the copy, or to the chooser and from its answer to the copy or the end.
    void the_run_orders_its_stages_data() {
        QTest::addColumn<bool>("sets");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("nothing to choose")
            << false << true
            << QStringList{"stage: analysis", "log: Found 2 unique files to copy.", "skips: 1",
                           "log: Starting copy operation\u2026", "stage: copy"} +
                   COPY_RESULT_LINES + QStringList{"end: completed"};
        QTest::newRow("through the chooser")
            << true << true
            << QStringList{"stage: analysis",
                           "log: Found 1 sets of duplicate files in Copy Files From directories.",
                           "skips: 2",
                           "chooser: 1 sets",
                           "log: User selected 1 files from duplicates.",
                           "log: Found 3 unique files to copy.",
                           "log: Starting copy operation\u2026",
                           "stage: copy"} +
                   COPY_RESULT_LINES + QStringList{"end: completed"};
        QTest::newRow("the chooser cancelled")
            << true << false
            << QStringList{"stage: analysis",
                           "log: Found 1 sets of duplicate files in Copy Files From directories.",
                           "skips: 2", "chooser: 1 sets", "end: cancelled, nothing was copied"};
    }
    void the_run_orders_its_stages() {
        QFETCH(bool, sets);
        QFETCH(bool, accept);
        QFETCH(QStringList, events);
        Tab tab;
        tab.analysis = sets ? analysis_with_a_set() : analysis_without_sets();
        tab.answer = ChooserAnswer{accept, accept ? QStringList{"/s/a2"} : QStringList{}};
        tab.start();
        QTRY_VERIFY(tab.ended());
        QCOMPARE(tab.events, events);
        QCOMPARE(tab.analyses, 1);
        QCOMPARE(tab.copies, accept ? 1 : 0);
        QCOMPARE(tab.run.stage(), CopyRun::Stage::ENDED);
    }

    // A step that does not follow the stage the run is in is refused: a
    // chooser's answer while the run is not choosing is ignored, a result
    // outside a worker's stage is a fault of the program. Either way no
    // worker is made, no chooser asked and the stage stays.
    void a_step_out_of_order_is_refused_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("step");
        for (const char* at : {"idle", "analysing", "copying", "ended"}) {
            QTest::addRow("an answer, %s", at) << at << "answer";
        }
        for (const char* at : {"idle", "choosing", "ended"}) {
            QTest::addRow("a result, %s", at) << at << "result";
        }
    }
    void a_step_out_of_order_is_refused() {
        QFETCH(QString, at);
        QFETCH(QString, step);
        Tab tab;
        tab.answer.reset();
        if (at == "analysing") {
            tab.analysis_script = [](ScriptedAnalysis& w) { w.gate_or_cancel(); };
        } else if (at == "copying") {
            tab.copy_script = [](ScriptedCopy& w) { w.gate_or_cancel(); };
            tab.answer = ChooserAnswer{true, {"/s/a2"}};
        } else if (at == "ended") {
            tab.answer = ChooserAnswer{true, {"/s/a2"}};
        }
        if (at != "idle") {
            tab.start();
        }
        if (at == "choosing") {
            QTRY_VERIFY(tab.choosing());
        } else if (at == "copying") {
            QTRY_VERIFY(tab.events.last() == "stage: copy");
        } else if (at == "ended") {
            QTRY_VERIFY(tab.ended());
        }
        const CopyRun::Stage before = tab.run.stage();
        const QStringList events = tab.events;
        if (step == "answer") {
            tab.run.chosen(ChooserAnswer{true, {"/s/other"}});
        } else {
            QVERIFY_THROWS_EXCEPTION(std::logic_error, tab.run.stage_finished(QVariant::fromValue(
                                                           analysis_without_sets())));
        }
        QCoreApplication::processEvents();
        QCOMPARE(tab.run.stage(), before);
        QCOMPARE(tab.events, events);
        QCOMPARE(tab.analyses, at == "idle" ? 0 : 1);
        QCOMPARE(tab.copies, at == "copying" || at == "ended" ? 1 : 0);
        if (tab.copies == 1) {
            QCOMPARE(tab.copy_files, (QStringList{"/s/lone", "/s/other", "/s/a2"}));
        }
    }

    void the_stage_tells_where_the_run_is() {
        Tab tab;
        QCOMPARE(tab.run.stage(), CopyRun::Stage::IDLE);
        tab.run.begin();
        QVERIFY(!tab.run.prepare(CopyParams{}));
        QCOMPARE(tab.run.stage(), CopyRun::Stage::BEGUN);
        QList<CopyRun::Stage> shown;
        std::optional<QStringList> list_at_copy;
        tab.on_stage = [&](BaseWorker&) {
            shown << tab.run.stage();
            list_at_copy =
                tab.run.copy_list() ? std::optional(tab.run.copy_list()->to_list()) : std::nullopt;
        };
        std::optional<CopyRun::Stage> while_choosing;
        bool list_while_choosing = true;
        tab.while_choosing = [&] {
            while_choosing = tab.run.stage();
            list_while_choosing = tab.run.copy_list().has_value();
        };
        tab.answer = ChooserAnswer{true, {}};
        tab.run.start(CopyParams{});
        QTRY_VERIFY(tab.ended());
        QCOMPARE(shown,
                 (QList<CopyRun::Stage>{CopyRun::Stage::ANALYSING, CopyRun::Stage::COPYING}));
        QCOMPARE(while_choosing, std::optional<CopyRun::Stage>(CopyRun::Stage::CHOOSING));
        QVERIFY(!list_while_choosing);
        QCOMPARE(list_at_copy, std::optional<QStringList>(QStringList{"/s/lone", "/s/other"}));
        QCOMPARE(tab.run.stage(), CopyRun::Stage::ENDED);
    }

    // A factory that makes no worker is a fault of the program: the stage is
    // not entered (the tab ends the run as failed).
    void a_stage_without_its_worker_is_not_entered_data() {
        QTest::addColumn<QString>("missing");
        QTest::newRow("the analysis") << "analysis";
        QTest::newRow("the copy") << "copy";
    }
    void a_stage_without_its_worker_is_not_entered() {
        QFETCH(QString, missing);
        Tab tab;
        CopyRun::Factories f = tab.run.factories();
        if (missing == "analysis") {
            f.analysis = [](const CopyParams&) {
                return std::unique_ptr<AnalyzeSourceDuplicatesWorker>();
            };
        } else {
            f.copy = [](const CopyParams&, const FilePaths&) {
                return std::unique_ptr<CopyUniqueFilesWorker>();
            };
        }
        tab.run.set_factories(f);
        tab.start_workers = false;
        tab.run.begin();
        if (missing == "analysis") {
            QVERIFY_THROWS_EXCEPTION(std::logic_error, tab.run.start(CopyParams{}));
            QCOMPARE(tab.run.stage(), CopyRun::Stage::BEGUN);
            QVERIFY(tab.events.isEmpty());
        } else {
            tab.run.start(CopyParams{});
            QVERIFY_THROWS_EXCEPTION(std::logic_error, tab.run.stage_finished(QVariant::fromValue(
                                                           analysis_without_sets())));
            QCOMPARE(tab.run.stage(), CopyRun::Stage::ANALYSING);
            QVERIFY(!tab.run.copy_list());
        }
        tab.run.end();
    }

    // The chooser is asked once, with the analysis' sets; its answer decides
    // the copy list (the unique files outside every set, then the chosen
    // copies) or the run's end.
    void the_chooser_answer_decides_what_comes_next_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("lines");
        for (const bool prepared : {false, true}) {
            const char* form = prepared ? ", list from the worker" : "";
            QTest::addRow("copies chosen%s", form)
                << "accept" << prepared << QStringList{"/s/lone", "/s/other", "/s/a2"}
                << QStringList{"log: User selected 1 files from duplicates.",
                               "log: Found 3 unique files to copy.",
                               "log: Starting copy operation\u2026", "stage: copy"};
            QTest::addRow("none chosen%s", form)
                << "accept none" << prepared << QStringList{"/s/lone", "/s/other"}
                << QStringList{"log: User selected 0 files from duplicates.",
                               "log: Found 2 unique files to copy.",
                               "log: Starting copy operation\u2026", "stage: copy"};
        }
        QTest::newRow("the chooser cancelled") << "decline" << false << QStringList{}
                                               << QStringList{"end: cancelled, nothing was copied"};
        QTest::newRow("the run ended meanwhile")
            << "over" << false << QStringList{} << QStringList{"end: over"};
    }
    void the_chooser_answer_decides_what_comes_next() {
        QFETCH(QString, answer);
        QFETCH(bool, prepared);
        QFETCH(QStringList, files);
        QFETCH(QStringList, lines);
        Tab tab;
        tab.analysis = analysis_with_a_set(prepared);
        tab.start_workers = false; // the analysis' result comes from the test
        tab.answer.reset();
        QStringList shown;
        tab.while_choosing = [&] {
            for (const auto& entry : tab.run.sets_to_choose()) {
                for (const DuplicateFileInfo& info : entry.second) {
                    shown << info.path;
                }
            }
        };
        tab.start();
        tab.run.stage_finished(QVariant::fromValue(analysis_with_a_set(prepared)));
        QVERIFY(tab.choosing());
        QCOMPARE(shown, (QStringList{"/s/a1", "/s/a2"}));
        const qsizetype before = tab.events.size();
        if (answer == "over") {
            tab.end("over"); // the run ends while the chooser is open
        }
        tab.run.chosen(ChooserAnswer{answer.startsWith("accept"),
                                     answer == "accept" ? QStringList{"/s/a2"} : QStringList{}});
        QCOMPARE(tab.events.mid(before), lines);
        QCOMPARE(tab.events.count("chooser: 1 sets"), 1);
        QCOMPARE(tab.copies, files.isEmpty() ? 0 : 1);
        if (!files.isEmpty()) {
            QCOMPARE(tab.copy_files, files);
            QCOMPARE(tab.run.copy_list(), std::optional<FilePaths>(files));
        }
        tab.end("done");
    }

    // As the tab does it: the run waits for the chooser's answer, and a cancel
    // that comes while it is open ends the run at once; the answer that still
    // comes is no longer awaited. No copy after.
    void a_cancel_during_the_chooser_starts_no_copy() {
        Tab tab;
        tab.answer.reset();
        tab.start();
        QTRY_VERIFY(tab.choosing());
        QVERIFY(tab.run.busy());
        QCOMPARE(tab.run.stop(), CopyRun::Stop::END_NOW);
        QVERIFY(!tab.run.awaits(tab.wait));
        QVERIFY(!tab.run.answered(tab.wait));
        tab.end_cancelled(); // the tab ends the run as cancelled here
        tab.run.chosen(ChooserAnswer{true, {"/s/a2"}});
        QCOMPARE(tab.run.stage(), CopyRun::Stage::ENDED);
        QCOMPARE(tab.events.last(), "end: cancelled, nothing was copied");
        QCOMPARE(tab.copies, 0);
    }

    // A chooser answer that comes back after another run began belongs to the
    // old run: the new run's stage is left alone.
    void a_chooser_answer_of_an_earlier_run_leaves_the_new_run_alone() {
        Tab tab;
        tab.answer.reset();
        tab.start();
        QTRY_VERIFY(tab.choosing());
        const CopyRun::Ticket wait = tab.wait;
        tab.end("first");
        tab.run.begin();
        QVERIFY(!tab.run.prepare(CopyParams{}));
        QVERIFY(!tab.run.answered(wait));
        const QStringList events = tab.events;
        tab.run.chosen(ChooserAnswer{true, {}});
        QCOMPARE(tab.run.stage(), CopyRun::Stage::BEGUN);
        QCOMPARE(tab.events, events);
        QCOMPARE(tab.copies, 0);
        tab.run.start(CopyParams{});
        QCOMPARE(tab.events.last(), "stage: analysis");
        QCOMPARE(tab.analyses, 2);
    }

    // The analysis ends by a cancel, an error or a thrown failure: the tab ends
    // the run, and its late result then neither opens the chooser nor starts
    // the copy.
    void a_result_after_the_runs_end_starts_nothing_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("end");
        QTest::newRow("cancelled") << "cancel"
                                   << "end: cancelled, nothing was copied";
        QTest::newRow("a worker error") << "error"
                                        << "end: failed, disk gone";
        QTest::newRow("a thrown failure") << "raise"
                                          << "end: failed, disk gone";
    }
    void a_result_after_the_runs_end_starts_nothing() {
        QFETCH(QString, ending);
        QFETCH(QString, end);
        Tab tab;
        ScriptedAnalysis* analysis = nullptr;
        tab.analysis_script = [&](ScriptedAnalysis& w) {
            analysis = &w;
            if (ending == "cancel") {
                w.gate().stop_if_cancelled();
            } else if (ending == "error") {
                w.send_error("disk gone");
            } else {
                w.raise("disk gone");
            }
        };
        QVariant late;
        tab.on_stage = [&](BaseWorker& worker) {
            connect(&worker, &BaseWorker::job_finished, this, [&](const QVariant& v) { late = v; });
        };
        tab.start();
        QVERIFY(analysis);
        if (ending == "cancel") {
            QCOMPARE(tab.run.stop(), CopyRun::Stop::WAIT_FOR_WORKER);
            analysis->open_gate();
        }
        QTRY_VERIFY(tab.ended()); // the end waited for the worker and dropped it
        QVERIFY(tab.run.worker() == nullptr);
        QCoreApplication::processEvents();
        QCOMPARE(tab.events, (QStringList{"stage: analysis", end}));
        // What a result of this worker would do now.
        tab.run.chosen(ChooserAnswer{true, {"/s/a2"}});
        QVERIFY_THROWS_EXCEPTION(
            std::logic_error, tab.run.stage_finished(QVariant::fromValue(analysis_with_a_set())));
        QCOMPARE(tab.events, (QStringList{"stage: analysis", end}));
        QCOMPARE(tab.copies, 0);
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
        Tab tab;
        tab.run.set_last_report(report);
        QCOMPARE(tab.run.cancelled_kept(), kept);
    }
};

QTEST_GUILESS_MAIN(TestCopyRun)
#include "test_copy_run.moc"
