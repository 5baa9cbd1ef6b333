#include "gui/workers/analyze_storage_worker.h"

#include "gui/workers/folder_walker.h"
#include "gui/workers/part_jobs.h"
#include "utils/executor.h"

#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.analyze_storage_worker")

// Listing folders on more threads than this gains nothing on one disk.
constexpr int MAX_LISTER_THREADS = 8;

const PathRules& rules() {
    return PathRules::native();
}

void add_into(DirStats& totals, const DirStats& child) {
    totals.size += child.size;
    totals.file_count += child.file_count;
    totals.folder_count += child.folder_count;
    totals.skipped_files += child.skipped_files;
}

// Why a folder could not be listed, as the measuring pass reports it.
struct Unopened {
    QString full;   // the failure's full description
    QString reason; // the system's text, or the full description when it has none
    QString shown;  // the name its record shows, when not the last part of its path
};

Unopened unopened_by(const OsError& e) {
    const QString full = QString::fromStdString(e.full_description());
    const QString os_text = QString::fromStdString(e.os_text());
    return Unopened{full, os_text.isEmpty() ? full : os_text, {}};
}

// A folder whose name is no valid UTF-8 has no text that names it again, so
// nothing below it could be named, listed or opened later: it counts as a folder
// that could not be opened, as in the duplicate walk, with the system's text for
// an invalid character.
Unopened unopened_for_its_name(const platform::path& native, std::string_view name) {
    Unopened why = unopened_by(OsError(std::error_code(EILSEQ, std::generic_category()), native));
    why.shown = from_native_name(name);
    return why;
}

// The path of the entry `name` (native bytes on POSIX, UTF-8 on Windows) of the
// folder at `folder`.
platform::path path_below(const platform::path& folder, std::string_view name) {
    return folder / platform::path(std::u8string(name.begin(), name.end()));
}

// Whether a listed entry is hidden: a dot-name, or marked so by the system.
bool is_hidden(std::string_view name, const platform::SizeListing::Entry& e) {
    return (!name.empty() && name.front() == '.') || e.hidden;
}

} // namespace

bool AnalyzeStorageWorker::has_text_form(std::string_view name) {
    return is_valid_utf8(name);
}

QString AnalyzeStorageWorker::name_text(std::string_view name) {
    if (is_valid_utf8(name)) {
        return from_native_name(name);
    }
    QString out;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = c < 0x80             ? 1
                              : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (n > 0 && i + n <= name.size() && is_valid_utf8(name.substr(i, n))) {
            out += decode_utf8(name.substr(i, n));
            i += n;
        } else {
            out += QChar(static_cast<char16_t>(0xDC00 + c));
            ++i;
        }
    }
    return out;
}

struct AnalyzeStorageWorker::Listing {
    Listing() = default;
    Listing(Listing&&) = default;
    Listing& operator=(Listing&&) = default;
    // Frees the levels below without one nested call per level: a tree may be
    // deeper than the thread's stack allows.
    ~Listing() {
        std::vector<std::vector<Listing>> pending;
        if (!subfolders.empty()) {
            pending.push_back(std::move(subfolders));
        }
        while (!pending.empty()) {
            std::vector<Listing> level = std::move(pending.back());
            pending.pop_back();
            for (Listing& l : level) {
                if (!l.subfolders.empty()) {
                    pending.push_back(std::move(l.subfolders));
                }
            }
        }
    }

    std::string name; // native name, kept only when it has no text form
    // Its record's path and the last part of it, made by the thread that listed
    // its parent.
    QString text;
    QString shown;
    DirStats own; // its own files, and its subfolders in folder_count
    // The folder's own device and inode (0, 0 when unknown), and whether a folder
    // before it in visiting order is the same folder: then it is passed over.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool met_before = false;
    // Its own files of several names, counted in `own` until the measuring pass
    // keeps each in the first folder that holds it.
    std::vector<AnalyzeStorageWorker::NamedAgain> named_again;
    std::unique_ptr<Unopened> unopened;
    // In code-point order, filled when the folder lies within the depth limit and
    // the kept listings had room for them.
    std::vector<Listing> subfolders;
    // Set instead when they had no room: the measuring pass lists this folder and
    // everything below it again.
    std::unique_ptr<platform::path> relist;
};

