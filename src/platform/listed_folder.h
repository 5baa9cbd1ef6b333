#pragma once

// A listed folder kept open after its listing for the reads in it that follow
// (Linux: its descriptor), so that each of its files is opened from the folder
// the listing read, not by its whole path again. The process keeps only so many
// open at a time (half of the files it may open, less a reserve); past that, a
// listing keeps none and its files are opened by their paths.

#include <cstdint>
#include <optional>
#include <utility>

namespace mervak::platform {

// The owner of one such folder: it closes the folder (and makes room for
// another) when it ends, unless the folder was handed over by a move.
class ListedFolder {
public:
    using Native = std::intptr_t;
    static constexpr Native NONE = -1;

    ListedFolder() noexcept = default;
    ~ListedFolder() { let_go(native_); }
    ListedFolder(ListedFolder&& other) noexcept : native_(std::exchange(other.native_, NONE)) {}
    // The folder held before goes with `other`.
    ListedFolder& operator=(ListedFolder&& other) noexcept {
        std::swap(native_, other.native_);
        return *this;
    }
    ListedFolder(const ListedFolder&) = delete;
    ListedFolder& operator=(const ListedFolder&) = delete;

    bool is_open() const noexcept { return native_ != NONE; }
    // The folder to read in, held by this owner still; NONE where none is held.
    Native native() const noexcept { return native_; }

    // A folder just opened by its listing, when one more may be kept open now;
    // else closed again, and none.
    static ListedFolder keep(Native native) noexcept;

private:
    // Closes a folder that was kept, and makes room for another; NONE: nothing.
    static void let_go(Native native) noexcept;

    Native native_ = NONE;
};
static_assert(sizeof(ListedFolder) == sizeof(ListedFolder::Native),
              "a record's folder text keeps one in its own bytes");

// Tests: how many listed folders may be kept open at once (none: as the process's
// limit on open files allows).
void set_listed_folder_limit_for_testing(std::optional<int> limit);

} // namespace mervak::platform
