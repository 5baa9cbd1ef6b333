#include "gui/workers/revert_moves_worker.h"

#include "gui/workers/empty_folder_removal.h"
#include "gui/workers/path_relation.h"
#include "gui/workers/rename_guard.h"
#include "move_history/run_lock.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QSet>

#include <cerrno>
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

const QString RevertMovesWorker::DUPLICATES_CHANGED =
    QStringLiteral("the duplicates folder has changed since the move");
const QString RevertMovesWorker::ORIGINAL_IS_LINK =
    QStringLiteral("the original folder is now a link");

const QString RevertMovesWorker::RUN_FILE_GONE =
    QStringLiteral("The run file %1 is no longer there; nothing was put back.");
const QString RevertMovesWorker::RUN_FILE_CHANGED = QStringLiteral(
    "The run file %1 has changed since Revert Moves listed it; nothing was put back. Open Revert "
    "Moves again to see the run as it is now.");
const QString RevertMovesWorker::RUN_FILE_UNREADABLE =
    QStringLiteral("The run file %1 cannot be read (%2); nothing was put back.");

RevertMovesWorker::RevertMovesWorker(RunSummary summary) : listed(std::move(summary)) {
    record.path = listed->path;
    record.started = listed->started;
    record.roots = listed->roots;
    record.reverted = listed->reverted;
}

RevertMovesWorker::RevertMovesWorker(Run r) : record(std::move(r)) {}

void RevertMovesWorker::load_listed() {
    ListedRun loaded = load_listed_run(*listed);
    switch (loaded.state) {
    case ListedRun::State::Loaded:
        record = std::move(*loaded.run);
        return;
    case ListedRun::State::Gone:
        throw std::runtime_error(RUN_FILE_GONE.arg(listed->path).toStdString());
    case ListedRun::State::Changed:
        throw std::runtime_error(RUN_FILE_CHANGED.arg(listed->path).toStdString());
    case ListedRun::State::Unreadable:
        break;
    }
    throw std::runtime_error(RUN_FILE_UNREADABLE.arg(listed->path, loaded.reason).toStdString());
}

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

QStringList RevertMovesWorker::below_root(qsizetype root_index, const QString& path) const {
    return relative_to_root(path, record.roots[root_index]).value_or(QStringList());
}

void RevertMovesWorker::restore_one(const QString& source, const QString& destination,
                                    RevertResult& counts) {
    auto fail = [&](const QString& reason) {
        ++counts.failed;
        log_failure(lc(), QStringLiteral("Could not restore %1").arg(source),
                    std::runtime_error(reason.toStdString()));
    };
    const auto root = recorded_root_of(source, destination);
    if (!root) {
        fail(QStringLiteral("the record names no move into a duplicates folder of the run's "
                            "folders"));
        return;
    }
    const auto& resolved = resolved_roots_[static_cast<std::size_t>(*root)];
    if (!resolved) {
        fail(root_failures_[static_cast<std::size_t>(*root)]);
        return;
    }
    // Both ends are looked at from the resolved root without following a link,
    // and the rename acts on exactly those places.
    const QStringList relative = below_root(*root, source);
    const Place moved =
        look_below(*resolved, QStringList{QString::fromUtf16(DUPLICATES_FOLDER_NAME)} + relative);
    const Place original = look_below(*resolved, relative);
    if (moved.is(PlaceKind::Nothing) || moved.is(PlaceKind::FileOnTheWay)) {
        // Nothing to put back. With the file at its place it never left (a run
        // that stopped between its record and its rename) or is back already.
        if (original.taken()) {
            ++counts.in_place;
        } else {
            ++counts.missing;
        }
        return;
    }
    if (!moved.is(PlaceKind::RegularFile)) {
        fail(DUPLICATES_CHANGED); // a link, a folder, or a link on the way
        return;
    }
    if (original.is(PlaceKind::LinkOnTheWay)) {
        fail(ORIGINAL_IS_LINK);
        return;
    }
    if (original.taken()) {
        ++counts.occupied;
        Q_EMIT live_status(QStringLiteral("Original occupied, left in place: ") + source);
        return;
    }
    try {
        const Place way = make_way(*resolved, relative);
        if (way.is(PlaceKind::LinkOnTheWay)) {
            fail(ORIGINAL_IS_LINK);
            return;
        }
        if (way.is(PlaceKind::FileOnTheWay)) {
            throw OsError(ENOTDIR, to_native_path(rules().parent(source)));
        }
        std::error_code ec;
        if (!platform::fs().rename_no_replace(to_native_path(moved.path), to_native_path(way.path),
                                              ec)) {
            throw OsError(ec, to_native_path(destination));
        }
        ++restored_;
    } catch (const std::system_error& e) {
        ++counts.failed;
        log_failure(lc(), QStringLiteral("Could not restore %1").arg(source), e);
    }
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
        try {
            restore_one(source, destination, counts);
        } catch (const std::system_error& e) {
            // A place that could not even be looked at.
            ++counts.failed;
            log_failure(lc(), QStringLiteral("Could not restore %1").arg(source), e);
        }
        stages_.report(Stage::PROCESS, i, n);
        Q_EMIT live_status(QStringLiteral("Restoring ") + group_thousands(i) +
                           QStringLiteral(" / ") + group_thousands(n) + QStringLiteral(" files…"));
    }
    counts.restored = restored_;
    return counts;
}

