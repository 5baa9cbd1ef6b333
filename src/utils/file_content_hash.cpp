// The one-stream continuation of a lane sets the state of OpenSSL's SHA-256
// context, which only its older interface offers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "utils/file_content_hash.h"

#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/read_area.h"

#include <QLoggingCategory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.utils.file_content_hash")

const EVP_MD* sha256() {
    // Fetched once: an implicit fetch on every digest costs a lock and a lookup.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

} // namespace

void Sha256::CtxFree::operator()(evp_md_ctx_st* c) const {
    EVP_MD_CTX_free(c);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t n) {
    if (n > 0 && EVP_DigestUpdate(ctx_.get(), data, n) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

Digest Sha256::final() {
    Digest out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1 || len != out.size()) {
        throw std::runtime_error("SHA-256 final failed");
    }
    return out;
}

namespace {

// Read buffers are kept from read to read in a few places shared by every thread,
// not in a thread's own object: that one's destructor would be registered with
// the C library at its first use by an allocation that, refused, ends the
// process. Left uninitialised: a read of a small file never touches (nor is
// charged for) the rest.
constexpr std::size_t KEPT_BUFFER_SIZE = CHUNK_SIZE + 1;
constexpr std::size_t KEPT_BUFFERS = 32;
std::atomic<std::uint8_t*> kept_buffers[KEPT_BUFFERS]{};

// A buffer of at least the size asked for, for one read: a kept one when there
// is one, given back at the end.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t n) {
        if (n <= KEPT_BUFFER_SIZE) {
            // Acquire: the buffer's last reader is done with it.
            for (std::atomic<std::uint8_t*>& place : kept_buffers) {
                if (place.load(std::memory_order_relaxed) != nullptr &&
                    (data_ = place.exchange(nullptr, std::memory_order_acquire)) != nullptr) {
                    kept_ = true;
                    return;
                }
            }
            n = KEPT_BUFFER_SIZE;
            kept_ = true;
        }
        data_ = new std::uint8_t[n];
    }
    ~ReadBuffer() {
        if (kept_) {
            for (std::atomic<std::uint8_t*>& place : kept_buffers) {
                std::uint8_t* none = nullptr;
                // Release: this read is done with it before the next takes it.
                if (place.compare_exchange_strong(none, data_, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
                    return;
                }
            }
        }
        delete[] data_;
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    bool kept_ = false; // of the kept size
};

// Whether a read of `want` bytes from the start that gave `got` saw the end of
// the file as it was opened: fewer bytes than asked, or its size at the open
// (when it shows one) reached; otherwise one more byte is asked for (into
// `buffer` past `got`).
bool ended_at(platform::InputFile& file, std::size_t got, std::size_t want, std::uint8_t* buffer) {
    const std::int64_t opened = file.size_at_open();
    if (got < want) {
        return true;
    }
    if (opened > static_cast<std::int64_t>(got)) {
        // Longer as it was opened or listed: not its end. (Should it have shrunk
        // to this since, its content is read whole all the same.)
        return false;
    }
    if (opened > 0 && opened <= static_cast<std::int64_t>(got) && !file.size_is_listed()) {
        return true;
    }
    return file.read(buffer + got, 1) == 0;
}

} // namespace

QString digest_to_hex(const Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    QString out(64, Qt::Uninitialized);
    QChar* p = out.data();
    for (std::uint8_t b : digest) {
        *p++ = QLatin1Char(hex[b >> 4]);
        *p++ = QLatin1Char(hex[b & 0xF]);
    }
    return out;
}

Digest file_prefix_digest(const QString& file_path, std::size_t num_bytes, bool* reached_end) {
    platform::InputFile file(to_native_path(file_path));
    return file_prefix_digest(file, num_bytes, reached_end);
}

Digest file_prefix_digest(platform::InputFile& file, std::size_t num_bytes, bool* reached_end) {
    const ReadBuffer room(std::max(num_bytes + 1, CHUNK_SIZE));
    std::uint8_t* const buffer = room.data();
    const std::size_t got = file.read_full_as_opened(buffer, num_bytes);
    Sha256 h;
    h.update(buffer, got);
    if (reached_end) {
        *reached_end = ended_at(file, got, num_bytes, buffer);
    }
    return h.final();
}

Digest file_content_digest(const QString& file_path, const std::atomic<bool>* stop,
                           const std::atomic<bool>* also_stop) {
    platform::InputFile file(to_native_path(file_path));
    return file_content_digest(file, stop, also_stop);
}

Digest file_content_digest(platform::InputFile& file, const std::atomic<bool>* stop,
                           const std::atomic<bool>* also_stop) {
    Sha256 h;
    file.hint_sequential();
    const ReadBuffer room(CHUNK_SIZE);
    std::uint8_t* const buffer = room.data();
    for (;;) {
        // Flags alone, publishing nothing: relaxed.
        if ((stop && stop->load(std::memory_order_relaxed)) ||
            (also_stop && also_stop->load(std::memory_order_relaxed))) {
            throw ReadStopped();
        }
        const std::size_t got = file.read_full_as_opened(buffer, CHUNK_SIZE);
        h.update(buffer, got);
        if (got < CHUNK_SIZE) {
            break; // the end, or the size the file had when opened
        }
    }
    return h.final();
}

namespace {

// Lengths around every edge of the padding (55/56 bytes in the last block, one
// or two padding blocks) and of whole blocks, plus some longer ones.
constexpr std::size_t CHECK_LENGTHS[] = {0,   1,   3,   55,  56,  57,   63,   64,   65,  100,
                                         119, 120, 121, 127, 128, 129,  191,  192,  255, 256,
                                         447, 448, 449, 640, 999, 1024, 1537, 4099, 8192};
constexpr int CHECK_COUNT = static_cast<int>(std::size(CHECK_LENGTHS));

std::vector<std::uint8_t> check_message(int m) {
    std::vector<std::uint8_t> bytes(CHECK_LENGTHS[m]);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + static_cast<std::size_t>(m) * 17 + (i >> 8));
    }
    return bytes;
}

