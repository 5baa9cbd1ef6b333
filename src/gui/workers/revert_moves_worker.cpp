#include "gui/workers/revert_moves_worker.h"

#include "gui/workers/empty_folder_removal.h"
#include "gui/workers/folder_locks.h"
#include "gui/workers/held_folders.h"
#include "gui/workers/path_relation.h"
#include "move_history/run_lock.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/kernel_lock.h"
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

bool is_moved_file(const MovedFile& recorded, const platform::Status& now, bool stable_ids,
                   bool births_last) {
    const bool births = births_last && recorded.birth_ns != 0 && now.birth_ns != 0;
    const bool as_moved = now.size == recorded.size && now.mtime == recorded.mtime;
    if (!stable_ids) {
        return as_moved && (!births || now.birth_ns == recorded.birth_ns);
    }
    if (now.inode != recorded.inode || now.inode_high != recorded.inode_high) {
        return false;
    }
    return births ? now.birth_ns == recorded.birth_ns : as_moved;
}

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
const QString RevertMovesWorker::NOT_THE_LOCKED_FOLDER =
    QStringLiteral("the folder was replaced since the run began");
const QString RevertMovesWorker::NOT_THE_RUNS_FOLDER =
    QStringLiteral("the folder is not the one the run cleaned");

RevertMovesWorker::RevertMovesWorker(RunSummary summary) : listed(std::move(summary)) {
    record.path = listed->path;
    record.started = listed->started;
    record.roots = listed->roots;
    record.reverted = listed->reverted;
}

RevertMovesWorker::RevertMovesWorker(Run r) : record(std::move(r)) {}