std::int64_t RevertMovesWorker::recreate_folders() {
    if (resolved_roots_.size() != static_cast<std::size_t>(record.roots.size())) {
        resolve_roots();
    }
    std::int64_t count = 0;
    for (const QString& folder : record.removed_folders) {
        auto fail = [&folder](const std::exception& e) {
            log_failure(lc(), QStringLiteral("Could not recreate %1").arg(folder), e);
        };
        // Only a folder below a recorded root comes back: the run file is plain
        // text, and no edited line may make folders anywhere else.
        std::optional<qsizetype> root;
        for (qsizetype r = 0; r < record.roots.size() && !root; ++r) {
            const auto rel = relative_to_root(folder, record.roots[r]);
            if (rel && !rel->isEmpty() && !rel->contains(QStringLiteral(".."))) {
                root = r;
            }
        }
        if (!root) {
            fail(std::invalid_argument("the folder is not below a folder of the run"));
            continue;
        }
        const auto& resolved = resolved_roots_[static_cast<std::size_t>(*root)];
        if (!resolved) {
            fail(std::runtime_error(root_failures_[static_cast<std::size_t>(*root)].toStdString()));
            continue;
        }
        try {
            const QStringList relative = below_root(*root, folder);
            Place place = look_below(*resolved, relative);
            if (place.taken()) {
                continue; // something is there already
            }
            if (place.is(PlaceKind::Nothing)) {
                place = make_way(*resolved, relative, true);
                if (place.is(PlaceKind::Folder)) {
                    ++count;
                    continue;
                }
            }
            if (place.is(PlaceKind::LinkOnTheWay)) {
                fail(std::runtime_error(ORIGINAL_IS_LINK.toStdString()));
            } else {
                fail(OsError(ENOTDIR, to_native_path(folder)));
            }
        } catch (const std::system_error& e) {
            fail(e);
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

std::int64_t RevertMovesWorker::clean_duplicates_folder(const QString& folder) {
    // Only a real folder that holds our note is ours to tidy: anything else at
    // that name (a link, a folder of the user's) is left as it is.
    platform::Status st;
    std::error_code ec;
    if (!platform::fs().status(to_native_path(folder), false, st, ec) ||
        st.type != platform::EntryType::Directory || st.junction || st.folder_link) {
        return 0;
    }
    platform::Status note;
    const QString note_path = rules().join(folder, QString::fromUtf16(MARKER_FILE_NAME));
    if (!platform::fs().status(to_native_path(note_path), false, note, ec) ||
        note.type != platform::EntryType::Regular) {
        return 0;
    }
    std::int64_t count = delete_empty_subdirectories(folder).size();
    try {
        if (remove_folder_if_empty(folder)) {
            ++count;
        }
    } catch (const std::system_error&) {
        qCInfo(lc, "Could not remove the emptied duplicates folder %s", qUtf8Printable(folder));
    }
    return count;
}

std::int64_t RevertMovesWorker::remove_emptied_duplicates_folders() {
    std::int64_t count = 0;
    for (const QString& folder : duplicates_folders()) {
        count += clean_duplicates_folder(folder);
    }
    return count;
}

void RevertMovesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error while reverting a run"), [&] {
        // One run at a time across processes: a revert never races the run it
        // puts back, nor another revert.
        RunLock lock;
        if (!held_run_lock || !held_run_lock->held()) {
            lock.take_or_throw();
        }
        Q_EMIT status(QStringLiteral("Restoring files to their original locations…"));
        // Read under the lock, so that no run of ours changes the file meanwhile.
        if (listed) {
            load_listed();
        }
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

QVariant RevertMovesWorker::cancel_report() const {
    return QVariant::fromValue(RevertResult{.restored = restored_});
}

} // namespace mervak
