/*
 * Makes a download's output file by clearing its name and then creating it exclusively, picks the
 * storage in use, and tells a full disk from other failures. Both create calls accept a name that
 * was already free and throw on any other failure to remove. The storage in use sits behind an
 * atomic pointer, where null means the platform's own.
 */
#include "platform/download_storage.h"

#include "platform/folder_handle.h"

#include <atomic>
#include <cerrno>
#include <string>

namespace mervak::platform {

namespace {

std::atomic<DownloadStorage*> g_replacement{nullptr};

#ifndef _WIN32
class WindowsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return "Windows error " + std::to_string(code); }
};
#endif

} // namespace

std::unique_ptr<AppendFile> DownloadStorage::create_output(const std::filesystem::path& p) {
    std::error_code ec;
    if (!fs().remove_file(p, ec) && !is_missing_path_error(ec)) {
        throw OsError(ec, p);
    }
    // Exclusive, so that something put at the path after the removal makes this open fail instead
    // of being appended to.
    return fs().open_append(p, true);
}

std::unique_ptr<AppendFile> DownloadStorage::create_output_at(const FolderHandle& dir,
                                                              const std::filesystem::path& name) {
    std::error_code ec;
    if (!fs().remove_file_at(dir, name, ec) && !is_missing_path_error(ec)) {
        throw OsError(ec, dir.shown_path() / name);
    }
    return new_output_file_at(dir, name);
}

DownloadStorage& download_storage() {
    DownloadStorage* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_download_storage();
}

void set_download_storage_for_testing(DownloadStorage* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

const std::error_category& windows_error_category() noexcept {
#ifdef _WIN32
    return std::system_category();
#else
    static const WindowsErrorCategory category;
    return category;
#endif
}

// The category is compared before the number, because one number means different things in each:
// 112 is a full disk as a Windows code, but EHOSTDOWN among Linux errno values.
bool is_out_of_space(const std::error_code& ec) noexcept {
    if (ec.category() == windows_error_category() && ec.value() == WINERROR_DISK_FULL) {
        return true;
    }
    if (ec.category() == std::generic_category()) {
        return ec.value() == ENOSPC;
    }
#ifndef _WIN32
    // POSIX system errors are errno values.
    if (ec.category() == std::system_category()) {
        return ec.value() == ENOSPC;
    }
#endif
    return false;
}

} // namespace mervak::platform
