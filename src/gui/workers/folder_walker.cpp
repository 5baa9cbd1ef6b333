#include "gui/workers/folder_walker.h"

#include "gui/workers/part_jobs.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "utils/executor.h"

#include "gui/settings.h"

#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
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

// Files with content a folder kept open by its listing should hold: one with
// fewer saves a few whole-path opens at most.
constexpr int FILES_WORTH_KEEPING = 4;

bool worth_keeping(std::span<const platform::DirEntry> entries) {
    int files = 0;
    for (const platform::DirEntry& e : entries) {
        if (e.has_size && e.size > 0 && ++files >= FILES_WORTH_KEEPING) {
            return true;
        }
    }
    return false;
}

// Appends the text of the native name `name` to `out`: byte by byte where every
// byte is ASCII (most names), with no text of its own.
void append_native_name(QString& out, const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
        out.append(QLatin1StringView(name.data(), static_cast<qsizetype>(name.size())));
    } else {
        out.append(from_native_name(name));
    }
}

// The text that every path joined to `folder` begins with, when it ends in a
// separator (the records' folder text); else empty.
QString joined_prefix(const QString& folder) {
    QString probe = rules().join(folder, QStringLiteral("x"));
    probe.chop(1);
    if (probe.isEmpty() || !rules().is_separator(probe.back())) {
        return {};
    }
    return probe;
}

