// Compiled into every widget test program itself, not into a library the
// linker may leave out: each starts its application as the program does, with
// the held-key watcher seeing every key event from the first one on.

#include "gui/dialogs/held_keys.h"

#include <QCoreApplication>

namespace {

void start_like_the_application() {
    mervak::watch_held_keys(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start_like_the_application)
