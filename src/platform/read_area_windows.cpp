#include "platform/read_area.h"

#include <algorithm>
#include <new>

namespace mervak::platform {

// Large pages on Windows need a privilege users rarely hold: ordinary memory,
// as much of what was asked as the system gives.
ReadArea::ReadArea(std::size_t bytes, std::size_t least) {
    least = std::min(std::max<std::size_t>(least, 1), std::max<std::size_t>(bytes, 1));
    for (std::size_t want = std::max<std::size_t>(bytes, 1);; want /= 2) {
        want = std::max(want, least);
        data_ = new (std::nothrow) std::uint8_t[want];
        if (data_) {
            size_ = want;
            mapped_ = want;
            return;
        }
        if (want == least) {
            throw std::bad_alloc();
        }
    }
}

ReadArea::~ReadArea() {
    delete[] data_;
}

} // namespace mervak::platform
