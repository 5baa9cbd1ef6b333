#include "data_types/file.h"

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.data_types.file")

// More readers than this gain nothing on one disk.
constexpr int MAX_READER_THREADS = 16;
// The same for readers that hash in SIMD lanes.
constexpr int LANE_READER_THREADS = 8;
// Memory for the whole-file reads under way in the SIMD lanes, over all readers
// (a read holds a CHUNK_SIZE block, or less for a small file).
constexpr std::size_t LANE_BUFFER_BUDGET = std::size_t(48) << 20;
// A reader's share of it: at least this, at most a block per lane.
constexpr std::size_t MIN_LANE_BUFFER = std::size_t(4) << 20;

struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept {
        std::size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

// Buckets keyed by a digest, kept in the order each key was first met.
class DigestBuckets {
public:
    void add(const Digest& key, File* file) {
        auto [it, inserted] = index_.try_emplace(key, buckets_.size());
        if (inserted) {
            buckets_.push_back({key, {}});
        }
        buckets_[it->second].second.push_back(file);
    }
    std::vector<std::pair<Digest, std::vector<File*>>>& buckets() { return buckets_; }

private:
    std::vector<std::pair<Digest, std::vector<File*>>> buckets_;
    std::unordered_map<Digest, std::size_t, DigestHash> index_;
};

} // namespace

// What a reader that computed a fingerprint elsewhere leaves in the record.
struct FileCacheAccess {
    static bool prefix_reached_end(const File& f) { return f.prefix_reached_end_; }
    static void set_prefix(const File& f, const Digest& d, bool reached_end) {
        f.set_prefix(d, reached_end);
    }
    // The prefix read saw the end of the file: it serves as the content's too.
    static void set_content_from_prefix(const File& f) { f.content_at_ = f.prefix_at_; }
    static void set_content(const File& f, const Digest& d) { f.set_content(d); }
};

namespace {

bool is_cancelled(const CancelTest& should_cancel) {
    return should_cancel && should_cancel();
}

enum class Tier : std::uint8_t { Prefix, Content };

// Computes one fingerprint of `file`, or serves it from the record's cache. A
// whole-file read looks at both flags before every block.
void fingerprint(File* file, Tier tier, const std::atomic<bool>* stop,
                 const std::atomic<bool>* also_stop) {
    if (tier == Tier::Prefix) {
        file->prefix_digest();
    } else {
        file->content_digest(stop, also_stop);
    }
}

// Reads fingerprints on a few threads ahead of the calling thread. Every read the
// tiers will ask for is numbered in the order the tiers ask; readers take the
// lowest free one (a probed group's survivors first, since the calling thread
// waits on them next) and leave its outcome behind. The calling thread takes each
// outcome in its own order and decides everything from it, so nothing depends on
// which reader ran first. A read whose record also stands in an earlier read of
// the same tier is left to the calling thread, so that two threads never touch one
// record at a time.
//
// Taking a read and leaving its outcome need no lock (a thread that holds one
// while the system runs something else would stall every other); only the
// survivors' queue, failures and idle readers do.
class ReadAhead {
public:
    // The outcome of one read as the calling thread takes it.
    struct Outcome {
        bool ok = false;
        bool stopped = false; // the cancel flag ended the read
        std::string os_text;  // the system's text of a failed read
    };

    // `capacity`: every read the call may add. `cancel`: the run's cancel flag, or
    // none. `kernel`: how the readers hash (in lanes, several reads at a time).
    ReadAhead(std::size_t capacity, const std::atomic<bool>* cancel, Sha256Kernel kernel)
        : jobs_(std::make_unique<Job[]>(capacity)), cancel_(cancel), kernel_(kernel) {}

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_.store(true, std::memory_order_relaxed);
        }
        stop_.store(true, std::memory_order_relaxed);
        idle_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Adds a read and answers its number. The reads known at the start come
    // first, in order, before the readers start; `urgent` ones, added later, go
    // before every read not taken.
    std::size_t add(File* file, Tier tier, bool urgent) {
        const std::size_t i = size_++;
        Job& job = jobs_[i];
        job.file = file;
        job.tier = tier;
        job.state.store(owned_by_caller(file, tier) ? CALLER : FREE, std::memory_order_relaxed);
        if (!urgent) {
            known_ = i + 1;
            return i;
        }
        {
            std::lock_guard lock(mutex_);
            urgent_.push_back(i);
            urgent_waiting_.fetch_add(1, std::memory_order_release);
        }
        idle_.notify_one();
        return i;
    }

