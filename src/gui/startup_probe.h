#pragma once

// A measuring aid for the start-up benchmark and the program's own test: with
// MERVAK_STARTUP_PROBE set, the program prints one line on the standard output
// once its window has first been painted, "Mervak first paint: <ms> ms" (the
// time since main() began). With the value "close" it then closes the
// window the way a user does, through the close guard. Unset, nothing happens.

#include <QElapsedTimer>

class QWidget;

namespace mervak {

inline constexpr char STARTUP_PROBE_VARIABLE[] = "MERVAK_STARTUP_PROBE";
inline constexpr char STARTUP_PROBE_CLOSE[] = "close";

// Watches `window` when the variable asks for it; `since` runs from the start
// of main().
void install_startup_probe(QWidget* window, const QElapsedTimer& since);

} // namespace mervak
