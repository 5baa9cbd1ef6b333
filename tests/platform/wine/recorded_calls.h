#pragma once

// What the platform layer hands the NT and Win32 calls of its table
// (platform/windows_calls.h), recorded while a Recording lives, and a few
// answers made up where Wine has none of its own: a volume's kind, a file's
// content kept elsewhere, a final path that cannot be told in one form, and
// streams (kept as files of their own in a folder the test names).

#include <windows.h>

#include <filesystem>
#include <functional>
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
    HANDLE handle = nullptr;       // locks, unlocks, closes, final paths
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
    // The answer of GetVolumeInformationByHandleW, where set.
    std::wstring volume_name;
    DWORD volume_flags = 0;
    // Added to the attributes that GetFileInformationByHandle tells.
    DWORD extra_attributes = 0;
    // Where set, a file's streams (":name" opened relative to it) are files
    // in this folder.
    std::filesystem::path stream_folder;

    std::vector<Call> calls_;
};

// The made-up volume of a VOLUME_NAME_GUID answer.
inline const wchar_t* const MADE_UP_VOLUME = L"\\\\?\\Volume{0b0e1c2d-3e4f-5061-7283-94a5b6c7d8e9}";

} // namespace recorded