struct KernelCheck {
    std::once_flag once;
    bool ok = false;
};

struct KernelRace {
    std::once_flag once;
    Sha256Kernel kept = Sha256Kernel::Single;
};

struct FingerprintChoice {
    std::mutex mutex;
    std::optional<Sha256Kernel> forced;
    std::unique_ptr<KernelCheck> checks[3];
    std::unique_ptr<KernelRace> race;
    bool choice_told = false;
};

std::int64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start)
        .count();
}

FingerprintChoice& fingerprint_choice() {
    static FingerprintChoice choice;
    return choice;
}

} // namespace

void openssl_sha256_blocks(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks) {
#if !defined(OPENSSL_NO_DEPRECATED_3_0)
    // Whole blocks only: OpenSSL hashes them at once from the state given and
    // keeps nothing back; the lane itself pads and counts the length.
    SHA256_CTX c;
    SHA256_Init(&c);
    std::memcpy(c.h, h, sizeof c.h);
    SHA256_Update(&c, data, blocks * 64);
    std::memcpy(h, c.h, sizeof c.h);
#else
    Sha256Lanes::one_stream_fallback()(h, data, blocks);
#endif
}

std::optional<int> lane_disagreeing_with_openssl(Sha256Kernel kernel) {
    Sha256Lanes lanes(kernel, openssl_sha256_blocks);
    const int n = lanes.lanes();
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<Digest> expected;
    for (int m = 0; m < CHECK_COUNT; ++m) {
        messages.push_back(check_message(m));
        Sha256 h;
        h.update(messages.back().data(), messages.back().size());
        expected.push_back(h.final());
    }
    // Lane i hashes messages i, i+1, ... (every one once), each in two pieces so
    // that a block is carried from one piece to the next.
    std::vector<int> taken(static_cast<std::size_t>(n), 0);
    std::vector<int> fed(static_cast<std::size_t>(n), 0);
    std::optional<int> wrong;
    for (;;) {
        for (int i = 0; i < n; ++i) {
            const auto li = static_cast<std::size_t>(i);
            const int m = (i + taken[li]) % CHECK_COUNT;
            if (lanes.state(i) == Sha256Lanes::State::Done) {
                if (lanes.finish(i) != expected[static_cast<std::size_t>(m)] && !wrong) {
                    wrong = i;
                }
                ++taken[li];
                fed[li] = 0;
            }
            if (lanes.state(i) == Sha256Lanes::State::Idle && taken[li] < CHECK_COUNT) {
                lanes.start(i);
            }
            if (lanes.state(i) == Sha256Lanes::State::Hungry) {
                const int mm = (i + taken[li]) % CHECK_COUNT;
                const auto& now = messages[static_cast<std::size_t>(mm)];
                const std::size_t cut = now.size() / 3;
                if (fed[li] == 0) {
                    lanes.feed(i, now.data(), cut, false);
                    fed[li] = 1;
                } else {
                    lanes.feed(i, now.data() + cut, now.size() - cut, true);
                    fed[li] = 2;
                }
            }
        }
        if (!lanes.step()) {
            bool idle = true;
            for (int i = 0; i < n; ++i) {
                idle = idle && lanes.state(i) == Sha256Lanes::State::Idle;
            }
            if (idle) {
                break;
            }
        }
    }
    return wrong;
}

