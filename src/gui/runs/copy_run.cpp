#include "gui/runs/copy_run.h"
#include "utils/executor.h"

#include "utils/text_format.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace mervak {

namespace {

// Files named one by one under a run's summary; the rest are counted.
constexpr qsizetype MAX_NOT_COPIED_NAMED = 500;

} // namespace

const QString CopyRun::ANALYZING =
    QStringLiteral("Analyzing directories to find unique files\u2026");
const QString CopyRun::NOTHING_COPIED = QStringLiteral("nothing was copied");
const QString CopyRun::STARTING_COPY = QStringLiteral("Starting copy operation\u2026");

CopyRun::Factories CopyRun::Factories::real() {
    Factories f;
    f.analysis = [](const CopyParams& p) {
        return std::make_unique<AnalyzeSourceDuplicatesWorker>(
            p.source_dirs, p.dest_dirs, p.output_dir, p.include_hidden, p.use_ignore_list);
    };
    f.copy = [](const CopyParams& p, const FilePaths& files) {
        return std::make_unique<CopyUniqueFilesWorker>(p.source_dirs, p.output_dir, files,
                                                       p.keep_structure);
    };
    return f;
}

CopyRun::~CopyRun() {
    stop_worker_and_wait();
}

std::optional<QString> CopyRun::prepare(const CopyParams& params) {
    Q_ASSERT(under_way());
    release_held(); // what an earlier preparation of this run held
    params_ = params;
    QString refusal;
    if (folder_locks_.take(
            FolderLocks::for_copy(params.source_dirs, params.dest_dirs, params.output_dir),
            &refusal) != FolderLocks::Outcome::Taken) {
        end_stages();
        return refusal;
    }
    begin_stages({{Stage::BEGUN, Stage::ANALYSING},
                  {Stage::ANALYSING, Stage::CHOOSING},
                  {Stage::ANALYSING, Stage::COPYING},
                  {Stage::CHOOSING, Stage::COPYING}});
    return std::nullopt;
}

void CopyRun::ended() {
    StagedRun::ended();
    release_held();
}

void CopyRun::release_held() {
    folder_locks_.release();
    // A large library's result holds every source path and every set: freed
    // here, the run's end would stall the window for a fifth of a second.
    auto held = std::make_shared<SourceDuplicateAnalysisResult>(
        std::exchange(choosing_, SourceDuplicateAnalysisResult()));
    run_elsewhere([held = std::move(held)]() mutable { held.reset(); });
}

// --- the order of a run -------------------------------------------------------------------

void CopyRun::start(const CopyParams& params) {
    // The locks come first: a run that another one is in the way of ends now,
    // before its analysis.
    if (const std::optional<QString> refused = prepare(params)) {
        display_.end_failed(*refused);
        return;
    }
    run_stage(Stage::ANALYSING, factories_.analysis(params_));
}

void CopyRun::run_stage(Stage stage, std::unique_ptr<BaseWorker> worker) {
    if (BaseWorker* current = adopt_stage(stage, std::move(worker))) {
        display_.show_stage(*current);
    }
}

void CopyRun::stopped_before_stage() {
    display_.end_cancelled();
}

void CopyRun::stage_finished(const QVariant& result) {
    switch (stage()) {
    case Stage::ANALYSING: {
        SourceDuplicateAnalysisResult taken = result.value<SourceDuplicateAnalysisResult>();
        // The report keeps a share of the copy list, which it never reads: let
        // go of there, the list is the run's alone, and the chosen copies join
        // it in the room made for them rather than in a copy of it made on the
        // window thread. Nothing is freed here: the run's copy holds it.
        if (result.metaType() == QMetaType::fromType<SourceDuplicateAnalysisResult>()) {
            const_cast<SourceDuplicateAnalysisResult*>(
                static_cast<const SourceDuplicateAnalysisResult*>(result.constData()))
                ->outside_sets.reset();
        }
        analysis_finished(std::move(taken));
        return;
    }
    case Stage::COPYING:
        for (const QString& entry : result_entries(result.value<CopyRunResult>())) {
            display_.log(entry);
        }
        display_.end_completed();
        return;
    case Stage::IDLE:
    case Stage::BEGUN:
    case Stage::CHOOSING:
    case Stage::ENDED:
        break;
    }
    throw std::logic_error("A result came outside the run's stages");
}

void CopyRun::analysis_finished(SourceDuplicateAnalysisResult result) {
    const DuplicateSets& sets = result.duplicates_by_hash;
    if (sets.empty()) {
        display_.log(found_unique_line(result.unique_file_paths.size()));
        display_.log_skips(result.skips);
        start_copy(result.unique_file_paths);
        return;
    }
    display_.log(found_sets_line(static_cast<qsizetype>(sets.size())));
    display_.log_skips(result.skips);
    if (!enter(Stage::CHOOSING)) {
        throw std::logic_error("The chooser was asked for out of the run's order");
    }
    choosing_ = std::move(result);
    display_.ask_chooser();
}

