#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace mervak {

// An operating-system failure on one path: the error code, the path it names and
// the system's own text for the code.
class OsError : public std::system_error {
public:
    OsError(std::error_code code, std::filesystem::path path)
        : std::system_error(code), path_(std::move(path)),
          description_("[Errno " + std::to_string(code.value()) + "] " + code.message() + ": '" +
                       path_.string() + "'") {}
    OsError(int errno_value, std::filesystem::path path)
        : OsError(std::error_code(errno_value, std::system_category()), std::move(path)) {}

    const char* what() const noexcept override { return description_.c_str(); }
    const std::filesystem::path& path() const noexcept { return path_; }
    // The system's error text alone, e.g. "No such file or directory".
    std::string os_text() const { return code().message(); }
    // Errno, text and path together.
    const std::string& full_description() const noexcept { return description_; }

private:
    std::filesystem::path path_;
    std::string description_;
};

// Whether `ec` says that the process (or the whole system) may open no more
// files: every act that follows would fail alike, so a run stops there.
inline bool is_out_of_open_files(const std::error_code& ec) noexcept {
    return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

// Why a run stops for want of open files, as the user reads it.
inline constexpr const char* TOO_FEW_OPEN_FILES =
    "The system lets Mervak open too few files at once for this run (raise the open-file limit "
    "and run it again).";

// What a walk, a read or a note meets when the system lets the process open no
// more files: it ends the run with that reason rather than count a folder
// unopened or a file unreadable, which every one after it would be too.
class OutOfOpenFiles : public OsError {
public:
    OutOfOpenFiles(std::error_code code, std::filesystem::path path)
        : OsError(code, std::move(path)) {}
    const char* what() const noexcept override { return TOO_FEW_OPEN_FILES; }
};

} // namespace mervak
