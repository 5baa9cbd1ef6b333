/*
 * Moves ownership of open folders and unfinished copies, names the program's own copy and rename
 * errors, and lets a caller hear of a placeholder before it is made. FolderHandle and WrittenCopy
 * each own one native handle; a move leaves NONE behind, so that a single object cleans up.
 * PlaceholderNotice objects form a stack for each thread, linked through `outer_`: tell() asks the
 * top one for leave, and made() then runs a test call shared by the whole process.
 */
#include "platform/folder_handle.h"

#include <atomic>
#include <string>
#include <utility>

namespace mervak::platform {

FolderHandle::FolderHandle(Native native, path shown, std::uint64_t device, std::uint64_t inode,
                           std::uint64_t inode_high) noexcept
    : native_(native), shown_(std::move(shown)), device_(device), inode_(inode),
      inode_high_(inode_high) {}

FolderHandle::~FolderHandle() {
    close();
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, NONE)), shown_(std::move(other.shown_)),
      device_(other.device_), inode_(other.inode_), inode_high_(other.inode_high_) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, NONE);
        shown_ = std::move(other.shown_);
        device_ = other.device_;
        inode_ = other.inode_;
        inode_high_ = other.inode_high_;
    }
    return *this;
}

} // namespace mervak::platform

namespace mervak::platform {

namespace {

// Failures of this program's own, where no system code says it.
class CopyCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "mervak.copy"; }
    std::string message(int value) const override {
        switch (value) {
        case 1:
            return COPY_REPLACED_TEXT;
        case 3:
            return NO_SAFE_RENAME_TEXT;
        case 4:
            return "the placeholder for the new name could not be recorded, so nothing was "
                   "renamed";
        default:
            return "not an unfinished copy of this program's";
        }
    }
};

// Codes compare equal only when they share one category object, so there is a single instance.
const CopyCategory& copy_category() {
    static const CopyCategory category;
    return category;
}

} // namespace

const char* const COPY_REPLACED_TEXT = "the unfinished copy was replaced";

std::error_code copy_replaced_error() {
    return {1, copy_category()};
}

std::error_code not_ours_error() {
    return {2, copy_category()};
}

const char* const NO_SAFE_RENAME_TEXT =
    "this drive cannot rename a file without the risk of replacing another, so nothing "
    "was renamed";

std::error_code no_safe_rename_error() {
    return {3, copy_category()};
}

std::error_code placeholder_refused_error() {
    return {4, copy_category()};
}

namespace {

// A plain pointer: nothing of it is left to destroy when a thread ends.
thread_local PlaceholderNotice* t_notice = nullptr;
std::atomic<PlaceholderMadeCall> g_placeholder_made{nullptr};

} // namespace

PlaceholderNotice::PlaceholderNotice(Call call) : call_(std::move(call)), outer_(t_notice) {
    t_notice = this;
}

PlaceholderNotice::~PlaceholderNotice() {
    // Notices must go in the reverse order of their making, on the thread that made them, or
    // t_notice is left pointing to a dead one.
    t_notice = outer_;
}

bool PlaceholderNotice::tell() noexcept {
    PlaceholderNotice* notice = t_notice;
    if (notice == nullptr || !notice->call_) {
        // An empty call also answers true, and an outer notice is not asked in its place.
        return true;
    }
    try {
        return notice->call_();
    } catch (...) {
        return false;
    }
}

void PlaceholderNotice::made() noexcept {
    // Loaded once, so that a change to nullptr between the test and the call does no harm.
    if (const PlaceholderMadeCall call = g_placeholder_made.load()) {
        call();
    }
}

void set_placeholder_made_for_testing(PlaceholderMadeCall call) {
    g_placeholder_made.store(call);
}

WrittenCopy::WrittenCopy(Native file, Native folder, path temp_name) noexcept
    : file_(file), folder_(folder), temp_name_(std::move(temp_name)) {}

WrittenCopy::~WrittenCopy() {
    discard();
}

// `folder_` is copied, not emptied: it is only borrowed, and `file_` alone tells whether a copy is
// held.
WrittenCopy::WrittenCopy(WrittenCopy&& other) noexcept
    : file_(std::exchange(other.file_, NONE)), folder_(other.folder_),
      temp_name_(std::move(other.temp_name_)) {}

WrittenCopy& WrittenCopy::operator=(WrittenCopy&& other) noexcept {
    if (this != &other) {
        // The copy held so far is unfinished, so it is removed, not just closed, before the other
        // moves in.
        discard();
        file_ = std::exchange(other.file_, NONE);
        folder_ = other.folder_;
        temp_name_ = std::move(other.temp_name_);
    }
    return *this;
}

} // namespace mervak::platform
