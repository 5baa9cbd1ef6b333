#include "window_bench.h"

#include "gui/theme/loader.h"

#include <QApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <fstream>
#include <string>

namespace mervak::bench {

namespace {
constexpr int PROBE_MS = 10;
}

void use_offscreen_unless_set() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

void dress_like_the_program(QApplication& app, const QString& theme) {
    QCoreApplication::setApplicationName(QStringLiteral("Mervak"));
    QCoreApplication::setOrganizationName(QStringLiteral("Mervak"));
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
    return Timing{middle(&Timing::wall_ms), middle(&Timing::cpu_ms)};
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

StallProbe::StallProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start(PROBE_MS);
    clock_.start();
    last_ = clock_.nsecsElapsed();
}

void StallProbe::reset() {
    last_ = clock_.nsecsElapsed();
    longest_ns_ = 0;
}

double StallProbe::longest_ms() {
    tick();
    return static_cast<double>(longest_ns_) / 1e6;
}

void StallProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    longest_ns_ = std::max(longest_ns_, now - last_);
    last_ = now;
}

} // namespace mervak::bench
