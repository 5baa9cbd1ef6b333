// The Windows side of held folders: handles opened with backup semantics and
// without following reparse points, children opened relative to their parent
// (NtCreateFile with a root directory), renames and removals by handle.
#include "platform/folder_handle.h"

#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_roots.h"
#include "platform/reparse_tags.h"
#include "platform/windows_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

// What the mingw-w64 headers lack.
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif
#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION static_cast<NTSTATUS>(0xC0000035L)
#endif
#ifndef FILE_REMOTE_DEVICE
#define FILE_REMOTE_DEVICE 0x00000010
#endif
#ifndef FILE_DEVICE_NETWORK_FILE_SYSTEM
#define FILE_DEVICE_NETWORK_FILE_SYSTEM 0x00000014
#endif

namespace mervak::platform {

namespace {

constexpr double kEpochDifferenceSeconds = 11644473600.0; // 1601-01-01 to 1970-01-01
constexpr LONGLONG kEpochDifferenceTicks = 116444736000000000LL;

// Folders are held for listing and for reaching entries, shared for reading and
// writing but not for deleting: nobody renames or removes them meanwhile.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

std::error_code code(DWORD value) {
    return std::error_code(static_cast<int>(value), std::system_category());
}

std::error_code from_status(NTSTATUS status) {
    return code(::RtlNtStatusToDosError(status));
}

HANDLE handle_of(const FolderHandle& h) {
    return reinterpret_cast<HANDLE>(h.native());
}

struct Closer {
    HANDLE h;
    ~Closer() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) {
            ::CloseHandle(h);
        }
    }
};

double to_unix_seconds(const FILETIME& ft) {
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7 - kEpochDifferenceSeconds;
}

EntryType type_of(DWORD attributes, DWORD reparse_tag) {
    return reparse::entry_type_of(attributes, reparse_tag);
}

bool is_junction(DWORD attributes, DWORD reparse_tag) {
    return reparse::kind_of(attributes, reparse_tag) == reparse::Kind::Junction;
}

// One name of a folder, as NtCreateFile takes it: no separator, no "." or "..".
bool is_single_name(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == std::wstring::npos;
}

