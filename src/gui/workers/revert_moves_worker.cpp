#include "gui/workers/revert_moves_worker.h"

#include "gui/workers/empty_folder_removal.h"
#include "gui/workers/path_relation.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QSet>

#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.revert_moves_worker")

const PathRules& rules() {
    return PathRules::native();
}

QString duplicates_of(const QString& root) {
    return rules().join(root, QString::fromUtf16(DUPLICATES_FOLDER_NAME));
}

bool same_parts(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (rules().comparison_key(a[i]) != rules().comparison_key(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

RevertMovesWorker::RevertMovesWorker(Run r) : record(std::move(r)) {}

void RevertMovesWorker::resolve_roots() {
    resolved_roots_.clear();
    root_failures_.clear();
    for (const QString& root : record.roots) {
        try {
            resolved_roots_.push_back(resolved_path(root));
            root_failures_.push_back(QString());
        } catch (const std::system_error& e) {
            // That root's records fail; the other roots are put back all the same.
            resolved_roots_.push_back(std::nullopt);
            root_failures_.push_back(exception_text(e));
        }
    }
}

std::optional<qsizetype> RevertMovesWorker::recorded_root_of(const QString& source,
                                                             const QString& destination) const {
    for (qsizetype r = 0; r < record.roots.size(); ++r) {
        const QString& root = record.roots[r];
        const auto moved = relative_to_root(destination, duplicates_of(root));
        if (!moved || moved->isEmpty() || moved->contains(QStringLiteral(".."))) {
            continue;
        }
        const auto original = relative_to_root(source, root);
        if (original && same_parts(*original, *moved)) {
            return r;
        }
    }
    return std::nullopt;
}

RevertResult RevertMovesWorker::restore_files() {
    if (resolved_roots_.size() != static_cast<std::size_t>(record.roots.size())) {
        resolve_roots();
    }
    RevertResult counts;
    const auto n = static_cast<std::int64_t>(record.moves.size());
    for (std::int64_t i = 1; i <= n; ++i) {
        if (is_cancelled()) {
            break;
        }
        const auto& [source, destination] = record.moves[static_cast<qsizetype>(i - 1)];
        const auto original = to_native_path(source);
        const auto moved = to_native_path(destination);
        const auto root = recorded_root_of(source, destination);
        if (!root) {
            ++counts.failed;
            log_failure(lc(), QStringLiteral("Could not restore %1").arg(source),
                        std::invalid_argument("the record names no move into a duplicates "
                                              "folder of the run's folders"));
        } else if (!resolved_roots_[static_cast<std::size_t>(*root)]) {
            ++counts.failed;
            log_failure(
                lc(), QStringLiteral("Could not restore %1").arg(source),
                std::runtime_error(root_failures_[static_cast<std::size_t>(*root)].toStdString()));
        } else if (!platform::fs().exists(moved, false)) {
            // The moved item itself counts, also a link that dangles where it lies.
            ++counts.missing;
        } else if (platform::fs().exists(original, false)) {
            ++counts.occupied;
            Q_EMIT live_status(QStringLiteral("Original occupied, left in place: ") + source);
        } else {
            try {
                std::error_code ec;
                const auto parent = to_native_path(rules().parent(source));
                if (!platform::fs().create_directories(parent, ec)) {
                    throw OsError(ec, parent);
                }
                if (!platform::fs().rename_no_replace(moved, original, ec)) {
                    throw OsError(ec, moved);
                }
                restored_count.fetch_add(1);
            } catch (const std::system_error& e) {
                ++counts.failed;
                log_failure(lc(), QStringLiteral("Could not restore %1").arg(source), e);
            }
        }
        stages_.report(Stage::PROCESS, i, n);
        Q_EMIT live_status(QStringLiteral("Restoring ") + group_thousands(i) +
                           QStringLiteral(" / ") + group_thousands(n) + QStringLiteral(" files…"));
    }
    counts.restored = restored_count.load();
    return counts;
}

std::int64_t RevertMovesWorker::recreate_folders() {
    std::int64_t count = 0;
    for (const QString& folder : record.removed_folders) {
        // Only a folder below a recorded root comes back: the run file is plain
        // text, and no edited line may make folders anywhere else.
        bool below_a_root = false;
        for (const QString& root : record.roots) {
            const auto rel = relative_to_root(folder, root);
            if (rel && !rel->isEmpty() && !rel->contains(QStringLiteral(".."))) {
                below_a_root = true;
                break;
            }
        }
        const auto native = to_native_path(folder);
        if (!below_a_root) {
            log_failure(lc(), QStringLiteral("Could not recreate %1").arg(folder),
                        std::invalid_argument("the folder is not below a folder of the run"));
            continue;
        }
        if (platform::fs().exists(native, false)) {
            continue;
        }
        std::error_code ec;
        if (platform::fs().create_directories(native, ec)) {
            ++count;
        } else {
            log_failure(lc(), QStringLiteral("Could not recreate %1").arg(folder),
                        OsError(ec, native));
        }
    }
    return count;
}

QStringList RevertMovesWorker::duplicates_folders() {
    if (resolved_roots_.size() != static_cast<std::size_t>(record.roots.size())) {
        resolve_roots();
    }
    QStringList candidates;
    QSet<QString> seen;
    for (const auto& root : resolved_roots_) {
        if (!root) {
            continue; // a root that cannot be resolved names no folder to clean
        }
        const QString candidate = duplicates_of(*root);
        const QString key = rules().comparison_key(rules().normal_form(candidate));
        if (!seen.contains(key)) {
            seen.insert(key);
            candidates << candidate;
        }
    }
    QStringList destinations;
    for (const auto& move : record.moves) {
        try {
            destinations << resolved_path(move.second);
        } catch (const std::system_error&) {
            // A destination that cannot be resolved (a link loop) names no folder.
        }
    }
    QStringList kept;
    for (const QString& candidate : candidates) {
        for (const QString& destination : destinations) {
            if (relative_to_root(destination, candidate)) {
                kept << candidate;
                break;
            }
        }
    }
    return kept;
}

std::int64_t RevertMovesWorker::remove_emptied_duplicates_folders() {
    std::int64_t count = 0;
    for (const QString& folder : duplicates_folders()) {
        if (!platform::fs().exists(to_native_path(folder), true)) {
            continue;
        }
        count += delete_empty_subdirectories(folder).size();
        try {
            if (remove_folder_if_empty(folder)) {
                ++count;
            }
        } catch (const std::system_error&) {
            qCInfo(lc, "Could not remove the emptied duplicates folder %s", qUtf8Printable(folder));
        }
    }
    return count;
}

void RevertMovesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error while reverting a run"), [&] {
        Q_EMIT status(QStringLiteral("Restoring files to their original locations…"));
        resolve_roots();
        RevertResult result = restore_files();
        if (is_cancelled()) {
            return;
        }
        result.folders = recreate_folders();
        result.cleaned = remove_emptied_duplicates_folders();
        // A revert that left files behind stays in the list, to be tried again.
        if (result.failed == 0 && result.occupied == 0) {
            result.marked = mark_reverted(record.path);
        }
        stages_.finish();
        Q_EMIT status(QStringLiteral("Restored ") + group_thousands(result.restored) +
                      QStringLiteral(" files"));
        Q_EMIT job_finished(QVariant::fromValue(result));
    });
}

} // namespace mervak
