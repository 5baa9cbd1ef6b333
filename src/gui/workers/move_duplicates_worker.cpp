#include "gui/workers/move_duplicates_worker.h"

#include "data_types/file.h"
#include "gui/workers/empty_folder_removal.h"
#include "gui/workers/folder_walker.h"
#include "move_history/move_history.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/ordered_map.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QSet>

#include <cerrno>
#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.move_duplicates_worker")

const PathRules& rules() {
    return PathRules::native();
}

const QString NOT_INSIDE = QStringLiteral("not inside a folder being cleaned");
const QString TARGET_TAKEN =
    QStringLiteral("a file with that name is already in the duplicates folder");
const QString CLIMBS_OUT = QStringLiteral("the path holds a \"..\" component");
const QString TARGET_OUTSIDE = QStringLiteral("the target is not inside the duplicates folder");

// A move refused before anything on disk changed; `reason` is what the run lists.
class MoveRefused : public OsError {
public:
    MoveRefused(int errno_value, const QString& path, QString reason)
        : OsError(std::error_code(errno_value, std::generic_category()), to_native_path(path)),
          reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

QString reason_of(const std::system_error& e) {
    if (const auto* refused = dynamic_cast<const MoveRefused*>(&e)) {
        return refused->reason();
    }
    const QString message = QString::fromStdString(e.code().message());
    return message.isEmpty() ? exception_text(e) : message;
}

QString join_all(QString base, const QStringList& parts) {
    for (const QString& p : parts) {
        base = rules().join(base, p);
    }
    return base;
}

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

bool has_identity(const File* f) {
    return f->device != 0 || f->inode != 0;
}

FileIdentity identity_of(const File* f) {
    return {f->device, f->inode};
}

// Same file: one device and inode (once links are followed), or one normalized path.
bool same_file(const File* a, const QString& a_normalized, const File* b,
               const QString& b_normalized) {
    if (has_identity(a) && identity_of(a) == identity_of(b)) {
        return true;
    }
    return a_normalized == b_normalized;
}

} // namespace

std::optional<QStringList> _relative_to_root(const QString& file_path, const QString& root,
                                             const PathRules& r) {
    QString file_rest;
    QString root_rest;
    const QString file_drive = r.split_drive(file_path, &file_rest);
    const QString root_drive = r.split_drive(root, &root_rest);
    // A share ("\\server\share") always has its root, written or not.
    auto rooted = [&r](const QString& drive, const QString& rest) {
        return (!rest.isEmpty() && r.is_separator(rest[0])) ||
               (r.style() == PathStyle::Windows && drive.startsWith(QStringLiteral("\\")));
    };
    const bool file_rooted = rooted(file_drive, file_rest);
    const bool root_rooted = rooted(root_drive, root_rest);
    if (file_rooted != root_rooted ||
        r.comparison_key(file_drive) != r.comparison_key(root_drive)) {
        return std::nullopt;
    }
    const QStringList file_parts = r.parts(file_path);
    const QStringList root_parts = r.parts(root);
    if (root_parts.size() > file_parts.size()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < root_parts.size(); ++i) {
        if (r.comparison_key(file_parts[i]) != r.comparison_key(root_parts[i])) {
            return std::nullopt;
        }
    }
    return file_parts.mid(root_parts.size());
}

QString _resolved(const QString& path) {
    return from_native_path(platform::fs().resolve(to_native_path(path)));
}

MoveDuplicatesWorker::MoveDuplicatesWorker(QStringList clean, QStringList compare, Options o)
    : dirs_to_clean(std::move(clean)), dirs_to_compare(std::move(compare)),
      remove_empty_folders(o.remove_empty_folders), history(o.history),
      include_hidden(o.include_hidden), use_ignore_list(o.use_ignore_list),
      paths_to_move(std::move(o.paths_to_move)) {}

// --- moving -----------------------------------------------------------------------------

QString MoveDuplicatesWorker::_resolved_root(const QString& root) {
    auto it = _resolved_roots.constFind(root);
    if (it != _resolved_roots.constEnd()) {
        return *it;
    }
    const QString resolved = _resolved(root);
    _resolved_roots.insert(root, resolved);
    return resolved;
}

std::optional<MoveDuplicatesWorker::Location>
MoveDuplicatesWorker::locate_in_root(const QString& filepath) {
    for (const QString& root : dirs_to_clean) {
        if (auto rel = _relative_to_root(filepath, root)) {
            return Location{root, *rel};
        }
    }
    for (const QString& root : dirs_to_clean) {
        const QString resolved_root = _resolved_root(root);
        if (auto rel = _relative_to_root(filepath, resolved_root)) {
            return Location{root, *rel};
        }
        if (auto rel = _relative_to_root(_resolved(filepath), resolved_root)) {
            return Location{root, *rel};
        }
    }
    return std::nullopt;
}

void MoveDuplicatesWorker::_record_failure(const QString& filepath, const QString& reason) {
    failed_paths.append({filepath, reason});
}

