#pragma once

// A file system that hands every call to another one: the base of the stand-ins
// that change a few calls (injected failures, counts, stop points) and leave the
// rest to the real file system.

#include "platform/file_system.h"
#include "platform/folder_handle.h"

namespace mervak::platform {

class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& inner) noexcept : inner_(inner) {}

    std::size_t list(const path& dir, const ListingOptions& options) override {
        return inner_.list(dir, options);
    }
    bool status(const path& p, bool follow_symlinks, Status& out,
                std::error_code& ec) noexcept override {
        return inner_.status(p, follow_symlinks, out, ec);
    }
    path resolve(const path& p) override { return inner_.resolve(p); }
    std::string read_tail(const path& p, std::size_t n) override { return inner_.read_tail(p, n); }
    path executable_path() override { return inner_.executable_path(); }
    CreateResult write_new_file(const path& p, const void* data, std::size_t n,
                                std::error_code& ec) noexcept override {
        return inner_.write_new_file(p, data, n, ec);
    }
    bool create_directories(const path& dir, std::error_code& ec) noexcept override {
        return inner_.create_directories(dir, ec);
    }
    bool remove_file(const path& p, std::error_code& ec) noexcept override {
        return inner_.remove_file(p, ec);
    }
    bool remove_directory(const path& p, std::error_code& ec) noexcept override {
        return inner_.remove_directory(p, ec);
    }
    std::unique_ptr<AppendFile> open_append(const path& p, bool exclusive) override {
        return inner_.open_append(p, exclusive);
    }

    FolderHandle open_folder(const path& p, std::error_code& ec) noexcept override {
        return inner_.open_folder(p, ec);
    }
    FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                                std::error_code& ec) noexcept override {
        return inner_.open_folder_at(parent, relative, ec);
    }
    bool folder_status(const FolderHandle& dir, Status& out,
                       std::error_code& ec) noexcept override {
        return inner_.folder_status(dir, out, ec);
    }
    bool status_at(const FolderHandle& dir, const path& name, Status& out,
                   std::error_code& ec) noexcept override {
        return inner_.status_at(dir, name, out, ec);
    }
    bool make_folder_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override {
        return inner_.make_folder_at(dir, name, ec);
    }
    bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
                   const path& to_name, std::error_code& ec) noexcept override {
        return inner_.rename_at(from_dir, from_name, to_dir, to_name, ec);
    }
    bool remove_file_at(const FolderHandle& dir, const path& name,
                        std::error_code& ec) noexcept override {
        return inner_.remove_file_at(dir, name, ec);
    }
    bool remove_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec,
                          const LastCheck& may_go = {}) noexcept override {
        return inner_.remove_folder_at(dir, name, ec, may_go);
    }
    std::vector<DirEntry> list_folder(const FolderHandle& dir) override {
        return inner_.list_folder(dir);
    }
    CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                                   std::size_t n, std::error_code& ec) noexcept override {
        return inner_.write_new_file_at(dir, name, data, n, ec);
    }
    WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                             const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                             const StopTest& should_stop = {}) noexcept override {
        return inner_.copy_file_at(from_dir, from_name, to_dir, temp_name, ec, should_stop);
    }
    bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept override {
        return inner_.land_copy_at(copy, name, ec);
    }
    bool remove_unfinished_copy_at(const FolderHandle& dir, const path& name,
                                   std::error_code& ec) noexcept override {
        return inner_.remove_unfinished_copy_at(dir, name, ec);
    }
    bool copy_mark_at(const FolderHandle& dir, const path& name, CopyMark& out,
                      std::error_code& ec) noexcept override {
        return inner_.copy_mark_at(dir, name, out, ec);
    }
    bool volume_kind_at(const FolderHandle& dir, VolumeKind& out,
                        std::error_code& ec) noexcept override {
        return inner_.volume_kind_at(dir, out, ec);
    }
    bool same_volume_at(const FolderHandle& a, const FolderHandle& b, bool& out,
                        std::error_code& ec) noexcept override {
        return inner_.same_volume_at(a, b, out, ec);
    }

protected:
    FileSystem& inner() const noexcept { return inner_; }

private:
    FileSystem& inner_;
};

} // namespace mervak::platform
