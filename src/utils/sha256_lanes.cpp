#include "utils/sha256_lanes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The vector kernels need x86-64 and a compiler that builds one function for a
// wider instruction set than the rest of the program (the target attribute), so
// the program still starts on any x86-64 and picks them at run time. Elsewhere
// (or with MERVAK_SHA256_PORTABLE, which the build's syntax test uses to see that
// side compile) there are none, and OpenSSL's single stream does all.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(MERVAK_SHA256_PORTABLE)
#define MERVAK_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define MERVAK_SHA256_X86 0
#endif

namespace mervak {

namespace {

constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The round constants, each repeated across a register, so that a round adds its
// constant straight from memory.
template <int N> struct SpreadK { alignas(64) std::uint32_t k[64][N]; };
template <int N> constexpr SpreadK<N> spread_k() {
    SpreadK<N> out{};
    for (int t = 0; t < 64; ++t) {
        for (int i = 0; i < N; ++i) {
            out.k[t][i] = K[t];
        }
    }
    return out;
}

// A test's fault in one lane, set before the hashing it is for: relaxed.
std::atomic<int> lane_fault{-1};

inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// One message alone, for a lane left by itself: a vector kernel would spend all
// its lanes on it.
void blocks_scalar(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            w[t] = load_be32(data + 4 * t);
        }
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      hh = h[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// A vector kernel: `blocks` blocks of each lane's data into each lane's state.
using LaneBlocks = void (*)(std::uint32_t* const* h, const std::uint8_t* const* data,
                            std::size_t blocks);

#if MERVAK_SHA256_X86

// GCC 12 takes the deliberately undefined first operand inside its own AVX-512
// headers for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define MERVAK_AVX512 __attribute__((target("avx512f")))
#define MERVAK_AVX2 __attribute__((target("avx2")))

// ---- AVX-512F: 16 lanes -------------------------------------------------------

#define V16_ROR(x, n) _mm512_ror_epi32((x), (n))
#define V16_XOR3(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0x96)
#define V16_CH(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0xCA)
#define V16_MAJ(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0xE8)

// Word j of all 16 lanes from lane i's 16 words in row i.
MERVAK_AVX512 inline void transpose16(__m512i r[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    __m512i u[16];
    for (int i = 0; i < 16; i += 4) {
        u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // u[4g + k] holds word k + 4q of rows 4g..4g+3 in its 128-bit quarter q.
    for (int k = 0; k < 4; ++k) {
        const __m512i s0 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x88);
        const __m512i s1 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xDD);
        const __m512i s2 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x88);
        const __m512i s3 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xDD);
        r[k] = _mm512_shuffle_i32x4(s0, s2, 0x88);
        r[k + 8] = _mm512_shuffle_i32x4(s0, s2, 0xDD);
        r[k + 4] = _mm512_shuffle_i32x4(s1, s3, 0x88);
        r[k + 12] = _mm512_shuffle_i32x4(s1, s3, 0xDD);
    }
}

MERVAK_AVX512 inline __m512i bswap16(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_set1_epi32(static_cast<int>(0xFF00FF00)), V16_ROR(x, 8),
                                     _mm512_rol_epi32(x, 8), 0xCA);
}

constexpr SpreadK<16> K16 = spread_k<16>();

MERVAK_AVX512 void blocks_avx512(std::uint32_t* const* h, const std::uint8_t* const* data,
                                 std::size_t blocks) {
    alignas(64) std::uint32_t s[8][16];
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 8; ++j) {
            s[j][i] = h[i][j];
        }
    }
    __m512i v[8];
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm512_load_si512(s[j]);
    }
    for (std::size_t n = 0; n < blocks; ++n) {
        __m512i w[16];
        for (int i = 0; i < 16; ++i) {
            w[i] = _mm512_loadu_si512(data[i] + 64 * n);
        }
        transpose16(w);
        for (int i = 0; i < 16; ++i) {
            w[i] = bswap16(w[i]);
        }
        __m512i a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], hh = v[7];
#pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            if (t >= 16) {
                const __m512i x = w[(t - 15) & 15];
                const __m512i y = w[(t - 2) & 15];
                const __m512i s0 = V16_XOR3(V16_ROR(x, 7), V16_ROR(x, 18), _mm512_srli_epi32(x, 3));
                const __m512i s1 =
                    V16_XOR3(V16_ROR(y, 17), V16_ROR(y, 19), _mm512_srli_epi32(y, 10));
                w[t & 15] = _mm512_add_epi32(_mm512_add_epi32(w[t & 15], s0),
                                             _mm512_add_epi32(w[(t - 7) & 15], s1));
            }
            const __m512i t1 = _mm512_add_epi32(
                _mm512_add_epi32(hh, V16_XOR3(V16_ROR(e, 6), V16_ROR(e, 11), V16_ROR(e, 25))),
                _mm512_add_epi32(V16_CH(e, f, g),
                                 _mm512_add_epi32(w[t & 15], _mm512_load_si512(K16.k[t]))));
            const __m512i t2 = _mm512_add_epi32(
                V16_XOR3(V16_ROR(a, 2), V16_ROR(a, 13), V16_ROR(a, 22)), V16_MAJ(a, b, c));
            hh = g;
            g = f;
            f = e;
            e = _mm512_add_epi32(d, t1);
            d = c;
            c = b;
            b = a;
            a = _mm512_add_epi32(t1, t2);
        }
        v[0] = _mm512_add_epi32(v[0], a);
        v[1] = _mm512_add_epi32(v[1], b);
        v[2] = _mm512_add_epi32(v[2], c);
        v[3] = _mm512_add_epi32(v[3], d);
        v[4] = _mm512_add_epi32(v[4], e);
        v[5] = _mm512_add_epi32(v[5], f);
        v[6] = _mm512_add_epi32(v[6], g);
        v[7] = _mm512_add_epi32(v[7], hh);
    }
    for (int j = 0; j < 8; ++j) {
        _mm512_store_si512(s[j], v[j]);
    }
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 8; ++j) {
            h[i][j] = s[j][i];
        }
    }
}

// ---- AVX2: 8 lanes --------------------------------------------------------------

#define V8_ROR(x, n) _mm256_or_si256(_mm256_srli_epi32((x), (n)), _mm256_slli_epi32((x), 32 - (n)))

// Word j of all 8 lanes from lane i's 8 words in row i.
MERVAK_AVX2 inline void transpose8(__m256i r[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

constexpr SpreadK<8> K8 = spread_k<8>();

MERVAK_AVX2 void blocks_avx2(std::uint32_t* const* h, const std::uint8_t* const* data,
                             std::size_t blocks) {
    alignas(32) std::uint32_t s[8][8];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            s[j][i] = h[i][j];
        }
    }
    __m256i v[8];
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s[j]));
    }
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                          2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (std::size_t n = 0; n < blocks; ++n) {
        __m256i lo[8];
        __m256i hi[8];
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t* p = data[i] + 64 * n;
            lo[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            hi[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        }
        transpose8(lo);
        transpose8(hi);
        __m256i w[16];
        for (int i = 0; i < 8; ++i) {
            w[i] = _mm256_shuffle_epi8(lo[i], swap);
            w[i + 8] = _mm256_shuffle_epi8(hi[i], swap);
        }
        __m256i a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], hh = v[7];
        // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and b ^ c is the last round's a ^ b.
        __m256i b_c = _mm256_xor_si256(b, c);
#pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            if (t >= 16) {
                const __m256i x = w[(t - 15) & 15];
                const __m256i y = w[(t - 2) & 15];
                const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(V8_ROR(x, 7), V8_ROR(x, 18)),
                                                    _mm256_srli_epi32(x, 3));
                const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(V8_ROR(y, 17), V8_ROR(y, 19)),
                                                    _mm256_srli_epi32(y, 10));
                w[t & 15] = _mm256_add_epi32(_mm256_add_epi32(w[t & 15], s0),
                                             _mm256_add_epi32(w[(t - 7) & 15], s1));
            }
            const __m256i sig1 =
                _mm256_xor_si256(_mm256_xor_si256(V8_ROR(e, 6), V8_ROR(e, 11)), V8_ROR(e, 25));
            const __m256i ch = _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
            const __m256i t1 = _mm256_add_epi32(
                _mm256_add_epi32(hh, sig1),
                _mm256_add_epi32(
                    ch,
                    _mm256_add_epi32(
                        w[t & 15], _mm256_load_si256(reinterpret_cast<const __m256i*>(K8.k[t])))));
            const __m256i sig0 =
                _mm256_xor_si256(_mm256_xor_si256(V8_ROR(a, 2), V8_ROR(a, 13)), V8_ROR(a, 22));
            const __m256i a_b = _mm256_xor_si256(a, b);
            const __m256i maj = _mm256_xor_si256(b, _mm256_and_si256(a_b, b_c));
            b_c = a_b;
            const __m256i t2 = _mm256_add_epi32(sig0, maj);
            hh = g;
            g = f;
            f = e;
            e = _mm256_add_epi32(d, t1);
            d = c;
            c = b;
            b = a;
            a = _mm256_add_epi32(t1, t2);
        }
        v[0] = _mm256_add_epi32(v[0], a);
        v[1] = _mm256_add_epi32(v[1], b);
        v[2] = _mm256_add_epi32(v[2], c);
        v[3] = _mm256_add_epi32(v[3], d);
        v[4] = _mm256_add_epi32(v[4], e);
        v[5] = _mm256_add_epi32(v[5], f);
        v[6] = _mm256_add_epi32(v[6], g);
        v[7] = _mm256_add_epi32(v[7], hh);
    }
    for (int j = 0; j < 8; ++j) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(s[j]), v[j]);
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            h[i][j] = s[j][i];
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

