#pragma once

// The folders a run works on, locked for every profile and every user of the
// machine while the run lasts (kernel locks, let go when the process ends):
// exclusive for each folder the run changes, shared for each folder it only
// reads, and shared for every folder above any of them, so that a run inside
// another run's folder meets that run's lock. Taken when the run starts, all
// at once or none, each folder once; a run that cannot take them ends at once
// and changes nothing.

#include "platform/kernel_lock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace mervak {

class FolderLocks {
public:
    using Mode = platform::LockMode;

    struct Wanted {
        QString folder; // as the run names it
        Mode mode = Mode::Exclusive;
        // A folder that is gone is left out rather than refusing the run (the
        // recorded roots of a revert: nothing can be put back into one).
        bool may_be_missing = false;
    };
    struct Locked {
        QString path; // resolved
        Mode mode = Mode::Shared;
        platform::FileIdentity identity;
        bool wanted = false; // one of the run's own folders, not only above one
    };
    enum class Outcome { Taken, Busy, Failed };

    // The text a run ends with when another run holds a lock in the way (%1:
    // the folder).
    static const QString FOLDER_BUSY;
    // The text a run ends with when a folder cannot be locked (%1: the folder,
    // %2: the system's reason).
    static const QString FOLDER_UNLOCKABLE;

    FolderLocks();
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    // Takes every lock the wanted folders need, without waiting, in one order
    // that every run shares (so that of two runs in each other's way one goes
    // on), or none: what was taken is let go again. Locks held from an earlier
    // take are let go first. `refusal` gets the text the run ends with.
    Outcome take(const QList<Wanted>& wanted, QString* refusal = nullptr);
    void release();
    // The folders locked, in the order taken.
    const std::vector<Locked>& locked() const { return locked_; }
    // Whether the folder with this identity is held exclusively.
    bool holds_exclusive(const platform::FileIdentity& identity) const;
    // Whether the folder at `folder` (links followed) is held exclusively.
    bool holds_exclusive(const QString& folder) const;

    // The locks of a move run. The folders cleaned are changed. The reference
    // folders are only read, but their copies are what lets a file go aside:
    // while one run moves a file because a reference holds its copy, no other
    // run may move that copy, and one cleaning a folder inside the reference
    // holds only a shared lock on the reference itself. So they are exclusive too.
    static QList<Wanted> for_move(const QStringList& clean, const QStringList& reference);
    // The locks of a revert: its recorded roots are changed.
    static QList<Wanted> for_revert(const QStringList& roots);
    // The locks of a copy run: the output is changed, the sources and the
    // reference folders are read.
    static QList<Wanted> for_copy(const QStringList& sources, const QStringList& references,
                                  const QString& output);

private:
    std::vector<Locked> locked_;
    std::vector<std::unique_ptr<platform::KernelLock>> locks_;
};

} // namespace mervak
