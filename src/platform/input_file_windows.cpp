#include "platform/input_file.h"

#include "platform/folder_handle.h"

#include "platform/os_error.h"
#include "platform/reparse_tags.h"

#include "platform/windows_calls.h"

#include <windows.h>

#ifndef FILE_OPEN_NO_RECALL
#define FILE_OPEN_NO_RECALL 0x00400000
#endif

namespace mervak::platform {

namespace {
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}
} // namespace

InputFile::InputFile(const std::filesystem::path& p, Opening how) : path_(p), handle_(-1) {
    // Exclusive: shared for reading only, so starting the file still works while
    // writing, renaming or deleting it does not. Without following links a
    // reparse point is opened as itself and refused below.
    const DWORD share =
        how.exclusive ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Never recalled: a file whose content is elsewhere is refused below, unread.
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_NO_RECALL |
                        (how.follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h =
        windows_calls::calls().create_file(windows_detail::long_path(p).c_str(), GENERIC_READ,
                                           share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(last_error(), p);
    }
    adopt(h, how);
}

InputFile::InputFile(const FolderHandle& dir, const std::filesystem::path& name, Opening how)
    : path_(dir.shown_path() / name), handle_(-1) {
    const DWORD share =
        how.exclusive ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    std::error_code ec;
    void* h = windows_detail::open_in_folder(
        dir, name, GENERIC_READ, share,
        FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | FILE_OPEN_NO_RECALL, how.follow_links, ec);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(ec, path_);
    }
    adopt(reinterpret_cast<HANDLE>(h), how);
}

// No listing keeps its folder open on Windows (see ListedFolder): there is no
// such folder to open an entry from.
InputFile::InputFile(std::intptr_t, const char* name, Opening) : path_(name), handle_(-1) {
    throw OsError(std::error_code(ERROR_INVALID_HANDLE, std::system_category()), path_);
}

void InputFile::adopt(void* raw, Opening how) {
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    const std::filesystem::path& p = path_;
    // Only a file on a disk has content: a pipe, a device or a folder is refused.
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_calls::calls().file_basics(h, &info)) {
        const std::error_code ec = last_error();
        ::CloseHandle(h);
        throw OsError(ec, p);
    }
    const DWORD tag = windows_detail::reparse_tag_of(h, info.dwFileAttributes);
    // A link not to be followed is refused; a cloud provider's file is a file.
    const bool link = !how.follow_links && reparse::is_link_or_junction(info.dwFileAttributes, tag);
    if (::GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        link) {
        ::CloseHandle(h);
        throw OsError(not_a_regular_file_error(), p);
    }
    if (reparse::content_not_on_disk(info.dwFileAttributes)) {
        ::CloseHandle(h);
        throw OsError(content_not_on_disk_error(), p);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    size_at_open_ =
        static_cast<std::int64_t>((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

InputFile::~InputFile() {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::size_t InputFile::read(void* buffer, std::size_t n) {
    DWORD got = 0;
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
        throw OsError(last_error(), path_);
    }
    position_ += static_cast<std::int64_t>(got);
    return got;
}

void InputFile::hint_sequential() {}

} // namespace mervak::platform
