#include "gui/workers/folder_walker.h"

#include "platform/path_rules.h"
#include "platform/user_folders.h"

#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace mervak {

namespace {

const PathRules& rules() {
    return PathRules::native();
}

// Listing more folders at a time than this gains nothing on one disk.
constexpr int MAX_LISTERS = 8;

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

// The marker note's name as a listing gives it.
const std::string& marker_name() {
    static const std::string name = QString::fromUtf16(MARKER_FILE_NAME).toUtf8().toStdString();
    return name;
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
                                 const QString& path, bool include_hidden, bool ask_marker) {
    if (entry.is_symlink() || is_directory_junction(entry)) {
        return SubfolderVerdict::LinkOrJunction;
    }
    if (!include_hidden && is_hidden_entry(name, entry)) {
        return SubfolderVerdict::Hidden;
    }
    const bool named = is_valid_utf8(entry.name) && is_entry_name(name);
    if ((ask_marker || !named) && holds_marker(path)) {
        return SubfolderVerdict::DuplicatesFolder;
    }
    if (!named) {
        // Nothing below a name that has no text form could be named again, and a
        // name that reads as no entry would lead back into the folder it is in.
        return SubfolderVerdict::NoTextForm;
    }
    return SubfolderVerdict::Enter;
}

// --- the listing, on any thread ---------------------------------------------------

// One folder of a walk: what its listing found, read while the folder was open,
// and the folders below it that a walk may enter, listed ahead when they may.
struct FolderWalker::Walk::Node {
    QString path;
    QString resolved;
    EntryIdentity identity;
    const Node* parent = nullptr;
    bool is_root = false;

    // One entry that is no folder (a file, a link, anything else). What the
    // filters make of it depends on the entry and the walk's options alone, so
    // the thread that lists it judges it; the walk counts the skips in order.
    struct Item {
        FileVerdict verdict = FileVerdict::Collected;
        bool link = false;       // listed as a symbolic link
        bool regular = false;    // listed as a regular file
        bool has_status = false; // `status`: the file's own, or what a link leads to
        platform::Status status;
        QString name;               // a collected file's, in a walk of paths
        std::optional<File> record; // a collected file's, in a walk of records
    };
    // One folder entry, links to folders included (never entered).
    struct Sub {
        bool link = false;
        bool picked_root = false; // another picked root: left to its own walk
        EntryIdentity identity;
        SubfolderVerdict verdict = SubfolderVerdict::Enter;
        QString name;
        std::unique_ptr<Node> child; // when the walk may enter it
    };

    // Filled by whichever thread lists the folder, before `listed`.
    bool marked_root = false;  // a root holding the marker note: never listed
    bool holds_marker = false; // a subfolder whose listing shows the marker note
    bool failed = false;
    std::exception_ptr raised;
    std::vector<Item> items;
    std::vector<Sub> subs;

    // Guarded by the lister's mutex.
    enum class State { Waiting, Taken, Listed } state = State::Waiting;
    std::atomic<bool> dropped{false}; // the walk will never reach it

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Frees the levels below without one nested call per level: a tree may be
    // deeper than the thread's stack allows.
    ~Node() {
        std::vector<std::unique_ptr<Node>> pending;
        auto take_children = [&](Node& n) {
            for (Sub& sub : n.subs) {
                if (sub.child) {
                    pending.push_back(std::move(sub.child));
                }
            }
        };
        take_children(*this);
        while (!pending.empty()) {
            std::unique_ptr<Node> n = std::move(pending.back());
            pending.pop_back();
            take_children(*n);
        }
    }

    bool reachable() const {
        for (const Node* n = this; n; n = n->parent) {
            if (n->dropped.load(std::memory_order_relaxed)) {
                return false;
            }
        }
        return true;
    }
};

// The threads that list a walk's folders ahead of it, depth first, taking work
// from one queue. The walk itself lists any folder it reaches before they do.
class FolderWalker::Lister {
public:
    using Node = Walk::Node;

    Lister(FolderWalker& walker, EntryIdentities roots, bool records)
        : walker_(walker), root_identities_(std::move(roots)), records_(records) {}

    ~Lister() { stop(); }

    void start(int threads) {
        for (int i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error& e) {
                break; // fewer listers list less ahead; the walk lists the rest
            }
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
        threads_.clear();
    }