    void start(int readers) {
        readers_ = readers;
        const std::size_t share = std::clamp<std::size_t>(
            LANE_BUFFER_BUDGET / static_cast<std::size_t>(std::max(1, readers)), MIN_LANE_BUFFER,
            CHUNK_SIZE * static_cast<std::size_t>(sha256_lane_count(kernel_)));
        try {
            for (int i = 0; i < readers; ++i) {
                if (kernel_ == Sha256Kernel::Single) {
                    threads_.emplace_back([this] { read_loop(); });
                } else {
                    threads_.emplace_back([this, share] { lane_read_loop(share); });
                }
            }
        } catch (const std::system_error& e) {
            // Fewer readers only read less ahead: the calling thread reads the rest.
            qCWarning(lc, "Could not start a reader thread: %s", e.what());
        } catch (const std::bad_alloc&) {
            qCWarning(lc, "Could not start a reader thread: no memory for it");
        }
    }

    // The outcome of read `i`: read here when no reader has taken it, else waited
    // for. A failure that is no operating-system error passes on from here.
    Outcome take(std::size_t i) {
        Job& job = jobs_[i];
        int state = job.state.load(std::memory_order_acquire);
        if (state == CALLER || (state == FREE && job.state.compare_exchange_strong(
                                                     state, TAKEN, std::memory_order_acquire))) {
            return read_here(job.file, job.tier);
        }
        {
            // Waits on a condition, not by spinning: a reader may take long.
            std::unique_lock lock(outcome_mutex_);
            awaited_.store(i, std::memory_order_seq_cst);
            outcome_.wait(lock, [&] {
                state = job.state.load(std::memory_order_seq_cst);
                return state >= DONE;
            });
            awaited_.store(NONE_AWAITED, std::memory_order_relaxed);
        }
        Outcome out;
        out.ok = state == DONE;
        out.stopped = state == STOPPED;
        if (state == FAILED || state == RAISED) {
            std::unique_lock lock(mutex_);
            if (state == RAISED) {
                // No entry: there was not even memory to keep the failure.
                const auto kept = raised_.find(i);
                if (kept == raised_.end()) {
                    throw std::runtime_error(OUT_OF_MEMORY);
                }
                std::exception_ptr raised = std::move(kept->second);
                raised_.erase(kept);
                lock.unlock();
                try {
                    std::rethrow_exception(raised);
                } catch (const std::bad_alloc&) {
                    // Said plainly: the system's own text names no cause.
                    throw std::runtime_error(OUT_OF_MEMORY);
                }
            }
            if (const auto kept = failures_.find(i); kept != failures_.end()) {
                out.os_text = std::move(kept->second);
                failures_.erase(kept);
            }
        }
        return out;
    }

    // The record of read `i`.
    File* file_of(std::size_t i) const { return jobs_[i].file; }

    // Records listed more than once: their later reads are the caller's.
    void set_repeated(std::unordered_set<const File*> repeated) { repeated_ = std::move(repeated); }

private:
    enum State : int { FREE, CALLER, TAKEN, DONE, FAILED, RAISED, STOPPED };

    struct Job {
        File* file = nullptr;
        Tier tier = Tier::Content;
        std::atomic<int> state{FREE};
    };

    // Keeps what a read ended with for the caller; out of memory even for that,
    // the caller finds nothing kept and says so.
    template <typename Map, typename Make> static void keep(Map& map, std::size_t i, Make make) {
        try {
            map.emplace(i, make());
        } catch (const std::bad_alloc&) {
        }
    }

    bool owned_by_caller(const File* file, Tier tier) {
        if (repeated_.empty() || !repeated_.count(file)) {
            return false;
        }
        auto& seen = tier == Tier::Prefix ? seen_prefix_ : seen_content_;
        return !seen.insert(file).second;
    }

    Outcome read_here(File* file, Tier tier) const {
        Outcome out;
        try {
            fingerprint(file, tier, cancel_, nullptr);
            out.ok = true;
        } catch (const OsError& e) {
            out.os_text = e.os_text();
        } catch (const ReadStopped&) {
            out.stopped = true;
        }
        return out;
    }

    static constexpr std::size_t NONE_AWAITED = SIZE_MAX;

