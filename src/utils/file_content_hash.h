#pragma once

// SHA-256 fingerprints of file contents, as 64 lower-case hex digits.

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

// OpenSSL's digest context, kept out of this header.
struct evp_md_ctx_st;

namespace mervak {

inline constexpr std::size_t CHUNK_SIZE = 1048576; // block size of a whole-file read

using Digest = std::array<std::uint8_t, 32>;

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

// SHA-256 of the first `num_bytes` bytes (fewer only when the file ends first).
// Operating-system failures pass on as OsError.
QString get_file_prefix_hash(const QString& file_path, std::size_t num_bytes);

// SHA-256 of the whole file, read in CHUNK_SIZE blocks. Failures pass on as OsError.
QString get_file_content_hash(const QString& file_path);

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

} // namespace mervak
