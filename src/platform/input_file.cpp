#include "platform/input_file.h"

#include <string>

namespace mervak::platform {

namespace {

class NotRegularCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "mervak.input_file"; }
    std::string message(int value) const override {
        return value == 2 ? "File content is not on this disk" : "Not a regular file";
    }
};

const NotRegularCategory& input_category() {
    static const NotRegularCategory category;
    return category;
}

} // namespace

std::error_code not_a_regular_file_error() {
    return std::error_code(1, input_category());
}

std::error_code content_not_on_disk_error() {
    return std::error_code(2, input_category());
}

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

std::size_t InputFile::read_full_as_opened(void* buffer, std::size_t n) {
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    // A size of 0 tells nothing: a file of the system's own (procfs) has content
    // all the same.
    while (total < n && (size_at_open_ <= 0 || position_ < size_at_open_ || size_is_listed())) {
        const std::size_t want = n - total;
        const std::size_t got = read(out + total, want);
        if (got == 0) {
            break;
        }
        total += got;
        if (got < want && size_at_open_ > 0 && position_ == size_at_open_) {
            break; // the system ends the file where it was listed to end
        }
    }
    return total;
}

} // namespace mervak::platform
