#include "gui/workers/analyze_source_duplicates_worker.h"

#include "gui/workers/comparing_progress.h"
#include "gui/workers/folder_walker.h"
#include "gui/workers/unfinished_copies.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/runtime.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QSet>

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.analyze_source_duplicates_worker")

const PathRules& rules() {
    return PathRules::native();
}

// The comparison form of a folder's fully resolved path (links followed; the
// folder need not exist). Letter case is ignored where the system ignores it.
QString resolved_key(const QString& path) {
    const auto resolved = platform::fs().resolve(to_native_path(path));
    return rules().comparison_key(rules().normal_form(from_native_path(resolved)));
}

// `inner` lies strictly below `outer` (both resolved keys).
bool lies_inside(const QString& inner, const QString& outer) {
    if (inner.size() <= outer.size() || !inner.startsWith(outer)) {
        return false;
    }
    return rules().is_separator(outer.back()) || rules().is_separator(inner[outer.size()]);
}

bool exists(const QString& path) {
    platform::Status st;
    std::error_code ec;
    return platform::fs().status(to_native_path(path), true, st, ec);
}

} // namespace

AnalyzeSourceDuplicatesWorker::AnalyzeSourceDuplicatesWorker(QStringList sources,
                                                             QStringList references, QString output,
                                                             bool include_hidden_,
                                                             bool use_ignore_list_)
    : source_dirs(std::move(sources)), dest_dirs(std::move(references)),
      output_dir(std::move(output)), include_hidden(include_hidden_),
      use_ignore_list(use_ignore_list_) {}

bool AnalyzeSourceDuplicatesWorker::output_is_a_destination() const {
    const QString output = resolved_key(output_dir);
    for (const QString& dest : dest_dirs) {
        if (resolved_key(dest) == output) {
            return true;
        }
    }
    return false;
}

bool AnalyzeSourceDuplicatesWorker::output_nests_with_a_destination() const {
    const QString output = resolved_key(output_dir);
    for (const QString& dest : dest_dirs) {
        const QString key = resolved_key(dest);
        if (lies_inside(output, key) || lies_inside(key, output)) {
            return true;
        }
    }
    return false;
}

std::vector<File*> AnalyzeSourceDuplicatesWorker::collect_files(const QStringList& paths,
                                                                bool existing,
                                                                const QString& output_root) {
    // In an output or reference folder the program's own unfinished copies are
    // told apart before the hidden rule: they are counted as such either way.
    FolderWalker walker({.skips = &skips,
                         .should_cancel = cancel_test(),
                         .include_hidden = include_hidden,
                         .use_ignore_list = use_ignore_list,
                         .hand_out_unfinished_copies = existing});
    const QString output_text =
        output_root.isEmpty() ? QString() : rules().normal_form(output_root);
    std::vector<File*> files;
    std::size_t listing_count = 0;
    FolderWalker::Walk walk = walker.file_records(paths);
    while (auto file = walk.next_file()) {
        if (!output_text.isEmpty() && !output_status_sent_ && walk.current_root() == output_text) {
            // The references are done; the output folder's own listing starts here.
            output_status_sent_ = true;
            Q_EMIT status(QStringLiteral("Checking output directory..."));
            listing_count = 0;
        }
        if (existing && is_unfinished_copy(file->path())) {
            // A stopped copy's temporary, whole or not, holds no content the
            // output has: its source is copied again, and the copy sweeps it.
            ++skips.unfinished_copies;
            qCInfo(lc, "Left out an unfinished copy: %s", qUtf8Printable(file->path()));
            continue;
        }
        if (existing && !include_hidden && has_unfinished_copy_name(file->path())) {
            ++skips.hidden_items; // a user's look-alike: hidden, as any dot name
            continue;
        }
        files.push_back(&records_.emplace_back(std::move(*file)));
        if (++listing_count % STATUS_EVERY_N_FILES == 0) {
            Q_EMIT live_status(QStringLiteral("Scanned ") +
                               group_thousands(static_cast<std::int64_t>(listing_count)) +
                               QStringLiteral(" files\u2026"));
        }
    }
    return files;
}

FilePaths SourceDuplicateAnalysisResult::paths_outside_sets(const DuplicateSets& sets,
                                                            const FilePaths& paths) {
    QSet<QString> members;
    for (const auto& entry : sets) {
        for (const DuplicateFileInfo& info : entry.second) {
            members.insert(info.path);
        }
    }
    FilePaths outside;
    outside.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!members.contains(paths.at(i))) {
            outside.append_at(paths, i);
        }
    }
    return outside;
}

