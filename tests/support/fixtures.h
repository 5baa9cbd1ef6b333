#pragma once

// Shared fixtures: real trees in a temporary folder, a log capture, a fake file
// system for failures that root cannot provoke, and a recorder of worker signals.

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/forwarding_file_system.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace mervak {
class BaseWorker;
}

namespace mervak::test {

// A temporary folder with helpers that make files, folders and links inside it.
class TempTree {
public:
    TempTree();
    bool ok() const { return dir_.isValid(); }
    QString root() const { return root_; }
    QString path(const QString& rel) const;
    QString write(const QString& rel, const QByteArray& bytes);
    QString write_size(const QString& rel, qint64 size, char fill = 'x');
    // A file of `size` bytes that starts with `head` and is a hole after it: large
    // sizes cost no disk.
    QString write_sparse(const QString& rel, qint64 size, const QByteArray& head = {});
    QString mkdir(const QString& rel);
    QString symlink(const QString& target, const QString& rel);
    QByteArray read(const QString& rel) const;
    bool exists(const QString& rel) const;
    // Every entry below `rel` (the whole tree by default), by relative path:
    // files with their bytes and modification time to the nanosecond, folders
    // as "<folder>". Two equal snapshots are the same tree.
    QMap<QString, QString> snapshot(const QString& rel = {}) const;

private:
    QTemporaryDir dir_;
    QString root_;
};

// A folder mounted a second time at another folder (mount --bind), for as long
// as it is alive; unmounted again (detached) when it goes, so declare it after
// the tree it lies in. Where the system refuses the mount (a sandbox without the
// right), ok() is false and why() says what the system answered.
class BindMount {
public:
    BindMount(const QString& folder, const QString& at);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool ok() const { return mounted_; }
    QString why() const { return why_; }

private:
    QString at_;
    bool mounted_ = false;
    QString why_;
};

// A file system of `type` ("tmpfs", "overlay") with the mount's `options`
// mounted at the folder `at`, for as long as it is alive, detached again when it
// goes; ok() and why() as for BindMount.
class FileSystemMount {
public:
    FileSystemMount(const QString& type, const QString& options, const QString& at);
    ~FileSystemMount();
    FileSystemMount(const FileSystemMount&) = delete;
    FileSystemMount& operator=(const FileSystemMount&) = delete;
    bool ok() const { return mounted_; }
    QString why() const { return why_; }

private:
    QString at_;
    bool mounted_ = false;
    QString why_;
};

// Every file (and link) below `root`, relative to it, depth first in name order;
// links to folders are listed, not entered.
QStringList files_below(const QString& root);

// A temporary APPDATA (where the move history lives) for as long as it is alive.
class AppDataSandbox : public TempTree {
public:
    AppDataSandbox() { qputenv("APPDATA", root().toUtf8()); }
    ~AppDataSandbox() { qunsetenv("APPDATA"); }
};

struct LogRecord {
    QString category;
    QtMsgType type;
    QString message;
};

// Whether a logged message carries a failure's trace: after its own line, an
// indented line naming the failure's type and text ("  OsError: …").
bool carries_trace(const QString& message);

// Captures every log line while alive.
class LogCapture {
public:
    using HeldBack = std::function<bool(const LogRecord&)>;
    LogCapture();
    // As above; a line for which `held_back` answers true is only kept here and
    // goes no further (for the lines a test expects by the thousand).
    explicit LogCapture(HeldBack held_back);
    ~LogCapture();
    QList<LogRecord> records() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    // Whether any line holding `fragment` carries a failure's trace.
    bool contains_trace(const QString& fragment = QString()) const;
    QStringList messages() const;
};

// Wraps the real file system; chosen paths fail, or list in a fixed order, or
// report hidden marks and junctions as a Windows listing would. A test's own
// stand-in derives from it and changes a call or two more.
class FakeFileSystem : public platform::ForwardingFileSystem {
public:
    FakeFileSystem();
    ~FakeFileSystem() override;

