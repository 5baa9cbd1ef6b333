#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace mervak::platform {

// A file opened for reading raw bytes; closed when destroyed, on every path.
class InputFile {
public:
    // Throws OsError when the file cannot be opened.
    explicit InputFile(const std::filesystem::path& p);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // One read request for up to `n` bytes; 0 at the end. Throws OsError.
    std::size_t read(void* buffer, std::size_t n);
    // Reads until `n` bytes or the end; fewer only when the file ended.
    std::size_t read_full(void* buffer, std::size_t n);
    // Tells the system the file will be read front to back.
    void hint_sequential();

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
};

} // namespace mervak::platform
