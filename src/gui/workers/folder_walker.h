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
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace mervak {

// What a walk does with one subfolder entry.
enum class SubfolderVerdict {
    Enter,
    LinkOrJunction,   // never entered, never counted
    Hidden,           // left out while hidden items are
    DuplicatesFolder, // holds the marker note
    NoTextForm,       // a name that could not be named again
};

// The rules every walk applies to a subfolder entry, in this order: links and
// junctions, hidden folders (only when `include_hidden` is off), folders holding
// the marker note, names without a text form. The folder walker and the removal
// of empty folders share them, so that a tidy-up enters only what a listing
// would have entered. `ask_marker` false leaves the marker out for a folder with
// a text form (Enter then means: enter unless its own listing shows the note).
SubfolderVerdict judge_subfolder(const platform::DirEntry& entry, const QString& name,
                                 const QString& path, bool include_hidden, bool ask_marker = true);

// One file or folder as the system knows it, whatever path reaches it: device
// and inode (on Windows, volume serial and file ID, whose upper half only ReFS
// uses).
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inode_high = 0;
    bool known() const { return device != 0 || inode != 0 || inode_high != 0; }
    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

struct EntryIdentityHash {
    std::size_t operator()(const EntryIdentity& id) const noexcept {
        return std::hash<std::uint64_t>()(id.device * 0x9E3779B97F4A7C15ull ^ id.inode ^
                                          id.inode_high * 0xC2B2AE3D27D4EB4Full);
    }
};

using EntryIdentities = std::unordered_set<EntryIdentity, EntryIdentityHash>;

// Known identities in one table (open addressing): a walk keeps one per folder
// and per file of several names, and a node of their own would cost each an
// allocation on the thread that hands the files out.
class IdentitySet {
public:
    // Whether `id` was not in the set yet; it is now. An unknown identity is
    // never kept: it counts as new each time.
    bool insert(const EntryIdentity& id);
    bool contains(const EntryIdentity& id) const;

private:
    // Where `id` is, or the empty place where it would go.
    std::size_t place_of(const EntryIdentity& id) const;
    std::vector<EntryIdentity> places_; // an unknown identity marks an empty place
    std::size_t size_ = 0;
};

// Lists each file at most once per walk, whatever path reaches it: a folder met
// again (a bind mount, a mount of one volume twice) is not entered again, and of
// the names of one file (hard links) only the first the walk reaches comes out.
// Both are passed over silently, as another root's folder is. A symbolic link
// to a file comes out unless the walk has already listed that file (under a
// name of its own or through an earlier link); a name of its own always comes
// out once, even after a link to it, so that the file and not the link stands.
// A file whose name has no text form (no valid UTF-8) never comes out: its text
// would name another file or none; it counts as unreadable.
//
// Folders are listed ahead on a few threads; the walk hands out what they found
// in the order one thread listing depth first would, and every choice that
// depends on that order (a folder or a file met before, every count) is made as
// the items are handed out, so the result is the same whatever thread listed what.
class FolderWalker {
public:
    // Listing threads besides the caller's: one per processor, on the system's
    // own file system (a stand-in for tests is asked from the caller's thread only).
    static constexpr int AUTOMATIC_LISTERS = -1;

    struct Options {
        SkipCounts* skips = nullptr; // required; added to, never cleared
        CancelTest should_cancel;    // required; asked on the caller's thread only
        bool include_hidden = true;
        bool use_ignore_list = false;
        // This program's unfinished copies (by their name, ".NAME.mervak-partial")
        // come out before the hidden rule is asked, for the caller to tell its
        // own from a user's look-alike: an output or reference folder counts
        // them as unfinished copies, hidden items shown or not.
        bool hand_out_unfinished_copies = false;
        // 0: every folder is listed on the caller's thread, when the walk reaches it.
        int listers = AUTOMATIC_LISTERS;
    };

    explicit FolderWalker(Options options);

    // Folders whose listing succeeded so far, roots included.
    std::int64_t directories_walked = 0;

    class Lister; // the shared listing work of one walk (in the .cpp)

    // One lazy walk: nothing is read until the first next().
    class Walk {
    public:
        Walk(Walk&&) noexcept;
        Walk& operator=(Walk&&) = delete;
        ~Walk();

        // The next file's path text, or nullopt at the end (or after a cancel).
        std::optional<QString> next();
        // The next file as its record, made as File(path, last_status(), folder
        // texts) would make it, or nullopt at the end (or after a cancel). A walk
        // of records (file_records()) has them made by whichever thread lists
        // the folder, so the walk's own thread only hands them out.
        std::optional<File> next_file();
        // Whether the item last handed out was listed as a symbolic link.
        bool last_was_link() const { return last_was_link_; }
        // The status of the item last handed out, links followed, as the walk read
        // it while it listed the item's folder; null when that read failed.
        const platform::Status* last_status() const {
            return last_has_status_ ? &last_status_ : nullptr;
        }
        // The root (as kept, in its normal form) whose tree the last item came from.
        QString current_root() const;
        // Entries that listers listed ahead and the walk has not handed out yet:
        // what the listing ahead holds, bounded whatever the tree.
        std::size_t listed_ahead() const;

    private:
        friend class FolderWalker;
        friend class FolderWalker::Lister;
        struct Node;
        Walk(FolderWalker* walker, QStringList roots, bool records);
        void start();
        void finish();
        struct Handed; // the item handed out next, and its folder
        std::optional<Handed> advance();
        // Whether the file item `i` of `node` was not listed before in this walk
        // (see the class); keeps its status for last_status().
        bool first_time_listed(const Node& node, std::size_t i);
        void enter_subfolders(Node& node);

        FolderWalker* walker_;
        QStringList given_roots_;
        bool records_ = false;
        FolderTexts folder_texts_; // records made here, in a walk of paths
        std::vector<std::unique_ptr<Node>> roots_;
        std::unique_ptr<Lister> lister_;
        bool started_ = false;
        bool ended_ = false;
        qsizetype next_root_ = 0;
        std::vector<Node*> stack_;
        Node* folder_ = nullptr;
        std::size_t position_ = 0;
        bool last_was_link_ = false;
        bool last_has_status_ = false;
        platform::Status last_status_;
        IdentitySet folders_;      // every root and every folder met in a listing
        IdentitySet names_;        // files of several names, handed out under one
        IdentitySet link_targets_; // files handed out through a link
    };

    Walk file_paths(const QStringList& roots) { return Walk(this, roots, false); }
    // The same walk, handing out records (next_file()).
    Walk file_records(const QStringList& roots) { return Walk(this, roots, true); }

private:
    std::vector<std::unique_ptr<Walk::Node>> distinct_roots(const QStringList& roots);
    // Whether the entry is a folder (links followed); `followed` gets the status
    // a link led to, `followed_ok` whether there was one.
    static bool is_folder(const platform::DirEntry& entry, platform::Status& followed,
                          bool& followed_ok);
    // What the filters make of a file entry (its skip counted by the walk later).
    enum class FileVerdict : std::uint8_t { Marker, Ignored, Hidden, NoTextForm, Collected };
    FileVerdict judge_file(const platform::DirEntry& entry, const QString& name) const;
    bool cancelled() const { return should_cancel_ && should_cancel_(); }

    SkipCounts* skips_;
    CancelTest should_cancel_;
    bool include_hidden_;
    bool use_ignore_list_;
    bool hand_out_unfinished_copies_;
    int listers_;
    EntryIdentities own_folders_; // the program's own folders, read as a walk starts
    // The resolved roots of the current walk when it has two or more.
    QSet<QString> picked_roots_;
};

// The program's own folders (the move history's, the log's and updates', the
// settings'), as they are now: every walk and every tidy-up leaves them out
// wherever it meets them, and counts them as duplicates folders.
EntryIdentities own_folder_identities();

} // namespace mervak