// Lists the tree for the counting pass on a few threads, the worker's own among
// them, which alone sends the counting texts. Every folder counted is listed
// once; what the measuring pass needs of it goes into its Listing, each filled
// by one thread. Nothing the job sends depends on which thread lists what: the
// count, the texts (one per hundred folders) and the records come out the same.
class CountingPass {
public:
    // Helpers start as the tree shows work for them, so a small tree lists on the
    // worker's thread alone.
    CountingPass(AnalyzeStorageWorker& worker, int helpers)
        : worker_(worker), max_helpers_(static_cast<std::size_t>(std::max(helpers, 0))),
          can_grow_(max_helpers_ > 0) {}

    ~CountingPass() { helpers_.stop(); }

    CountingPass(const CountingPass&) = delete;
    CountingPass& operator=(const CountingPass&) = delete;

    // False when cancelled. A failure that is no operating-system error in any
    // thread passes on from here, once every helper has stopped.
    bool run(AnalyzeStorageWorker::Listing& root, platform::path native) {
        Room room;
        std::unique_lock lock(mutex_);
        pending_.push_back({&root, std::move(native), 0});
        for (;;) {
            if (texts_due()) {
                lock.unlock();
                send_texts();
                lock.lock();
                continue;
            }
            if (failure_ || worker_.is_cancelled() || (pending_.empty() && busy_ == 0)) {
                break;
            }
            if (part_jobs_.waiting()) {
                part_jobs_.take_newest(lock);
                continue;
            }
            if (pending_.empty()) {
                // Said before the count is looked at once more: a lister that
                // counts after this look sees that the worker waits (both in
                // one order on every thread), so a text due is never left.
                coordinator_waits_.store(true, std::memory_order_seq_cst);
                ++waiting_;
                if (!texts_due()) {
                    coordinator_.wait(lock);
                }
                --waiting_;
                coordinator_waits_ = false;
                continue;
            }
            take_and_list(lock, room, true);
        }
        helpers_.ask_stop();
        halt_ = true;
        coordinator_waits_ = true;
        coordinator_.wait(lock, [&] { return busy_ == 0; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return !worker_.is_cancelled();
    }

    // Both read once run() has returned, whose wait under the mutex orders every
    // lister's work before: relaxed is enough.
    std::int64_t counted() const { return counted_.load(std::memory_order_relaxed); }
    // Whether a subtree is to be listed again by the measuring pass.
    bool relisted() const { return relisted_.load(std::memory_order_relaxed); }

private:
    struct Task {
        AnalyzeStorageWorker::Listing* listing; // none: counted only, listed again later
        platform::path native;
        std::int64_t depth;
        bool named = true; // false: its name has no text form (counted, never listed)
    };

    // A listing thread's own room, listing after listing: a folder's entries and
    // the positions of its subfolders among them.
    struct Room {
        platform::SizeListing listing;
        std::vector<std::uint32_t> subs;
    };

    void help() {
        Room room;
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            ++waiting_;
            const bool go =
                helpers_.wait(lock, [&] { return !pending_.empty() || part_jobs_.waiting(); });
            --waiting_;
            if (!go) {
                return;
            }
            if (part_jobs_.waiting()) {
                part_jobs_.take_newest(lock);
                continue;
            }
            take_and_list(lock, room, false);
        }
    }

    // A helper stopped on a failure outside its listings: the job ends with it.
    void helper_failed() {
        std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = helpers_.failure();
        }
        halt_ = true;
        coordinator_.notify_one();
    }

