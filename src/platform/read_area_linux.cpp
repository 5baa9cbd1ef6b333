#include "platform/read_area.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace mervak::platform {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
}

ReadArea::ReadArea(std::size_t bytes) : size_(bytes) {
    const std::size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(HUGE_PAGE, whole));
    if (!data_) {
        throw std::bad_alloc();
    }
    // Only a hint: without it (or where refused) the area has ordinary pages.
    ::madvise(data_, whole, MADV_HUGEPAGE);
}

ReadArea::~ReadArea() {
    std::free(data_);
}

} // namespace mervak::platform
