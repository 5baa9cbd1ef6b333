#pragma once

#include <cstddef>
#include <cstdint>

namespace mervak::platform {

// A large area that file data is read into and hashed from, left uninitialised.
// On Linux it asks for huge pages where the system grants them on request: fewer
// page faults when it is first filled, fewer TLB misses while the system copies
// data in and the hashing reads it. Elsewhere it is ordinary memory.
//
// It takes what the system gives: `bytes` where it can, else half of that, and
// so on down to `least`; only when not even `least` can be had does it throw
// std::bad_alloc. Each size is asked for once, so a refusal costs a few calls,
// never a loop.
class ReadArea {
public:
    explicit ReadArea(std::size_t bytes, std::size_t least = 0);
    ~ReadArea();
    ReadArea(const ReadArea&) = delete;
    ReadArea& operator=(const ReadArea&) = delete;

    std::uint8_t* data() const { return data_; }
    // What was given: at least `least` and at most `bytes`.
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // what the system holds for it
};

} // namespace mervak::platform