    // The first failure of any thread, kept under the mutex; the others stop.
    void keep_failure(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::move(failure);
        }
        halt_ = true;
    }

    // Seq_cst: a lister's count and its look at `coordinator_waits_`, and the
    // worker's word that it waits and its look at the count, in one order.
    bool texts_due() const {
        return counted_.load(std::memory_order_seq_cst) >=
                   next_text_.load(std::memory_order_relaxed) &&
               !worker_.is_cancelled();
    }

    // On the worker's thread only: the counting texts due, one per hundred folders.
    void send_texts() {
        while (texts_due()) {
            const std::int64_t text = next_text_.load(std::memory_order_relaxed);
            next_text_.store(text + AnalyzeStorageWorker::DIRECTORIES_PER_COUNT_UPDATE,
                             std::memory_order_relaxed);
            worker_.report_counting_progress(text);
        }
    }

    // Takes the newest task and lists it unlocked, then the folders it finds,
    // depth first, on this thread: the lock is taken again only to hand some of
    // them to a thread that has nothing to do (or to a helper it starts), and at
    // the end. The worker's own thread sends the texts due meanwhile.
    // `room` is the thread's own. Whatever fails on the way is kept for the
    // worker's thread, and this thread's count of busy threads falls all the same.
    void take_and_list(std::unique_lock<std::mutex>& lock, Room& room, bool worker_thread) {
        Task first = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
        lock.unlock();
        try {
            std::vector<Task> own;
            own.push_back(std::move(first));
            std::vector<Task> found;
            while (!own.empty() && !halt_.load(std::memory_order_relaxed)) {
                Task task = std::move(own.back());
                own.pop_back();
                found.clear();
                list(task, found, room);
                // Deepest last, so that the first subfolder is taken next.
                for (auto it = found.rbegin(); it != found.rend(); ++it) {
                    own.push_back(std::move(*it));
                }
                // Hints read unlocked (relaxed: share() looks again under the mutex).
                if (own.size() > 1 && (waiting_.load(std::memory_order_relaxed) > 0 ||
                                       can_grow_.load(std::memory_order_relaxed))) {
                    share(own);
                }
                if (worker_thread) {
                    send_texts();
                } else if (texts_due() && coordinator_waits_.load(std::memory_order_seq_cst)) {
                    std::lock_guard due(mutex_);
                    coordinator_.notify_one();
                }
            }
        } catch (...) {
            keep_failure(std::current_exception());
        }
        lock.lock();
        --busy_;
        if (coordinator_waits_ && (failure_ || busy_ == 0 || texts_due())) {
            coordinator_.notify_one();
        }
    }

    // Hands the older half of this thread's tasks (the larger subtrees) to the
    // threads that wait for work, or to helpers it starts.
    void share(std::vector<Task>& own) {
        const std::size_t give = own.size() / 2;
        std::lock_guard lock(mutex_);
        if (helpers_.stopping()) {
            return;
        }
        for (std::size_t i = 0; i < give; ++i) {
            pending_.push_back(std::move(own[i]));
        }
        own.erase(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(give));
        helpers_.wake(std::min(give, helpers_.idle()));
        start_helpers(pending_.size());
        if (coordinator_waits_) {
            coordinator_.notify_one();
        }
    }

    // The lister's PartRunner: the parts go to every thread, the lister's own
    // among them, and it returns once all are read.
    void spread(std::size_t parts, const std::function<void(std::size_t)>& part) {
        std::shared_ptr<PartJobs::Job> job;
        {
            std::lock_guard lock(mutex_);
            job = part_jobs_.add(parts, part);
            helpers_.wake(std::min(parts - 1, helpers_.idle()));
            start_helpers(parts - 1);
            if (coordinator_waits_) {
                coordinator_.notify_one();
            }
        }
        part_jobs_.finish(job);
    }

    // Starts helpers (locked) while fewer wait or start than `wanted`.
    void start_helpers(std::size_t wanted) {
        while (!helpers_.stopping() && helpers_.started() < max_helpers_ &&
               wanted > helpers_.idle() + starting_) {
            ++starting_;
            if (helpers_.start(1, [this] { help(); }) == 0) {
                // The threads there are list everything all the same.
                --starting_;
                max_helpers_ = helpers_.started();
            }
        }
        can_grow_ = !helpers_.stopping() && helpers_.started() < max_helpers_;
    }

    void list(Task& task, std::vector<Task>& found, Room& room) {
        platform::SizeListing& listing = room.listing;
        if (worker_.is_cancelled()) {
            return;
        }
        counted_.fetch_add(1, std::memory_order_seq_cst); // see texts_due()
        const bool enter = worker_.within_depth_limit(task.depth);
        if (!task.named) {
            if (task.listing) {
                task.listing->unopened = std::make_unique<Unopened>(
                    unopened_for_its_name(task.native, task.listing->name));
            }
            return;
        }
        if (!task.listing) {
            // Counting alone needs the subfolders alone.
            if (!enter) {
                return;
            }
            std::vector<platform::DirEntry> subs;
            try {
                subs = worker_.filtered_subdirs(
                    platform::fs().listing(task.native, platform::ListingDetail::Folders));
            } catch (const OsError&) {
                return; // counted, not entered
            }
            for (platform::DirEntry& sub : subs) {
                const bool named = AnalyzeStorageWorker::has_text_form(sub.name);
                found.push_back({nullptr, std::move(sub.full_path), task.depth + 1, named});
            }
            return;
        }
        AnalyzeStorageWorker::Listing& folder = *task.listing;
        try {
            platform::fs().list(task.native,
                                {.into = platform::SizesInto{listing}, .spread = &spreader_});
        } catch (const OsError& e) {
            folder.unopened = std::make_unique<Unopened>(unopened_by(e));
            return;
        }
        folder.own = worker_.own_files(listing, &folder.named_again);
        if (worker_.is_cancelled()) {
            return;
        }
        std::vector<std::uint32_t>& subs = room.subs;
        worker_.subfolders_of(listing, subs);
        folder.own.folder_count = static_cast<std::int64_t>(subs.size());
        if (!enter || subs.empty()) {
            return;
        }
        const auto wanted = static_cast<std::int64_t>(subs.size());
        // A budget alone, publishing nothing: relaxed.
        if (kept_.fetch_add(wanted, std::memory_order_relaxed) + wanted >
            worker_.kept_listings_limit) {
            kept_.fetch_sub(wanted, std::memory_order_relaxed);
            folder.relist = std::make_unique<platform::path>(task.native);
            relisted_ = true;
            for (const std::uint32_t at : subs) {
                const std::string_view name = listing.name(listing.entries[at]);
                found.push_back({nullptr, path_below(task.native, name), task.depth + 1,
                                 AnalyzeStorageWorker::has_text_form(name)});
            }
            return;
        }
        folder.subfolders.resize(subs.size());
        for (std::size_t i = 0; i < subs.size(); ++i) {
            const platform::SizeListing::Entry& e = listing.entries[subs[i]];
            const std::string_view name = listing.name(e);
            AnalyzeStorageWorker::Listing& sub = folder.subfolders[i];
            const bool named = AnalyzeStorageWorker::has_text_form(name);
            if (!named) {
                sub.name = name; // to name it in its record
            }
            sub.shown = AnalyzeStorageWorker::name_text(name);
            sub.text = rules().join(folder.text, sub.shown);
            sub.device = e.device;
            sub.inode = e.inode;
            found.push_back({&sub, path_below(task.native, name), task.depth + 1, named});
        }
    }

    AnalyzeStorageWorker& worker_;
    std::mutex mutex_;
    std::condition_variable coordinator_; // the worker's thread waits here
    std::vector<Task> pending_;
    int busy_ = 0;
    std::size_t max_helpers_;
    std::size_t starting_ = 0; // started, not yet waiting for work
    // Read unlocked by the listing threads, written locked.
    std::atomic<bool> coordinator_waits_{false};
    std::atomic<int> waiting_{0};   // threads that wait for work
    std::atomic<bool> can_grow_;    // helpers may still start
    std::atomic<bool> halt_{false}; // a flag: the failure itself is under the mutex
    std::atomic<std::int64_t> next_text_{AnalyzeStorageWorker::DIRECTORIES_PER_COUNT_UPDATE};
    std::exception_ptr failure_;
    std::atomic<std::int64_t> counted_{0};
    std::atomic<std::int64_t> kept_{0};
    std::atomic<bool> relisted_{false};
    PartJobs part_jobs_{mutex_}; // a large folder's status reads
    const platform::PartRunner spreader_ = [this](std::size_t parts,
                                                  const std::function<void(std::size_t)>& part) {
        spread(parts, part);
    };
    // Last: stopped before the rest goes.
    Executor helpers_{mutex_, [this] { helper_failed(); }};
};