LaneBlocks lane_blocks(Sha256Kernel kernel) {
    switch (kernel) {
    case Sha256Kernel::Avx512:
        return blocks_avx512;
    case Sha256Kernel::Avx2:
        return blocks_avx2;
    case Sha256Kernel::Single:
        break;
    }
    return nullptr;
}

#else

LaneBlocks lane_blocks(Sha256Kernel) {
    return nullptr;
}

#endif

} // namespace

CpuFeatures detected_cpu_features() {
    CpuFeatures cpu;
#if MERVAK_SHA256_X86
    __builtin_cpu_init();
    // These also check that the system saves the wide registers.
    cpu.avx2 = __builtin_cpu_supports("avx2");
    cpu.avx512f = __builtin_cpu_supports("avx512f");
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        cpu.sha = (b >> 29) & 1u; // leaf 7, EBX bit 29
    }
#endif
    return cpu;
}

const char* sha256_kernel_name(Sha256Kernel kernel) {
    switch (kernel) {
    case Sha256Kernel::Avx512:
        return "avx512";
    case Sha256Kernel::Avx2:
        return "avx2";
    case Sha256Kernel::Single:
        break;
    }
    return "single";
}

int sha256_lane_count(Sha256Kernel kernel) {
    switch (kernel) {
    case Sha256Kernel::Avx512:
        return 16;
    case Sha256Kernel::Avx2:
        return 8;
    case Sha256Kernel::Single:
        break;
    }
    return 1;
}

bool cpu_runs(const CpuFeatures& cpu, Sha256Kernel kernel) {
    switch (kernel) {
    case Sha256Kernel::Avx512:
        return cpu.avx512f && lane_blocks(kernel) != nullptr;
    case Sha256Kernel::Avx2:
        return cpu.avx2 && lane_blocks(kernel) != nullptr;
    case Sha256Kernel::Single:
        break;
    }
    return true;
}