    // Tells the calling thread that read `i` has its outcome, when it waits for it.
    void wake(std::size_t i) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (awaited_.load(std::memory_order_relaxed) == i) {
            std::lock_guard lock(outcome_mutex_);
            outcome_.notify_one();
        }
    }

    static bool claim(Job& job) {
        int expected = FREE;
        return job.state.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire);
    }

    // Takes the lowest free read, survivors first; SIZE_MAX when none is left now.
    std::size_t next_free() {
        if (urgent_waiting_.load(std::memory_order_acquire) > 0) {
            std::lock_guard lock(mutex_);
            while (!urgent_.empty()) {
                const std::size_t i = urgent_.front();
                urgent_.pop_front();
                urgent_waiting_.fetch_sub(1, std::memory_order_relaxed);
                if (claim(jobs_[i])) {
                    return i;
                }
            }
        }
        for (;;) {
            const std::size_t i = next_known_.fetch_add(1, std::memory_order_relaxed);
            if (i >= known_) {
                return SIZE_MAX;
            }
            if (claim(jobs_[i])) {
                return i;
            }
        }
    }

    void read_loop() {
        for (;;) {
            if (stopping_.load(std::memory_order_relaxed)) {
                return;
            }
            const std::size_t i = next_free();
            if (i == SIZE_MAX) {
                std::unique_lock lock(mutex_);
                idle_.wait(lock, [&] {
                    return stopping_.load(std::memory_order_relaxed) ||
                           urgent_waiting_.load(std::memory_order_relaxed) > 0;
                });
                continue;
            }
            Job& job = jobs_[i];
            int outcome = DONE;
            try {
                fingerprint(job.file, job.tier, &stop_, cancel_);
            } catch (const OsError& e) {
                outcome = FAILED;
                std::lock_guard lock(mutex_);
                keep(failures_, i, [&] { return e.os_text(); });
            } catch (const ReadStopped&) {
                // Cancelled, or the run is over: the calling thread, if it waits for
                // this read, ends as cancelled.
                job.state.store(STOPPED, std::memory_order_release);
                wake(i);
                return;
            } catch (...) {
                outcome = RAISED;
                std::lock_guard lock(mutex_);
                keep(raised_, i, [] { return std::current_exception(); });
            }
            job.state.store(outcome, std::memory_order_release);
            wake(i);
        }
    }

    // Reads no reader has taken yet (about: others take them meanwhile).
    std::size_t free_reads() const {
        const std::size_t next = next_known_.load(std::memory_order_relaxed);
        return (next < known_ ? known_ - next : 0) +
               urgent_waiting_.load(std::memory_order_relaxed);
    }

    void finish_job(std::size_t i, int outcome) {
        jobs_[i].state.store(outcome, std::memory_order_release);
        wake(i);
    }

    // A reader that keeps a read in each SIMD lane: it takes reads in the same
    // order as read_loop, one per free lane, and leaves each outcome as it comes.
    // Its whole-file reads share `buffer_bytes`.
    void lane_read_loop(std::size_t buffer_bytes) {
        std::optional<LaneReader> reader;
        try {
            reader.emplace(kernel_, buffer_bytes);
        } catch (...) {
            read_loop(); // no memory for the lanes: one read at a time
            return;
        }
        // Content reads of small files whose prefix read did not see the end (the
        // file grew since it was listed): read whole next, by this reader.
        std::deque<std::size_t> whole_next;
        auto next = [&](LaneReader::Request& r) -> bool {
            for (;;) {
                std::size_t i;
                bool whole = false;
                if (!whole_next.empty()) {
                    i = whole_next.front();
                    whole_next.pop_front();
                    whole = true;
                } else {
                    if (stopping_.load(std::memory_order_relaxed)) {
                        return false;
                    }
                    // A second read only while there are reads enough for every
                    // other reader too: a few large files go one to a reader, on
                    // as many processors, not all into one reader's lanes.
                    if (reader->busy() > 0 && free_reads() < static_cast<std::size_t>(readers_)) {
                        return false;
                    }
                    i = next_free();
                    if (i == SIZE_MAX) {
                        return false;
                    }
                }
                const File& f = *jobs_[i].file;
                try {
                    r.path = f.path(); // made anew from the folder text: it allocates
                } catch (const std::bad_alloc&) {
                    // Nothing kept: the caller then says plainly that memory ran out.
                    std::lock_guard lock(mutex_);
                    jobs_[i].state.store(RAISED, std::memory_order_release);
                    wake(i);
                    return false;
                }
                r.tag = i;
                r.prefix = false;
                r.prefix_bytes = static_cast<std::size_t>(PREFIX_HASH_SIZE);
                r.size_hint = f.size;
                if (whole) {
                    return true;
                }
                // As prefix_digest() and content_digest() would: served from the
                // cache, or one prefix read, or a whole read.
                if (jobs_[i].tier == Tier::Prefix) {
                    if (f.has_prefix_digest()) {
                        finish_job(i, DONE);
                        continue;
                    }
                    r.prefix = true;
                    return true;
                }
                if (f.has_content_digest()) {
                    finish_job(i, DONE);
                    continue;
                }
                if (f.size && *f.size <= PREFIX_HASH_SIZE) {
                    if (!f.has_prefix_digest()) {
                        r.prefix = true;
                    } else if (FileCacheAccess::prefix_reached_end(f)) {
                        FileCacheAccess::set_content_from_prefix(f);
                        finish_job(i, DONE);
                        continue;
                    }
                }
                return true;
            }
        };
        auto done = [&](LaneReader::Result&& r) {
            const std::size_t i = r.tag;
            Job& job = jobs_[i];
            if (!r.ok) {
                std::lock_guard lock(mutex_);
                if (r.raised) {
                    keep(raised_, i, [&] { return r.raised; });
                } else {
                    keep(failures_, i, [&] { return std::move(r.os_text); });
                }
                job.state.store(r.raised ? RAISED : FAILED, std::memory_order_release);
                wake(i);
                return;
            }
            if (r.prefix) {
                FileCacheAccess::set_prefix(*job.file, r.digest, r.reached_end);
                if (job.tier == Tier::Content) {
                    if (!r.reached_end) {
                        whole_next.push_back(i);
                        return;
                    }
                    FileCacheAccess::set_content_from_prefix(*job.file);
                }
            } else {
                FileCacheAccess::set_content(*job.file, r.digest);
            }
            finish_job(i, DONE);
        };
        std::vector<std::size_t> stopped;
        for (;;) {
            if (stopping_.load(std::memory_order_relaxed)) {
                return;
            }
            if (!reader->run(next, done, &stop_, cancel_, &stopped)) {
                // Cancelled, or the run is over: the calling thread, if it waits for
                // one of these reads, ends as cancelled.
                for (std::size_t i : whole_next) {
                    stopped.push_back(i);
                }
                for (std::size_t i : stopped) {
                    finish_job(i, STOPPED);
                }
                return;
            }
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [&] {
                return stopping_.load(std::memory_order_relaxed) ||
                       urgent_waiting_.load(std::memory_order_relaxed) > 0;
            });
        }
    }

    std::unique_ptr<Job[]> jobs_;
    std::size_t size_ = 0;  // reads added (the calling thread's own count)
    std::size_t known_ = 0; // reads [0, known_) were known at the start
    std::atomic<std::size_t> next_known_{0};
    std::atomic<std::size_t> urgent_waiting_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stop_{false};
    const std::atomic<bool>* cancel_;
    const Sha256Kernel kernel_;
    int readers_ = 0;
    std::atomic<std::size_t> awaited_{NONE_AWAITED}; // the read the calling thread waits for
    std::mutex outcome_mutex_;
    std::condition_variable outcome_;
    std::mutex mutex_; // guards what follows
    std::condition_variable idle_;
    std::deque<std::size_t> urgent_;
    std::unordered_map<std::size_t, std::string> failures_;
    std::unordered_map<std::size_t, std::exception_ptr> raised_;
    // The calling thread's own.
    std::unordered_set<const File*> repeated_;
    std::unordered_set<const File*> seen_prefix_;
    std::unordered_set<const File*> seen_content_;
    std::vector<std::thread> threads_;
};

