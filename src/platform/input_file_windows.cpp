#include "platform/input_file.h"

#include "platform/folder_handle.h"

#include "platform/os_error.h"

#include <windows.h>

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
    const DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | (how.follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h =
        ::CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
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
    void* h = windows_detail::open_in_folder(dir, name, GENERIC_READ, share,
                                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY,
                                             how.follow_links, ec);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(ec, path_);
    }
    adopt(reinterpret_cast<HANDLE>(h), how);
}

void InputFile::adopt(void* raw, Opening how) {
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    const std::filesystem::path& p = path_;
    // Only a file on a disk has content: a pipe, a device or a folder is refused.
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
        const std::error_code ec = last_error();
        ::CloseHandle(h);
        throw OsError(ec, p);
    }
    const DWORD refused =
        FILE_ATTRIBUTE_DIRECTORY | (how.follow_links ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
    if (::GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & refused) != 0) {
        ::CloseHandle(h);
        throw OsError(not_a_regular_file_error(), p);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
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
    return got;
}

void InputFile::hint_sequential() {}

} // namespace mervak::platform
