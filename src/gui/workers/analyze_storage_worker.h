#pragma once

// Measures a folder tree in the background: one record per folder, children
// before their parent, the root last.

#include "data_types/storage_records.h"
#include "gui/workers/base_worker.h"
#include "platform/file_system.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervak {

struct StorageAnalysisResult {
    bool success = true;
};

class AnalyzeStorageWorker : public BaseWorker {
    Q_OBJECT
public:
    static constexpr int DIRECTORIES_PER_COUNT_UPDATE = 100;
    // Folders whose listing the counting pass keeps for the measuring pass (about
    // 300 bytes each with their path and name texts, which the records then
    // share). Below a folder met past it, the measuring pass lists the subtree
    // again, so memory stays bounded on any tree.
    static constexpr std::int64_t MAX_KEPT_LISTINGS = std::int64_t(1) << 19;

    explicit AnalyzeStorageWorker(QString root_path,
                                  std::optional<std::int64_t> max_depth = std::nullopt,
                                  bool include_hidden = true);
    ~AnalyzeStorageWorker() override;

    QString root_path;
    std::optional<std::int64_t> max_depth;
    bool include_hidden;
    std::int64_t total_dirs = 0;
    std::int64_t processed_dirs = 0;

    // Set before the start: the counting pass's limit on kept listings, and the
    // threads that list folders (0: one per processor the process may run on).
    std::int64_t kept_listings_limit = MAX_KEPT_LISTINGS;
    int lister_threads = 0;

    static NodeInfo node_for(const QString& path, std::int64_t depth, const DirStats& stats,
                             const std::optional<QString>& unopened_reason = std::nullopt);
    // The same, with the last part of `path` known already.
    static NodeInfo node_named(const QString& path, QString name, std::int64_t depth,
                               const DirStats& stats,
                               const std::optional<QString>& unopened_reason = std::nullopt);

    // Whether a listed name has a text that names it again (valid UTF-8); a folder
    // without one counts as one that could not be opened.
    static bool has_text_form(std::string_view name);
    // The text of a listed name in a record's path. In a name that is no valid
    // UTF-8, each byte that is no part of a character stands as U+DC80..U+DCFF (a
    // lone surrogate, which no valid name decodes to), so two such names of one
    // folder keep two paths instead of merging under U+FFFD.
    static QString name_text(std::string_view name);

    // One folder as the counting pass listed it (public for the pass's helpers).
    struct Listing;

    // Records on their way to a receiver on another thread, a batch at a time.
    class RecordBatch {
    public:
        // True when it found the batch empty: the receiver is to be told.
        bool put(const NodeInfo& node);
        // Every record waiting, in the order they were put.
        std::vector<NodeInfo> take();

    private:
        std::mutex mutex_;
        std::vector<NodeInfo> waiting_;
    };
    // Hands the records over in batches too (call it before the start): each
    // record sent also waits in the batch answered, and `records_waiting` comes
    // when one finds it empty. A receiver takes them RECORDS_TAKE_DELAY_MS after
    // it hears of them (and at once after the result), so that one queued call
    // tells of many records: a window hears a few calls for a large tree instead
    // of one per folder, and the job does not wake it for each.
    static constexpr int RECORDS_TAKE_DELAY_MS = 10;
    std::shared_ptr<RecordBatch> batch_records();

Q_SIGNALS:
    void node_discovered(const mervak::NodeInfo& node);
    void records_waiting();

protected:
    void execute() override;

private:
    friend class CountingPass;

    // The counting pass lists every folder it counts, once, and keeps what the
    // measuring pass needs of it; false when a cancel cut it short.
    bool count_directories(Listing& root, const QString& root_text);
    // The measuring pass, bottom-up from the kept listings (or from a new
    // listing below a folder whose subfolders were not kept).
    DirStats analyze_tree_optimized(const Listing& root, const QString& root_text);

    // One file of several names (hard links) among a folder's own files: counted
    // once in a run, in the first folder the measuring pass reaches it in.
    struct NamedAgain {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
    };
    // A folder's own files; `named_again`, when given, gets each counted file of
    // several names.
    DirStats own_files(const platform::SizeListing& listing,
                       std::vector<NamedAgain>* named_again = nullptr) const;
    // The subfolders to count, measure and enter, as positions in the listing, in
    // code-point order of their names, into `subs`.
    void subfolders_of(const platform::SizeListing& listing,
                       std::vector<std::uint32_t>& subs) const;
    // Marks every kept folder that an earlier one in visiting order is (a bind
    // mount, one volume mounted twice), and takes them out of the counts.
    void pass_over_folders_met_before(Listing& root);
    // The same, of a listing of folders alone (the counting of a subtree whose
    // listings are not kept).
    std::vector<platform::DirEntry> filtered_subdirs(std::vector<platform::DirEntry> entries) const;
    void report_counting_progress(std::int64_t counted);
    void emit_node(const NodeInfo& node_info);
    bool within_depth_limit(std::int64_t depth) const { return !max_depth || depth < *max_depth; }

    std::int64_t counted_dirs_ = 0;
    bool relists_ = false; // a subtree is listed again by the measuring pass
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::StorageAnalysisResult)
