#pragma once

// mervak-bench as a real child process on a profile of its own: its history and
// log below a folder the test names (APPDATA and LOCALAPPDATA), so that two
// processes on two profiles meet only where the machine is shared. A run can be
// paused at a stop point, holding what it holds, then let go on or killed.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace mervak::test {

struct BenchEnd {
    bool finished = false; // ended within the time limit
    bool killed = false;   // ended by a signal
    int exit_code = -1;
    nlohmann::json out; // the last line printed, when it is JSON
    QString err;
};

// The history folder of the profile below `profile`.
QString profile_history_dir(const QString& profile);
// Its run files, by name.
QStringList profile_run_files(const QString& profile);

// Runs the bench to its end (one minute at most).
BenchEnd run_bench(const QStringList& args, const QString& profile);
// The same with the child's address space capped at `address_space` bytes
// (RLIMIT_AS, as `ulimit -v` sets it), ended after `limit_ms`.
BenchEnd run_bench_capped(const QStringList& args, const QString& profile, qint64 address_space,
                          int limit_ms);

// The same with the child allowed `open_files` open files at most (RLIMIT_NOFILE,
// soft and hard, as `ulimit -n` sets it).
BenchEnd run_bench_with_open_files(const QStringList& args, const QString& profile, int open_files);

// A bench run that pauses at its --pause-at point and waits there.
class PausedBench {
public:
    PausedBench(const QStringList& args, const QString& profile);
    ~PausedBench(); // kills it when it still runs
    PausedBench(const PausedBench&) = delete;
    PausedBench& operator=(const PausedBench&) = delete;

    // Waits until it says it has paused; false when it ended or never said so.
    bool reached();
    // Lets it go on and waits for its end.
    BenchEnd go_on();
    // Ends it with SIGKILL where it waits, and waits for that.
    void kill_hard();

private:
    QProcess process_;
    QByteArray seen_;
};

} // namespace mervak::test
