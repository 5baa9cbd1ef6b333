#include "platform/folder_handle.h"

#include "platform/native_folder_calls.h"

#include <string>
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

namespace mervak::platform {

namespace {

// Failures of this program's own, where no system code says it.
class CopyCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "mervak.copy"; }
    std::string message(int value) const override {
        return value == 1 ? COPY_REPLACED_TEXT : "not an unfinished copy of this program's";
    }
};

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

WrittenCopy::WrittenCopy(Native file, Native folder, path temp_name) noexcept
    : file_(file), folder_(folder), temp_name_(std::move(temp_name)) {}

WrittenCopy::~WrittenCopy() {
    discard();
}

WrittenCopy::WrittenCopy(WrittenCopy&& other) noexcept
    : file_(std::exchange(other.file_, NONE)), folder_(other.folder_),
      temp_name_(std::move(other.temp_name_)) {}

WrittenCopy& WrittenCopy::operator=(WrittenCopy&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, NONE);
        folder_ = other.folder_;
        temp_name_ = std::move(other.temp_name_);
    }
    return *this;
}

FolderHandle NativeFolderCalls::open_folder(const path& p, std::error_code& ec) noexcept {
    return folder_calls::open_folder(p, ec);
}

FolderHandle NativeFolderCalls::open_folder_at(const FolderHandle& parent, const path& relative,
                                               std::error_code& ec) noexcept {
    return folder_calls::open_folder_at(parent, relative, ec);
}

bool NativeFolderCalls::folder_status(const FolderHandle& dir, Status& out,
                                      std::error_code& ec) noexcept {
    return folder_calls::folder_status(dir, out, ec);
}

bool NativeFolderCalls::status_at(const FolderHandle& dir, const path& name, Status& out,
                                  std::error_code& ec) noexcept {
    return folder_calls::status_at(dir, name, out, ec);
}

bool NativeFolderCalls::make_folder_at(const FolderHandle& dir, const path& name,
                                       std::error_code& ec) noexcept {
    return folder_calls::make_folder_at(dir, name, ec);
}

bool NativeFolderCalls::rename_at(const FolderHandle& from_dir, const path& from_name,
                                  const FolderHandle& to_dir, const path& to_name,
                                  std::error_code& ec) noexcept {
    return folder_calls::rename_at(from_dir, from_name, to_dir, to_name, ec);
}

bool NativeFolderCalls::remove_file_at(const FolderHandle& dir, const path& name,
                                       std::error_code& ec) noexcept {
    return folder_calls::remove_file_at(dir, name, ec);
}

bool NativeFolderCalls::remove_folder_at(const FolderHandle& dir, const path& name,
                                         std::error_code& ec) noexcept {
    return folder_calls::remove_folder_at(dir, name, ec);
}

std::vector<DirEntry> NativeFolderCalls::list_folder(const FolderHandle& dir) {
    return folder_calls::list_folder(dir);
}

CreateResult NativeFolderCalls::write_new_file_at(const FolderHandle& dir, const path& name,
                                                  const void* data, std::size_t n,
                                                  std::error_code& ec) noexcept {
    return folder_calls::write_new_file_at(dir, name, data, n, ec);
}

WrittenCopy NativeFolderCalls::copy_file_at(const FolderHandle& from_dir, const path& from_name,
                                            const FolderHandle& to_dir, const path& temp_name,
                                            std::error_code& ec,
                                            const StopTest& should_stop) noexcept {
    return folder_calls::copy_file_at(from_dir, from_name, to_dir, temp_name, ec, should_stop);
}

bool NativeFolderCalls::land_copy_at(WrittenCopy& copy, const path& name,
                                     std::error_code& ec) noexcept {
    return folder_calls::land_copy_at(copy, name, ec);
}

} // namespace mervak::platform
