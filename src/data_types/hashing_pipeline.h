#pragma once

// The fingerprint reads of one grouping, on a few threads ahead of the thread
// that groups: numbered in the order the tiers ask for them, taken by readers in
// that order (in SIMD lanes where the kernel has them), their outcomes handed back
// in the caller's own order.

#include "data_types/file.h"
#include "utils/file_content_hash.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>

namespace mervak {

// Every read the tiers will ask for is numbered in the order the tiers ask;
// readers take the lowest free one (a probed group's survivors first, since the
// calling thread waits on them next) and leave its outcome behind. The calling
// thread takes each outcome in its own order and decides everything from it, so
// nothing depends on which reader ran first. A read whose record also stands in
// an earlier read of the same tier is left to the calling thread, so that two
// threads never touch one record at a time. Every call but the readers' own work
// is the calling thread's.
class HashingPipeline {
public:
    enum class Tier : std::uint8_t { Prefix, Content };

    // The outcome of one read as the calling thread takes it.
    struct Outcome {
        bool ok = false;
        bool stopped = false; // the cancel flag ended the read
        std::string os_text;  // the system's text of a failed read
        std::error_code code; // and its code (out of open files, say)
    };

    // `capacity`: every read the call may add. `cancel`: the run's cancel flag, or
    // none. `kernel`: how the readers hash (in lanes, several reads at a time).
    HashingPipeline(std::size_t capacity, const std::atomic<bool>* cancel, Sha256Kernel kernel);
    // Stops the readers (each within one block) and waits for them.
    ~HashingPipeline();
    HashingPipeline(const HashingPipeline&) = delete;
    HashingPipeline& operator=(const HashingPipeline&) = delete;

    // Adds a read and answers its number. The reads known at the start come
    // first, in order, before the readers start; `urgent` ones, added later, go
    // before every read not taken.
    std::size_t add(File* file, Tier tier, bool urgent);
    // Starts `readers` threads (fewer when the system refuses some: the calling
    // thread reads the rest).
    void start(int readers);
    // The outcome of read `i`: read here when no reader has taken it, else waited
    // for. A failure that is no operating-system error passes on from here.
    Outcome take(std::size_t i);
    // Lets the readers go (each within one block) and waits for them, with their
    // memory: reads not yet taken are never read. The records stay known.
    void finish();
    // The record of read `i`.
    File* file_of(std::size_t i) const;
    // Records listed more than once: their later reads are the caller's.
    void set_repeated(std::unordered_set<const File*> repeated);

    // Readers to start besides the calling thread for `reads` reads of `bytes` in
    // all: `asked`, or (0) as many as suit the processors, the kernel and the
    // reads' sizes; 0 where the calling thread does best alone.
    static int readers_for(int asked, std::size_t reads, Sha256Kernel kernel, std::uint64_t bytes);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mervak
