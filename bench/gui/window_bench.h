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

// First of all, before any thread starts: the heap, the open-file limit and the
// hand-back of a run's freed memory as the program sets them, so that a bench's
// memory is the program's.
void start_like_the_program();

// After it: the program's names (its settings and folders), its held-key
// watcher, its fonts and the theme.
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
    double longest_stall_ms = 0; // where the step measured it
};

// The CPU time of the calling thread so far, in milliseconds.
double thread_cpu_ms();

// The median of the repeats, wall and CPU each.
Timing median(std::vector<Timing> runs);

// With MERVAK_BENCH_GAPS set, prints on stderr that `what` happens now, on the
// monotonic clock the probe's gaps are printed in.
void mark_step(const QString& what);

// Runs the event loop for `ms` so paints and late events land inside a measure.
void settle(int ms);

// The calling thread's time as the scheduler counts it: on a core, and waiting
// on the run queue for one. A stall of the window is its own work (CPU), the wait
// for a core the machine's other work makes it (wait), or the thread blocked on
// something (the rest).
struct ThreadTimes {
    qint64 cpu_ns = 0;
    qint64 wait_ns = -1; // -1 where the system keeps no such count
};

// Reads the times of the thread that made it, from /proc/thread-self/schedstat
// (kept open, read again at each call); the CPU clock alone where that is missing.
class ThreadClock {
public:
    ThreadClock();
    ~ThreadClock();
    ThreadClock(const ThreadClock&) = delete;
    ThreadClock& operator=(const ThreadClock&) = delete;
    ThreadTimes read() const;

private:
    int fd_ = -1;
};

// One stall: how long the window did not answer, and how much of it the window
// thread spent on a core and waiting for one.
struct Stall {
    double ms = 0;
    double cpu_ms = 0;
    double wait_ms = 0; // -1 when not known
    // Neither working nor waiting for a core: blocked (a lock, the disk).
    double blocked_ms() const;
};

// The largest gap between two ticks of a 10 ms timer on the window thread, with
// the window thread's own times within it.
class StallProbe {
public:
    StallProbe();
    void reset();
    double longest_ms();
    Stall longest();

private:
    void tick();
    QTimer timer_;
    QElapsedTimer clock_;
    ThreadClock thread_;
    qint64 last_ = 0;
    ThreadTimes last_times_;
    qint64 longest_ns_ = 0;
    Stall longest_;
};

} // namespace mervak::bench
