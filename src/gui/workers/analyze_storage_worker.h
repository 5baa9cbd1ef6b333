#pragma once

// Measures a folder tree in the background: one record per folder, children
// before their parent, the root last.

#include "data_types/storage_records.h"
#include "gui/workers/base_worker.h"
#include "platform/file_system.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mervak {

struct StorageAnalysisResult {
    bool success = true;
};

class AnalyzeStorageWorker : public BaseWorker {
    Q_OBJECT
public:
    static constexpr int _DIRECTORIES_PER_COUNT_UPDATE = 100;

    explicit AnalyzeStorageWorker(QString root_path,
                                  std::optional<std::int64_t> max_depth = std::nullopt,
                                  bool include_hidden = true);

    QString root_path;
    std::optional<std::int64_t> max_depth;
    bool include_hidden;
    std::int64_t total_dirs = 0;
    std::int64_t processed_dirs = 0;
    std::int64_t _counted_dirs = 0;

    // Both passes walk on an explicit stack, so no tree is too deep for the thread.
    DirStats analyze_tree_optimized(const QString& path, std::int64_t depth);
    std::int64_t _count_directories(const QString& path, std::int64_t depth);

    DirStats _stats_for_files(const std::vector<platform::DirEntry>& entries) const;
    // The subfolders to count, measure and enter, in code-point order of their names.
    std::vector<platform::DirEntry>
    _filtered_subdirs(const std::vector<platform::DirEntry>& entries) const;
    static NodeInfo _node_for(const QString& path, std::int64_t depth, const DirStats& stats,
                              const std::optional<QString>& unopened_reason = std::nullopt);

Q_SIGNALS:
    void node_discovered(const mervak::NodeInfo& node);

protected:
    void execute() override;

private:
    void _report_counting_progress();
    void _emit_node(const NodeInfo& node_info);
    bool _within_depth_limit(std::int64_t depth) const { return !max_depth || depth < *max_depth; }
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::StorageAnalysisResult)