EntryIdentity identity_of(const platform::Status& st) {
    return {st.device, st.inode, st.inode_high};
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
        // A collected file's name, in the folder's `names`.
        std::uint32_t name_at = 0;
        std::uint32_t name_size = 0;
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
    // Its listing found no file free to open (`raised` says so): a lister hands
    // it back to the walk, which lists it itself, one folder at a time.
    bool out_of_files = false;
    std::vector<Item> items;
    std::vector<Sub> subs;
    // The collected files' names side by side: one block for the folder, not a
    // text per file made on a lister's thread (those would wait on each other
    // for the heap). The records are made from them as the walk hands them out.
    QString names;
    // In a walk of records, their folder's text (holding the folder when its
    // listing kept it open); none where a record's path would not begin with it.
    FolderText folder_text;

    QStringView name_of(const Item& item) const {
        return QStringView(names).sliced(item.name_at, item.name_size);
    }
    // What the walk no longer needs once it has handed out the items.
    void let_go_of_items() {
        std::vector<Item>().swap(items);
        names = QString();
        folder_text = FolderText(); // the records hold it, and the folder, from now on
    }

    // Guarded by the lister's mutex.
    enum class State { Waiting, Taken, Listed } state = State::Waiting;
    std::size_t ahead = 0; // its items, while a lister's listing counts them
    bool queued = false;   // in the listers' queue, between these two
    Node* queue_prev = nullptr;
    Node* queue_next = nullptr;
    // The walk will never reach it. Set under the mutex; read unlocked as a hint
    // (relaxed: it publishes nothing) and again under the mutex, where it counts.
    std::atomic<bool> dropped{false};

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

// The threads that list a walk's folders ahead of it, taking work from one queue
// kept in the order the walk reaches the folders in: a listed folder's subfolders
// go in right after it, so the folder taken next is always the first one the
// walk will need that nobody lists yet, and what was listed ahead is what the walk
// hands out next. The walk itself lists any folder it reaches before they do.
class FolderWalker::Lister {
public:
    using Node = Walk::Node;

    Lister(FolderWalker& walker, EntryIdentities roots, bool records)
        : walker_(walker), root_identities_(std::move(roots)), records_(records) {}

    ~Lister() { stop(); }

    void start(int threads) {
        {
            std::lock_guard lock(mutex_);
            queueing_ = threads > 0;
        }
        // Fewer listers list less ahead; the walk lists the rest.
        listers_.start(static_cast<std::size_t>(std::max(threads, 0)), [this] { run(); });
    }

    void stop() { listers_.stop(); }

    // A root, in the order of the roots (before the listers start).
    void add(Node* node) {
        std::lock_guard lock(mutex_);
        enqueue(nullptr, node);
    }

    // The walk's own call: `node` listed, by this thread when no lister took it
    // (or a lister handed it back).
    void wait_for(Node& node) {
        std::unique_lock lock(mutex_);
        if (node.state != Node::State::Waiting) {
            wait_listed(lock, node);
        }
        if (node.state == Node::State::Waiting) {
            take(node);
            lock.unlock();
            list(node, walk_room_);
            lock.lock();
            node.state = Node::State::Listed;
            // Its subfolders are the next the walk needs: listers may take them,
            // even while what they listed further on fills the bound (folders
            // listed at once by several listers, the later ones first), up to
            // twice the bound.
            const std::size_t queued = done_with(node, true);
            bool resumed = false;
            if (full_ && limit_ == MAX_AHEAD) {
                limit_ = 2 * MAX_AHEAD;
                full_ = ahead_ >= limit_;
                resumed = !full_;
            }
            lock.unlock();
            if (resumed) {
                listers_.wake_all();
            } else {
                wake_listers(queued);
            }
        }
    }

    // Whether the subfolder `node` (at `path`) holds the marker note: as its listing
    // showed, waiting for a lister that lists it now; one status read when no
    // listing has begun (the folder is then listed when the walk reaches it).
    bool marked(Node& node, const QString& path) {
        {
            std::unique_lock lock(mutex_);
            if (node.state != Node::State::Waiting) {
                wait_listed(lock, node);
                if (node.state == Node::State::Listed) {
                    return node.holds_marker;
                }
            }
        }
        return holds_marker(path);
    }

    // The walk has handed out `node`'s items: listers may list that much more ahead.
    void consumed(Node& node) {
        if (listers_.started() == 0) {
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = release(node);
        }
        if (wake) {
            listers_.wake_all();
        }
    }

    // The walk will never reach `node`: nothing listed of it or below it is ahead
    // of the walk any more, and its items go now rather than with the walk.
    void drop(Node& node) {
        std::vector<std::vector<Node::Item>> unused; // freed outside the lock
        std::vector<QString> unused_names;
        std::vector<FolderText> unused_texts;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            node.dropped.store(true, std::memory_order_relaxed);
            // A lister that lists one of them now counts nothing (see run()).
            std::vector<Node*> pending{&node};
            while (!pending.empty()) {
                Node* n = pending.back();
                pending.pop_back();
                if (n->state == Node::State::Waiting) {
                    if (n->queued) {
                        unqueue(*n);
                        --waiting_;
                    }
                    continue;
                }
                if (n->state != Node::State::Listed) {
                    continue;
                }
                wake = release(*n) || wake;
                if (!n->items.empty()) {
                    unused.push_back(std::move(n->items));
                }
                if (!n->names.isEmpty()) {
                    unused_names.push_back(std::move(n->names));
                }
                if (!n->folder_text.view().isEmpty()) {
                    unused_texts.push_back(std::move(n->folder_text));
                }
                for (Node::Sub& sub : n->subs) {
                    if (sub.child) {
                        pending.push_back(sub.child.get());
                    }
                }
            }
        }
        if (wake) {
            listers_.wake_all();
        }
    }

    // Entries listed ahead that the walk has not handed out yet.
    std::size_t ahead() {
        std::lock_guard lock(mutex_);
        return ahead_;
    }

    // Lists `node` and prepares its subfolders (the calling thread's own work),
    // in the calling thread's `room` for listings.
    void list(Node& node, std::vector<platform::DirEntry>& room);

private:
    void prepare_subfolder(Node& node, const platform::DirEntry& e, Node::Sub& sub);

    // The listing's PartRunner: a large folder's parts go to every lister and to
    // the walk while it waits for that folder, the caller's own thread among
    // them, and it returns once all are read.
    void spread(std::size_t parts, const std::function<void(std::size_t)>& part) {
        std::shared_ptr<PartJobs::Job> job;
        {
            std::lock_guard lock(mutex_);
            job = part_jobs_.add(parts, part);
            listers_.wake(std::min(parts - 1, listers_.idle()));
            if (walk_waits_ > 0) {
                listed_.notify_all();
            }
        }
        part_jobs_.finish(job);
    }

    // The walk waits (locked) until a lister has listed `node`, or handed it
    // back, reading parts of large folders meanwhile.
    void wait_listed(std::unique_lock<std::mutex>& lock, Node& node) {
        ++walk_waits_;
        auto settled = [&] { return node.state != Node::State::Taken; };
        while (!settled()) {
            if (part_jobs_.waiting()) {
                part_jobs_.take_newest(lock);
                continue;
            }
            if (listers_.has_failed()) {
                // The lister that had it stopped on a failure: the walk ends with it.
                --walk_waits_;
                std::rethrow_exception(listers_.failure());
            }
            listed_.wait(
                lock, [&] { return settled() || part_jobs_.waiting() || listers_.has_failed(); });
        }
        --walk_waits_;
    }

    // A lister stopped on a failure outside its listings (each of which keeps
    // its own): the walk, when it waits for what that lister had, is woken.
    void lister_failed() {
        std::lock_guard lock(mutex_);
        listed_.notify_all();
    }

    // Read on the listers' own threads while start() may still start more: the
    // executor's count, never the list of threads.
    platform::PartRunner part_runner() {
        if (listers_.started() == 0) {
            return {};
        }
        return [this](std::size_t parts, const std::function<void(std::size_t)>& part) {
            spread(parts, part);
        };
    }

    // Entries listed and not yet handed out, past which listers wait until the
    // walk has handed out half of them (past twice as many while the walk lists
    // folders itself): memory stays bounded on any tree, and the listers are
    // woken once per stretch, not at every folder the walk leaves.
    static constexpr std::size_t MAX_AHEAD = std::size_t(1) << 15;
    static constexpr std::size_t RESUME_AHEAD = MAX_AHEAD / 2;

    // The queue's own steps, under the mutex (null `before`: at the end).
    void enqueue(Node* before, Node* node) {
        Node* after = before ? before->queue_prev : last_;
        node->queue_prev = after;
        node->queue_next = before;
        (after ? after->queue_next : first_) = node;
        (before ? before->queue_prev : last_) = node;
        node->queued = true;
        ++waiting_;
    }
    void unqueue(Node& node) {
        (node.queue_prev ? node.queue_prev->queue_next : first_) = node.queue_next;
        (node.queue_next ? node.queue_next->queue_prev : last_) = node.queue_prev;
        node.queue_prev = node.queue_next = nullptr;
        node.queued = false;
    }
    void take(Node& node) {
        node.state = Node::State::Taken;
        if (node.queued) {
            --waiting_;
        }
    }

    // `node` is listed: it leaves the queue and, when the walk may still reach
    // them, its subfolders take its place there. Answers how many went in.
    std::size_t done_with(Node& node, bool reachable) {
        std::size_t queued = 0;
        if (queueing_ && reachable) {
            // Nothing the walk has not reached comes before a folder being listed
            // in the walk's order but what the queue holds before it; a folder the
            // walk lists itself is where the walk is, before everything queued.
            Node* before = node.queued ? node.queue_next : first_;
            for (Node::Sub& sub : node.subs) {
                if (sub.child) {
                    enqueue(before, sub.child.get());
                    ++queued;
                }
            }
        }
        if (node.queued) {
            unqueue(node);
        }
        return queued;
    }

    // The first folder in the walk's order that nobody lists yet, taken; null
    // when there is none now. Folders the walk will never reach leave the queue.
    Node* next_waiting() {
        for (Node* next = first_; next;) {
            Node* n = next;
            next = n->queue_next;
            if (n->state != Node::State::Waiting) {
                continue; // being listed: its subfolders go in after it
            }
            if (!n->reachable()) {
                unqueue(*n);
                --waiting_;
                continue;
            }
            take(*n);
            return n;
        }
        return nullptr;
    }

    // Takes `node`'s items off the count (under the mutex); whether listers that
    // wait for the count to fall may go on now.
    bool release(Node& node) {
        ahead_ -= node.ahead;
        node.ahead = 0;
        if (full_ && ahead_ <= RESUME_AHEAD) {
            full_ = false;
            limit_ = MAX_AHEAD;
            return true;
        }
        return false;
    }

    // Wakes up to `n` idle listers for new work (never while the count is full).
    void wake_listers(std::size_t n) {
        std::size_t idle = 0;
        {
            std::lock_guard lock(mutex_);
            idle = full_ ? 0 : std::min(n, listers_.idle());
        }
        listers_.wake(idle);
    }

    void run() {
        std::vector<platform::DirEntry> room; // this lister's, listing after listing
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!listers_.wait(lock,
                               [&] { return part_jobs_.waiting() || (!full_ && waiting_ > 0); })) {
                return;
            }
            if (part_jobs_.waiting()) {
                part_jobs_.take_newest(lock);
                continue;
            }
            Node* node = next_waiting();
            if (!node) {
                continue;
            }
            lock.unlock();
            const bool wanted = node->reachable();
            if (wanted) {
                list(*node, room);
            }
            lock.lock();
            if (node->out_of_files) {
                // Other listers held what it needed: the walk lists it itself,
                // when it gets there, and only then may it end the walk.
                node->out_of_files = false;
                node->raised = nullptr;
                if (node->queued) {
                    unqueue(*node);
                }
                node->state = Node::State::Waiting;
                if (walk_waits_ > 0) {
                    listed_.notify_all();
                }
                continue;
            }
            node->state = Node::State::Listed;
            // Dropped meanwhile, the walk never takes its items off the count.
            const bool reachable = wanted && node->reachable();
            if (reachable) {
                node->ahead = node->items.size();
                ahead_ += node->ahead;
                full_ = full_ || ahead_ >= limit_;
            }
            const std::size_t queued = done_with(*node, reachable);
            if (walk_waits_ > 0) {
                listed_.notify_all();
            }
            // This thread takes the first subfolder; an idle lister each of the others.
            if (!full_ && queued > 1) {
                listers_.wake(std::min(queued - 1, listers_.idle()));
            }
        }
    }

    FolderWalker& walker_;
    const EntryIdentities root_identities_;
    const bool records_;
    std::mutex mutex_;
    std::condition_variable listed_; // the walk waits here
    // Folders not listed yet or being listed, in the walk's order.
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    std::size_t waiting_ = 0; // of them, those nobody has taken
    std::size_t ahead_ = 0;
    std::size_t limit_ = MAX_AHEAD; // twice as much while the walk catches up
    bool full_ = false;             // `ahead_` reached `limit_` and has not fallen to RESUME_AHEAD
    std::size_t walk_waits_ = 0;    // the walk waits for a folder a lister has
    bool queueing_ = false;         // listers were started: subfolders go into the queue
    std::vector<platform::DirEntry> walk_room_; // the walk's own thread's listings
    PartJobs part_jobs_{mutex_};                // a large folder's status reads
    // Last: stopped before the rest goes.
    Executor listers_{mutex_, [this] { lister_failed(); }};
};

