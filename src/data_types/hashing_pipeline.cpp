#include "data_types/hashing_pipeline.h"

#include "data_types/disk_reads.h"
#include "platform/os_error.h"
#include "utils/executor.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mervak {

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

// More readers than this gain nothing on one disk.
constexpr int MAX_READER_THREADS = 16;
// The same for readers that hash in SIMD lanes.
constexpr int LANE_READER_THREADS = 8;
// Memory for the whole-file reads under way in the SIMD lanes, over all readers
// (a read holds a CHUNK_SIZE block, or less for a small file).
constexpr std::size_t LANE_BUFFER_BUDGET = std::size_t(48) << 20;
// Reads of this many bytes or fewer on average are small: opening a file and
// reading its status cost about as long as hashing this much of it.
constexpr std::uint64_t SMALL_READS = std::uint64_t(16) << 10;
// A reader's share of it: at least this, at most a block per lane.
constexpr std::size_t MIN_LANE_BUFFER = std::size_t(4) << 20;
// The whole-file reads of a disk's reader: one file read at a time, the small
// ones read whole beside it while they wait for their hashing.
constexpr std::size_t DISK_LANE_BUFFER = std::size_t(16) << 20;
// Reads of at most this many bytes the calling thread takes on while a reader
// reads the one it waits for: it is back within about a block's hashing.
constexpr std::uint64_t HELPING_READ_MAX = CHUNK_SIZE;

// Computes one fingerprint of `file`, or serves it from the record's cache. A
// whole-file read looks at both flags before every block.
void fingerprint(File* file, HashingPipeline::Tier tier, const std::atomic<bool>* stop,
                 const std::atomic<bool>* also_stop) {
    if (tier == HashingPipeline::Tier::Prefix) {
        file->prefix_digest();
    } else {
        file->content_digest(stop, also_stop);
    }
}

} // namespace

// Taking a read and leaving its outcome need no lock (a thread that holds one
// while the system runs something else would stall every other); only the
// survivors' queue, failures and idle readers do.
class HashingPipeline::Impl {
public:
    using Outcome = HashingPipeline::Outcome;
    using Tier = HashingPipeline::Tier;

    // `capacity`: every read the call may add. `cancel`: the run's cancel flag, or
    // none. `kernel`: how the readers hash (in lanes, several reads at a time).
    Impl(std::size_t capacity, const std::atomic<bool>* cancel, Sha256Kernel kernel)
        : jobs_(std::make_unique<Job[]>(capacity)), cancel_(cancel), kernel_(kernel) {}

    ~Impl() { finish(); }

