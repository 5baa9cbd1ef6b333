#include "gui/workers/empty_folder_removal.h"

#include "gui/workers/folder_walker.h"
#include "gui/workers/held_folders.h"

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/scan_filters.h"

#include <QLoggingCategory>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.empty_folder_removal")

const PathRules& rules() {
    return PathRules::native();
}

const std::string& marker_native_name() {
    static const std::string name = QString::fromUtf16(MARKER_FILE_NAME).toStdString();
    return name;
}

// The longest form an unedited note can take: every line end as CR LF.
qsizetype longest_marker_size() {
    return marker_note_bytes().size();
}

QString marker_name() {
    return QString::fromUtf16(MARKER_FILE_NAME);
}

// One folder of a walk: the names from the top of the tree, and its shown path.
struct Visited {
    QStringList parts;
    QString shown;
};

// The walk below the held top: each folder before the folders below it, in
// listing order. Only the folders on the way down are held at a time.
std::vector<Visited> walk(HeldFolders& tree, bool include_hidden) {
    std::vector<Visited> out;
    platform::Status top_status;
    std::error_code top_error;
    if (!platform::fs().folder_status(tree.top(), top_status, top_error)) {
        return out;
    }
    // The program's own folders (its history, log, updates, settings) are never
    // tidied, wherever they lie.
    const EntryIdentities own = own_folder_identities();
    if (own.count({top_status.device, top_status.inode})) {
        return out;
    }
    struct Frame {
        HeldFolders::Handle folder;
        Visited place;
        std::vector<QString> subfolders;
        std::size_t next = 0;
    };
    // Lists a folder reached and keeps the subfolders a listing would enter;
    // false when it cannot be listed (it is then left out, with all below it).
    auto enter = [&](HeldFolders::Handle folder, Visited place, std::vector<Frame>& stack) {
        std::vector<platform::DirEntry> entries;
        try {
            entries = platform::fs().list_folder(*folder);
        } catch (const std::system_error&) {
            return;
        }
        out.push_back(place);
        Frame frame{std::move(folder), std::move(place), {}, 0};
        for (const auto& e : entries) {
            // Links are not followed: only real folders are entered, by the same
            // rules as a listing of the tree.
            if (e.type != platform::EntryType::Directory) {
                continue;
            }
            const QString name = from_native_name(e.name);
            const QString path = rules().join(frame.place.shown, name);
            if (judge_subfolder(e, name, path, include_hidden) == SubfolderVerdict::Enter) {
                frame.subfolders.push_back(name);
            }
        }
        stack.push_back(std::move(frame));
    };
    std::vector<Frame> stack;
    enter(tree.top_handle(), Visited{{}, tree.shown()}, stack);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.subfolders.size()) {
            stack.pop_back();
            continue;
        }
        const QString name = frame.subfolders[frame.next++];
        std::error_code ec;
        platform::FolderHandle child =
            platform::fs().open_folder_at(*frame.folder, native_name(name), ec);
        if (!child.is_open()) {
            continue; // swapped for a link, or gone, since the listing
        }
        // Another file system mounted below the top is not entered, as a listing
        // never enters a junction.
        platform::Status st;
        if (!platform::fs().folder_status(child, st, ec) || st.device != top_status.device ||
            own.count({st.device, st.inode})) {
            continue;
        }
        Visited place{frame.place.parts + QStringList{name}, rules().join(frame.place.shown, name)};
        enter(std::make_shared<const platform::FolderHandle>(std::move(child)), std::move(place),
              stack);
    }
    return out;
}

} // namespace

QStringList folders_to_tidy(const QString& root, bool include_hidden) {
    QStringList out;
    HeldFolders tree;
    try {
        tree = HeldFolders::open(root);
    } catch (const std::system_error&) {
        return out; // a root that cannot be opened is not listed either
    }
    for (const Visited& v : walk(tree, include_hidden)) {
        out << v.shown;
    }
    return out;
}

bool holds_only_the_untouched_marker(const platform::FolderHandle& folder,
                                     const std::vector<std::string>& entry_names) {
    if (entry_names.size() != 1 || entry_names.front() != marker_native_name()) {
        return false;
    }
    const qsizetype limit = longest_marker_size();
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    // Read from the held folder, never through a link, and never waiting on a pipe.
    platform::InputFile in(folder, native_name(marker_name()),
                           platform::InputFile::Opening{.follow_links = false});
    const std::size_t got = in.read_full(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (static_cast<qsizetype>(got) > limit) {
        return false; // longer than any unedited form
    }
    bytes.truncate(static_cast<qsizetype>(got));
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return false; // an editor's byte-order mark is an edit
    }
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text == MARKER_TEXT;
}