void RevertMovesWorker::load_listed() {
    // Counted against the list, not kept: the records are read again one at a
    // time as they are put back.
    ListedRun loaded = load_listed_run(*listed, false);
    switch (loaded.state) {
    case ListedRun::State::Loaded:
        record = std::move(*loaded.run);
        listed_moves_ = listed->move_count;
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

void RevertMovesWorker::hold_roots() {
    if (held_roots_.size() == static_cast<std::size_t>(record.roots.size())) {
        return;
    }
    held_roots_.clear();
    held_roots_.resize(static_cast<std::size_t>(record.roots.size()));
    for (qsizetype r = 0; r < record.roots.size(); ++r) {
        HeldRoot& held = held_roots_[static_cast<std::size_t>(r)];
        try {
            held.root = HeldFolders::open(record.roots[r]);
        } catch (const OsError& e) {
            // That root's records fail; the other roots are put back all the same.
            held.failure = e.code();
            held.failure_text = exception_text(e);
        }
        if (held.root.is_open() && root_locks != nullptr) {
            const std::optional<platform::FileIdentity> id =
                platform::lock_identity_of(held.root.top().native());
            if (!id || !root_locks->holds_exclusive(*id)) {
                held.root = HeldFolders();
                held.failure = std::error_code(EBUSY, std::generic_category());
                held.failure_text = NOT_THE_LOCKED_FOLDER;
            }
        }
        // A volume that does not keep identities (FAT, exFAT) gives its files
        // new ones at every mount: the run file says so, and so does the volume.
        if (held.root.is_open()) {
            const std::optional<RootVolume> recorded_volume = record.root_volume(r);
            platform::VolumeKind now;
            std::error_code ec;
            const bool told = platform::fs().volume_kind_at(held.root.top(), now, ec);
            held.stable_ids =
                (!recorded_volume || recorded_volume->stable_ids) && (!told || now.stable_ids);
            // Birth times likewise (an overlay's are renewed by a rename).
            held.births_last =
                (!recorded_volume || recorded_volume->birth_times) && (!told || now.birth_times);
        }
        // The folder at the recorded name must be the one the run cleaned: one
        // made in its name since holds none of this run's files.
        const std::optional<std::uint64_t> recorded =
            r < record.root_ids.size() ? record.root_ids[r] : std::nullopt;
        if (held.root.is_open() && recorded && held.stable_ids &&
            (held.root.top().inode() != *recorded ||
             held.root.top().inode_high() != record.root_id_high(r))) {
            qCWarning(lc, "%s is not the folder the run cleaned; nothing is put back into it",
                      qUtf8Printable(record.roots[r]));
            held.root = HeldFolders();
            held.failure = std::error_code(EBUSY, std::generic_category());
            held.failure_text = NOT_THE_RUNS_FOLDER;
        }
    }
}

void RevertMovesWorker::for_each_move(const MoveFn& fn) {
    if (!listed_moves_) {
        for (qsizetype i = 0; i < record.moves.size(); ++i) {
            const auto& [source, destination] = record.moves[i];
            if (!fn(source, destination, record.moved_file(i))) {
                return;
            }
        }
        return;
    }
    RunRecordReader reader(record.path, true, false);
    RunRecord r;
    qsizetype seen = 0;
    // No more than the check counted: the numbers shown stay those of the list.
    while (seen < *listed_moves_ && reader.next(r)) {
        ++seen;
        if (!fn(r.first, r.second, r.moved)) {
            return;
        }
    }
}

void RevertMovesWorker::for_each_removed_folder(const std::function<void(const QString&)>& fn) {
    if (!listed_moves_) {
        for (const QString& folder : std::as_const(record.removed_folders)) {
            fn(folder);
        }
        return;
    }
    RunRecordReader reader(record.path, false, true);
    RunRecord r;
    while (reader.next(r)) {
        fn(r.first);
    }
}

std::optional<std::pair<qsizetype, QStringList>>
RevertMovesWorker::recorded_place_of(const QString& source, const QString& destination) const {
    for (qsizetype r = 0; r < record.roots.size(); ++r) {
        const QString& root = record.roots[r];
        const auto moved = relative_to_root(destination, duplicates_folder_of(root));
        if (!moved || moved->isEmpty() || moved->contains(QStringLiteral(".."))) {
            continue;
        }
        auto original = relative_to_root(source, root);
        if (original && same_parts(*original, *moved)) {
            return std::pair{r, std::move(*original)};
        }
    }
    return std::nullopt;
}

std::optional<qsizetype> RevertMovesWorker::recorded_root_of(const QString& source,
                                                             const QString& destination) const {
    if (auto place = recorded_place_of(source, destination)) {
        return place->first;
    }
    return std::nullopt;
}

QStringList RevertMovesWorker::below_root(qsizetype root_index, const QString& path) const {
    return relative_to_root(path, record.roots[root_index]).value_or(QStringList());
}

void RevertMovesWorker::note_destination(const QString& destination) {
    if (wrote_into_.size() != static_cast<std::size_t>(record.roots.size())) {
        wrote_into_.assign(static_cast<std::size_t>(record.roots.size()), 0);
    }
    for (qsizetype r = 0; r < record.roots.size(); ++r) {
        if (!wrote_into_[static_cast<std::size_t>(r)] &&
            relative_to_root(destination, duplicates_folder_of(record.roots[r]))) {
            wrote_into_[static_cast<std::size_t>(r)] = 1;
        }
    }
}

void RevertMovesWorker::restore_one(const QString& source, const QString& destination,
                                    const std::optional<MovedFile>& moved_file,
                                    RevertResult& counts) {
    auto fail = [&](const QString& reason) {
        ++counts.failed;
        log_failure(lc(), QStringLiteral("Could not restore %1").arg(source),
                    std::runtime_error(reason.toStdString()));
    };
    const auto place = recorded_place_of(source, destination);
    // The cleaning step tidies every duplicates folder a recorded destination
    // lies in, whatever became of its move.
    if (place && record.roots.size() == 1) {
        wrote_into_.assign(1, 1);
    } else {
        note_destination(destination);
    }
    if (!place) {
        fail(QStringLiteral("the record names no move into a duplicates folder of the run's "
                            "folders"));
        return;
    }
    const auto root = std::optional<qsizetype>(place->first);
    HeldRoot& held = held_roots_[static_cast<std::size_t>(*root)];
    if (!held.root.is_open()) {
        if (is_out_of_open_files(held.failure)) {
            throw OutOfOpenFiles(held.failure, to_native_path(record.roots[*root]));
        }
        if (platform::is_missing_path_error(held.failure) &&
            !platform::is_link_error(held.failure)) {
            ++counts.missing; // the folder is gone, and with it what was aside
        } else {
            fail(held.failure_text);
        }
        return;
    }
    // Both ends are reached from the held root without following a link, and
    // the rename acts between the very folders looked at.
    const QStringList& relative = place->second;
    const QString name = relative.last();
    const QStringList way = relative.mid(0, relative.size() - 1);
    const platform::path native = native_name(name);

    // Whether a file is the one the run moved, as far as its record tells.
    auto is_moved_file = [&moved_file, stable = held.stable_ids,
                          births = held.births_last](const platform::Status& st) {
        return !moved_file || mervak::is_moved_file(*moved_file, st, stable, births);
    };

    // The moved file, in the duplicates folder.
    enum class Moved { Nothing, File, Changed, Other };
    Moved moved = Moved::Nothing;
    HeldFolders::Handle moved_folder;
    HeldFolders::Reached moved_from;
    std::optional<platform::Status> at_destination;
    if (!held.duplicates_tried) {
        held.duplicates_tried = true;
        std::error_code ec;
        platform::FolderHandle h = platform::fs().open_folder_at(
            held.root.top(), native_name(QString::fromUtf16(DUPLICATES_FOLDER_NAME)), ec);
        if (h.is_open()) {
            held.duplicates =
                HeldFolders(std::move(h), duplicates_folder_of(held.root.shown()), held.root,
                            native_name(QString::fromUtf16(DUPLICATES_FOLDER_NAME)));
        } else {
            held.duplicates_failure = ec;
        }
    }
    if (held.duplicates.is_open()) {
        const HeldFolders::Reached from = held.duplicates.reach(way);
        if (from.kind == Reach::Link) {
            moved = Moved::Changed;
        } else if (from.ok()) {
            platform::Status st;
            std::error_code ec;
            if (platform::fs().status_at(*from.folder, native, st, ec)) {
                at_destination = st;
                moved = st.type != platform::EntryType::Regular ? Moved::Changed
                        : is_moved_file(st)                     ? Moved::File
                                                                : Moved::Other;
                moved_folder = from.folder;
                moved_from = from;
            } else if (!platform::is_missing_path_error(ec)) {
                throw OsError(ec, to_native_path(destination));
            }
        }
    } else if (platform::is_link_error(held.duplicates_failure)) {
        moved = Moved::Changed;
    } else if (!platform::is_missing_path_error(held.duplicates_failure) &&
               !platform::is_not_a_folder_error(held.duplicates_failure)) {
        throw OsError(held.duplicates_failure, to_native_path(destination));
    }

    // The original place.
    const HeldFolders::Reached at = held.root.reach(way);
    std::optional<platform::Status> at_original;
    auto original_taken = [&] {
        if (!at.ok()) {
            return false;
        }
        platform::Status st;
        std::error_code ec;
        if (platform::fs().status_at(*at.folder, native, st, ec)) {
            at_original = st;
            return true;
        }
        if (!platform::is_missing_path_error(ec)) {
            throw OsError(ec, to_native_path(source));
        }
        return false;
    };
    auto occupied = [&] {
        ++counts.occupied;
        Q_EMIT live_status(QStringLiteral("Original occupied, left in place: ") + source);
    };

    if (moved == Moved::Nothing) {
        // Nothing to put back. With the file at its place it never left (a run
        // that stopped between its record and its rename) or is back already;
        // another file there says nothing of where the moved one went.
        if (original_taken() &&
            (!moved_file ||
             (at_original->type == platform::EntryType::Regular && is_moved_file(*at_original)))) {
            ++counts.in_place;
        } else {
            ++counts.missing;
        }
        return;
    }
    if (moved == Moved::Other && moved_file && moved_file->placeholder_ns != 0 &&
        may_be_placeholder(*at_destination, moved_file->placeholder_ns) && original_taken() &&
        at_original->type == platform::EntryType::Regular && is_moved_file(*at_original)) {
        // The move was killed between its placeholder and the rename over it:
        // the file never left, and the empty file aside is the run's own.
        if (remove_placeholder(*moved_folder, native, *at_destination, destination)) {
            ++counts.in_place;
            return;
        }
    }
    if (moved == Moved::Other) {
        // Another file took its place, or it changed since: neither is put
        // back over what the run moved, nor removed.
        ++counts.other_file;
        Q_EMIT live_status(QStringLiteral("Not the file this run moved, left in place: ") +
                           destination);
        return;
    }
    if (moved == Moved::Changed) {
        fail(DUPLICATES_CHANGED); // a link, a folder, or a link on the way
        return;
    }
    if (at.kind == Reach::Link) {
        fail(ORIGINAL_IS_LINK);
        return;
    }
    try {
        HeldFolders::Reached to = at.ok() ? at : held.root.make(way);
        HeldFolders::ActChecks act;
        // Both folders must still stand where the record names them: the file
        // in a duplicates folder that moved is not where the record says, and
        // an original folder that moved is made again in its place.
        for (int tries = 0;; ++tries) {
            if (to.kind == Reach::Link) {
                fail(ORIGINAL_IS_LINK);
                return;
            }
            if (!to.ok()) {
                throw OsError(ENOTDIR, to_native_path(rules().parent(source)));
            }
            const Standing standing = held.root.standing(to, &act);
            if (standing == Standing::InPlace) {
                break;
            }
            if (standing == Standing::TopMoved || tries == 2) {
                fail(FOLDER_MOVED);
                return;
            }
            to = held.root.make(way);
        }
        if (const Standing standing = held.duplicates.standing(moved_from, &act);
            standing != Standing::InPlace) {
            if (standing == Standing::TopMoved) {
                held.duplicates = HeldFolders(); // looked for again by its name
                held.duplicates_tried = false;
            }
            ++counts.missing;
            return;
        }
        // The rename never replaces: anything at the original place, of any
        // kind, keeps it, and the file stays aside; only a placeholder an
        // earlier revert of this run left there goes first.
        std::error_code ec;
        bool renamed = rename_back(*moved_folder, native, *to.folder, source, ec);
        if (!renamed && platform::is_exists_error(ec) &&
            clear_left_placeholder(*to.folder, native, source)) {
            renamed = rename_back(*moved_folder, native, *to.folder, source, ec);
        }
        if (!renamed) {
            if (platform::is_exists_error(ec)) {
                occupied();
                return;
            }
            throw OsError(ec, to_native_path(destination));
        }
        ++restored_;
    } catch (const std::system_error& e) {
        if (is_out_of_open_files(e.code())) {
            throw; // every move after it would fail alike
        }
        ++counts.failed;
        log_failure(lc(), QStringLiteral("Could not restore %1").arg(source), e);
    }
}

bool RevertMovesWorker::rename_back(const platform::FolderHandle& from, const platform::path& name,
                                    const platform::FolderHandle& to, const QString& source,
                                    std::error_code& ec) {
    // Where the rename takes the original's name with a placeholder, the run
    // file says so before it exists, and no longer once the rename is over.
    if (!placeholders_) {
        placeholders_ = std::make_unique<PlaceholderRecorder>(record.path);
    }
    bool asked = false;
    const platform::PlaceholderNotice notice([this, &asked, &source] {
        asked = true;
        return placeholders_->record(source);
    });
    const bool renamed = platform::fs().rename_at(from, name, to, name, ec);
    if (asked) {
        placeholders_->take_back();
    }
    return renamed;
}

bool RevertMovesWorker::clear_left_placeholder(const platform::FolderHandle& folder,
                                               const platform::path& name, const QString& source) {
    platform::Status there;
    std::error_code ec;
    if (!platform::fs().status_at(folder, name, there, ec) ||
        there.type != platform::EntryType::Regular || there.size != 0) {
        return false;
    }
    if (!left_placeholders_) {
        left_placeholders_.emplace();
        try {
            for (const RecordedPlaceholder& p : read_placeholder_records(record.path)) {
                left_placeholders_->insert(rules().comparison_key(p.place), p.made_ns);
            }
        } catch (const std::system_error& e) {
            log_failure(lc(), QStringLiteral("Could not read %1").arg(record.path), e);
        }
    }
    const QString key = rules().comparison_key(source);
    for (auto it = left_placeholders_->constFind(key);
         it != left_placeholders_->cend() && it.key() == key; ++it) {
        if (may_be_placeholder(there, it.value())) {
            return remove_placeholder(folder, name, there, source);
        }
    }
    return false;
}

bool RevertMovesWorker::remove_placeholder(const platform::FolderHandle& folder,
                                           const platform::path& name,
                                           const platform::Status& there, const QString& shown) {
    if (!remove_placeholder_at(folder, name, there)) {
        return false;
    }
    qCInfo(lc, "Removed the placeholder a stopped run left: %s", qUtf8Printable(shown));
    return true;
}

RevertResult RevertMovesWorker::restore_files() {
    hold_roots();
    RevertResult counts;
    const std::int64_t n =
        listed_moves_ ? *listed_moves_ : static_cast<std::int64_t>(record.moves.size());
    wrote_into_.assign(static_cast<std::size_t>(record.roots.size()), 0);
    std::int64_t i = 0;
    for_each_move([&](const QString& source, const QString& destination,
                      const std::optional<MovedFile>& moved) {
        if (is_cancelled()) {
            return false;
        }
        ++i;
        try {
            restore_one(source, destination, moved, counts);
        } catch (const std::system_error& e) {
            if (is_out_of_open_files(e.code())) {
                // The revert says so once and stops: this move and the ones
                // after it stay aside, to be put back by a later revert.
                counts.stopped_for_open_files = true;
                qCWarning(lc, "Stopped: no more files may be opened (%s) at %s",
                          e.code().message().c_str(), qUtf8Printable(source));
                return false;
            }
            // A place that could not even be looked at.
            ++counts.failed;
            log_failure(lc(), QStringLiteral("Could not restore %1").arg(source), e);
        }
        // The count goes out with the first move, the last, and whenever the
        // percent rises: a run of a million moves does not send a million texts.
        const int before = stages_.last_percent();
        stages_.report(Stage::PROCESS, i, n);
        if (i == 1 || i >= n || stages_.last_percent() > before) {
            Q_EMIT live_status(QStringLiteral("Restoring ") + group_thousands(i) +
                               QStringLiteral(" / ") + group_thousands(n) +
                               QStringLiteral(" files…"));
        }
        return true;
    });
    if (placeholders_) {
        placeholders_->close();
    }
    counts.restored = restored_;
    return counts;
}

std::int64_t RevertMovesWorker::recreate_folders() {
    hold_roots();
    std::int64_t count = 0;
    for_each_removed_folder([&](const QString& folder) {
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
            return;
        }
        HeldRoot& held = held_roots_[static_cast<std::size_t>(*root)];
        if (!held.root.is_open() && platform::is_missing_path_error(held.failure) &&
            !platform::is_link_error(held.failure)) {
            // A root gone since the run is made again, as the folders it held,
            // and then held like any other.
            const QString& path = record.roots[*root];
            std::error_code ec;
            if (platform::fs().create_directories(to_native_path(path), ec)) {
                try {
                    held.root = HeldFolders::open(path);
                } catch (const OsError& e) {
                    held.failure = e.code();
                    held.failure_text = exception_text(e);
                }
            }
        }
        if (!held.root.is_open()) {
            if (held.failure_text == NOT_THE_RUNS_FOLDER) {
                folders_left_out_ = true;
            }
            fail(std::runtime_error(held.failure_text.toStdString()));
            return;
        }
        try {
            // Made in the held root one real folder after the other, then opened
            // from its parent: never through a link.
            const QStringList relative = below_root(*root, folder);
            const QStringList way = relative.mid(0, relative.size() - 1);
            HeldFolders::Reached parent = held.root.reach(way);
            // Made where the record names it: a folder on the way that moved
            // is let go and looked for again by its name.
            if (const Standing standing = held.root.standing(parent);
                standing == Standing::TopMoved) {
                fail(std::runtime_error(FOLDER_MOVED.toStdString()));
                return;
            } else if (standing == Standing::Moved) {
                parent = held.root.reach(way);
            }
            if (parent.kind == Reach::Link) {
                fail(std::runtime_error(ORIGINAL_IS_LINK.toStdString()));
                return;
            }
            if (parent.kind == Reach::NotAFolder) {
                fail(OsError(ENOTDIR, to_native_path(folder)));
                return;
            }
            if (parent.ok()) {
                platform::Status st;
                std::error_code ec;
                if (platform::fs().status_at(*parent.folder, native_name(relative.last()), st,
                                             ec)) {
                    return; // something is there already
                }
                if (!platform::is_missing_path_error(ec)) {
                    throw OsError(ec, to_native_path(folder));
                }
            }
            const HeldFolders::Reached made = held.root.make(relative);
            if (made.ok()) {
                if (made.made) {
                    ++count;
                }
            } else if (made.kind == Reach::Link) {
                fail(std::runtime_error(ORIGINAL_IS_LINK.toStdString()));
            } else {
                fail(OsError(ENOTDIR, to_native_path(folder)));
            }
        } catch (const std::system_error& e) {
            fail(e);
        }
    });
    return count;
}

std::vector<qsizetype> RevertMovesWorker::written_roots() {
    hold_roots();
    if (wrote_into_.size() != static_cast<std::size_t>(record.roots.size())) {
        wrote_into_.assign(static_cast<std::size_t>(record.roots.size()), 0);
        for_each_move(
            [this](const QString&, const QString& destination, const std::optional<MovedFile>&) {
                note_destination(destination);
                return true;
            });
    }
    // One duplicates folder once, however its root was written.
    std::vector<qsizetype> out;
    QSet<QString> seen;
    for (qsizetype r = 0; r < record.roots.size(); ++r) {
        const HeldRoot& held = held_roots_[static_cast<std::size_t>(r)];
        if (!wrote_into_[static_cast<std::size_t>(r)] || !held.root.is_open()) {
            continue; // a root that cannot be opened names no folder to clean
        }
        const QString key = QString::number(held.root.top().device()) + u':' +
                            QString::number(held.root.top().inode()) + u':' +
                            QString::number(held.root.top().inode_high());
        if (!seen.contains(key)) {
            seen.insert(key);
            out.push_back(r);
        }
    }
    return out;
}

QStringList RevertMovesWorker::duplicates_folders() {
    QStringList out;
    for (const qsizetype r : written_roots()) {
        out << duplicates_folder_of(held_roots_[static_cast<std::size_t>(r)].root.shown());
    }
    return out;
}

std::int64_t RevertMovesWorker::clean_duplicates_folder(HeldRoot& held) {
    const QString dup_name = QString::fromUtf16(DUPLICATES_FOLDER_NAME);
    const QString folder = duplicates_folder_of(held.root.shown());
    // Let go of what the restore held in it, so that it may go.
    held.duplicates = HeldFolders();
    held.duplicates_tried = false;
    // Only a real folder that holds our note is ours to tidy: anything else at
    // that name (a link, a folder of the user's) is left as it is.
    std::error_code ec;
    platform::FolderHandle h =
        platform::fs().open_folder_at(held.root.top(), native_name(dup_name), ec);
    if (!h.is_open()) {
        return 0;
    }
    HeldFolders duplicates(std::move(h), folder);
    platform::Status note;
    if (!platform::fs().status_at(duplicates.top(),
                                  native_name(QString::fromUtf16(MARKER_FILE_NAME)), note, ec) ||
        note.type != platform::EntryType::Regular) {
        return 0;
    }
    std::int64_t count = delete_empty_subdirectories(duplicates).size();
    duplicates = HeldFolders(); // it goes by its name in the held root
    try {
        if (remove_folder_if_empty(held.root, {dup_name})) {
            ++count;
        }
    } catch (const std::system_error&) {
        qCInfo(lc, "Could not remove the emptied duplicates folder %s", qUtf8Printable(folder));
    }
    return count;
}

std::int64_t RevertMovesWorker::remove_emptied_duplicates_folders() {
    std::int64_t count = 0;
    for (const qsizetype r : written_roots()) {
        count += clean_duplicates_folder(held_roots_[static_cast<std::size_t>(r)]);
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
        // Checked under the lock, so that no run of ours changes the file meanwhile.
        if (listed) {
            load_listed();
        }
        // The recorded roots are held from here to the end of the revert.
        held_roots_.clear();
        hold_roots();
        RevertResult result = restore_files();
        if (is_cancelled()) {
            return;
        }
        if (result.stopped_for_open_files) {
            stages_.finish();
            Q_EMIT status(QStringLiteral("Stopped \u2014 ") + group_thousands(result.restored) +
                          QStringLiteral(" files restored; the system lets Mervak open too few "
                                         "files at once for this run."));
            Q_EMIT job_finished(QVariant::fromValue(result));
            return;
        }
        result.folders = recreate_folders();
        result.cleaned = remove_emptied_duplicates_folders();
        result.unreadable = record.unreadable_records;
        if (result.unreadable != 0) {
            qCWarning(lc, "%lld records of %s could not be read; the run stays unmarked",
                      static_cast<long long>(result.unreadable), qUtf8Printable(record.path));
        }
        // A revert that left files behind stays in the list, to be tried again:
        // the mark never claims a file back that is still aside.
        if (result.failed == 0 && result.occupied == 0 && result.other_file == 0 &&
            result.unreadable == 0 && !folders_left_out_) {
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
