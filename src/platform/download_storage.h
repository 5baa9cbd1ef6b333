#pragma once

// Where a download lands: the free space of a volume and a new file written in
// pieces. Behind one interface so that tests can fill a disk or shrink it.

#include "platform/file_system.h"
#include "platform/os_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace mervak::platform {

class DownloadStorage {
public:
    virtual ~DownloadStorage() = default;

    // The bytes this user may still write on the volume that holds `folder`.
    // False with `ec` set when the system cannot tell.
    virtual bool free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                            std::error_code& ec) noexcept = 0;

    // A new, empty file at `p`, written through the file-system layer. Whatever
    // file or link stood there is removed first (never followed), so the bytes
    // can only land in this new file. Throws OsError.
    virtual std::unique_ptr<AppendFile> create_output(const std::filesystem::path& p);

    // The same, as the entry `name` of the held folder `dir`: made there and
    // nowhere else, whatever was renamed or linked on the folder's path since it
    // was opened. A file or link at the name is removed first (never followed);
    // a folder there fails. Throws OsError.
    virtual std::unique_ptr<AppendFile> create_output_at(const FolderHandle& dir,
                                                         const std::filesystem::path& name);
};

// A new, empty file `name` made exclusively in the held folder `dir` (never
// through a link), open for appending. Throws OsError.
std::unique_ptr<AppendFile> new_output_file_at(const FolderHandle& dir,
                                               const std::filesystem::path& name);

// The process-wide storage: the real one unless a test put a fake in place.
DownloadStorage& download_storage();
// Installs `replacement` (not owned) until called again with nullptr.
void set_download_storage_for_testing(DownloadStorage* replacement);
DownloadStorage& native_download_storage();

// Windows' own code for a full disk (ERROR_DISK_FULL).
inline constexpr int WINERROR_DISK_FULL = 112;

// The category of Windows error codes: the system's own on Windows, a stand-in
// elsewhere so that Windows failures can be told apart everywhere.
const std::error_category& windows_error_category() noexcept;

// True when the failure means the disk is full: the POSIX ENOSPC, or the
// Windows code WINERROR_DISK_FULL.
bool is_out_of_space(const std::error_code& ec) noexcept;

} // namespace mervak::platform
