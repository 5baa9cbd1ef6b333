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

// What the process does once a run has let go of most of its memory at once: a
// decision for the whole process, so the application makes it (the program and
// the bench hand the heap's free pages back to the system), not the run. Nothing
// until one is set; set before any run starts.
void set_memory_let_go_handler(void (*handler)());
// A run's call once it has let go of most of its memory.
void memory_let_go();

} // namespace mervak
