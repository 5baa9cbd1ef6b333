#pragma once

#include <QString>

#ifndef MERVAK_PACKAGED
#define MERVAK_PACKAGED 0
#endif

namespace mervak {

// Whether this is the packaged program (a build configured with MERVAK_PACKAGED
// on) rather than a development build. Both kinds lay the data files beside the
// executable, so the program folder below is the same for both.
constexpr bool is_frozen() {
    return MERVAK_PACKAGED != 0;
}

// The folder of the running executable, where the theme, icon and key folders lie.
QString app_base_dir();

} // namespace mervak
