#include "platform/folder_handle.h"

#include <utility>

namespace mervak::platform {

FolderHandle::FolderHandle(Native native, path shown, std::uint64_t device,
                           std::uint64_t inode) noexcept
    : native_(native), shown_(std::move(shown)), device_(device), inode_(inode) {}

FolderHandle::~FolderHandle() {
    close();
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, NONE)), shown_(std::move(other.shown_)),
      device_(other.device_), inode_(other.inode_) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, NONE);
        shown_ = std::move(other.shown_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

} // namespace mervak::platform