    // The readers' reads look at the executor's stop flag before every block.
    void finish() {
        disk_readers_.stop();
        readers_.stop();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Adds a read and answers its number. The reads known at the start come
    // first, in order, before the readers start; `urgent` ones, added later, go
    // before every read not taken.
    std::size_t add(File* file, Tier tier, bool urgent) {
        const std::size_t i = size_++;
        Job& job = jobs_[i];
        job.file = file;
        job.tier = tier;
        job.small = tier == Tier::Prefix ||
                    (file->size && static_cast<std::uint64_t>(*file->size) <= HELPING_READ_MAX);
        job.disk = disk_for(*file, urgent);
        // Relaxed: a read known at the start reaches the readers through their
        // start, an urgent one through the mutex below.
        job.state.store(owned_by_caller(file, tier) ? CALLER : FREE, std::memory_order_relaxed);
        if (!urgent) {
            known_ = i + 1;
            expected_bytes_ += expected_bytes(*file);
            if (tier == Tier::Prefix) {
                // The probes go first: their survivors, the large files, are asked
                // for next and then read beside the small ones, not after them.
                first_.push_back(i);
            }
            return i;
        }
        if (job.disk != DiskReads::NONE) {
            add_to_disk(i);
            return i;
        }
        {
            std::lock_guard lock(mutex_);
            urgent_.push_back(i);
            urgent_waiting_.fetch_add(1, std::memory_order_release);
        }
        readers_.wake(1);
        return i;
    }

    void start(int readers) {
        if (start_disk_readers() && !common_reads_known()) {
            readers = 0; // every read is a disk's own
        }
        reader_count_ = readers;
        if (!running_disks_.empty()) {
            // Counted again without the reads of the disks' own readers.
            std::erase_if(first_, [&](std::size_t i) { return jobs_[i].disk != DiskReads::NONE; });
            expected_bytes_ = 0;
            for (std::size_t i = 0; i < known_; ++i) {
                if (jobs_[i].disk == DiskReads::NONE) {
                    expected_bytes_ += expected_bytes(*jobs_[i].file);
                }
            }
        }
        // The calling thread reads none of them where the readers hash in lanes.
        share_bytes_ = expected_bytes_ / static_cast<std::uint64_t>(std::max(readers, 1));
        const std::size_t share = std::clamp<std::size_t>(
            LANE_BUFFER_BUDGET / static_cast<std::size_t>(std::max(1, readers)), MIN_LANE_BUFFER,
            CHUNK_SIZE * static_cast<std::size_t>(sha256_lane_count(kernel_)));
        // Fewer readers only read less ahead: the calling thread reads the rest.
        const auto count = static_cast<std::size_t>(std::max(readers, 0));
        if (kernel_ == Sha256Kernel::Single) {
            readers_.start(count, [this] { read_loop(); });
        } else {
            lane_readers_left_.store(count, std::memory_order_seq_cst);
            const std::size_t started = readers_.start(count, [this, share] {
                // However it ends (cancelled, stopped, failed), the calling thread
                // reads the common reads itself once no lane reader is left.
                struct Ended {
                    Impl& pipeline;
                    ~Ended() {
                        pipeline.lane_readers_left_.fetch_sub(1, std::memory_order_seq_cst);
                        { std::lock_guard lock(pipeline.outcome_mutex_); }
                        pipeline.outcome_.notify_all();
                    }
                } ended{*this};
                lane_read_loop(share);
            });
            lane_readers_left_.fetch_sub(count - started, std::memory_order_seq_cst);
        }
    }

    // The outcome of read `i`: read here when no reader has taken it, else waited
    // for. A failure that is no operating-system error passes on from here.
    Outcome take(std::size_t i) {
        Job& job = jobs_[i];
        int state = job.state.load(std::memory_order_acquire);
        if (state == CALLER ||
            (state == FREE && read_here_when_free(job) &&
             job.state.compare_exchange_strong(state, TAKEN, std::memory_order_acquire))) {
            return read_here(job.file, job.tier);
        }
        // A reader has it: rather than sleep (and be woken, a switch of thread
        // each way), this thread reads small free ones meanwhile.
        while (state < DONE && help()) {
            state = job.state.load(std::memory_order_acquire);
        }
        if (state < DONE) {
            // Waits on a condition, not by spinning: a reader may take long.
            std::unique_lock lock(outcome_mutex_);
            awaited_.store(i, std::memory_order_seq_cst);
            outcome_.wait(lock, [&] {
                state = job.state.load(std::memory_order_seq_cst);
                return state >= DONE || readers_.has_failed() || disk_readers_.has_failed() ||
                       (state == FREE && read_here_when_free(job));
            });
            // Relaxed: a reader that still sees `i` only wakes nobody.
            awaited_.store(NONE_AWAITED, std::memory_order_relaxed);
            if (state == FREE) {
                lock.unlock();
                return take(i); // its disk's reader has ended: read here
            }
            if (state < DONE) {
                // The reader that had it stopped on a failure: the grouping ends
                // with it.
                lock.unlock();
                rethrow_plainly(readers_.has_failed() ? readers_.failure()
                                                      : disk_readers_.failure());
            }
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
                rethrow_plainly(raised);
            }
            if (const auto kept = failures_.find(i); kept != failures_.end()) {
                out.os_text = std::move(kept->second.text);
                out.code = kept->second.code;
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
        bool small = false;                   // at most HELPING_READ_MAX bytes to read
        std::uint16_t disk = DiskReads::NONE; // the disk reader that reads it, if any
        std::atomic<int> state{FREE};
    };

    // What the reads of `file` may come to: a probe's file may be read whole
    // after it, so its whole size is counted.
    static std::uint64_t expected_bytes(const File& file) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(file.size.value_or(0), 0));
    }