    void add(Node* node) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(node);
        }
        work_.notify_one();
    }

    // The walk's own call: `node` listed, by this thread when no lister took it.
    void wait_for(Node& node) {
        std::unique_lock lock(mutex_);
        if (node.state == Node::State::Waiting) {
            node.state = Node::State::Taken;
            lock.unlock();
            list(node);
            lock.lock();
            node.state = Node::State::Listed;
            return;
        }
        ++walk_waits_;
        listed_.wait(lock, [&] { return node.state == Node::State::Listed; });
        --walk_waits_;
    }

    // Whether the subfolder `node` (at `path`) holds the marker note: as its listing
    // showed, waiting for a lister that lists it now; one status read when no
    // listing has begun (the folder is then listed when the walk reaches it).
    bool marked(Node& node, const QString& path) {
        {
            std::unique_lock lock(mutex_);
            if (node.state != Node::State::Waiting) {
                ++walk_waits_;
                listed_.wait(lock, [&] { return node.state == Node::State::Listed; });
                --walk_waits_;
                return node.holds_marker;
            }
        }
        return holds_marker(path);
    }

    // The walk has handed out `node`'s items: listers may list that much more ahead.
    void consumed(std::size_t entries) {
        if (entries == 0 || threads_.empty()) {
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = ahead_ >= MAX_AHEAD;
            ahead_ -= std::min(ahead_, entries);
        }
        if (wake) {
            work_.notify_all();
        }
    }

    // Lists `node` and prepares its subfolders (the calling thread's own work).
    void list(Node& node);

private:
    void prepare_subfolder(Node& node, const platform::DirEntry& e, Node::Sub& sub);

private:
    // Entries listed and not yet handed out, past which listers wait: memory
    // stays bounded on any tree, and the walk lists itself meanwhile.
    static constexpr std::size_t MAX_AHEAD = std::size_t(1) << 15;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return stopping_ || (!queue_.empty() && ahead_ < MAX_AHEAD); });
            --idle_;
            if (stopping_) {
                return;
            }
            Node* node = queue_.front();
            queue_.pop_front();
            if (node->state != Node::State::Waiting) {
                continue; // the walk listed it itself
            }
            node->state = Node::State::Taken;
            lock.unlock();
            const bool wanted = node->reachable();
            if (wanted) {
                list(*node);
            }
            std::vector<Node*> children;
            if (wanted && node->reachable()) {
                for (Node::Sub& sub : node->subs) {
                    if (sub.child) {
                        children.push_back(sub.child.get());
                    }
                }
            }
            lock.lock();
            node->state = Node::State::Listed;
            if (wanted) {
                ahead_ += node->items.size();
            }
            // The first subfolder next: the order the walk reaches them in.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                queue_.push_front(*it);
            }
            if (walk_waits_ > 0) {
                listed_.notify_all();
            }
            // This thread takes the first subfolder; an idle lister each of the others.
            for (std::size_t i = 1; i < children.size() && i <= idle_; ++i) {
                work_.notify_one();
            }
        }
    }

    FolderWalker& walker_;
    const EntryIdentities root_identities_;
    const bool records_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_;   // listers wait here
    std::condition_variable listed_; // the walk waits here
    std::deque<Node*> queue_;
    std::size_t ahead_ = 0;
    std::size_t idle_ = 0;       // listers waiting for work
    std::size_t walk_waits_ = 0; // the walk waits for a folder a lister has
    bool stopping_ = false;
};

