#pragma once

// Runs one of the built bench programs offscreen, with settings and data folders
// of its own, and reads the one JSON object it prints.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace mervak::test {

// The JSON the program beside the test printed; an empty object when it failed.
// `exit_code` gets its exit code, or -1 when it did not end within two minutes.
nlohmann::json run_bench_program(const QString& program, const QStringList& args, int* exit_code);

// A bench program beside the test, run in a child process with its history and
// log below `data_folder`, that stops at its --pause-at point and waits there,
// holding what it holds, until it is let go. Killed if still running at the end.
class PausedBench {
public:
    PausedBench(const QString& program, const QStringList& args, const QString& data_folder);
    ~PausedBench();
    PausedBench(const PausedBench&) = delete;
    PausedBench& operator=(const PausedBench&) = delete;
    // Waits (half a minute at most) until the program says it has paused.
    bool reached();
    // Lets it go on and waits for its end: the last JSON line it printed (an
    // empty object when there is none), and its exit code (-1: it did not end).
    nlohmann::json go_on(int* exit_code);

private:
    QProcess process_;
    QByteArray seen_;
};

} // namespace mervak::test
