/*
 * Answers the window messages that let Windows treat a frameless window as a native one and, on
 * other platforms, filters the window's events to start a system resize from its edges. Both
 * routes ask resize_edge_at for the band, so they agree on where it lies and on its absence in a
 * maximised or full-screen window. For a hit test, hit_test names the region, and
 * handle_native_event turns it into the message's result and updates the maximise button's hover
 * look. restore_window_frame catches nothing itself and leaves that to enable_native_frame.
 */
#include "gui/native_window.h"

#include "gui/widgets/title_bar.h"
#include "gui/widgets/window_controls.h"
#include "platform/native_frame.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <exception>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.native_window")

namespace pf = platform;

// Keeps "nativeHover" on the maximise button in step with the last hit test;
// re-polishes only when it changes, since hit tests come with every pointer move.
void set_maximize_hover(TitleBar* title_bar, bool hovered) {
    if (title_bar == nullptr) {
        return;
    }
    WindowControlButton* button = title_bar->maximize_btn();
    if (button->property(NATIVE_HOVER_PROPERTY).toBool() == hovered) {
        return;
    }
    button->setProperty(NATIVE_HOVER_PROPERTY, hovered);
    // A style sheet rule that depends on a dynamic property is evaluated when the widget is
    // polished, so setting the property alone would leave the old look on screen.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

Qt::Edges edges_of(int hit) {
    switch (hit) {
    case pf::HIT_LEFT:
        return Qt::LeftEdge;
    case pf::HIT_RIGHT:
        return Qt::RightEdge;
    case pf::HIT_TOP:
        return Qt::TopEdge;
    case pf::HIT_BOTTOM:
        return Qt::BottomEdge;
    case pf::HIT_TOP_LEFT:
        return Qt::TopEdge | Qt::LeftEdge;
    case pf::HIT_TOP_RIGHT:
        return Qt::TopEdge | Qt::RightEdge;
    case pf::HIT_BOTTOM_LEFT:
        return Qt::BottomEdge | Qt::LeftEdge;
    case pf::HIT_BOTTOM_RIGHT:
        return Qt::BottomEdge | Qt::RightEdge;
    default:
        return {};
    }
}

// The default covers the other two corners, top right and bottom left. It would also answer for a
// value that is no edge at all, so callers pass only what resize_edge_at returned.
Qt::CursorShape resize_cursor(int hit) {
    switch (hit) {
    case pf::HIT_LEFT:
    case pf::HIT_RIGHT:
        return Qt::SizeHorCursor;
    case pf::HIT_TOP:
    case pf::HIT_BOTTOM:
        return Qt::SizeVerCursor;
    case pf::HIT_TOP_LEFT:
    case pf::HIT_BOTTOM_RIGHT:
        return Qt::SizeFDiagCursor;
    default:
        return Qt::SizeBDiagCursor;
    }
}

// Off Windows nothing answers hit tests, so a frameless window would have no
// resize border: this watches the window's native window, shows the resize
// pointer in the band inside its edges and hands a left press there to the
// window manager. It follows the window to a new native window.
class EdgeResizer final : public QObject {
public:
    // The window is the parent, so the resizer goes with it and window_ needs no guard. The object
    // name is what enable_native_frame searches for. A window without a native handle yet is fine:
    // WinIdChange brings the handle later.
    explicit EdgeResizer(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("edgeResizer"));
        window_->installEventFilter(this);
        watch(window_->windowHandle());
    }

protected:
    // The window's own events are only observed and go on. Of the native window's events, only a
    // left press that started a resize is swallowed. Exceptions stop here because Qt's event loop
    // does not support them passing through it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        try {
            if (watched == window_) {
                if (event->type() == QEvent::WinIdChange) {
                    watch(window_->windowHandle());
                }
                return false;
            }
            if (watched == handle_) {
                return window_event(event);
            }
        } catch (const std::exception& e) {
            qCWarning(lc, "Edge resize handling failed: %s", e.what());
        }
        return false;
    }

