#include "gui/workers/move_duplicates_worker.h"

#include "gui/workers/folder_locks.h"
#include "platform/kernel_lock.h"

#include "data_types/file.h"
#include "gui/workers/comparing_progress.h"
#include "gui/workers/empty_folder_removal.h"
#include "gui/workers/folder_walker.h"
#include "gui/workers/held_folders.h"
#include "move_history/move_history.h"
#include "move_history/placeholder_records.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"
#include "utils/errors.h"
#include "utils/executor.h"
#include "utils/guarded.h"
#include "utils/logging.h"
#include "utils/ordered_map.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.move_duplicates_worker")

const PathRules& rules() {
    return PathRules::native();
}

// A move refused before anything on disk changed; `reason` is what the run lists
// and what the log line says.
class MoveRefused : public OsError {
public:
    MoveRefused(int errno_value, const QString& path, QString reason)
        : OsError(std::error_code(errno_value, std::generic_category()), to_native_path(path)),
          reason_(std::move(reason)),
          text_((reason_ + QStringLiteral(": '") + path + u'\'').toStdString()) {}
    const QString& reason() const { return reason_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString reason_;
    std::string text_;
};

// The history cannot take the record of the next change: the run stops here.
class HistoryUnavailable : public std::runtime_error {
public:
    HistoryUnavailable() : std::runtime_error("the move history cannot be written") {}
};

QString reason_of(const std::system_error& e) {
    if (const auto* refused = dynamic_cast<const MoveRefused*>(&e)) {
        return refused->reason();
    }
    const QString message = QString::fromStdString(e.code().message());
    return message.isEmpty() ? exception_text(e) : message;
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

const QString MoveDuplicatesWorker::NOT_INSIDE =
    QStringLiteral("not inside a folder being cleaned");
const QString MoveDuplicatesWorker::TARGET_TAKEN =
    QStringLiteral("a file with that name is already in the duplicates folder");
const QString MoveDuplicatesWorker::CLIMBS_OUT =
    QStringLiteral("the path holds a \"..\" component");
const QString MoveDuplicatesWorker::TARGET_OUTSIDE =
    QStringLiteral("the target is not inside the duplicates folder");
const QString MoveDuplicatesWorker::CHANGED = QStringLiteral("changed since it was compared");
const QString MoveDuplicatesWorker::KEPT_COPY_GONE = QStringLiteral("its kept copy is gone");
const QString MoveDuplicatesWorker::KEPT_COPY_CHANGED = QStringLiteral("its kept copy has changed");
const QString MoveDuplicatesWorker::NOT_OUR_FOLDER =
    QStringLiteral("a folder named \"duplicates\" that Mervak did not make is in the way");
const QString MoveDuplicatesWorker::NOT_A_FILE = QStringLiteral("not a regular file");
const QString MoveDuplicatesWorker::LINK_ON_THE_WAY =
    QStringLiteral("a folder on its way is a link");
const QString MoveDuplicatesWorker::NOTE_NOT_WRITTEN =
    QStringLiteral("the note of its duplicates folder could not be written");
const QString MoveDuplicatesWorker::NOT_THE_LOCKED_FOLDER =
    QStringLiteral("its folder was replaced since the run began");
const QString MoveDuplicatesWorker::DUPLICATES_ON_OTHER_VOLUME = QStringLiteral(
    "Nothing was moved: %1 is another drive or volume mounted inside %2, and files can be "
    "moved aside only within their own volume. Unmount it, or move it out of the way, and "
    "try again.");

MoveDuplicatesWorker::MoveDuplicatesWorker(QStringList clean, QStringList compare, Options o)
    : dirs_to_clean_(std::move(clean)), dirs_to_compare_(std::move(compare)),
      remove_empty_folders_(o.remove_empty_folders), history_(o.history),
      include_hidden_(o.include_hidden), use_ignore_list_(o.use_ignore_list),
      paths_to_move_(std::move(o.paths_to_move)), sets_(std::move(o.sets)) {}

namespace {
std::function<void()>& let_go_hook() {
    static std::function<void()> hook;
    return hook;
}
} // namespace

void MoveDuplicatesWorker::set_let_go_hook_for_testing(std::function<void()> hook) {
    let_go_hook() = std::move(hook);
}

MoveDuplicatesWorker::~MoveDuplicatesWorker() {
    struct Kept {
        QHash<QString, Expectation> expectations;
        std::optional<QList<QList<DuplicateFileInfo>>> sets;
        std::optional<QStringList> paths_to_move;
        QList<std::pair<QString, QString>> failed_paths;
        std::optional<QMultiHash<QString, PlaceholderMove>> placeholder_moves;
    };
    auto kept = std::make_shared<Kept>(Kept{std::move(expectations_), std::move(sets_),
                                            std::move(paths_to_move_), std::move(failed_paths_),
                                            std::move(placeholder_moves_)});
    guarded(lc, "Letting go of a move's records", [&] {
        run_elsewhere([kept = std::move(kept), hook = let_go_hook()]() mutable {
            if (hook) {
                hook();
            }
            kept.reset();
        });
    });
}

// --- moving -----------------------------------------------------------------------------

QString MoveDuplicatesWorker::resolved_root(const QString& root) {
    auto it = resolved_roots_.constFind(root);
    if (it != resolved_roots_.constEnd()) {
        return *it;
    }
    const QString resolved = resolved_path(root);
    resolved_roots_.insert(root, resolved);
    return resolved;
}

std::optional<MoveDuplicatesWorker::Location>
MoveDuplicatesWorker::locate_in_root(const QString& filepath) {
    for (const QString& root : dirs_to_clean_) {
        if (auto rel = relative_to_root(filepath, root)) {
            return Location{root, *rel};
        }
    }
    for (const QString& root : dirs_to_clean_) {
        const QString resolved = resolved_root(root);
        if (auto rel = relative_to_root(filepath, resolved)) {
            return Location{root, *rel};
        }
        if (auto rel = relative_to_root(resolved_path(filepath), resolved)) {
            return Location{root, *rel};
        }
    }
    return std::nullopt;
}

void MoveDuplicatesWorker::record_failure(const QString& filepath, const QString& reason) {
    failed_paths_.append({filepath, reason});
}

void MoveDuplicatesWorker::check_unchanged(const QString& filepath,
                                           const platform::Status& now) const {
    const auto it = expectations_.constFind(filepath);
    if (it == expectations_.constEnd()) {
        return; // nothing is known of how it was compared
    }
    // The change time moves with every rewrite, also one whose size and
    // modification time were put back: no program can set it back.
    auto same = [](const DuplicateFileInfo& s, const platform::Status& st) {
        if (st.type != platform::EntryType::Regular) {
            return false;
        }
        if ((s.size && st.size != *s.size) || (s.modified && st.mtime != *s.modified) ||
            (s.changed_ns != 0 && st.ctime_ns != s.changed_ns)) {
            return false;
        }
        return (s.device == 0 && s.inode == 0) || (st.device == s.device && st.inode == s.inode);
    };
    if (!same(it->self, now)) {
        throw MoveRefused(EAGAIN, filepath, CHANGED);
    }
    bool any_left = false;
    for (const DuplicateFileInfo& kept : *it->kept_copies) {
        platform::Status st;
        std::error_code ec;
        if (platform::fs().status(to_native_path(kept.path), true, st, ec)) {
            if (same(kept, st)) {
                return;
            }
            any_left = true;
        } else if (!platform::is_missing_path_error(ec)) {
            any_left = true; // there, but not as it was compared
        }
    }
    if (any_left) {
        throw MoveRefused(EAGAIN, filepath, KEPT_COPY_CHANGED);
    }
    throw MoveRefused(ENOENT, filepath, KEPT_COPY_GONE);
}

MoveDuplicatesWorker::HeldRoot& MoveDuplicatesWorker::held_root(const QString& root) {
    if (held_roots_.size() != static_cast<std::size_t>(dirs_to_clean_.size())) {
        held_roots_.assign(static_cast<std::size_t>(dirs_to_clean_.size()), HeldRoot{});
    }
    const qsizetype index = std::max<qsizetype>(dirs_to_clean_.indexOf(root), 0);
    HeldRoot& held = held_roots_[static_cast<std::size_t>(index)];
    if (!held.tried) {
        held.tried = true;
        try {
            held.root = HeldFolders::open(root);
        } catch (const OsError& e) {
            held.failure = e.code();
        }
        if (held.root.is_open() && root_locks_ != nullptr) {
            const std::optional<platform::FileIdentity> id =
                platform::lock_identity_of(held.root.top().native());
            held.not_locked = !id || !root_locks_->holds_exclusive(*id);
        }
    }
    return held;
}

void MoveDuplicatesWorker::hold_roots() {
    for (const QString& root : dirs_to_clean_) {
        held_root(root);
    }
}

namespace {

// Whether the duplicates folder in the held folder `root` is another volume
// mounted there. Only a real folder at that name counts: a link is refused
// file by file, and what cannot be looked at fails its files as it does.
bool duplicates_folder_elsewhere(const platform::FolderHandle& root) {
    std::error_code ec;
    const platform::FolderHandle dup = platform::fs().open_folder_at(
        root, native_name(QString::fromUtf16(DUPLICATES_FOLDER_NAME)), ec);
    bool same = true;
    return dup.is_open() && platform::fs().same_volume_at(root, dup, same, ec) && !same;
}

} // namespace

std::optional<QString>
MoveDuplicatesWorker::duplicates_on_other_volume(const QStringList& dirs_to_clean) {
    for (const QString& root : dirs_to_clean) {
        std::error_code ec;
        const platform::FolderHandle held = platform::fs().open_folder(to_native_path(root), ec);
        if (held.is_open() && duplicates_folder_elsewhere(held)) {
            return DUPLICATES_ON_OTHER_VOLUME.arg(duplicates_folder_of(root), root);
        }
    }
    return std::nullopt;
}

void MoveDuplicatesWorker::refuse_duplicates_on_other_volumes() {
    for (const QString& root : dirs_to_clean_) {
        const HeldRoot& held = held_root(root);
        if (held.root.is_open() && duplicates_folder_elsewhere(held.root.top())) {
            throw std::runtime_error(
                DUPLICATES_ON_OTHER_VOLUME.arg(duplicates_folder_of(root), root).toStdString());
        }
    }
}

// --- one move ---------------------------------------------------------------------------

bool MoveDuplicatesWorker::move_to_duplicates(const QString& filepath) {
    const auto location = locate_in_root(filepath);
    if (!location || location->relative.isEmpty()) {
        record_failure(filepath, NOT_INSIDE);
        return false;
    }
    // Read literally, "root/../x" relates to root, yet its target would land
    // outside the duplicates folder: such a path is refused.
    if (location->relative.contains(QStringLiteral(".."))) {
        throw MoveRefused(EINVAL, filepath, CLIMBS_OUT);
    }
    const QString duplicates_folder = duplicates_folder_of(location->root);
    const QString target = join_parts(duplicates_folder, location->relative);
    const QStringList way_parts = location->relative.mid(0, location->relative.size() - 1);

    // Both ends are reached from the folders the run holds, without passing a
    // link, and checked again right before the rename on the same held folders.
    HeldRoot& held = held_root(location->root);
    const std::optional<Source> source = reach_source(held, *location, filepath);
    if (!source) {
        ++missing_count_;
        return false;
    }
    // The only copy must never go aside: the file and a kept copy of it must be
    // as they were compared.
    check_unchanged(filepath, source->status);
    held.duplicates.check_before_move(
        held.root, duplicates_folder, way_parts, location->relative.last(), target,
        [&](const platform::FolderHandle& folder, const platform::path& name,
            const platform::Status& there) {
            return clear_left_placeholder(folder, name, there, filepath, target, source->status);
        });
    record_and_rename(held, *source, filepath, way_parts, target);
    held.duplicates.received();
    qCDebug(lc, "Moved duplicate: %s -> %s", qUtf8Printable(filepath), qUtf8Printable(target));
    return true;
}

std::optional<MoveDuplicatesWorker::Source>
MoveDuplicatesWorker::reach_source(HeldRoot& held, const Location& location,
                                   const QString& filepath) {
    if (!held.root.is_open()) {
        if (platform::is_missing_path_error(held.failure) &&
            !platform::is_link_error(held.failure)) {
            return std::nullopt;
        }
        throw OsError(held.failure, to_native_path(location.root));
    }
    if (held.not_locked) {
        throw MoveRefused(EBUSY, filepath, NOT_THE_LOCKED_FOLDER);
    }
    Source source;
    source.name = native_name(location.relative.last());
    const QStringList way = location.relative.mid(0, location.relative.size() - 1);
    // The files of a folder that moved went with it: each fails as the first.
    if (held.root.found_moved(way)) {
        throw MoveRefused(EAGAIN, filepath, FOLDER_MOVED);
    }
    source.from = held.root.reach(way);
    switch (source.from.kind) {
    case Reach::Folder:
        break;
    case Reach::Link:
        throw MoveRefused(EINVAL, filepath, LINK_ON_THE_WAY);
    case Reach::Missing:
    case Reach::NotAFolder:
        return std::nullopt;
    }
    std::error_code ec;
    if (!platform::fs().status_at(*source.from.folder, source.name, source.status, ec)) {
        if (platform::is_missing_path_error(ec)) {
            return std::nullopt;
        }
        throw OsError(ec, to_native_path(filepath));
    }
    if (source.status.type != platform::EntryType::Regular) {
        throw MoveRefused(EINVAL, filepath, NOT_A_FILE);
    }
    return source;
}

void MoveDuplicatesWorker::record_and_rename(HeldRoot& held, const Source& source,
                                             const QString& filepath, const QStringList& way_parts,
                                             const QString& target) {
    // Nothing changes that could not be recorded, and the record comes first: a
    // process killed right after it leaves a move that a revert finds undone.
    // The record names the file itself, so that a revert puts back only it.
    if (history_) {
        record_root_ids();
    }
    if (history_ && (!history_->ready() ||
                     !history_->record_move(
                         rules().normal_form(filepath), rules().normal_form(target),
                         MovedFile{.inode = source.status.inode,
                                   .size = source.status.size,
                                   .mtime = source.status.mtime,
                                   .inode_high = source.status.inode_high,
                                   .birth_ns = held.births_last ? source.status.birth_ns : 0}))) {
        throw HistoryUnavailable();
    }
    try {
        // A folder that left its place since it was reached is not the one the
        // record names: nothing of it is taken.
        HeldFolders::ActChecks act;
        if (held.root.standing(source.from, &act) != Standing::InPlace) {
            throw MoveRefused(EAGAIN, filepath, FOLDER_MOVED);
        }
        const HeldFolders::Reached way =
            held.duplicates.place(held.root, filepath, way_parts, target, act);
        // Where the rename takes the name with a placeholder, the record says so
        // before the placeholder exists.
        const platform::PlaceholderNotice notice([this] {
            return !history_ || history_->record_placeholder_of_last_move(placeholder_time_now());
        });
        std::error_code ec;
        if (!platform::fs().rename_at(*source.from.folder, source.name, *way.folder, source.name,
                                      ec)) {
            if (platform::is_exists_error(ec)) {
                throw MoveRefused(EEXIST, target, TARGET_TAKEN);
            }
            if (ec == platform::placeholder_refused_error()) {
                throw HistoryUnavailable();
            }
            throw OsError(ec, to_native_path(filepath));
        }
    } catch (...) {
        if (history_) {
            history_->take_back_last_record(); // nothing moved
        }
        throw;
    }
}

// --- the duplicates folder --------------------------------------------------------------

namespace {

// A link inside the duplicates folder must not carry the file elsewhere.
void check_way(const HeldFolders::Reached& way, const QString& target) {
    if (way.kind == Reach::Link) {
        throw MoveRefused(EINVAL, target, MoveDuplicatesWorker::TARGET_OUTSIDE);
    }
    if (way.kind == Reach::NotAFolder) {
        throw OsError(ENOTDIR, to_native_path(rules().parent(target)));
    }
}

} // namespace

void MoveDuplicatesWorker::DuplicatesFolder::check_before_move(
    const HeldFolders& root, const QString& shown, const QStringList& way_parts,
    const QString& name, const QString& target, const LeftOver& left_over) {
    // What stands at the duplicates folder's name, until the run holds it.
    std::optional<platform::Status> there;
    std::error_code ec;
    if (!held_.is_open() || !ours_) {
        platform::Status st;
        const platform::path dup_name = native_name(QString::fromUtf16(DUPLICATES_FOLDER_NAME));
        if (platform::fs().status_at(root.top(), dup_name, st, ec)) {
            there = st;
            if (st.type == platform::EntryType::Directory && !held_.is_open()) {
                platform::FolderHandle h = platform::fs().open_folder_at(root.top(), dup_name, ec);
                if (h.is_open()) {
                    held_ = HeldFolders(std::move(h), shown, root, dup_name);
                } else if (platform::is_link_error(ec)) {
                    there->type = platform::EntryType::Symlink; // swapped meanwhile
                } else {
                    throw OsError(ec, to_native_path(shown));
                }
            }
        } else if (!platform::is_missing_path_error(ec)) {
            throw OsError(ec, to_native_path(shown));
        } else {
            held_ = HeldFolders(); // gone since: made by this run when the file goes in
        }
    }
    // The place in the duplicates folder, as far as it exists.
    HeldFolders::Reached to;
    if (held_.is_open()) {
        to = held_.reach(way_parts);
        if (to.ok()) {
            platform::Status st;
            if (platform::fs().status_at(*to.folder, native_name(name), st, ec)) {
                if (!left_over || !left_over(*to.folder, native_name(name), st)) {
                    throw MoveRefused(EEXIST, target, TARGET_TAKEN);
                }
            } else if (!platform::is_missing_path_error(ec)) {
                throw OsError(ec, to_native_path(target));
            }
        }
    }
    check_ours(shown, there);
    check_way(to, target);
}

void MoveDuplicatesWorker::DuplicatesFolder::check_ours(
    const QString& shown, const std::optional<platform::Status>& there) {
    if (ours_) {
        return;
    }
    if (!there) {
        return; // made by this run, so ours once it holds the note
    }
    // Ours: a folder holding our note, or an empty one. Anything else is the
    // user's, and nothing is written into it.
    bool ours = false;
    if (there->type == platform::EntryType::Directory && held_.is_open()) {
        platform::Status note;
        std::error_code ec;
        ours = (platform::fs().status_at(
                    held_.top(), native_name(QString::fromUtf16(MARKER_FILE_NAME)), note, ec) &&
                note.type == platform::EntryType::Regular) ||
               platform::fs().list_folder(held_.top()).empty();
    }
    if (!ours) {
        throw MoveRefused(EEXIST, shown, NOT_OUR_FOLDER);
    }
    ours_ = true;
}

HeldFolders::Reached MoveDuplicatesWorker::DuplicatesFolder::place(const HeldFolders& root,
                                                                   const QString& filepath,
                                                                   const QStringList& way_parts,
                                                                   const QString& target,
                                                                   HeldFolders::ActChecks& act) {
    // A duplicates folder, or one below it, that moved since it was reached is
    // made again where the record says the file goes.
    for (int tries = 0;; ++tries) {
        prepare(root, filepath);
        // Nothing is made in a duplicates folder that moved.
        Standing standing = held_.top_standing(&act);
        HeldFolders::Reached way;
        if (standing == Standing::InPlace) {
            way = held_.make(way_parts);
            check_way(way, target);
            // Made, then gone before it could be opened: swapped away meanwhile.
            standing = way.ok() ? held_.standing(way, &act) : Standing::Moved;
        }
        if (standing == Standing::InPlace) {
            return way;
        }
        if (tries == 2) {
            throw MoveRefused(EAGAIN, filepath, FOLDER_MOVED); // moved again and again
        }
        if (standing == Standing::TopMoved) {
            qCInfo(lc, "The duplicates folder moved during the run; it is made again: %s",
                   qUtf8Printable(held_.shown()));
            *this = DuplicatesFolder();
        }
    }
}

void MoveDuplicatesWorker::DuplicatesFolder::prepare(const HeldFolders& root,
                                                     const QString& filepath) {
    const QString shown = root.shown_below({QString::fromUtf16(DUPLICATES_FOLDER_NAME)});
    const platform::path dup_name = native_name(QString::fromUtf16(DUPLICATES_FOLDER_NAME));
    bool made_now = false;
    std::error_code ec;
    if (!held_.is_open()) {
        // Made in the held folder being cleaned, then opened from it.
        if (platform::fs().make_folder_at(root.top(), dup_name, ec)) {
            made_now = true;
        } else if (!platform::is_exists_error(ec)) {
            throw OsError(ec, to_native_path(shown));
        }
        platform::FolderHandle h = platform::fs().open_folder_at(root.top(), dup_name, ec);
        if (!h.is_open()) {
            if (platform::is_link_error(ec)) {
                throw MoveRefused(EEXIST, shown, NOT_OUR_FOLDER);
            }
            throw OsError(ec, to_native_path(shown));
        }
        held_ = HeldFolders(std::move(h), shown, root, dup_name);
        if (made_now) {
            made_ = true;
            received_ = false;
        } else if (!ours_) {
            // Made by someone else since it was looked at: ours only as any other.
            platform::Status st;
            st.type = platform::EntryType::Directory;
            check_ours(shown, st);
        }
    }
    const platform::path note_name = native_name(QString::fromUtf16(MARKER_FILE_NAME));
    auto has_note = [&] {
        platform::Status note;
        std::error_code note_ec;
        return platform::fs().status_at(held_.top(), note_name, note, note_ec) &&
               note.type == platform::EntryType::Regular;
    };
    // Files in a folder without its note would be scanned as duplicates again, and
    // the next run would take the folder for the user's: nothing goes in.
    if (!has_note()) {
        if (held_.top_standing() != Standing::InPlace) {
            return; // no note into a folder that moved: the caller makes it again
        }
        const std::error_code written = write_marker_at(held_.top(), shown);
        if (!has_note()) {
            if (made_now) {
                held_ = HeldFolders();
                std::error_code ignored;
                if (platform::fs().remove_folder_at(root.top(), dup_name, ignored)) {
                    made_ = false;
                    ours_ = false;
                } else if (platform::FolderHandle h =
                               platform::fs().open_folder_at(root.top(), dup_name, ignored);
                           h.is_open()) {
                    held_ = HeldFolders(std::move(h), shown, root, dup_name);
                }
            }
            // Out of open files, every note and move after it would fail alike:
            // the run stops there.
            if (is_out_of_open_files(written)) {
                throw OutOfOpenFiles(written, to_native_path(rules().join(
                                                  shown, QString::fromUtf16(MARKER_FILE_NAME))));
            }
            throw MoveRefused(EIO, filepath, NOTE_NOT_WRITTEN);
        }
    }
    ours_ = true;
}

void MoveDuplicatesWorker::DuplicatesFolder::let_go() {
    held_ = HeldFolders();
    ours_ = false;
}

void MoveDuplicatesWorker::DuplicatesFolder::remove_if_unused(HeldFolders& root) {
    // Made by this run and holding nothing it moved: the note and any folder left
    // empty go. Nothing of it was there before the run, so nothing is recorded.
    if (!made_ || received_ || !held_.is_open()) {
        return;
    }
    const QString shown = held_.shown();
    delete_empty_subdirectories(held_);
    held_ = HeldFolders(); // held no longer: it goes by its name
    made_ = false;
    ours_ = false;
    try {
        remove_folder_if_empty(root, {QString::fromUtf16(DUPLICATES_FOLDER_NAME)});
    } catch (const std::system_error&) {
        qCInfo(lc, "Could not remove the unused duplicates folder %s", qUtf8Printable(shown));
    }
}

bool MoveDuplicatesWorker::clear_left_placeholder(const platform::FolderHandle& folder,
                                                  const platform::path& name,
                                                  const platform::Status& there,
                                                  const QString& filepath, const QString& target,
                                                  const platform::Status& source) {
    if (there.type != platform::EntryType::Regular || there.size != 0) {
        return false; // a placeholder is an empty file
    }
    if (!placeholder_moves_) {
        placeholder_moves_.emplace();
        for (PlaceholderMove& move : moves_with_placeholders()) {
            placeholder_moves_->insert(rules().comparison_key(move.destination), std::move(move));
        }
    }
    // Ours only when a recorded move of this very file, still where that move
    // found it (so the rename never came), made a placeholder there at the time
    // the empty file bears.
    const QString source_key = rules().comparison_key(rules().normal_form(filepath));
    const QString target_key = rules().comparison_key(rules().normal_form(target));
    bool ours = false;
    for (auto it = placeholder_moves_->constFind(target_key);
         it != placeholder_moves_->cend() && it.key() == target_key; ++it) {
        ours = ours || (rules().comparison_key(it->source) == source_key &&
                        it->moved.size == source.size && it->moved.mtime == source.mtime &&
                        may_be_placeholder(there, it->moved.placeholder_ns));
    }
    if (!ours) {
        return false;
    }
    if (!remove_placeholder_at(folder, name, there)) {
        return false;
    }
    qCInfo(lc, "Removed the placeholder a stopped run left: %s", qUtf8Printable(target));
    return true;
}

std::int64_t MoveDuplicatesWorker::move_paths(const QStringList& paths) {
    std::int64_t moved = 0;
    const Stage stage = paths_to_move_ ? Stage::PROCESS : Stage::ACT;
    for (const QString& path : paths) {
        if (is_cancelled() || stopped_for_history_ || stopped_for_open_files_) {
            return moved;
        }
        try {
            if (move_to_duplicates(path)) {
                ++moved;
            }
        } catch (const HistoryUnavailable&) {
            // A history that could not be opened for want of open files says so.
            if (history_ && is_out_of_open_files(history_->last_failure())) {
                stopped_for_open_files_ = true;
            } else {
                stopped_for_history_ = true;
            }
            return moved;
        } catch (const std::system_error& e) {
            if (is_out_of_open_files(e.code())) {
                // Every move after it would fail alike: the run says so once
                // and stops, the files after it left where they are.
                stopped_for_open_files_ = true;
                qCWarning(lc, "Stopped: no more files may be opened (%s) at %s",
                          e.code().message().c_str(), qUtf8Printable(path));
                return moved;
            }
            record_failure(path, reason_of(e));
            log_failure(lc(), QStringLiteral("Could not move duplicate %1").arg(path), e);
        }
        ++processed_files_;
        Q_EMIT live_status(QStringLiteral("Moving ") + group_thousands(processed_files_) +
                           QStringLiteral(" / ") + group_thousands(total_files_) +
                           QStringLiteral(" duplicates…"));
        stages_.report(stage, processed_files_, total_files_);
    }
    return moved;
}

void MoveDuplicatesWorker::record_root_ids() {
    if (root_ids_recorded_ || !history_) {
        return;
    }
    root_ids_recorded_ = true;
    hold_roots();
    for (qsizetype i = 0; i < dirs_to_clean_.size(); ++i) {
        HeldRoot& held = held_roots_[static_cast<std::size_t>(i)];
        if (held.root.is_open() && !held.not_locked) {
            const platform::FolderHandle& top = held.root.top();
            history_->set_root_id(dirs_to_clean_[i], top.inode(), top.inode_high());
            // How a revert will know the files moved there: by what the volume
            // keeps of them.
            platform::VolumeKind kind;
            std::error_code ec;
            if (platform::fs().volume_kind_at(top, kind, ec)) {
                held.births_last = kind.birth_times;
                history_->set_root_volume(dirs_to_clean_[i],
                                          RootVolume{QString::fromStdString(kind.name),
                                                     kind.stable_ids, kind.birth_times});
            }
        }
    }
}

void MoveDuplicatesWorker::remove_empty_folders_below_roots() {
    record_root_ids();
    bool stop = false;
    RemovalScope scope;
    scope.include_hidden = include_hidden_;
    // Each removal is recorded right before it happens (a run that removes
    // nothing records nothing), and its record taken back when it fails.
    scope.may_remove = [this, &stop](const QString& folder) {
        stop = history_ && (!history_->ready() || !history_->record_removed_folder(folder));
        return !stop;
    };
    scope.not_removed = [this](const QString&) {
        if (history_) {
            history_->take_back_last_record();
        }
    };
    scope.removed = [this](const QString&) {
        ++removed_folder_count_;
        return true;
    };
    for (const QString& root : dirs_to_clean_) {
        HeldRoot& held = held_root(root);
        if (!held.root.is_open()) {
            continue; // nothing of it can be reached
        }
        // The tidy-up reaches the folders below from the held folder; its own
        // duplicates folder is let go first, so that it may go too when empty.
        held.duplicates.let_go();
        held.root.forget_below();
        delete_empty_subdirectories(held.root, scope);
        if (stop) {
            stopped_for_history_ = true;
            return;
        }
    }
}

void MoveDuplicatesWorker::remove_unused_duplicates_folders() {
    for (HeldRoot& held : held_roots_) {
        held.duplicates.remove_if_unused(held.root);
    }
}

// --- discovery --------------------------------------------------------------------------

std::vector<MoveDuplicatesWorker::ListedFile>
MoveDuplicatesWorker::collect_file_paths(const QStringList& paths) {
    FolderWalker walker({.skips = &skips_,
                         .should_cancel = cancel_test(),
                         .include_hidden = include_hidden_,
                         .use_ignore_list = use_ignore_list_});
    std::vector<ListedFile> files;
    std::int64_t reported = 0;
    FolderWalker::Walk walk = walker.file_paths(paths);
    while (auto path = walk.next()) {
        files.push_back({std::move(*path), walk.last_was_link()});
        if (walker.directories_walked - reported >= DIRECTORIES_PER_STATUS) {
            reported = walker.directories_walked;
            Q_EMIT live_status(QStringLiteral("Discovering files... (") +
                               group_thousands(static_cast<std::int64_t>(files.size())) +
                               QStringLiteral(" files found in ") + group_thousands(reported) +
                               QStringLiteral(" directories)"));
        }
    }
    return files;
}

QStringList
MoveDuplicatesWorker::find_duplicate_paths(const std::vector<ListedFile>& files_to_clean_paths,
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

    std::vector<File*> all;
    all.reserve(records.size());
    for (File& f : records) {
        all.push_back(&f);
    }
    const ComparedFiles compared = compare_by_content(
        all, true, stages_, [this](const QString& text) { Q_EMIT live_status(text); },
        cancel_test());
    skips_.empty_files = compared.empty_files;

    std::int64_t unreadable = 0;
    for (const File& f : records) {
        if (f.unreadable) {
            ++unreadable;
        }
    }
    skips_.unreadable_files += unreadable; // the walk counted the files it could not name

    OrderedMap<QString, QString> chosen;
    struct Member {
        const File* file;
        QString normalized;
    };
    std::vector<Member> clean;
    std::vector<Member> references;
    QSet<FileIdentity> clean_ids;
    QSet<QString> clean_paths;
    for (const auto& [digest, group] : compared.groups) {
        clean.clear();
        references.clear();
        clean_ids.clear();
        clean_paths.clear();
        for (const File* f : group) {
            Member m{f, rules().normalized(f->path())};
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
        std::vector<DuplicateFileInfo> staying;
        for (const Member& r : references) {
            const bool also_clean =
                (has_identity(r.file) && clean_ids.contains(identity_of(r.file))) ||
                clean_paths.contains(r.normalized);
            if (!also_clean) {
                staying.push_back(DuplicateFileInfo::of(*r.file));
            }
        }
        // Otherwise every reference copy is itself being cleaned (a folder given on
        // both sides): the first reference copy in listing order stays, so the
        // content keeps one copy in place.
        const Member* kept = staying.empty() ? &references.front() : nullptr;
        if (kept) {
            staying.push_back(DuplicateFileInfo::of(*kept->file));
        }
        const auto kept_copies =
            std::make_shared<const std::vector<DuplicateFileInfo>>(std::move(staying));
        for (const Member& c : clean) {
            if (kept && same_file(c.file, c.normalized, kept->file, kept->normalized)) {
                continue;
            }
            chosen[c.normalized] = c.file->path();
            expectations_[c.file->path()] =
                Expectation{DuplicateFileInfo::of(*c.file), kept_copies};
        }
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(chosen.size()));
    for (const auto& [key, path] : chosen) {
        out << path;
    }
    return out;
}

std::optional<QStringList> MoveDuplicatesWorker::discover_duplicate_paths() {
    Q_EMIT status(QStringLiteral("Discovering files in directories to clean..."));
    const auto clean = collect_file_paths(dirs_to_clean_);
    if (is_cancelled()) {
        return std::nullopt;
    }
    Q_EMIT status(QStringLiteral("Discovering files in reference directories..."));
    const auto compare = collect_file_paths(dirs_to_compare_);
    if (is_cancelled()) {
        return std::nullopt;
    }
    stages_.complete(Stage::FIND);
    Q_EMIT status(QStringLiteral("Comparing files against reference directories…"));
    QStringList found = find_duplicate_paths(clean, compare);
    if (is_cancelled()) {
        return std::nullopt;
    }
    return found;
}

void MoveDuplicatesWorker::expect_from_sets(const QList<QList<DuplicateFileInfo>>& sets) {
    const QSet<QString> going(paths_to_move_->begin(), paths_to_move_->end());
    for (const QList<DuplicateFileInfo>& set : sets) {
        std::vector<DuplicateFileInfo> kept;
        for (const DuplicateFileInfo& member : set) {
            if (!going.contains(member.path)) {
                kept.push_back(member);
            }
        }
        const auto kept_copies =
            std::make_shared<const std::vector<DuplicateFileInfo>>(std::move(kept));
        for (const DuplicateFileInfo& member : set) {
            if (going.contains(member.path)) {
                expectations_[member.path] = Expectation{member, kept_copies};
            }
        }
    }
}

// --- the run ----------------------------------------------------------------------------

void MoveDuplicatesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error while moving duplicates aside"), [&] {
        // One run at a time across processes: the lock is held until the history
        // closes, across every stage of the run.
        if (history_) {
            recorded_before_ = history_->moves_recorded();
            history_->hold_run_lock();
        }
        // The folders being cleaned are held from here to the end of the run.
        hold_roots();
        refuse_duplicates_on_other_volumes();
        QStringList paths;
        if (!paths_to_move_) {
            auto found = discover_duplicate_paths();
            if (!found) {
                return;
            }
            stages_.complete(Stage::COMPARE);
            paths = std::move(*found);
        } else {
            paths = *paths_to_move_;
            if (sets_) {
                expect_from_sets(*sets_);
            }
        }
        total_files_ = paths.size();
        processed_files_ = 0;
        Q_EMIT status(QStringLiteral("Moving 0 / ") + group_thousands(total_files_) +
                      QStringLiteral(" duplicates…"));
        const std::int64_t moved = move_paths(paths);
        remove_unused_duplicates_folders();
        if (is_cancelled()) {
            return;
        }
        if (remove_empty_folders_ && !stopped_for_history_ && !stopped_for_open_files_) {
            Q_EMIT status(QStringLiteral("Removing empty folders..."));
            remove_empty_folders_below_roots();
        }
        stages_.finish();
        if (stopped_for_history_) {
            Q_EMIT status(QStringLiteral("Stopped — ") + QString::number(moved) +
                          QStringLiteral(" moved aside; the move history could not be written."));
        } else if (stopped_for_open_files_) {
            Q_EMIT status(QStringLiteral("Stopped — ") + QString::number(moved) +
                          QStringLiteral(" moved aside; the system lets Mervak open too few "
                                         "files at once for this run."));
        } else {
            Q_EMIT status(QStringLiteral("Done — ") + QString::number(moved) +
                          QStringLiteral(" moved aside."));
        }
        MoveDuplicatesResult result;
        result.moved = moved;
        result.failed_paths = failed_paths_;
        result.missing = missing_count_;
        result.remove_empty_folders = remove_empty_folders_;
        result.removed_folders = removed_folder_count_;
        result.skips = skips_;
        result.stopped_for_history = stopped_for_history_;
        result.stopped_for_open_files = stopped_for_open_files_;
        result.left_in_place = total_files_ - processed_files_;
        result.moves_recorded = moves_recorded();
        Q_EMIT job_finished(QVariant::fromValue(result));
    });
}

std::int64_t MoveDuplicatesWorker::moves_recorded() const {
    return history_ ? history_->moves_recorded() - recorded_before_ : 0;
}

QVariant MoveDuplicatesWorker::cancel_report() const {
    MoveDuplicatesResult report;
    report.moves_recorded = moves_recorded();
    return QVariant::fromValue(report);
}

} // namespace mervak
