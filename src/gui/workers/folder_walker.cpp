#include "gui/workers/folder_walker.h"

#include "platform/path_rules.h"

#include <algorithm>

namespace mervak {

namespace {

const PathRules& rules() {
    return PathRules::native();
}

// The comparison form of a resolved path (letter case ignored where the system does).
QString resolved_key(const QString& path) {
    const auto resolved = platform::fs().resolve(to_native_path(path));
    return rules().comparison_key(rules().normal_form(from_native_path(resolved)));
}

// Whether `folder` holds the marker note; a test that fails counts as no.
bool holds_marker(const QString& folder) {
    try {
        return is_mervak_duplicates_folder(folder);
    } catch (const OsError&) {
        return false;
    }
}

EntryIdentity identity_of(const platform::Status& st) {
    return {st.device, st.inode};
}

// A folder entry's identity, from the listing or from one status read (a folder
// holding a mounted volume reads as that volume's root); unknown when it fails.
EntryIdentity folder_identity(const platform::DirEntry& entry) {
    if (entry.has_status) {
        return identity_of(entry.status);
    }
    platform::Status st;
    std::error_code ec;
    return platform::fs().entry_status(entry, true, st, ec) ? identity_of(st) : EntryIdentity{};
}

} // namespace

SubfolderVerdict judge_subfolder(const platform::DirEntry& entry, const QString& name,
                                 const QString& path, bool include_hidden) {
    if (entry.is_symlink() || is_directory_junction(entry)) {
        return SubfolderVerdict::LinkOrJunction;
    }
    if (!include_hidden && is_hidden_entry(name, entry)) {
        return SubfolderVerdict::Hidden;
    }
    if (holds_marker(path)) {
        return SubfolderVerdict::DuplicatesFolder;
    }
    if (!is_valid_utf8(entry.name) || !is_entry_name(name)) {
        // Nothing below a name that has no text form could be named again, and a
        // name that reads as no entry would lead back into the folder it is in.
        return SubfolderVerdict::NoTextForm;
    }
    return SubfolderVerdict::Enter;
}

FolderWalker::FolderWalker(Options options)
    : skips_(options.skips), should_cancel_(std::move(options.should_cancel)),
      include_hidden_(options.include_hidden), use_ignore_list_(options.use_ignore_list) {}

std::vector<FolderWalker::Pending> FolderWalker::distinct_roots(const QStringList& roots) {
    std::vector<Pending> kept;
    QSet<QString> seen;
    EntryIdentities identities;
    for (const QString& root : roots) {
        QString key = resolved_key(root);
        if (seen.contains(key)) {
            continue; // the first written form wins
        }
        // One folder reached by two paths (a bind mount) is walked once too.
        platform::Status st;
        std::error_code ec;
        EntryIdentity id;
        if (platform::fs().status(to_native_path(root), true, st, ec) &&
            st.type == platform::EntryType::Directory) {
            id = identity_of(st);
            if (id.known() && !identities.insert(id).second) {
                continue;
            }
        }
        seen.insert(key);
        kept.push_back({rules().normal_form(root), std::move(key), id});
    }
    picked_roots_ = seen.size() >= 2 ? seen : QSet<QString>();
    if (picked_roots_.isEmpty()) {
        for (Pending& p : kept) {
            p.resolved.clear(); // one root: nothing below it is ever compared
        }
    }
    return kept;
}

std::optional<std::vector<platform::DirEntry>> FolderWalker::entries_of(const QString& folder) {
    try {
        // Read while the folder is open: each file's status, to tell a name met
        // before, and each folder's, to tell a folder met before.
        return platform::fs().list_directory_with_sizes(to_native_path(folder));
    } catch (const OsError&) {
        skips_->unopened_folders.append(folder);
        return std::nullopt;
    }
}

bool FolderWalker::is_folder(const platform::DirEntry& entry, platform::Status& followed,
                             bool& followed_ok) {
    followed_ok = false;
    switch (entry.type) {
    case platform::EntryType::Directory:
        return true;
    case platform::EntryType::Symlink: {
        std::error_code ec;
        followed_ok = platform::fs().entry_status(entry, true, followed, ec);
        return followed_ok && followed.type == platform::EntryType::Directory;
    }
    default:
        return false;
    }
}

std::vector<FolderWalker::Pending>
FolderWalker::folders_to_enter(const Pending& folder,
                               const std::vector<const platform::DirEntry*>& subs,
                               EntryIdentities& met) {
    std::vector<Pending> out;
    for (const platform::DirEntry* e : subs) {
        if (e->is_symlink()) {
            continue;
        }
        const QString name = from_native_name(e->name);
        const QString path = rules().join(folder.path, name);
        // A folder that is no link resolves to its parent's resolved path and its
        // own name, so another picked root is told without asking the system.
        QString resolved;
        if (!picked_roots_.isEmpty()) {
            resolved = rules().comparison_key(rules().join(folder.resolved, name));
            if (picked_roots_.contains(resolved)) {
                continue; // left to that root's own walk
            }
        }
        // Met already, under another path: a root, or a folder of this walk.
        if (const EntryIdentity id = folder_identity(*e); id.known() && !met.insert(id).second) {
            continue;
        }
        switch (judge_subfolder(*e, name, path, include_hidden_)) {
        case SubfolderVerdict::Enter:
            out.push_back({path, std::move(resolved), {}});
            break;
        case SubfolderVerdict::LinkOrJunction:
            break;
        case SubfolderVerdict::Hidden:
            ++skips_->hidden_items;
            break;
        case SubfolderVerdict::DuplicatesFolder:
            skips_->mervak_folders.append(path);
            break;
        case SubfolderVerdict::NoTextForm:
            skips_->unopened_folders.append(path);
            break;
        }
    }
    return out;
}

bool FolderWalker::is_collected(const platform::DirEntry& entry, const QString& name) {
    if (is_marker_file_name(name)) {
        return false;
    }
    if (use_ignore_list_ && is_ignored_file_name(name, DEFAULT_IGNORE_LIST)) {
        ++skips_->ignored_files;
        return false;
    }
    if (!include_hidden_ && is_hidden_entry(name, entry)) {
        ++skips_->hidden_items;
        return false;
    }
    return true;
}

bool FolderWalker::Walk::first_time_listed(const platform::DirEntry& e,
                                           const platform::Status& followed, bool followed_ok) {
    last_has_status_ = false;
    if (e.is_symlink()) {
        if (!followed_ok) {
            return true; // a dangling link: nothing to be the same as
        }
        last_status_ = followed;
    } else if (e.type == platform::EntryType::Regular) {
        if (e.has_status) {
            last_status_ = e.status;
        } else {
            std::error_code ec;
            if (!platform::fs().entry_status(e, false, last_status_, ec)) {
                return true; // gone since the listing: the record will say so
            }
        }
    } else {
        return true; // no regular file: nothing to compare, nothing to count twice
    }
    last_has_status_ = true;
    const EntryIdentity id = identity_of(last_status_);
    if (!id.known() || last_status_.type != platform::EntryType::Regular) {
        return true;
    }
    if (e.is_symlink()) {
        // A file the walk listed already, or reached through another link.
        return !names_.contains(id) && link_targets_.insert(id).second;
    }
    // A file of one name has no other path to it; only those of several are kept.
    if (last_status_.links > 1) {
        return names_.insert(id).second;
    }
    return true;
}

std::optional<QString> FolderWalker::Walk::next() {
    if (ended_) {
        return std::nullopt;
    }
    FolderWalker& w = *walker_;
    if (!started_) {
        started_ = true;
        roots_ = w.distinct_roots(given_roots_);
        given_roots_.clear();
        for (const Pending& root : roots_) {
            if (root.identity.known()) {
                folders_.insert(root.identity);
            }
        }
    }
    platform::Status followed;
    for (;;) {
        if (in_listing_) {
            while (position_ < entries_.size()) {
                const platform::DirEntry& e = entries_[position_++];
                bool followed_ok = false;
                if (is_folder(e, followed, followed_ok)) {
                    subfolders_.push_back(&e);
                    continue;
                }
                if (w.cancelled()) {
                    ended_ = true;
                    return std::nullopt;
                }
                const QString name = from_native_name(e.name);
                if (!w.is_collected(e, name) || !first_time_listed(e, followed, followed_ok)) {
                    continue;
                }
                last_was_link_ = e.is_symlink();
                return rules().join(folder_.path, name);
            }
            std::vector<Pending> enter = w.folders_to_enter(folder_, subfolders_, folders_);
            for (auto it = enter.rbegin(); it != enter.rend(); ++it) {
                stack_.push_back(std::move(*it));
            }
            subfolders_.clear();
            entries_.clear();
            in_listing_ = false;
        }
        bool is_root = false;
        if (stack_.empty()) {
            if (next_root_ >= static_cast<qsizetype>(roots_.size())) {
                ended_ = true;
                return std::nullopt;
            }
            stack_.push_back(roots_[static_cast<std::size_t>(next_root_++)]);
            is_root = true;
        }
        folder_ = std::move(stack_.back());
        stack_.pop_back();
        if (w.cancelled()) {
            ended_ = true;
            return std::nullopt;
        }
        // A duplicates folder is never listed, a root included: what lies in it
        // was moved aside and stands for no copy of anything.
        if (is_root && holds_marker(folder_.path)) {
            w.skips_->mervak_folders.append(folder_.path);
            continue;
        }
        auto listing = w.entries_of(folder_.path);
        if (!listing) {
            continue;
        }
        ++w.directories_walked;
        entries_ = std::move(*listing);
        position_ = 0;
        in_listing_ = true;
    }
}

} // namespace mervak