private:
    void watch(QWindow* handle) {
        if (handle == handle_) {
            return;
        }
        if (handle_ != nullptr) {
            handle_->removeEventFilter(this);
        }
        handle_ = handle;
        // The last position and the cursor flag describe the previous native window; kept, they
        // could make apply_cursor act on the new one from stale data.
        pointer_.reset();
        showing_resize_cursor_ = false;
        if (handle_ != nullptr) {
            handle_->installEventFilter(this);
        }
    }

    bool window_event(QEvent* event) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Moves with a button held are drags, so the stored position and the pointer shape
            // stay as they were until the pointer moves freely again.
            if (mouse->buttons() == Qt::NoButton) {
                pointer_ = mouse->position().toPoint();
                schedule_cursor();
            }
            return false;
        }
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) {
                return false;
            }
            const std::optional<int> edge = resize_edge_at(window_, mouse->position().toPoint());
            // When the window manager cannot resize, the press goes on to the widgets.
            return edge && handle_->startSystemResize(edges_of(*edge));
        }
        case QEvent::Leave:
            // Without a position, apply_cursor finds no edge and gives back a resize pointer that
            // is still showing.
            pointer_.reset();
            schedule_cursor();
            return false;
        default:
            return false;
        }
    }

    // The widgets set the pointer of the widget that the move entered while they
    // handle the move, after this filter: the band's pointer is set once they are done.
    void schedule_cursor() {
        // Several moves before the queued call runs share that one call, which reads the newest
        // pointer_ rather than the position that scheduled it.
        if (cursor_pending_) {
            return;
        }
        cursor_pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                cursor_pending_ = false;
                apply_cursor();
            },
            Qt::QueuedConnection);
    }

    void apply_cursor() {
        if (handle_ == nullptr) {
            return;
        }
        const std::optional<int> edge =
            pointer_ ? resize_edge_at(window_, *pointer_) : std::optional<int>();
        if (edge) {
            handle_->setCursor(resize_cursor(*edge));
            // The flag limits restoring to the first update after the band is left; elsewhere the
            // widgets' own pointers are not touched.
            showing_resize_cursor_ = true;
        } else if (showing_resize_cursor_) {
            restore_cursor(pointer_);
        }
    }

    // Gives the pointer back to the widget under it (its own cursor or an inherited one).
    void restore_cursor(std::optional<QPoint> point) {
        showing_resize_cursor_ = false;
        // childAt gives the innermost child, so the walk goes outwards to the first widget with a
        // cursor of its own. No point, or a spot with no child, skips the walk and falls to the
        // window's cursor, or to the default one if it has none.
        QWidget* widget = point ? window_->childAt(*point) : nullptr;
        for (; widget != nullptr; widget = widget->parentWidget()) {
            if (widget->testAttribute(Qt::WA_SetCursor)) {
                handle_->setCursor(widget->cursor());
                return;
            }
            if (widget == window_) {
                break;
            }
        }
        if (window_->testAttribute(Qt::WA_SetCursor)) {
            handle_->setCursor(window_->cursor());
        } else {
            handle_->unsetCursor();
        }
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    std::optional<QPoint> pointer_; // none once the pointer left the window
    bool cursor_pending_ = false;
    bool showing_resize_cursor_ = false;
};

} // namespace

std::optional<int> resize_edge_at(const QWidget* window, QPoint point) {
    if (window->isMaximized() || window->isFullScreen()) {
        return std::nullopt;
    }
    return pf::resize_edge(window->width(), window->height(), point.x(), point.y());
}

int hit_test(const QWidget* window, const TitleBar* title_bar, QPoint point) {
    // The resize bands come first, over the title bar's buttons too.
    if (const std::optional<int> edge = resize_edge_at(window, point)) {
        return *edge;
    }
    if (title_bar == nullptr) {
        return pf::HIT_CLIENT;
    }
    // The innermost widget may be something nested in a button or in the title bar, so its
    // ancestors are tried too and the nearest match wins. A label inside the title bar therefore
    // counts as caption, while one in a tab reaches the window and counts as client area.
    for (const QWidget* widget = window->childAt(point); widget != nullptr && widget != window;
         widget = widget->parentWidget()) {
        if (widget == title_bar->maximize_btn()) {
            return pf::HIT_MAX_BUTTON;
        }
        if (widget == title_bar->minimize_btn() || widget == title_bar->close_btn()) {
            return pf::HIT_CLIENT;
        }
        if (widget == title_bar) {
            return pf::HIT_CAPTION;
        }
    }
    return pf::HIT_CLIENT;
}

