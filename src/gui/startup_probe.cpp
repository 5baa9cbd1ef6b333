#include "gui/startup_probe.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace mervak {

namespace {

class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* window, const QElapsedTimer& since, bool close_after)
        : QObject(window), window_(window), since_(since), close_after_(close_after) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // After this paint pass has reached the screen.
            QTimer::singleShot(0, this, [this] { report(); });
        }
        return false;
    }

private:
    void report() {
        std::printf("Mervak first paint: %lld ms\n", static_cast<long long>(since_.elapsed()));
        std::fflush(stdout);
        if (!window_) {
            return;
        }
        window_->removeEventFilter(this);
        if (close_after_) {
            window_->close();
        }
    }

    QPointer<QWidget> window_;
    QElapsedTimer since_;
    bool close_after_;
    bool seen_ = false;
};

} // namespace

void install_startup_probe(QWidget* window, const QElapsedTimer& since) {
    const QByteArray mode = qgetenv(STARTUP_PROBE_VARIABLE);
    if (mode.isEmpty()) {
        return;
    }
    window->installEventFilter(
        new FirstPaintProbe(window, since, mode == QByteArray(STARTUP_PROBE_CLOSE)));
}

} // namespace mervak
