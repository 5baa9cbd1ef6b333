#pragma once

// What the native file systems share: the calls on held folders are the
// system's own answer (folder_calls) on every platform, so each native file
// system takes them from here instead of forwarding them itself.

#include "platform/file_system.h"
#include "platform/folder_handle.h"

namespace mervak::platform {

class NativeFolderCalls : public FileSystem {
public:
    FolderHandle open_folder(const path& p, std::error_code& ec) noexcept override {
        return folder_calls::open_folder(p, ec);
    }
    FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                                std::error_code& ec) noexcept override {
        return folder_calls::open_folder_at(parent, relative, ec);
    }
    bool folder_status(const FolderHandle& dir, Status& out,
                       std::error_code& ec) noexcept override {
        return folder_calls::folder_status(dir, out, ec);
    }
    bool status_at(const FolderHandle& dir, const path& name, Status& out,
                   std::error_code& ec) noexcept override {
        return folder_calls::status_at(dir, name, out, ec);
    }
    bool make_folder_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override {
        return folder_calls::make_folder_at(dir, name, ec);
    }
    bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
                   const path& to_name, std::error_code& ec) noexcept override {
        return folder_calls::rename_at(from_dir, from_name, to_dir, to_name, ec);
    }
    bool remove_file_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override {
        return folder_calls::remove_file_at(dir, name, ec);
    }
    bool remove_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec,
                          const LastCheck& may_go = {}) noexcept override {
        bool go = true;
        try {
            go = !may_go || may_go();
        } catch (...) {
            go = false; // a check that could not be made says no
        }
        if (!go) {
            ec = std::make_error_code(std::errc::resource_unavailable_try_again);
            return false;
        }
        return folder_calls::remove_folder_at(dir, name, ec);
    }
    std::vector<DirEntry> list_folder(const FolderHandle& dir) override {
        return folder_calls::list_folder(dir);
    }
    CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                                   std::size_t n, std::error_code& ec) noexcept override {
        return folder_calls::write_new_file_at(dir, name, data, n, ec);
    }
    WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                             const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                             const StopTest& should_stop) noexcept override {
        return folder_calls::copy_file_at(from_dir, from_name, to_dir, temp_name, ec, should_stop);
    }
    bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept override {
        return folder_calls::land_copy_at(copy, name, ec);
    }
};

} // namespace mervak::platform
