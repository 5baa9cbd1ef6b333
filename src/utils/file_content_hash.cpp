#include "utils/file_content_hash.h"

#include "platform/input_file.h"
#include "platform/path_rules.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mervak {

namespace {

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

// One read buffer per thread, reused by every read on it. Left uninitialised: a
// thread that reads only small files never touches (nor is charged for) the rest.
class ReadBuffer {
public:
    std::uint8_t* at_least(std::size_t n) {
        if (n > size_) {
            data_.reset(new std::uint8_t[n]);
            size_ = n;
        }
        return data_.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

ReadBuffer& read_buffer() {
    thread_local ReadBuffer buffer;
    return buffer;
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
    std::uint8_t* buffer = read_buffer().at_least(std::max(num_bytes + 1, CHUNK_SIZE));
    const std::size_t got = file.read_full(buffer, num_bytes);
    Sha256 h;
    h.update(buffer, got);
    if (reached_end) {
        // Fewer bytes than asked means the end was seen; otherwise ask once more.
        *reached_end = got < num_bytes || file.read(buffer + got, 1) == 0;
    }
    return h.final();
}

Digest file_content_digest(const QString& file_path, const std::atomic<bool>* stop,
                           const std::atomic<bool>* also_stop) {
    Sha256 h;
    platform::InputFile file(to_native_path(file_path));
    file.hint_sequential();
    std::uint8_t* buffer = read_buffer().at_least(CHUNK_SIZE);
    for (;;) {
        if ((stop && stop->load(std::memory_order_relaxed)) ||
            (also_stop && also_stop->load(std::memory_order_relaxed))) {
            throw ReadStopped();
        }
        const std::size_t got = file.read(buffer, CHUNK_SIZE);
        if (got == 0) {
            break;
        }
        h.update(buffer, got);
    }
    return h.final();
}

QString get_file_prefix_hash(const QString& file_path, std::size_t num_bytes) {
    return digest_to_hex(file_prefix_digest(file_path, num_bytes, nullptr));
}

QString get_file_content_hash(const QString& file_path) {
    return digest_to_hex(file_content_digest(file_path));
}

} // namespace mervak
