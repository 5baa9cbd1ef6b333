// The Windows side of the kernel locks: LockFileEx on byte 0 of a lock file. A
// folder's lock file is named after the folder's identity and lies in the
// machine's lock folder, %ProgramData%\Mervak\locks, which every user can add
// files to; another user's lock file is opened for reading, which locks too.
#include "platform/kernel_lock.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace mervak::platform {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_value(HANDLE h) {
    return reinterpret_cast<std::intptr_t>(h);
}

// "Mervak\locks" in the machine's program data folder, made when missing.
std::filesystem::path machine_lock_folder(std::error_code& ec) {
    std::wstring base(MAX_PATH + 1, L'\0');
    const DWORD n =
        ::GetEnvironmentVariableW(L"ProgramData", base.data(), static_cast<DWORD>(base.size()));
    if (n == 0 || n > MAX_PATH) {
        base = L"C:\\ProgramData";
    } else {
        base.resize(n);
    }
    const std::filesystem::path mervak = std::filesystem::path(base) / L"Mervak";
    const std::filesystem::path locks = mervak / L"locks";
    for (const std::filesystem::path& dir : {mervak, locks}) {
        if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            ec = last_error();
            return {};
        }
    }
    ec.clear();
    return locks;
}

std::wstring lock_file_name(const FileIdentity& id) {
    wchar_t name[80];
    std::swprintf(
        name, 80, L"%016llx-%016llx%016llx.lock", static_cast<unsigned long long>(id.device),
        static_cast<unsigned long long>(id.inode_high), static_cast<unsigned long long>(id.inode));
    return name;
}

bool identity_of(HANDLE h, FileIdentity& id) {
    FILE_ID_INFO info;
    if (::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, info.FileId.Identifier, sizeof low);
        std::memcpy(&high, info.FileId.Identifier + sizeof low, sizeof high);
        id = FileIdentity{info.VolumeSerialNumber, low, high};
        return true;
    }
    // File systems without 128-bit IDs (FAT): the 64-bit index.
    BY_HANDLE_FILE_INFORMATION basic;
    if (!::GetFileInformationByHandle(h, &basic)) {
        return false;
    }
    id = FileIdentity{
        basic.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow, 0};
    return true;
}

// A lock file, never a link or a folder put at its name.
HANDLE open_lock_file(const std::filesystem::path& p) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                             OPEN_ALWAYS, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        h = ::CreateFileW(p.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, flags,
                          nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

} // namespace

std::optional<FileIdentity> lock_identity_of(std::intptr_t native) noexcept {
    FileIdentity id;
    if (!identity_of(reinterpret_cast<HANDLE>(native), id)) {
        return std::nullopt;
    }
    return id;
}

std::unique_ptr<KernelLock> KernelLock::open_folder(const std::filesystem::path& folder,
                                                    std::error_code& ec) noexcept {
    if (!folder.is_absolute()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    HANDLE h =
        ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
        ec = last_error();
        ::CloseHandle(h);
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(h);
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        ec = std::make_error_code(std::errc::not_a_directory);
        return nullptr;
    }
    FileIdentity id;
    if (!identity_of(h, id)) {
        ec = last_error();
        ::CloseHandle(h);
        return nullptr;
    }
    ec.clear();
    return std::unique_ptr<KernelLock>(new KernelLock(as_value(h), id, true));
}

std::unique_ptr<KernelLock> KernelLock::open_file(const std::filesystem::path& file,
                                                  std::error_code& ec) noexcept {
    HANDLE h = open_lock_file(file);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return nullptr;
    }
    FileIdentity id;
    if (!identity_of(h, id)) {
        ec = last_error();
        ::CloseHandle(h);
        return nullptr;
    }
    ec.clear();
    return std::unique_ptr<KernelLock>(new KernelLock(as_value(h), id, false));
}

KernelLock::~KernelLock() {
    // Closing the handle lets go of its locks.
    if (lock_handle_ != -1) {
        ::CloseHandle(as_handle(lock_handle_));
    }
    if (handle_ != -1) {
        ::CloseHandle(as_handle(handle_));
    }
}

KernelLock::Result KernelLock::lock(LockMode mode, std::error_code& ec) noexcept {
    if (mode_ == LockMode::Exclusive || mode_ == mode) {
        ec.clear();
        return Result::Taken;
    }
    if (lock_handle_ == -1) {
        if (!folder_) {
            lock_handle_ = handle_;
            handle_ = -1;
        } else {
            const std::filesystem::path dir = machine_lock_folder(ec);
            if (ec) {
                return Result::Failed;
            }
            HANDLE h = open_lock_file(dir / lock_file_name(identity_));
            if (h == INVALID_HANDLE_VALUE) {
                ec = last_error();
                return Result::Failed;
            }
            lock_handle_ = as_value(h);
        }
    }
    HANDLE h = as_handle(lock_handle_);
    OVERLAPPED at{};
    if (mode_) {
        // A shared lock is let go of before the exclusive one is asked for.
        ::UnlockFileEx(h, 0, 1, 0, &at);
        mode_.reset();
    }
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(h, flags, 0, 1, 0, &at)) {
        mode_ = mode;
        ec.clear();
        return Result::Taken;
    }
    const DWORD err = ::GetLastError();
    ec = std::error_code(static_cast<int>(err), std::system_category());
    switch (err) {
    case ERROR_LOCK_VIOLATION:
        return Result::Busy;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return Result::Unsupported;
    default:
        return Result::Failed;
    }
}

} // namespace mervak::platform