std::optional<qintptr> handle_native_event(QWidget* window, TitleBar* title_bar, void* message) {
    if (window == nullptr || message == nullptr) {
        return std::nullopt;
    }
    try {
        const auto& msg = *static_cast<const pf::NativeMessage*>(message);
        pf::NativeFramePlatform& platform = pf::frame_platform();
        switch (msg.message) {
        case pf::MSG_NC_CALC_SIZE:
            // With a zero wparam, Windows passes a plain rectangle in lparam instead of the larger
            // record that the cast below assumes.
            if (msg.wparam == 0 || msg.lparam == 0) {
                return std::nullopt;
            }
            return pf::apply_client_rect(platform, msg.hwnd,
                                         *reinterpret_cast<pf::NcCalcSizeParams*>(msg.lparam));
        case pf::MSG_NC_HIT_TEST: {
            // The message carries a screen position in native pixels while hit_test takes logical
            // window coordinates, hence the pixel ratio.
            const pf::NativePoint p =
                pf::cursor_point(platform, msg.hwnd, msg.lparam, window->devicePixelRatioF());
            const int result = hit_test(window, title_bar, QPoint(p.x, p.y));
            // Done for each hit test, whatever its result, so moving from the button to another
            // part of the window also clears the hover look.
            set_maximize_hover(title_bar, result == pf::HIT_MAX_BUTTON);
            if (result == pf::HIT_CLIENT) {
                return std::nullopt;
            }
            return result;
        }
        case pf::MSG_NC_LBUTTON_DOWN:
        case pf::MSG_NC_LBUTTON_UP:
            // wparam holds the region that the hit test reported. As the maximise button is
            // reported as non-client, Qt sees no ordinary click on it and the toggle has to happen
            // here; presses on the caption or an edge go on to the system.
            if (msg.wparam != static_cast<std::uintptr_t>(pf::HIT_MAX_BUTTON)) {
                return std::nullopt;
            }
            // The press is swallowed; the release maximises or restores, wherever
            // the press was.
            if (msg.message == pf::MSG_NC_LBUTTON_UP && title_bar != nullptr) {
                title_bar->toggle_maximized();
            }
            return 0;
        case pf::MSG_NC_MOUSE_LEAVE:
            set_maximize_hover(title_bar, false);
            return std::nullopt;
        default:
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        qCWarning(lc, "Native message 0x%x not handled: %s",
                  static_cast<const pf::NativeMessage*>(message)->message, e.what());
    }
    return std::nullopt;
}

void restore_window_frame(QWidget* window) {
    const auto hwnd = static_cast<pf::WindowHandle>(window->winId());
    const std::int32_t result = pf::restore_native_frame(pf::frame_platform(), hwnd);
    // A refusal costs only the rounded corners, so it is logged as information and the window
    // carries on.
    if (result != 0) {
        qCInfo(lc, "Rounded corners unavailable (Windows 10 or older); DwmSetWindowAttribute -> %d",
               static_cast<int>(result));
    }
}

void enable_native_frame(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    try {
        // Outside a template, the branch not taken is still compiled, so both must build on every
        // platform. The search by name keeps a second call from installing a second filter, which
        // would handle each press twice.
        if constexpr (IS_WINDOWS) {
            restore_window_frame(window);
        } else if (window->findChild<QObject*>(QStringLiteral("edgeResizer"),
                                               Qt::FindDirectChildrenOnly) == nullptr) {
            new EdgeResizer(window);
        }
    } catch (const std::exception& e) {
        qCWarning(lc, "Native frame not enabled: %s", e.what());
    }
}

} // namespace mervak