void CopyRun::chosen(const ChooserAnswer& answer) {
    if (stage() != Stage::CHOOSING || !under_way()) {
        return; // the run ended while the chooser was open
    }
    if (!answer.accepted) {
        end_stages(); // the run ends as cancelled: no copy after it
        display_.end_cancelled();
        return;
    }
    const FilePaths files = files_to_copy(choosing_, answer.files);
    display_.log(QStringLiteral("User selected ") + QString::number(answer.files.size()) +
                 QStringLiteral(" files from duplicates."));
    display_.log(found_unique_line(files.size()));
    start_copy(files);
}

void CopyRun::start_copy(const FilePaths& files) {
    if (!under_way()) {
        return; // never a stage outside a run
    }
    if (stop_asked()) {
        display_.end_cancelled(); // nor after a stop
        return;
    }
    if (!may_enter(Stage::COPYING)) {
        throw std::logic_error("The copy was started out of the run's order");
    }
    display_.log(STARTING_COPY);
    std::unique_ptr<CopyUniqueFilesWorker> worker = factories_.copy(params_, files);
    if (worker) {
        worker->output_locks = &folder_locks_; // its sweep runs only under the output's lock
        copy_list_ = files;
    }
    run_stage(Stage::COPYING, std::move(worker));
}

FilePaths CopyRun::files_to_copy(SourceDuplicateAnalysisResult& result, const QStringList& chosen) {
    FilePaths files = result.outside_sets
                          ? std::move(*result.outside_sets)
                          : SourceDuplicateAnalysisResult::paths_outside_sets(
                                result.duplicates_by_hash, result.unique_file_paths);
    result.outside_sets.reset();
    files.reserve(files.size() + chosen.size());
    // The chosen copies' texts are the sets' own: shared, not taken apart.
    for (const QString& path : chosen) {
        files.append_whole(path);
    }
    return files;
}

QString CopyRun::found_unique_line(qsizetype files) {
    return QStringLiteral("Found ") + QString::number(files) +
           QStringLiteral(" unique files to copy.");
}

QString CopyRun::found_sets_line(qsizetype sets) {
    return QStringLiteral("Found ") + QString::number(sets) +
           QStringLiteral(" sets of duplicate files in Copy Files From directories.");
}

QString CopyRun::kept_after_copies(std::int64_t copied) {
    if (copied == 0) {
        return NOTHING_COPIED;
    }
    return group_thousands(copied) + plural(copied, u" file", u" files") +
           QStringLiteral(" already copied stay in the output folder");
}

QString CopyRun::cancelled_kept() const {
    const QVariant& report = last_report();
    return kept_after_copies(
        report.canConvert<CopyRunResult>() ? report.value<CopyRunResult>().copied : 0);
}

ToolRun::ErrorWording CopyRun::error_wording() const {
    return {QStringLiteral("Copy failed"),
            QStringLiteral("An error occurred during the copy operation.")};
}

QStringList CopyRun::result_entries(const CopyRunResult& result) {
    QStringList entries;
    entries << QStringLiteral("Operation completed!");
    entries << QStringLiteral("Summary: ") + QString::number(result.copied) +
                   QStringLiteral(" files copied successfully, ") + QString::number(result.failed) +
                   QStringLiteral(" failed out of ") + QString::number(result.total) +
                   QStringLiteral(" unique files.");
    // The files that were not copied, by name, with why. Past a bound only their
    // number: the window would stall laying out a line per file of a run that
    // failed wholesale (each stays in the program's log). One entry for all.
    QStringList not_copied;
    qsizetype unnamed = 0;
    for (const CopyDetail& detail : result.details) {
        if (detail.status != u"failed" && detail.status != u"present") {
            continue;
        }
        if (not_copied.size() == MAX_NOT_COPIED_NAMED) {
            ++unnamed;
        } else if (detail.status == u"failed") {
            not_copied << QStringLiteral("Not copied: ") + detail.source +
                              QStringLiteral(" \u2014 ") + detail.error.value_or(QString());
        } else {
            not_copied << QStringLiteral("Not copied: ") + detail.source +
                              QStringLiteral(" \u2014 already in Copy To as ") +
                              detail.destination.value_or(QString());
        }
    }
    if (unnamed > 0) {
        not_copied << QStringLiteral("\u2026and ") + group_thousands(unnamed) +
                          QStringLiteral(" more");
    }
    if (!not_copied.isEmpty()) {
        entries << not_copied.join(u'\n');
    }
    if (result.stopped_for_open_files) {
        entries << QStringLiteral("Stopped: the system lets Mervak open too few files at once for "
                                  "this run (raise the open-file limit and run it again).");
    }
    return entries;
}

} // namespace mervak
