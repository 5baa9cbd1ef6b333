#pragma once

// Sorts the sources of a copy run against its reference folders and its output
// folder: the duplicate sets to pick from, and the files that may be copied.
// Ends at 80 %; the copy itself carries the run on to 100.

#include "data_types/file_paths.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/base_worker.h"
#include "utils/scan_filters.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace mervak {

struct SourceDuplicateAnalysisResult {
    DuplicateSets duplicates_by_hash;
    FilePaths unique_file_paths;
    SkipCounts skips;
    // unique_file_paths less every set's members, in the same order: made on
    // the worker's thread when there are sets, since the window would stall
    // matching a large library's paths against them once the chooser is
    // answered. None in a result made elsewhere.
    std::optional<FilePaths> outside_sets;
    // What the worker's owner had made from the sets on the worker's thread
    // (AnalyzeSourceDuplicatesWorker::set_rows_maker); invalid when it asked for
    // nothing or there are no sets.
    QVariant rows;

    // unique_file_paths less every set's members, in order.
    static FilePaths paths_outside_sets(const DuplicateSets& sets, const FilePaths& paths);
};

class AnalyzeSourceDuplicatesWorker : public BaseWorker {
    Q_OBJECT
public:
    static constexpr int STATUS_EVERY_N_FILES = 50;

    // `dest_dirs` are the reference folders; `output_dir` is where the copies go.
    AnalyzeSourceDuplicatesWorker(QStringList source_dirs, QStringList dest_dirs,
                                  QString output_dir, bool include_hidden = true,
                                  bool use_ignore_list = false);

    // What the owner makes of the sets for its chooser, on the worker's thread,
    // once they are found: sent with them as the result's `rows`. Before the
    // worker starts.
    using RowsMaker = AnalyzeDuplicatesWorker::RowsMaker;
    void set_rows_maker(RowsMaker maker) { rows_maker_ = std::move(maker); }

    QStringList source_dirs;
    QStringList dest_dirs;
    QString output_dir;
    bool include_hidden;
    bool use_ignore_list;
    SkipCounts skips;

    // True when the output folder, resolved, is one of the reference folders.
    bool output_is_a_destination() const;
    // True when the output folder lies inside a reference folder or holds one:
    // then one walk lists both, so that no folder is listed (and counted) twice.
    bool output_nests_with_a_destination() const;

    // Duplicate sets among source-only content, and the copy list in source order;
    // with `outside_sets`, that list less every set's members there too, told
    // by the files themselves rather than by matching paths.
    static std::pair<DuplicateSets, FilePaths>
    partition_source_files(const ContentGroups& groups, const std::vector<File*>& source_files,
                           const std::vector<File*>& existing_files,
                           FilePaths* outside_sets = nullptr);

protected:
    void execute() override;

private:
    // Lists `paths`; when `output_root` is given, the walk's items from that root
    // count as the output listing, announced by the output status. `existing`:
    // a listing of content already there, which leaves out (and counts) the
    // program's own unfinished copies.
    std::vector<File*> collect_files(const QStringList& paths, bool existing,
                                     const QString& output_root = QString());

    std::deque<File> records_; // stable addresses: roles are told apart by identity
    bool output_status_sent_ = false;
    RowsMaker rows_maker_;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::SourceDuplicateAnalysisResult)