    // Keeps what a read ended with for the caller; out of memory even for that,
    // the caller finds nothing kept and says so.
    template <typename Map, typename Make> static void keep(Map& map, std::size_t i, Make make) {
        try {
            map.emplace(i, make());
        } catch (const std::bad_alloc&) {
        }
    }

    // Passes on a reader's failure; memory that ran out is said plainly, since
    // the system's own text names no cause.
    [[noreturn]] static void rethrow_plainly(const std::exception_ptr& raised) {
        try {
            std::rethrow_exception(raised);
        } catch (const std::bad_alloc&) {
            throw std::runtime_error(OUT_OF_MEMORY);
        }
    }

    // A reader stopped on a failure (its reads in hand never end): the calling
    // thread, when it waits for one, is woken to find it.
    void reader_failed() {
        { std::lock_guard lock(outcome_mutex_); }
        outcome_.notify_all();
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
            out.code = e.code();
        } catch (const ReadStopped&) {
            out.stopped = true;
        }
        return out;
    }

    static constexpr std::size_t NONE_AWAITED = SIZE_MAX;
    static constexpr std::size_t ANY_AWAITED = SIZE_MAX - 1;

    // Tells the calling thread that read `i` has its outcome, when it waits for it.
    // Leaves read `i`'s outcome and tells the calling thread, when it waits for
    // it. The store and the look are seq_cst, as take()'s store of `awaited_` and
    // look at the state are: one of the two sees the other, so the calling thread
    // never sleeps past an outcome. (A store and a fence would cost the same on
    // x86, but ThreadSanitizer cannot follow fences.)
    void leave(std::size_t i, int outcome) {
        jobs_[i].state.store(outcome, std::memory_order_seq_cst);
        completions_.fetch_add(1, std::memory_order_seq_cst);
        if (const std::size_t awaited = awaited_.load(std::memory_order_seq_cst);
            awaited == i || awaited == ANY_AWAITED) {
            // Past the lock the waiter is asleep in the wait; woken after it is
            // let go, it need not wait for the lock once more.
            { std::lock_guard lock(outcome_mutex_); }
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
                // Under the mutex, beside the queue it counts: relaxed.
                urgent_waiting_.fetch_sub(1, std::memory_order_relaxed);
                if (claim(jobs_[i])) {
                    return i;
                }
            }
        }
        for (;;) {
            // Relaxed as below.
            const std::size_t k = next_first_.fetch_add(1, std::memory_order_relaxed);
            if (k >= first_.size()) {
                break;
            }
            if (claim(jobs_[first_[k]])) {
                return first_[k];
            }
        }
        for (;;) {
            // A number handed out, nothing published: the claim's acquire reads the job.
            const std::size_t i = next_known_.fetch_add(1, std::memory_order_relaxed);
            if (i >= known_) {
                return SIZE_MAX;
            }
            if (jobs_[i].disk == DiskReads::NONE && claim(jobs_[i])) {
                return i;
            }
        }
    }

    // Takes the lowest free read, as next_free() would, when it is small; SIZE_MAX
    // when there is none, or the next is large (left to a reader).
    std::size_t next_small_free() {
        if (urgent_waiting_.load(std::memory_order_acquire) > 0) {
            std::lock_guard lock(mutex_);
            while (!urgent_.empty()) {
                const std::size_t i = urgent_.front();
                const int state = jobs_[i].state.load(std::memory_order_relaxed);
                if (state == FREE && !jobs_[i].small) {
                    return SIZE_MAX;
                }
                urgent_.pop_front();
                urgent_waiting_.fetch_sub(1, std::memory_order_relaxed);
                if (claim(jobs_[i])) {
                    return i;
                }
            }
        }
        // The probes are small.
        for (std::size_t k = next_first_.load(std::memory_order_relaxed); k < first_.size();) {
            if (!next_first_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) {
                continue;
            }
            if (claim(jobs_[first_[k]])) {
                return first_[k];
            }
            ++k;
        }
        std::size_t i = next_known_.load(std::memory_order_relaxed);
        for (;;) {
            if (i >= known_ || (!jobs_[i].small && jobs_[i].disk == DiskReads::NONE)) {
                return SIZE_MAX;
            }
            if (!next_known_.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) {
                continue;
            }
            if (jobs_[i].disk == DiskReads::NONE && claim(jobs_[i])) {
                return i;
            }
            ++i;
        }
    }

    // The calling thread reads a small free read as a reader would; false when
    // there is none to read now, or the run is cancelled.
    bool help() {
        // The run's cancel flag publishes nothing: relaxed.
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
            return false;
        }
        if (left_to_lanes()) {
            return false;
        }
        const std::size_t i = next_small_free();
        return i != SIZE_MAX && read_job(i);
    }

    // Reads job `i`, taken, and leaves its outcome; false when the read was
    // stopped (cancelled, or the run is over).
    bool read_job(std::size_t i) {
        Job& job = jobs_[i];
        int outcome = DONE;
        try {
            fingerprint(job.file, job.tier,
                        job.disk == DiskReads::NONE ? readers_.stop_flag()
                                                    : disk_readers_.stop_flag(),
                        cancel_);
        } catch (const OsError& e) {
            outcome = FAILED;
            std::lock_guard lock(mutex_);
            keep(failures_, i, [&] { return Failure{e.os_text(), e.code()}; });
        } catch (const ReadStopped&) {
            // The calling thread, when it takes this read, ends as cancelled.
            outcome = STOPPED;
        } catch (...) {
            outcome = RAISED;
            std::lock_guard lock(mutex_);
            keep(raised_, i, [] { return std::current_exception(); });
        }
        leave(i, outcome);
        return outcome != STOPPED;
    }

    // A reader waits (locked) for survivors added later; false: it is to stop.
    bool wait_for_urgent() {
        std::unique_lock lock(mutex_);
        return readers_.wait(lock,
                             [&] { return urgent_waiting_.load(std::memory_order_relaxed) > 0; });
    }

    // `disk`: the disk whose reads this reader takes, in its order; NONE: the
    // common reads.
    void read_loop(std::uint16_t disk = DiskReads::NONE) {
        for (;;) {
            if (readers_.stopping() || disk_readers_.stopping()) {
                return;
            }
            const std::size_t i = disk == DiskReads::NONE ? next_free() : next_on_disk(disk);
            if (i == SIZE_MAX) {
                if (!(disk == DiskReads::NONE ? wait_for_urgent() : wait_for_disk(disk))) {
                    return;
                }
                continue;
            }
            if (!read_job(i)) {
                return; // cancelled, or the run is over
            }
        }
    }

    // Reads no reader has taken yet (about: others take them meanwhile; a
    // guess, relaxed).
    std::size_t free_reads() const {
        const std::size_t next = next_known_.load(std::memory_order_relaxed);
        return (next < known_ ? known_ - next : 0) +
               urgent_waiting_.load(std::memory_order_relaxed);
    }

    void finish_job(std::size_t i, int outcome) { leave(i, outcome); }

    // A reader that keeps a read in each SIMD lane: it takes reads in the same
    // order as read_loop, one per free lane, and leaves each outcome as it comes.
    // Its whole-file reads share `buffer_bytes`.
    void lane_read_loop(std::size_t buffer_bytes, std::uint16_t disk = DiskReads::NONE) {
        std::optional<LaneReader> reader;
        // Content reads of small files whose prefix read did not see the end (the
        // file grew since it was listed): read whole next, by this reader.
        std::optional<std::deque<std::size_t>> whole_reads;
        try {
            reader.emplace(kernel_, buffer_bytes, disk != DiskReads::NONE);
            whole_reads.emplace();
        } catch (...) {
            reader.reset();
            read_loop(disk); // no memory for the lanes: one read at a time
            return;
        }
        std::deque<std::size_t>& whole_next = *whole_reads;
        Executor& pool = disk == DiskReads::NONE ? readers_ : disk_readers_;
        const auto lanes = static_cast<std::uint64_t>(reader->lanes());
        auto next = [&](LaneReader::Request& r) -> bool {
            for (;;) {
                std::size_t i;
                bool whole = false;
                if (!whole_next.empty()) {
                    i = whole_next.front();
                    whole_next.pop_front();
                    whole = true;
                } else {
                    if (pool.stopping()) {
                        return false;
                    }
                    if (disk != DiskReads::NONE) {
                        i = next_on_disk(disk);
                    } else if (reader->busy() > 0 &&
                               free_reads() < static_cast<std::size_t>(reader_count_)) {
                        // A second read only while there are reads enough for
                        // every other reader too: a few large files go one to a
                        // reader, on as many processors, not all into one
                        // reader's lanes.
                        return false;
                    } else {
                        i = next_free();
                    }
                    if (i == SIZE_MAX) {
                        return false;
                    }
                }
                const File& f = *jobs_[i].file;
                try {
                    // From its listed folder by its name (into the request's own
                    // buffer, kept from file to file), or by its path made anew.
                    r.folder = f.listed_folder();
                    if (r.folder != platform::ListedFolder::NONE) {
                        f.name_utf8(r.name);
                        r.path.clear();
                    } else {
                        r.path = f.path();
                    }
                } catch (const std::bad_alloc&) {
                    // Nothing kept: the caller then says plainly that memory ran out.
                    std::lock_guard lock(mutex_);
                    leave(i, RAISED);
                    return false;
                }
                r.tag = i;
                r.prefix = false;
                r.prefix_bytes = static_cast<std::size_t>(PREFIX_HASH_SIZE);
                r.size_hint = f.size;
                // A file that in a lane among full ones would take longer than this
                // reader's share of all the reads goes alone, as one stream.
                r.alone = disk == DiskReads::NONE && f.size &&
                          static_cast<std::uint64_t>(std::max<std::int64_t>(*f.size, 0)) * lanes >
                              share_bytes_;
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
                    keep(failures_, i, [&] { return Failure{std::move(r.os_text), r.code}; });
                }
                leave(i, r.raised ? RAISED : FAILED);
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
            if (pool.stopping()) {
                return;
            }
            if (!reader->run(next, done, pool.stop_flag(), cancel_, &stopped)) {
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
            if (!(disk == DiskReads::NONE ? wait_for_urgent() : wait_for_disk(disk))) {
                return;
            }
        }
    }

    // ---- disks that seek: a reader of each, reading in the disk's order ----

    // The disk whose reader reads `file`, or NONE (the calling thread's own).
    std::uint16_t disk_for(const File& file, bool urgent) {
        const std::uint16_t disk = disks_.disk_of(file);
        if (disk == DiskReads::NONE || disks_.let_go_of(disk) ||
            (urgent && (disk >= disk_running_.size() || !disk_running_[disk]))) {
            return DiskReads::NONE;
        }
        return disk;
    }

    // Whether a read known at the start is for the common readers.
    bool common_reads_known() const {
        for (std::size_t i = 0; i < known_; ++i) {
            if (jobs_[i].disk == DiskReads::NONE) {
                return true;
            }
        }
        return false;
    }

    // Hands the known reads of each disk that seeks to a reader of its own; false
    // when there is none. A disk whose sampled reads find their content in memory
    // already (read just before, say) is read as memory is, by the common
    // readers, unless seeking was forced.
    bool start_disk_readers() {
        const std::uint16_t disks = disks_.disks();
        if (disks == 0) {
            return false;
        }
        std::vector<std::vector<std::size_t>> reads(disks);
        for (std::size_t i = 0; i < known_; ++i) {
            if (jobs_[i].disk != DiskReads::NONE) {
                reads[jobs_[i].disk].push_back(i);
            }
        }
        disk_queues_.resize(disks);
        disk_running_.assign(disks, false);
        disk_ended_ = std::make_unique<std::atomic<bool>[]>(disks);
        for (std::uint16_t d = 0; d < disks; ++d) {
            if (reads[d].empty() || (!DiskReads::forced_seeking() && in_memory(reads[d]))) {
                disks_.let_go(d);
                continue;
            }
            disk_queues_[d] = std::make_unique<DiskQueue>();
            disk_queues_[d]->incoming = std::move(reads[d]);
            running_disks_.push_back(d);
        }
        const std::size_t started =
            running_disks_.empty() ? 0 : disk_readers_.start(running_disks_.size(), [this] {
                disk_loop(running_disks_[next_disk_.fetch_add(1)]);
            });
        // A disk without a reader (the system refused a thread) is the common
        // readers' and the calling thread's.
        for (std::size_t k = 0; k < running_disks_.size(); ++k) {
            const std::uint16_t d = running_disks_[k];
            if (k < started) {
                disk_running_[d] = true;
            } else {
                disks_.let_go(d);
            }
        }
        for (std::size_t i = 0; i < known_; ++i) {
            if (jobs_[i].disk != DiskReads::NONE && !disk_running_[jobs_[i].disk]) {
                jobs_[i].disk = DiskReads::NONE;
            }
        }
        return started > 0;
    }

    // Whether a sample of `reads` (up to 8, spread over them) finds every file's
    // bytes to read in memory already.
    bool in_memory(const std::vector<std::size_t>& reads) const {
        constexpr std::size_t SAMPLE = 8;
        const std::size_t step = std::max<std::size_t>(1, reads.size() / SAMPLE);
        for (std::size_t k = 0; k < reads.size(); k += step) {
            const Job& job = jobs_[reads[k]];
            const std::int64_t size = job.file->size.value_or(0);
            const std::int64_t bytes =
                job.tier == Tier::Prefix ? std::min<std::int64_t>(size, PREFIX_HASH_SIZE) : size;
            if (!content_in_memory(*job.file, bytes)) {
                return false;
            }
        }
        return true;
    }

    // An urgent read for a disk's reader.
    void add_to_disk(std::size_t i) {
        {
            std::lock_guard lock(mutex_);
            disk_queues_[jobs_[i].disk]->incoming.push_back(i);
        }
        disk_readers_.wake_all();
    }

    // The next read of `disk` as its head reaches it; SIZE_MAX when none waits.
    std::size_t next_on_disk(std::uint16_t disk) {
        DiskQueue& q = *disk_queues_[disk];
        std::vector<std::size_t> incoming;
        {
            std::lock_guard lock(mutex_);
            incoming.swap(q.incoming);
        }
        // Placed here, off the calling thread: finding a place may open the file.
        for (const std::size_t i : incoming) {
            q.order.add(q.places.place_of(*jobs_[i].file), i);
        }
        for (;;) {
            const std::size_t i = q.order.next();
            if (i == SIZE_MAX || claim(jobs_[i])) {
                return i;
            }
        }
    }

    // A disk's reader waits (locked) for reads added later; false: it is to stop.
    bool wait_for_disk(std::uint16_t disk) {
        std::unique_lock lock(mutex_);
        DiskQueue& q = *disk_queues_[disk];
        return disk_readers_.wait(lock, [&] { return !q.incoming.empty(); });
    }

    void disk_loop(std::uint16_t disk) {
        // However the reader ends (cancelled, stopped, failed), the reads it never
        // took are the calling thread's from then on.
        struct Ended {
            Impl& pipeline;
            std::uint16_t disk;
            ~Ended() {
                pipeline.disk_ended_[disk].store(true, std::memory_order_seq_cst);
                { std::lock_guard lock(pipeline.outcome_mutex_); }
                pipeline.outcome_.notify_all();
            }
        } ended{*this, disk};
        if (kernel_ == Sha256Kernel::Single) {
            read_loop(disk);
        } else {
            lane_read_loop(DISK_LANE_BUFFER, disk);
        }
    }

    // Whether the calling thread reads `job` itself when it is free: a common
    // read, or one whose disk's reader has ended.
    bool readable_here(const Job& job) const {
        return job.disk == DiskReads::NONE || disk_ended_[job.disk].load(std::memory_order_seq_cst);
    }

    // Where readers hash in lanes, a read the calling thread took would be hashed
    // as one stream, several times slower a byte than in a lane (on a processor
    // without SHA extensions): the common reads are left to the lanes.
    bool left_to_lanes() const { return lane_readers_left_.load(std::memory_order_seq_cst) > 0; }

    // Whether the calling thread reads `job` itself when it finds it free.
    bool read_here_when_free(const Job& job) const {
        return job.disk == DiskReads::NONE ? !left_to_lanes() : readable_here(job);
    }

public:
    bool in_disk_order() const { return !running_disks_.empty() && disk_readers_.started() > 0; }

    bool waits(std::size_t i) const {
        const Job& job = jobs_[i];
        const int state = job.state.load(std::memory_order_acquire);
        if (readers_.has_failed() || disk_readers_.has_failed()) {
            return false; // take() passes the failure on
        }
        return state >= TAKEN ? state < DONE : state == FREE && !read_here_when_free(job);
    }

    void wait_for_any(std::size_t i) {
        std::unique_lock lock(outcome_mutex_);
        const std::uint64_t seen = completions_.load(std::memory_order_seq_cst);
        awaited_.store(ANY_AWAITED, std::memory_order_seq_cst);
        outcome_.wait(lock, [&] {
            const int state = jobs_[i].state.load(std::memory_order_seq_cst);
            return state >= DONE || completions_.load(std::memory_order_seq_cst) != seen ||
                   (state == FREE && read_here_when_free(jobs_[i])) || readers_.has_failed() ||
                   disk_readers_.has_failed();
        });
        awaited_.store(NONE_AWAITED, std::memory_order_relaxed);
    }

private:
    std::unique_ptr<Job[]> jobs_;
    std::size_t size_ = 0;  // reads added (the calling thread's own count)
    std::size_t known_ = 0; // reads [0, known_) were known at the start
    std::atomic<std::size_t> next_known_{0};
    // The known probes, taken before the other known reads (made before the
    // readers start).
    std::vector<std::size_t> first_;
    std::atomic<std::size_t> next_first_{0};
    // Lane readers of the common reads not yet ended (a cancelled one ends at once).
    std::atomic<std::size_t> lane_readers_left_{0};
    // What the known reads may come to, and about each lane reader's share of it
    // (made before the readers start).
    std::uint64_t expected_bytes_ = 0;
    std::uint64_t share_bytes_ = 0;
    std::atomic<std::size_t> urgent_waiting_{0};
    const std::atomic<bool>* cancel_;
    const Sha256Kernel kernel_;
    int reader_count_ = 0;
    std::atomic<std::size_t> awaited_{NONE_AWAITED}; // the read the calling thread waits for
    std::mutex outcome_mutex_;
    std::condition_variable outcome_;
    std::mutex mutex_; // guards what follows
    std::deque<std::size_t> urgent_;
    struct Failure {
        std::string text;
        std::error_code code;
    };
    std::unordered_map<std::size_t, Failure> failures_;
    std::unordered_map<std::size_t, std::exception_ptr> raised_;
    // The calling thread's own.
    std::unordered_set<const File*> repeated_;
    std::unordered_set<const File*> seen_prefix_;
    std::unordered_set<const File*> seen_content_;
    std::atomic<std::uint64_t> completions_{0}; // outcomes left so far
    // The disks that seek and their readers: the calling thread's own but for
    // each queue, which its disk's reader and the calling thread share under
    // `mutex_`.
    DiskReads disks_;
    struct DiskQueue {
        std::vector<std::size_t> incoming; // added, not yet placed (under `mutex_`)
        DiskOrder order;                   // the disk reader's own
        DiskPlaces places;                 // the disk reader's own
    };
    std::vector<std::unique_ptr<DiskQueue>> disk_queues_;
    std::vector<bool> disk_running_;
    // Set once a disk's reader has ended; read by the calling thread.
    std::unique_ptr<std::atomic<bool>[]> disk_ended_;
    std::vector<std::uint16_t> running_disks_;
    std::atomic<std::size_t> next_disk_{0};
    Executor disk_readers_{mutex_, [this] { reader_failed(); }};
    // Last: stopped before the rest goes.
    Executor readers_{mutex_, [this] { reader_failed(); }};
};

