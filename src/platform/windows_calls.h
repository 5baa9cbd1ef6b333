#pragma once

// The NT and Win32 calls that the Windows side makes on files, folders and
// locks (and the shell's known folders), through one table of the real functions. Tests put
// recorders in its place to see the flags and path forms each call receives, which no file system
// shows on its own (a flag that keeps a link from being followed changes nothing where there is no
// link).

// Windows only: elsewhere this header is empty.
#ifdef _WIN32

#include <windows.h>
#include <winternl.h>

#include <shlobj.h>

namespace mervak::platform::windows_calls {

struct Table {
    decltype(&::NtCreateFile) nt_create_file = &::NtCreateFile;
    decltype(&::NtSetInformationFile) nt_set_information_file = &::NtSetInformationFile;
    decltype(&::NtQueryVolumeInformationFile) nt_query_volume_information =
        &::NtQueryVolumeInformationFile;
    decltype(&::CreateFileW) create_file = &::CreateFileW;
    decltype(&::MoveFileExW) move_file = &::MoveFileExW;
    decltype(&::GetFileAttributesW) get_file_attributes = &::GetFileAttributesW;
    decltype(&::CreateDirectoryW) create_directory = &::CreateDirectoryW;
    decltype(&::DeleteFileW) delete_file = &::DeleteFileW;
    decltype(&::RemoveDirectoryW) remove_directory = &::RemoveDirectoryW;
    decltype(&::GetFinalPathNameByHandleW) final_path_name = &::GetFinalPathNameByHandleW;
    decltype(&::GetFileInformationByHandle) file_basics = &::GetFileInformationByHandle;
    decltype(&::GetFileInformationByHandleEx) file_information = &::GetFileInformationByHandleEx;
    decltype(&::GetVolumeInformationByHandleW) volume_information =
        &::GetVolumeInformationByHandleW;
    decltype(&::LockFileEx) lock_file = &::LockFileEx;
    decltype(&::UnlockFileEx) unlock_file = &::UnlockFileEx;
    decltype(&::CloseHandle) close_handle = &::CloseHandle;
    decltype(&::SHGetKnownFolderPath) known_folder_path = &::SHGetKnownFolderPath;
};

// The table in use; tests change its entries and put them back.
inline Table& calls() noexcept {
    static Table table;
    return table;
}

} // namespace mervak::platform::windows_calls

#endif // _WIN32
