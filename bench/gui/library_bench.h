#pragma once

// mervak-bench-gui library: a large photo library made on disk by the bench, worked
// through the real Analyze Duplicates, Move Duplicates and Copy Unique Files tabs
// and the folder picker, with the longest stall of the window thread for each step.

#include <QStringList>

namespace mervak::bench {

// The usage line of the command.
extern const char LIBRARY_USAGE[];

// Runs the command on its arguments (after "library"); prints one JSON object.
int library_command(QStringList args);

} // namespace mervak::bench
