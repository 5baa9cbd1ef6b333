#pragma once

// The per-user folders that Mervak keeps its own files in. This unit is the one
// place that reads the environment variables naming them.

#include "platform/path_rules.h"

#include <QString>

#include <functional>

namespace mervak::platform {

// Reads one environment variable; an unset one gives an empty text.
using EnvironmentLookup = std::function<QString(const char* name)>;

// The local application-data folder (log file, downloaded installers):
// LOCALAPPDATA when it is set and not empty. Otherwise, on Windows, the folder
// "Local" in the folder "AppData" of the home folder; elsewhere the user's state
// folder: XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
// Read afresh on every call; nothing is created.
QString local_app_data_dir();

// The same rule over a given environment, home folder and path style, so both
// platforms' answers can be checked anywhere.
QString local_app_data_dir_for(const EnvironmentLookup& env, const QString& home, PathStyle style);

} // namespace mervak::platform
