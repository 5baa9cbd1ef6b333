#pragma once

// Depth-first, pre-order listing of the files under de-duplicated root folders,
// under the scan filters, counting what it leaves out.

#include "data_types/file.h"
#include "platform/file_system.h"
#include "utils/scan_filters.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace mervak {

class FolderWalker {
public:
    struct Options {
        SkipCounts* skips = nullptr; // required; added to, never cleared
        CancelTest should_cancel;    // required
        bool include_hidden = true;
        bool use_ignore_list = false;
    };

    explicit FolderWalker(Options options);

    // Folders whose listing succeeded so far, roots included.
    std::int64_t directories_walked = 0;

    // One lazy walk: nothing is read until the first next().
    class Walk {
    public:
        // The next file's path text, or nullopt at the end (or after a cancel).
        std::optional<QString> next();
        // Whether the item last handed out was listed as a symbolic link.
        bool last_was_link() const { return last_was_link_; }
        // The root (as kept, in its normal form) whose tree the last item came from.
        QString current_root() const { return next_root_ > 0 ? roots_[next_root_ - 1] : QString(); }

    private:
        friend class FolderWalker;
        Walk(FolderWalker* walker, QStringList roots) : walker_(walker), roots_(std::move(roots)) {}

        FolderWalker* walker_;
        QStringList roots_;
        bool started_ = false;
        bool ended_ = false;
        qsizetype next_root_ = 0;
        std::vector<QString> stack_;
        QString folder_;
        std::vector<platform::DirEntry> entries_;
        std::size_t position_ = 0;
        bool in_listing_ = false;
        std::vector<const platform::DirEntry*> subfolders_;
        bool last_was_link_ = false;
    };

    Walk file_paths(const QStringList& roots) { return Walk(this, roots); }

    // Convenience: every file of the walk, with its link flag.
    template <typename Fn> void for_each_file(const QStringList& roots, Fn&& fn) {
        Walk walk = file_paths(roots);
        while (auto p = walk.next()) {
            fn(std::move(*p), walk.last_was_link());
        }
    }

    // The pieces of the walk, public so that tests can pin each rule.
    QStringList _distinct_roots(const QStringList& roots);
    std::optional<std::vector<platform::DirEntry>> _entries_of(const QString& folder);
    static bool _is_folder(const platform::DirEntry& entry);
    std::vector<QString> _folders_to_enter(const QString& folder,
                                           const std::vector<const platform::DirEntry*>& subs);
    bool _is_other_picked_root(const QString& folder) const;
    static bool _holds_marker(const QString& folder);
    bool _is_collected(const platform::DirEntry& entry, const QString& name);

private:
    bool cancelled() const { return should_cancel_ && should_cancel_(); }

    SkipCounts* skips_;
    CancelTest should_cancel_;
    bool include_hidden_;
    bool use_ignore_list_;
    QSet<QString> picked_roots_;
};

} // namespace mervak
