#pragma once

// Gives the frameless main window back the behaviour of a native window. On
// Windows: resizing from every edge and corner, moving and snapping by the system,
// the snap-layout menu on the maximise button, a maximised window that fits its
// monitor, rounded corners. The window's native-event hook hands every
// "windows_generic_MSG" to handle_native_event while IS_WINDOWS is true, and the
// window calls enable_native_frame once, as the last step of its construction.
// Elsewhere the window manager moves and resizes the window on request.

#include <QPoint>
#include <QtGlobal>

#include <optional>

class QWidget;

namespace mervak {

class TitleBar;

inline constexpr bool IS_WINDOWS =
#ifdef Q_OS_WIN
    true;
#else
    false;
#endif

// Answers one native message; `message` is the platform's MSG record as the toolkit
// hands it to the native-event hook. A value is the message's result (the message
// is handled); none lets the toolkit handle it. `title_bar` may be null while the
// window is still being built. Never throws.
std::optional<qintptr> handle_native_event(QWidget* window, TitleBar* title_bar, void* message);

// On Windows, restore_window_frame; elsewhere, a press in the resize band inside
// the window's edges asks the window manager to resize the window, and the band
// shows the resize pointer. Safe to call more than once.
void enable_native_frame(QWidget* window);

// Adds the native frame's styles to the window's handle (nothing cleared), lets
// them take effect, and asks for rounded corners; a refusal is logged, not
// raised. Runs against platform::frame_platform(); creates the native handle.
void restore_window_frame(QWidget* window);

// The resize edge or corner (a platform::HIT_* value) under `point` (window
// coordinates, logical pixels), or none; a maximised or full-screen window has none.
std::optional<int> resize_edge_at(const QWidget* window, QPoint point);

// The region that Windows expects under `point`: a resize edge first, then the
// maximise button, the caption (the title bar outside its buttons) or the client
// area (the other two buttons and everything outside the title bar).
int hit_test(const QWidget* window, const TitleBar* title_bar, QPoint point);

} // namespace mervak
