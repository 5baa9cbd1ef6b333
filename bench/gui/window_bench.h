#pragma once

// What every window bench shares: an offscreen, themed application, a probe of
// the window thread's longest stall, and the process's memory.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class QApplication;

namespace mervak::bench {

// Before the QApplication: offscreen unless the caller chose a platform.
void use_offscreen_unless_set();

// After it: the program's names (its settings and folders), its fonts and the theme.
void dress_like_the_program(QApplication& app, const QString& theme);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long long status_kib(const char* field);

// The process's peak resident memory in KiB.
long peak_rss_kib();

// Runs the event loop for `ms` so paints and late events land inside a measure.
void settle(int ms);

// The largest gap between two ticks of a 10 ms timer on the window thread.
class StallProbe {
public:
    StallProbe();
    void reset();
    double longest_ms();

private:
    void tick();
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ns_ = 0;
};

} // namespace mervak::bench
