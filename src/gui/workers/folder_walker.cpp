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

} // namespace

FolderWalker::FolderWalker(Options options)
    : skips_(options.skips), should_cancel_(std::move(options.should_cancel)),
      include_hidden_(options.include_hidden), use_ignore_list_(options.use_ignore_list) {}

QStringList FolderWalker::_distinct_roots(const QStringList& roots) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& root : roots) {
        const QString key = resolved_key(root);
        if (seen.contains(key)) {
            continue; // the first written form wins
        }
        seen.insert(key);
        kept.append(rules().normal_form(root));
    }
    picked_roots_ = seen.size() >= 2 ? seen : QSet<QString>();
    return kept;
}

std::optional<std::vector<platform::DirEntry>> FolderWalker::_entries_of(const QString& folder) {
    try {
        return platform::fs().list_directory(to_native_path(folder));
    } catch (const OsError&) {
        skips_->unopened_folders.append(folder);
        return std::nullopt;
    }
}

bool FolderWalker::_is_folder(const platform::DirEntry& entry) {
    switch (entry.type) {
    case platform::EntryType::Directory:
        return true;
    case platform::EntryType::Symlink: {
        platform::Status st;
        std::error_code ec;
        return platform::fs().entry_status(entry, true, st, ec) &&
               st.type == platform::EntryType::Directory;
    }
    default:
        return false;
    }
}

bool FolderWalker::_is_other_picked_root(const QString& folder) const {
    if (picked_roots_.isEmpty()) {
        return false;
    }
    return picked_roots_.contains(resolved_key(folder));
}

bool FolderWalker::_holds_marker(const QString& folder) {
    try {
        return is_mervak_duplicates_folder(folder);
    } catch (const OsError&) {
        return false;
    }
}

std::vector<QString>
FolderWalker::_folders_to_enter(const QString& folder,
                                const std::vector<const platform::DirEntry*>& subs) {
    std::vector<QString> out;
    for (const platform::DirEntry* e : subs) {
        const QString name = from_native_name(e->name);
        const QString path = rules().join(folder, name);
        if (e->is_symlink() || _is_other_picked_root(path) || is_directory_junction(*e)) {
            continue;
        }
        if (!include_hidden_ && is_hidden_entry(name, *e)) {
            ++skips_->hidden_items;
            continue;
        }
        if (_holds_marker(path)) {
            skips_->mervak_folders.append(path);
            continue;
        }
        if (!is_valid_utf8(e->name) || !is_entry_name(name)) {
            // Nothing below a name that has no text form could be named again, and
            // a name that reads as no entry would lead back into this folder.
            skips_->unopened_folders.append(path);
            continue;
        }
        out.push_back(path);
    }
    return out;
}

bool FolderWalker::_is_collected(const platform::DirEntry& entry, const QString& name) {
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

std::optional<QString> FolderWalker::Walk::next() {
    if (ended_) {
        return std::nullopt;
    }
    FolderWalker& w = *walker_;
    if (!started_) {
        started_ = true;
        roots_ = w._distinct_roots(roots_);
    }
    for (;;) {
        if (in_listing_) {
            while (position_ < entries_.size()) {
                const platform::DirEntry& e = entries_[position_++];
                if (_is_folder(e)) {
                    subfolders_.push_back(&e);
                    continue;
                }
                if (w.cancelled()) {
                    ended_ = true;
                    return std::nullopt;
                }
                const QString name = from_native_name(e.name);
                if (w._is_collected(e, name)) {
                    last_was_link_ = e.is_symlink();
                    return rules().join(folder_, name);
                }
            }
            std::vector<QString> enter = w._folders_to_enter(folder_, subfolders_);
            for (auto it = enter.rbegin(); it != enter.rend(); ++it) {
                stack_.push_back(std::move(*it));
            }
            subfolders_.clear();
            entries_.clear();
            in_listing_ = false;
        }
        if (stack_.empty()) {
            if (next_root_ >= roots_.size()) {
                ended_ = true;
                return std::nullopt;
            }
            stack_.push_back(roots_[next_root_++]);
        }
        folder_ = std::move(stack_.back());
        stack_.pop_back();
        if (w.cancelled()) {
            ended_ = true;
            return std::nullopt;
        }
        auto listing = w._entries_of(folder_);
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