std::vector<File*> files_in_colliding_groups(DigestBuckets& buckets) {
    std::vector<File*> out;
    for (auto& [key, members] : buckets.buckets()) {
        if (members.size() >= 2) {
            out.insert(out.end(), members.begin(), members.end());
        }
    }
    return out;
}

void flag_unreadable(File* file, const ReadAhead::Outcome& outcome) {
    qCWarning(lc, "Could not read file %s: %s", qUtf8Printable(file->path()),
              outcome.os_text.c_str());
    file->unreadable = true;
}

// Adds `file` to the bucket of its fingerprint, whose read `outcome` tells;
// a failed read flags the record instead.
void place(DigestBuckets& buckets, File* file, Tier tier, const ReadAhead::Outcome& outcome) {
    if (!outcome.ok) {
        flag_unreadable(file, outcome);
        return;
    }
    // Served from the record's cache: the read is done.
    buckets.add(tier == Tier::Prefix ? file->prefix_digest() : file->content_digest(), file);
}

// The records of `placed` (reads whose record has its content digest cached)
// that share a content, in the order each content was first placed, each list in
// placing order.
template <typename FileOf>
ContentGroups groups_of_placed(const std::vector<std::uint32_t>& placed, const FileOf& file_of) {
    auto digest = [&](std::uint32_t k) -> const Digest& {
        return file_of(placed[k])->content_digest();
    };
    std::vector<std::uint32_t> order(placed.size());
    std::iota(order.begin(), order.end(), 0u);
    // Within one content the placing order stays (sorted in place: no buffer).
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Digest& da = digest(a);
        const Digest& db = digest(b);
        return da < db || (da == db && a < b);
    });
    struct Run {
        std::uint32_t first; // the placing order of its first record
        std::uint32_t begin;
        std::uint32_t end;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && digest(order[j]) == digest(order[i])) {
            ++j;
        }
        if (j - i >= 2) {
            runs.push_back(
                {order[i], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        }
        i = j;
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.first < b.first; });
    ContentGroups out;
    for (const Run& run : runs) {
        std::vector<File*> list;
        list.reserve(run.end - run.begin);
        for (std::uint32_t k = run.begin; k < run.end; ++k) {
            list.push_back(file_of(placed[order[k]]));
        }
        out.insert_or_assign(digest_to_hex(digest(run.first)), std::move(list));
    }
    return out;
}

