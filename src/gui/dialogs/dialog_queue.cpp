#include "gui/dialogs/dialog_queue.h"

#include "utils/guarded.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <deque>
#include <utility>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.dialog_queue")

// The openings waiting for the user, in the order they came. While any waits,
// it watches the application for windows that hide: only then can the last
// open dialog have gone.
class DialogQueue : public QObject {
public:
    static DialogQueue* instance() {
        static QPointer<DialogQueue> queue;
        if (queue.isNull() && QCoreApplication::instance() != nullptr) {
            queue = new DialogQueue(QCoreApplication::instance());
        }
        return queue;
    }

    void add(QObject* context, std::function<void()> open) {
        if (pending_.empty() && !a_dialog_is_open()) {
            run(open);
            return;
        }
        pending_.push_back(Pending{context, std::move(open)});
        watch(true);
        // One that waits behind another may find the way already clear.
        check_soon();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && is_window(watched)) {
            check_soon();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Pending {
        QPointer<QObject> context;
        std::function<void()> open;
    };

    explicit DialogQueue(QObject* parent) : QObject(parent) {}

    static bool is_window(QObject* object) {
        if (object->isWidgetType()) {
            return static_cast<QWidget*>(object)->isWindow();
        }
        return object->isWindowType();
    }

    void watch(bool on) {
        if (on == watching_) {
            return;
        }
        watching_ = on;
        if (on) {
            QCoreApplication::instance()->installEventFilter(this);
        } else {
            QCoreApplication::instance()->removeEventFilter(this);
        }
    }

    // On the next turn of the event loop: the window that hid is then out of
    // the way, and the code that closed it has returned.
    void check_soon() {
        if (check_posted_) {
            return;
        }
        check_posted_ = true;
        QTimer::singleShot(0, this, [this] {
            check_posted_ = false;
            check();
        });
    }

    void check() {
        // Taken off the queue before it opens: a dialog it shows runs its own
        // loop, in which the queue is checked again.
        while (!pending_.empty() && !a_dialog_is_open()) {
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            if (next.context.isNull()) {
                qCDebug(lc, "Dropped a dialog whose owner has gone");
                continue;
            }
            run(next.open);
        }
        if (pending_.empty()) {
            watch(false);
        }
    }

    static void run(const std::function<void()>& open) {
        guarded(lc, "Opening a dialog that waited for its turn", [&] { open(); });
    }

    std::deque<Pending> pending_;
    bool watching_ = false;
    bool check_posted_ = false;
};

} // namespace

bool a_dialog_is_open() {
    return QGuiApplication::modalWindow() != nullptr ||
           QApplication::activeModalWidget() != nullptr ||
           QApplication::activePopupWidget() != nullptr;
}

void open_when_no_dialog_is_open(QObject* context, std::function<void()> open) {
    if (!open) {
        return;
    }
    DialogQueue* queue = DialogQueue::instance();
    if (queue == nullptr) {
        return; // no application: nothing could open
    }
    queue->add(context, std::move(open));
}

} // namespace mervak
