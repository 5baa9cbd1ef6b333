#pragma once

// Settings of the user's desktop that the interface follows, and handing links,
// folders and files to the desktop's own handlers.

#include <functional>
#include <optional>
#include <string>

namespace mervak::platform {

// The system's "show animations" setting (Windows: client-area animation).
// None when the system could not be asked. Platforms without such a setting
// answer true: animations are welcome there.
std::optional<bool> client_area_animation();

// Hands `target` (UTF-8: a web address, a mail link, or the absolute path of a
// local folder or file) to the user's default handler for it; true when a handler
// took it. It never goes through a shell: the text reaches the handler whole, as
// one argument. Goes to the installed link handler (below).
bool open_link(const std::string& target);

// The system's own handler: ShellExecuteW on Windows, the desktop's opener
// (xdg-open, started detached) elsewhere.
bool system_open_link(const std::string& target);

using LinkHandler = std::function<bool(const std::string& target)>;

// Installs the handler that open_link uses (tests record what would be opened);
// an empty handler puts the system's back. Returns the one it replaced (empty
// while the system's was in use). GUI thread only.
LinkHandler replace_link_handler(LinkHandler handler);

} // namespace mervak::platform
