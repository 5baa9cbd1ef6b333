#pragma once

// What the native file systems share: the calls on held folders are the
// system's own answer (folder_calls, folder_handle.h) on every platform, so
// each native file system takes them from here instead of forwarding them itself.

#include "platform/file_system.h"

namespace mervak::platform {

class NativeFolderCalls : public FileSystem {
public:
    FolderHandle open_folder(const path& p, std::error_code& ec) noexcept override;
    FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                                std::error_code& ec) noexcept override;
    bool folder_status(const FolderHandle& dir, Status& out, std::error_code& ec) noexcept override;
    bool status_at(const FolderHandle& dir, const path& name, Status& out,
                   std::error_code& ec) noexcept override;
    bool make_folder_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override;
    bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
                   const path& to_name, std::error_code& ec) noexcept override;
    bool remove_file_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override;
    bool remove_folder_at(const FolderHandle& dir, const path& name,
                          std::error_code& ec) noexcept override;
    std::vector<DirEntry> list_folder(const FolderHandle& dir) override;
    CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                                   std::size_t n, std::error_code& ec) noexcept override;
    WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                             const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                             const StopTest& should_stop) noexcept override;
    bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept override;
};

} // namespace mervak::platform
