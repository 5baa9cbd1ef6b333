#pragma once

// Locks that the kernel holds for an open file or folder and lets go when the
// holder closes it or its process ends, however it ends (a kill, a crash, a
// power cut). What a lock file holds never matters: an empty, torn or foreign
// one is just a file to open.
//
// Linux: flock on the descriptor. A folder is locked through a descriptor of
// the folder itself; nothing is written into it. Two descriptors of one file
// conflict like two processes, also inside one process.
// Windows: LockFileEx on byte 0 of a lock file. A folder is locked through a
// file named after the folder's identity (volume serial and file ID) in the
// machine's own lock folder, %ProgramData%\Mervak\locks, so that every user of
// the machine meets the same lock; two handles conflict inside one process too.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace mervak::platform {

enum class LockMode { Shared, Exclusive };

// Which folder (or file) it is, whatever path reached it: the device (the
// volume serial on Windows) and the inode (the file ID; its upper half only
// for the 128-bit IDs of Windows).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inode_high = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity a lock of the open folder or file `native` (a descriptor on
// Linux, a HANDLE on Windows) goes by, to tell whether a folder held open is one
// locked by path. None when it cannot be read.
std::optional<FileIdentity> lock_identity_of(std::intptr_t native) noexcept;

// The absolute path of the folder `folder` with every link (and, on Windows,
// every junction) on the way followed, as KernelLock::open_folder wants it. On
// Windows the path the system gives the opened folder, so that a junction in the
// chosen path leads where it leads on Linux. Empty on failure, with `ec` set.
std::filesystem::path resolved_lock_path(const std::filesystem::path& folder,
                                         std::error_code& ec) noexcept;

class KernelLock {
public:
    enum class Result {
        Taken,       // held now in the mode asked for
        Busy,        // another holder's lock is in the way
        Unsupported, // the file system keeps no such locks
        Failed,      // anything else: `ec` says what
    };

    // The folder at `folder` itself, not yet locked. The path must be absolute
    // and resolved: a link on any part of it fails (ELOOP), and so does anything
    // that is no folder (ENOTDIR). None on failure, with `ec` set.
    static std::unique_ptr<KernelLock> open_folder(const std::filesystem::path& folder,
                                                   std::error_code& ec) noexcept;
    // The lock file at `file`, created when missing (a link there is refused),
    // not yet locked. None on failure, with `ec` set.
    static std::unique_ptr<KernelLock> open_file(const std::filesystem::path& file,
                                                 std::error_code& ec) noexcept;

    // Lets go of the lock and closes what was opened.
    ~KernelLock();
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;

    // Takes the lock in `mode` without waiting. A shared lock held here becomes
    // exclusive (not in one step: on Busy it may be lost); an exclusive one
    // stays as it is.
    Result lock(LockMode mode, std::error_code& ec) noexcept;
    // The mode held; none before a lock was taken.
    std::optional<LockMode> mode() const noexcept { return mode_; }
    const FileIdentity& identity() const noexcept { return identity_; }

private:
    KernelLock(std::intptr_t handle, FileIdentity identity, bool folder) noexcept
        : handle_(handle), identity_(identity), folder_(folder) {}

    // The opened file or folder (a descriptor on Linux, a HANDLE on Windows).
    std::intptr_t handle_;
    // Windows: the lock file of a folder, opened when it is first locked.
    std::intptr_t lock_handle_ = -1;
    FileIdentity identity_;
    bool folder_;
    std::optional<LockMode> mode_;
};

} // namespace mervak::platform
