#include "updates/installer_download.h"

#include "platform/download_storage.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/installer_launch.h"
#include "platform/kernel_lock.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "updates/https_client.h"
#include "utils/file_content_hash.h"
#include "utils/logging.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <memory>
#include <vector>

namespace mervak {

// The folder an installer is in, held open, and the lock on it while this
// process may still start the installer.
struct HeldUpdatesFolder {
    platform::FolderHandle folder;
    std::shared_ptr<platform::KernelLock> lock;
};

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.updates.installer_download")

// The program's local state folder ("Mervak"), as the platform layer answers it.
QString mervak_state_folder() {
    return from_native_path(platform::user_state_folder());
}

// Why the Updates folder's lock could not be had.
enum class LockTake { Taken, Busy, Unsupported, Failed };

// The lock on an Updates folder: one per folder and process, shared by every
// download, check and start of this process, so that they never stand in each
// other's way; another instance meets it and leaves the folder alone.
QMutex g_locks_mutex;
std::map<QString, std::weak_ptr<platform::KernelLock>> g_locks;

std::shared_ptr<platform::KernelLock> lock_updates_folder(const QString& folder, LockTake& take) {
    take = LockTake::Failed;
    platform::path resolved;
    try {
        resolved = platform::fs().resolve(to_native_path(folder));
    } catch (const std::exception&) {
        return nullptr;
    }
    const QString key = from_native_path(resolved);
    QMutexLocker lock(&g_locks_mutex);
    if (std::shared_ptr<platform::KernelLock> held = g_locks[key].lock()) {
        take = LockTake::Taken;
        return held;
    }
    std::error_code ec;
    std::unique_ptr<platform::KernelLock> opened = platform::KernelLock::open_folder(resolved, ec);
    if (!opened) {
        return nullptr;
    }
    switch (opened->lock(platform::LockMode::Exclusive, ec)) {
    case platform::KernelLock::Result::Taken: {
        std::shared_ptr<platform::KernelLock> shared(std::move(opened));
        g_locks[key] = shared;
        take = LockTake::Taken;
        return shared;
    }
    case platform::KernelLock::Result::Busy:
        take = LockTake::Busy;
        return nullptr;
    case platform::KernelLock::Result::Unsupported:
        take = LockTake::Unsupported;
        return nullptr;
    case platform::KernelLock::Result::Failed:
        break;
    }
    return nullptr;
}

// Installers this process verified, by path: the digest they had then, the
// folder they were verified in and their name there.
struct Verified {
    QString digest;
    std::shared_ptr<HeldUpdatesFolder> held;
    platform::path name;
};
QMutex g_verified_mutex;
QHash<QString, Verified> g_verified;

void remember_verified(const QString& path, Verified verified) {
    QMutexLocker lock(&g_verified_mutex);
    g_verified.insert(path, std::move(verified));
}

std::optional<Verified> verified_entry(const QString& path) {
    QMutexLocker lock(&g_verified_mutex);
    const auto it = g_verified.constFind(path);
    return it == g_verified.constEnd() ? std::nullopt : std::optional<Verified>(*it);
}

void forget_verified(const QString& path) {
    QMutexLocker lock(&g_verified_mutex);
    g_verified.remove(path);
}

void forget_all_verified() {
    QHash<QString, Verified> dropped;
    QMutexLocker lock(&g_verified_mutex);
    dropped.swap(g_verified); // their folders and locks go once the mutex is free
    lock.unlock();
}

// Whether the folder at `folder` (links not followed) is still the held one.
bool still_in_place(const platform::FolderHandle& held, const QString& folder) {
    platform::Status st;
    std::error_code ec;
    return held.is_open() && platform::fs().status(to_native_path(folder), false, st, ec) &&
           st.type == platform::EntryType::Directory && st.device == held.device() &&
           st.inode == held.inode() && st.inode_high == held.inode_high();
}

// The Updates folder held open: its parent reached by its path (links there
// are where the user put them), the Updates folder itself from the parent,
// never through a link or a junction.
platform::FolderHandle open_updates_folder(const QString& folder, std::error_code& ec) {
    const PathRules& rules = PathRules::native();
    const platform::FolderHandle parent =
        platform::fs().open_folder(to_native_path(rules.parent(folder)), ec);
    if (!parent.is_open()) {
        return {};
    }
    return platform::fs().open_folder_at(parent, to_native_path(rules.name(folder)), ec);
}

// Whether `lock` is on the folder `held`, not on one that was swapped in
// between the open and the lock.
bool locks_the_held_folder(const platform::KernelLock& lock, const platform::FolderHandle& held) {
    const std::optional<platform::FileIdentity> identity =
        platform::lock_identity_of(held.native());
    return identity && *identity == lock.identity();
}

// SHA-256 of everything left to read in `file`, in DOWNLOAD_CHUNK_SIZE reads.
QString sha256_of(platform::InputFile& file) {
    Sha256 h;
    std::vector<char> buffer(static_cast<std::size_t>(DOWNLOAD_CHUNK_SIZE));
    for (;;) {
        const std::size_t got = file.read(buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        h.update(buffer.data(), got);
    }
    return digest_to_hex(h.final());
}

// What the platform layer tells of a listed entry that decides how it goes.
struct EntryMarks {
    bool junction = false;    // a directory junction (Windows)
    bool folder_link = false; // a link that the system keeps as a folder entry
};

EntryMarks marks_of(const platform::DirEntry& entry) {
    if (entry.has_listing_flags) {
        return {entry.type == platform::EntryType::Directory && entry.junction,
                entry.type == platform::EntryType::Symlink && entry.folder_link};
    }
    platform::Status st;
    std::error_code ec;
    if (!platform::fs().entry_status(entry, false, st, ec)) {
        return {};
    }
    return {entry.type == platform::EntryType::Directory && st.junction,
            entry.type == platform::EntryType::Symlink && st.folder_link};
}

void remove_entry(const platform::DirEntry& entry, bool top_level);

// Removes a folder with everything in it; links and junctions inside are
// removed as themselves, never entered. Stops at the first failure (OsError).
void remove_tree(const platform::path& dir) {
    for (const platform::DirEntry& child : platform::fs().listing(dir)) {
        remove_entry(child, false);
    }
    std::error_code ec;
    if (!platform::fs().remove_directory(dir, ec)) {
        throw OsError(ec, dir);
    }
}

void remove_entry(const platform::DirEntry& entry, bool top_level) {
    const EntryMarks marks = marks_of(entry);
    std::error_code ec;
    bool removed = false;
    if (entry.type == platform::EntryType::Directory) {
        if (marks.junction) {
            if (top_level) {
                // A junction is no tree of ours to empty: it stays, named in the log.
                throw OsError(std::make_error_code(std::errc::operation_not_permitted),
                              entry.full_path);
            }
            removed = platform::fs().remove_directory(entry.full_path, ec); // the link alone
        } else {
            remove_tree(entry.full_path);
            return;
        }
    } else if (marks.folder_link) {
        removed = platform::fs().remove_directory(entry.full_path, ec); // a folder link itself
    } else {
        removed = platform::fs().remove_file(entry.full_path, ec);
    }
    if (!removed) {
        throw OsError(ec, entry.full_path);
    }
}

// Whether the updates folder is a link or a junction: emptied or written
// through, it would reach whatever folder it points at, never ours.
bool is_link_or_junction(const platform::path& folder) {
    platform::Status st;
    std::error_code ec;
    if (!platform::fs().status(folder, false, st, ec)) {
        return false;
    }
    return st.type == platform::EntryType::Symlink ||
           (st.type == platform::EntryType::Directory && st.junction);
}

DownloadAbortedError file_failure(const OsError& e) {
    return DownloadAbortedError(platform::is_out_of_space(e.code()) ? FailureKind::NO_SPACE
                                                                    : FailureKind::CANNOT_SAVE);
}

} // namespace

const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::NETWORK:
        return "NETWORK";
    case FailureKind::NO_SPACE:
        return "NO_SPACE";
    case FailureKind::CANNOT_SAVE:
        return "CANNOT_SAVE";
    case FailureKind::UNVERIFIED:
        return "UNVERIFIED";
    }
    return "UNKNOWN";
}

