#pragma once

// The folders a move, a revert or a copy works in, held open for the whole run:
// a root, a duplicates folder, the output folder. Everything inside is reached
// from the folder held, one real folder after the other and never through a
// link, and the check right before an act is made on the same held folder as
// the act itself: a folder swapped, renamed or removed meanwhile can only make
// the act fail, never carry it anywhere else.

#include "platform/folder_handle.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <system_error>
#include <vector>

namespace mervak {

// What stood where a folder was to be reached.
enum class Reach {
    Folder,     // reached: the folder is held
    Missing,    // a folder on the way, or the folder itself, is not there
    Link,       // a folder on the way (or the folder itself) is a link or a junction
    NotAFolder, // something else than a folder stands on the way
};

class HeldFolders {
public:
    using Handle = std::shared_ptr<const platform::FolderHandle>;

    struct Reached {
        Reach kind = Reach::Missing;
        Handle folder;       // when reached
        bool made = false;   // make(): the folder itself was made now
        std::error_code why; // what the system answered, when not reached
        bool ok() const { return kind == Reach::Folder; }
    };

    HeldFolders() = default;
    // Holds the open folder `top`, which the run names `shown`.
    HeldFolders(platform::FolderHandle top, QString shown);

    // Opens `folder` (links in its own path followed: that is where the user put
    // it) and holds it. Throws OsError.
    static HeldFolders open(const QString& folder);

    bool is_open() const { return top_ != nullptr; }
    const platform::FolderHandle& top() const { return *top_; }
    const Handle& top_handle() const { return top_; }
    // The held folder as the run names it, and a place below it so named.
    const QString& shown() const { return shown_; }
    QString shown_below(const QStringList& parts) const;

    // The folder that `parts` name below the top (none: the top itself). A few
    // of the folders reached stay open for the files that follow. Throws OsError
    // for a failure that is none of those Reach tells.
    Reached reach(const QStringList& parts);
    // The same, each missing folder on the way made (then opened from its
    // parent, never through a link).
    Reached make(const QStringList& parts);

    // Lets go of the folder that `parts` name and of every folder kept below it
    // (a folder about to be removed is held no longer).
    void forget(const QStringList& parts);
    // Lets go of every folder kept below the top.
    void forget_below();

private:
    struct Kept {
        QString key;
        Handle folder;
    };
    Handle kept(const QString& key);
    void keep(const QString& key, Handle folder);
    // The deepest folder held on the way to `parts`, and how many parts it covers.
    std::pair<Handle, qsizetype> nearest(const QStringList& parts);
    Reached refused(const std::error_code& ec, const QStringList& parts) const;

    static constexpr std::size_t KEPT_FOLDERS = 16;

    Handle top_;
    QString shown_;
    std::vector<Kept> kept_; // the most recently used last
};

// A name of an entry in the system's own form.
platform::path native_name(const QString& name);

// Writes the marker note into the held folder `dir` (shown as `shown_folder`)
// unless an entry of that name is there already; a failure is logged as a
// warning ("Could not write %1" with the note's path) and goes no further.
void write_marker_at(const platform::FolderHandle& dir, const QString& shown_folder);

} // namespace mervak
