#pragma once

// Keys as a keyboard sends them, each to where a key pressed at that moment
// lands: a press, repeats while the key is held (a release and a press, both
// flagged as repeats), then the release. And keys with the window system's time
// stamps, as an X server sends them: a held key's repeats as release + press
// pairs of one time stamp that the toolkit flags only sometimes, and releases
// that went to a window under a modal dialog, which only the native event
// filters see.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QByteArray>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWidget>

#include <array>
#include <cstring>

namespace mervak::test {

// Where a key the user presses lands: in an open popup menu, at its focus
// widget when it has one; else in the topmost dialog (the one the window system puts in front and
// gives the keyboard), at its focus widget; without either, at the focus widget or the active
// window.
inline QWidget* where_keys_land() {
    QWidget* focus = QApplication::focusWidget();
    if (QWidget* popup = QApplication::activePopupWidget()) {
        // A field in the popup (a menu's filter) takes the keys itself.
        return focus != nullptr && focus->window() == popup ? focus : popup;
    }
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr) {
        return focus != nullptr ? focus : QApplication::activeWindow();
    }
    return focus != nullptr && focus->window() == top ? focus : top;
}

// One key event where keys land now; none while no window of the program has
// the keyboard (the key goes to another program).
inline void send_key(bool press, Qt::Key key, Qt::KeyboardModifiers modifiers, bool repeat);

inline QString key_text(Qt::Key key) {
    const char ascii = QTest::keyToAscii(key);
    return ascii != 0 ? QString(QChar::fromLatin1(ascii)) : QString();
}

inline void send_key(bool press, Qt::Key key, Qt::KeyboardModifiers modifiers, bool repeat) {
    if (QWidget* to = where_keys_land()) {
        QTest::simulateEvent(to, press, key, modifiers, key_text(key), repeat);
    }
}

// The key goes down: a press that is no repeat.
inline void press_key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send_key(true, key, modifiers, false);
}

// `times` repeats of a key held down.
inline void repeat_key(Qt::Key key, int times, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (int i = 0; i < times; ++i) {
        send_key(false, key, modifiers, true);
        send_key(true, key, modifiers, true);
    }
}

// The key comes up.
inline void release_key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send_key(false, key, modifiers, false);
}

// The key code an X server with a US keyboard gives `key` (what the toolkit
// reports as a key event's native scan code); 0 for a key the tests do not use.
inline quint32 x_key_code(Qt::Key key) {
    switch (key) {
    case Qt::Key_Escape:
        return 9;
    case Qt::Key_Backspace:
        return 22;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 23;
    case Qt::Key_Y:
        return 29;
    case Qt::Key_Return:
        return 36;
    case Qt::Key_A:
        return 38;
    case Qt::Key_L:
        return 46;
    case Qt::Key_B:
        return 56;
    case Qt::Key_Space:
        return 65;
    case Qt::Key_Enter:
        return 104;
    default:
        return 0;
    }
}

// One key event with the time stamp `time` (milliseconds), flagged as a repeat
// or not, delivered as the toolkit delivers a window system's event: the
// shortcut check first for a press, then the widget where keys land. It carries
// the key's X key code (`x_key_code` unless `native_code` is given), as the
// toolkit's events on X do.
inline void send_stamped_key(bool press, Qt::Key key, quint64 time, bool flagged,
                             Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                             quint32 native_code = 0) {
    QWidget* to = where_keys_land();
    if (to == nullptr) {
        return;
    }
    const QString text = key_text(key);
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers,
                    native_code != 0 ? native_code : x_key_code(key), 0, 0, text, flagged);
    event.setTimestamp(time);
    QSpontaneKeyEvent::setSpontaneous(&event);
    if (press && qt_sendShortcutOverrideEvent(to, ulong(time), key, modifiers, text, flagged)) {
        return;
    }
    qApp->notify(to, &event);
}

// The release of `key` at `time` as an X server sends it to a window the
// toolkit gives no key events to (one under a modal dialog): it reaches the
// native event filters only, as the raw event (with `native_code` for the
// key's code when given).
inline void send_release_elsewhere(Qt::Key key, quint64 time, quint32 native_code = 0) {
    std::array<unsigned char, 32> event{};
    event[0] = 3; // KeyRelease
    event[1] = static_cast<unsigned char>(native_code != 0 ? native_code : x_key_code(key));
    const auto stamp = static_cast<quint32>(time);
    std::memcpy(event.data() + 4, &stamp, sizeof stamp);
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent(
        QByteArrayLiteral("xcb_generic_event_t"), event.data(), &result);
}

// A held key's repeat as an X server sends it: its release at `release_time`
// and its press at `press_time`, neither flagged.
inline void stamped_repeat(Qt::Key key, quint64 release_time, quint64 press_time,
                           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send_stamped_key(false, key, release_time, false, modifiers);
    send_stamped_key(true, key, press_time, false, modifiers);
}

} // namespace mervak::test
