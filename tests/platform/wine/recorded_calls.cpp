#include "recorded_calls.h"

#include "platform/folder_handle.h"
#include "platform/windows_calls.h"

#include <string>

namespace native = mervak::platform::windows_calls;
using mervak::platform::windows_calls::Table;

namespace recorded {

namespace {

Recording* g_active = nullptr;
Table g_saved;

std::wstring text_of(const UNICODE_STRING* s) {
    return s && s->Buffer ? std::wstring(s->Buffer, s->Length / sizeof(wchar_t)) : std::wstring();
}

void add(Call c) {
    if (g_active) {
        g_active->calls_.push_back(std::move(c));
    }
}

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
        std::wstring side = L"\\??\\" + mervak::platform::windows_detail::long_path(
                                            g_active->stream_folder /
                                            (std::to_wstring(id.volume) + L"-" +
                                             std::to_wstring(id.low) + L"-" + name.substr(1)))
                                            .substr(4);
        UNICODE_STRING text;
        text.Buffer = side.data();
        text.Length = static_cast<USHORT>(side.size() * sizeof(wchar_t));
        text.MaximumLength = text.Length;
        OBJECT_ATTRIBUTES whole;
        InitializeObjectAttributes(&whole, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        return g_saved.nt_create_file(h, access, &whole, io, size, attributes, share, disposition,
                                      options, ea, ea_length);
    }
    return g_saved.nt_create_file(h, access, object, io, size, attributes, share, disposition,
                                  options, ea, ea_length);
}

NTSTATUS NTAPI nt_set_information_file(HANDLE h, PIO_STATUS_BLOCK io, PVOID info, ULONG length,
                                       FILE_INFORMATION_CLASS kind) {
    if (kind == FileRenameInformation) {
        const auto* rename = static_cast<const FILE_RENAME_INFORMATION*>(info);
        add(Call{"rename", std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t)),
                 rename->RootDirectory != nullptr, 0, rename->ReplaceIfExists ? 1ul : 0ul, 0, 0,
                 h});
    }
    return g_saved.nt_set_information_file(h, io, info, length, kind);
}

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE pattern) {
    add(Call{"CreateFileW", name, false, access, disposition, flags, 0, nullptr});
    return g_saved.create_file(name, access, share, security, disposition, flags, pattern);
}

BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags) {
    add(Call{"MoveFileExW", from, false, 0, 0, flags, 0, nullptr});
    add(Call{"MoveFileExW", to, false, 0, 0, flags, 0, nullptr});
    return g_saved.move_file(from, to, flags);
}

DWORD WINAPI get_file_attributes(LPCWSTR name) {
    add(Call{"GetFileAttributesW", name});
    return g_saved.get_file_attributes(name);
}

BOOL WINAPI create_directory(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    add(Call{"CreateDirectoryW", name});
    return g_saved.create_directory(name, security);
}

BOOL WINAPI delete_file(LPCWSTR name) {
    add(Call{"DeleteFileW", name});
    return g_saved.delete_file(name);
}

BOOL WINAPI remove_directory(LPCWSTR name) {
    add(Call{"RemoveDirectoryW", name});
    return g_saved.remove_directory(name);
}

DWORD WINAPI final_path_name(HANDLE h, LPWSTR out, DWORD size, DWORD form) {
    add(Call{"GetFinalPathNameByHandleW", L"", false, 0, 0, form, 0, h});
    if (g_active && g_active->final_path_fails && g_active->final_path_fails(form)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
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
        const std::wstring guid = std::wstring(MADE_UP_VOLUME) + dos.substr(6); // past "\\?\C:"
        if (guid.size() >= size) {
            return static_cast<DWORD>(guid.size() + 1);
        }
        guid.copy(out, guid.size());
        out[guid.size()] = L'\0';
        return static_cast<DWORD>(guid.size());
    }
    return g_saved.final_path_name(h, out, size, form);
}

BOOL WINAPI file_basics(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    const BOOL ok = g_saved.file_basics(h, info);
    if (ok && g_active) {
        info->dwFileAttributes |= g_active->extra_attributes;
    }
    return ok;
}

BOOL WINAPI volume_information(HANDLE h, LPWSTR volume, DWORD volume_size, LPDWORD serial,
                               LPDWORD longest, LPDWORD flags, LPWSTR name, DWORD name_size) {
    add(Call{"GetVolumeInformationByHandleW", L"", false, 0, 0, 0, 0, h});
    if (g_active && !g_active->volume_name.empty()) {
        if (flags) {
            *flags = g_active->volume_flags;
        }
        if (name && name_size > g_active->volume_name.size()) {
            g_active->volume_name.copy(name, g_active->volume_name.size());
            name[g_active->volume_name.size()] = L'\0';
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
    add(Call{"CloseHandle", L"", false, 0, 0, 0, 0, h});
    return g_saved.close_handle(h);
}

} // namespace

Recording::Recording() {
    g_saved = native::calls();
    g_active = this;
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
    t.volume_information = &volume_information;
    t.lock_file = &lock_file;
    t.unlock_file = &unlock_file;
    t.close_handle = &close_handle;
}

Recording::~Recording() {
    native::calls() = g_saved;
    g_active = nullptr;
}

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
