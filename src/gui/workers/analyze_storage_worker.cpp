#include "gui/workers/analyze_storage_worker.h"

#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.analyze_storage_worker")

const PathRules& rules() {
    return PathRules::native();
}

void add_into(DirStats& totals, const DirStats& child) {
    totals.size += child.size;
    totals.file_count += child.file_count;
    totals.folder_count += child.folder_count;
    totals.skipped_files += child.skipped_files;
}

} // namespace

AnalyzeStorageWorker::AnalyzeStorageWorker(QString root, std::optional<std::int64_t> depth_limit,
                                           bool include_hidden_)
    : root_path(std::move(root)), max_depth(depth_limit), include_hidden(include_hidden_) {}

std::vector<platform::DirEntry>
AnalyzeStorageWorker::_filtered_subdirs(const std::vector<platform::DirEntry>& entries) const {
    std::vector<platform::DirEntry> subs;
    for (const platform::DirEntry& e : entries) {
        if (e.type != platform::EntryType::Directory || is_directory_junction(e)) {
            continue;
        }
        if (!include_hidden && is_hidden_entry(from_native_name(e.name), e)) {
            continue;
        }
        subs.push_back(e);
    }
    // Names are UTF-8 bytes, whose order is the order of their code points.
    std::sort(
        subs.begin(), subs.end(),
        [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    return subs;
}

DirStats
AnalyzeStorageWorker::_stats_for_files(const std::vector<platform::DirEntry>& entries) const {
    DirStats totals;
    platform::Status st;
    std::error_code ec;
    for (const platform::DirEntry& e : entries) {
        if (is_cancelled()) {
            return DirStats{};
        }
        if (e.type != platform::EntryType::Regular) {
            continue; // folders and links of any kind count nowhere
        }
        if (!include_hidden && is_hidden_entry(from_native_name(e.name), e)) {
            continue;
        }
        if (e.has_size) {
            totals.size += e.size;
            ++totals.file_count;
        } else if (platform::fs().entry_status(e, false, st, ec)) {
            totals.size += st.size;
            ++totals.file_count;
        } else {
            ++totals.skipped_files;
        }
    }
    return totals;
}

NodeInfo AnalyzeStorageWorker::_node_for(const QString& path, std::int64_t depth,
                                         const DirStats& stats,
                                         const std::optional<QString>& unopened_reason) {
    NodeInfo node;
    node.path = path;
    node.name = rules().name(path);
    if (node.name.isEmpty()) {
        node.name = path; // a drive or share root has no last component
    }
    node.size_bytes = stats.size;
    node.file_count = stats.file_count;
    node.folder_count = stats.folder_count;
    node.skipped_files = stats.skipped_files;
    node.depth = depth;
    node.unopened_reason = unopened_reason;
    return node;
}

void AnalyzeStorageWorker::_report_counting_progress() {
    ++_counted_dirs;
    if (_counted_dirs % _DIRECTORIES_PER_COUNT_UPDATE == 0) {
        Q_EMIT live_status(QStringLiteral("Counting directories\u2026 ") +
                           group_thousands(_counted_dirs) + QStringLiteral(" found"));
    }
}

void AnalyzeStorageWorker::_emit_node(const NodeInfo& node_info) {
    Q_EMIT node_discovered(node_info);
    ++processed_dirs;
    if (total_dirs > 0) {
        // The count goes out with the percent it moves, and with the last records:
        // one queued text per folder would flood the window on a large tree.
        const int before = stages_.last_percent();
        stages_.report(Stage::PROCESS, processed_dirs, total_dirs);
        if (stages_.last_percent() > before || processed_dirs >= total_dirs) {
            Q_EMIT live_status(QStringLiteral("Analyzed ") + group_thousands(processed_dirs) +
                               QStringLiteral(" / ") + group_thousands(total_dirs) +
                               QStringLiteral(" directories\u2026"));
        }
    }
}

std::int64_t AnalyzeStorageWorker::_count_directories(const QString& path, std::int64_t depth) {
    struct Pending {
        platform::path native;
        std::int64_t depth;
    };
    // Pre-order on an explicit stack: the same visits, in the same order, as
    // counting each folder before descending into its subfolders one by one.
    std::vector<Pending> stack{{to_native_path(path), depth}};
    std::int64_t count = 0;
    while (!stack.empty()) {
        if (is_cancelled()) {
            return count;
        }
        Pending folder = std::move(stack.back());
        stack.pop_back();
        ++count;
        _report_counting_progress();
        if (!_within_depth_limit(folder.depth)) {
            continue;
        }
        std::vector<platform::DirEntry> subs;
        try {
            // Counting needs the subfolders alone.
            subs = _filtered_subdirs(platform::fs().list_folders(folder.native));
        } catch (const OsError&) {
            continue; // counted, not entered
        }
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
            stack.push_back({std::move(it->full_path), folder.depth + 1});
        }
    }
    return count;
}

DirStats AnalyzeStorageWorker::analyze_tree_optimized(const QString& path, std::int64_t depth) {
    struct Frame {
        QString text;
        std::int64_t depth;
        DirStats totals;
        std::vector<platform::DirEntry> subs;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    DirStats result;
    auto deliver = [&](const DirStats& stats) {
        if (stack.empty()) {
            result = stats;
        } else {
            add_into(stack.back().totals, stats);
        }
    };
    // Opens one folder: a folder with subfolders to visit becomes a frame; any
    // other is recorded at once. False when a cancel cut the walk short.
    auto enter = [&](const platform::path& native, const QString& text, std::int64_t level) {
        if (is_cancelled()) {
            return false;
        }
        std::vector<platform::DirEntry> entries;
        try {
            entries = platform::fs().list_directory_with_sizes(native);
        } catch (const OsError& e) {
            const QString full = QString::fromStdString(e.full_description());
            qCWarning(lc, "Could not open %s: %s", qUtf8Printable(text), qUtf8Printable(full));
            const QString os_text = QString::fromStdString(e.os_text());
            _emit_node(_node_for(text, level, DirStats{}, os_text.isEmpty() ? full : os_text));
            deliver(DirStats{});
            return true;
        }
        DirStats totals = _stats_for_files(entries);
        if (is_cancelled()) {
            return false;
        }
        std::vector<platform::DirEntry> subs = _filtered_subdirs(entries);
        entries = {};
        totals.folder_count = static_cast<std::int64_t>(subs.size());
        if (_within_depth_limit(level) && !subs.empty()) {
            stack.push_back(Frame{text, level, totals, std::move(subs)});
            return true;
        }
        if (is_cancelled()) {
            return false;
        }
        _emit_node(_node_for(text, level, totals));
        deliver(totals);
        return true;
    };

    if (!enter(to_native_path(path), path, depth)) {
        return DirStats{};
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (is_cancelled()) {
            return DirStats{};
        }
        if (top.next < top.subs.size()) {
            platform::DirEntry& sub = top.subs[top.next++];
            const platform::path native = std::move(sub.full_path);
            const QString text = rules().join(top.text, from_native_name(sub.name));
            const std::int64_t level = top.depth + 1;
            if (!enter(native, text, level)) {
                return DirStats{};
            }
            continue;
        }
        Frame done = std::move(top);
        stack.pop_back();
        _emit_node(_node_for(done.text, done.depth, done.totals));
        deliver(done.totals);
    }
    return result;
}

void AnalyzeStorageWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during storage analysis"), [&] {
        Q_EMIT status(QStringLiteral("Counting directories..."));
        // Records name their folders in normal form, so that every record's path
        // less its last part is its parent's path (a trailing separator would not be).
        const QString root = rules().normal_form(root_path);
        total_dirs = _count_directories(root, 0);
        if (is_cancelled()) {
            return;
        }
        stages_.complete(Stage::FIND);
        Q_EMIT status(QStringLiteral("Analyzing storage at ") + root_path + QStringLiteral("..."));
        processed_dirs = 0;
        analyze_tree_optimized(root, 0);
        if (is_cancelled()) {
            return;
        }
        stages_.finish();
        Q_EMIT job_finished(QVariant::fromValue(StorageAnalysisResult{}));
    });
}

} // namespace mervak