QString updates_folder() {
    return PathRules::native().join(mervak_state_folder(), QStringLiteral("Updates"));
}

QString drive_part(const QString& folder) {
    return PathRules::windows().split_drive(folder);
}

QString installer_file_name(const QString& version) {
    return QStringLiteral("Mervak-") + version + QStringLiteral("-Setup.exe");
}

void clear_updates_folder() {
    try {
        forget_all_verified();
        const platform::path folder = to_native_path(updates_folder());
        if (is_link_or_junction(folder)) {
            qCWarning(lc).noquote()
                << QStringLiteral("The Updates folder %1 is a link, not a folder of its own: "
                                  "nothing in it is removed")
                       .arg(updates_folder());
            return;
        }
        std::vector<platform::DirEntry> entries;
        try {
            entries = platform::fs().listing(folder);
        } catch (const std::exception&) {
            return; // a missing or unreadable folder is left alone
        }
        // Held while emptying; another instance that downloads, checks or starts
        // an installer there holds it, and its folder is passed over.
        LockTake take = LockTake::Failed;
        const std::shared_ptr<platform::KernelLock> lock =
            lock_updates_folder(updates_folder(), take);
        if (take == LockTake::Busy) {
            qCInfo(lc).noquote() << QStringLiteral(
                                        "The Updates folder %1 is in use by another instance of "
                                        "Mervak: it is left as it is")
                                        .arg(updates_folder());
            return;
        }
        for (const platform::DirEntry& entry : entries) {
            try {
                remove_entry(entry, true);
            } catch (const std::exception&) {
                qCInfo(lc).noquote()
                    << QStringLiteral("Could not remove %1 from the Updates folder")
                           .arg(from_native_path(entry.full_path));
            }
        }
    } catch (...) {
        // Emptying the folder is a courtesy; it never stops the caller.
    }
}

