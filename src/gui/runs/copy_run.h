#pragma once

// One run of the Copy Unique Files tab, without its widgets: the confirmed
// folders and options, the workers of its two stages (the source analysis, then
// the copy) made through replaceable factories, the chooser asked between them
// through one callback, and the words its results and its stop are told in.
// The order of the stages is held here: a step that does not follow the stage
// the run is in is refused (no worker, nothing changes). The tab binds this to
// its strip, its log and its dialog.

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

class CopyRun {
public:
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

    enum class Stage {
        IDLE,      // no run yet
        BEGUN,     // the run has begun; no stage has started
        ANALYSING, // the sources are sorted against the reference and the output
        CHOOSING,  // the chooser is open
        COPYING,   // the copy runs
        ENDED,     // the run has ended
    };

    // The chooser's answer: nothing when the run ended while it was open.
    struct ChooserAnswer {
        bool accepted = false;
        QStringList files; // the copies picked from the duplicate sets
    };
    using Chooser = std::function<std::optional<ChooserAnswer>(const DuplicateSets& sets)>;
    // What the run does after the chooser.
    struct Choice {
        enum Kind {
            COPY,     // copy `files`; `lines` tell the selection
            DECLINED, // the chooser was cancelled: the run ends as cancelled
            OVER,     // the run ended while the chooser was open, or it was refused
        } kind = OVER;
        QStringList files;
        QStringList lines;
    };

    CopyRun() : factories_(Factories::real()) {}
    void set_factories(Factories factories) { factories_ = std::move(factories); }
    const Factories& factories() const { return factories_; }
    void set_chooser(Chooser chooser) { chooser_ = std::move(chooser); }

    // A confirmed run begins with these folders and options, and takes the
    // locks of its folders now, before any stage, for every profile and user of
    // the machine: the output exclusive, the sources and the reference folders
    // shared. When one is held elsewhere the run is refused with the text it
    // ends with, and no stage may start.
    std::optional<QString> begin(const CopyParams& params);
    // The run has ended and its workers have been waited for: its locks go.
    void end();
    // The run's folder locks; none held between runs.
    const FolderLocks& folder_locks() const { return folder_locks_; }
    Stage stage() const { return stage_; }
    // The last confirmed run's folders and options (kept after its end).
    const CopyParams& params() const { return params_; }

    // --- the steps, each refused out of order ---
    bool may_enter(Stage next) const;
    std::unique_ptr<AnalyzeSourceDuplicatesWorker> start_analysis();
    // After an analysis that found duplicate sets: asks the chooser once.
    Choice choose(const SourceDuplicateAnalysisResult& result);
    // After the analysis (nothing to choose) or the chooser.
    std::unique_ptr<CopyUniqueFilesWorker> start_copy(const QStringList& files_to_copy);

    // The copy list: the unique files outside every set, then the chosen copies.
    static QStringList files_to_copy(const SourceDuplicateAnalysisResult& result,
                                     const QStringList& chosen);

    // --- the run's wording ---
    static const QString ANALYZING;      // "Analyzing directories to find unique files…"
    static const QString NOTHING_COPIED; // "nothing was copied"
    static const QString STARTING_COPY;  // "Starting copy operation…"
    static QString found_unique_line(qsizetype files);
    static QString found_sets_line(qsizetype sets);
    // "nothing was copied", "1 file already copied stay in the output folder", …
    static QString kept_after_copies(std::int64_t copied);
    // What a cancelled run keeps, told from the last report of its worker.
    static QString cancelled_kept(const QVariant& last_report);
    // The Operation Log entries of the copy's result, one entry per log call.
    static QStringList result_entries(const CopyRunResult& result);

private:
    bool enter(Stage next);

    Factories factories_;
    Chooser chooser_;
    CopyParams params_;
    FolderLocks folder_locks_;
    Stage stage_ = Stage::IDLE;
    std::uint64_t runs_begun_ = 0;
};

} // namespace mervak
