#include "gui/runs/copy_run.h"

#include "utils/text_format.h"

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
    f.copy = [](const CopyParams& p, const QStringList& files) {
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
    choosing_ = SourceDuplicateAnalysisResult();
}

std::unique_ptr<AnalyzeSourceDuplicatesWorker> CopyRun::start_analysis() {
    if (!may_enter(Stage::ANALYSING)) {
        return nullptr;
    }
    std::unique_ptr<AnalyzeSourceDuplicatesWorker> worker = factories_.analysis(params_);
    if (worker) {
        enter(Stage::ANALYSING);
    }
    return worker;
}

bool CopyRun::begin_choosing(SourceDuplicateAnalysisResult result) {
    if (!enter(Stage::CHOOSING)) {
        return false;
    }
    choosing_ = std::move(result);
    return true;
}

CopyRun::Choice CopyRun::chosen(const ChooserAnswer& answer) {
    if (stage() != Stage::CHOOSING || !under_way()) {
        return {}; // the run ended while the chooser was open
    }
    if (!answer.accepted) {
        end_stages(); // the run ends as cancelled: no copy after it
        return {Choice::DECLINED, {}, {}};
    }
    Choice choice{Choice::COPY, files_to_copy(choosing_, answer.files), {}};
    choice.lines << QStringLiteral("User selected ") + QString::number(answer.files.size()) +
                        QStringLiteral(" files from duplicates.")
                 << found_unique_line(choice.files.size());
    return choice;
}

std::unique_ptr<CopyUniqueFilesWorker> CopyRun::start_copy(const QStringList& files) {
    if (!may_enter(Stage::COPYING)) {
        return nullptr;
    }
    std::unique_ptr<CopyUniqueFilesWorker> worker = factories_.copy(params_, files);
    if (worker) {
        worker->output_locks = &folder_locks_; // its sweep runs only under the output's lock
        copy_list_ = files;
        enter(Stage::COPYING);
    }
    return worker;
}

QStringList CopyRun::files_to_copy(SourceDuplicateAnalysisResult& result,
                                   const QStringList& chosen) {
    QStringList files = result.outside_sets
                            ? std::move(*result.outside_sets)
                            : SourceDuplicateAnalysisResult::paths_outside_sets(
                                  result.duplicates_by_hash, result.unique_file_paths);
    result.outside_sets.reset();
    files << chosen;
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
