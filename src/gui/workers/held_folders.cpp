/*
 * Keeps handles open to folders below one top folder and opens or creates deeper ones relative to
 * the nearest handle held, so a full path is not resolved again for each step. `reach` and `make`
 * take the longest held prefix of a list of names, open what is left from there and store the
 * result in a small table ordered by recent use. Each spot points to the spot it was opened from,
 * which lets `standing` climb to the top and compare each name with the folder held. A folder that
 * no longer matches is noted in `moved_` and dropped from the table with everything below it;
 * `found_moved` later answers from that note alone.
 */
#include "gui/workers/held_folders.h"

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/process_memory.h"
#include "utils/logging.h"
#include "utils/scan_filters.h"

#include <QLoggingCategory>

#include <algorithm>
#include <iterator>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.held_folders")

const PathRules& rules() {
    return PathRules::native();
}

// Names never hold a separator, so the joined names name one folder.
QString key_of(const QStringList& parts, qsizetype count) {
    QString key;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0) {
            key += u'/';
        }
        key += parts[i];
    }
    return key;
}

// Takes the half-open range [from, to): {a, b, c} from 1 to 3 gives b/c.
platform::path relative_path(const QStringList& parts, qsizetype from, qsizetype to) {
    platform::path out;
    for (qsizetype i = from; i < to; ++i) {
        out /= native_name(parts[i]);
    }
    return out;
}

} // namespace

platform::path native_name(const QString& name) {
    return to_native_path(name);
}

// With neither a parent nor a path of its own, this top cannot be checked, and `standing` ends
// there with InPlace. `top_spot_` copies `top_`, so `top_` has to be initialised first.
HeldFolders::HeldFolders(platform::FolderHandle top, QString shown)
    : top_(std::make_shared<const platform::FolderHandle>(std::move(top))),
      top_spot_(std::make_shared<const Spot>(Spot{top_, nullptr, {}, {}, {}})),
      shown_(std::move(shown)) {}

// Hangs this top under another tree's top, so `standing` climbs on into that tree. The shared
// parent spot keeps that folder's handle open even after `parent` is gone. `name` must not be
// empty, because `name_shows` steps past its first element.
HeldFolders::HeldFolders(platform::FolderHandle top, QString shown, const HeldFolders& parent,
                         const platform::path& name)
    : top_(std::make_shared<const platform::FolderHandle>(std::move(top))),
      top_spot_(std::make_shared<const Spot>(Spot{top_, parent.top_spot_, name, {}, {}})),
      shown_(std::move(shown)) {}

// Throws when the folder cannot be opened. The spot set by the constructor is replaced by one with
// the folder's path, which gives `standing` something to compare the top with.
HeldFolders HeldFolders::open(const QString& folder) {
    std::error_code ec;
    const QString shown = rules().normal_form(folder);
    const auto native = to_native_path(shown);
    platform::FolderHandle h = platform::fs().open_folder(native, ec);
    if (!h.is_open()) {
        throw OsError(ec, native);
    }
    // Its own path is followed later only where it was a link now: a folder
    // moved away and a link put in its place is not where the run found it.
    platform::Status own;
    std::error_code own_ec;
    const bool own_link = platform::fs().status(native, false, own, own_ec) &&
                          own.type == platform::EntryType::Symlink;
    HeldFolders out(std::move(h), shown);
    out.top_spot_ = std::make_shared<const Spot>(Spot{out.top_, nullptr, {}, native, {}, own_link});
    return out;
}

QString HeldFolders::shown_below(const QStringList& parts) const {
    QString out = shown_;
    for (const QString& part : parts) {
        out = rules().join(out, part);
    }
    return out;
}

// A hit moves to the back, so the front of `kept_` is the entry unused for longest and the one
// `keep` drops first.
HeldFolders::SpotPtr HeldFolders::kept(const QString& key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->key == key) {
            Kept found = std::move(*it);
            kept_.erase(it);
            kept_.push_back(std::move(found));
            return kept_.back().spot;
        }
    }
    return nullptr;
}

HeldFolders::SpotPtr HeldFolders::keep(const QString& key, Handle folder, SpotPtr parent,
                                       platform::path name) {
    // One entry per key: a folder opened again replaces the spot held before.
    std::erase_if(kept_, [&key](const Kept& k) { return k.key == key; });
    // Fewer where the process may open few files: a run holds several trees
    // beside its locks, its history and the files it reads.
    const auto room = static_cast<std::size_t>(std::clamp<long>(
        (platform::open_file_limit() - 64) / 32, 1, static_cast<long>(KEPT_FOLDERS)));
    while (kept_.size() >= room) {
        // Dropping an entry closes its handle only if nobody else shares it: a spot opened from
        // it, or a result already returned, keeps it open.
        kept_.erase(kept_.begin());
    }
    auto spot = std::make_shared<const Spot>(
        Spot{std::move(folder), std::move(parent), std::move(name), {}, key});
    kept_.push_back(Kept{key, spot});
    return spot;
}