bool MoveDuplicatesWorker::_move_to_duplicates(const QString& filepath) {
    const auto location = locate_in_root(filepath);
    if (!location || location->relative.isEmpty()) {
        _record_failure(filepath, NOT_INSIDE);
        return false;
    }
    // Read literally, "root/../x" relates to root, yet its target would land
    // outside the duplicates folder: such a path is refused.
    if (location->relative.contains(QStringLiteral(".."))) {
        throw MoveRefused(EINVAL, filepath, CLIMBS_OUT);
    }
    const QString duplicates_folder =
        rules().join(location->root, QString::fromUtf16(DUPLICATES_FOLDER_NAME));
    const QString target = join_all(duplicates_folder, location->relative);
    const auto source_native = to_native_path(filepath);
    const auto target_native = to_native_path(target);

    if (!platform::fs().exists(source_native, true)) {
        ++missing_count;
        return false;
    }
    if (platform::fs().exists(target_native, false)) {
        throw MoveRefused(EEXIST, target, TARGET_TAKEN);
    }
    // A link inside the duplicates folder must not carry the file elsewhere.
    const QString target_parent = rules().parent(target);
    const QString resolved_duplicates =
        rules().join(_resolved_root(location->root), QString::fromUtf16(DUPLICATES_FOLDER_NAME));
    if (!_relative_to_root(_resolved(target_parent), resolved_duplicates)) {
        throw MoveRefused(EINVAL, target, TARGET_OUTSIDE);
    }

    std::error_code ec;
    if (!platform::fs().create_directories(to_native_path(target_parent), ec)) {
        throw OsError(ec, to_native_path(target_parent));
    }
    write_marker(duplicates_folder);
    if (!platform::fs().rename_no_replace(source_native, target_native, ec)) {
        throw OsError(ec, source_native);
    }
    if (history) {
        if (!history->record_move(rules().normal_form(filepath), rules().normal_form(target))) {
            ++unrecorded_moves;
        }
    }
    qCDebug(lc, "Moved duplicate: %s -> %s", qUtf8Printable(filepath), qUtf8Printable(target));
    return true;
}

std::int64_t MoveDuplicatesWorker::_move_paths(const QStringList& paths) {
    std::int64_t moved = 0;
    const Stage stage = paths_to_move ? Stage::PROCESS : Stage::ACT;
    for (const QString& path : paths) {
        if (is_cancelled()) {
            return moved;
        }
        try {
            if (_move_to_duplicates(path)) {
                ++moved;
            }
        } catch (const std::system_error& e) {
            _record_failure(path, reason_of(e));
            log_failure(lc(), QStringLiteral("Could not move duplicate %1").arg(path), e);
        }
        ++processed_files;
        Q_EMIT live_status(QStringLiteral("Moving ") + group_thousands(processed_files) +
                           QStringLiteral(" / ") + group_thousands(total_files) +
                           QStringLiteral(" duplicates…"));
        _stages.report(stage, processed_files, total_files);
    }
    return moved;
}

// --- discovery --------------------------------------------------------------------------

std::vector<MoveDuplicatesWorker::ListedFile>
MoveDuplicatesWorker::_collect_file_paths(const QStringList& paths) {
    FolderWalker walker({.skips = &skips,
                         .should_cancel = cancel_test(),
                         .include_hidden = include_hidden,
                         .use_ignore_list = use_ignore_list});
    std::vector<ListedFile> files;
    std::int64_t reported = 0;
    FolderWalker::Walk walk = walker.file_paths(paths);
    while (auto path = walk.next()) {
        files.push_back({std::move(*path), walk.last_was_link()});
        if (walker.directories_walked - reported >= _DIRECTORIES_PER_STATUS) {
            reported = walker.directories_walked;
            Q_EMIT live_status(QStringLiteral("Discovering files... (") +
                               group_thousands(static_cast<std::int64_t>(files.size())) +
                               QStringLiteral(" files found in ") + group_thousands(reported) +
                               QStringLiteral(" directories)"));
        }
    }
    return files;
}

void MoveDuplicatesWorker::emit_hash_progress(std::int64_t done, std::int64_t total) {
    Q_EMIT live_status(QStringLiteral("Comparing ") + group_thousands(done) +
                       QStringLiteral(" / ") + group_thousands(total) +
                       QStringLiteral(" candidate files…"));
    _stages.report(Stage::COMPARE, done, total);
}

