#pragma once

// The folders a move, a revert or a copy works in, held open for the whole run:
// a root, a duplicates folder, the output folder. Everything inside is reached
// from the folder held, one real folder after the other and never through a
// link, and the check right before an act is made on the same held folder as
// the act itself: a folder swapped for another, or a link put in its place,
// never carries the act anywhere else.
//
// A held folder follows its folder wherever it is renamed to, so before a
// folder is acted in, `standing` checks that it is still where it was reached:
// its name in its held parent still shows it, looked at without following a
// link on the way (a link where the folder stood means it moved, wherever the
// link leads), up to the top, whose own path (or name in the folder it was
// reached from) still shows the folder held. A
// folder that moved is told (Standing) and its act is not made; only a rename
// in the instant between that check and the act itself still takes the act
// along, which no check can close on Linux (a held folder cannot be renamed on
// Windows).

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

// Whether a held folder is still where the run reached it.
enum class Standing {
    InPlace,  // every name on the way still shows the folder held
    Moved,    // a folder below the top moved: it is held no longer
    TopMoved, // the top itself, or the folder it was reached from, moved
};

class HeldFolders {
public:
    using Handle = std::shared_ptr<const platform::FolderHandle>;

    // How a held folder was reached: its parent and the name it had there.
    struct Spot {
        Handle folder;
        std::shared_ptr<const Spot> parent; // none: a top
        platform::path name;                // in the parent
        platform::path own_path;            // a top opened by its path: that path
        QString key;                        // below its tree's top; empty for a top
        // A top whose own path was a link when it was opened: that link is where
        // the user put it, and is followed; a link there later is no such place.
        bool own_path_link = false;
    };

    struct Reached {
        Reach kind = Reach::Missing;
        Handle folder;                    // when reached
        bool made = false;                // make(): the folder itself was made now
        std::error_code why;              // what the system answered, when not reached
        std::shared_ptr<const Spot> spot; // when reached
        bool ok() const { return kind == Reach::Folder; }
    };

    HeldFolders() = default;
    // Holds the open folder `top`, which the run names `shown`; nothing tells
    // where it should stand, so its own place is not checked.
    HeldFolders(platform::FolderHandle top, QString shown);
    // Holds `top`, opened as `name` of the top of `parent`, which stays its place.
    HeldFolders(platform::FolderHandle top, QString shown, const HeldFolders& parent,
                const platform::path& name);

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

    // Whether the folder `r` (reached from this tree) still stands where it was
    // reached. A folder below the top found moved is let go, with every folder
    // kept below it, so that the next reach finds what bears its name now. One
    // status call per held folder on the way, and one of the top's own path.
    // `act`: the folders already found in place for the same act (a file's
    // folder and the folder it goes into meet at the top), looked at once.
    struct ActChecks {
        std::vector<std::shared_ptr<const Spot>> in_place;
    };
    Standing standing(const Reached& r, ActChecks* act = nullptr);
    // The same for the top itself.
    Standing top_standing(ActChecks* act = nullptr);

    // Whether `parts` name a folder found moved since the run reached it, or one
    // below such a folder: what stands at that name now is not what the run
    // reached, and the files the run found there went with it.
    bool found_moved(const QStringList& parts) const;

    // Lets go of the folder that `parts` name and of every folder kept below it
    // (a folder about to be removed is held no longer).
    void forget(const QStringList& parts);
    // Lets go of every folder kept below the top.
    void forget_below();

private:
    using SpotPtr = std::shared_ptr<const Spot>;
    struct Kept {
        QString key;
        SpotPtr spot;
    };
    SpotPtr kept(const QString& key);
    SpotPtr keep(const QString& key, Handle folder, SpotPtr parent, platform::path name);
    // The deepest folder held on the way to `parts`, and how many parts it covers.
    std::pair<SpotPtr, qsizetype> nearest(const QStringList& parts);
    Reached refused(const std::error_code& ec, const QStringList& parts) const;
    Reached reached(SpotPtr spot, bool made) const;

    static constexpr std::size_t KEPT_FOLDERS = 16;

    Handle top_;
    SpotPtr top_spot_;
    QString shown_;
    std::vector<Kept> kept_;     // the most recently used last
    std::vector<QString> moved_; // keys of the folders found moved
};

// Why a file in a folder that moved since the run reached it is not taken.
inline const QString FOLDER_MOVED = QStringLiteral("its folder was moved since the run began");

// A name of an entry in the system's own form.
platform::path native_name(const QString& name);

// Writes the marker note into the held folder `dir` (shown as `shown_folder`)
// unless an entry of that name is there already; a failure is logged as a
// warning ("Could not write %1" with the note's path) and answered (nothing:
// the note went in, or something of its name is there).
std::error_code write_marker_at(const platform::FolderHandle& dir, const QString& shown_folder);

} // namespace mervak