std::pair<DuplicateSets, FilePaths> AnalyzeSourceDuplicatesWorker::partition_source_files(
    const ContentGroups& groups, const std::vector<File*>& source_files,
    const std::vector<File*>& existing_files, FilePaths* outside_sets) {
    const std::unordered_set<const File*> existing(existing_files.begin(), existing_files.end());
    std::unordered_set<const File*> excluded;
    std::unordered_map<const File*, QString> member_paths;
    DuplicateSets duplicates_by_hash;
    for (const auto& [fingerprint, members] : groups) {
        bool held_already = false;
        for (const File* f : members) {
            if (existing.count(f)) {
                held_already = true;
                break;
            }
        }
        if (held_already) {
            for (const File* f : members) {
                if (!existing.count(f)) {
                    excluded.insert(f);
                }
            }
            continue;
        }
        QList<DuplicateFileInfo> infos;
        infos.reserve(static_cast<qsizetype>(members.size()));
        for (const File* f : members) {
            infos.append(DuplicateFileInfo::of(*f));
            member_paths.emplace(f, infos.back().path);
        }
        duplicates_by_hash.insert_or_assign(fingerprint, std::move(infos));
    }
    // A set's member is among the files to copy too: both lists share its text,
    // made once (a library's copies would otherwise hold every such path twice).
    FilePaths unique_file_paths;
    unique_file_paths.reserve(static_cast<qsizetype>(source_files.size()));
    if (outside_sets != nullptr) {
        outside_sets->clear();
        // Room for the chosen copies that join it.
        outside_sets->reserve(static_cast<qsizetype>(source_files.size()));
    }
    for (const File* f : source_files) {
        if (f->size && !excluded.count(f)) {
            const auto member = member_paths.find(f);
            const bool in_a_set = member != member_paths.end();
            if (in_a_set) {
                unique_file_paths.append_whole(member->second);
            } else {
                unique_file_paths.append(f->path());
            }
            if (outside_sets != nullptr && !in_a_set) {
                outside_sets->append_at(unique_file_paths, unique_file_paths.size() - 1);
            }
        }
    }
    return {std::move(duplicates_by_hash), std::move(unique_file_paths)};
}

void AnalyzeSourceDuplicatesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during source duplicate analysis"), [&] {
        Q_EMIT status(QStringLiteral("Scanning source directories..."));
        std::vector<File*> source_files = collect_files(source_dirs, false);
        if (is_cancelled()) {
            return;
        }

        // The reference folders are named dest_dirs for the callers' sake.
        Q_EMIT status(QStringLiteral("Scanning destination directories..."));
        std::vector<File*> existing_files;
        // A missing output folder is simply not listed; one that is a reference
        // folder is listed with the references already.
        const bool list_output = exists(output_dir) && !output_is_a_destination();
        bool output_listed = false;
        if (list_output && output_nests_with_a_destination()) {
            // One walk over both, so the nested folder is listed and counted once.
            QStringList roots = dest_dirs;
            roots.append(output_dir);
            existing_files = collect_files(roots, true, output_dir);
            output_listed = true;
        } else {
            existing_files = collect_files(dest_dirs, true);
        }
        if (is_cancelled()) {
            return;
        }

        if (!output_status_sent_) {
            output_status_sent_ = true;
            Q_EMIT status(QStringLiteral("Checking output directory..."));
        }
        if (list_output && !output_listed) {
            std::vector<File*> output_files = collect_files(QStringList{output_dir}, true);
            existing_files.insert(existing_files.end(), output_files.begin(), output_files.end());
        }
        if (is_cancelled()) {
            return;
        }
        stages_.complete(Stage::FIND);

        // A link is no second copy of a file the run lists itself: it is left out
        // of the comparison and of the copy list, and its target stands. Zero-byte
        // sources are never compared: they are always copied.
        std::vector<File*> all;
        all.reserve(source_files.size() + existing_files.size());
        all.insert(all.end(), source_files.begin(), source_files.end());
        all.insert(all.end(), existing_files.begin(), existing_files.end());
        Q_EMIT status(QStringLiteral("Comparing files by content..."));
        const ComparedFiles compared = compare_by_content(
            std::move(all), true, stages_,
            [this](const QString& text) { Q_EMIT live_status(text); }, cancel_test());
        if (!compared.links_left_out.empty()) {
            const std::unordered_set<const File*> links(compared.links_left_out.begin(),
                                                        compared.links_left_out.end());
            std::erase_if(source_files, [&](const File* f) { return links.count(f) != 0; });
            std::erase_if(existing_files, [&](const File* f) { return links.count(f) != 0; });
        }
        const ContentGroups& groups = compared.groups;
        if (is_cancelled()) {
            return;
        }

        FilePaths outside_sets;
        auto [duplicates_by_hash, unique_file_paths] =
            partition_source_files(groups, source_files, existing_files, &outside_sets);

        std::int64_t unreadable = 0;
        for (const File& f : records_) {
            unreadable += f.unreadable ? 1 : 0;
        }
        skips.unreadable_files += unreadable; // the walk counted the files it could not name

        stages_.complete(Stage::COMPARE);
        SourceDuplicateAnalysisResult result;
        result.duplicates_by_hash = std::move(duplicates_by_hash);
        result.unique_file_paths = std::move(unique_file_paths);
        result.skips = skips;
        // The result holds its own copies: no record outlives the job. Freed
        // before the rows are made, their room is the rows'.
        source_files = {};
        existing_files = {};
        let_go_of_listed_folders(records_);
        std::deque<File>().swap(records_);
        memory_let_go();
        if (!result.duplicates_by_hash.empty()) {
            result.outside_sets = std::move(outside_sets);
            if (rows_maker_) {
                result.rows = rows_maker_(result.duplicates_by_hash);
            }
        }
        // Told once what the chooser opens with is made.
        Q_EMIT status(QStringLiteral("Analysis complete."));
        Q_EMIT job_finished(QVariant::fromValue(std::move(result)));
    });
}

} // namespace mervak
