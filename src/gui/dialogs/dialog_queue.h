#pragma once

// Dialogs that open by themselves wait their turn. A dialog that a worker's
// result opens (a chooser, a failure's warning) must never open over one the
// user is answering: the key or click meant for that one would land on it.
// So it is handed here and opens once no modal dialog and no popup menu is up:
// at once when none is, else right after the last of them has closed, in the
// order they were handed over. Nothing polls: the wait wakes when a window hides.

#include <functional>

class QObject;

namespace mervak {

// True while the user has a modal dialog or a popup menu in front of them.
bool a_dialog_is_open();

// Runs `open` once no dialog is open (at once, before returning, when none is),
// and only while `context` exists. What `open` throws is logged, never passed on.
void open_when_no_dialog_is_open(QObject* context, std::function<void()> open);

} // namespace mervak
