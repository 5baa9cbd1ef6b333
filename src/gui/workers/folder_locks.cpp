#include "gui/workers/folder_locks.h"

#include "platform/path_roots.h"
#include "platform/path_rules.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.folder_locks")

using Mode = FolderLocks::Mode;
using native_path = std::filesystem::path;

// One folder to lock: the run's own (shown as the run names it) or one above.
struct Planned {
    native_path path;
    Mode mode = Mode::Shared;
    QString shown;
    bool wanted = false;
};

bool is_missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

QString reason_of(const std::error_code& ec) {
    return QString::fromStdString(ec.message());
}

void warn_not_locked(const QString& folder, const std::error_code& ec) {
    qCWarning(lc, "Could not lock %s (%s); runs of other profiles or users are not kept out of it",
              qUtf8Printable(folder), ec.message().c_str());
}

void plan_one(std::vector<Planned>& plan, const native_path& path, Mode mode, const QString& shown,
              bool wanted) {
    auto it = std::find_if(plan.begin(), plan.end(),
                           [&path](const Planned& p) { return p.path == path; });
    if (it == plan.end()) {
        plan.push_back(Planned{path, mode, shown, wanted});
        return;
    }
    if (mode == Mode::Exclusive) {
        it->mode = Mode::Exclusive;
    }
    if (wanted && !it->wanted) {
        it->wanted = true;
        it->shown = shown;
    }
}

} // namespace

const QString FolderLocks::FOLDER_BUSY =
    QStringLiteral("Another Mervak run is using the folder %1. Try again when it has finished.");
const QString FolderLocks::FOLDER_UNLOCKABLE =
    QStringLiteral("The folder %1 cannot be locked for this run: %2");

FolderLocks::FolderLocks() = default;

FolderLocks::~FolderLocks() = default;

void FolderLocks::release() {
    locks_.clear();
    locked_.clear();
}

FolderLocks::Outcome FolderLocks::take(const QList<Wanted>& wanted, QString* refusal) {
    release();
    auto refuse = [this, refusal](Outcome outcome, const QString& text) {
        release();
        if (refusal) {
            *refusal = text;
        }
        return outcome;
    };

    std::vector<Planned> plan;
    for (const Wanted& w : wanted) {
        std::error_code ec;
        const native_path resolved = platform::resolved_lock_path(to_native_path(w.folder), ec);
        if (ec) {
            if (w.may_be_missing && is_missing(ec)) {
                qCInfo(lc, "Not locked, as it is gone: %s", qUtf8Printable(w.folder));
                continue;
            }
            return refuse(Outcome::Failed, FOLDER_UNLOCKABLE.arg(w.folder, reason_of(ec)));
        }
        plan_one(plan, resolved, w.mode, w.folder, true);
        // Up to the root of its drive, share or volume: "\\server\" is no folder.
        for (const auto& text : platform::path_roots::folders_above(
                 std::basic_string_view<native_path::value_type>(resolved.native()),
                 platform::path_roots::NATIVE)) {
            const native_path above(text);
            plan_one(plan, above, Mode::Shared, from_native_path(above), false);
        }
    }
    // One order for every run: of two runs in each other's way, the one that
    // takes the first folder they share goes on.
    std::sort(plan.begin(), plan.end(),
              [](const Planned& a, const Planned& b) { return a.path.native() < b.path.native(); });

    for (const Planned& p : plan) {
        std::error_code ec;
        std::unique_ptr<platform::KernelLock> lock = platform::KernelLock::open_folder(p.path, ec);
        if (!lock) {
            if (!p.wanted) {
                // A folder above that this user may pass but not open (a share's
                // folders often are) leaves the run's own folders locked.
                warn_not_locked(p.shown, ec);
                continue;
            }
            return refuse(Outcome::Failed, FOLDER_UNLOCKABLE.arg(p.shown, reason_of(ec)));
        }
        // One folder reached by two paths (a bind mount) is locked once: two
        // locks of it would stand in each other's way.
        auto same = std::find_if(locked_.begin(), locked_.end(), [&lock](const Locked& l) {
            return l.identity == lock->identity();
        });
        platform::KernelLock* holder = lock.get();
        if (same != locked_.end()) {
            holder = locks_[static_cast<std::size_t>(same - locked_.begin())].get();
        }
        switch (holder->lock(p.mode, ec)) {
        case platform::KernelLock::Result::Taken:
            break;
        case platform::KernelLock::Result::Busy:
            qCInfo(lc, "Folder in use by another run: %s", qUtf8Printable(p.shown));
            return refuse(Outcome::Busy, FOLDER_BUSY.arg(p.shown));
        case platform::KernelLock::Result::Unsupported:
            warn_not_locked(p.shown, ec);
            continue;
        case platform::KernelLock::Result::Failed:
            return refuse(Outcome::Failed, FOLDER_UNLOCKABLE.arg(p.shown, reason_of(ec)));
        }
        if (same != locked_.end()) {
            same->mode = *holder->mode();
            same->wanted = same->wanted || p.wanted;
            continue;
        }
        locked_.push_back(Locked{from_native_path(p.path), p.mode, lock->identity(), p.wanted});
        locks_.push_back(std::move(lock));
    }
    return Outcome::Taken;
}

bool FolderLocks::holds_exclusive(const platform::FileIdentity& identity) const {
    return std::any_of(locked_.begin(), locked_.end(), [&identity](const Locked& l) {
        return l.mode == Mode::Exclusive && l.identity == identity;
    });
}

bool FolderLocks::holds_exclusive(const QString& folder) const {
    std::error_code ec;
    const native_path resolved = platform::resolved_lock_path(to_native_path(folder), ec);
    if (ec) {
        return false;
    }
    const std::unique_ptr<platform::KernelLock> opened =
        platform::KernelLock::open_folder(resolved, ec);
    return opened && holds_exclusive(opened->identity());
}

QList<FolderLocks::Wanted> FolderLocks::for_move(const QStringList& clean,
                                                 const QStringList& reference) {
    QList<Wanted> wanted;
    for (const QString& folder : clean) {
        wanted << Wanted{folder, Mode::Exclusive};
    }
    for (const QString& folder : reference) {
        wanted << Wanted{folder, Mode::Exclusive};
    }
    return wanted;
}

QList<FolderLocks::Wanted> FolderLocks::for_revert(const QStringList& roots) {
    QList<Wanted> wanted;
    for (const QString& folder : roots) {
        wanted << Wanted{folder, Mode::Exclusive, true};
    }
    return wanted;
}

QList<FolderLocks::Wanted> FolderLocks::for_copy(const QStringList& sources,
                                                 const QStringList& references,
                                                 const QString& output) {
    QList<Wanted> wanted;
    if (!output.isEmpty()) {
        wanted << Wanted{output, Mode::Exclusive};
    }
    for (const QString& folder : sources) {
        wanted << Wanted{folder, Mode::Shared};
    }
    for (const QString& folder : references) {
        wanted << Wanted{folder, Mode::Shared};
    }
    return wanted;
}

} // namespace mervak
