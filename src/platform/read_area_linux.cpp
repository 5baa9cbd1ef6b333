#include "platform/read_area.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace mervak::platform {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
constexpr std::size_t PAGE = 4096;

std::size_t rounded_up(std::size_t n, std::size_t unit) {
    return (n + unit - 1) / unit * unit;
}

void* mapped(std::size_t n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
} // namespace

ReadArea::ReadArea(std::size_t bytes, std::size_t least) {
    least = std::min(std::max<std::size_t>(least, 1), std::max<std::size_t>(bytes, 1));
    for (std::size_t want = std::max<std::size_t>(bytes, 1);; want /= 2) {
        want = std::max(want, least);
        const std::size_t whole = rounded_up(want, PAGE);
        // Whole huge pages where there is room for them, ordinary pages where not.
        const std::size_t huge = rounded_up(want, HUGE_PAGE);
        if (void* p = mapped(huge + HUGE_PAGE)) {
            auto* start = static_cast<std::uint8_t*>(p);
            auto* aligned = reinterpret_cast<std::uint8_t*>(
                rounded_up(reinterpret_cast<std::uintptr_t>(start), HUGE_PAGE));
            // Only the aligned part is kept; the rest goes back at once.
            if (aligned > start) {
                ::munmap(start, static_cast<std::size_t>(aligned - start));
            }
            const std::size_t after = HUGE_PAGE - static_cast<std::size_t>(aligned - start);
            if (after > 0) {
                ::munmap(aligned + huge, after);
            }
            // Only a hint: without it (or where refused) the area has ordinary pages.
            ::madvise(aligned, huge, MADV_HUGEPAGE);
            data_ = aligned;
            mapped_ = huge;
            size_ = want;
            return;
        }
        if (void* p = mapped(whole)) {
            data_ = static_cast<std::uint8_t*>(p);
            mapped_ = whole;
            size_ = want;
            return;
        }
        if (want == least) {
            throw std::bad_alloc();
        }
    }
}

ReadArea::~ReadArea() {
    if (data_) {
        ::munmap(data_, mapped_);
    }
}

} // namespace mervak::platform
