// The Linux side of the per-user folders: the XDG base folders.
#include "platform/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace mervak::platform {

namespace {

using std::filesystem::path;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

path home_folder() {
    if (const std::string home = variable("HOME"); !home.empty()) {
        return path(home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return path(found->pw_dir);
    }
    return path("/");
}

// `windows_variable` when set (the tests and the Windows layout use it), else the
// XDG variable when it names an absolute folder (a relative one is to be ignored),
// else the XDG default below the home folder.
path mervak_folder(const char* windows_variable, const char* xdg_variable, const char* fallback) {
    if (const std::string given = variable(windows_variable); !given.empty()) {
        return path(given) / "Mervak";
    }
    if (const std::string xdg = variable(xdg_variable); !xdg.empty() && path(xdg).is_absolute()) {
        return path(xdg) / "Mervak";
    }
    return home_folder() / fallback / "Mervak";
}

} // namespace

std::filesystem::path user_data_folder() {
    return mervak_folder("APPDATA", "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path user_state_folder() {
    return mervak_folder("LOCALAPPDATA", "XDG_STATE_HOME", ".local/state");
}

} // namespace mervak::platform
