// The Windows side of the kernel locks: LockFileEx on byte 0 of a lock file. A
// folder's lock file is named after the folder's identity and lies in the
// machine's lock folder, %ProgramData%\Mervak\locks, which every user can add
// files to; another user's lock file is opened for reading, which locks too.
#include "platform/kernel_lock.h"

#include "platform/folder_handle.h"
#include "platform/path_roots.h"
#include "platform/reparse_tags.h"
#include "platform/windows_calls.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace mervak::platform {

namespace {

// The longest path the system takes, in UTF-16 units with its closing null.
constexpr std::size_t kLongestPath = 32768;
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
    if (!windows_calls::calls().file_information(h, FileAttributeTagInfo, &info, sizeof info)) {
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
    base.resize(n > MAX_PATH ? 0 : n);
    if (!path_roots::is_absolute(std::wstring_view(base), path_roots::Style::Windows)) {
        base = L"C:\\ProgramData"; // never a folder relative to the current one
    }
    const std::filesystem::path mervak = std::filesystem::path(base) / L"Mervak";
    const std::filesystem::path locks = mervak / L"locks";
    for (const std::filesystem::path& dir : {mervak, locks}) {
        const std::wstring at = long_form(dir);
        if (at.empty() || (!windows_calls::calls().create_directory(at.c_str(), nullptr) &&
                           ::GetLastError() != ERROR_ALREADY_EXISTS)) {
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
    windows_detail::FileId file;
    if (!windows_detail::file_id_of(h, file)) {
        return false;
    }
    id = FileIdentity{file.volume, file.low, file.high};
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
    HANDLE h =
        windows_calls::calls().create_file(at.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           SHARE_LOCK_FILE, nullptr, OPEN_ALWAYS, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        h = windows_calls::calls().create_file(at.c_str(), GENERIC_READ, SHARE_LOCK_FILE, nullptr,
                                               OPEN_EXISTING, flags, nullptr);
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

// Whether the path `whole` opens the folder `h` itself; true where it cannot
// be opened to tell (the name stands as the system told it).
bool names_folder(const std::wstring& whole, HANDLE h) {
    HANDLE other =
        windows_calls::calls().create_file(whole.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return true;
    }
    FileIdentity own;
    FileIdentity found;
    const bool same = identity_of(other, found) && identity_of(h, own) && found == own;
    ::CloseHandle(other);
    return same;
}

// The path of the open folder `h` from its name within its volume (which
// some systems tell where they cannot tell the whole final path, past MAX_PATH
// for one) on the root of the path `at` it was opened by, or on a share's: `out`
// when that path opens `h`'s own folder.
bool name_within_volume(HANDLE h, const std::wstring& at, std::wstring& out) {
    std::vector<std::uint64_t> buffer(
        (sizeof(FILE_NAME_INFO) + kLongestPath * sizeof(wchar_t)) / 8 + 1);
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    FileIdentity own;
    if (!windows_calls::calls().file_information(h, FileNameInfo, info,
                                                 static_cast<DWORD>(buffer.size() * 8)) ||
        !identity_of(h, own)) {
        return false;
    }
    const std::wstring within(info->FileName, info->FileNameLength / sizeof(wchar_t));
    if (!within.starts_with(L"\\")) {
        return false;
    }
    std::wstring root(
        at.substr(0, path_roots::root_length(std::wstring_view(at), path_roots::Style::Windows)));
    while (!root.empty() && root.back() == L'\\') {
        root.pop_back();
    }
    for (const std::wstring& whole : {root + within, L"\\\\?\\UNC" + within}) {
        HANDLE other = windows_calls::calls().create_file(whole.c_str(), FILE_READ_ATTRIBUTES,
                                                          SHARE_ALL, nullptr, OPEN_EXISTING,
                                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (other == INVALID_HANDLE_VALUE) {
            continue;
        }
        FileIdentity found;
        const bool same = identity_of(other, found) && found == own;
        ::CloseHandle(other);
        if (same) {
            out = whole;
            return true;
        }
    }
    return false;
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
        HANDLE h =
            windows_calls::calls().create_file(at.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            ec = last_error();
            return {};
        }
        struct Closer {
            HANDLE h;
            ~Closer() { ::CloseHandle(h); }
        } closer{h};
        // The drive letter's form where there is one; a volume without a letter
        // has only its GUID's. The normalized name needs every folder on the way
        // to be readable (on a share too); the opened one does not.
        static constexpr DWORD forms[] = {
            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS,
            FILE_NAME_OPENED | VOLUME_NAME_DOS,
            FILE_NAME_NORMALIZED | VOLUME_NAME_GUID,
            FILE_NAME_OPENED | VOLUME_NAME_GUID,
        };
        std::wstring name;
        DWORD failure = ERROR_SUCCESS;
        for (const DWORD form : forms) {
            name.assign(MAX_PATH, L'\0');
            DWORD n = 0;
            for (;;) {
                n = windows_calls::calls().final_path_name(h, name.data(),
                                                           static_cast<DWORD>(name.size()), form);
                if (n >= name.size()) {
                    name.assign(n + 1, L'\0'); // n counts the closing null here
                    continue;
                }
                // Some systems tell a short buffer by its error alone.
                if (n == 0 && ::GetLastError() == ERROR_MORE_DATA && name.size() < kLongestPath) {
                    name.assign(std::min<std::size_t>(name.size() * 4, kLongestPath), L'\0');
                    continue;
                }
                break;
            }
            if (n != 0) {
                name.resize(n);
                failure = ERROR_SUCCESS;
                break;
            }
            if (failure == ERROR_SUCCESS) {
                failure = ::GetLastError(); // the first form's reason tells most
            }
        }
        // A name told that opens another folder (one that lost a trailing dot
        // or space on its way) is no name of this one.
        if (failure == ERROR_SUCCESS && !names_folder(name, h)) {
            failure = ERROR_BAD_PATHNAME;
        }
        if (failure != ERROR_SUCCESS && !name_within_volume(h, at, name)) {
            ec = std::error_code(static_cast<int>(failure), std::system_category());
            return {};
        }
        // Shown and compared in the ordinary form where there is one; the
        // lock's own opens add the long prefix again. A volume's GUID form has
        // no other.
        if (name.starts_with(L"\\\\?\\UNC\\")) {
            name = L"\\\\" + name.substr(8);
        } else if (name.size() >= 6 && name.starts_with(L"\\\\?\\") && name[5] == L':') {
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
    if (!path_roots::is_absolute(std::wstring_view(folder.native()), path_roots::Style::Windows)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    const std::wstring at = long_form(folder);
    HANDLE h = at.empty() ? INVALID_HANDLE_VALUE
                          : windows_calls::calls().create_file(
                                at.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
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
    // Let go of before the close: the lock a close lets go of may stand a
    // while longer.
    if (lock_handle_ != -1) {
        if (mode_) {
            OVERLAPPED at{};
            windows_calls::calls().unlock_file(as_handle(lock_handle_), 0, 1, 0, &at);
        }
        windows_calls::calls().close_handle(as_handle(lock_handle_));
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
        windows_calls::calls().unlock_file(h, 0, 1, 0, &at);
        mode_.reset();
    }
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (windows_calls::calls().lock_file(h, flags, 0, 1, 0, &at)) {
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