QStringList
MoveDuplicatesWorker::_find_duplicate_paths(const std::vector<ListedFile>& files_to_clean_paths,
                                            const std::vector<ListedFile>& files_to_compare_paths) {
    std::vector<File> records;
    records.reserve(files_to_clean_paths.size() + files_to_compare_paths.size());
    for (const auto* listing : {&files_to_clean_paths, &files_to_compare_paths}) {
        for (const ListedFile& f : *listing) {
            records.emplace_back(f.path);
            records.back().listed_as_link = f.is_link;
        }
    }
    // Which listing made a record is told by its place: clean records come first.
    const File* first_reference = records.data() + files_to_clean_paths.size();
    auto is_reference = [first_reference](const File* f) { return f >= first_reference; };

    _stages.enter(Stage::COMPARE);

    std::vector<File*> candidates;
    std::int64_t empty = 0;
    for (File& f : records) {
        if (f.size && *f.size == 0) {
            ++empty;
        } else {
            candidates.push_back(&f);
        }
    }
    skips.empty_files = empty;
    // A link is no second copy of a file that the run lists under its own path.
    candidates = without_links_to_listed_files(candidates);

    const ContentGroups groups = group_files_with_identical_content(
        candidates, [this](std::int64_t d, std::int64_t t) { emit_hash_progress(d, t); },
        cancel_test());

    std::int64_t unreadable = 0;
    for (const File& f : records) {
        if (f.unreadable) {
            ++unreadable;
        }
    }
    skips.unreadable_files = unreadable;

    OrderedMap<QString, QString> chosen;
    struct Member {
        const File* file;
        QString normalized;
    };
    std::vector<Member> clean;
    std::vector<Member> references;
    QSet<FileIdentity> clean_ids;
    QSet<QString> clean_paths;
    for (const auto& [digest, group] : groups) {
        clean.clear();
        references.clear();
        clean_ids.clear();
        clean_paths.clear();
        for (const File* f : group) {
            Member m{f, rules().normalized(f->path)};
            if (is_reference(f)) {
                references.push_back(std::move(m));
            } else {
                if (has_identity(f)) {
                    clean_ids.insert(identity_of(f));
                }
                clean_paths.insert(m.normalized);
                clean.push_back(std::move(m));
            }
        }
        if (clean.empty() || references.empty()) {
            continue;
        }
        // A reference copy that is no clean record stays where it is whatever
        // happens; with one, every clean copy may go.
        bool reference_stays = false;
        for (const Member& r : references) {
            const bool also_clean =
                (has_identity(r.file) && clean_ids.contains(identity_of(r.file))) ||
                clean_paths.contains(r.normalized);
            if (!also_clean) {
                reference_stays = true;
                break;
            }
        }
        // Otherwise every reference copy is itself being cleaned (a folder given on
        // both sides): the first reference copy in listing order stays, so the
        // content keeps one copy in place.
        const Member* kept = reference_stays ? nullptr : &references.front();
        for (const Member& c : clean) {
            if (kept && same_file(c.file, c.normalized, kept->file, kept->normalized)) {
                continue;
            }
            chosen[c.normalized] = c.file->path;
        }
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(chosen.size()));
    for (const auto& [key, path] : chosen) {
        out << path;
    }
    return out;
}

std::optional<QStringList> MoveDuplicatesWorker::_discover_duplicate_paths() {
    Q_EMIT status(QStringLiteral("Discovering files in directories to clean..."));
    const auto clean = _collect_file_paths(dirs_to_clean);
    if (is_cancelled()) {
        return std::nullopt;
    }
    Q_EMIT status(QStringLiteral("Discovering files in reference directories..."));
    const auto compare = _collect_file_paths(dirs_to_compare);
    if (is_cancelled()) {
        return std::nullopt;
    }
    _stages.complete(Stage::FIND);
    Q_EMIT status(QStringLiteral("Comparing files against reference directories…"));
    QStringList found = _find_duplicate_paths(clean, compare);
    if (is_cancelled()) {
        return std::nullopt;
    }
    return found;
}

// --- the run ----------------------------------------------------------------------------

void MoveDuplicatesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error while moving duplicates aside"), [&] {
        QStringList paths;
        if (!paths_to_move) {
            auto found = _discover_duplicate_paths();
            if (!found) {
                return;
            }
            _stages.complete(Stage::COMPARE);
            paths = std::move(*found);
        } else {
            paths = *paths_to_move;
        }
        total_files = paths.size();
        processed_files = 0;
        Q_EMIT status(QStringLiteral("Moving 0 / ") + group_thousands(total_files) +
                      QStringLiteral(" duplicates…"));
        const std::int64_t moved = _move_paths(paths);
        if (is_cancelled()) {
            return;
        }
        if (remove_empty_folders) {
            Q_EMIT status(QStringLiteral("Removing empty folders..."));
            for (const QString& root : dirs_to_clean) {
                for (const QString& folder : delete_empty_subdirectories(root)) {
                    ++removed_folder_count;
                    if (history && !history->record_removed_folder(folder)) {
                        ++unrecorded_folders;
                    }
                }
            }
        }
        _stages.finish();
        Q_EMIT status(QStringLiteral("Done — ") + QString::number(moved) +
                      QStringLiteral(" moved aside."));
        MoveDuplicatesResult result;
        result.moved = moved;
        result.failed_paths = failed_paths;
        result.missing = missing_count;
        result.remove_empty_folders = remove_empty_folders;
        result.removed_folders = removed_folder_count;
        result.skips = skips;
        result.unrecorded_moves = unrecorded_moves;
        result.unrecorded_folders = unrecorded_folders;
        Q_EMIT job_finished(QVariant::fromValue(result));
    });
}

} // namespace mervak
