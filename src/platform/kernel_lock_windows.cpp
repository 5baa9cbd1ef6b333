// The Windows side of the kernel locks: LockFileEx on byte 0 of a lock file. A
// folder's lock file is named after the folder's identity and lies in the
// machine's lock folder, %ProgramData%\Mervak\locks, which every user can add
// files to; another user's lock file is opened for reading, which locks too.
#include "platform/kernel_lock.h"

#include "platform/folder_handle.h"
#include "platform/reparse_tags.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace mervak::platform {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A lock file is held without FILE_SHARE_DELETE: nobody removes or replaces it
// while a lock on it stands, so a later process cannot lock "the same" folder
// through a new file.
constexpr DWORD SHARE_LOCK_FILE = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// The attributes and reparse tag of an open handle; false when unreadable.
bool attributes_of(HANDLE h, DWORD& attributes, DWORD& tag) {
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
        return false;
    }
    attributes = info.FileAttributes;
    tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
    return true;
}

// The long form of `p` (folder_handle.h); empty when memory ran out.
std::wstring long_form(const std::filesystem::path& p) noexcept {
    try {
        return windows_detail::long_path(p);
    } catch (const std::exception&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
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

// The identity of the open `h`; where it cannot be read, `h` is closed again.
bool identified(HANDLE h, FileIdentity& id, std::error_code& ec) {
    if (!identity_of(h, id)) {
        ec = last_error();
        ::CloseHandle(h);
        return false;
    }
    ec.clear();
    return true;
}

// A lock file, never a link or a folder put at its name.
HANDLE open_lock_file(const std::filesystem::path& p) {
    const std::wstring at = long_form(p);
    if (at.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(at.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_LOCK_FILE, nullptr,
                             OPEN_ALWAYS, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        h = ::CreateFileW(at.c_str(), GENERIC_READ, SHARE_LOCK_FILE, nullptr, OPEN_EXISTING, flags,
                          nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    DWORD attributes = 0;
    DWORD tag = 0;
    if (!attributes_of(h, attributes, tag) || ::GetFileType(h) != FILE_TYPE_DISK ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        reparse::is_link_or_junction(attributes, tag)) {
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

std::filesystem::path resolved_lock_path(const std::filesystem::path& folder,
                                         std::error_code& ec) noexcept {
    try {
        // The folder itself, every link and junction on the way followed, and
        // the path the system gives that handle.
        const std::wstring at = windows_detail::long_path(folder);
        HANDLE h = ::CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            ec = last_error();
            return {};
        }
        struct Closer {
            HANDLE h;
            ~Closer() { ::CloseHandle(h); }
        } closer{h};
        std::wstring name(MAX_PATH, L'\0');
        DWORD n = 0;
        for (;;) {
            n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0 || n < name.size()) {
                break;
            }
            name.resize(n + 1);
        }
        if (n == 0) {
            ec = last_error();
            return {};
        }
        name.resize(n);
        // Shown and compared in the ordinary form; the lock's own opens add the
        // long prefix again.
        if (name.starts_with(L"\\\\?\\UNC\\")) {
            name = L"\\\\" + name.substr(8);
        } else if (name.starts_with(L"\\\\?\\")) {
            name = name.substr(4);
        }
        ec.clear();
        return std::filesystem::path(name);
    } catch (const std::exception&) {
        ec = std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category());
        return {};
    }
}

std::unique_ptr<KernelLock> KernelLock::open_folder(const std::filesystem::path& folder,
                                                    std::error_code& ec) noexcept {
    if (!folder.is_absolute()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    const std::wstring at = long_form(folder);
    HANDLE h =
        at.empty()
            ? INVALID_HANDLE_VALUE
            : ::CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return nullptr;
    }
    DWORD attributes = 0;
    DWORD tag = 0;
    if (!attributes_of(h, attributes, tag)) {
        ec = last_error();
        ::CloseHandle(h);
        return nullptr;
    }
    // A link or a junction is refused (the path is to be resolved); a cloud
    // provider's folder is a folder.
    if (reparse::is_link_or_junction(attributes, tag)) {
        ::CloseHandle(h);
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        ec = std::make_error_code(std::errc::not_a_directory);
        return nullptr;
    }
    FileIdentity id;
    if (!identified(h, id, ec)) {
        return nullptr;
    }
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
    if (!identified(h, id, ec)) {
        return nullptr;
    }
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
