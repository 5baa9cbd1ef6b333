#pragma once

#include <QString>

namespace mervak {

// Every build that ships runs as its packaged executable; there is no separate
// development mode, the build lays the data files beside the executable.
bool is_frozen();

// The folder of the running executable, where the theme, icon and key folders lie.
QString app_base_dir();

} // namespace mervak
