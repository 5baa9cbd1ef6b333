#include "platform/read_area.h"

#include <new>

namespace mervak::platform {

// Large pages on Windows need a privilege users rarely hold: ordinary memory.
ReadArea::ReadArea(std::size_t bytes) : data_(new std::uint8_t[bytes]), size_(bytes) {}

ReadArea::~ReadArea() {
    delete[] data_;
}

} // namespace mervak::platform
