#pragma once

// Finds byte-identical files within one set of folders, in the background.

#include "gui/workers/base_worker.h"
#include "utils/ordered_map.h"
#include "utils/scan_filters.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace mervak {

// One member of a duplicate set: a plain copy of the listed record, holding no
// fingerprints. Members of a set always carry a size and a time; both stay
// optional because the record is shared with the copy pre-analysis. The device
// and inode (0 when unknown) let a later move tell that the file is still the
// one that was compared.
struct DuplicateFileInfo {
    QString path;
    std::optional<std::int64_t> size;
    std::optional<double> modified;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0; // the change time when compared (0: unknown)

    static DuplicateFileInfo of(const File& record) {
        return {record.path(), record.size,  record.modified,
                record.device, record.inode, record.changed_ns};
    }

    friend bool operator==(const DuplicateFileInfo&, const DuplicateFileInfo&) = default;
};

// Content fingerprint -> the files of that content, sets in the grouping's order.
using DuplicateSets = OrderedMap<QString, QList<DuplicateFileInfo>>;

struct DuplicateAnalysisResult {
    DuplicateSets duplicates_by_hash;
    std::int64_t files_scanned = 0;
    std::int64_t bytes_scanned = 0;
    SkipCounts skips;
    // What the worker's owner had made from the sets on the worker's thread
    // (AnalyzeDuplicatesWorker::set_rows_maker); invalid when it asked for nothing.
    QVariant rows;
};

// The worker's options that are given by name only.
struct AnalyzeDuplicatesOptions {
    bool skip_empty_files = false;
};

class AnalyzeDuplicatesWorker : public BaseWorker {
    Q_OBJECT
public:
    using Options = AnalyzeDuplicatesOptions;

    // What the owner makes of the sets for its own display, on the worker's
    // thread, once they are found: sent with them as the result's `rows`.
    using RowsMaker = std::function<QVariant(const DuplicateSets& sets)>;

    explicit AnalyzeDuplicatesWorker(QStringList dirs_to_analyze, bool include_hidden = true,
                                     bool use_ignore_list = false, Options options = {});

    // Before the worker starts.
    void set_rows_maker(RowsMaker maker) { rows_maker_ = std::move(maker); }

    QStringList dirs_to_analyze;
    bool include_hidden;
    bool use_ignore_list;
    bool skip_empty_files;
    SkipCounts skips;
    std::int64_t total_files = 0;
    std::int64_t processed_files = 0;
    std::int64_t scanned_bytes = 0;

    static constexpr int STATUS_EVERY_N_FILES = 50;
    static constexpr int DIRECTORIES_PER_STATUS = 100;

protected:
    void execute() override;

private:
    // Lists the files into records_, each from the status the walk read.
    void collect_file_paths(const QStringList& paths);
    ContentGroups index_files_by_hash();

    // The listed files, in listing order (a deque: no slack, and they stay put).
    std::deque<File> records_;
    // Files the walk listed but could not name again: scanned, and unreadable.
    std::int64_t unnamed_files_ = 0;
    RowsMaker rows_maker_;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::DuplicateFileInfo)
Q_DECLARE_METATYPE(mervak::DuplicateAnalysisResult)
