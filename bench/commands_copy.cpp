// mervak-bench copy-unique: the copy tab's two jobs in a row, the source
// pre-analysis and then the copy, keeping the first file of every duplicate set.

#include "bench.h"
#include "support.h"

#include "gui/runs/copy_run.h"
#include "gui/workers/analyze_source_duplicates_worker.h"
#include "gui/workers/copy_unique_files_worker.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "utils/json_writer.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace mervak::bench {

namespace {

// What the run tells its tab, without the tab: the bench runs each stage's
// worker itself and answers the chooser.
struct StageOnly final : CopyRun::Display {
    BaseWorker* stage = nullptr;
    bool asked = false;
    std::optional<QString> failed;

    void log(const QString&) override {}
    void log_skips(const SkipCounts&) override {}
    void show_stage(BaseWorker& worker) override { stage = &worker; }
    void ask_chooser() override { asked = true; }
    void end_completed() override {}
    void end_cancelled() override {}
    void end_failed(const QString& message) override { failed = message; }
};

int copy_unique(QStringList args) {
    std::optional<StopPoint> stop;
    if (auto bad = take_stop_point(args, stop)) {
        return *bad;
    }
    QStringList sources;
    QStringList references;
    QStringList output;
    bool flat = false;
    QStringList* collecting = nullptr;
    for (const QString& arg : args) {
        if (arg == u"--source") {
            collecting = &sources;
        } else if (arg == u"--reference") {
            collecting = &references;
        } else if (arg == u"--output") {
            collecting = &output;
        } else if (arg == u"--flat") {
            flat = true;
            collecting = nullptr;
        } else if (arg == u"--named-temporaries") {
            // Each copy written under its temporary name, as where the file
            // system makes no unnamed files.
            platform::set_named_copies_for_testing(true);
            collecting = nullptr;
        } else if (arg.startsWith(u"--") || !collecting) {
            return usage_error(QStringLiteral("unexpected argument %1").arg(arg));
        } else {
            collecting->append(arg);
        }
    }
    if (sources.isEmpty() || output.size() != 1) {
        return usage_error(
            QStringLiteral("copy-unique needs --source DIR... and exactly one --output DIR"));
    }
    if (auto bad = check_folders(sources + references)) {
        return *bad;
    }
    open_program_log();
    // Copy To is made before the run, as the tab makes it, so that it can be locked.
    std::error_code made;
    if (!platform::fs().create_directories(to_native_path(output.first()), made)) {
        return usage_error(QStringLiteral("cannot make %1: %2")
                               .arg(output.first(), QString::fromStdString(made.message())));
    }
    // The tab's own run object, without the tab: it takes the run's locks
    // before its analysis (the output exclusive, the sources and the reference
    // folders shared), makes both workers and keeps the copy list.
    CopyParams params;
    params.source_dirs = sources;
    params.dest_dirs = references;
    params.output_dir = output.first();
    params.keep_structure = !flat;
    params.include_hidden = true; // every file counts here
    params.use_ignore_list = false;
    StageOnly display;
    CopyRun run(display);
    // Stop points count from each stage's worker on: the first counts the
    // analysis' steps, the second the copy's own (each copy is renamed into
    // place from its temporary in the output folder). The locks are taken
    // before either.
    CopyRun::Factories factories = CopyRun::Factories::real();
    factories.analysis = [&stop, make = factories.analysis](const CopyParams& p) {
        if (stop) {
            install_stop_point(*stop);
        }
        return make(p);
    };
    factories.copy = [&stop, make = factories.copy](const CopyParams& p, const FilePaths& files) {
        if (stop) {
            install_stop_point(*stop);
        }
        return make(p, files);
    };
    run.set_factories(std::move(factories));
    run.begin();
    run.start(params);
    if (display.failed) {
        print_line(
            json::Object().add(QStringLiteral("error"), json::quote(*display.failed)).text());
        std::fprintf(stderr, "mervak-bench: %s\n", qUtf8Printable(*display.failed));
        return 1;
    }

    const WorkerOutcome first = run_worker(*std::exchange(display.stage, nullptr));
    if (first.error || !first.result.isValid()) {
        std::fprintf(stderr, "mervak-bench: the analysis failed: %s\n",
                     qUtf8Printable(first.error.value_or(QStringLiteral("no result"))));
        return 1;
    }
    const auto found = qvariant_cast<SourceDuplicateAnalysisResult>(first.result);

    // The run goes on from the analysis' result: to the copy, or to the
    // chooser, answered with the first file of every duplicate set; the run
    // makes the copy list from that answer.
    run.stage_finished(first.result);
    if (display.asked) {
        QStringList chosen;
        for (const auto& [hash, members] : found.duplicates_by_hash) {
            if (!members.isEmpty()) {
                chosen << members.first().path;
            }
        }
        run.chosen(CopyRun::ChooserAnswer{true, chosen});
    }
    if (!display.stage) {
        std::fprintf(stderr, "mervak-bench: the copy did not start\n");
        return 1;
    }
    const WorkerOutcome second = run_worker(*display.stage);
    if (second.error || !second.result.isValid()) {
        std::fprintf(stderr, "mervak-bench: the copy failed: %s\n",
                     qUtf8Printable(second.error.value_or(QStringLiteral("no result"))));
        return 1;
    }
    const auto copied = qvariant_cast<CopyRunResult>(second.result);

    QStringList sets;
    for (const auto& [hash, members] : found.duplicates_by_hash) {
        QStringList paths;
        for (const auto& m : members) {
            paths << m.path;
        }
        sets << json::string_array(paths);
    }
    QStringList details;
    for (const CopyDetail& d : copied.details) {
        details << json::Object()
                       .add_string(QStringLiteral("source"), d.source)
                       .add(QStringLiteral("destination"), optional_text(d.destination))
                       .add(QStringLiteral("error"), optional_text(d.error))
                       .add_string(QStringLiteral("status"), d.status)
                       .text();
    }
    print_line(json::Object()
                   .add(QStringLiteral("analysis"),
                        json::Object()
                            .add(QStringLiteral("sets"), json::array(sets))
                            .add(QStringLiteral("unique_file_paths"),
                                 json::string_array(found.unique_file_paths.to_list()))
                            .add(QStringLiteral("skips"), skips_json(found.skips))
                            .add(QStringLiteral("elapsed_ms"), json::number(first.elapsed_ms))
                            .text())
                   .add(QStringLiteral("copy"),
                        json::Object()
                            .add(QStringLiteral("copied"), json::number(copied.copied))
                            .add(QStringLiteral("failed"), json::number(copied.failed))
                            .add(QStringLiteral("present"), json::number(copied.present))
                            .add(QStringLiteral("stopped_for_open_files"),
                                 json::boolean(copied.stopped_for_open_files))
                            .add(QStringLiteral("total"), json::number(copied.total))
                            .add(QStringLiteral("details"), json::array(details))
                            .add(QStringLiteral("elapsed_ms"), json::number(second.elapsed_ms))
                            .text())
                   .text());
    return EXIT_OK;
}

const Registrar copy_unique_command("copy-unique",
                                    "--source DIR... [--reference DIR...] --output DIR [--flat] "
                                    "[--named-temporaries] [--kill-at POINT | --pause-at POINT]",
                                    copy_unique);

} // namespace

} // namespace mervak::bench
