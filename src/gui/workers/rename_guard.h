#pragma once

// The one check before every rename that a move, a revert or a copy makes, and
// before every folder that one of them makes: a place is reached from the
// folder it belongs to, resolved (links in that folder's own path are the
// user's choice), one part after the other without following any link, and the
// caller learns what stands there. So a link put on the way since the folder
// was listed can never carry a file, or a new folder, anywhere else.

#include "platform/file_system.h"

#include <QString>
#include <QStringList>

namespace mervak {

// What stands at a place below a folder, looked at without following links.
enum class PlaceKind {
    Nothing,      // no entry there; what exists of the way is real folders
    RegularFile,  // a regular file
    Folder,       // a real folder
    Link,         // a symbolic link (or a junction) at the place itself
    Other,        // a pipe, a device, a socket
    LinkOnTheWay, // a folder on the way is a link or a junction
    FileOnTheWay, // an entry on the way is no folder
    NotBelow,     // the relative path is empty or holds an empty, "." or ".." part
};

struct Place {
    PlaceKind kind = PlaceKind::NotBelow;
    // The resolved folder joined with the relative parts: the path to act on.
    QString path;
    // The entry's own status, when one stands there.
    platform::Status status;
    // Whether every folder on the way exists already.
    bool way_exists = false;

    bool is(PlaceKind k) const { return kind == k; }
    // Whether an entry of any kind stands at the place itself.
    bool taken() const {
        return kind == PlaceKind::RegularFile || kind == PlaceKind::Folder ||
               kind == PlaceKind::Link || kind == PlaceKind::Other;
    }
};

// Looks at `resolved_folder` joined with `relative`. Throws OsError when a part
// cannot be looked at for another reason than its absence.
Place look_below(const QString& resolved_folder, const QStringList& relative);

// Makes every missing folder on the way (with `with_place`, the place itself
// too, as a folder), one at a time and never through a link, then looks at the
// place again. It stops where the way is not made of real folders, and the
// place it gives back then says why. Throws OsError when a folder cannot be made.
Place make_way(const QString& resolved_folder, const QStringList& relative,
               bool with_place = false);

} // namespace mervak
