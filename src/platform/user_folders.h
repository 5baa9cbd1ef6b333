#pragma once

// The per-user folders where Mervak keeps what it writes. On Windows these are
// the roaming and local application-data folders; on Linux the XDG data and
// state folders, unless APPDATA / LOCALAPPDATA name others. Nothing else reads
// these variables. The folders are not created here.

#include <filesystem>

namespace mervak::platform {

// The folder "Mervak" that holds the move history: APPDATA (else
// home\AppData\Roaming) on Windows; APPDATA if set, else $XDG_DATA_HOME (else
// ~/.local/share) on Linux.
std::filesystem::path user_data_folder();

// The folder "Mervak" that holds the log and the downloaded updates:
// LOCALAPPDATA (else home\AppData\Local) on Windows; LOCALAPPDATA if set, else
// $XDG_STATE_HOME (else ~/.local/state) on Linux.
std::filesystem::path user_state_folder();

} // namespace mervak::platform