namespace {

// The folder of `path` held open (the Updates folder never through a link) and
// locked when it is the Updates folder; none when either fails.
std::shared_ptr<HeldUpdatesFolder> hold_folder_of(const QString& path) {
    const PathRules& rules = PathRules::native();
    const QString folder = rules.parent(path);
    auto held = std::make_shared<HeldUpdatesFolder>();
    std::error_code ec;
    if (rules.identity_key(folder) == rules.identity_key(updates_folder())) {
        held->folder = open_updates_folder(folder, ec);
        if (!held->folder.is_open()) {
            return nullptr;
        }
        LockTake take = LockTake::Failed;
        held->lock = lock_updates_folder(folder, take);
        if (take == LockTake::Busy || take == LockTake::Failed ||
            (held->lock && !locks_the_held_folder(*held->lock, held->folder))) {
            return nullptr;
        }
    } else {
        held->folder = platform::fs().open_folder(to_native_path(folder), ec);
        if (!held->folder.is_open()) {
            return nullptr;
        }
    }
    return held;
}

QString digest_at(const HeldUpdatesFolder& held, const platform::path& name) {
    platform::InputFile file(
        held.folder, name, platform::InputFile::Opening{.follow_links = false, .exclusive = true});
    return sha256_of(file);
}

} // namespace

bool verify_installer(const QString& path, const UpdateManifest& manifest) {
    try {
        const std::shared_ptr<HeldUpdatesFolder> held = hold_folder_of(path);
        if (!held) {
            return false;
        }
        const platform::path name = to_native_path(PathRules::native().name(path));
        const QString digest = digest_at(*held, name);
        if (digest != manifest.sha256) {
            return false;
        }
        remember_verified(path, Verified{digest, held, name});
        return true;
    } catch (...) {
        return false;
    }
}