// Records that stand more than once among `members` (one record given twice).
std::unordered_set<const File*> repeated_records(const std::vector<File*>& members) {
    std::vector<const File*> sorted(members.begin(), members.end());
    std::sort(sorted.begin(), sorted.end());
    std::unordered_set<const File*> repeated;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] == sorted[i - 1]) {
            repeated.insert(sorted[i]);
        }
    }
    return repeated;
}

// Readers besides the calling thread, which reads too whenever the read it needs
// next is still free; with one thread it reads everything itself. Where SHA-256
// runs in lanes, a reader keeps a lane's worth of files under way and hashes
// several times faster than one stream: half as many readers as processors (at
// least two, at most LANE_READER_THREADS) then do the work with less switching
// and more of the reading memory each, and one processor still gets a reader
// (the calling thread, one file at a time, mostly waits).
int readers_for(int asked, std::size_t reads, Sha256Kernel kernel) {
    int threads = asked > 0 ? asked : QThread::idealThreadCount();
    threads = std::min(threads, MAX_READER_THREADS);
    if (reads < 2) {
        return 0;
    }
    if (threads < 2) {
        return asked == 0 && kernel != Sha256Kernel::Single ? 1 : 0;
    }
    if (asked == 0 && kernel != Sha256Kernel::Single) {
        threads = std::clamp(threads / 2, 2, LANE_READER_THREADS);
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), reads));
}

} // namespace

void FolderText::release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block_;
    }
    block_ = nullptr;
}

FolderText::FolderText(QStringView text) {
    if (!text.isEmpty()) {
        block_ = new Block;
        block_->text = text.toString();
    }
}

FolderText FolderTexts::folder_of(QStringView folder) {
    // Drop the folders the walk has left: keep only the ancestors of `folder`
    // (each ends in a separator, so a prefix is an ancestor).
    while (!chain_.empty()) {
        const QStringView last = chain_.back().view();
        if (last == folder) {
            return chain_.back();
        }
        if (folder.startsWith(last)) {
            break;
        }
        chain_.pop_back();
    }
    FolderText made(folder);
    chain_.push_back(made);
    return made;
}

namespace {

bool is_separator(QChar c) {
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

constexpr std::size_t NAME_LENGTH_BYTES = sizeof(std::uint32_t);
// Set in the length word when the name is kept as UTF-16 units; else one byte a
// unit (every unit of most names is below 256).
constexpr std::uint32_t NAME_IN_UTF16 = 0x80000000u;
// Set when the tail was made with room for one digest before the name: a record
// that may be compared gets its first fingerprint in place, not in a new block
// (the old one, freed, would stay a hole of its size in the heap).
constexpr std::uint32_t DIGEST_ROOM = 0x40000000u;
constexpr std::uint32_t NAME_UNITS = ~(NAME_IN_UTF16 | DIGEST_ROOM);

std::uint32_t name_word(const std::uint8_t* tail) {
    std::uint32_t word;
    std::memcpy(&word, tail, sizeof word);
    return word;
}

std::size_t name_bytes(std::uint32_t word) {
    const std::size_t units = word & NAME_UNITS;
    return (word & NAME_IN_UTF16) ? units * sizeof(char16_t) : units;
}

std::unique_ptr<std::uint8_t[]> new_tail(std::uint32_t word, std::uint8_t digests) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(
        NAME_LENGTH_BYTES + std::size_t(digests) * sizeof(Digest) + name_bytes(word));
}

// Digests the layout of `tail` has places for, `count` of them used.
std::uint8_t digest_places(const std::uint8_t* tail, std::uint8_t count) {
    return tail && (name_word(tail) & DIGEST_ROOM) ? std::max<std::uint8_t>(count, 1) : count;
}

// A record's tail for `name`, without digests; with room for one when `room`.
std::unique_ptr<std::uint8_t[]> tail_of_name(QStringView name, bool room) {
    if (name.isEmpty() && !room) {
        return nullptr;
    }
    const bool narrow =
        std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 256; });
    const auto units = static_cast<std::uint32_t>(name.size());
    const std::uint32_t word =
        (narrow ? units : (units | NAME_IN_UTF16)) | (room ? DIGEST_ROOM : 0u);
    auto tail = new_tail(word, room ? 1 : 0);
    std::memcpy(tail.get(), &word, sizeof word);
    std::uint8_t* at = tail.get() + NAME_LENGTH_BYTES + (room ? sizeof(Digest) : 0);
    if (narrow) {
        for (QChar c : name) {
            *at++ = static_cast<std::uint8_t>(c.unicode());
        }
    } else {
        std::memcpy(at, name.utf16(), name_bytes(word));
    }
    return tail;
}

