#pragma once

// What the platform layer hands the NT and Win32 calls of its table
// (platform/windows_calls.h), recorded while a Recording lives, and a few
// answers made up where Wine has none of its own: a volume's kind, a file's
// content kept elsewhere, a final path that cannot be told in one form, and
// streams (kept as files of their own in a folder the test names).

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace recorded {

struct Call {
    std::string what;    // the call: "NtCreateFile", "CreateFileW", ...
    std::wstring name;   // its path or name (a rename: the new name)
    bool rooted = false; // NtCreateFile and renames: relative to a folder's handle
    unsigned long access = 0;
    unsigned long disposition = 0; // NtCreateFile, CreateFileW
    unsigned long options = 0;     // NtCreateFile's options, CreateFileW's flags, the lock's flags
    unsigned long object = 0;      // NtCreateFile: the OBJ_ attributes
    HANDLE handle = nullptr;       // locks, unlocks, closes, final paths, device controls
    // DeviceIoControl: its control code; a storage property query's property
    // and query type.
    unsigned long code = 0;
    unsigned long property = 0;
    unsigned long query = 0;
};

class Recording {
public:
    Recording();
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const std::vector<Call>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
    // The recorded calls named `what`.
    std::vector<Call> of(const std::string& what) const;

    // GetFinalPathNameByHandleW fails (ERROR_ACCESS_DENIED) for the forms it
    // names; a VOLUME_NAME_GUID form is answered with a made-up volume.
    std::function<bool(DWORD form)> final_path_fails;
    // GetFinalPathNameByHandleW past MAX_PATH as Windows answers it (Wine
    // fails there): the length it needs when the buffer is too short, else the
    // path from the file's name within its volume on drive C:.
    bool final_paths_as_windows = false;
    // The answer of GetVolumeInformationByHandleW, where set.
    std::wstring volume_name;
    DWORD volume_flags = 0;
    // Added to the attributes of every answer that tells them (a file's, an
    // entry's of a listing, a path's).
    DWORD extra_attributes = 0;
    // Where set, a file's streams (":name" opened relative to it) are files
    // in this folder, which keep a stream's own rules: a read-only file's
    // streams are neither written nor removed.
    std::filesystem::path stream_folder;
    // The upper half that every 128-bit file ID told carries (Wine's are 0).
    std::uint64_t id_high = 0;
    // OR'ed into the lower half of every 128-bit file ID told, and into every
    // 64-bit file index, so that a mark's text runs to its longest and an
    // index passes 32 bits.
    std::uint64_t id_low_bits = 0;
    // Where not 0, the creation time every FileBasicInfo answer tells (Wine
    // tells the write time where the disk keeps no birth time).
    LONGLONG born_at = 0;
    // FileIdInfo refused, as FAT and older shares refuse it: the 64-bit index.
    bool no_file_id_info = false;
    // The size of extended attributes that every listed entry without a
    // reparse point carries (the field where a reparse point's tag stands).
    DWORD listing_ea_size = 0;
    // Final paths told from the path each handle was opened by, as Windows
    // tells them for a path without links (Wine drops a trailing dot or space).
    bool final_paths_as_opened = false;
    // The shell answers no known folder.
    bool no_known_folders = false;
    // Opens of these whole paths (their long form) refused: access denied.
    std::vector<std::wstring> denied;

    // A network share standing for a local folder, answered as Windows
    // answers one (Wine maps a share to a drive): paths under `unc`
    // ("\\server\share", in any of its forms) reach `local`; final paths and
    // names within the volume are told in the share's form, which has no
    // volume GUID; its device is remote and its file system the server's.
    struct Share {
        std::wstring unc;
        std::filesystem::path local;
        std::wstring file_system = L"NTFS";
        DWORD flags = FILE_NAMED_STREAMS | FILE_PERSISTENT_ACLS | FILE_CASE_PRESERVED_NAMES;
        // A rename relative to a folder's handle refused (STATUS_INVALID_PARAMETER).
        bool refuses_rooted_renames = false;
    };
    std::optional<Share> share;

    // Entries of these names (a link, a junction: Wine makes neither) are
    // reparse points of the tag given, in every answer that tells attributes.
    std::map<std::wstring, DWORD> reparse_names;
    std::map<HANDLE, DWORD> reparse_handles;

    // The path each handle was opened by, for final_paths_as_opened.
    std::map<HANDLE, std::wstring> opened_by;

    // IOCTL_STORAGE_QUERY_PROPERTY for a device's seek penalty, answered as a
    // device answers it where set (Wine's devices answer no such query).
    struct SeekPenalty {
        bool answers = true; // false: refused with `error` (a USB bridge)
        DWORD error = ERROR_INVALID_FUNCTION;
        bool incurs = false;                                 // IncursSeekPenalty
        DWORD size = sizeof(DEVICE_SEEK_PENALTY_DESCRIPTOR); // bytes of the answer filled in
    };
    std::optional<SeekPenalty> seek_penalty;
    // GetVolumePathNameW of a path on a share answered with the share's root,
    // as Windows answers it (Wine may tell the drive it maps the share to).
    bool share_volume_paths_as_windows = false;

    // FSCTL_GET_RETRIEVAL_POINTERS answered, where set, for the files opened by
    // a name whose last part is a key here, as NTFS answers it (Wine's file
    // systems tell no clusters): the first extent's cluster (-1: a run that
    // has none, as a sparse file's hole), the extents the file has (0: none,
    // its content kept in its record; more than fit: ERROR_MORE_DATA), or a
    // refusal (a file system that keeps no clusters).
    struct Extents {
        LONGLONG first_lcn = 0;
        DWORD count = 1;
        bool refused = false;
    };
    std::map<std::wstring, Extents> extents;
    // The name each handle was opened by, while `extents` is set.
    std::map<HANDLE, std::wstring> named_handles;

    std::vector<Call> calls_;
};

// The made-up volume of a VOLUME_NAME_GUID answer.
inline const wchar_t* const MADE_UP_VOLUME = L"\\\\?\\Volume{0b0e1c2d-3e4f-5061-7283-94a5b6c7d8e9}";

} // namespace recorded
