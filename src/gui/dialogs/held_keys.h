#pragma once

// A key held down answers nothing the user has not seen. Under X a held key
// comes as release + press pairs that the toolkit flags as repeats only
// sometimes, so a repeat is told by the server's time stamps as well as by the
// flag. One application-wide watcher keeps every key's last event and guards
// every dialog and menu while it is shown: there a key that would answer it
// (Return, Enter or Escape; Space on a button) answers only when it went down
// since the showing and was no repeat. Text typed into a field is never held
// back.

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <optional>

class QCoreApplication;
class QWidget;

namespace mervak {

// What the watcher knows of one key event, for judging a press.
struct KeyStroke {
    bool press = true;
    int key = 0;
    // The window system's time stamp in milliseconds; 0 when none was given.
    quint64 time = 0;
    bool flagged_repeat = false;
};

// The judge of presses, one per application; kept apart from the widgets so
// that its rule reads on its own.
class KeyRepeatJudge {
public:
    // `interval_ms`: a press that follows its key's last event within it is a
    // repeat (the keyboard's auto-repeat interval).
    explicit KeyRepeatJudge(int interval_ms = 0) : interval_ms_(interval_ms) {}

    // True when `stroke`, a press, is part of a key held down: flagged as a
    // repeat, or, where time stamps are known, the press of a release + press
    // pair (its key's release at the same or the adjacent millisecond), a press
    // of a key already down (within a repeat delay of its press), or within the
    // repeat interval of its key's last event. A key whose release was seen
    // only elsewhere (`released_elsewhere`) is up from that release on. A
    // release answers false. Each event is judged once: a later delivery of the
    // same event (the shortcut check, then each widget up the chain) gets the
    // same answer.
    bool is_repeat(const KeyStroke& stroke);

    // The window system sent `key`'s release at `time` to a window that could
    // not take it (one under a modal dialog), so it never came as an event.
    // Told as the window system hands it over, maybe before the events that
    // came before it are judged.
    void released_elsewhere(int key, quint64 time);

    // Every key counts as up: the application lost the keyboard, and the
    // releases of keys held then go to another program.
    void forget_keys_down();

private:
    struct Seen {
        KeyStroke stroke;
        bool repeat = false;
    };
    // The latest release of `key` seen elsewhere after `after` (its press: a
    // held key's release at that moment came before it) and up to `until`.
    std::optional<quint64> release_elsewhere(int key, quint64 after, quint64 until) const;

    // Each key's last event and what it was judged.
    QHash<int, Seen> last_;
    // Each key's latest releases seen elsewhere, oldest first.
    QHash<int, QList<quint64>> elsewhere_;
    int interval_ms_;
};

// Installs the watcher on `app` once (it is owned by the application): the
// program's start does it before any window is made, so that no key event goes
// unseen. Calling it again does nothing.
void watch_held_keys(QCoreApplication* app);

// The keys that are down now answer nothing in `window` (a dialog or a menu)
// until pressed again, as at a new showing, and its buttons held down by them
// come up without a click: a dialog calls it when its view changes under the
// keyboard (new buttons, a new default, a question reworded).
void forget_keys_down(QWidget* window);

} // namespace mervak