bool launch_installer(const QString& path) {
    try {
        platform::ShellLauncher& shell = platform::shell_launcher();
        if (!shell.available()) {
            return false;
        }
        const std::optional<Verified> verified = verified_entry(path);
        if (!verified || !verified->held) {
            throw std::runtime_error("The file was not verified in this run: " +
                                     path.toStdString());
        }
        const QString folder = PathRules::native().parent(path);
        // Held from the last hashing until the shell has started it, so the file
        // that starts is the file that was checked, in the folder it was checked in.
        platform::InputFile held(
            verified->held->folder, verified->name,
            platform::InputFile::Opening{.follow_links = false, .exclusive = true});
        if (sha256_of(held) != verified->digest) {
            forget_verified(path);
            throw std::runtime_error("The installer changed after it was verified: " +
                                     path.toStdString());
        }
        if (!still_in_place(verified->held->folder, folder)) {
            forget_verified(path);
            throw std::runtime_error("The folder of the installer was moved or replaced after "
                                     "it was verified: " +
                                     folder.toStdString());
        }
        std::error_code ec;
        if (!shell.open_file(to_native_path(path), ec)) {
            throw OsError(ec, to_native_path(path));
        }
        return true;
    } catch (const std::exception& e) {
        log_failure(lc(), QStringLiteral("Could not start the installer"), e);
        return false;
    } catch (...) {
        qCCritical(lc, "Could not start the installer");
        return false;
    }
}

InstallerDownload::InstallerDownload(UpdateManifest manifest, std::function<bool()> is_cancelled,
                                     std::function<void(qint64, qint64)> on_progress,
                                     std::function<void()> on_verifying,
                                     std::chrono::milliseconds request_timeout)
    : manifest_(std::move(manifest)), is_cancelled_(std::move(is_cancelled)),
      on_progress_(std::move(on_progress)), on_verifying_(std::move(on_verifying)),
      request_timeout_(request_timeout), folder_(updates_folder()) {
    // Only a plain version goes into a file name: no separator, no "..".
    if (is_plain_version(manifest_.version)) {
        target_ = PathRules::native().join(folder_, installer_file_name(manifest_.version));
    }
}

DownloadFailure InstallerDownload::failure(FailureKind kind) const {
    return DownloadFailure{kind, done_bytes_, manifest_.size, drive_part(folder_), folder_};
}

DownloadOutcome InstallerDownload::run() {
    try {
        if (!manifest_is_well_formed(manifest_) || target_.isEmpty()) {
            // Only parse_manifest makes manifests; one that fails its own checks
            // here is a fault of ours, and nothing is fetched or written for it.
            qCCritical(lc).noquote()
                << QStringLiteral("Internal error: refusing to download for a manifest "
                                  "that did not pass its checks (version '%1')")
                       .arg(loggable(QStringView(manifest_.version)));
            throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
        }
        check_free_space();
        if (!stream_to_target()) {
            return std::monostate{};
        }
        on_verifying_();
        verify_target();
    } catch (const DownloadAbortedError& e) {
        delete_target();
        return failure(e.kind());
    } catch (...) {
        delete_target(); // whatever the failure, no unverified file stays behind
        throw;
    }
    if (is_cancelled_()) {
        delete_target();
        return std::monostate{};
    }
    remember_verified(target_, Verified{manifest_.sha256, held_,
                                        to_native_path(installer_file_name(manifest_.version))});
    return target_;
}

