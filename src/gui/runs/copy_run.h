#pragma once

// One run of the Copy Unique Files tab, without its widgets, and the order of
// its stages: the source analysis, the copy chooser when the sources hold
// several copies of a content, then the copy. The run holds the confirmed
// folders and options, its locks, the analysis result the chooser is shown, the
// list the copy copies, and the words its results and its stop are told in. It
// makes each stage's worker through replaceable factories and goes from the
// analysis' result (or the chooser's answer) to the next stage itself (the
// order held by StagedRun). Its tab (a Display) only shows what the run tells
// it: log lines, a stage's worker, the chooser, the end.

#include "data_types/file_paths.h"
#include "gui/runs/staged_run.h"
#include "gui/workers/analyze_source_duplicates_worker.h"
#include "gui/workers/copy_unique_files_worker.h"
#include "gui/workers/folder_locks.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mervak {

// The confirmed run, replaced at every confirmed start.
struct CopyParams {
    QStringList source_dirs; // Copy Files From, as listed
    QStringList dest_dirs;   // Compare Against, as listed
    QString output_dir;      // Copy To, trimmed
    bool keep_structure = true;
    bool include_hidden = false;
    bool use_ignore_list = true;
};

enum class CopyStage {
    IDLE,      // no run yet
    BEGUN,     // the run has begun; no stage has started
    ANALYSING, // the sources are sorted against the reference and the output
    CHOOSING,  // the chooser is open, or waits for its turn
    COPYING,   // the copy runs
    ENDED,     // the run has ended
};

class CopyRun : public StagedRun<CopyStage> {
public:
    using Stage = CopyStage;

    // How the run makes its workers. Tests put their own in; the program uses
    // the real ones.
    struct Factories {
        std::function<std::unique_ptr<AnalyzeSourceDuplicatesWorker>(const CopyParams& params)>
            analysis;
        std::function<std::unique_ptr<CopyUniqueFilesWorker>(const CopyParams& params,
                                                             const FilePaths& files_to_copy)>
            copy;
        static Factories real();
    };

    // What the run asks of its tab and tells it, as the run goes.
    class Display {
    public:
        // A line of the Operation Log; the lines of what a scan skipped.
        virtual void log(const QString& line) = 0;
        virtual void log_skips(const SkipCounts& skips) = 0;
        // `worker`, the run's current worker now, is shown, heard (its result
        // goes to stage_finished) and started.
        virtual void show_stage(BaseWorker& worker) = 0;
        // The chooser on sets_to_choose(), once no other dialog is open; its
        // answer goes to chosen().
        virtual void ask_chooser() = 0;
        // The run ends as completed, as cancelled (told in cancelled_kept), or
        // as failed with `message`.
        virtual void end_completed() = 0;
        virtual void end_cancelled() = 0;
        virtual void end_failed(const QString& message) = 0;

    protected:
        ~Display() = default;
    };

    explicit CopyRun(Display& display) : display_(display), factories_(Factories::real()) {}
    // The worker goes before the locks it works under.
    ~CopyRun() override;
    void set_factories(Factories factories) { factories_ = std::move(factories); }
    const Factories& factories() const { return factories_; }

    // A begun run is set up with the confirmed folders and options, and takes
    // the locks of its folders now, before any stage, for every profile and
    // user of the machine: the output exclusive, the sources and the reference
    // folders shared. When one is held elsewhere the run is refused with the
    // text it ends with, and no stage may start.
    std::optional<QString> prepare(const CopyParams& params);
    // The run's folder locks; none held between runs.
    const FolderLocks& folder_locks() const { return folder_locks_; }
    // The last confirmed run's folders and options (kept after its end).
    const CopyParams& params() const { return params_; }

    // --- the run, begun by the tab ---
    // Prepared with `params`, then its analysis. A refusal (a lock held
    // elsewhere) ends it as failed.
    void start(const CopyParams& params);
    // The current stage's worker has delivered its result: the run goes on.
    void stage_finished(const QVariant& result);
    // What the chooser shows, from the analysis.
    const DuplicateSets& sets_to_choose() const { return choosing_.duplicates_by_hash; }
    // What the analysis worker made of those sets for the chooser, if anything.
    const QVariant& chooser_rows() const { return choosing_.rows; }
    // The chooser's answer: the copy of what it chose, or the run's end as
    // cancelled. Nothing when the run is not choosing (it ended while the
    // chooser was open).
    void chosen(const ChooserAnswer& answer);
    // The list that the copy copies; none until a run first reached the copy.
    const std::optional<FilePaths>& copy_list() const { return copy_list_; }

    // The copy list: the unique files outside every set, then the chosen copies.
    // The list of those files that came with `result` is taken out of it (a
    // copy would touch every path once more on the window thread); a second
    // call makes it again.
    static FilePaths files_to_copy(SourceDuplicateAnalysisResult& result,
                                   const QStringList& chosen);

    // --- the run's wording ---
    static const QString ANALYZING;      // "Analyzing directories to find unique files…"
    static const QString NOTHING_COPIED; // "nothing was copied"
    static const QString STARTING_COPY;  // "Starting copy operation…"
    static QString found_unique_line(qsizetype files);
    static QString found_sets_line(qsizetype sets);
    // "nothing was copied", "1 file already copied stay in the output folder", …
    static QString kept_after_copies(std::int64_t copied);
    // The Operation Log entries of the copy's result, one entry per log call.
    static QStringList result_entries(const CopyRunResult& result);
    QString subject() const override { return QStringLiteral("Copy"); }
    // Told from the last report of the run's worker.
    QString cancelled_kept() const override;
    ErrorWording error_wording() const override;

protected:
    // The worker has been waited for: its locks go.
    void ended() override;

private:
    void stopped_before_stage() override;
    void analysis_finished(SourceDuplicateAnalysisResult result);
    // After the analysis (nothing to choose) or the chooser: copies `files`,
    // which become the run's copy list.
    void start_copy(const FilePaths& files);
    // The stage's worker becomes the run's and is shown.
    void run_stage(Stage stage, std::unique_ptr<BaseWorker> worker);
    void release_held();

    Display& display_;
    Factories factories_;
    CopyParams params_;
    FolderLocks folder_locks_;
    SourceDuplicateAnalysisResult choosing_;
    std::optional<FilePaths> copy_list_;
};

} // namespace mervak