void FolderWalker::Lister::list(Node& node, std::vector<platform::DirEntry>& room) {
    try {
        // A duplicates folder is never listed, a root included: what lies in it
        // was moved aside and stands for no copy of anything.
        if (node.is_root && holds_marker(node.path)) {
            node.marked_root = true;
            return;
        }
        std::span<platform::DirEntry> entries;
        platform::ListedFolder kept;
        try {
            // Read while the folder is open: each file's status, to tell a name met
            // before, and each folder's, to tell a folder met before. Records keep
            // the folder open, where it may be, to be read from it.
            const platform::path native = to_native_path(node.path);
            if (records_) {
                const platform::PartRunner spread = part_runner();
                const std::size_t count = platform::fs().list(
                    native, {.into = platform::EntriesInto{platform::ListingDetail::Statuses, room},
                             .kept = &kept,
                             .spread = &spread});
                entries = std::span(room).first(count);
            } else {
                room = platform::fs().listing(native, platform::ListingDetail::Statuses);
                entries = room;
            }
        } catch (const OsError& e) {
            // Out of open files, every folder after it would fail alike: the
            // walk ends there, with that reason, rather than count them unopened.
            if (is_out_of_open_files(e.code())) {
                node.raised = std::make_exception_ptr(OutOfOpenFiles(e.code(), e.path()));
                node.out_of_files = true;
                return;
            }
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
        // The places for folders kept open are few beside the folders of a large
        // tree: only a folder with several files to read takes one.
        if (kept.is_open() && !worth_keeping(entries)) {
            kept = platform::ListedFolder();
        }
        std::size_t name_bytes = 0;
        for (const platform::DirEntry& e : entries) {
            name_bytes += e.type == platform::EntryType::Directory ? 0 : e.name.size();
        }
        // A UTF-16 text has no more units than its UTF-8 form has bytes.
        node.names.reserve(static_cast<qsizetype>(name_bytes));
        bool collected = false;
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
            const qsizetype at = node.names.size();
            append_native_name(node.names, e.name);
            {
                // Asked of the text in place (no copy): it lives while `names`
                // is not added to.
                const QString name =
                    QString::fromRawData(node.names.constData() + at, node.names.size() - at);
                item.verdict = walker_.judge_file(e, name);
            }
            if (!is_valid_utf8(e.name) && item.verdict == FileVerdict::Collected) {
                // Its text names another file or none: it cannot be read by it.
                item.verdict = FileVerdict::NoTextForm;
            }
            if (item.verdict != FileVerdict::Collected) {
                node.names.truncate(at);
                continue;
            }
            item.name_at = static_cast<std::uint32_t>(at);
            item.name_size = static_cast<std::uint32_t>(node.names.size() - at);
            collected = true;
        }
        if (records_ && collected) {
            QString prefix = joined_prefix(node.path);
            if (!prefix.isEmpty()) {
                node.folder_text = kept.is_open() ? FolderText(std::move(prefix), std::move(kept))
                                                  : FolderText(std::move(prefix));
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
      hand_out_unfinished_copies_(options.hand_out_unfinished_copies), listers_(options.listers) {}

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
    if (!include_hidden_ && is_hidden_entry(name, entry) &&
        !(hand_out_unfinished_copies_ && platform::is_partial_copy_name(entry.name))) {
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

std::size_t FolderWalker::Walk::listed_ahead() const {
    return lister_ ? lister_->ahead() : 0;
}

void FolderWalker::Walk::start() {
    FolderWalker& w = *walker_;
    started_ = true;
    w.own_folders_ = own_folder_identities();
    roots_ = w.distinct_roots(given_roots_);
    given_roots_.clear();
    EntryIdentities root_identities;
    for (const auto& root : roots_) {
        if (root->identity.known()) {
            folders_.insert(root->identity);
            root_identities.insert(root->identity);
        }
    }
    lister_ = std::make_unique<Lister>(w, std::move(root_identities), records_);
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
        return !names_.contains(id) && link_targets_.insert(id);
    }
    // A file of one name has no other path to it; only those of several are kept.
    if (last_status_.links > 1) {
        return names_.insert(id);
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
        // A child made by its lister has this path already.
        const QString path = sub.child ? sub.child->path : rules().join(node.path, sub.name);
        // Met already, under another path: a root, or a folder of this walk.
        if (sub.identity.known() && !folders_.insert(sub.identity)) {
            if (sub.child) {
                lister_->drop(*sub.child);
            }
            continue;
        }
        switch (sub.verdict) {
        case SubfolderVerdict::Enter:
            if (sub.child && lister_->marked(*sub.child, path)) {
                lister_->drop(*sub.child);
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
    return rules().join(handed->node->path, handed->node->name_of(*handed->item).toString());
}

std::optional<File> FolderWalker::Walk::next_file() {
    const std::optional<Handed> handed = advance();
    if (!handed) {
        return std::nullopt;
    }
    const Node& node = *handed->node;
    const QStringView name = node.name_of(*handed->item);
    // Made here, not by the lister: a record's own block then comes from this
    // thread's heap, which no lister waits on.
    if (last_has_status_ && !node.folder_text.view().isEmpty()) {
        File made(node.folder_text, name, last_status_);
        made.listed_as_link = last_was_link_;
        return made;
    }
    // As the caller would make it from the path and the status handed out with
    // it (none: read now, links followed).
    File made(rules().join(node.path, name.toString()), last_status(), &folder_texts_);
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
            lister_->consumed(node);
            node.let_go_of_items();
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
            lister_->drop(*node);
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

// --- identities met ----------------------------------------------------------------

namespace {

std::uint64_t spread(const EntryIdentity& id) {
    std::uint64_t h = id.inode * 0x9E3779B97F4A7C15ull ^ (id.device + 0x632BE59BD9B4E019ull) ^
                      id.inode_high * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

} // namespace

std::size_t IdentitySet::place_of(const EntryIdentity& id) const {
    const std::size_t mask = places_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(spread(id)) & mask;; i = (i + 1) & mask) {
        if (places_[i] == id || !places_[i].known()) {
            return i;
        }
    }
}

bool IdentitySet::contains(const EntryIdentity& id) const {
    return id.known() && !places_.empty() && places_[place_of(id)] == id;
}

bool IdentitySet::insert(const EntryIdentity& id) {
    if (!id.known()) {
        return true;
    }
    // At most half full: the search for a place stays short.
    if ((size_ + 1) * 2 > places_.size()) {
        std::vector<EntryIdentity> old(std::max<std::size_t>(64, places_.size() * 2));
        old.swap(places_);
        for (const EntryIdentity& kept : old) {
            if (kept.known()) {
                places_[place_of(kept)] = kept;
            }
        }
    }
    const std::size_t i = place_of(id);
    if (places_[i] == id) {
        return false;
    }
    places_[i] = id;
    ++size_;
    return true;
}

// --- the program's own folders -----------------------------------------------------

EntryIdentities own_folder_identities() {
    std::vector<QString> folders{from_native_path(platform::user_data_folder()),
                                 from_native_path(platform::user_state_folder())};
    if (QString folder = settings_folder(); !folder.isEmpty()) {
        folders.push_back(std::move(folder));
    }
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
