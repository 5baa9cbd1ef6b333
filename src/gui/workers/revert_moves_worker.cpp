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

bool RevertMovesWorker::_is_recorded_move(const QString& source, const QString& destination) const {
    for (const QString& root : record.roots) {
        const auto moved = relative_to_root(destination, duplicates_of(root));
        if (!moved || moved->isEmpty() || moved->contains(QStringLiteral(".."))) {
            continue;
        }
        const auto original = relative_to_root(source, root);
        if (original && same_parts(*original, *moved)) {
            return true;
        }
    }
    return false;
}

RevertResult RevertMovesWorker::_restore_files() {
    RevertResult counts;
    const auto n = static_cast<std::int64_t>(record.moves.size());
    for (std::int64_t i = 1; i <= n; ++i) {
        if (is_cancelled()) {
            break;
        }
        const auto& [source, destination] = record.moves[static_cast<qsizetype>(i - 1)];
        const auto original = to_native_path(source);
        const auto moved = to_native_path(destination);
        if (!_is_recorded_move(source, destination)) {
            ++counts.failed;
            log_failure(lc(), QStringLiteral("Could not restore %1").arg(source),
                        std::invalid_argument("the record names no move into a duplicates "
                                              "folder of the run's folders"));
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

std::int64_t RevertMovesWorker::_recreate_folders() {
    std::int64_t count = 0;
    for (const QString& folder : record.removed_folders) {
        const auto native = to_native_path(folder);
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

QStringList RevertMovesWorker::_duplicates_folders() {
    QStringList candidates;
    QSet<QString> seen;
    for (const QString& root : record.roots) {
        const QString candidate = duplicates_of(resolved_path(root));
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

std::int64_t RevertMovesWorker::_remove_emptied_duplicates_folders() {
    std::int64_t count = 0;
    for (const QString& folder : _duplicates_folders()) {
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
        RevertResult result = _restore_files();
        if (is_cancelled()) {
            return;
        }
        result.folders = _recreate_folders();
        result.cleaned = _remove_emptied_duplicates_folders();
        mark_reverted(record.path);
        stages_.finish();
        Q_EMIT status(QStringLiteral("Restored ") + group_thousands(result.restored) +
                      QStringLiteral(" files"));
        Q_EMIT job_finished(QVariant::fromValue(result));
    });
}

} // namespace mervak