// Opens `name` relative to `root`, or the whole NT path `name` where `root` is
// null. Without `follow_last` a reparse point at the name is opened as itself.
HANDLE nt_open(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
               ULONG disposition, ULONG options, bool follow_last, std::error_code& ec) {
    if (name.size() * sizeof(wchar_t) > 0xFFFF) {
        ec = code(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    const ULONG all_options = options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                              (follow_last ? 0 : FILE_OPEN_REPARSE_POINT);
    const NTSTATUS status = windows_calls::calls().nt_create_file(
        &h, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
        all_options, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        ec = status == STATUS_OBJECT_NAME_COLLISION ? code(ERROR_FILE_EXISTS) : from_status(status);
        return INVALID_HANDLE_VALUE;
    }
    ec.clear();
    return h;
}

// Opens `name` (one name) relative to `root`.
HANDLE open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, bool follow_last, std::error_code& ec) {
    if (!is_single_name(name)) {
        ec = code(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return nt_open(root, name, access, share, disposition, options, follow_last, ec);
}

// The NT form of the whole path `p`: its long form with the object manager's
// prefix, which NtCreateFile takes without a root.
std::wstring nt_path(const path& p) {
    std::wstring whole = windows_detail::long_path(p);
    if (whole.starts_with(L"\\\\?\\") || whole.starts_with(L"\\\\.\\")) {
        whole.replace(0, 4, L"\\??\\");
    }
    return whole;
}

// Whether a link or a junction stands at `h`; other reparse points (a cloud
// provider's folders) are ordinary folders.
bool is_link_or_junction(HANDLE h, std::error_code& ec) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!windows_calls::calls().file_information(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        ec = last_error();
        return true; // unknown: not to be entered
    }
    return reparse::is_link_or_junction(tag.FileAttributes, tag.ReparseTag);
}

// A folder handle for `h`, refused when it is no folder or, with `refuse_links`,
// when a link or a junction stands there.
FolderHandle adopt_folder(HANDLE h, path shown, bool refuse_links, std::error_code& ec) {
    if (refuse_links && is_link_or_junction(h, ec)) {
        ::CloseHandle(h);
        if (!ec) {
            ec = code(ERROR_STOPPED_ON_SYMLINK);
        }
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info;
    windows_detail::FileId id;
    if (!windows_calls::calls().file_basics(h, &info) || !windows_detail::file_id_of(h, id)) {
        ec = last_error();
        ::CloseHandle(h);
        return {};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        ec = code(ERROR_DIRECTORY);
        return {};
    }
    ec.clear();
    return FolderHandle(reinterpret_cast<FolderHandle::Native>(h), std::move(shown), id.volume,
                        id.low, id.high);
}

// Sets the delete disposition of an open handle: the entry goes when it closes.
bool mark_for_deletion(HANDLE h, std::error_code& ec) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

bool fails(std::error_code& ec, std::error_code failure) {
    ec = failure;
    return false;
}

// The mark of an unfinished copy of this program's: a stream of the file that
// holds the file's own ID, so that a mark carried over to another file does not
// count. File systems without streams keep no mark (such a copy is never swept).
constexpr wchar_t kMarkStream[] = L":mervak.unfinished-copy";

// The stream `kMarkStream` of the open file `file`, opened relative to it.
HANDLE open_mark(HANDLE file, ACCESS_MASK access, ULONG disposition, std::error_code& ec) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(kMarkStream);
    text.Length = static_cast<USHORT>((std::size(kMarkStream) - 1) * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, file, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    const NTSTATUS status = windows_calls::calls().nt_create_file(
        &h, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
        disposition, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        ec = from_status(status);
        return INVALID_HANDLE_VALUE;
    }
    ec.clear();
    return h;
}

// The text the mark of the open file `file` must hold: its file ID, the upper
// half of a 128-bit one after a dot (in decimal, at most 20 digits each).
constexpr std::size_t kLongestMark = 20 + 1 + 20;
bool mark_text(HANDLE file, std::string& text) {
    windows_detail::FileId id;
    if (!windows_detail::file_id_of(file, id)) {
        return false;
    }
    text = std::to_string(id.low);
    if (id.high != 0) {
        text += "." + std::to_string(id.high);
    }
    return true;
}

void write_mark(HANDLE file) {
    std::string text;
    std::error_code ec;
    if (!mark_text(file, text)) {
        return;
    }
    HANDLE mark = open_mark(file, GENERIC_WRITE, FILE_CREATE, ec);
    if (mark == INVALID_HANDLE_VALUE) {
        return;
    }
    Closer closer{mark};
    DWORD written = 0;
    ::WriteFile(mark, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool carries_mark(HANDLE file) {
    std::string expected;
    std::error_code ec;
    if (!mark_text(file, expected)) {
        return false;
    }
    HANDLE mark = open_mark(file, GENERIC_READ, FILE_OPEN, ec);
    if (mark == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{mark};
    // Read one past the longest mark, so that a longer text never matches by
    // its front alone.
    char value[kLongestMark + 1];
    DWORD got = 0;
    return ::ReadFile(mark, value, sizeof value, &got, nullptr) &&
           std::string(value, got) == expected;
}

// The file's own attributes set to `attributes` (FILE_ATTRIBUTE_NORMAL: none).
bool set_attributes(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A read-only file refuses to lose a stream or itself, and its streams are
// not even opened for deleting: the mark goes with the flag lifted for a
// moment, lifted before the stream is opened.
void remove_mark(HANDLE file) {
    std::error_code ec;
    BY_HANDLE_FILE_INFORMATION info;
    const bool read_only = windows_calls::calls().file_basics(file, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        set_attributes(file, info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    HANDLE mark = open_mark(file, DELETE, FILE_OPEN, ec);
    if (mark != INVALID_HANDLE_VALUE) {
        mark_for_deletion(mark, ec);
        ::CloseHandle(mark);
    }
    if (read_only) {
        set_attributes(file, info.dwFileAttributes);
    }
}

// What a volume of the file system `name` with the FILE_* flags `flags` keeps.
// FAT's file IDs are the places of the directory entries: a rename gives a new one.
VolumeKind volume_kind_of(const std::wstring& name, DWORD flags) {
    VolumeKind kind;
    for (const wchar_t c : name) {
        kind.name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    const bool fat = name == L"FAT" || name == L"FAT12" || name == L"FAT16" || name == L"FAT32" ||
                     name == L"exFAT" || name == L"EXFAT";
    kind.stable_ids = !fat;
    kind.birth_times = fat || name == L"NTFS" || name == L"ReFS";
    kind.marks = (flags & FILE_NAMED_STREAMS) != 0;
    return kind;
}

} // namespace

void set_named_copies_for_testing(bool) {
    // Every copy here is named until it lands.
}

void WrittenCopy::release() noexcept {
    if (file_ != NONE) {
        ::CloseHandle(reinterpret_cast<HANDLE>(file_));
        file_ = NONE;
    }
    temp_name_.clear();
}

void WrittenCopy::discard() noexcept {
    if (file_ == NONE) {
        return;
    }
    // Removed by its own handle: whatever its name shows now, this is the file
    // written.
    HANDLE h = reinterpret_cast<HANDLE>(file_);
    std::error_code ignored;
    set_attributes(h, FILE_ATTRIBUTE_NORMAL);
    mark_for_deletion(h, ignored);
    release();
}

void FolderHandle::close() noexcept {
    if (native_ != NONE) {
        ::CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = NONE;
    }
}

bool is_link_error(const std::error_code& ec) noexcept {
    return ec.category() == std::system_category() &&
           (ec.value() == ERROR_STOPPED_ON_SYMLINK || ec.value() == ERROR_CANT_ACCESS_FILE);
}

bool is_not_a_folder_error(const std::error_code& ec) noexcept {
    return ec.category() == std::system_category() && ec.value() == ERROR_DIRECTORY;
}

namespace {

// Renames the open `file` to `target`, relative to `root` or, where `root` is
// null, the whole NT path `target`; never replacing anything there. The NT
// form takes a root handle and a name relative to it on every version; the
// Win32 wrapper makes a full path of the name first. Throws std::bad_alloc.
bool rename_handle(HANDLE file, HANDLE root, const std::wstring& target, std::error_code& ec) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    if (name_bytes > 0xFFFF) {
        return fails(ec, code(ERROR_INVALID_NAME));
    }
    // The length is never below the record's own size (a one-letter name
    // would be refused as an invalid parameter).
    const std::size_t length = std::max(sizeof(FILE_RENAME_INFORMATION),
                                        offsetof(FILE_RENAME_INFORMATION, FileName) + name_bytes);
    std::vector<std::uint64_t> storage(length / 8 + 1);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<ULONG>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = windows_calls::calls().nt_set_information_file(
        file, &io, info, static_cast<ULONG>(length), FileRenameInformation);
    if (!NT_SUCCESS(status)) {
        return fails(ec, status == STATUS_OBJECT_NAME_COLLISION ? code(ERROR_FILE_EXISTS)
                                                                : from_status(status));
    }
    ec.clear();
    return true;
}

// The NT form of the path by which the open folder `dir` is reached now
// ("\??\UNC\server\share\..." on a share), as the system tells it without
// needing every folder on the way to be readable.
bool nt_path_of_folder(HANDLE dir, std::wstring& out, std::error_code& ec) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = windows_calls::calls().final_path_name(
            dir, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_OPENED | VOLUME_NAME_DOS);
        if (n == 0) {
            return fails(ec, last_error());
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.assign(n + 1, L'\0');
    }
    if (!name.starts_with(L"\\\\?\\")) {
        return fails(ec, code(ERROR_BAD_PATHNAME));
    }
    out = L"\\??\\" + name.substr(4);
    ec.clear();
    return true;
}

// Whether the NT path `whole` names the open folder `dir` itself, looked at
// without following a reparse point there.
bool names_held_folder(const std::wstring& whole, HANDLE dir, std::error_code& ec) {
    HANDLE h = nt_open(nullptr, whole, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                       FILE_DIRECTORY_FILE, false, ec);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{h};
    windows_detail::FileId held;
    windows_detail::FileId found;
    if (!windows_detail::file_id_of(dir, held) || !windows_detail::file_id_of(h, found)) {
        return fails(ec, last_error());
    }
    if (held.volume != found.volume || held.low != found.low || held.high != found.high) {
        return fails(ec, code(ERROR_FILE_INVALID));
    }
    ec.clear();
    return true;
}

// The entries of the open folder `h`, read from its front; `shown` names it in
// the entries' paths and in a failure. Throws OsError.
std::vector<DirEntry> read_listing(HANDLE h, const path& shown) {
    std::vector<DirEntry> entries;
    std::vector<std::uint64_t> buffer(64 * 1024 / 8);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!windows_calls::calls().file_information(h, kind, buffer.data(),
                                                     static_cast<DWORD>(buffer.size() * 8))) {
            const DWORD failure = ::GetLastError();
            if (failure == ERROR_NO_MORE_FILES) {
                break;
            }
            throw OsError(code(failure), shown);
        }
        kind = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // With a reparse point the listing carries its tag where the
                // extended attributes' size would stand.
                const DWORD tag =
                    (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info->EaSize : 0;
                DirEntry e;
                e.full_path = shown / name;
                const std::u8string u8 = path(name).u8string();
                e.name.assign(u8.begin(), u8.end());
                e.type = type_of(info->FileAttributes, tag);
                e.has_listing_flags = true;
                e.hidden = (info->FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
                e.junction = is_junction(info->FileAttributes, tag);
                e.folder_link = e.type == EntryType::Symlink &&
                                (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (e.type == EntryType::Regular) {
                    // The listing carries the entry's own size.
                    e.has_size = true;
                    e.size = static_cast<std::int64_t>(info->EndOfFile.QuadPart);
                }
                entries.push_back(std::move(e));
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }
    return entries;
}

} // namespace

namespace windows_detail {

void* open_in_folder(const FolderHandle& dir, const path& name, unsigned long access,
                     unsigned long share, unsigned long options, bool follow_last,
                     std::error_code& ec) noexcept {
    try {
        return open_relative(handle_of(dir), name.wstring(), access, share, FILE_OPEN, options,
                             follow_last, ec);
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

void* open_path(const path& p, unsigned long access, unsigned long share, unsigned long disposition,
                unsigned long options, bool follow_last, std::error_code& ec) noexcept {
    try {
        return nt_open(nullptr, nt_path(p), access, share, disposition, options, follow_last, ec);
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

std::vector<DirEntry> list_path(const path& dir) {
    std::error_code ec;
    HANDLE h =
        open_path(dir, FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, true, ec);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder that is not there is a path not found, as listings say.
        if (ec.value() == ERROR_FILE_NOT_FOUND) {
            ec = code(ERROR_PATH_NOT_FOUND);
        }
        throw OsError(ec, dir);
    }
    Closer closer{h};
    return read_listing(h, dir);
}

CreateResult write_new_contents(void* raw, const void* data, std::size_t n,
                                std::error_code& ec) noexcept {
    if (raw == INVALID_HANDLE_VALUE) {
        const auto value = static_cast<DWORD>(ec.value());
        return value == ERROR_FILE_EXISTS || value == ERROR_ALREADY_EXISTS ? CreateResult::Exists
                                                                           : CreateResult::Failed;
    }
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    Closer closer{h};
    DWORD written = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(n), &written, nullptr) || written != n) {
        ec = last_error();
        std::error_code ignored;
        mark_for_deletion(h, ignored); // our own file, created exclusively
        return CreateResult::Failed;
    }
    ec.clear();
    return CreateResult::Created;
}

bool file_id_of(void* raw, FileId& out) noexcept {
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    FILE_ID_INFO info;
    if (windows_calls::calls().file_information(h, FileIdInfo, &info, sizeof info)) {
        std::memcpy(&out.low, info.FileId.Identifier, sizeof out.low);
        std::memcpy(&out.high, info.FileId.Identifier + sizeof out.low, sizeof out.high);
        out.volume = info.VolumeSerialNumber;
        return true;
    }
    // Systems and file systems without 128-bit IDs: the 64-bit index, whose
    // volume serial is the same number's lower half.
    BY_HANDLE_FILE_INFORMATION basic;
    if (!windows_calls::calls().file_basics(h, &basic)) {
        return false;
    }
    out.volume = basic.dwVolumeSerialNumber;
    out.low = (static_cast<std::uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
    out.high = 0;
    return true;
}

unsigned long reparse_tag_of(void* h, unsigned long attributes) noexcept {
    FILE_ATTRIBUTE_TAG_INFO info;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        !windows_calls::calls().file_information(h, FileAttributeTagInfo, &info, sizeof info)) {
        return 0;
    }
    return info.ReparseTag;
}

bool status_of_handle(void* raw, Status& out, std::error_code& ec) noexcept {
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_calls::calls().file_basics(h, &info)) {
        ec = last_error();
        return false;
    }
    const DWORD tag = reparse_tag_of(h, info.dwFileAttributes);
    out.type = type_of(info.dwFileAttributes, tag);
    out.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.mtime = to_unix_seconds(info.ftLastWriteTime);
    FILE_BASIC_INFO basic;
    const bool has_basic =
        windows_calls::calls().file_information(h, FileBasicInfo, &basic, sizeof basic) != 0;
    const auto unix_ns = [](const LARGE_INTEGER& t) {
        return t.QuadPart == 0
                   ? 0
                   : static_cast<std::int64_t>(t.QuadPart - kEpochDifferenceTicks) * 100;
    };
    out.ctime_ns = has_basic ? unix_ns(basic.ChangeTime) : 0;
    out.birth_ns = has_basic ? unix_ns(basic.CreationTime) : 0;
    FileId id;
    if (!file_id_of(h, id)) {
        ec = last_error();
        return false;
    }
    out.device = id.volume;
    out.inode = id.low;
    out.inode_high = id.high;
    out.hidden = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    out.junction = is_junction(info.dwFileAttributes, tag);
    out.folder_link =
        out.type == EntryType::Symlink && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    out.links = info.nNumberOfLinks;
    ec.clear();
    return true;
}

std::wstring long_path(const path& p) {
    const std::wstring& given = p.native();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\") || given.empty()) {
        return given;
    }
    std::wstring text = given;
    std::replace(text.begin(), text.end(), L'/', L'\\');
    // Made whole by joining, never by GetFullPathNameW: Win32's own reading
    // drops the dots and spaces a name ends in, and "a." would reach "a".
    const auto root_of = [](const std::wstring& t) {
        return path_roots::root_length(std::wstring_view(t), path_roots::Style::Windows);
    };
    std::size_t root = root_of(text);
    if (root == 0) {
        if (text.starts_with(L"\\\\")) {
            return given; // a server without its share: nothing to open
        }
        std::wstring base;
        std::wstring rest = text;
        if (text.size() >= 2 && text[1] == L':') {
            // "C:x": the drive's own current folder (its drive letter alone
            // carries no name to lose).
            const std::wstring drive = text.substr(0, 2);
            base.assign(MAX_PATH, L'\0');
            for (;;) {
                const DWORD n = ::GetFullPathNameW(drive.c_str(), static_cast<DWORD>(base.size()),
                                                   base.data(), nullptr);
                if (n == 0) {
                    return given;
                }
                if (n < base.size()) {
                    base.resize(n);
                    break;
                }
                base.resize(n + 1);
            }
            rest = text.substr(2);
        } else {
            base.assign(MAX_PATH, L'\0');
            for (;;) {
                const DWORD n =
                    ::GetCurrentDirectoryW(static_cast<DWORD>(base.size()), base.data());
                if (n == 0) {
                    return given;
                }
                if (n < base.size()) {
                    base.resize(n);
                    break;
                }
                base.resize(n + 1);
            }
            std::replace(base.begin(), base.end(), L'/', L'\\');
            if (text.starts_with(L"\\")) {
                base.resize(root_of(base)); // "\x": the current drive's root
            }
        }
        text = base + L"\\" + rest;
        root = root_of(text);
        if (root == 0) {
            return given;
        }
    }
    // "." and ".." read as Win32 reads them, and runs of separators as one;
    // every other name stays exactly as written.
    std::wstring whole = text.substr(0, root);
    if (whole.back() != L'\\') {
        whole.push_back(L'\\');
    }
    const std::size_t top = whole.size();
    for (std::size_t at = root; at <= text.size();) {
        std::size_t end = text.find(L'\\', at);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        const std::wstring_view name(text.data() + at, end - at);
        if (name == L"..") {
            while (whole.size() > top && whole.back() != L'\\') {
                whole.pop_back();
            }
            if (whole.size() > top) {
                whole.pop_back();
                while (whole.size() > top && whole.back() != L'\\') {
                    whole.pop_back();
                }
            }
        } else if (!name.empty() && name != L".") {
            whole.append(name);
            whole.push_back(L'\\');
        }
        at = end + 1;
    }
    // A trailing separator is no part of the name (a drive's root keeps its own).
    if (whole.size() > top || whole[whole.size() - 2] != L':') {
        whole.pop_back();
    }
    if (whole.starts_with(L"\\\\?\\") || whole.starts_with(L"\\\\.\\")) {
        return whole;
    }
    if (whole.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + whole.substr(2);
    }
    return L"\\\\?\\" + whole;
}

bool is_remote_volume(void* h) noexcept {
    FILE_FS_DEVICE_INFORMATION device{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = windows_calls::calls().nt_query_volume_information(
        reinterpret_cast<HANDLE>(h), &io, &device, sizeof device, FileFsDeviceInformation);
    return NT_SUCCESS(status) && ((device.Characteristics & FILE_REMOTE_DEVICE) != 0 ||
                                  device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM);
}

bool rename_handle_into(void* file, void* dir, const path& name, std::error_code& ec) noexcept {
    try {
        const std::wstring target = name.wstring();
        if (!is_single_name(target)) {
            return fails(ec, code(ERROR_INVALID_NAME));
        }
        const HANDLE folder = reinterpret_cast<HANDLE>(dir);
        if (rename_handle(reinterpret_cast<HANDLE>(file), folder, target, ec)) {
            return true;
        }
        // For a network operation the rename's root folder must be zero: a
        // redirector that does not make the path itself refuses the form
        // above. There the rename goes by the path within the share, once
        // that path is seen to name the held folder. Between that look and the
        // rename lies an instant no held handle covers: a folder above the
        // held one renamed and another put in its place just then would take
        // the file (the held folder itself cannot be renamed while held, and a
        // name taken there is never replaced).
        const DWORD refusal = static_cast<DWORD>(ec.value());
        if ((refusal != ERROR_INVALID_PARAMETER && refusal != ERROR_NOT_SUPPORTED) ||
            !is_remote_volume(folder)) {
            return false;
        }
        std::wstring whole;
        if (!nt_path_of_folder(folder, whole, ec) || !names_held_folder(whole, folder, ec)) {
            return false;
        }
        return rename_handle(reinterpret_cast<HANDLE>(file), nullptr, whole + L"\\" + target, ec);
    } catch (const std::exception&) {
        return fails(ec, code(ERROR_NOT_ENOUGH_MEMORY));
    }
}

bool rename_handle_to(void* file, const path& to, std::error_code& ec) noexcept {
    try {
        return rename_handle(reinterpret_cast<HANDLE>(file), nullptr, nt_path(to), ec);
    } catch (const std::exception&) {
        return fails(ec, code(ERROR_NOT_ENOUGH_MEMORY));
    }
}

bool write_copy(void* in_raw, void* out_raw, const StopTest& should_stop,
                std::error_code& ec) noexcept {
    HANDLE in = reinterpret_cast<HANDLE>(in_raw);
    HANDLE out = reinterpret_cast<HANDLE>(out_raw);
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_calls::calls().file_basics(in, &info)) {
        ec = last_error();
        return false;
    }
    try {
        // A sparse source gives a sparse copy: blocks of zeros are skipped, not written.
        DWORD returned = 0;
        const bool sparse =
            (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0 &&
            ::DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        bool skipped = false;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            if (should_stop && should_stop()) {
                ec = std::make_error_code(std::errc::operation_canceled);
                return false;
            }
            DWORD got = 0;
            if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
                ec = last_error();
                return false;
            }
            if (got == 0) {
                break;
            }
            if (sparse &&
                std::all_of(buffer.data(), buffer.data() + got, [](char c) { return c == 0; })) {
                LARGE_INTEGER ahead;
                ahead.QuadPart = got;
                if (!::SetFilePointerEx(out, ahead, nullptr, FILE_CURRENT)) {
                    ec = last_error();
                    return false;
                }
                skipped = true;
                continue;
            }
            skipped = false;
            DWORD done = 0;
            while (done < got) {
                DWORD written = 0;
                if (!::WriteFile(out, buffer.data() + done, got - done, &written, nullptr)) {
                    ec = last_error();
                    return false;
                }
                done += written;
            }
        }
        // Zeros skipped at the end still count in the size.
        if (skipped && !::SetEndOfFile(out)) {
            ec = last_error();
            return false;
        }
        if (!::SetFileTime(out, nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime)) {
            ec = last_error();
            return false;
        }
        constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
        if ((info.dwFileAttributes & kept) != 0 &&
            !set_attributes(out, info.dwFileAttributes & kept)) {
            ec = last_error();
            return false;
        }
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    ec.clear();
    return true;
}

} // namespace windows_detail

namespace folder_calls {

FolderHandle open_folder(const path& p, std::error_code& ec) noexcept {
    // The folder's own path may pass a reparse point: that is where the user put it.
    try {
        path shown = p;
        HANDLE h = windows_calls::calls().create_file(
            windows_detail::long_path(p).c_str(), kFolderAccess, kFolderShare, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            ec = last_error();
            return {};
        }
        return adopt_folder(h, std::move(shown), false, ec);
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
}

FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                            std::error_code& ec) noexcept {
    try {
        // One name at a time: a relative name of several parts would follow a
        // junction on its way.
        FolderHandle current;
        const FolderHandle* from = &parent;
        path shown = parent.shown_path();
        bool any = false;
        for (const path& part : relative) {
            const std::wstring name = part.wstring();
            if (name.empty()) {
                continue;
            }
            HANDLE h = open_relative(handle_of(*from), name, kFolderAccess, kFolderShare, FILE_OPEN,
                                     FILE_DIRECTORY_FILE, false, ec);
            if (h == INVALID_HANDLE_VALUE) {
                return {};
            }
            shown /= part;
            current = adopt_folder(h, shown, true, ec);
            if (!current.is_open()) {
                return {};
            }
            from = &current;
            any = true;
        }
        if (!any) {
            ec = code(ERROR_INVALID_NAME);
            return {};
        }
        return current;
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
}

bool folder_status(const FolderHandle& dir, Status& out, std::error_code& ec) noexcept {
    return windows_detail::status_of_handle(handle_of(dir), out, ec);
}

bool status_at(const FolderHandle& dir, const path& name, Status& out,
               std::error_code& ec) noexcept {
    void* h =
        windows_detail::open_in_folder(dir, name, FILE_READ_ATTRIBUTES, kShareAll, 0, false, ec);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{reinterpret_cast<HANDLE>(h)};
    return windows_detail::status_of_handle(h, out, ec);
}

bool make_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept {
    try {
        HANDLE h = open_relative(handle_of(dir), name.wstring(), FILE_LIST_DIRECTORY, kShareAll,
                                 FILE_CREATE, FILE_DIRECTORY_FILE, false, ec);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        ::CloseHandle(h);
        return true;
    } catch (const std::exception&) {
        return fails(ec, code(ERROR_NOT_ENOUGH_MEMORY));
    }
}

bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
               const path& to_name, std::error_code& ec) noexcept {
    void* h = windows_detail::open_in_folder(from_dir, from_name, DELETE | FILE_READ_ATTRIBUTES,
                                             kShareAll, 0, false, ec);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{reinterpret_cast<HANDLE>(h)};
    return windows_detail::rename_handle_into(h, handle_of(to_dir), to_name, ec);
}

bool remove_file_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept {
    void* h = windows_detail::open_in_folder(dir, name, DELETE, kShareAll, FILE_NON_DIRECTORY_FILE,
                                             false, ec);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{reinterpret_cast<HANDLE>(h)};
    return mark_for_deletion(reinterpret_cast<HANDLE>(h), ec);
}

bool remove_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept {
    void* raw = windows_detail::open_in_folder(dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                               FILE_DIRECTORY_FILE, false, ec);
    if (raw == INVALID_HANDLE_VALUE) {
        return false;
    }
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    Closer closer{h};
    if (is_link_or_junction(h, ec)) {
        return fails(ec, ec ? ec : code(ERROR_STOPPED_ON_SYMLINK));
    }
    return mark_for_deletion(h, ec); // a folder that is not empty refuses here
}

std::vector<DirEntry> list_folder(const FolderHandle& dir) {
    return read_listing(handle_of(dir), dir.shown_path());
}

CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                               std::size_t n, std::error_code& ec) noexcept {
    HANDLE h = INVALID_HANDLE_VALUE;
    try {
        h = open_relative(handle_of(dir), name.wstring(), GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                          FILE_NON_DIRECTORY_FILE, false, ec);
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return CreateResult::Failed;
    }
    return windows_detail::write_new_contents(h, data, n, ec);
}

WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                         const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                         const StopTest& should_stop) noexcept {
    // The source: a link at its name is followed (a listed link copies what it
    // reaches); it must be a file on a disk.
    void* in_raw =
        windows_detail::open_in_folder(from_dir, from_name, GENERIC_READ, kShareAll,
                                       FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, true, ec);
    if (in_raw == INVALID_HANDLE_VALUE) {
        return {};
    }
    HANDLE in = reinterpret_cast<HANDLE>(in_raw);
    Closer in_closer{in};
    if (::GetFileType(in) != FILE_TYPE_DISK) {
        ec = not_a_regular_file_error();
        return {};
    }
    // Shared with nobody until it lands, and renamed by this handle then.
    HANDLE out = INVALID_HANDLE_VALUE;
    try {
        out = open_relative(handle_of(to_dir), temp_name.wstring(),
                            GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE, 0, FILE_CREATE,
                            FILE_NON_DIRECTORY_FILE, false, ec);
    } catch (const std::exception&) {
        ec = code(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
    if (out == INVALID_HANDLE_VALUE) {
        return {}; // a temporary in the way is left alone
    }
    write_mark(out);
    WrittenCopy copy(reinterpret_cast<WrittenCopy::Native>(out), to_dir.native(), temp_name);
    if (!windows_detail::write_copy(in, out, should_stop, ec)) {
        copy.discard(); // our own temporary, created exclusively above
        return {};
    }
    ec.clear();
    return copy;
}

bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept {
    if (!copy.is_open()) {
        return fails(ec, code(ERROR_INVALID_HANDLE));
    }
    // Renamed through the handle it was written by: the file that lands is the
    // one written, whatever was done to its temporary's name meanwhile.
    if (!windows_detail::rename_handle_into(reinterpret_cast<void*>(copy.native()),
                                            reinterpret_cast<void*>(copy.folder()), name, ec)) {
        return false;
    }
    remove_mark(reinterpret_cast<HANDLE>(copy.native()));
    copy.release();
    return true;
}

namespace {

// Opens the file `name` in `dir` with `access`, never following a link there.
HANDLE open_file_in(const FolderHandle& dir, const path& name, ACCESS_MASK access,
                    std::error_code& ec) {
    return reinterpret_cast<HANDLE>(windows_detail::open_in_folder(
        dir, name, access, kShareAll, FILE_NON_DIRECTORY_FILE, false, ec));
}

// Whether the file at `h` is an unfinished copy of ours: a regular file, no link,
// carrying the mark; none when its status cannot be read.
std::optional<bool> is_marked_copy(HANDLE h, std::error_code& ec) {
    Status st;
    if (!windows_detail::status_of_handle(h, st, ec)) {
        return std::nullopt;
    }
    return st.type == EntryType::Regular && !is_link_or_junction(h, ec) && carries_mark(h);
}

} // namespace

bool remove_unfinished_copy_at(const FolderHandle& dir, const path& name,
                               std::error_code& ec) noexcept {
    const HANDLE h =
        open_file_in(dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ec);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{h};
    // Checked and removed through one handle: the file looked at is the one that goes.
    if (!is_marked_copy(h, ec).value_or(false)) {
        ec = not_ours_error();
        return false;
    }
    set_attributes(h, FILE_ATTRIBUTE_NORMAL);
    return mark_for_deletion(h, ec);
}

bool copy_mark_at(const FolderHandle& dir, const path& name, CopyMark& out,
                  std::error_code& ec) noexcept {
    const HANDLE h = open_file_in(dir, name, FILE_READ_ATTRIBUTES, ec);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    Closer closer{h};
    const std::optional<bool> marked = is_marked_copy(h, ec);
    if (!marked) {
        return false;
    }
    out = *marked ? CopyMark::Marked : CopyMark::Unmarked;
    ec.clear();
    return true;
}

bool volume_kind(const FolderHandle& dir, VolumeKind& out, std::error_code& ec) noexcept {
    wchar_t name[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (!windows_calls::calls().volume_information(handle_of(dir), nullptr, 0, nullptr, nullptr,
                                                   &flags, name, MAX_PATH + 1)) {
        ec = last_error();
        return false;
    }
    try {
        out = volume_kind_of(name, flags);
    } catch (const std::exception&) {
        return fails(ec, code(ERROR_NOT_ENOUGH_MEMORY));
    }
    ec.clear();
    return true;
}

bool same_volume(const FolderHandle& a, const FolderHandle& b, bool& out,
                 std::error_code& ec) noexcept {
    // The serials were read when the folders were opened.
    out = a.device() == b.device();
    ec.clear();
    return true;
}

} // namespace folder_calls

} // namespace mervak::platform
