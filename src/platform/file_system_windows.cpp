// The Windows side of the file-system layer: Win32 and the standard library only.
#include "platform/file_system.h"

#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/native_folder_calls.h"
#include "platform/windows_calls.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>
#include <windows.h>
#include <winternl.h>

namespace mervak::platform {

namespace {

// To be called straight after the call that failed, since a later call on this thread may
// overwrite the code.
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// `p` in its long form (folder_handle.h), or none with `ec` set when memory ran out.
std::optional<std::wstring> long_form(const path& p, std::error_code& ec) noexcept {
    // Callers are noexcept, so an exception let through here would end the program.
    try {
        return windows_detail::long_path(p);
    } catch (const std::exception&) {
        ec = std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category());
        return std::nullopt;
    }
}

// The system's call `call` on the long form of `p`.
template <typename Call> bool on_long_form(const path& p, std::error_code& ec, Call call) noexcept {
    const std::optional<std::wstring> at = long_form(p, ec);
    if (!at) {
        return false;
    }
    if (!call(at->c_str())) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

// The guard is needed because a failed open answers INVALID_HANDLE_VALUE, which is not null, so
// unique_ptr would hand it to its deleter.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
    }
};

// CreateFileW with CREATE_NEW reports the first code for a taken name, CreateDirectoryW the
// second.
bool is_exists_code(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

// Appends through one handle it owns. The start of the latest write serves twice: to cut off a
// write that failed and to take back one that succeeded.
class WindowsAppendFile final : public AppendFile {
public:
    WindowsAppendFile(HANDLE h, path p) : handle_(h), path_(std::move(p)) {}
    ~WindowsAppendFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    void write(std::string_view bytes) override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw OsError(std::error_code(ERROR_INVALID_HANDLE, std::system_category()), path_);
        }
        LARGE_INTEGER end;
        const LARGE_INTEGER zero{};
        // On a handle with write access as well as append access, a write goes where the file
        // pointer stands, so it is moved to the end each time; `end` then holds the size before
        // the write.
        if (!::SetFilePointerEx(handle_, zero, &end, FILE_END)) {
            throw OsError(last_error(), path_);
        }
        last_start_ = end;
        has_last_start_ = true;
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(bytes.size() - done);
            if (!::WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr)) {
                // Read before the cleanup calls below can overwrite it.
                const std::error_code failure = last_error();
                // Whatever part went in goes again: the file ends where it ended.
                if (::SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN)) {
                    ::SetEndOfFile(handle_);
                }
                throw OsError(failure, path_);
            }
            done += written;
        }
    }
    void take_back_last_write() override {
        if (handle_ == INVALID_HANDLE_VALUE || !has_last_start_) {
            throw OsError(std::error_code(ERROR_INVALID_HANDLE, std::system_category()), path_);
        }
        // SetEndOfFile cuts at the file pointer, so the move has to come first.
        if (!::SetFilePointerEx(handle_, last_start_, nullptr, FILE_BEGIN) ||
            !::SetEndOfFile(handle_)) {
            throw OsError(last_error(), path_);
        }
        // A second call throws until another write; after a failed cut the flag stays set and the
        // call may be repeated.
        has_last_start_ = false;
    }
    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            return;
        }
        HANDLE h = handle_;
        // Cleared first, so that the destructor does not close the handle a second time when
        // CloseHandle fails.
        handle_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(h)) {
            throw OsError(last_error(), path_);
        }
    }

private:
    HANDLE handle_;
    path path_;
    LARGE_INTEGER last_start_{};
    // A flag of its own, because 0 is a valid start: that of the first write to an empty file.
    bool has_last_start_ = false;
};

class WindowsFileSystem final : public NativeFolderCalls {
public:
    // The listing tells sizes and flags; no folder is kept open (see ListedFolder).
    std::size_t list(const path& dir, const ListingOptions& options) override {
        return hand_out(windows_detail::list_path(dir), options);
    }