// A copy of `tail` (holding `had` digests) with room for `digests`: the digests
// it held first, the rest left for the caller.
std::unique_ptr<std::uint8_t[]> regrown_tail(const std::uint8_t* tail, std::uint8_t had,
                                             std::uint8_t digests) {
    const std::uint32_t word = tail ? name_word(tail) : 0;
    auto grown = new_tail(word, digests);
    std::memcpy(grown.get(), &word, sizeof word);
    if (tail) {
        const std::size_t kept = std::size_t(std::min(had, digests)) * sizeof(Digest);
        std::memcpy(grown.get() + NAME_LENGTH_BYTES, tail + NAME_LENGTH_BYTES, kept);
        std::memcpy(grown.get() + NAME_LENGTH_BYTES + std::size_t(digests) * sizeof(Digest),
                    tail + NAME_LENGTH_BYTES + std::size_t(had) * sizeof(Digest), name_bytes(word));
    }
    return grown;
}

} // namespace

File::File(const QString& p) {
    platform::Status st;
    std::error_code ec;
    take_status(platform::fs().status(to_native_path(p), true, st, ec) ? &st : nullptr);
    take_path(p, nullptr);
}

File::File(const QString& p, const platform::Status* listed, FolderTexts* folders) {
    if (listed) {
        take_status(listed);
    } else {
        platform::Status st;
        std::error_code ec;
        take_status(platform::fs().status(to_native_path(p), true, st, ec) ? &st : nullptr);
    }
    take_path(p, folders);
}

File::File(const File& other)
    : size(other.size), modified(other.modified), device(other.device), inode(other.inode),
      changed_ns(other.changed_ns), unreadable(other.unreadable),
      listed_as_link(other.listed_as_link), prefix_reached_end_(other.prefix_reached_end_),
      prefix_at_(other.prefix_at_), content_at_(other.content_at_), folder_(other.folder_),
      tail_(other.tail_ ? regrown_tail(other.tail_.get(),
                                       digest_places(other.tail_.get(), other.digest_count()),
                                       digest_places(other.tail_.get(), other.digest_count()))
                        : nullptr) {}

File::File(File&& other) noexcept
    : size(other.size), modified(other.modified), device(other.device), inode(other.inode),
      changed_ns(other.changed_ns), unreadable(other.unreadable),
      listed_as_link(other.listed_as_link), prefix_reached_end_(other.prefix_reached_end_),
      prefix_at_(std::exchange(other.prefix_at_, 0)),
      content_at_(std::exchange(other.content_at_, 0)), folder_(std::move(other.folder_)),
      tail_(std::move(other.tail_)) {}

File& File::operator=(const File& other) {
    if (this != &other) {
        *this = File(other);
    }
    return *this;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        size = other.size;
        modified = other.modified;
        device = other.device;
        inode = other.inode;
        changed_ns = other.changed_ns;
        unreadable = other.unreadable;
        listed_as_link = other.listed_as_link;
        prefix_reached_end_ = other.prefix_reached_end_;
        prefix_at_ = std::exchange(other.prefix_at_, 0);
        content_at_ = std::exchange(other.content_at_, 0);
        folder_ = std::move(other.folder_);
        tail_ = std::move(other.tail_);
    }
    return *this;
}

File::~File() = default;

Digest* File::digests() const {
    // Digest is a byte array: any address holds one.
    return tail_ ? reinterpret_cast<Digest*>(tail_.get() + NAME_LENGTH_BYTES) : nullptr;
}

void File::append_name(QString& out) const {
    if (!tail_) {
        return;
    }
    const std::uint32_t word = name_word(tail_.get());
    const auto units = static_cast<qsizetype>(word & NAME_UNITS);
    const std::uint8_t* at = tail_.get() + NAME_LENGTH_BYTES +
                             digest_places(tail_.get(), digest_count()) * sizeof(Digest);
    if (word & NAME_IN_UTF16) {
        out.append(QStringView(reinterpret_cast<const char16_t*>(at), units));
    } else {
        out.append(QLatin1String(reinterpret_cast<const char*>(at), units));
    }
}

std::uint8_t File::keep(const Digest& d) const {
    const std::uint8_t used = digest_count();
    const std::uint8_t places = digest_places(tail_.get(), used);
    if (used < places) {
        digests()[used] = d;
        return static_cast<std::uint8_t>(used + 1);
    }
    auto grown = regrown_tail(tail_.get(), places, static_cast<std::uint8_t>(used + 1));
    std::memcpy(grown.get() + NAME_LENGTH_BYTES + used * sizeof(Digest), d.data(), sizeof(Digest));
    tail_ = std::move(grown);
    return static_cast<std::uint8_t>(used + 1);
}