void InstallerDownload::check_free_space() {
    const platform::path folder = to_native_path(folder_);
    std::error_code ec;
    if (!platform::fs().create_directories(folder, ec)) {
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
    refuse_a_linked_folder();
    hold_the_folder();
    std::int64_t free_bytes = 0;
    if (!platform::download_storage().free_space(folder, free_bytes, ec)) {
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
    if (free_bytes < FREE_SPACE_MARGIN || free_bytes - FREE_SPACE_MARGIN < manifest_.size) {
        throw DownloadAbortedError(FailureKind::NO_SPACE);
    }
}

void InstallerDownload::refuse_a_linked_folder() const {
    if (is_link_or_junction(to_native_path(folder_))) {
        qCWarning(lc).noquote()
            << QStringLiteral("The Updates folder %1 is a link, not a folder of its own: the "
                              "update is not saved through it")
                   .arg(folder_);
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
}

void InstallerDownload::hold_the_folder() {
    auto held = std::make_shared<HeldUpdatesFolder>();
    std::error_code ec;
    held->folder = open_updates_folder(folder_, ec);
    if (!held->folder.is_open()) {
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
    LockTake take = LockTake::Failed;
    held->lock = lock_updates_folder(folder_, take);
    if (take == LockTake::Busy) {
        qCWarning(lc).noquote()
            << QStringLiteral("The Updates folder %1 is in use by another instance of Mervak: "
                              "the update is not saved there")
                   .arg(folder_);
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
    if (take == LockTake::Failed ||
        (held->lock && !locks_the_held_folder(*held->lock, held->folder))) {
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
    held_ = std::move(held);
}

bool InstallerDownload::stream_to_target() {
    const platform::path name = to_native_path(installer_file_name(manifest_.version));
    std::unique_ptr<platform::AppendFile> file;
    bool reported = false;
    std::chrono::steady_clock::time_point last_report;

    HttpsStreamHandlers handlers;
    handlers.on_response = [&](int) {
        // Made in the folder held since the space check, which must still be the
        // one its path shows.
        if (!still_in_place(held_->folder, folder_)) {
            qCWarning(lc).noquote()
                << QStringLiteral("The Updates folder %1 was moved or replaced during the "
                                  "download: the update is not saved")
                       .arg(folder_);
            throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
        }
        try {
            file = platform::download_storage().create_output_at(held_->folder, name);
        } catch (const OsError& e) {
            throw file_failure(e);
        }
    };
    handlers.on_chunk = [&](QByteArrayView chunk) {
        if (is_cancelled_()) {
            return false;
        }
        done_bytes_ += chunk.size();
        if (done_bytes_ > manifest_.size) {
            throw DownloadAbortedError(FailureKind::UNVERIFIED); // never written
        }
        if (!file) {
            throw std::logic_error("A body arrived before its answer");
        }
        try {
            file->write(std::string_view(chunk.data(), static_cast<std::size_t>(chunk.size())));
        } catch (const OsError& e) {
            throw file_failure(e);
        }
        const auto now = std::chrono::steady_clock::now();
        if (!reported || now - last_report >= PROGRESS_INTERVAL) {
            reported = true;
            last_report = now;
            on_progress_(done_bytes_, manifest_.size);
        }
        return true;
    };
    handlers.should_stop = is_cancelled_;

    const auto close_quietly = [&file] {
        try {
            if (file) {
                file->close();
            }
        } catch (...) {
            // the first failure is the one that counts
        }
    };
    try {
        https_stream(QUrl(manifest_.url), request_timeout_, manifest_.size, handlers);
    } catch (const HttpError&) {
        close_quietly();
        throw DownloadAbortedError(FailureKind::NETWORK);
    } catch (...) {
        close_quietly();
        throw;
    }
    if (file) {
        try {
            file->close();
        } catch (const OsError& e) {
            throw file_failure(e);
        }
    }

    if (is_cancelled_()) {
        delete_target();
        return false;
    }
    if (done_bytes_ < manifest_.size) {
        throw DownloadAbortedError(FailureKind::NETWORK);
    }
    on_progress_(done_bytes_, manifest_.size);
    return true;
}

void InstallerDownload::verify_target() {
    QString digest;
    try {
        digest = digest_at(*held_, to_native_path(installer_file_name(manifest_.version)));
    } catch (const std::exception&) {
        throw DownloadAbortedError(FailureKind::CANNOT_SAVE);
    }
    if (digest != manifest_.sha256) {
        throw DownloadAbortedError(FailureKind::UNVERIFIED);
    }
}

void InstallerDownload::delete_target() {
    // Only in the folder held: nothing was made anywhere else.
    if (target_.isEmpty() || !held_) {
        return;
    }
    std::error_code ec;
    if (!platform::fs().remove_file_at(
            held_->folder, to_native_path(installer_file_name(manifest_.version)), ec) &&
        !platform::is_missing_path_error(ec)) {
        qCWarning(lc).noquote() << QStringLiteral("Could not delete %1").arg(target_);
    }
}

} // namespace mervak