Sha256Kernel choose_sha256_kernel(const CpuFeatures& cpu, std::string_view forced,
                                  std::string* warning, bool* timed) {
    Sha256Kernel automatic = Sha256Kernel::Single;
    if (cpu_runs(cpu, Sha256Kernel::Avx512)) {
        automatic = Sha256Kernel::Avx512;
    } else if (cpu_runs(cpu, Sha256Kernel::Avx2)) {
        automatic = Sha256Kernel::Avx2;
    }
    if (timed) {
        *timed = cpu.sha && automatic != Sha256Kernel::Single;
    }
    if (forced.empty() || forced == "auto") {
        return automatic;
    }
    for (Sha256Kernel k : {Sha256Kernel::Single, Sha256Kernel::Avx2, Sha256Kernel::Avx512}) {
        if (forced == sha256_kernel_name(k)) {
            if (cpu_runs(cpu, k)) {
                if (timed) {
                    *timed = false;
                }
                return k;
            }
            if (warning) {
                *warning = "MERVAK_SHA256_LANES=" + std::string(forced) +
                           ": this processor cannot run it; the automatic choice (" +
                           sha256_kernel_name(automatic) + ") stands";
            }
            return automatic;
        }
    }
    if (warning) {
        // Capped: the text comes from outside.
        std::string shown(forced.substr(0, 32));
        for (char& ch : shown) {
            if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) {
                ch = '?';
            }
        }
        *warning = "MERVAK_SHA256_LANES=" + shown +
                   " is not one of avx512, avx2, single, auto; the automatic choice (" +
                   sha256_kernel_name(automatic) + ") stands";
    }
    return automatic;
}

Sha256Kernel chosen_sha256_kernel(std::string* warning, bool* timed) {
    struct Choice {
        Sha256Kernel kernel;
        std::string warning;
        bool timed = false;
    };
    static const Choice choice = [] {
        Choice c;
        const char* forced = std::getenv("MERVAK_SHA256_LANES");
        c.kernel = choose_sha256_kernel(detected_cpu_features(), forced ? forced : "", &c.warning,
                                        &c.timed);
        return c;
    }();
    if (warning) {
        *warning = choice.warning;
    }
    if (timed) {
        *timed = choice.timed;
    }
    return choice.kernel;
}

void set_sha256_lane_fault_for_testing(int lane) {
    lane_fault.store(lane, std::memory_order_relaxed);
}

Sha256Lanes::OneStream Sha256Lanes::one_stream_fallback() {
    return blocks_scalar;
}

Sha256Lanes::Sha256Lanes(Sha256Kernel kernel, OneStream one_stream)
    : kernel_(kernel), one_stream_(one_stream ? one_stream : blocks_scalar),
      lanes_(sha256_lane_count(kernel)) {
    if (lane_blocks(kernel) == nullptr) {
        throw std::invalid_argument("SHA-256 lanes need a vector kernel");
    }
}

void Sha256Lanes::start(int lane) {
    Lane& l = lane_[lane];
    std::memcpy(l.h, H0, sizeof l.h);
    l.length = 0;
    l.head_ready = false;
    l.data = nullptr;
    l.data_blocks = 0;
    l.tail_blocks = 0;
    l.tail_next = 0;
    l.carry_n = 0;
    l.state = State::Hungry;
}

