#include "window_bench.h"

#include "gui/dialogs/held_keys.h"
#include "gui/theme/loader.h"
#include "platform/process_memory.h"
#include "utils/runtime.h"

#include <QApplication>
#include <QEventLoop>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace mervak::bench {

namespace {
constexpr int PROBE_MS = 10;
// Gaps printed with MERVAK_BENCH_GAPS set.
constexpr qint64 KEPT_GAP_NS = 15'000'000;
} // namespace

void use_offscreen_unless_set() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

void start_like_the_program() {
    platform::share_heap_arenas();
    platform::raise_open_file_limit();
    set_memory_let_go_handler(platform::return_free_heap_pages);
}

void dress_like_the_program(QApplication& app, const QString& theme) {
    QCoreApplication::setApplicationName(QStringLiteral("Mervak"));
    QCoreApplication::setOrganizationName(QStringLiteral("Mervak"));
    watch_held_keys(&app);
    register_fonts(app);
    apply_theme(app, theme);
}

long long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ':';
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::stoll(line.substr(key.size()));
        }
    }
    return -1;
}

long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

Timing median(std::vector<Timing> runs) {
    auto middle = [&runs](double Timing::*field) {
        std::vector<double> values;
        for (const Timing& t : runs) {
            values.push_back(t.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return Timing{middle(&Timing::wall_ms), middle(&Timing::cpu_ms),
                  middle(&Timing::longest_stall_ms)};
}

void mark_step(const QString& what) {
    if (!qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
        return;
    }
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    std::fprintf(stderr, "%s at %.6f\n", qUtf8Printable(what),
                 double(at.tv_sec) + double(at.tv_nsec) / 1e9);
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

ThreadClock::ThreadClock() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}

ThreadClock::~ThreadClock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

ThreadTimes ThreadClock::read() const {
    ThreadTimes times;
    char text[128];
    const ssize_t got = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
    long long cpu = 0;
    long long wait = 0;
    if (got > 0) {
        text[got] = '\0';
        if (std::sscanf(text, "%lld %lld", &cpu, &wait) == 2) {
            times.cpu_ns = cpu;
            times.wait_ns = wait;
            return times;
        }
    }
    times.cpu_ns = static_cast<qint64>(thread_cpu_ms() * 1e6);
    return times;
}

double Stall::blocked_ms() const {
    if (wait_ms < 0) {
        return -1;
    }
    return std::max(0.0, ms - cpu_ms - wait_ms);
}

StallProbe::StallProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start(PROBE_MS);
    clock_.start();
    last_ = clock_.nsecsElapsed();
    last_times_ = thread_.read();
}

void StallProbe::reset() {
    last_ = clock_.nsecsElapsed();
    last_times_ = thread_.read();
    longest_ns_ = 0;
    longest_ = Stall{};
}

double StallProbe::longest_ms() {
    return longest().ms;
}

Stall StallProbe::longest() {
    tick();
    return longest_;
}

void StallProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    const ThreadTimes times = thread_.read();
    if (now - last_ > KEPT_GAP_NS && qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
        // On the monotonic clock, as `perf record -k CLOCK_MONOTONIC` stamps its samples.
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        const double end_s = double(at.tv_sec) + double(at.tv_nsec) / 1e9;
        std::fprintf(stderr, "gap %.1f ms (%.1f ms CPU, %.1f ms waiting) from %.6f to %.6f\n",
                     double(now - last_) / 1e6, double(times.cpu_ns - last_times_.cpu_ns) / 1e6,
                     double(times.wait_ns - last_times_.wait_ns) / 1e6,
                     end_s - double(now - last_) / 1e9, end_s);
    }
    if (now - last_ > longest_ns_) {
        longest_ns_ = now - last_;
        const bool waits = times.wait_ns >= 0 && last_times_.wait_ns >= 0;
        longest_ =
            Stall{static_cast<double>(longest_ns_) / 1e6,
                  static_cast<double>(times.cpu_ns - last_times_.cpu_ns) / 1e6,
                  waits ? static_cast<double>(times.wait_ns - last_times_.wait_ns) / 1e6 : -1.0};
    }
    last_ = now;
    last_times_ = times;
}

} // namespace mervak::bench
