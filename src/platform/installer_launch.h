#pragma once

// Starting a downloaded installer through the system's shell, and holding the
// file while it is checked a last time and started.

#include "platform/input_file.h"
#include "platform/os_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace mervak::platform {

class ShellLauncher {
public:
    virtual ~ShellLauncher() = default;
    // Whether this system can start a file through its shell at all.
    virtual bool available() noexcept = 0;
    // Asks the shell to open `file` with its default action, with no arguments,
    // no working folder and no verb of our own; does not wait for what it starts.
    // False with `ec` set when the shell refuses.
    virtual bool open_file(const std::filesystem::path& file, std::error_code& ec) noexcept = 0;
};

// The process-wide launcher: the real one unless a test put a fake in place.
ShellLauncher& shell_launcher();
// Installs `replacement` (not owned) until called again with nullptr.
void set_shell_launcher_for_testing(ShellLauncher* replacement);
ShellLauncher& native_shell_launcher();

// A regular file opened for reading (a link in its place is refused, never
// followed). On Windows nobody may write, rename or delete it while it is held.
class HeldFile : public InputFile {
public:
    // Throws OsError when the file cannot be opened or is no regular file.
    explicit HeldFile(const std::filesystem::path& p)
        : InputFile(p, Opening{.follow_links = false, .exclusive = true}) {}
};

} // namespace mervak::platform