// Tries the longest prefix first. For {a, b, c} with a and a/b held it returns the spot of a/b and
// 2; with none held, the top and 0.
std::pair<HeldFolders::SpotPtr, qsizetype> HeldFolders::nearest(const QStringList& parts) {
    for (qsizetype n = parts.size(); n > 0; --n) {
        if (SpotPtr s = kept(key_of(parts, n))) {
            return {s, n};
        }
    }
    return {top_spot_, 0};
}

// Sorts a failed open: a link, a non-folder or a missing path is an ordinary answer for the
// caller, while any other error is thrown with the path of `parts`.
HeldFolders::Reached HeldFolders::refused(const std::error_code& ec,
                                          const QStringList& parts) const {
    Reached r;
    r.why = ec;
    if (platform::is_link_error(ec)) {
        r.kind = Reach::Link;
    } else if (platform::is_not_a_folder_error(ec)) {
        r.kind = Reach::NotAFolder;
    } else if (platform::is_missing_path_error(ec)) {
        r.kind = Reach::Missing;
    } else {
        throw OsError(ec, to_native_path(shown_below(parts)));
    }
    return r;
}

// The result carries its spot, so `standing` can still climb from it after the table has dropped
// the entry.
HeldFolders::Reached HeldFolders::reached(SpotPtr spot, bool made) const {
    Handle folder = spot->folder;
    return Reached{Reach::Folder, std::move(folder), made, {}, std::move(spot)};
}

HeldFolders::Reached HeldFolders::reach(const QStringList& parts) {
    if (parts.isEmpty()) {
        return reached(top_spot_, false);
    }
    auto [from, covered] = nearest(parts);
    if (covered == parts.size()) {
        return reached(from, false);
    }
    std::error_code ec;
    // What is left may be several names, opened in one step. With only a held, a/b/c is opened as
    // b/c from a, and a/b gets no spot of its own; the new spot's name is then b/c.
    const platform::path rest = relative_path(parts, covered, parts.size());
    platform::FolderHandle h = platform::fs().open_folder_at(*from->folder, rest, ec);
    if (!h.is_open()) {
        return refused(ec, parts);
    }
    auto held = std::make_shared<const platform::FolderHandle>(std::move(h));
    return reached(keep(key_of(parts, parts.size()), std::move(held), from, rest), false);
}

// Goes one name at a time, unlike `reach`, because each missing folder is made in the handle of
// the one above. Folders already made stay when a later name is refused or throws.
HeldFolders::Reached HeldFolders::make(const QStringList& parts) {
    if (parts.isEmpty()) {
        return reached(top_spot_, false);
    }
    auto [current, covered] = nearest(parts);
    bool made = false;
    for (qsizetype i = covered; i < parts.size(); ++i) {
        const platform::path name = native_name(parts[i]);
        std::error_code ec;
        platform::FolderHandle next = platform::fs().open_folder_at(*current->folder, name, ec);
        // Reset for each name, so the result tells whether the last folder was made, not one on
        // the way to it.
        made = false;
        if (!next.is_open() && !platform::is_link_error(ec) &&
            !platform::is_not_a_folder_error(ec) && platform::is_missing_path_error(ec)) {
            // Made in the folder held, then opened from it as any other.
            std::error_code made_ec;
            if (platform::fs().make_folder_at(*current->folder, name, made_ec)) {
                made = true;
            } else if (!platform::is_exists_error(made_ec)) {
                throw OsError(made_ec, to_native_path(shown_below(parts.mid(0, i + 1))));
            }
            next = platform::fs().open_folder_at(*current->folder, name, ec);
        }
        if (!next.is_open()) {
            return refused(ec, parts.mid(0, i + 1));
        }
        current =
            keep(key_of(parts, i + 1),
                 std::make_shared<const platform::FolderHandle>(std::move(next)), current, name);
    }
    return reached(std::move(current), made);
}

