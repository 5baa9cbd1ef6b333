#pragma once

// SHA-256 of several messages at once, one message per SIMD lane (16 with
// AVX-512F, 8 with AVX2). Each lane has its own state, is fed whole 64-byte
// blocks from its caller's buffer and ends with its own padding, so messages of
// any lengths share the lanes, and a lane that has finished takes the next one.
//
// Written from the SHA-256 definition; checked against OpenSSL before use (see
// file_content_hash).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mervak {

// How SHA-256 runs: OpenSSL's single stream, or several messages in SIMD lanes.
enum class Sha256Kernel : std::uint8_t { Single, Avx2, Avx512 };

struct CpuFeatures {
    bool avx2 = false;
    bool avx512f = false;
    bool sha = false; // the SHA extensions, which OpenSSL's single stream uses
};

// What this processor offers (all false off x86-64).
CpuFeatures detected_cpu_features();

// "single", "avx2", "avx512".
const char* sha256_kernel_name(Sha256Kernel kernel);
// 1, 8, 16.
int sha256_lane_count(Sha256Kernel kernel);
// Whether `cpu` can run `kernel` (and this build has it).
bool cpu_runs(const CpuFeatures& cpu, Sha256Kernel kernel);

// The kernel for `cpu`: the widest lanes it runs, or OpenSSL's single stream
// where it has neither AVX2 nor AVX-512F. Where the processor also has the SHA
// extensions, OpenSSL's stream may be the faster one (it depends on the
// processor): the lanes are then only the candidate, `timed` is set, and the
// caller times both and keeps the faster. `forced` is the text of
// MERVAK_SHA256_LANES ("avx512", "avx2", "single"; empty or "auto": the
// automatic choice); a kernel forced is never timed. A text that names no
// kernel, or one this processor cannot run, leaves the automatic choice and
// says why in `warning`.
Sha256Kernel choose_sha256_kernel(const CpuFeatures& cpu, std::string_view forced,
                                  std::string* warning, bool* timed = nullptr);

// The choice for this processor and this process's MERVAK_SHA256_LANES, made
// once. Not yet checked nor timed: fingerprints ask file_content_hash's
// fingerprint_kernel().
Sha256Kernel chosen_sha256_kernel(std::string* warning = nullptr, bool* timed = nullptr);

using Sha256Digest = std::array<std::uint8_t, 32>;

// Up to 16 messages hashed side by side. A lane goes Idle -> (start) Hungry ->
// (feed) Busy -> ... -> Done -> (finish) Idle. step() runs the kernel over every
// Busy lane until one of them is Hungry again or Done.
class Sha256Lanes {
public:
    enum class State : std::uint8_t { Idle, Hungry, Busy, Done };

    // Whole blocks of one message into its state, one after the other.
    using OneStream = void (*)(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);

    // Avx2 or Avx512; the processor must run it. `one_stream` hashes a lane that
    // has too little company for the vector kernel to pay (a plain one when none).
    explicit Sha256Lanes(Sha256Kernel kernel, OneStream one_stream = nullptr);

    int lanes() const { return lanes_; }
    Sha256Kernel kernel() const { return kernel_; }
    State state(int lane) const { return lane_[lane].state; }

    // Starts a new message in an Idle lane.
    void start(int lane);
    // Hands a Hungry lane its next `n` bytes; they must stay in place, unchanged,
    // until the lane is Hungry or Done again. `last`: the message ends with them.
    void feed(int lane, const void* data, std::size_t n, bool last);
    // Hashes until a Busy lane is Hungry or Done; false when no lane was Busy.
    bool step();
    // The digest of a Done lane, which becomes Idle.
    Sha256Digest finish(int lane);
    // Drops whatever the lane holds; it becomes Idle.
    void drop(int lane);

    static constexpr int MAX_LANES = 16;
    // The plain one-stream hashing used when no other is given.
    static OneStream one_stream_fallback();
    // With this many busy lanes or fewer, each is hashed on its own: a vector
    // kernel gives a lane its lane count's share of its speed, and in all about
    // twice one stream's (where the processor has no SHA extensions, 16 lanes of
    // AVX-512 as 8 of AVX2), so below half its lanes busy one stream each is the
    // faster.
    int few_lanes() const { return lanes_ / 2 - 1; }

private:
    struct Lane {
        std::uint32_t h[8];
        std::uint64_t length = 0;
        // What is left to hash, in order: a block completed from two pieces, the
        // caller's whole blocks, the padding blocks.
        bool head_ready = false;
        const std::uint8_t* data = nullptr;
        std::size_t data_blocks = 0;
        int tail_blocks = 0;
        int tail_next = 0;
        // The start of a block whose rest comes with the next piece.
        std::size_t carry_n = 0;
        State state = State::Idle;
        std::uint8_t head[64];
        std::uint8_t carry[64];
        std::uint8_t tail[128];
    };

    // The next run of whole blocks the lane has, or none.
    static bool next_run(const Lane& lane, const std::uint8_t** at, std::size_t* blocks);
    static void advance(Lane& lane, std::size_t blocks);

    Sha256Kernel kernel_;
    OneStream one_stream_;
    int lanes_;
    Lane lane_[MAX_LANES];
};

// Tests: makes the vector kernels hash one lane wrongly (-1: none), so that what
// the self-check does with a faulty kernel can be seen.
void set_sha256_lane_fault_for_testing(int lane);

} // namespace mervak
