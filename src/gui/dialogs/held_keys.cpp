#include "gui/dialogs/held_keys.h"

#include "platform/x11_key_events.h"
#include "utils/guarded.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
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

// The releases of one key seen elsewhere that are kept: a held key's come one
// a repeat, and the events judged lag those handed over by a few at most.
constexpr qsizetype KEPT_RELEASES = 64;

// Keys that answer a dialog or a menu where they are pressed: Return and Enter
// press a focused button or the default one, Escape rejects, and Space (or
// Select) presses a button or takes a menu's entry. Space in a text field, a
// list or a tree is the field's own; so is every other key.
bool answers_where_pressed(int key, const QObject* watched) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    case Qt::Key_Space:
    case Qt::Key_Select:
        return qobject_cast<const QAbstractButton*>(watched) != nullptr ||
               qobject_cast<const QMenu*>(watched) != nullptr;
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
// repeat fires no shortcut or mnemonic, and a repeat of a key that answers
// where it is pressed (Return, Enter, Escape; Space on a button) answers
// nothing; and the release of such a key that went down before the show
// reaches nothing, so a button pressed with Space cannot be clicked by it.
// Everything else passes: held keys repeat in text fields, move the focus and
// scroll as anywhere. The window system's own releases are read too, since the
// toolkit drops a release meant for a window under a modal dialog unseen: a
// quick tap that opened the dialog is up when the person presses again.
class HeldKeyWatcher : public QObject, public QAbstractNativeEventFilter {
public:
    explicit HeldKeyWatcher(QCoreApplication* app) : QObject(app) {
        setObjectName(QStringLiteral("heldKeyWatcher"));
        app->installEventFilter(this);
        app->installNativeEventFilter(this);
    }
    ~HeldKeyWatcher() override {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }
    HeldKeyWatcher(const HeldKeyWatcher&) = delete;
    HeldKeyWatcher& operator=(const HeldKeyWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) override {
        guarded(lc, "HeldKeyWatcher.nativeEventFilter", [&] { note_native(event_type, message); });
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        bool drop = false;
        guarded(lc, "HeldKeyWatcher.eventFilter", [&] { drop = judge(watched, event); });
        return drop;
    }

private:
    KeyRepeatJudge& the_judge() {
        if (!judge_) {
            judge_.emplace(repeat_interval_ms());
        }
        return *judge_;
    }

    void note_native(const QByteArray& event_type, const void* message) {
        const auto release = platform::x11::key_release(
            std::string_view(event_type.constData(), size_t(event_type.size())), message);
        if (!release) {
            return;
        }
        // Known by the key code its press came with. The window system's
        // events come here before the toolkit delivers them, so the press of a
        // key not seen before may still be on its way: its release waits for it.
        const auto key = key_of_code_.constFind(release->code);
        if (key != key_of_code_.constEnd()) {
            the_judge().released_elsewhere(*key, release->time);
            return;
        }
        QList<quint64>& waiting = unknown_releases_[release->code];
        waiting.append(release->time);
        if (waiting.size() > KEPT_RELEASES) {
            waiting.removeFirst();
        }
    }

    // `native_code` stands for `key`: releases of it seen before are that key's.
    void learn_code(quint32 native_code, int key) {
        key_of_code_.insert(native_code, key);
        const auto waiting = unknown_releases_.constFind(native_code);
        if (waiting == unknown_releases_.constEnd()) {
            return;
        }
        for (const quint64 time : *waiting) {
            the_judge().released_elsewhere(key, time);
        }
        unknown_releases_.remove(native_code);
    }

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
        const bool press = type != QEvent::KeyRelease;
        const int code = key->key();
        if (key->nativeScanCode() != 0) {
            learn_code(key->nativeScanCode(), code);
        }
        // Every event is seen, wherever it goes: a pair's release may reach the
        // window beneath and its press the dialog that opened meanwhile.
        const bool repeat = the_judge().is_repeat(KeyStroke{.press = press,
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
            if (down->keys.contains(code) || !answers_where_pressed(code, watched)) {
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
        if (answers_where_pressed(code, watched)) {
            key->accept();
            return true;
        }
        return false;
    }

    std::optional<KeyRepeatJudge> judge_;
    // The key each native key code stood for when last seen as an event.
    QHash<quint32, int> key_of_code_;
    // Releases of native key codes not yet seen as an event.
    QHash<quint32, QList<quint64>> unknown_releases_;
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
            bool down = last->stroke.press;
            quint64 since = stroke.time - last->stroke.time;
            if (down) {
                if (const auto release =
                        release_elsewhere(stroke.key, last->stroke.time, stroke.time)) {
                    down = false;
                    since = stroke.time - *release;
                }
            }
            // A server sends a held key's repeat as a release and a press at one
            // moment; a person cannot lift and press a key within one interval.
            // And a key cannot go down twice without coming up between, though
            // a release that went to no window of the program must not cost
            // more than one repeat delay's worth of presses.
            repeat = (down && since <= LONGEST_REPEAT_DELAY_MS) || since <= 1 ||
                     since < static_cast<quint64>(interval_ms_);
        }
    }
    last_.insert(stroke.key, Seen{.stroke = stroke, .repeat = repeat});
    return repeat;
}

void KeyRepeatJudge::released_elsewhere(int key, quint64 time) {
    if (time == 0) {
        return;
    }
    QList<quint64>& times = elsewhere_[key];
    times.append(time);
    if (times.size() > KEPT_RELEASES) {
        times.removeFirst();
    }
}

std::optional<quint64> KeyRepeatJudge::release_elsewhere(int key, quint64 after,
                                                         quint64 until) const {
    const auto times = elsewhere_.constFind(key);
    if (times == elsewhere_.constEnd()) {
        return std::nullopt;
    }
    std::optional<quint64> latest;
    for (const quint64 time : *times) {
        if (time > after && time <= until && (!latest || time > *latest)) {
            latest = time;
        }
    }
    return latest;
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

} // namespace mervak