AnalyzeStorageWorker::AnalyzeStorageWorker(QString root, std::optional<std::int64_t> depth_limit,
                                           bool include_hidden_)
    : root_path(std::move(root)), max_depth(depth_limit), include_hidden(include_hidden_) {}

AnalyzeStorageWorker::~AnalyzeStorageWorker() = default;

bool AnalyzeStorageWorker::RecordBatch::put(const NodeInfo& node) {
    std::lock_guard lock(mutex_);
    const bool first = waiting_.empty();
    if (first) {
        waiting_.reserve(256);
    }
    waiting_.push_back(node);
    return first;
}

std::vector<NodeInfo> AnalyzeStorageWorker::RecordBatch::take() {
    std::vector<NodeInfo> taken;
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
    return taken;
}

std::shared_ptr<AnalyzeStorageWorker::RecordBatch> AnalyzeStorageWorker::batch_records() {
    auto batch = std::make_shared<RecordBatch>();
    // Direct: it runs on whichever thread sends the record.
    connect(
        this, &AnalyzeStorageWorker::node_discovered, this,
        [this, batch](const NodeInfo& node) {
            if (batch->put(node)) {
                Q_EMIT records_waiting();
            }
        },
        Qt::DirectConnection);
    return batch;
}

std::vector<platform::DirEntry>
AnalyzeStorageWorker::filtered_subdirs(std::vector<platform::DirEntry> entries) const {
    std::vector<platform::DirEntry> subs;
    for (platform::DirEntry& e : entries) {
        if (e.type != platform::EntryType::Directory || is_directory_junction(e)) {
            continue;
        }
        if (!include_hidden && is_hidden_entry(from_native_name(e.name), e)) {
            continue;
        }
        subs.push_back(std::move(e));
    }
    // Names are UTF-8 bytes, whose order is the order of their code points.
    std::sort(
        subs.begin(), subs.end(),
        [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    return subs;
}

DirStats AnalyzeStorageWorker::own_files(const platform::SizeListing& listing,
                                         std::vector<NamedAgain>* named_again) const {
    DirStats totals;
    for (const platform::SizeListing::Entry& e : listing.entries) {
        if (is_cancelled()) {
            return DirStats{};
        }
        if (e.type != platform::EntryType::Regular) {
            continue; // folders and links of any kind count nowhere
        }
        if (!include_hidden && is_hidden(listing.name(e), e)) {
            continue;
        }
        if (!e.sized) {
            ++totals.skipped_files;
            continue;
        }
        totals.size += e.size;
        ++totals.file_count;
        if (named_again && e.links > 1) {
            named_again->push_back({e.device, e.inode, e.size});
        }
    }
    return totals;
}

void AnalyzeStorageWorker::subfolders_of(const platform::SizeListing& listing,
                                         std::vector<std::uint32_t>& subs) const {
    subs.clear();
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const platform::SizeListing::Entry& e = listing.entries[i];
        if (e.type != platform::EntryType::Directory || e.junction) {
            continue;
        }
        if (!include_hidden && is_hidden(listing.name(e), e)) {
            continue;
        }
        subs.push_back(static_cast<std::uint32_t>(i));
    }
    // Names are UTF-8 bytes, whose order is the order of their code points.
    std::sort(subs.begin(), subs.end(), [&](std::uint32_t a, std::uint32_t b) {
        return listing.name(listing.entries[a]) < listing.name(listing.entries[b]);
    });
}

NodeInfo AnalyzeStorageWorker::node_for(const QString& path, std::int64_t depth,
                                        const DirStats& stats,
                                        const std::optional<QString>& unopened_reason) {
    QString name = rules().name(path);
    if (name.isEmpty()) {
        name = path; // a drive or share root has no last component
    }
    return node_named(path, std::move(name), depth, stats, unopened_reason);
}

NodeInfo AnalyzeStorageWorker::node_named(const QString& path, QString name, std::int64_t depth,
                                          const DirStats& stats,
                                          const std::optional<QString>& unopened_reason) {
    NodeInfo node;
    node.path = path;
    node.name = std::move(name);
    node.size_bytes = stats.size;
    node.file_count = stats.file_count;
    node.folder_count = stats.folder_count;
    node.skipped_files = stats.skipped_files;
    node.depth = depth;
    node.unopened_reason = unopened_reason;
    return node;
}

void AnalyzeStorageWorker::report_counting_progress(std::int64_t counted) {
    counted_dirs_ = counted;
    Q_EMIT live_status(QStringLiteral("Counting directories\u2026 ") + group_thousands(counted) +
                       QStringLiteral(" found"));
}

void AnalyzeStorageWorker::emit_node(const NodeInfo& node_info) {
    Q_EMIT node_discovered(node_info);
    ++processed_dirs;
    if (total_dirs > 0) {
        // The count goes out with the percent it moves, and with the last records:
        // one queued text per folder would flood the window on a large tree.
        const int before = stages_.last_percent();
        stages_.report(Stage::PROCESS, processed_dirs, total_dirs);
        if (stages_.last_percent() > before || processed_dirs >= total_dirs) {
            Q_EMIT live_status(QStringLiteral("Analyzed ") + group_thousands(processed_dirs) +
                               QStringLiteral(" / ") + group_thousands(total_dirs) +
                               QStringLiteral(" directories\u2026"));
        }
    }
}

bool AnalyzeStorageWorker::count_directories(Listing& root, const QString& root_text) {
    root.text = root_text;
    platform::Status st;
    std::error_code ec;
    if (platform::fs().status(to_native_path(root_text), true, st, ec)) {
        root.device = st.device;
        root.inode = st.inode;
    }
    int threads = lister_threads > 0 ? lister_threads : QThread::idealThreadCount();
    threads = std::clamp(threads, 1, MAX_LISTER_THREADS);
    CountingPass pass(*this, threads - 1);
    const bool whole = pass.run(root, to_native_path(root_text));
    counted_dirs_ = pass.counted();
    relists_ = pass.relisted();
    total_dirs = counted_dirs_;
    if (whole) {
        pass_over_folders_met_before(root);
    }
    return whole;
}

void AnalyzeStorageWorker::pass_over_folders_met_before(Listing& root) {
    EntryIdentities met;
    met.reserve(static_cast<std::size_t>(total_dirs));
    // Pre-order, siblings in their visiting order: the order the measuring pass
    // reaches them in, so the first path to a folder is the one that stands.
    std::vector<Listing*> pending{&root};
    while (!pending.empty()) {
        Listing* folder = pending.back();
        pending.pop_back();
        const EntryIdentity id{folder->device, folder->inode};
        if (id.known() && !met.insert(id).second) {
            folder->met_before = true;
            // Neither it nor anything the counting pass kept below it is visited.
            std::vector<const Listing*> below{folder};
            while (!below.empty()) {
                const Listing* l = below.back();
                below.pop_back();
                --total_dirs;
                for (const Listing& sub : l->subfolders) {
                    below.push_back(&sub);
                }
            }
            continue;
        }
        for (auto it = folder->subfolders.rbegin(); it != folder->subfolders.rend(); ++it) {
            pending.push_back(&*it);
        }
    }
}

DirStats AnalyzeStorageWorker::analyze_tree_optimized(const Listing& root,
                                                      const QString& root_text) {
    struct Listed {
        std::string name;
        platform::path native;
        std::uint64_t device = 0; // 0, 0 when unknown
        std::uint64_t inode = 0;
    };
    struct Frame {
        QString text;
        QString name; // the last part of `text`
        std::int64_t depth;
        DirStats totals;
        const Listing* kept;        // subfolders from the counting pass, or
        std::vector<Listed> listed; // subfolders listed now
        std::size_t next = 0;
        std::size_t count() const { return kept ? kept->subfolders.size() : listed.size(); }
    };
    std::vector<Frame> stack;
    DirStats result;
    platform::SizeListing listing;
    // Each file and each folder counts once, in the first place this pass reaches
    // it, as du counts: a file of several names, a folder reached again.
    EntryIdentities files_met;
    EntryIdentities folders_met;
    auto count_once = [&](DirStats& totals, const std::vector<NamedAgain>& named_again) {
        for (const NamedAgain& f : named_again) {
            if (!files_met.insert({f.device, f.inode}).second) {
                totals.size -= f.size;
                --totals.file_count;
            }
        }
    };
    // Whether a folder about to be entered was reached before by another path.
    auto met_before = [&](std::uint64_t device, std::uint64_t inode) {
        const EntryIdentity id{device, inode};
        return id.known() && !folders_met.insert(id).second;
    };
    auto deliver = [&](const DirStats& stats) {
        if (stack.empty()) {
            result = stats;
        } else {
            add_into(stack.back().totals, stats);
        }
    };
    auto unopened = [&](const QString& text, const QString& name, std::int64_t level,
                        const Unopened& why) {
        qCWarning(lc, "Could not open %s: %s", qUtf8Printable(text), qUtf8Printable(why.full));
        NodeInfo node = node_named(text, name, level, DirStats{}, why.reason);
        if (!why.shown.isEmpty()) {
            node.name = why.shown;
        }
        emit_node(node);
        deliver(DirStats{});
    };
    // A folder with subfolders to visit becomes a frame; any other is recorded at
    // once. False when a cancel cut the walk short.
    auto settle = [&](Frame frame) {
        if (within_depth_limit(frame.depth) && frame.count() > 0) {
            stack.push_back(std::move(frame));
            return true;
        }
        if (is_cancelled()) {
            return false;
        }
        emit_node(node_named(frame.text, frame.name, frame.depth, frame.totals));
        deliver(frame.totals);
        return true;
    };
    // Lists a folder now: below a folder whose subfolders the counting pass had
    // no room to keep.
    auto enter_listed = [&](const platform::path& native, const QString& text, const QString& name,
                            std::int64_t level) {
        if (is_cancelled()) {
            return false;
        }
        try {
            platform::fs().list(native, {.into = platform::SizesInto{listing}});
        } catch (const OsError& e) {
            unopened(text, name, level, unopened_by(e));
            return true;
        }
        std::vector<NamedAgain> named_again;
        DirStats totals = own_files(listing, &named_again);
        if (is_cancelled()) {
            return false;
        }
        count_once(totals, named_again);
        std::vector<Listed> subs;
        std::vector<std::uint32_t> positions;
        subfolders_of(listing, positions);
        for (const std::uint32_t at : positions) {
            const platform::SizeListing::Entry& e = listing.entries[at];
            const std::string_view name = listing.name(e);
            subs.push_back({std::string(name), path_below(native, name), e.device, e.inode});
        }
        totals.folder_count = static_cast<std::int64_t>(subs.size());
        return settle(Frame{text, name, level, totals, nullptr, std::move(subs)});
    };
    auto enter_kept = [&](const Listing& folder, const QString& text, const QString& name,
                          std::int64_t level) {
        if (is_cancelled()) {
            return false;
        }
        if (folder.unopened) {
            unopened(text, name, level, *folder.unopened);
            return true;
        }
        if (folder.relist) {
            return enter_listed(*folder.relist, text, name, level);
        }
        DirStats own = folder.own;
        count_once(own, folder.named_again);
        return settle(Frame{text, name, level, own, &folder, {}});
    };

    // Without a subtree listed again, the kept folders met before are marked
    // already, in this pass's order.
    met_before(root.device, root.inode);
    const NodeInfo root_record = node_for(root_text, 0, DirStats{});
    if (!enter_kept(root, root_text, root_record.name, 0)) {
        return DirStats{};
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (is_cancelled()) {
            return DirStats{};
        }
        if (top.next < top.count()) {
            const std::size_t i = top.next++;
            const std::int64_t level = top.depth + 1;
            bool whole;
            if (top.kept) {
                const Listing& sub = top.kept->subfolders[i];
                if (sub.met_before || (relists_ && met_before(sub.device, sub.inode))) {
                    --top.totals.folder_count; // passed over like a link to a folder
                    continue;
                }
                whole = enter_kept(sub, sub.text, sub.shown, level);
            } else {
                Listed& sub = top.listed[i];
                if (met_before(sub.device, sub.inode)) {
                    --top.totals.folder_count;
                    continue;
                }
                const platform::path native = std::move(sub.native);
                const QString name = name_text(sub.name);
                const QString text = rules().join(top.text, name);
                if (!has_text_form(sub.name)) {
                    if (is_cancelled()) {
                        return DirStats{};
                    }
                    unopened(text, name, level, unopened_for_its_name(native, sub.name));
                    continue;
                }
                whole = enter_listed(native, text, name, level);
            }
            if (!whole) {
                return DirStats{};
            }
            continue;
        }
        Frame done = std::move(top);
        stack.pop_back();
        emit_node(node_named(done.text, done.name, done.depth, done.totals));
        deliver(done.totals);
    }
    return result;
}

void AnalyzeStorageWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during storage analysis"), [&] {
        Q_EMIT status(QStringLiteral("Counting directories..."));
        // Records name their folders in normal form, so that every record's path
        // less its last part is its parent's path (a trailing separator would not be).
        const QString root = rules().normal_form(root_path);
        auto tree = std::make_unique<Listing>();
        if (!count_directories(*tree, root)) {
            return;
        }
        stages_.complete(Stage::FIND);
        Q_EMIT status(QStringLiteral("Analyzing storage at ") + root_path + QStringLiteral("..."));
        processed_dirs = 0;
        analyze_tree_optimized(*tree, root);
        // A large tree takes a while to free, and the run waits for this thread
        // to end once it has the result: a pooled thread frees it.
        run_elsewhere(
            [held = std::shared_ptr<Listing>(std::move(tree))]() mutable { held.reset(); });
        if (is_cancelled()) {
            return;
        }
        stages_.finish();
        Q_EMIT job_finished(QVariant::fromValue(StorageAnalysisResult{}));
    });
}

} // namespace mervak