KernelTiming time_sha256_kernels(Sha256Kernel kernel) {
    constexpr std::size_t MESSAGE = 2048;
    Sha256Lanes lanes(kernel, openssl_sha256_blocks);
    const auto n = static_cast<std::size_t>(lanes.lanes());
    std::vector<std::uint8_t> bytes(MESSAGE * n);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    }
    std::uint32_t sink = 0;
    auto lanes_round = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            lanes.start(static_cast<int>(i));
            lanes.feed(static_cast<int>(i), bytes.data() + i * MESSAGE, MESSAGE, true);
        }
        while (lanes.step()) {
        }
        for (std::size_t i = 0; i < n; ++i) {
            sink += lanes.finish(static_cast<int>(i))[0];
        }
    };
    auto single_round = [&] {
        std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        openssl_sha256_blocks(h, bytes.data(), bytes.size() / 64);
        sink += h[0];
    };
    // One round each to warm up (code, caches, the vector unit), then the best of
    // three each, taken in turns so that a moment of other load hits both.
    lanes_round();
    single_round();
    KernelTiming best{INT64_MAX, INT64_MAX};
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        lanes_round();
        best.lanes_ns = std::min(best.lanes_ns, nanoseconds_since(start));
        start = std::chrono::steady_clock::now();
        single_round();
        best.single_ns = std::min(best.single_ns, nanoseconds_since(start));
    }
    volatile std::uint32_t kept = sink;
    (void)kept;
    return best;
}

Sha256Kernel faster_sha256_kernel(Sha256Kernel lanes, const KernelTiming& timing) {
    return timing.lanes_ns < timing.single_ns ? lanes : Sha256Kernel::Single;
}

