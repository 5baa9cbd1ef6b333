#pragma once

// SHA-256 fingerprints of file contents, as 64 lower-case hex digits.

#include "utils/sha256_lanes.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// OpenSSL's digest context, kept out of this header.
struct evp_md_ctx_st;

namespace mervak {

namespace platform {
class InputFile;
}

inline constexpr std::size_t CHUNK_SIZE = 1048576; // block size of a whole-file read

using Digest = Sha256Digest;

QString digest_to_hex(const Digest& digest);

// A SHA-256 fed in pieces. Throws std::runtime_error when the library fails.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t n);
    Digest final();

private:
    struct CtxFree {
        void operator()(evp_md_ctx_st* c) const;
    };
    std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

// Ends a whole-file read whose `stop` flag was set between two blocks, so that a
// cancelled run lets go of a large file within one block.
class ReadStopped : public std::exception {
public:
    const char* what() const noexcept override { return "read stopped"; }
};

// The raw forms the file record uses. `reached_end` tells whether the prefix read
// saw the end of the file, so that it can stand for the whole content.
Digest file_prefix_digest(const QString& file_path, std::size_t num_bytes, bool* reached_end);
// `stop` and `also_stop`, when given, are looked at before every block; either one
// set, it throws ReadStopped.
Digest file_content_digest(const QString& file_path, const std::atomic<bool>* stop = nullptr,
                           const std::atomic<bool>* also_stop = nullptr);
// The same of a file opened already (from its first byte on).
Digest file_prefix_digest(platform::InputFile& file, std::size_t num_bytes, bool* reached_end);
Digest file_content_digest(platform::InputFile& file, const std::atomic<bool>* stop = nullptr,
                           const std::atomic<bool>* also_stop = nullptr);

// The way fingerprints are computed here: the choice of chosen_sha256_kernel(),
// whose lanes are checked against OpenSSL the first time they are asked for. A
// kernel whose check fails is never used again in this process: the warning is
// logged once and OpenSSL's single stream (Single) takes its place. Where the
// choice is to be timed (the processor has SHA extensions too), the lanes and
// OpenSSL are timed once, after the check, and the faster is kept.
Sha256Kernel fingerprint_kernel();

// Whole SHA-256 blocks of one message into its state, by OpenSSL: what a lane
// with too little company in the vector kernel is hashed with.
void openssl_sha256_blocks(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);

// The check itself: a table of messages, of lengths around every block edge, each
// hashed in every lane of `kernel` (lanes finishing at different times and taking
// the next message) and compared with OpenSSL. Answers the first lane that differs,
// or none.
std::optional<int> lane_disagreeing_with_openssl(Sha256Kernel kernel);

// How long each way took to hash the same bytes: the lanes of one kernel, each
// lane a message of its own, against OpenSSL's single stream over as many bytes.
struct KernelTiming {
    std::int64_t lanes_ns = 0;
    std::int64_t single_ns = 0;
};
// Times the lanes of `kernel` against OpenSSL on a small buffer (a few tens of
// KiB; the best of a few rounds each, after one to warm up).
KernelTiming time_sha256_kernels(Sha256Kernel kernel);
// The faster of the two by `timing`; a tie keeps OpenSSL's stream.
Sha256Kernel faster_sha256_kernel(Sha256Kernel lanes, const KernelTiming& timing);

// Lets go of what OpenSSL keeps for the calling thread. A thread that someone
// waits for through Qt is seen to end before the system's own clean-up of it
// runs, so a worker thread calls this as its last step.
void end_thread_hashing();

// Tests: the kernel fingerprint_kernel() starts from instead of the choice (none:
// the choice again); every check is made anew.
void set_fingerprint_kernel_for_testing(std::optional<Sha256Kernel> kernel);

// What a read fails with when not even one block of memory can be had for it.
extern const char* const OUT_OF_MEMORY;

// Reads several files at once on the calling thread and hashes them in the lanes
// of one kernel: each lane holds one file, read in CHUNK_SIZE blocks (a prefix in
// one read), and a lane whose file is done takes the next request.
class LaneReader {
public:
    struct Request {
        QString path;
        // Or, when `folder` is not -1, the entry `name` (native bytes) of the
        // listed folder kept open as `folder` (see InputFile).
        std::intptr_t folder = -1;
        std::string name;
        // Only the first `prefix_bytes` (one read, then one more byte asked to see
        // whether the file ends there); else the whole file.
        bool prefix = false;
        std::size_t prefix_bytes = 0;
        // The size the file was listed with, when known: a whole read of a small
        // file then holds no more memory than it needs.
        std::optional<std::int64_t> size_hint;
        // A whole read that no other request joins while it is under way: once the
        // others are done it has the processor to itself, hashed as one stream (a
        // large file that in a lane of many would take longest of all).
        bool alone = false;
        std::size_t tag = 0;
    };
    struct Result {
        std::size_t tag = 0;
        bool prefix = false;
        bool ok = false;
        Digest digest{};
        bool reached_end = false;  // a prefix read saw the end of the file
        std::string os_text;       // a failed read: the system's text
        std::error_code code;      // and its code
        std::exception_ptr raised; // a failure of another kind
    };

    // `buffer_bytes`: the memory the whole-file reads under way share (at least
    // one CHUNK_SIZE block); each holds one block, or its file's size and a byte
    // when the file is smaller. A prefix read has a buffer of its own per lane.
    // `one_stream`: for a disk whose head seeks, whole reads go one file at a
    // time, front to back: a request is taken only while no whole read is partway
    // (small files and prefixes fill the other lanes meanwhile).
    LaneReader(Sha256Kernel kernel, std::size_t buffer_bytes, bool one_stream = false);
    ~LaneReader();
    LaneReader(const LaneReader&) = delete;
    LaneReader& operator=(const LaneReader&) = delete;

    int lanes() const;
    // Lanes holding a request now.
    int busy() const;

    // Takes requests from `next` (false: none now) whenever a lane is free, and
    // hands every outcome to `done`, until `next` has none and every lane is idle:
    // then true. `stop` and `also_stop`, when given, are looked at before every
    // block of a whole read; once either is set it returns false at once, with
    // the tags of the requests it had taken and not answered in `stopped`.
    bool run(const std::function<bool(Request&)>& next, const std::function<void(Result&&)>& done,
             const std::atomic<bool>* stop, const std::atomic<bool>* also_stop,
             std::vector<std::size_t>* stopped);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mervak
