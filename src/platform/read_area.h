#pragma once

#include <cstddef>
#include <cstdint>

namespace mervak::platform {

// A large area that file data is read into and hashed from, left uninitialised.
// On Linux it asks for huge pages where the system grants them on request: fewer
// page faults when it is first filled, fewer TLB misses while the system copies
// data in and the hashing reads it. Elsewhere it is ordinary memory.
class ReadArea {
public:
    // Throws std::bad_alloc.
    explicit ReadArea(std::size_t bytes);
    ~ReadArea();
    ReadArea(const ReadArea&) = delete;
    ReadArea& operator=(const ReadArea&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace mervak::platform