Sha256Kernel fingerprint_kernel() {
    FingerprintChoice& c = fingerprint_choice();
    Sha256Kernel kernel;
    KernelCheck* check = nullptr;
    KernelRace* race = nullptr;
    {
        std::lock_guard lock(c.mutex);
        bool timed = false;
        if (c.forced) {
            kernel = *c.forced;
        } else {
            std::string warning;
            kernel = chosen_sha256_kernel(&warning, &timed);
            if (!c.choice_told && !warning.empty()) {
                qCWarning(lc, "%s", warning.c_str());
            }
            c.choice_told = true;
        }
        if (kernel == Sha256Kernel::Single || !cpu_runs(detected_cpu_features(), kernel)) {
            return Sha256Kernel::Single;
        }
        auto& slot = c.checks[static_cast<int>(kernel)];
        if (!slot) {
            slot = std::make_unique<KernelCheck>();
        }
        check = slot.get();
        if (timed) {
            if (!c.race) {
                c.race = std::make_unique<KernelRace>();
            }
            race = c.race.get();
        }
    }
    std::call_once(check->once, [&] {
        std::optional<int> wrong;
        try {
            wrong = lane_disagreeing_with_openssl(kernel);
        } catch (const std::exception& e) {
            qCWarning(lc, "SHA-256 lanes (%s) could not be checked: %s", sha256_kernel_name(kernel),
                      e.what());
            return;
        }
        if (wrong) {
            qCWarning(lc,
                      "SHA-256 lanes (%s) gave a digest other than OpenSSL's in lane %d; "
                      "fingerprints use OpenSSL's single stream from now on",
                      sha256_kernel_name(kernel), *wrong);
            return;
        }
        check->ok = true;
    });
    if (!check->ok) {
        return Sha256Kernel::Single;
    }
    if (!race) {
        return kernel;
    }
    std::call_once(race->once, [&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            const KernelTiming timing = time_sha256_kernels(kernel);
            race->kept = faster_sha256_kernel(kernel, timing);
            qCInfo(lc,
                   "SHA-256: %s lanes took %lld ns, OpenSSL's stream %lld ns for the same bytes; "
                   "%s kept (timed in %lld ns)",
                   sha256_kernel_name(kernel), static_cast<long long>(timing.lanes_ns),
                   static_cast<long long>(timing.single_ns), sha256_kernel_name(race->kept),
                   static_cast<long long>(nanoseconds_since(start)));
        } catch (const std::exception& e) {
            qCWarning(lc, "SHA-256 lanes (%s) could not be timed: %s; OpenSSL's stream kept",
                      sha256_kernel_name(kernel), e.what());
        }
    });
    return race->kept;
}

void set_fingerprint_kernel_for_testing(std::optional<Sha256Kernel> kernel) {
    FingerprintChoice& c = fingerprint_choice();
    std::lock_guard lock(c.mutex);
    c.forced = kernel;
    for (auto& check : c.checks) {
        check.reset();
    }
    c.race.reset();
}

// ---- several files at once through the lanes ---------------------------------

const char* const OUT_OF_MEMORY = "Not enough memory to read the files";

struct LaneReader::Impl {
    enum class Phase : std::uint8_t { Idle, WaitingForBuffer, Hashing };

    // Whole reads take their blocks from one area, in granules: a file known to
    // be small needs no more than its size (and one byte to see its end), so the
    // lanes hold as many files as the area's bytes allow.
    static constexpr std::size_t GRANULE = 65536;

    struct Slot {
        Phase phase = Phase::Idle;
        Request request;
        std::optional<platform::InputFile> file; // in place: no allocation per file
        std::uint8_t* buffer = nullptr;
        std::size_t block = 0;    // bytes a whole read asks for at a time
        std::size_t at = 0;       // its first granule
        std::size_t granules = 0; // 0: none held
        bool reached_end = false;
        bool partway = false; // a whole read with blocks still to read
        std::unique_ptr<std::uint8_t[]> prefix_buffer;
        std::size_t prefix_capacity = 0;
    };

    Impl(Sha256Kernel kernel, std::size_t buffer_bytes, bool one)
        : lanes(kernel, openssl_sha256_blocks), slots(static_cast<std::size_t>(lanes.lanes())),
          used(std::max(CHUNK_SIZE, buffer_bytes) / GRANULE, false), one_stream(one) {}

    Sha256Lanes lanes;
    std::vector<Slot> slots;
    // Allocated on first use.
    std::unique_ptr<platform::ReadArea> area;
    bool area_refused = false;
    std::vector<bool> used;
    const bool one_stream;

    // Whether a new request must wait: one file at a time is read from a disk
    // that seeks, and a whole read that goes alone is joined by none.
    bool streaming() const {
        for (const Slot& s : slots) {
            if ((one_stream || s.request.alone) && !s.request.prefix &&
                (s.partway || s.phase == Phase::WaitingForBuffer)) {
                return true;
            }
        }
        return false;
    }

    // The first run of `n` free granules, or SIZE_MAX.
    std::size_t find_free(std::size_t n) const {
        std::size_t run = 0;
        for (std::size_t g = 0; g < used.size(); ++g) {
            run = used[g] ? 0 : run + 1;
            if (run == n) {
                return g + 1 - n;
            }
        }
        return SIZE_MAX;
    }