namespace {

enum class Removal { Removed, Kept, Stopped };

// One folder, reached from its held parent: kept when anything but an unedited
// note is in it; stopped, with nothing changed, when the scope says no right
// before the removal.
Removal remove_if_empty(HeldFolders& tree, const QStringList& parts, const QString& shown,
                        const RemovalScope& scope) {
    const auto native_shown = to_native_path(shown);
    const QStringList parent_parts = parts.mid(0, parts.size() - 1);
    const HeldFolders::Reached parent = tree.reach(parent_parts);
    if (!parent.ok()) {
        throw OsError(parent.why, to_native_path(rules().parent(shown)));
    }
    const platform::path name = native_name(parts.last());
    std::error_code ec;
    platform::FolderHandle folder = platform::fs().open_folder_at(*parent.folder, name, ec);
    if (!folder.is_open()) {
        throw OsError(ec, native_shown);
    }
    std::vector<std::string> names;
    for (const auto& e : platform::fs().list_folder(folder)) {
        names.push_back(e.name);
    }
    if (!names.empty() && !holds_only_the_untouched_marker(folder, names)) {
        return Removal::Kept;
    }
    platform::Status own;
    if (!platform::fs().folder_status(folder, own, ec)) {
        throw OsError(ec, native_shown);
    }
    // The folder still bears its name in its parent, and the parent stands where
    // it was reached: else the folder is not where the record of its removal
    // would say, and what is there stays.
    bool moved = false;
    auto in_place = [&] {
        platform::Status now;
        std::error_code look;
        moved = !platform::fs().status_at(*parent.folder, name, now, look) ||
                now.type != platform::EntryType::Directory || now.device != own.device ||
                now.inode != own.inode || now.inode_high != own.inode_high ||
                tree.standing(parent) != Standing::InPlace;
        return !moved;
    };
    if (!in_place()) {
        return Removal::Kept;
    }
    if (scope.may_remove && !scope.may_remove(shown)) {
        return Removal::Stopped;
    }
    auto fail = [&](const OsError& e) {
        if (scope.not_removed) {
            scope.not_removed(shown);
        }
        throw e;
    };
    bool note_deleted = false;
    if (!names.empty()) {
        if (platform::fs().remove_file_at(folder, native_name(marker_name()), ec)) {
            note_deleted = true;
        } else if (!platform::is_missing_path_error(ec)) {
            fail(OsError(ec, to_native_path(rules().join(shown, marker_name()))));
        }
    }
    // Held no longer: a folder is removed by its name in the held parent.
    tree.forget(parts);
    folder.close();
    // Looked at again right before the removal, after whatever came between (a
    // record written, a pause): a folder moved meanwhile is not removed.
    moved = false;
    if (!platform::fs().remove_folder_at(*parent.folder, name, ec, in_place)) {
        const std::error_code failure = ec;
        if (note_deleted) {
            // The folder stays, so its note must too: without it the moved copies
            // inside would be offered as duplicates again.
            // Only into the folder itself: what took its name since is another.
            platform::FolderHandle again = platform::fs().open_folder_at(*parent.folder, name, ec);
            platform::Status st;
            if (again.is_open() && platform::fs().folder_status(again, st, ec) &&
                st.device == own.device && st.inode == own.inode &&
                st.inode_high == own.inode_high) {
                write_marker_at(again, shown);
            }
        }
        if (moved) {
            if (scope.not_removed) {
                scope.not_removed(shown);
            }
            return Removal::Kept;
        }
        fail(OsError(failure, native_shown));
    }
    return Removal::Removed;
}

// Opens the parent of `folder` and names the folder below it.
std::pair<HeldFolders, QString> parent_and_name(const QString& folder) {
    const QString normal = rules().normal_form(folder);
    return {HeldFolders::open(rules().parent(normal)), rules().name(normal)};
}

} // namespace

bool remove_folder_if_empty(HeldFolders& tree, const QStringList& parts) {
    return remove_if_empty(tree, parts, tree.shown_below(parts), RemovalScope{}) ==
           Removal::Removed;
}

bool remove_folder_if_empty(const QString& folder) {
    auto [parent, name] = parent_and_name(folder);
    return remove_if_empty(parent, QStringList{name}, rules().normal_form(folder),
                           RemovalScope{}) == Removal::Removed;
}

QStringList delete_empty_subdirectories(HeldFolders& tree, const RemovalScope& scope) {
    const std::vector<Visited> folders = walk(tree, scope.include_hidden);
    QStringList removed;
    // Backwards through a top-down walk: every folder after all folders below it.
    for (std::size_t i = folders.size(); i-- > 1;) {
        const Visited& folder = folders[i];
        Removal outcome = Removal::Kept;
        try {
            outcome = remove_if_empty(tree, folder.parts, folder.shown, scope);
        } catch (const std::system_error&) {
            qCInfo(lc, "Could not remove empty directory %s", qUtf8Printable(folder.shown));
        }
        if (outcome == Removal::Stopped) {
            break;
        }
        if (outcome == Removal::Removed) {
            removed << folder.shown;
            if (scope.removed && !scope.removed(folder.shown)) {
                break;
            }
        }
    }
    return removed;
}

QStringList delete_empty_subdirectories(const QString& path, const RemovalScope& scope) {
    HeldFolders tree;
    try {
        tree = HeldFolders::open(path);
    } catch (const std::system_error&) {
        return {}; // a root that cannot be opened has nothing to tidy
    }
    return delete_empty_subdirectories(tree, scope);
}

} // namespace mervak
