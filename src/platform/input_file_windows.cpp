#include "platform/input_file.h"

#include "platform/os_error.h"

#include <windows.h>

namespace mervak::platform {

namespace {
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}
} // namespace

InputFile::InputFile(const std::filesystem::path& p) : path_(p), handle_(-1) {
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw OsError(last_error(), p);
    }
    // Only a file on a disk has content to compare: a pipe or a device is refused.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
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