    bool status(const path& p, bool follow_symlinks, Status& out,
                std::error_code& ec) noexcept override {
        // A folder opens only with backup semantics. The second flag opens a link itself instead
        // of what it points to.
        const DWORD flags =
            FILE_FLAG_BACKUP_SEMANTICS | (follow_symlinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
        const std::optional<std::wstring> at = long_form(p, ec);
        if (!at) {
            return false;
        }
        // Asks for attributes only and shares everything, so that the status can be read of a file
        // others have open, and nobody is kept from renaming or deleting it meanwhile.
        HANDLE raw = windows_calls::calls().create_file(at->c_str(), FILE_READ_ATTRIBUTES,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                            FILE_SHARE_DELETE,
                                                        nullptr, OPEN_EXISTING, flags, nullptr);
        if (raw == INVALID_HANDLE_VALUE) {
            ec = last_error();
            return false;
        }
        std::unique_ptr<void, HandleCloser> handle(raw);
        return windows_detail::status_of_handle(raw, out, ec);
    }

    CreateResult write_new_file(const path& p, const void* data, std::size_t n,
                                std::error_code& ec) noexcept override {
        // As in a held folder, by the whole path: exclusively, never through a
        // reparse point, and removed again by its handle when it cannot be written.
        return windows_detail::write_new_contents(
            windows_detail::open_path(p, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                                      FILE_NON_DIRECTORY_FILE, false, ec),
            data, n, ec);
    }

    bool create_directories(const path& dir, std::error_code& ec) noexcept override {
        try {
            // Each missing folder from the top down, in the long form.
            std::vector<std::wstring> missing;
            // Climbs from `dir` until something exists. For C:\a\b\c with only C:\a there,
            // `missing` holds c, then b, and the loop below makes b, then c. An empty `dir` makes
            // nothing and succeeds.
            for (path at = dir; !at.empty(); at = at.parent_path()) {
                const std::wstring whole = windows_detail::long_path(at);
                const DWORD attributes = windows_calls::calls().get_file_attributes(whole.c_str());
                if (attributes != INVALID_FILE_ATTRIBUTES) {
                    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                        ec = std::error_code(ERROR_DIRECTORY, std::system_category());
                        return false;
                    }
                    break;
                }
                missing.push_back(whole);
                // A root is its own parent, so without this the climb would not end.
                if (at == at.parent_path() || !at.has_relative_path()) {
                    break;
                }
            }
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                // Someone else may make the folder between the look and this call, so one that
                // already exists counts as made.
                if (!windows_calls::calls().create_directory(it->c_str(), nullptr) &&
                    ::GetLastError() != ERROR_ALREADY_EXISTS) {
                    ec = last_error();
                    return false;
                }
            }
        } catch (const std::exception&) {
            // Paths, strings and the vector allocate; a standard exception from them is reported
            // as memory running out.
            ec = std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category());
            return false;
        }
        ec.clear();
        return true;
    }

    bool remove_file(const path& p, std::error_code& ec) noexcept override {
        return on_long_form(p, ec, windows_calls::calls().delete_file);
    }

    bool remove_directory(const path& p, std::error_code& ec) noexcept override {
        return on_long_form(p, ec, windows_calls::calls().remove_directory);
    }

    std::unique_ptr<AppendFile> open_append(const path& p, bool exclusive) override {
        // Shared for reading only: nobody deletes or rewrites the file while it is open.
        // Write access as well as appending, so that a part written by a failed
        // write can be cut off again; every write goes to the end.
        HANDLE h = windows_calls::calls().create_file(
            windows_detail::long_path(p).c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA,
            FILE_SHARE_READ, nullptr, exclusive ? CREATE_NEW : OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | (exclusive ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            throw OsError(last_error(), p);
        }
        return std::make_unique<WindowsAppendFile>(h, p);
    }

    std::string read_tail(const path& p, std::size_t n) override {
        InputFile in(p);
        // Borrowed: `in` goes on owning the handle, so it is not closed here.
        HANDLE h = reinterpret_cast<HANDLE>(in.native_handle());
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(h, &size)) {
            throw OsError(last_error(), p);
        }
        const auto total = static_cast<std::uint64_t>(size.QuadPart);
        // Compared in 64 bits before narrowing, so a large file keeps its true size in a 32-bit
        // build. With 5000000000 bytes and n = 4096, reading starts at 4999995904.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, total));
        LARGE_INTEGER start;
        start.QuadPart = static_cast<LONGLONG>(total - want);
        if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) {
            throw OsError(last_error(), p);
        }
        std::string out(want, '\0');
        const std::size_t got = in.read_full(out.data(), want);
        // Fewer bytes than wanted may come when the file shrank since its size was read; the
        // unfilled rest is dropped.
        out.resize(got);
        return out;
    }

    path executable_path() override {
        // Room for the longest path Windows takes, so the answer is not cut short. The length
        // given back leaves out the terminator and is 0 on failure, which makes the path empty.
        std::wstring buffer(32768, L'\0');
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        buffer.resize(n);
        return path(buffer);
    }
};

} // namespace

std::unique_ptr<AppendFile> adopt_append_file(std::intptr_t native, path p) {
    return std::make_unique<WindowsAppendFile>(reinterpret_cast<HANDLE>(native), std::move(p));
}

// Drives without a medium and network shares that cannot be found count as missing, and so does a
// file where a folder is needed (ERROR_DIRECTORY, as create_directories sets it).
bool is_missing_path_error(const std::error_code& ec) noexcept {
    switch (ec.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

// The generic category holds errno numbers; the rest are read as Win32 codes. They must not be
// mixed: 17 is EEXIST in the first but ERROR_NOT_SAME_DEVICE in the second.
bool is_exists_error(const std::error_code& ec) noexcept {
    if (ec.category() == std::generic_category()) {
        return ec.value() == EEXIST;
    }
    return is_exists_code(static_cast<DWORD>(ec.value()));
}

// No listing keeps its folder open here: a held folder's handle would keep it
// from being renamed for as long as the run's records live.
ListedFolder ListedFolder::keep(Native native) noexcept {
    ::CloseHandle(reinterpret_cast<HANDLE>(native));
    return {};
}

void ListedFolder::let_go(Native native) noexcept {
    if (native != NONE) {
        ::CloseHandle(reinterpret_cast<HANDLE>(native));
    }
}

// keep() holds no folder on this system, so there is no limit to set.
void set_listed_folder_limit_for_testing(std::optional<int>) {}

FileSystem& native_file_system() {
    static WindowsFileSystem instance;
    return instance;
}

} // namespace mervak::platform