namespace {

// Compares identity, not names: another folder put under the same name has a different inode and
// does not match.
bool shows(const platform::Status& st, const platform::FolderHandle& held) {
    return st.type == platform::EntryType::Directory && st.device == held.device() &&
           st.inode == held.inode() && st.inode_high == held.inode_high();
}

// Whether `name` (one or more names) of `parent` is the folder `held`, no link
// on the way followed: one held folder reached by several names at once is
// looked at through each, never through a link where one of them stood.
bool name_shows(const platform::FolderHandle& parent, const platform::path& name,
                const platform::FolderHandle& held) {
    std::error_code ec;
    // A single name needs only a status. Several are opened instead and compared through the new
    // handle.
    if (std::next(name.begin()) == name.end()) {
        platform::Status st;
        return platform::fs().status_at(parent, name, st, ec) && shows(st, held);
    }
    const platform::FolderHandle there = platform::fs().open_folder_at(parent, name, ec);
    return there.is_open() && there.device() == held.device() && there.inode() == held.inode() &&
           there.inode_high() == held.inode_high();
}

} // namespace

// Climbs from the folder to its top and stops at the first spot out of place. A lookup that fails
// counts as out of place too, whatever the error.
Standing HeldFolders::standing(const Reached& r, ActChecks* act) {
    if (!r.ok() || !r.spot) {
        return Standing::InPlace; // nothing held to look at
    }
    // From the folder up, as each was reached: a name that no longer shows the
    // very folder held means it moved (or went), and with it all below.
    for (SpotPtr s = r.spot; s != nullptr; s = s->parent) {
        if (act != nullptr &&
            std::find(act->in_place.begin(), act->in_place.end(), s) != act->in_place.end()) {
            return Standing::InPlace; // it, and all above it, looked at already
        }
        bool in_place = false;
        if (s->parent) {
            in_place = name_shows(*s->parent->folder, s->name, *s->folder);
        } else if (!s->own_path.empty()) {
            platform::Status st;
            std::error_code ec;
            in_place = platform::fs().status(s->own_path, s->own_path_link, st, ec) &&
                       shows(st, *s->folder);
        } else {
            break; // a top that nothing places
        }
        if (in_place) {
            if (act != nullptr) {
                act->in_place.push_back(s);
            }
            continue;
        }
        // An empty key marks a top, this tree's or one it hangs under. Nothing is forgotten or
        // noted in `moved_` then.
        if (s->key.isEmpty()) {
            return Standing::TopMoved;
        }
        qCInfo(lc, "A folder moved since the run reached it: %s",
               qUtf8Printable(shown_below(s->key.split(u'/'))));
        if (std::find(moved_.begin(), moved_.end(), s->key) == moved_.end()) {
            moved_.push_back(s->key);
        }
        // The key is split back into the names it was joined from; spots below go too, since they
        // were reached through this folder.
        forget(s->key.split(u'/'));
        return Standing::Moved;
    }
    return Standing::InPlace;
}

// Asks the record only, not the disk. With "a/b" noted, "a/b" and "a/b/c" match but "a/bc" does
// not. The index stays in range because equal keys are settled first, leaving `key` longer than
// `m`.
bool HeldFolders::found_moved(const QStringList& parts) const {
    if (moved_.empty() || parts.isEmpty()) {
        return false;
    }
    const QString key = key_of(parts, parts.size());
    return std::any_of(moved_.begin(), moved_.end(), [&key](const QString& m) {
        return key == m || (key.startsWith(m) && key[m.size()] == u'/');
    });
}

Standing HeldFolders::top_standing(ActChecks* act) {
    return is_open() ? standing(reached(top_spot_, false), act) : Standing::InPlace;
}

// No names means everything below the top; the top itself stays held. The record in `moved_` is
// left as it is.
void HeldFolders::forget(const QStringList& parts) {
    if (parts.isEmpty()) {
        forget_below();
        return;
    }
    const QString key = key_of(parts, parts.size());
    // The added separator keeps a sibling such as "a/bc" when "a/b" is forgotten.
    const QString below = key + u'/';
    std::erase_if(kept_, [&](const Kept& k) { return k.key == key || k.key.startsWith(below); });
}

void HeldFolders::forget_below() {
    kept_.clear();
}

// Returns an empty error both when the note was written and when the name was already taken. A
// failure is logged and returned, not thrown; `shown_folder` serves only the message, as the write
// goes through `dir`.
std::error_code write_marker_at(const platform::FolderHandle& dir, const QString& shown_folder) {
    const QByteArray& bytes = marker_note_bytes();
    const QString name = QString::fromUtf16(MARKER_FILE_NAME);
    std::error_code ec;
    // Exclusive create: an existing note, edited or not, or anything else of that
    // name (a dangling link included) stays as it is.
    const auto result = platform::fs().write_new_file_at(
        dir, native_name(name), bytes.constData(), static_cast<std::size_t>(bytes.size()), ec);
    if (result == platform::CreateResult::Failed) {
        const QString note = rules().join(shown_folder, name);
        log_failure_as_warning(lc(), QStringLiteral("Could not write %1").arg(note),
                               OsError(ec, to_native_path(note)));
        return ec;
    }
    return {};
}

} // namespace mervak
