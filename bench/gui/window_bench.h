#pragma once

// What every window bench shares: an offscreen, themed application, a probe of
// the window thread's longest stall, and the process's memory.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <vector>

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

// One step of a bench: wall time is the stall a user sees; the window thread's
// CPU time is what the step costs on its own, whatever else the machine runs.
struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// The CPU time of the calling thread so far, in milliseconds.
double thread_cpu_ms();

// The median of the repeats, wall and CPU each.
Timing median(std::vector<Timing> runs);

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
