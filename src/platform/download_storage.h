#pragma once

// Where a download lands: the free space of a volume and a new file written in
// pieces. Behind one interface so that tests can fill a disk or shrink it.

#include "platform/os_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace mervak::platform {

// A file being written. Every write goes to the system at once.
class OutputFile {
public:
    virtual ~OutputFile() = default; // closes without reporting
    // Writes every byte or throws OsError (a full disk among the failures).
    virtual void write(const char* bytes, std::size_t n) = 0;
    // Closes the file; a failure to close throws OsError. Safe to call twice.
    virtual void close() = 0;
};

class DownloadStorage {
public:
    virtual ~DownloadStorage() = default;

    // The bytes this user may still write on the volume that holds `folder`.
    // False with `ec` set when the system cannot tell.
    virtual bool free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                            std::error_code& ec) noexcept = 0;

    // A new, empty file at `p`. Whatever file or link stood there is removed first
    // (never followed), so the bytes can only land in this new file. Throws OsError.
    virtual std::unique_ptr<OutputFile> create_output(const std::filesystem::path& p) = 0;
};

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