void File::set_prefix(const Digest& d, bool reached_end) const {
    if (prefix_at_ != 0 && prefix_at_ != content_at_) {
        digests()[prefix_at_ - 1] = d;
    } else {
        const std::uint8_t at = keep(d);
        prefix_at_ = at;
    }
    prefix_reached_end_ = reached_end;
}

void File::set_content(const Digest& d) const {
    if (content_at_ != 0 && content_at_ != prefix_at_) {
        digests()[content_at_ - 1] = d;
    } else {
        const std::uint8_t at = keep(d);
        content_at_ = at;
    }
}

void File::take_path(const QString& p, FolderTexts* folders) {
    // The path is kept as its folder's text (shared) and the name after it.
    qsizetype cut = p.size();
    while (cut > 0 && !is_separator(p[cut - 1])) {
        --cut;
    }
    const QStringView folder = QStringView(p).left(cut);
    if (cut > 0) {
        folder_ = folders ? folders->folder_of(folder) : FolderText(folder);
    }
    // A file with content may be compared: room for its first fingerprint.
    tail_ = tail_of_name(QStringView(p).mid(cut), size && *size > 0);
}

QString File::path() const {
    const QStringView folder = folder_.view();
    QString out;
    out.reserve(folder.size() + (tail_ ? qsizetype(name_word(tail_.get()) & NAME_UNITS) : 0));
    out.append(folder);
    append_name(out);
    return out;
}

void File::take_status(const platform::Status* st) {
    // Only a regular file has content to compare: opening a pipe would block the
    // run for good, and a device can be read without end.
    if (st && st->type == platform::EntryType::Regular) {
        size = st->size;
        modified = st->mtime;
        device = st->device;
        inode = st->inode;
        changed_ns = st->ctime_ns;
    } else {
        unreadable = true;
    }
}

QString File::name() const {
    return PathRules::native().name(path());
}

const Digest& File::prefix_digest() const {
    if (prefix_at_ == 0) {
        bool reached_end = false;
        const Digest d =
            file_prefix_digest(path(), static_cast<std::size_t>(PREFIX_HASH_SIZE), &reached_end);
        set_prefix(d, reached_end);
    }
    return digests()[prefix_at_ - 1];
}

const Digest& File::content_digest(const std::atomic<bool>* stop,
                                   const std::atomic<bool>* also_stop) const {
    if (content_at_ == 0) {
        if (size && *size <= PREFIX_HASH_SIZE) {
            prefix_digest();
            // The prefix stands for the whole content only when the read saw the end:
            // a file that grew past the prefix since it was listed is read whole.
            if (prefix_reached_end_) {
                content_at_ = prefix_at_;
                return digests()[content_at_ - 1];
            }
        }
        set_content(file_content_digest(path(), stop, also_stop));
    }
    return digests()[content_at_ - 1];
}