void Sha256Lanes::feed(int lane, const void* data, std::size_t n, bool last) {
    Lane& l = lane_[lane];
    const auto* p = static_cast<const std::uint8_t*>(data);
    l.length += n;
    // A block begun by an earlier piece is completed from this one, hashed first.
    if (l.carry_n > 0 && n > 0) {
        const std::size_t m = std::min<std::size_t>(64 - l.carry_n, n);
        std::memcpy(l.carry + l.carry_n, p, m);
        l.carry_n += m;
        p += m;
        n -= m;
        if (l.carry_n == 64) {
            std::memcpy(l.head, l.carry, 64);
            l.head_ready = true;
            l.carry_n = 0;
        }
    }
    l.data = p;
    l.data_blocks = n / 64;
    const std::uint8_t* rest = p + 64 * l.data_blocks;
    if (const std::size_t r = n % 64; r > 0) {
        std::memcpy(l.carry, rest, r); // here only when no partial block was left
        l.carry_n = r;
    }
    if (last) {
        // The padding: what is left, 0x80, zeros, the length in bits, big-endian.
        std::memset(l.tail, 0, sizeof l.tail);
        const std::size_t r = l.carry_n;
        std::memcpy(l.tail, l.carry, r);
        l.carry_n = 0;
        l.tail[r] = 0x80;
        l.tail_blocks = r + 1 + 8 <= 64 ? 1 : 2;
        l.tail_next = 0;
        const std::uint64_t bits = l.length * 8;
        for (int i = 0; i < 8; ++i) {
            l.tail[64 * l.tail_blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
    l.state = (l.head_ready || l.data_blocks > 0 || l.tail_next < l.tail_blocks) ? State::Busy
                                                                                 : State::Hungry;
}

bool Sha256Lanes::next_run(const Lane& l, const std::uint8_t** at, std::size_t* blocks) {
    if (l.head_ready) {
        *at = l.head;
        *blocks = 1;
    } else if (l.data_blocks > 0) {
        *at = l.data;
        *blocks = l.data_blocks;
    } else if (l.tail_next < l.tail_blocks) {
        *at = l.tail + 64 * l.tail_next;
        *blocks = static_cast<std::size_t>(l.tail_blocks - l.tail_next);
    } else {
        return false;
    }
    return true;
}

void Sha256Lanes::advance(Lane& l, std::size_t blocks) {
    if (l.head_ready) {
        l.head_ready = false;
    } else if (l.data_blocks > 0) {
        l.data += 64 * blocks;
        l.data_blocks -= blocks;
    } else {
        l.tail_next += static_cast<int>(blocks);
    }
    if (!l.head_ready && l.data_blocks == 0 && l.tail_next >= l.tail_blocks) {
        l.state = l.tail_blocks > 0 ? State::Done : State::Hungry;
    }
}

bool Sha256Lanes::step() {
    bool hashed = false;
    for (;;) {
        const std::uint8_t* at[MAX_LANES];
        std::size_t runs[MAX_LANES];
        int busy[MAX_LANES];
        int n_busy = 0;
        std::size_t blocks = SIZE_MAX;
        for (int i = 0; i < lanes_; ++i) {
            if (lane_[i].state == State::Busy && next_run(lane_[i], &at[i], &runs[i])) {
                busy[n_busy++] = i;
                blocks = std::min(blocks, runs[i]);
            }
        }
        if (n_busy == 0) {
            return hashed;
        }
        hashed = true;
        if (n_busy <= few_lanes()) {
            // With little company, messages go faster one after the other.
            for (int k = 0; k < n_busy; ++k) {
                Lane& l = lane_[busy[k]];
                one_stream_(l.h, at[busy[k]], runs[busy[k]]);
                advance(l, runs[busy[k]]);
            }
        } else {
            std::uint32_t spare[MAX_LANES][8];
            std::uint32_t* states[MAX_LANES];
            const std::uint8_t* data[MAX_LANES];
            for (int i = 0; i < lanes_; ++i) {
                states[i] = spare[i];
                data[i] = at[busy[0]]; // readable for `blocks` blocks; what it gives is dropped
            }
            for (int k = 0; k < n_busy; ++k) {
                states[busy[k]] = lane_[busy[k]].h;
                data[busy[k]] = at[busy[k]];
            }
            lane_blocks(kernel_)(states, data, blocks);
            const int fault = lane_fault.load(std::memory_order_relaxed);
            if (fault >= 0 && fault < lanes_ && states[fault] != spare[fault]) {
                lane_[fault].h[0] ^= 1u;
            }
            for (int k = 0; k < n_busy; ++k) {
                advance(lane_[busy[k]], blocks);
            }
        }
        for (int k = 0; k < n_busy; ++k) {
            if (lane_[busy[k]].state != State::Busy) {
                return true;
            }
        }
    }
}

Sha256Digest Sha256Lanes::finish(int lane) {
    Lane& l = lane_[lane];
    if (l.state != State::Done) {
        throw std::logic_error("SHA-256 lane has not finished");
    }
    Sha256Digest out;
    for (int j = 0; j < 8; ++j) {
        out[4 * j] = static_cast<std::uint8_t>(l.h[j] >> 24);
        out[4 * j + 1] = static_cast<std::uint8_t>(l.h[j] >> 16);
        out[4 * j + 2] = static_cast<std::uint8_t>(l.h[j] >> 8);
        out[4 * j + 3] = static_cast<std::uint8_t>(l.h[j]);
    }
    l.state = State::Idle;
    return out;
}

void Sha256Lanes::drop(int lane) {
    lane_[lane].state = State::Idle;
}

} // namespace mervak
