#include "gui/runs/storage_run.h"

#include "utils/scan_filters.h"

namespace mervak {

const QString StorageRun::COUNTING = QStringLiteral("Counting directories\u2026");

StorageRun::StorageRun()
    : factory_([](const QString& root, std::optional<std::int64_t> depth, bool hidden) {
          return std::make_unique<AnalyzeStorageWorker>(root, depth, hidden);
      }) {}

StorageRun::~StorageRun() {
    stop_worker_and_wait();
}

std::unique_ptr<AnalyzeStorageWorker> StorageRun::start(const QString& path, bool include_hidden) {
    if (!under_way() || started_) {
        return nullptr;
    }
    std::unique_ptr<AnalyzeStorageWorker> worker = factory_(path, std::nullopt, include_hidden);
    if (worker) {
        started_ = true;
        path_ = path;
        include_hidden_ = include_hidden;
    }
    return worker;
}

QString StorageRun::skip_summary(const std::vector<NodeInfo>& records) {
    SkipCounts counts;
    for (const NodeInfo& node : records) {
        if (node.unopened_reason) {
            counts.unopened_folders << node.path;
        }
        if (node.depth == 0) {
            counts.unreadable_files += node.skipped_files;
        }
    }
    return format_skip_summary(counts);
}

ToolRun::ErrorWording StorageRun::error_wording() const {
    return {QStringLiteral("Analysis failed"),
            QStringLiteral("An error occurred during analysis.")};
}

} // namespace mervak
