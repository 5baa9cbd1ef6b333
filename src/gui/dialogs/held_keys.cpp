#include "gui/dialogs/held_keys.h"

#include "utils/guarded.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStyleHints>
#include <QWidget>

#include <optional>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.held_keys")

// A held key's first repeat comes this long after its press at the most (the
// window systems' settings stop at 1 s or below).
constexpr quint64 LONGEST_REPEAT_DELAY_MS = 1000;

// The toolkit's own default where the platform tells no rate.
constexpr int DEFAULT_REPEATS_PER_SECOND = 30;

// Keys that press a focused button, the default button or the dialog's reject.
bool answers_a_dialog(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

// Dialogs answer keys, and so do menus (Enter or Space takes the entry).
bool is_guarded(const QWidget* window) {
    return qobject_cast<const QDialog*>(window) != nullptr ||
           qobject_cast<const QMenu*>(window) != nullptr;
}

// The keys seen going down in one window since it showed; a child of it, so it
// goes with it.
class KeysDown : public QObject {
public:
    static constexpr char NAME[] = "heldKeysDown";
    explicit KeysDown(QWidget* window) : QObject(window) { setObjectName(QLatin1String(NAME)); }
    QSet<int> keys;
};

KeysDown* keys_down_of(QWidget* window) {
    // Found by its name: a class without its own meta-object cannot be looked
    // for by type.
    auto* down = dynamic_cast<KeysDown*>(
        window->findChild<QObject*>(QLatin1String(KeysDown::NAME), Qt::FindDirectChildrenOnly));
    return down != nullptr ? down : new KeysDown(window);
}

// The repeat interval of the keyboard in milliseconds.
int repeat_interval_ms() {
    int rate = 0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();
    }
    return 1000 / (rate > 0 ? rate : DEFAULT_REPEATS_PER_SECOND);
}

// A key that was already down when a dialog or menu showed answers nothing in
// it: an Enter held on the button that opened the dialog, or on the question
// before it, would otherwise press a button the user has not seen yet. The
// watcher sees every key event of the application first (each delivery: the
// shortcut check, then the focus widget and up to its window). In a guarded
// window a press of a key that went down since the show passes as before; a
// repeat, of any key, answers nothing (no shortcut, no button, no default, no
// Escape); and the release of a key that went down before the show reaches
// nothing, so a button pressed with Space cannot be clicked by it. Other
// repeats still move and scroll (a held arrow key in a list).
class HeldKeyWatcher : public QObject {
public:
    explicit HeldKeyWatcher(QCoreApplication* app) : QObject(app) {
        setObjectName(QStringLiteral("heldKeyWatcher"));
        app->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        bool drop = false;
        guarded(lc, "HeldKeyWatcher.eventFilter", [&] { drop = judge(watched, event); });
        return drop;
    }

private:
    bool judge(QObject* watched, QEvent* event) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show) {
            if (watched->isWidgetType()) {
                auto* widget = static_cast<QWidget*>(watched);
                if (widget->isWindow() && is_guarded(widget)) {
                    keys_down_of(widget)->keys.clear();
                }
            }
            return false;
        }
        if (type == QEvent::ApplicationDeactivate) {
            if (judge_) {
                judge_->forget_keys_down();
            }
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!judge_) {
            judge_.emplace(repeat_interval_ms());
        }
        const bool press = type != QEvent::KeyRelease;
        const int code = key->key();
        // Every event is seen, wherever it goes: a pair's release may reach the
        // window beneath and its press the dialog that opened meanwhile.
        const bool repeat = judge_->is_repeat(KeyStroke{.press = press,
                                                        .key = code,
                                                        .time = key->timestamp(),
                                                        .flagged_repeat = key->isAutoRepeat()});
        if (!watched->isWidgetType()) {
            return false;
        }
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window == nullptr || !is_guarded(window) || !window->isVisible()) {
            return false;
        }
        KeysDown* down = keys_down_of(window);
        if (!press) {
            // Seen on its way up too: the set keeps what went down since the show.
            if (down->keys.contains(code)) {
                return false;
            }
            key->accept();
            return true;
        }
        if (!repeat) {
            down->keys.insert(code);
            return false;
        }
        if (type == QEvent::ShortcutOverride) {
            // Taken as the focus widget's own key: no shortcut or mnemonic fires,
            // and the press comes here as a key event.
            key->accept();
            return true;
        }
        if (answers_a_dialog(code) || qobject_cast<QAbstractButton*>(watched) != nullptr) {
            key->accept();
            return true;
        }
        return false;
    }

    std::optional<KeyRepeatJudge> judge_;
};

QPointer<HeldKeyWatcher>& the_watcher() {
    static QPointer<HeldKeyWatcher> watcher;
    return watcher;
}

} // namespace

bool KeyRepeatJudge::is_repeat(const KeyStroke& stroke) {
    const auto last = last_.constFind(stroke.key);
    if (last != last_.constEnd()) {
        const KeyStroke& before = last->stroke;
        if (before.press == stroke.press && before.time == stroke.time &&
            before.flagged_repeat == stroke.flagged_repeat) {
            return last->repeat; // the same event, delivered again
        }
    }
    bool repeat = false;
    if (stroke.press) {
        repeat = stroke.flagged_repeat;
        if (!repeat && last != last_.constEnd() && stroke.time != 0 && last->stroke.time != 0 &&
            stroke.time >= last->stroke.time) {
            const quint64 since = stroke.time - last->stroke.time;
            // A server sends a held key's repeat as a release and a press at one
            // moment; a person cannot lift and press a key within one interval.
            // And a key cannot go down twice without coming up between, though
            // a release that went to no window of the program must not cost
            // more than one repeat delay's worth of presses.
            repeat = (last->stroke.press && since <= LONGEST_REPEAT_DELAY_MS) || since <= 1 ||
                     since < static_cast<quint64>(interval_ms_);
        }
    }
    last_.insert(stroke.key, Seen{.stroke = stroke, .repeat = repeat});
    return repeat;
}

void KeyRepeatJudge::forget_keys_down() {
    for (auto it = last_.begin(); it != last_.end(); ++it) {
        // Its release went to another program: it is up as far as is known.
        it->stroke.press = false;
    }
}

void watch_held_keys(QCoreApplication* app) {
    QPointer<HeldKeyWatcher>& watcher = the_watcher();
    if (app == nullptr || (!watcher.isNull() && watcher->parent() == app)) {
        return;
    }
    watcher = new HeldKeyWatcher(app);
}

void forget_keys_down(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    keys_down_of(window)->keys.clear();
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isDown() && button->window() == window) {
            button->setDown(false);
        }
    }
}

namespace {

void watch_the_application() {
    watch_held_keys(QCoreApplication::instance());
}

} // namespace

// Installed when the application is made, so that no key event goes unseen
// before the first dialog.
Q_COREAPP_STARTUP_FUNCTION(watch_the_application)

} // namespace mervak
