/*
 * Walks from a folder down its relative parts, asking each entry for its own status, and reports
 * what stands at the end or what blocks the way. make_way() starts and ends with that walk and
 * creates missing levels in between, so its answer comes from the disk, not from what it meant to
 * make.
 */
#include "gui/workers/rename_guard.h"

#include "platform/os_error.h"
#include "platform/path_rules.h"

namespace mervak {

namespace {

const PathRules& rules() {
    return PathRules::native();
}

bool is_real_folder(const platform::Status& st) {
    return st.type == platform::EntryType::Directory && !st.junction && !st.folder_link;
}

PlaceKind kind_of(const platform::Status& st) {
    // Tested before the type, since a junction or folder link may also report itself as a
    // directory.
    if (st.junction || st.folder_link || st.type == platform::EntryType::Symlink) {
        return PlaceKind::Link;
    }
    switch (st.type) {
    case platform::EntryType::Regular:
        return PlaceKind::RegularFile;
    case platform::EntryType::Directory:
        return PlaceKind::Folder;
    default:
        return PlaceKind::Other;
    }
}

// The entry's own status; false when nothing is there. Throws OsError otherwise.
bool own_status(const QString& path, platform::Status& st) {
    std::error_code ec;
    if (platform::fs().status(to_native_path(path), false, st, ec)) {
        return true;
    }
    if (platform::is_missing_path_error(ec)) {
        return false;
    }
    throw OsError(ec, to_native_path(path));
}

} // namespace

Place look_below(const QString& resolved_folder, const QStringList& relative) {
    Place place;
    if (relative.isEmpty()) {
        return place;
    }
    // Every part is checked before the disk is touched; one bad part leaves NotBelow and an empty
    // path.
    for (const QString& part : relative) {
        if (!is_entry_name(part)) {
            return place;
        }
    }
    const QString base = rules().normal_form(resolved_folder);
    // Filled in before the walk, so that a walk that stops early still names the full target.
    place.path = base;
    for (const QString& part : relative) {
        place.path = rules().join(place.path, part);
    }
    QString current = base;
    const qsizetype last = relative.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        current = rules().join(current, relative[i]);
        platform::Status st;
        if (!own_status(current, st)) {
            // The rest of the way is absent too: nothing stands at the place.
            place.kind = PlaceKind::Nothing;
            // For a/b, a missing `a` stops at i = 0 with last = 1: false. If only `b` is missing,
            // the way exists.
            place.way_exists = i == last;
            return place;
        }
        if (i < last) {
            if (is_real_folder(st)) {
                continue;
            }
            place.kind =
                kind_of(st) == PlaceKind::Link ? PlaceKind::LinkOnTheWay : PlaceKind::FileOnTheWay;
            return place;
        }
        place.kind = kind_of(st);
        place.status = st;
        place.way_exists = true;
    }
    return place;
}

Place make_way(const QString& resolved_folder, const QStringList& relative, bool with_place) {
    Place place = look_below(resolved_folder, relative);
    if (!place.is(PlaceKind::Nothing) || (place.way_exists && !with_place)) {
        return place;
    }
    QString current = rules().normal_form(resolved_folder);
    // For a/b/f this makes a and a/b, and f as well only with `with_place`.
    const qsizetype count = with_place ? relative.size() : relative.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
        current = rules().join(current, relative[i]);
        platform::Status st;
        if (own_status(current, st)) {
            if (is_real_folder(st)) {
                continue;
            }
            break; // the look below says what stands in the way
        }
        // One level, its parent being a real folder: nothing here follows a link.
        std::error_code ec;
        // An entry that appeared since the status above is no failure; the closing look tells what
        // it is.
        if (!platform::fs().create_directories(to_native_path(current), ec) &&
            !platform::is_exists_error(ec)) {
            throw OsError(ec, to_native_path(current));
        }
    }
    return look_below(resolved_folder, relative);
}

} // namespace mervak
