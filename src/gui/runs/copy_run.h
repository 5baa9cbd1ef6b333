#pragma once

// One run of the Copy Unique Files tab, without its widgets: the confirmed
// folders and options, the run's locks, the workers of its two stages (the
// source analysis, then the copy) made through replaceable factories, the
// analysis result the chooser between them is shown, the list the copy copies,
// and the words its results and its stop are told in. The order of the stages
// is held here (StagedRun): a step that does not follow the stage the run is in
// is refused (no worker, nothing changes). The tab binds this to its strip, its
// log and its chooser.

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
                                                             const QStringList& files_to_copy)>
            copy;
        static Factories real();
    };

    // What the run does after the chooser.
    struct Choice {
        enum Kind {
            COPY,         // copy `files`; `lines` tell the selection
            DECLINED,     // the chooser was cancelled: the run ends as cancelled
            NOT_CHOOSING, // the run had ended meanwhile: nothing follows
        } kind = NOT_CHOOSING;
        QStringList files;
        QStringList lines;
    };

    CopyRun() : factories_(Factories::real()) {}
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

    // --- the steps, each refused out of order ---
    std::unique_ptr<AnalyzeSourceDuplicatesWorker> start_analysis();
    // After an analysis that found duplicate sets: the run waits for the
    // chooser, which shows the result's sets (sets_to_choose).
    bool begin_choosing(SourceDuplicateAnalysisResult result);
    const DuplicateSets& sets_to_choose() const { return choosing_.duplicates_by_hash; }
    // The chooser's answer: the copy list, or the run's end.
    Choice chosen(const ChooserAnswer& answer);
    // After the analysis (nothing to choose) or the chooser: copies `files`,
    // which become the run's copy list.
    std::unique_ptr<CopyUniqueFilesWorker> start_copy(const QStringList& files);
    // The list that the copy copies; none until a run first reached the copy.
    const std::optional<QStringList>& copy_list() const { return copy_list_; }

    // The copy list: the unique files outside every set, then the chosen copies.
    // The list of those files that came with `result` is taken out of it (a
    // copy would touch every path once more on the window thread); a second
    // call makes it again.
    static QStringList files_to_copy(SourceDuplicateAnalysisResult& result,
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
    void release_held();

    Factories factories_;
    CopyParams params_;
    FolderLocks folder_locks_;
    SourceDuplicateAnalysisResult choosing_;
    std::optional<QStringList> copy_list_;
};

} // namespace mervak
