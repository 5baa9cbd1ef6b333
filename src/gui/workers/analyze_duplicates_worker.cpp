#include "gui/workers/analyze_duplicates_worker.h"

#include "gui/workers/comparing_progress.h"
#include "gui/workers/folder_walker.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/runtime.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.analyze_duplicates_worker")

// The records in no set are done with once the sets are found: their texts go
// before the sets' own are made, which then take their place in the heap (the
// records and the sets at once are the run's peak).
void let_go_of_records_outside(std::deque<File>& records, const ContentGroups& groups) {
    std::vector<const File*> kept;
    for (const auto& [key, members] : groups) {
        kept.insert(kept.end(), members.begin(), members.end());
    }
    std::sort(kept.begin(), kept.end());
    for (File& f : records) {
        if (!std::binary_search(kept.begin(), kept.end(), &f)) {
            f.let_go_of_text();
        }
    }
}
} // namespace

AnalyzeDuplicatesWorker::AnalyzeDuplicatesWorker(QStringList dirs, bool include_hidden_,
                                                 bool use_ignore_list_, Options options)
    : dirs_to_analyze(std::move(dirs)), include_hidden(include_hidden_),
      use_ignore_list(use_ignore_list_), skip_empty_files(options.skip_empty_files) {}

void AnalyzeDuplicatesWorker::collect_file_paths(const QStringList& paths) {
    FolderWalker walker({.skips = &skips,
                         .should_cancel = cancel_test(),
                         .include_hidden = include_hidden,
                         .use_ignore_list = use_ignore_list});
    records_.clear();
    const std::int64_t unnamed_before = skips.unreadable_files;
    std::int64_t reported_dirs = 0;
    // Records made as the folders are listed, each from the status read while
    // its folder was open: the read stage below reads nothing more.
    FolderWalker::Walk walk = walker.file_records(paths);
    while (auto file = walk.next_file()) {
        records_.push_back(std::move(*file));
        if (walker.directories_walked - reported_dirs >= DIRECTORIES_PER_STATUS) {
            reported_dirs = walker.directories_walked;
            Q_EMIT live_status(
                QStringLiteral("Discovering files... (%1 files found in %2 directories)")
                    .arg(group_thousands(static_cast<std::int64_t>(records_.size())),
                         group_thousands(reported_dirs)));
        }
    }
    // The walk counts a name it cannot name again as unreadable and makes no
    // record of it; it was listed all the same, as in every other walk.
    unnamed_files_ = skips.unreadable_files - unnamed_before;
}

ContentGroups AnalyzeDuplicatesWorker::index_files_by_hash() {
    const QString of_total =
        QStringLiteral(" / ") + group_thousands(total_files) + QStringLiteral(" files\u2026");
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (is_cancelled()) {
            return {};
        }
        ++processed_files;
        if (processed_files % STATUS_EVERY_N_FILES == 0) {
            Q_EMIT live_status(QStringLiteral("Scanning ") + group_thousands(processed_files) +
                               of_total);
            stages_.report(Stage::READ, processed_files, total_files);
        }
    }

    stages_.complete(Stage::READ);
    scanned_bytes = 0;
    for (const File& f : records_) {
        scanned_bytes += f.size.value_or(0);
    }
    std::vector<File*> listed;
    listed.reserve(records_.size());
    for (File& f : records_) {
        listed.push_back(&f);
    }
    // The longest stage: the status bar and the run's log tell it, not the
    // scan's start, while the strip counts it.
    Q_EMIT status(QStringLiteral("Comparing files by content..."));
    ComparedFiles compared = compare_by_content(
        std::move(listed), skip_empty_files, stages_,
        [this](const QString& text) { Q_EMIT live_status(text); }, cancel_test());
    skips.empty_files = skip_empty_files ? compared.empty_files : 0;
    ContentGroups groups = std::move(compared.groups);

    std::int64_t unreadable = 0;
    for (const File& f : records_) {
        unreadable += f.unreadable ? 1 : 0;
    }
    skips.unreadable_files += unreadable; // the walk counted the files it could not name
    return groups;
}

void AnalyzeDuplicatesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during duplicate analysis"), [&] {
        Q_EMIT status(QStringLiteral("Discovering files..."));
        collect_file_paths(dirs_to_analyze);
        if (is_cancelled()) {
            return;
        }
        stages_.complete(Stage::FIND);
        total_files = static_cast<std::int64_t>(records_.size());
        Q_EMIT status(
            QStringLiteral("Scanning 0 / %1 files\u2026").arg(group_thousands(total_files)));
        processed_files = 0;

        ContentGroups groups = index_files_by_hash();
        if (is_cancelled()) {
            return;
        }
        let_go_of_listed_folders(records_);
        let_go_of_records_outside(records_, groups);
        memory_let_go();
        Q_EMIT status(QStringLiteral("Detecting duplicate files..."));

        DuplicateAnalysisResult result;
        result.duplicates_by_hash.reserve(groups.size());
        for (auto& [key, members] : groups) {
            QList<DuplicateFileInfo> infos;
            infos.reserve(static_cast<qsizetype>(members.size()));
            for (const File* f : members) {
                infos.append(DuplicateFileInfo::of(*f));
            }
            result.duplicates_by_hash.insert_or_assign(key, std::move(infos));
            std::vector<File*>().swap(members); // the run's peak: the result and the records
        }
        groups.clear();
        std::deque<File>().swap(records_); // nothing of the records outlives the job
        memory_let_go();                   // their room, before the next step fills the heap

        stages_.finish();
        const auto sets = static_cast<qint64>(result.duplicates_by_hash.size());
        Q_EMIT status(sets > 0 ? QStringLiteral("Found %1 sets of duplicate files").arg(sets)
                               : QStringLiteral("No internal duplicates found"));
        result.files_scanned = total_files + unnamed_files_;
        result.bytes_scanned = scanned_bytes;
        result.skips = skips;
        if (rows_maker_) {
            result.rows = rows_maker_(result.duplicates_by_hash);
        }
        Q_EMIT job_finished(QVariant::fromValue(std::move(result)));
    });
}

} // namespace mervak
