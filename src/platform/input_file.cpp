#include "platform/input_file.h"

namespace mervak::platform {

std::size_t InputFile::read_full(void* buffer, std::size_t n) {
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < n) {
        const std::size_t got = read(out + total, n - total);
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

} // namespace mervak::platform