void FolderWalker::Lister::list(Node& node) {
    try {
        // A duplicates folder is never listed, a root included: what lies in it
        // was moved aside and stands for no copy of anything.
        if (node.is_root && holds_marker(node.path)) {
            node.marked_root = true;
            return;
        }
        std::vector<platform::DirEntry> entries;
        try {
            // Read while the folder is open: each file's status, to tell a name met
            // before, and each folder's, to tell a folder met before.
            entries = platform::fs().list_directory_with_sizes(to_native_path(node.path));
        } catch (const OsError&) {
            node.failed = true;
            return;
        }
        if (!node.is_root) {
            // The note tells a duplicates folder: nothing in it is handed out, and
            // nothing below it is listed.
            for (const platform::DirEntry& e : entries) {
                if (e.name == marker_name()) {
                    platform::Status followed;
                    bool followed_ok = false;
                    if (e.type == platform::EntryType::Regular ||
                        (e.is_symlink() && !is_folder(e, followed, followed_ok) && followed_ok &&
                         followed.type == platform::EntryType::Regular)) {
                        node.holds_marker = true;
                        return;
                    }
                }
            }
        }
        node.items.reserve(entries.size());
        FolderTexts folders; // the node's records share its text
        for (platform::DirEntry& e : entries) {
            platform::Status followed;
            bool followed_ok = false;
            if (is_folder(e, followed, followed_ok)) {
                Node::Sub sub;
                sub.link = e.is_symlink();
                if (!sub.link) {
                    prepare_subfolder(node, e, sub);
                }
                node.subs.push_back(std::move(sub));
                continue;
            }
            Node::Item& item = node.items.emplace_back();
            item.link = e.is_symlink();
            item.regular = e.type == platform::EntryType::Regular;
            if (item.link) {
                item.has_status = followed_ok;
                item.status = followed;
            } else if (item.regular) {
                if (e.has_status) {
                    item.has_status = true;
                    item.status = e.status;
                } else {
                    std::error_code ec;
                    item.has_status = platform::fs().entry_status(e, false, item.status, ec);
                }
            }
            QString name = from_native_name(e.name);
            item.verdict = walker_.judge_file(e, name);
            if (!is_valid_utf8(e.name) && item.verdict == FileVerdict::Collected) {
                // Its text names another file or none: it cannot be read by it.
                item.verdict = FileVerdict::NoTextForm;
            }
            if (item.verdict != FileVerdict::Collected) {
                continue;
            }
            if (records_) {
                // As the walk's caller would make it from the path and the status
                // it hands out with it (none: read now, links followed).
                const bool listed = item.has_status && (item.link || item.regular);
                item.record.emplace(rules().join(node.path, name), listed ? &item.status : nullptr,
                                    &folders);
                item.record->listed_as_link = item.link;
            } else {
                item.name = std::move(name);
            }
        }
    } catch (...) {
        node.raised = std::current_exception();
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

void FolderWalker::Lister::prepare_subfolder(Node& node, const platform::DirEntry& e,
                                             Node::Sub& sub) {
    sub.name = from_native_name(e.name);
    const QString path = rules().join(node.path, sub.name);
    // A folder that is no link resolves to its parent's resolved path and its
    // own name, so another picked root is told without asking the system.
    QString resolved;
    if (!walker_.picked_roots_.isEmpty()) {
        resolved = rules().comparison_key(rules().join(node.resolved, sub.name));
        if (walker_.picked_roots_.contains(resolved)) {
            sub.picked_root = true;
            return;
        }
    }
    sub.identity = folder_identity(e);
    // The marker note is for the folder's own listing to show, not one more status
    // read; only the walk's own thread asks the system, when it needs the answer
    // before any listing has it.
    sub.verdict = judge_subfolder(e, sub.name, path, walker_.include_hidden_, false);
    if (sub.verdict == SubfolderVerdict::Enter && walker_.own_folders_.count(sub.identity)) {
        sub.verdict = SubfolderVerdict::DuplicatesFolder;
    }
    if (sub.verdict != SubfolderVerdict::Enter) {
        return;
    }
    // A folder the walk is in already, or a root, is never entered again; any
    // other is listed ahead, and passed over later if the walk met it before.
    if (sub.identity.known()) {
        if (root_identities_.count(sub.identity)) {
            return;
        }
        for (const Node* n = &node; n; n = n->parent) {
            if (n->identity == sub.identity) {
                return;
            }
        }
    }
    auto child = std::make_unique<Node>();
    child->path = path;
    child->resolved = std::move(resolved);
    child->identity = sub.identity;
    child->parent = &node;
    sub.child = std::move(child);
}

// --- the walk, on the caller's thread ----------------------------------------------

FolderWalker::FolderWalker(Options options)
    : skips_(options.skips), should_cancel_(std::move(options.should_cancel)),
      include_hidden_(options.include_hidden), use_ignore_list_(options.use_ignore_list),
      listers_(options.listers) {}

std::vector<std::unique_ptr<FolderWalker::Walk::Node>>
FolderWalker::distinct_roots(const QStringList& roots) {
    std::vector<std::unique_ptr<Walk::Node>> kept;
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
        auto node = std::make_unique<Walk::Node>();
        node->path = rules().normal_form(root);
        node->resolved = std::move(key);
        node->identity = id;
        node->is_root = true;
        kept.push_back(std::move(node));
    }
    picked_roots_ = seen.size() >= 2 ? seen : QSet<QString>();
    if (picked_roots_.isEmpty()) {
        for (auto& p : kept) {
            p->resolved.clear(); // one root: nothing below it is ever compared
        }
    }
    return kept;
}

FolderWalker::FileVerdict FolderWalker::judge_file(const platform::DirEntry& entry,
                                                   const QString& name) const {
    if (is_marker_file_name(name)) {
        return FileVerdict::Marker;
    }
    if (use_ignore_list_ && is_ignored_file_name(name, DEFAULT_IGNORE_LIST)) {
        return FileVerdict::Ignored;
    }
    if (!include_hidden_ && is_hidden_entry(name, entry)) {
        return FileVerdict::Hidden;
    }
    return FileVerdict::Collected;
}

FolderWalker::Walk::Walk(FolderWalker* walker, QStringList roots, bool records)
    : walker_(walker), given_roots_(std::move(roots)), records_(records) {}

FolderWalker::Walk::Walk(Walk&&) noexcept = default;

FolderWalker::Walk::~Walk() {
    finish();
}

QString FolderWalker::Walk::current_root() const {
    return next_root_ > 0 ? roots_[static_cast<std::size_t>(next_root_ - 1)]->path : QString();
}

void FolderWalker::Walk::start() {
    FolderWalker& w = *walker_;
    started_ = true;
    w.own_folders_ = own_folder_identities();
    roots_ = w.distinct_roots(given_roots_);
    given_roots_.clear();
    for (const auto& root : roots_) {
        if (root->identity.known()) {
            folders_.insert(root->identity);
        }
    }
    lister_ = std::make_unique<Lister>(w, folders_, records_);
    int threads = w.listers_;
    if (threads == AUTOMATIC_LISTERS) {
        // A stand-in file system of the tests is asked from one thread only.
        threads = &platform::fs() == &platform::native_file_system()
                      ? std::clamp(QThread::idealThreadCount(), 1, MAX_LISTERS)
                      : 0;
    }
    if (threads > 0) {
        for (const auto& root : roots_) {
            lister_->add(root.get());
        }
        lister_->start(threads);
    }
}

void FolderWalker::Walk::finish() {
    ended_ = true;
    if (lister_) {
        lister_->stop();
    }
}

bool FolderWalker::Walk::first_time_listed(const Node& node, std::size_t i) {
    const Node::Item& item = node.items[i];
    last_has_status_ = false;
    if (!item.has_status) {
        // A dangling link (nothing to be the same as), a file gone since the
        // listing (the record will say so), anything else but a regular file.
        return true;
    }
    if (!item.link && !item.regular) {
        return true;
    }
    last_status_ = item.status;
    last_has_status_ = true;
    const EntryIdentity id = identity_of(last_status_);
    if (!id.known() || last_status_.type != platform::EntryType::Regular) {
        return true;
    }
    if (item.link) {
        // A file the walk listed already, or reached through another link.
        return !names_.contains(id) && link_targets_.insert(id).second;
    }
    // A file of one name has no other path to it; only those of several are kept.
    if (last_status_.links > 1) {
        return names_.insert(id).second;
    }
    return true;
}

void FolderWalker::Walk::enter_subfolders(Node& node) {
    SkipCounts& skips = *walker_->skips_;
    std::vector<Node*> enter;
    for (Node::Sub& sub : node.subs) {
        if (sub.link || sub.picked_root) {
            continue;
        }
        const QString path = rules().join(node.path, sub.name);
        // Met already, under another path: a root, or a folder of this walk.
        if (sub.identity.known() && !folders_.insert(sub.identity).second) {
            if (sub.child) {
                sub.child->dropped.store(true, std::memory_order_relaxed);
            }
            continue;
        }
        switch (sub.verdict) {
        case SubfolderVerdict::Enter:
            if (sub.child && lister_->marked(*sub.child, path)) {
                sub.child->dropped.store(true, std::memory_order_relaxed);
                skips.mervak_folders.append(path);
                break;
            }
            if (!sub.child) {
                // Only a folder the walk is in already has none, and that was met above.
                auto child = std::make_unique<Node>();
                child->path = path;
                child->identity = sub.identity;
                child->parent = &node;
                sub.child = std::move(child);
            }
            enter.push_back(sub.child.get());
            break;
        case SubfolderVerdict::LinkOrJunction:
            break;
        case SubfolderVerdict::Hidden:
            ++skips.hidden_items;
            break;
        case SubfolderVerdict::DuplicatesFolder:
            skips.mervak_folders.append(path);
            break;
        case SubfolderVerdict::NoTextForm:
            skips.unopened_folders.append(path);
            break;
        }
    }
    for (auto it = enter.rbegin(); it != enter.rend(); ++it) {
        stack_.push_back(*it);
    }
}

struct FolderWalker::Walk::Handed {
    Node* node;
    Node::Item* item;
};

std::optional<QString> FolderWalker::Walk::next() {
    const std::optional<Handed> handed = advance();
    if (!handed) {
        return std::nullopt;
    }
    if (handed->item->record) {
        return handed->item->record->path();
    }
    return rules().join(handed->node->path, handed->item->name);
}

std::optional<File> FolderWalker::Walk::next_file() {
    const std::optional<Handed> handed = advance();
    if (!handed) {
        return std::nullopt;
    }
    if (handed->item->record) {
        return std::move(*handed->item->record);
    }
    File made(rules().join(handed->node->path, handed->item->name), last_status(), &folder_texts_);
    made.listed_as_link = last_was_link_;
    return made;
}

std::optional<FolderWalker::Walk::Handed> FolderWalker::Walk::advance() {
    if (ended_) {
        return std::nullopt;
    }
    FolderWalker& w = *walker_;
    if (!started_) {
        start();
    }
    for (;;) {
        if (folder_) {
            Node& node = *folder_;
            while (position_ < node.items.size()) {
                const std::size_t i = position_++;
                Node::Item& item = node.items[i];
                if (w.cancelled()) {
                    finish();
                    return std::nullopt;
                }
                switch (item.verdict) {
                case FileVerdict::Marker:
                    continue;
                case FileVerdict::Ignored:
                    ++w.skips_->ignored_files;
                    continue;
                case FileVerdict::Hidden:
                    ++w.skips_->hidden_items;
                    continue;
                case FileVerdict::NoTextForm:
                    ++w.skips_->unreadable_files;
                    continue;
                case FileVerdict::Collected:
                    break;
                }
                if (!first_time_listed(node, i)) {
                    continue;
                }
                last_was_link_ = item.link;
                return Handed{&node, &item};
            }
            lister_->consumed(node.items.size());
            std::vector<Node::Item>().swap(node.items);
            enter_subfolders(node);
            folder_ = nullptr;
        }
        bool is_root = false;
        if (stack_.empty()) {
            if (next_root_ >= static_cast<qsizetype>(roots_.size())) {
                finish();
                return std::nullopt;
            }
            stack_.push_back(roots_[static_cast<std::size_t>(next_root_++)].get());
            is_root = true;
        }
        Node* node = stack_.back();
        stack_.pop_back();
        if (w.cancelled()) {
            finish();
            return std::nullopt;
        }
        if (is_root && w.own_folders_.count(node->identity)) {
            node->dropped.store(true, std::memory_order_relaxed);
            w.skips_->mervak_folders.append(node->path);
            continue;
        }
        lister_->wait_for(*node);
        if (node->raised) {
            std::rethrow_exception(node->raised);
        }
        if (node->marked_root) {
            w.skips_->mervak_folders.append(node->path);
            continue;
        }
        if (node->failed) {
            w.skips_->unopened_folders.append(node->path);
            continue;
        }
        ++w.directories_walked;
        folder_ = node;
        position_ = 0;
    }
}

// --- the program's own folders -----------------------------------------------------

EntryIdentities own_folder_identities() {
    std::vector<QString> folders{from_native_path(platform::user_data_folder()),
                                 from_native_path(platform::user_state_folder())};
#ifndef _WIN32
    // Where the settings store keeps its file (the registry on Windows).
    folders.push_back(
        rules().join(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                     QStringLiteral("Mervak")));
#endif
    EntryIdentities out;
    for (const QString& folder : folders) {
        platform::Status st;
        std::error_code ec;
        if (!folder.isEmpty() && platform::fs().status(to_native_path(folder), true, st, ec) &&
            st.type == platform::EntryType::Directory) {
            if (const EntryIdentity id = identity_of(st); id.known()) {
                out.insert(id);
            }
        }
    }
    return out;
}

} // namespace mervak