    QHash<QString, int> list_errors;           // path text -> errno when listing
    QHash<QString, int> status_errors;         // path text -> errno for status
    QHash<QString, int> resolve_errors;        // path text -> errno for resolve
    QHash<QString, QStringList> listing_order; // folder -> names in that order
    QSet<QString> hidden;                      // paths the system marks hidden
    QSet<QString> junctions;                   // paths that are junctions or mount points
    QHash<QString, std::uint64_t> devices;     // path text -> the device its status reports
    QSet<QString> entries_without_flags;       // listed paths whose listing tells no flags
    int status_calls = 0;
    int resolve_calls = 0;
    // Every path a status named, with how often (read after the run).
    QHash<QString, int> probes;
    // While on, everything below `unreadable_folder` answers EACCES, as a folder
    // that cannot be searched would (status, and creating a copy there).
    QString unreadable_folder;
    std::atomic<bool> unreadable_folder_on{false};

    // Failures of the changing calls, each keyed by the path text passed in.
    QHash<QString, int> rename_errors;       // source path -> errno for rename_at
    QHash<QString, int> copy_errors;         // source path -> errno for copy_file_at
    QHash<QString, int> mkdir_errors;        // folder -> errno for create_directories
    QHash<QString, int> remove_errors;       // path -> errno for remove_file
    QHash<QString, int> rmdir_errors;        // path -> errno for remove_directory
    QHash<QString, int> open_append_errors;  // path -> errno for open_append
    QHash<QString, int> append_write_errors; // path -> errno for each write (read per write)
    QHash<QString, int> write_new_errors;    // path -> errno for write_new_file
    int rename_calls = 0;
    int copy_calls = 0;

    std::size_t list(const platform::path& dir, const platform::ListingOptions& options) override;
    bool status(const platform::path& p, bool follow, platform::Status& out,
                std::error_code& ec) noexcept override;
    platform::path resolve(const platform::path& p) override;
    platform::path executable_path() override;
    platform::CreateResult write_new_file(const platform::path& p, const void* data, std::size_t n,
                                          std::error_code& ec) noexcept override;
    bool create_directories(const platform::path& dir, std::error_code& ec) noexcept override;
    bool remove_file(const platform::path& p, std::error_code& ec) noexcept override;
    bool remove_directory(const platform::path& p, std::error_code& ec) noexcept override;
    std::unique_ptr<platform::AppendFile> open_append(const platform::path& p,
                                                      bool exclusive) override;

    // The calls on held folders go to the real ones with the same failures, each
    // keyed by the folder's shown path joined with the name (a rename by its
    // source, a listing by the folder).
    platform::FolderHandle open_folder_at(const platform::FolderHandle& parent,
                                          const platform::path& relative,
                                          std::error_code& ec) noexcept override;
    bool folder_status(const platform::FolderHandle& dir, platform::Status& out,
                       std::error_code& ec) noexcept override;
    bool status_at(const platform::FolderHandle& dir, const platform::path& name,
                   platform::Status& out, std::error_code& ec) noexcept override;
    bool make_folder_at(const platform::FolderHandle& dir, const platform::path& name,
                        std::error_code& ec) noexcept override;
    bool rename_at(const platform::FolderHandle& from_dir, const platform::path& from_name,
                   const platform::FolderHandle& to_dir, const platform::path& to_name,
                   std::error_code& ec) noexcept override;
    bool remove_file_at(const platform::FolderHandle& dir, const platform::path& name,
                        std::error_code& ec) noexcept override;
    bool remove_folder_at(const platform::FolderHandle& dir, const platform::path& name,
                          std::error_code& ec,
                          const platform::LastCheck& may_go = {}) noexcept override;
    std::vector<platform::DirEntry> list_folder(const platform::FolderHandle& dir) override;
    platform::CreateResult write_new_file_at(const platform::FolderHandle& dir,
                                             const platform::path& name, const void* data,
                                             std::size_t n, std::error_code& ec) noexcept override;
    platform::WrittenCopy
    copy_file_at(const platform::FolderHandle& from_dir, const platform::path& from_name,
                 const platform::FolderHandle& to_dir, const platform::path& temp_name,
                 std::error_code& ec, const platform::StopTest& should_stop = {}) noexcept override;
    bool remove_unfinished_copy_at(const platform::FolderHandle& dir, const platform::path& name,
                                   std::error_code& ec) noexcept override;