ContentGroups group_files_with_identical_content(const std::vector<File*>& files,
                                                 const ProgressCallback& on_progress,
                                                 const CancelTest& should_cancel,
                                                 int reader_threads) {
    // Size tier: slot per distinct size in first-met order.
    std::unordered_map<std::int64_t, std::uint32_t> slot_of_size;
    slot_of_size.reserve(files.size());
    std::vector<std::uint32_t> slot_counts;
    std::vector<std::int64_t> slot_sizes;
    std::vector<std::uint32_t> slot_of_file(files.size(), UINT32_MAX);
    for (std::size_t i = 0; i < files.size(); ++i) {
        File* f = files[i];
        if (!f->size) {
            qCWarning(lc, "Skipping file without a readable size: %s", qUtf8Printable(f->path()));
            continue;
        }
        auto [it, inserted] =
            slot_of_size.try_emplace(*f->size, static_cast<std::uint32_t>(slot_counts.size()));
        if (inserted) {
            slot_counts.push_back(0);
            slot_sizes.push_back(*f->size);
        }
        ++slot_counts[it->second];
        slot_of_file[i] = it->second;
    }
    slot_of_size = {};

    // Lay the members of every shared size out contiguously, slot by slot.
    std::vector<std::uint32_t> group_start(slot_counts.size(), UINT32_MAX);
    std::uint32_t total_members = 0;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (slot_counts[s] >= 2) {
            group_start[s] = total_members;
            total_members += slot_counts[s];
        }
    }
    std::vector<File*> members(total_members);
    {
        std::vector<std::uint32_t> fill(group_start);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::uint32_t s = slot_of_file[i];
            if (s != UINT32_MAX && group_start[s] != UINT32_MAX) {
                members[fill[s]++] = files[i];
            }
        }
    }
    slot_of_file = {};

    const std::int64_t total = total_members;
    std::int64_t done = 0;
    auto report = [&](std::int64_t resolved) {
        done += resolved;
        if (on_progress && resolved != 0) {
            on_progress(done, total);
        }
    };

    // Every read known before the first one: the probes of the large groups and the
    // whole reads of the others. A probed group's survivors are added once the
    // calling thread has settled its probe.
    std::size_t probed_members = 0;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] != UINT32_MAX && slot_sizes[s] > PREFIX_TIER_MIN_SIZE) {
            probed_members += slot_counts[s];
        }
    }
    const Sha256Kernel kernel = members.empty() ? Sha256Kernel::Single : fingerprint_kernel();
    // Found before the reads' table is made: its sorting copy is gone by then.
    std::unordered_set<const File*> repeated = repeated_records(members);
    ReadAhead reads(members.size() + probed_members, should_cancel.flag(), kernel);
    reads.set_repeated(std::move(repeated));
    // The read of members[k] is read k.
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] == UINT32_MAX) {
            continue;
        }
        const Tier tier = slot_sizes[s] > PREFIX_TIER_MIN_SIZE ? Tier::Prefix : Tier::Content;
        for (std::uint32_t k = group_start[s]; k < group_start[s] + slot_counts[s]; ++k) {
            reads.add(members[k], tier, false);
        }
    }
    reads.start(readers_for(reader_threads, members.size(), kernel));

    // Every record whose content was read, in the order read. Most contents are
    // met once, so the groups are found by sorting at the end rather than kept in
    // a bucket per fingerprint as the reads go.
    std::vector<std::uint32_t> placed; // by read number
    placed.reserve(members.size());
    std::vector<std::pair<File*, std::size_t>> candidates;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] == UINT32_MAX) {
            continue;
        }
        const std::uint32_t first = group_start[s];
        const std::uint32_t count = slot_counts[s];
        candidates.clear();
        if (slot_sizes[s] > PREFIX_TIER_MIN_SIZE) {
            DigestBuckets prefixes;
            for (std::uint32_t k = first; k < first + count; ++k) {
                if (is_cancelled(should_cancel)) {
                    return {};
                }
                const ReadAhead::Outcome outcome = reads.take(k);
                if (outcome.stopped) {
                    return {};
                }
                place(prefixes, members[k], Tier::Prefix, outcome);
            }
            const std::vector<File*> survivors = files_in_colliding_groups(prefixes);
            for (File* f : survivors) {
                candidates.emplace_back(f, reads.add(f, Tier::Content, true));
            }
            report(static_cast<std::int64_t>(count - survivors.size()));
        } else {
            for (std::uint32_t k = first; k < first + count; ++k) {
                candidates.emplace_back(members[k], k);
            }
        }
        for (const auto& [f, read] : candidates) {
            if (is_cancelled(should_cancel)) {
                return {};
            }
            const ReadAhead::Outcome outcome = reads.take(read);
            if (outcome.stopped) {
                return {}; // cancelled between two blocks of the read
            }
            if (outcome.ok) {
                placed.push_back(static_cast<std::uint32_t>(read));
            } else {
                flag_unreadable(f, outcome);
            }
            report(1);
        }
    }

    std::vector<File*>().swap(members); // the reads know their records
    return groups_of_placed(placed, [&](std::uint32_t read) { return reads.file_of(read); });
}

std::vector<File*> without_links_to_listed_files(const std::vector<File*>& files) {
    struct IdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& v) const noexcept {
            return std::hash<std::uint64_t>()(v.first * 0x9E3779B97F4A7C15ull ^ v.second);
        }
    };
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    // What stands for each file that a link reaches: the file under its own path
    // when the run lists it (null here), else the first link to it in listing
    // order. The first, because the listing order is the one fixed order of a run
    // (roots as the user gave them, then the walk), so the same run keeps the
    // same link.
    if (std::none_of(files.begin(), files.end(), [](const File* f) { return f->listed_as_link; })) {
        return files;
    }
    std::unordered_map<Id, const File*, IdHash> standing;
    for (const File* f : files) {
        if (!f->listed_as_link && !f->unreadable) {
            standing.insert_or_assign(Id{f->device, f->inode}, nullptr);
        }
    }
    for (const File* f : files) {
        if (f->listed_as_link && !f->unreadable) {
            standing.try_emplace(Id{f->device, f->inode}, f);
        }
    }
    std::vector<File*> out;
    out.reserve(files.size());
    for (File* f : files) {
        if (f->listed_as_link && !f->unreadable) {
            const auto it = standing.find(Id{f->device, f->inode});
            // A link to a listed file, or a second link to one: no copy of its own.
            // (One record given twice stays twice, as the grouping takes it.)
            if (it->second == nullptr || it->second->path() != f->path()) {
                continue;
            }
        }
        out.push_back(f);
    }
    return out;
}

} // namespace mervak