    void release(int lane) {
        Slot& s = slots[static_cast<std::size_t>(lane)];
        for (std::size_t g = s.at; g < s.at + s.granules; ++g) {
            used[g] = false;
        }
        s.granules = 0;
        s.buffer = nullptr;
        s.partway = false;
        s.file.reset();
        s.phase = Phase::Idle;
        lanes.drop(lane);
    }

    // Ends the request of `lane` with the failure being handled.
    void fail(int lane, const std::function<void(Result&&)>& done) {
        Slot& s = slots[static_cast<std::size_t>(lane)];
        Result r;
        r.tag = s.request.tag;
        r.prefix = s.request.prefix;
        try {
            throw;
        } catch (const OsError& e) {
            r.os_text = e.os_text();
            r.code = e.code();
        } catch (...) {
            r.raised = std::current_exception();
        }
        release(lane);
        done(std::move(r));
    }

    // Reads the next block of a whole read into its lane.
    void read_block(int lane) {
        Slot& s = slots[static_cast<std::size_t>(lane)];
        const std::size_t got = s.file->read_full_as_opened(s.buffer, s.block);
        s.partway = got == s.block;
        lanes.feed(lane, s.buffer, got, got < s.block);
    }

    // Starts a taken request: a prefix is read at once; a whole read begins once
    // it has its block. Failures pass on.
    void begin(int lane) {
        Slot& s = slots[static_cast<std::size_t>(lane)];
        lanes.start(lane);
        if (s.request.folder != -1) {
            // The listed size stands in for a status of its own.
            s.file.emplace(
                s.request.folder, s.request.name.c_str(),
                platform::InputFile::Opening{.listed_size = s.request.size_hint.value_or(-1)});
        } else {
            s.file.emplace(
                to_native_path(s.request.path),
                platform::InputFile::Opening{.listed_size = s.request.size_hint.value_or(-1)});
        }
        if (s.request.prefix) {
            const std::size_t want = s.request.prefix_bytes;
            if (s.prefix_capacity < want + 1) {
                s.prefix_buffer.reset(new std::uint8_t[want + 1]);
                s.prefix_capacity = want + 1;
            }
            s.buffer = s.prefix_buffer.get();
            const std::size_t got = s.file->read_full_as_opened(s.buffer, want);
            s.reached_end = ended_at(*s.file, got, want, s.buffer);
            s.file.reset();
            lanes.feed(lane, s.buffer, got, true);
            s.phase = Phase::Hashing;
            return;
        }
        s.file->hint_sequential();
        // A file listed at up to CHUNK_SIZE bytes is read in one request of its
        // size and one byte more (which also shows its end); should it have grown,
        // it is read on in blocks of that size.
        s.block = CHUNK_SIZE;
        if (s.request.size_hint && *s.request.size_hint >= 0 &&
            static_cast<std::uint64_t>(*s.request.size_hint) < CHUNK_SIZE) {
            s.block = static_cast<std::size_t>(*s.request.size_hint) + 1;
        }
        s.phase = Phase::WaitingForBuffer;
    }

    // The area, made at its first use from what the system gives (one block at
    // the least). Refused once, it is never asked for again: every whole read
    // that needs it fails at once with OUT_OF_MEMORY.
    void make_area() {
        if (area) {
            return;
        }
        if (area_refused) {
            throw std::runtime_error(OUT_OF_MEMORY);
        }
        try {
            area = std::make_unique<platform::ReadArea>(used.size() * GRANULE, CHUNK_SIZE);
        } catch (const std::bad_alloc&) {
            area_refused = true;
            qCWarning(lc, "No memory for a read area of even %zu bytes", CHUNK_SIZE);
            throw std::runtime_error(OUT_OF_MEMORY);
        }
        used.assign(area->size() / GRANULE, false);
    }

    // Gives a waiting whole read its block when there is room: false when not.
    bool take_block(int lane) {
        Slot& s = slots[static_cast<std::size_t>(lane)];
        make_area();
        const std::size_t n = (s.block + GRANULE - 1) / GRANULE;
        const std::size_t at = find_free(n);
        if (at == SIZE_MAX) {
            return false;
        }
        for (std::size_t g = at; g < at + n; ++g) {
            used[g] = true;
        }
        s.at = at;
        s.granules = n;
        s.buffer = area->data() + at * GRANULE;
        s.phase = Phase::Hashing;
        return true;
    }
};