    std::optional<platform::path> executable_override;

private:
    // The listing's order and flags as this fake says.
    void arrange(const QString& folder, std::vector<platform::DirEntry>& entries) const;
    // Counts a status and applies the injected failures and marks.
    bool adjust_status(const QString& key, bool found, platform::Status& out,
                       std::error_code& ec) noexcept;
    bool before_status(const QString& key, std::error_code& ec) noexcept;
};

// Records every worker signal, in order, with its argument.
class SignalLog {
public:
    explicit SignalLog(BaseWorker* worker);
    struct Event {
        QString name;
        QVariant value;
    };
    QList<Event> events;
    QStringList names() const;
    QStringList texts(const QString& signal) const; // status / live_status / error
    QList<int> percents() const;
    QVariant result() const;        // the job_finished argument, or invalid
    QVariant cancel_report() const; // what cancelled carried, or invalid
};

// Cancels `worker` from its own thread, at once, when `signal` carries a text
// that `matches` accepts: a cancel that lands at one exact point of a run.
template <typename Worker, typename Signal, typename Matches>
void cancel_when(Worker& worker, Signal signal, Matches matches) {
    QObject::connect(
        &worker, signal, &worker,
        [&worker, matches](const QString& text) {
            if (matches(text)) {
                worker.cancel();
            }
        },
        Qt::DirectConnection);
}

// Bytes this process has read so far, on every thread (the system's own count).
qint64 bytes_read_so_far();
// The same, by the calling thread alone; -1 where the system does not count it.
qint64 bytes_read_by_this_thread();

// Runs `action` on the worker's own thread, at once, each time `signal` carries
// a text that starts with `prefix`: a change on disk at one exact point of a run.
template <typename Worker, typename Signal, typename Action>
void when_text(Worker& worker, Signal signal, const QString& prefix, Action action) {
    QObject::connect(
        &worker, signal, &worker,
        [prefix, action](const QString& text) {
            if (text.startsWith(prefix)) {
                action();
            }
        },
        Qt::DirectConnection);
}

// A run's percents as a test may pin them where their steps depend on how the
// work was divided: empty when `percents` only rises and passes every one of
// `boundaries` (the stage ends), ending at the last of them, or, with `below`,
// staying under it; else what is wrong.
QString rising_through(const QList<int>& percents, const QList<int>& boundaries,
                       std::optional<int> below = std::nullopt);

// Starts the worker, waits for its thread and delivers its queued signals.
void run_to_end(BaseWorker* worker);

// How long a step that must not hang may take, and what frees it when it does
// (for instance opening the pipe it waits on), so that the test fails instead
// of hanging.
struct Deadline {
    std::chrono::milliseconds limit{10000};
    std::function<void()> release;
};

// Runs `job` on a thread of its own. True when it ended within the limit; else
// `release` is called until it ends, and the answer is false. A failure that
// escapes the job passes on once the thread has ended.
bool finishes_within(const Deadline& deadline, const std::function<void()>& job);

// The same for a worker: starts it, waits within the limit, delivers its signals.
bool run_to_end_within(BaseWorker* worker, const Deadline& deadline);

// Frees whoever waits to open `fifo` for reading: a writer opens and closes it,
// so the reader sees an empty pipe.
void release_fifo(const QString& fifo);
// A named pipe at `path` (folders made first); false when it cannot be made.
bool make_fifo(const QString& path);

// What one run of a worker sent, with its result record when it finished.
template <typename Result> struct WorkerRun {
    QStringList statuses;
    QStringList live;
    QList<int> percents;
    QStringList names; // the signals other than progress and live status, in order
    QList<SignalLog::Event> events;
    std::optional<Result> result;
    // What the cancelled signal carried, when it came with a record of this kind.
    std::optional<Result> cancel_report;
    bool in_time = true; // with a deadline: the run ended within it
};

template <typename Result, typename Worker>
WorkerRun<Result> record_run(Worker& worker, const std::optional<Deadline>& deadline = {}) {
    SignalLog log(&worker);
    WorkerRun<Result> o;
    if (deadline) {
        o.in_time = run_to_end_within(&worker, *deadline);
    } else {
        run_to_end(&worker);
    }
    o.statuses = log.texts("status");
    o.live = log.texts("live_status");
    o.percents = log.percents();
    o.names = log.names();
    o.events = log.events;
    if (log.result().isValid()) {
        o.result = qvariant_cast<Result>(log.result());
    }
    if (log.cancel_report().canConvert<Result>()) {
        o.cancel_report = qvariant_cast<Result>(log.cancel_report());
    }
    return o;
}

} // namespace mervak::test
