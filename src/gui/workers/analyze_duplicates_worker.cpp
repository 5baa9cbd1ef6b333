#include "gui/workers/analyze_duplicates_worker.h"

#include "gui/workers/comparing_progress.h"
#include "gui/workers/folder_walker.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <optional>
#include <stdexcept>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.analyze_duplicates_worker")
}

AnalyzeDuplicatesWorker::AnalyzeDuplicatesWorker(QStringList dirs, bool include_hidden_,
                                                 bool use_ignore_list_, Options options)
    : dirs_to_analyze(std::move(dirs)), include_hidden(include_hidden_),
      use_ignore_list(use_ignore_list_), skip_empty_files(options.skip_empty_files) {}

AnalyzeDuplicatesWorker::Listed
AnalyzeDuplicatesWorker::_collect_file_paths(const QStringList& paths) {
    FolderWalker walker({.skips = &skips,
                         .should_cancel = cancel_test(),
                         .include_hidden = include_hidden,
                         .use_ignore_list = use_ignore_list});
    Listed listed;
    std::int64_t reported_dirs = 0;
    FolderWalker::Walk walk = walker.file_paths(paths);
    while (auto path = walk.next()) {
        listed.paths.push_back(std::move(*path));
        listed.is_link.push_back(walk.last_was_link());
        if (walker.directories_walked - reported_dirs >= _DIRECTORIES_PER_STATUS) {
            reported_dirs = walker.directories_walked;
            Q_EMIT live_status(
                QStringLiteral("Discovering files... (%1 files found in %2 directories)")
                    .arg(group_thousands(static_cast<std::int64_t>(listed.paths.size())),
                         group_thousands(reported_dirs)));
        }
    }
    return listed;
}

ContentGroups AnalyzeDuplicatesWorker::_index_files_by_hash_from_paths(Listed& file_paths) {
    _files.clear();
    _files.reserve(file_paths.paths.size());
    const QString of_total =
        QStringLiteral(" / ") + group_thousands(total_files) + QStringLiteral(" files\u2026");
    // The status reads run ahead on a few threads; the records, the texts and the
    // cancel checks come here in listing order.
    std::optional<FilesAhead> ahead(std::in_place, file_paths.paths);
    for (std::size_t i = 0; i < file_paths.paths.size(); ++i) {
        if (is_cancelled()) {
            return {};
        }
        File& f = _files.emplace_back(ahead->take(i));
        f.listed_as_link = file_paths.is_link[i];
        ++processed_files;
        if (processed_files % _STATUS_EVERY_N_FILES == 0) {
            Q_EMIT live_status(QStringLiteral("Scanning ") + group_thousands(processed_files) +
                               of_total);
            _stages.report(Stage::READ, processed_files, total_files);
        }
    }
    ahead.reset();
    file_paths = {};

    _stages.complete(Stage::READ);
    scanned_bytes = 0;
    for (const File& f : _files) {
        scanned_bytes += f.size.value_or(0);
    }
    _stages.enter(Stage::COMPARE);

    std::vector<File*> candidates;
    candidates.reserve(_files.size());
    for (File& f : _files) {
        if (!(skip_empty_files && f.size && *f.size == 0)) {
            candidates.push_back(&f);
        }
    }
    skips.empty_files = static_cast<std::int64_t>(_files.size() - candidates.size());
    // A link is no second copy of a file the run lists itself.
    candidates = without_links_to_listed_files(candidates);

    ComparingLines lines;
    auto emit_hash_progress = [this, &lines](std::int64_t done, std::int64_t total) {
        if (lines.due(done, total, _stages.last_percent())) {
            Q_EMIT live_status(comparing_text(done, total));
        }
        _stages.report(Stage::COMPARE, done, total);
    };
    ContentGroups groups =
        group_files_with_identical_content(candidates, emit_hash_progress, cancel_test());

    std::int64_t unreadable = 0;
    for (const File& f : _files) {
        unreadable += f.unreadable ? 1 : 0;
    }
    skips.unreadable_files = unreadable;
    return groups;
}

void AnalyzeDuplicatesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during duplicate analysis"), [&] {
        Q_EMIT status(QStringLiteral("Discovering files..."));
        Listed listed = _collect_file_paths(dirs_to_analyze);
        if (is_cancelled()) {
            return;
        }
        _stages.complete(Stage::FIND);
        total_files = static_cast<std::int64_t>(listed.paths.size());
        Q_EMIT status(
            QStringLiteral("Scanning 0 / %1 files\u2026").arg(group_thousands(total_files)));
        processed_files = 0;

        ContentGroups groups = _index_files_by_hash_from_paths(listed);
        if (is_cancelled()) {
            return;
        }
        Q_EMIT status(QStringLiteral("Detecting duplicate files..."));

        DuplicateAnalysisResult result;
        for (const auto& [key, members] : groups) {
            QList<DuplicateFileInfo> infos;
            infos.reserve(static_cast<qsizetype>(members.size()));
            for (const File* f : members) {
                infos.append(DuplicateFileInfo{f->path, f->size, f->modified});
            }
            result.duplicates_by_hash.insert_or_assign(key, std::move(infos));
        }
        groups.clear();
        std::vector<File>().swap(_files); // nothing of the records outlives the job

        _stages.finish();
        const auto sets = static_cast<qint64>(result.duplicates_by_hash.size());
        Q_EMIT status(sets > 0 ? QStringLiteral("Found %1 sets of duplicate files").arg(sets)
                               : QStringLiteral("No internal duplicates found"));
        result.files_scanned = total_files;
        result.bytes_scanned = scanned_bytes;
        result.skips = skips;
        Q_EMIT job_finished(QVariant::fromValue(std::move(result)));
    });
}

} // namespace mervak