LaneReader::LaneReader(Sha256Kernel kernel, std::size_t buffer_bytes, bool one_stream)
    : impl_(std::make_unique<Impl>(kernel, buffer_bytes, one_stream)) {}

LaneReader::~LaneReader() = default;

int LaneReader::lanes() const {
    return impl_->lanes.lanes();
}

int LaneReader::busy() const {
    int n = 0;
    for (const Impl::Slot& s : impl_->slots) {
        n += s.phase != Impl::Phase::Idle ? 1 : 0;
    }
    return n;
}

bool LaneReader::run(const std::function<bool(Request&)>& next,
                     const std::function<void(Result&&)>& done, const std::atomic<bool>* stop,
                     const std::atomic<bool>* also_stop, std::vector<std::size_t>* stopped) {
    Impl& m = *impl_;
    const int n = m.lanes.lanes();
    auto stop_now = [&] {
        // Flags alone, publishing nothing: relaxed.
        if ((stop && stop->load(std::memory_order_relaxed)) ||
            (also_stop && also_stop->load(std::memory_order_relaxed))) {
            for (int i = 0; i < n; ++i) {
                Impl::Slot& s = m.slots[static_cast<std::size_t>(i)];
                if (s.phase != Impl::Phase::Idle) {
                    if (stopped) {
                        stopped->push_back(s.request.tag);
                    }
                    m.release(i);
                }
            }
            return true;
        }
        return false;
    };
    for (;;) {
        // Waiting whole reads first, in lane order; then new requests while a lane
        // is free and no read waits for a block.
        bool waiting = false;
        for (int i = 0; i < n; ++i) {
            Impl::Slot& s = m.slots[static_cast<std::size_t>(i)];
            if (s.phase != Impl::Phase::WaitingForBuffer) {
                continue;
            }
            try {
                if (!m.take_block(i)) {
                    waiting = true;
                    break;
                }
                if (stop_now()) {
                    return false;
                }
                m.read_block(i);
            } catch (...) {
                m.fail(i, done);
            }
        }
        for (int i = 0; i < n && !waiting && !m.streaming(); ++i) {
            Impl::Slot& s = m.slots[static_cast<std::size_t>(i)];
            while (s.phase == Impl::Phase::Idle && !m.streaming()) {
                if (!next(s.request)) {
                    break;
                }
                try {
                    m.begin(i);
                    if (s.phase == Impl::Phase::WaitingForBuffer) {
                        if (!m.take_block(i)) {
                            waiting = true;
                            break;
                        }
                        if (stop_now()) {
                            return false;
                        }
                        m.read_block(i);
                    }
                } catch (...) {
                    m.fail(i, done);
                }
            }
            if (s.phase == Impl::Phase::Idle) {
                break; // nothing more to take now
            }
        }
        if (!m.lanes.step()) {
            bool idle = true;
            for (const Impl::Slot& s : m.slots) {
                idle = idle && s.phase == Impl::Phase::Idle;
            }
            if (idle) {
                return true;
            }
        }
        for (int i = 0; i < n; ++i) {
            Impl::Slot& s = m.slots[static_cast<std::size_t>(i)];
            if (s.phase != Impl::Phase::Hashing) {
                continue;
            }
            const Sha256Lanes::State st = m.lanes.state(i);
            if (st == Sha256Lanes::State::Done) {
                Result r;
                r.tag = s.request.tag;
                r.prefix = s.request.prefix;
                r.ok = true;
                r.digest = m.lanes.finish(i);
                r.reached_end = s.reached_end;
                m.release(i);
                done(std::move(r));
            } else if (st == Sha256Lanes::State::Hungry) {
                if (stop_now()) {
                    return false;
                }
                try {
                    m.read_block(i);
                } catch (...) {
                    m.fail(i, done);
                }
            }
        }
    }
}

void end_thread_hashing() {
    OPENSSL_thread_stop();
}

} // namespace mervak
