#pragma once

// What every bench command shares: running a worker the way a tab does, and the
// JSON pieces that several commands print.

#include "gui/workers/base_worker.h"
#include "utils/scan_filters.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace mervak::bench {

struct WorkerOutcome {
    QVariant result;
    std::optional<QString> error;
    bool cancelled = false;
    QVariant cancel_report; // what the cancelled signal carried
    double elapsed_ms = 0.0;
    long long read_bytes = -1; // bytes the process read during the job
    std::int64_t signals = 0;  // progress, status and live texts delivered
    // The longest wait between two texts (status or live) while the job ran, the
    // text shown meanwhile: how long the window's strip stood still.
    double longest_quiet_ms = 0.0;
    QString quiet_after;
};

// Starts the worker and runs an event loop until its thread has ended and every
// signal it sent has been delivered, queued, to this thread. `extra` may connect
// more slots to the receiver first.
WorkerOutcome run_worker(BaseWorker& worker, const std::function<void(QObject*)>& extra = {});

QString skips_json(const SkipCounts& skips);
QString optional_text(const std::optional<QString>& text);
QString optional_number(const std::optional<std::int64_t>& value);
QString optional_number(const std::optional<double>& value);

// A usage error naming the first path that is no existing folder.
std::optional<int> check_folders(const QStringList& dirs);

// A point of a run where a test stops the process: the Nth rename, the Nth
// write to a history file (a run file's header goes in with its first record),
// the Nth folder removed or the Nth file copied, counted from 1 over the whole
// process, just before or just after it, or (a copy only) while its temporary
// holds the first bytes. There the process is either killed at once (SIGKILL)
// or paused: it prints {"paused": "<point>"} on stdout and waits for a line (or
// the end) on stdin.
struct StopPoint {
    enum class Event { Rename, Record, RemoveFolder, Copy };
    enum class When { Before, During, Placeholder, After };
    Event event = Event::Rename;
    long long nth = 1;
    When when = When::Before;
    bool kill = true;
    QString text; // as given, e.g. "rename:3:before"
};

// Takes "--kill-at POINT" and "--pause-at POINT" out of `args` (POINT is
// rename|record|rmdir|copy, ":" and N, optionally ":before" (the default),
// ":after", for a copy ":during", or for a rename ":placeholder": its
// placeholder made, right before the rename over it). Gives a usage error's exit code when one
// is malformed.
std::optional<int> take_stop_point(QStringList& args, std::optional<StopPoint>& point);

// Puts a file system in place that stops the process at `point`, for the rest
// of the process.
void install_stop_point(const StopPoint& point);

// The log file where the program keeps it (the per-user state folder; LOCALAPPDATA
// names another), so a caller can point it at a temporary folder.
void open_program_log();

} // namespace mervak::bench