HashingPipeline::HashingPipeline(std::size_t capacity, const std::atomic<bool>* cancel,
                                 Sha256Kernel kernel)
    : impl_(std::make_unique<Impl>(capacity, cancel, kernel)) {}

HashingPipeline::~HashingPipeline() = default;

std::size_t HashingPipeline::add(File* file, Tier tier, bool urgent) {
    return impl_->add(file, tier, urgent);
}

void HashingPipeline::finish() {
    impl_->finish();
}

void HashingPipeline::start(int readers) {
    impl_->start(readers);
}

HashingPipeline::Outcome HashingPipeline::take(std::size_t i) {
    return impl_->take(i);
}

File* HashingPipeline::file_of(std::size_t i) const {
    return impl_->file_of(i);
}

void HashingPipeline::set_repeated(std::unordered_set<const File*> repeated) {
    impl_->set_repeated(std::move(repeated));
}

bool HashingPipeline::in_disk_order() const {
    return impl_->in_disk_order();
}

bool HashingPipeline::waits(std::size_t i) const {
    return impl_->waits(i);
}

void HashingPipeline::wait_for_any(std::size_t i) {
    impl_->wait_for_any(i);
}

// Readers besides the calling thread, which reads too whenever the read it needs
// next is still free; with one thread it reads everything itself. Where SHA-256
// runs in lanes, a reader keeps a lane's worth of files under way and hashes
// several times faster than one stream: where the reads are large, half as many
// readers as processors (at least two, at most LANE_READER_THREADS) then do the
// work with less switching and more of the reading memory each; where they are
// small, the opening and the status of each file cost more than its hashing, and
// a reader per processor (at most LANE_READER_THREADS) keeps every one busy. One
// processor still gets a reader (the calling thread, one file at a time, mostly
// waits).
int HashingPipeline::readers_for(int asked, std::size_t reads, Sha256Kernel kernel,
                                 std::uint64_t bytes) {
    int threads = asked > 0 ? asked : QThread::idealThreadCount();
    threads = std::min(threads, MAX_READER_THREADS);
    if (reads < 2) {
        return 0;
    }
    if (threads < 2) {
        return asked == 0 && kernel != Sha256Kernel::Single ? 1 : 0;
    }
    if (asked == 0 && kernel != Sha256Kernel::Single) {
        const bool small = bytes / reads <= SMALL_READS;
        threads = small ? std::min(threads, LANE_READER_THREADS)
                        : std::clamp(threads / 2, 2, LANE_READER_THREADS);
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), reads));
}

} // namespace mervak
