/*
 * Stands in for the Windows calls of a shared table while a Recording object lives. Its
 * constructor saves the table and puts the functions below in its place, and its destructor puts
 * the saved table back. A replaced call typically notes itself in the active Recording, then
 * either answers from that object's settings or turns share paths into local ones and goes on to
 * the saved table. Opens also remember facts by handle, which later queries on the same handle
 * use, so settings must be in place before the files are opened.
 */
#include "recorded_calls.h"

#include "platform/folder_handle.h"
#include "platform/windows_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace native = mervak::platform::windows_calls;
using mervak::platform::windows_calls::Table;

namespace recorded {

namespace {

// The Recording in force, not owned; null outside its lifetime, so the functions below test it
// before reading a setting.
Recording* g_active = nullptr;
// The table as it was before the Recording. The functions below must call through this copy: going
// through the live table would lead straight back into themselves.
Table g_saved;

// Length counts bytes, not characters, and the buffer need not end in a null, hence the division
// and the explicit length. A null string or buffer gives an empty text.
std::wstring text_of(const UNICODE_STRING* s) {
    return s && s->Buffer ? std::wstring(s->Buffer, s->Length / sizeof(wchar_t)) : std::wstring();
}

// The callers add their entry before doing the work, so refused and failed calls are in the list
// too, in the order they were made.
void add(Call c) {
    if (g_active) {
        g_active->calls_.push_back(std::move(c));
    }
}

constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// Folds only a to z, by the distance of 32 between the cases; other letters must match exactly.
bool same_letters(wchar_t a, wchar_t b) {
    const auto up = [](wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c; };
    return up(a) == up(b);
}

// Whether `text` begins with the folder `folder` (letter case aside): the
// rest after it, or none.
std::optional<std::wstring> below(const std::wstring& text, const std::wstring& folder) {
    // The length test has to come first, as the comparison reads as many characters of `text` as
    // `folder` has.
    if (text.size() < folder.size() ||
        !std::equal(folder.begin(), folder.end(), text.begin(), same_letters)) {
        return std::nullopt;
    }
    std::wstring rest = text.substr(folder.size());
    // Only whole folder names count. For the folder \\?\C:\a, the text \\?\C:\a\b gives \b and the
    // folder itself gives an empty rest, but \\?\C:\ab gives none. The folder must therefore come
    // without a closing backslash.
    if (!rest.empty() && rest[0] != L'\\') {
        return std::nullopt;
    }
    return rest;
}

// Reads the share without a test, so callers first make sure that both g_active and its share are
// set.
std::wstring local_whole() {
    return mervak::platform::windows_detail::long_path(g_active->share->local);
}

// A path of the share in one of its forms, as the local folder's; unchanged
// when it is none of the share's.
std::wstring to_local(const std::wstring& name) {
    if (!g_active || !g_active->share) {
        return name;
    }
    const std::wstring tail = g_active->share->unc.substr(2); // server\share
    const std::wstring local = local_whole();
    if (auto rest = below(name, L"\\??\\UNC\\" + tail)) {
        return L"\\??\\" + local.substr(4) + *rest;
    }
    // Both Win32 forms end as the long local path: \\?\UNC\srv\data\x and \\srv\data\x each become
    // \\?\C:\t\x.
    for (const std::wstring& form : {L"\\\\?\\UNC\\" + tail, L"\\\\" + tail}) {
        if (auto rest = below(name, form)) {
            return local + *rest;
        }
    }
    return name;
}

// The system's own final path of `h` (links not followed on the way).
std::wstring real_final_path(HANDLE h) {
    std::wstring out(32768, L'\0');
    // Asked of the saved table, so this inner question is neither recorded nor given a made-up
    // answer.
    const DWORD n = g_saved.final_path_name(h, out.data(), static_cast<DWORD>(out.size()),
                                            FILE_NAME_OPENED | VOLUME_NAME_DOS);
    // The call returns 0 on failure and the size it needs when the buffer is too small. Both
    // become an empty path, which then counts as outside the share.
    out.resize(n < out.size() ? n : 0);
    return out;
}

// Whether `h` lies in the share's local folder.
bool on_share(HANDLE h) {
    // The order of the tests keeps local_whole from reading a missing share. Once this has
    // returned true, a caller may use g_active->share without testing it again.
    return g_active && g_active->share && below(real_final_path(h), local_whole()).has_value();
}

// The whole form of a path a call names, for the list of denied ones.
bool is_denied(const std::wstring& name) {
    if (!g_active || g_active->denied.empty()) {
        return false;
    }
    std::wstring whole = name.starts_with(L"\\??\\") ? L"\\\\?\\" + name.substr(4) : name;
    while (whole.size() > 7 && whole.back() == L'\\') {
        whole.pop_back();
    }
    for (const std::wstring& d : g_active->denied) {
        // The whole path must match: denying a folder does not by itself deny what lies below it.
        if (whole.size() == d.size() &&
            std::equal(d.begin(), d.end(), whole.begin(), same_letters)) {
            return true;
        }
    }
    return false;
}

// Keeps the path as the caller named it, before any move to the local folder. Each map is filled
// only if its setting is on at the time of the open. An open that gets an earlier handle value
// again replaces the old entry.
void opened(HANDLE h, const std::wstring& whole) {
    if (g_active && g_active->final_paths_as_opened) {
        g_active->opened_by[h] = whole;
    }
    if (g_active && !g_active->extents.empty()) {
        g_active->named_handles[h] = whole;
    }
}

// The last part of a path.
std::wstring last_part(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The tag a reparse point named `name` (the last part of a path) carries; 0 for none.
DWORD reparse_tag_named(const std::wstring& name) {
    if (!g_active || g_active->reparse_names.empty()) {
        return 0;
    }
    // Callers pass whole paths as well as bare names from a listing, so the last part is cut out
    // here.
    const std::size_t cut = name.find_last_of(L"\\");
    const std::wstring last = cut == std::wstring::npos ? name : name.substr(cut + 1);
    for (const auto& [n, tag] : g_active->reparse_names) {
        if (n.size() == last.size() && std::equal(n.begin(), n.end(), last.begin(), same_letters)) {
            return tag;
        }
    }
    return 0;
}

// A name without a tag clears the handle's entry. Windows gives closed handle values out again,
// and an old tag would otherwise stick to an ordinary file opened later.
void note_reparse(HANDLE h, const std::wstring& name) {
    if (const DWORD tag = reparse_tag_named(name)) {
        g_active->reparse_handles[h] = tag;
    } else if (g_active) {
        g_active->reparse_handles.erase(h);
    }
}

DWORD reparse_tag_of(HANDLE h) {
    if (!g_active) {
        return 0;
    }
    const auto at = g_active->reparse_handles.find(h);
    return at == g_active->reparse_handles.end() ? 0 : at->second;
}

// Writes `text` into a caller's buffer of `size` units as a final path answer.
DWORD answer_path(const std::wstring& text, LPWSTR out, DWORD size) {
    // Keeps the rules of GetFinalPathNameByHandleW: too small a buffer gets the needed size with
    // the closing null, success gets the length without it. A text of 10 characters returns 11 for
    // a size of 10, writing nothing, and 10 for a size of 11.
    if (text.size() >= size) {
        return static_cast<DWORD>(text.size() + 1);
    }
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

// Takes one of three ways: a stream named relative to an open file goes to a file of its own, a
// whole path is checked against the denied list and moved to the local folder, and a name relative
// to a folder handle goes on as it is.
NTSTATUS NTAPI nt_create_file(PHANDLE h, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                              PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG attributes,
                              ULONG share, ULONG disposition, ULONG options, PVOID ea,
                              ULONG ea_length) {
    const std::wstring name = text_of(object->ObjectName);
    add(Call{"NtCreateFile", name, object->RootDirectory != nullptr, access, disposition, options,
             object->Attributes, nullptr});
    if (g_active && !g_active->stream_folder.empty() && object->RootDirectory &&
        name.starts_with(L":")) {
        // The stream as a file of its own, named after the file's identity.
        mervak::platform::windows_detail::FileId id;
        if (!mervak::platform::windows_detail::file_id_of(object->RootDirectory, id)) {
            return static_cast<NTSTATUS>(0xC0000008L); // STATUS_INVALID_HANDLE
        }
        // A read-only file's streams are neither written nor removed.
        BY_HANDLE_FILE_INFORMATION file;
        constexpr ACCESS_MASK changing = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                         FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE;
        // The saved call shows the file's real attributes, so a read-only bit that comes only from
        // extra_attributes does not lead to a refusal here.
        if ((access & changing) != 0 && g_saved.file_basics(object->RootDirectory, &file) &&
            (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return kAccessDenied;
        }
        // For volume 12, low id 34 and the stream :note, the file is 12-34-note in the stream
        // folder. Naming it by identity rather than path lets the stream stay with its file
        // through a rename.
        std::wstring side = L"\\??\\" + mervak::platform::windows_detail::long_path(
                                            g_active->stream_folder /
                                            (std::to_wstring(id.volume) + L"-" +
                                             std::to_wstring(id.low) + L"-" + name.substr(1)))
                                            .substr(4);
        // The string structure only points at the characters of `side`, which therefore has to
        // live until the call returns. Its length is in bytes.
        UNICODE_STRING text;
        text.Buffer = side.data();
        text.Length = static_cast<USHORT>(side.size() * sizeof(wchar_t));
        text.MaximumLength = text.Length;
        OBJECT_ATTRIBUTES whole;
        // No root handle is given, since the name is now a whole path and no longer relative to
        // the file.
        InitializeObjectAttributes(&whole, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        return g_saved.nt_create_file(h, access, &whole, io, size, attributes, share, disposition,
                                      options, ea, ea_length);
    }
    if (object->RootDirectory == nullptr) {
        if (is_denied(name)) {
            return kAccessDenied;
        }
        std::wstring local = to_local(name);
        UNICODE_STRING text;
        text.Buffer = local.data();
        text.Length = static_cast<USHORT>(local.size() * sizeof(wchar_t));
        text.MaximumLength = text.Length;
        // Works on a copy, so the caller's attributes keep their own name while flags and security
        // settings carry over.
        OBJECT_ATTRIBUTES whole = *object;
        whole.ObjectName = &text;
        const NTSTATUS status = g_saved.nt_create_file(h, access, &whole, io, size, attributes,
                                                       share, disposition, options, ea, ea_length);
        if (NT_SUCCESS(status)) {
            // The notes use the name the caller gave, not the local one, so that later answers
            // speak of the path that was asked for.
            note_reparse(*h, name);
            if (name.starts_with(L"\\??\\")) {
                opened(*h, L"\\\\?\\" + name.substr(4));
            }
        }
        return status;
    }
    const NTSTATUS status = g_saved.nt_create_file(h, access, object, io, size, attributes, share,
                                                   disposition, options, ea, ea_length);
    if (NT_SUCCESS(status) && g_active) {
        note_reparse(*h, name);
        // A child's path can be built only if its parent's is known, and opened_by is filled only
        // with final_paths_as_opened on. Handles opened relative to a folder thus get a
        // named_handles entry, which the extents need, only with that setting too.
        if (g_active->opened_by.contains(object->RootDirectory)) {
            opened(*h, g_active->opened_by[object->RootDirectory] + L"\\" + name);
        }
    }
    return status;
}

NTSTATUS NTAPI nt_set_information_file(HANDLE h, PIO_STATUS_BLOCK io, PVOID info, ULONG length,
                                       FILE_INFORMATION_CLASS kind) {
    if (kind == FileRenameInformation) {
        const auto* rename = static_cast<const FILE_RENAME_INFORMATION*>(info);
        const std::wstring name(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
        // The replace flag is kept in the entry's disposition place, as 1 or 0.
        add(Call{"rename", name, rename->RootDirectory != nullptr, 0,
                 rename->ReplaceIfExists ? 1ul : 0ul, 0, 0, h});
        if (g_active && g_active->share && on_share(h)) {
            // A rooted rename on the share is either refused or passed on unchanged: its folder
            // handle already belongs to the local folder, so only whole target names need
            // translating.
            if (rename->RootDirectory != nullptr) {
                if (g_active->share->refuses_rooted_renames) {
                    return kInvalidParameter;
                }
            } else {
                const std::wstring local = to_local(name);
                const std::size_t bytes = local.size() * sizeof(wchar_t);
                // The local name may be longer than the given one, so a new structure is built.
                // Eight-byte units give it the alignment it needs, and the 2 extra ones cover what
                // the division rounds away: 41 bytes give 5 + 2 units, or 56 bytes.
                std::vector<std::uint64_t> storage(
                    (offsetof(FILE_RENAME_INFORMATION, FileName) + bytes) / 8 + 2);
                auto* moved = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
                moved->ReplaceIfExists = rename->ReplaceIfExists;
                moved->RootDirectory = nullptr;
                moved->FileNameLength = static_cast<ULONG>(bytes);
                std::memcpy(moved->FileName, local.data(), bytes);
                return g_saved.nt_set_information_file(
                    h, io, moved, static_cast<ULONG>(storage.size() * 8), kind);
            }
        }
    }
    return g_saved.nt_set_information_file(h, io, info, length, kind);
}

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE pattern) {
    add(Call{"CreateFileW", name, false, access, disposition, flags, 0, nullptr});
    // The refusal comes before the real call, so a denied path is never created or truncated
    // through this function.
    if (is_denied(name)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE h = g_saved.create_file(to_local(name).c_str(), access, share, security,
                                         disposition, flags, pattern);
    if (h != INVALID_HANDLE_VALUE) {
        opened(h, name);
        note_reparse(h, name);
    }
    return h;
}

BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags) {
    // One move makes two entries under the same name, source first and target second, so a count
    // of them is twice the number of moves.
    add(Call{"MoveFileExW", from, false, 0, 0, flags, 0, nullptr});
    add(Call{"MoveFileExW", to, false, 0, 0, flags, 0, nullptr});
    return g_saved.move_file(to_local(from).c_str(), to_local(to).c_str(), flags);
}

DWORD WINAPI get_file_attributes(LPCWSTR name) {
    add(Call{"GetFileAttributesW", name});
    const DWORD attributes = g_saved.get_file_attributes(to_local(name).c_str());
    // The failure value has to go back untouched, and it is not a set of attributes to add to. A
    // listed reparse name gets the flag even when the file on disk is an ordinary one.
    return attributes == INVALID_FILE_ATTRIBUTES || !g_active
               ? attributes
               : attributes | g_active->extra_attributes |
                     (reparse_tag_named(name) ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

// This call and the two removals below only translate the path; the denied list is consulted for
// opens alone.
BOOL WINAPI create_directory(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    add(Call{"CreateDirectoryW", name});
    return g_saved.create_directory(to_local(name).c_str(), security);
}

BOOL WINAPI delete_file(LPCWSTR name) {
    add(Call{"DeleteFileW", name});
    return g_saved.delete_file(to_local(name).c_str());
}

BOOL WINAPI remove_directory(LPCWSTR name) {
    add(Call{"RemoveDirectoryW", name});
    return g_saved.remove_directory(to_local(name).c_str());
}

DWORD WINAPI final_path_name(HANDLE h, LPWSTR out, DWORD size, DWORD form) {
    add(Call{"GetFinalPathNameByHandleW", L"", false, 0, 0, form, 0, h});
    // The answers are tried in a fixed order: forced failure, the path as opened, the share's
    // path, the made-up volume, and last the system. An earlier setting hides the later ones for
    // the same handle.
    if (g_active && g_active->final_path_fails && g_active->final_path_fails(form)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (g_active && g_active->final_paths_as_opened && (form & VOLUME_NAME_GUID) == 0 &&
        g_active->opened_by.contains(h)) {
        return answer_path(g_active->opened_by[h], out, size);
    }
    if (on_share(h)) {
        // A share has no volume GUID; its paths are the share's.
        if ((form & VOLUME_NAME_GUID) != 0) {
            ::SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        // With the share \\srv\data kept in \\?\C:\t, a file whose real path is \\?\C:\t\x is
        // reported as \\?\UNC\srv\data\x. The rest is present because on_share has just matched
        // the same folder.
        const auto rest = below(real_final_path(h), local_whole());
        return answer_path(L"\\\\?\\UNC\\" + g_active->share->unc.substr(2) + *rest, out, size);
    }
    if ((form & VOLUME_NAME_GUID) != 0) {
        // The drive's form with the made-up volume in the drive's place.
        std::wstring dos(32768, L'\0');
        const DWORD n = g_saved.final_path_name(h, dos.data(), static_cast<DWORD>(dos.size()),
                                                (form & ~DWORD(VOLUME_NAME_GUID)));
        if (n == 0 || n >= dos.size() || n < 7) {
            return n == 0 ? 0 : n;
        }
        dos.resize(n);
        // From \\?\C:\t\x the cut leaves \t\x, so the tail brings the backslash that follows the
        // volume.
        const std::wstring guid = std::wstring(MADE_UP_VOLUME) + dos.substr(6); // past "\\?\C:"
        if (guid.size() >= size) {
            return static_cast<DWORD>(guid.size() + 1);
        }
        guid.copy(out, guid.size());
        out[guid.size()] = L'\0';
        return static_cast<DWORD>(guid.size());
    }
    const DWORD n = g_saved.final_path_name(h, out, size, form);
    // The error must be read straight after the failed call, before another call can change it.
    if (n == 0 && ::GetLastError() == ERROR_MORE_DATA && g_active &&
        g_active->final_paths_as_windows) {
        // 32768 * 2 / 8 + 8 is 8200 units, or 65600 bytes: 65536 for the longest name and 64 for
        // the fields before it. The name returned has no drive, so C: is put in front.
        std::vector<std::uint64_t> buffer(32768 * 2 / 8 + 8);
        auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
        if (!g_saved.file_information(h, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size() * 8))) {
            return 0;
        }
        const std::wstring whole =
            L"\\\\?\\C:" + std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (whole.size() >= size) {
            return static_cast<DWORD>(whole.size() + 1);
        }
        whole.copy(out, whole.size());
        out[whole.size()] = L'\0';
        return static_cast<DWORD>(whole.size());
    }
    return n;
}

BOOL WINAPI file_basics(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    const BOOL ok = g_saved.file_basics(h, info);
    if (ok && g_active) {
        // Bits are only added to the system's answer, so real attributes and real id bits stay
        // set.
        info->dwFileAttributes |=
            g_active->extra_attributes | (reparse_tag_of(h) ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
        // The 64 bits are split over two halves: 0x100000002 adds 1 to the high part and 2 to the
        // low part. The FileIdInfo answer adds the same bits, which keeps both ways of asking for
        // an id in step.
        info->nFileIndexHigh |= static_cast<DWORD>(g_active->id_low_bits >> 32);
        info->nFileIndexLow |= static_cast<DWORD>(g_active->id_low_bits);
    }
    return ok;
}

// Every listed entry of the directory answer in `buffer`.
template <typename Entry, typename Each> void each_entry(LPVOID buffer, Each each) {
    // The offset is counted from the current entry, not from the start, and 0 marks the last one.
    // The first entry is visited without a test, so this may run only on a successful answer.
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t offset = 0;;) {
        auto* e = reinterpret_cast<Entry*>(bytes + offset);
        each(*e);
        if (e->NextEntryOffset == 0) {
            return;
        }
        offset += e->NextEntryOffset;
    }
}

BOOL WINAPI file_information(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
    if (g_active && g_active->no_file_id_info && kind == FileIdInfo) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The system answers first and its result is then changed in place, so the cases below can
    // count on a filled buffer.
    if (!g_saved.file_information(h, kind, buffer, size)) {
        return FALSE;
    }
    if (!g_active) {
        return TRUE;
    }
    const DWORD tag = reparse_tag_of(h);
    const DWORD extra = g_active->extra_attributes | (tag ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    switch (kind) {
    case FileIdInfo: {
        auto* id = static_cast<FILE_ID_INFO*>(buffer);
        // The upper half is replaced, with 0 meaning leave it alone, while the lower half only
        // gains bits.
        if (g_active->id_high != 0) {
            std::memcpy(id->FileId.Identifier + 8, &g_active->id_high, 8);
        }
        std::uint64_t low = 0;
        std::memcpy(&low, id->FileId.Identifier, 8);
        low |= g_active->id_low_bits;
        std::memcpy(id->FileId.Identifier, &low, 8);
        break;
    }
    case FileBasicInfo:
        static_cast<FILE_BASIC_INFO*>(buffer)->FileAttributes |= extra;
        if (g_active->born_at != 0) {
            static_cast<FILE_BASIC_INFO*>(buffer)->CreationTime.QuadPart = g_active->born_at;
        }
        break;
    case FileAttributeTagInfo: {
        auto* info = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(buffer);
        info->FileAttributes |= extra;
        // Without a listed tag, the one the system reported stays, so real reparse points keep
        // theirs.
        if (tag) {
            info->ReparseTag = tag;
        }
        break;
    }
    case FileIdBothDirectoryInfo:
    case FileIdBothDirectoryRestartInfo:
        each_entry<FILE_ID_BOTH_DIR_INFO>(buffer, [](FILE_ID_BOTH_DIR_INFO& e) {
            e.FileAttributes |= g_active->extra_attributes;
            const DWORD named =
                reparse_tag_named(std::wstring(e.FileName, e.FileNameLength / sizeof(wchar_t)));
            // In a directory listing, EaSize holds the reparse tag of an entry that is a reparse
            // point. That is why the tag is written there, and why listing_ea_size is not applied
            // to entries that carry the reparse flag.
            if (named) {
                e.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
                e.EaSize = named;
            } else if ((e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                       g_active->listing_ea_size) {
                e.EaSize = g_active->listing_ea_size;
            }
        });
        break;
    case FileNameInfo:
        if (on_share(h)) {
            // The name within the volume of a share begins with the share.
            auto* info = static_cast<FILE_NAME_INFO*>(buffer);
            const std::wstring within(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // This name has no drive: for \t\x and the local folder \\?\C:\t, the comparison is
            // with \t and leaves \x, which gives \srv\data\x.
            const auto rest = below(within, local_whole().substr(6)); // past "\\?\C:"
            if (rest) {
                const std::wstring shared = L"\\" + g_active->share->unc.substr(2) + *rest;
                // The share's name can be longer than the local one it replaces, so the room is
                // checked again before anything is written.
                if (offsetof(FILE_NAME_INFO, FileName) + shared.size() * sizeof(wchar_t) > size) {
                    ::SetLastError(ERROR_MORE_DATA);
                    return FALSE;
                }
                shared.copy(info->FileName, shared.size());
                info->FileNameLength = static_cast<DWORD>(shared.size() * sizeof(wchar_t));
            }
        }
        break;
    default:
        break;
    }
    return TRUE;
}

NTSTATUS NTAPI nt_query_volume_information(HANDLE h, PIO_STATUS_BLOCK io, PVOID buffer,
                                           ULONG length, FS_INFORMATION_CLASS kind) {
    add(Call{"NtQueryVolumeInformationFile", L"", false, 0, 0, static_cast<unsigned long>(kind), 0,
             h});
    const NTSTATUS status = g_saved.nt_query_volume_information(h, io, buffer, length, kind);
    // The path lookup in on_share runs only for a successful device query; other kinds go back as
    // the system gave them.
    if (NT_SUCCESS(status) && kind == FileFsDeviceInformation && on_share(h)) {
        auto* device = static_cast<FILE_FS_DEVICE_INFORMATION*>(buffer);
        device->DeviceType = 0x00000014;       // FILE_DEVICE_NETWORK_FILE_SYSTEM
        device->Characteristics |= 0x00000010; // FILE_REMOTE_DEVICE
    }
    return status;
}

BOOL WINAPI volume_information(HANDLE h, LPWSTR volume, DWORD volume_size, LPDWORD serial,
                               LPDWORD longest, LPDWORD flags, LPWSTR name, DWORD name_size) {
    add(Call{"GetVolumeInformationByHandleW", L"", false, 0, 0, 0, 0, h});
    std::wstring told;
    DWORD told_flags = 0;
    // A set volume_name wins over the share's file system name. If neither gives a text, `told`
    // stays empty and the system is asked.
    if (g_active && !g_active->volume_name.empty()) {
        told = g_active->volume_name;
        told_flags = g_active->volume_flags;
    } else if (on_share(h)) {
        told = g_active->share->file_system;
        told_flags = g_active->share->flags;
    }
    if (!told.empty()) {
        if (flags) {
            *flags = told_flags;
        }
        // The name is written only if its closing null fits too: four letters need a size of at
        // least 5.
        if (name && name_size > told.size()) {
            told.copy(name, told.size());
            name[told.size()] = L'\0';
        }
        return TRUE;
    }
    return g_saved.volume_information(h, volume, volume_size, serial, longest, flags, name,
                                      name_size);
}

BOOL WINAPI lock_file(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                      LPOVERLAPPED at) {
    add(Call{"LockFileEx", L"", false, 0, 0, flags, 0, h});
    return g_saved.lock_file(h, flags, reserved, low, high, at);
}

BOOL WINAPI unlock_file(HANDLE h, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
    add(Call{"UnlockFileEx", L"", false, 0, 0, 0, 0, h});
    return g_saved.unlock_file(h, reserved, low, high, at);
}

BOOL WINAPI close_handle(HANDLE h) {
    // The handle is kept as a value to compare with other entries, not for use: after the close,
    // Windows may give the same value to a later open.
    add(Call{"CloseHandle", L"", false, 0, 0, 0, 0, h});
    return g_saved.close_handle(h);
}

BOOL WINAPI volume_path_name(LPCWSTR name, LPWSTR out, DWORD size) {
    add(Call{"GetVolumePathNameW", name});
    const std::wstring path = name;
    if (g_active && g_active->share_volume_paths_as_windows) {
        // "\\server\share\..." and "\\?\UNC\server\share\...": the share's
        // root, in the form it was named by.
        std::size_t from = std::wstring::npos;
        if (path.starts_with(L"\\\\?\\UNC\\")) {
            // 8 is the length of \\?\UNC\, so the search starts at the server's name; in the plain
            // form below, only the two leading backslashes are skipped.
            from = 8;
        } else if (path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\") &&
                   !path.starts_with(L"\\\\.\\")) {
            from = 2;
        }
        if (from != std::wstring::npos) {
            const std::size_t server_end = path.find(L'\\', from);
            const std::size_t share_end =
                server_end == std::wstring::npos ? server_end : path.find(L'\\', server_end + 1);
            std::wstring root = path.substr(0, share_end) + L"\\";
            if (root.size() + 1 > size) {
                ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return FALSE;
            }
            root.copy(out, root.size());
            out[root.size()] = L'\0';
            return TRUE;
        }
    }
    return g_saved.volume_path_name(name, out, size);
}

BOOL WINAPI device_io_control(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                              DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped) {
    Call c{"DeviceIoControl", L"", false, 0, 0, 0, 0, h};
    c.code = code;
    // The query is read only if the input is large enough to hold one; otherwise the entry keeps
    // its default property and query.
    if (code == IOCTL_STORAGE_QUERY_PROPERTY && in && in_size >= sizeof(STORAGE_PROPERTY_QUERY)) {
        const auto* q = static_cast<const STORAGE_PROPERTY_QUERY*>(in);
        c.property = q->PropertyId;
        c.query = q->QueryType;
    }
    add(c);
    if (g_active && g_active->seek_penalty && code == IOCTL_STORAGE_QUERY_PROPERTY &&
        c.property == StorageDeviceSeekPenaltyProperty) {
        const Recording::SeekPenalty& a = *g_active->seek_penalty;
        if (returned) {
            *returned = 0;
        }
        if (!a.answers) {
            ::SetLastError(a.error);
            return FALSE;
        }
        DEVICE_SEEK_PENALTY_DESCRIPTOR d{};
        d.Version = sizeof d;
        d.Size = sizeof d;
        d.IncursSeekPenalty = a.incurs ? TRUE : FALSE;
        // The smallest of three sizes wins, so a setting can give a cut-off answer. With a.size at
        // 8, only Version and Size are copied and IncursSeekPenalty is not.
        const DWORD n = std::min<DWORD>(std::min<DWORD>(a.size, out_size), sizeof d);
        std::memcpy(out, &d, n);
        if (returned) {
            *returned = n;
        }
        return TRUE;
    }
    if (g_active && !g_active->extents.empty() && code == FSCTL_GET_RETRIEVAL_POINTERS) {
        const auto name = g_active->named_handles.find(h);
        // The extents are found by the last part of the name the handle was opened with. An
        // unknown handle or an unlisted name falls through to the system.
        const auto answer = name == g_active->named_handles.end()
                                ? g_active->extents.end()
                                : g_active->extents.find(last_part(name->second));
        if (answer != g_active->extents.end()) {
            const Recording::Extents& e = answer->second;
            if (returned) {
                *returned = 0;
            }
            if (e.refused) {
                ::SetLastError(ERROR_INVALID_FUNCTION);
                return FALSE;
            }
            if (out_size < offsetof(RETRIEVAL_POINTERS_BUFFER, Extents)) {
                ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            auto* o = static_cast<RETRIEVAL_POINTERS_BUFFER*>(out);
            o->StartingVcn.QuadPart = 0;
            // How many whole extents fit after the fixed part, which the test above has made sure
            // of; without it the subtraction would wrap around.
            const DWORD room =
                (out_size - static_cast<DWORD>(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents))) /
                sizeof(o->Extents[0]);
            o->ExtentCount = std::min(e.count, room);
            for (DWORD k = 0; k < o->ExtentCount; ++k) {
                // Each run is 16 clusters long and starts 1000 after the one before, so
                // neighbouring runs never touch. A first_lcn of 5000 gives ends 16, 32, 48 and
                // starts 5000, 6000, 7000. A negative one gives -1, the mark of a run with no
                // clusters on disk.
                o->Extents[k].NextVcn.QuadPart = 16 * (k + 1);
                o->Extents[k].Lcn.QuadPart = e.first_lcn < 0 ? -1 : e.first_lcn + 1000 * k;
            }
            if (returned) {
                *returned = static_cast<DWORD>(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents) +
                                               o->ExtentCount * sizeof(o->Extents[0]));
            }
            // As in Windows, a partial list is still filled in but reported as a failure with more
            // data: 3 extents with room for 2 give 2 and FALSE.
            if (o->ExtentCount < e.count) {
                ::SetLastError(ERROR_MORE_DATA);
                return FALSE;
            }
            return TRUE;
        }
    }
    return g_saved.device_io_control(h, code, in, in_size, out, out_size, returned, overlapped);
}

HRESULT WINAPI known_folder_path(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* out) {
    if (g_active && g_active->no_known_folders) {
        *out = nullptr;
        return E_FAIL;
    }
    return g_saved.known_folder_path(id, flags, token, out);
}

} // namespace

Recording::Recording() {
    // The copy has to be taken before the entries are replaced. Two Recordings must not overlap:
    // the second would save these very functions as the system's, and each call passed on would
    // then call itself without end.
    g_saved = native::calls();
    g_active = this;
    // A reference this time, so the assignments change the live table. An entry not assigned here
    // keeps its earlier function.
    Table& t = native::calls();
    t.nt_create_file = &nt_create_file;
    t.nt_set_information_file = &nt_set_information_file;
    t.create_file = &create_file;
    t.move_file = &move_file;
    t.get_file_attributes = &get_file_attributes;
    t.create_directory = &create_directory;
    t.delete_file = &delete_file;
    t.remove_directory = &remove_directory;
    t.final_path_name = &final_path_name;
    t.file_basics = &file_basics;
    t.file_information = &file_information;
    t.nt_query_volume_information = &nt_query_volume_information;
    t.volume_information = &volume_information;
    t.lock_file = &lock_file;
    t.unlock_file = &unlock_file;
    t.close_handle = &close_handle;
    t.known_folder_path = &known_folder_path;
    t.volume_path_name = &volume_path_name;
    t.device_io_control = &device_io_control;
}

Recording::~Recording() {
    // The table goes back first, so that no call can come in through it once g_active is null.
    native::calls() = g_saved;
    g_active = nullptr;
}

// Gives copies in call order, matched by the exact text each function records. A rename by handle
// is listed as "rename", not under the name of the system call.
std::vector<Call> Recording::of(const std::string& what) const {
    std::vector<Call> out;
    for (const Call& c : calls_) {
        if (c.what == what) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace recorded
