/*
 * Runs one worker job and measures it, turns skip counts and optional values into JSON, and can
 * stop the process at a chosen file operation. The job works on its own thread while the caller
 * waits in an event loop that gathers its signals into one outcome. For a stop, take_stop_point
 * cuts the option out of the arguments and install_stop_point puts a counting file system over the
 * native one. Operations that happened before it was installed are not in its counts, so it
 * belongs ahead of the job.
 */
#include "support.h"

#include "bench.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/forwarding_file_system.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "utils/json_writer.h"
#include "utils/logging.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace mervak::bench {

// Runs the worker to its end and returns what it sent. The handlers write to locals of this call,
// so they are tied to a receiver that dies with it. The receiver lives on the calling thread, so
// signals sent from the worker's thread are handled here, one at a time, inside loop.exec(), and
// the locals need no lock.
WorkerOutcome run_worker(BaseWorker& worker, const std::function<void(QObject*)>& extra) {
    WorkerOutcome out;
    QObject receiver;
    QEventLoop loop;
    QElapsedTimer timer;
    // Zero is the moment the timer starts, so the wait for the first text counts as quiet too.
    qint64 last_text_ns = 0;
    QString last_text;
    auto text_seen = [&](const QString& text) {
        const qint64 now = timer.nsecsElapsed();
        const double quiet = static_cast<double>(now - last_text_ns) / 1e6;
        // A gap is filed under the text that stood while it lasted, not the one that ended it:
        // with "A" arriving at 100 ms and "B" at 900 ms, the 800 ms belong to "A". A later gap of
        // equal length does not replace it.
        if (quiet > out.longest_quiet_ms) {
            out.longest_quiet_ms = quiet;
            out.quiet_after = last_text;
        }
        last_text_ns = now;
        last_text = text;
    };
    // A progress number is counted as a signal but does not end a quiet stretch, which is measured
    // between texts.
    QObject::connect(&worker, &BaseWorker::progress, &receiver, [&](int) { ++out.signals; });
    QObject::connect(&worker, &BaseWorker::status, &receiver, [&](const QString& text) {
        ++out.signals;
        text_seen(text);
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    });
    QObject::connect(&worker, &BaseWorker::live_status, &receiver, [&](const QString& text) {
        ++out.signals;
        text_seen(text);
    });
    QObject::connect(&worker, &BaseWorker::job_finished, &receiver, [&](const QVariant& v) {
        // The result closes the stretch since the last text, so a long silent end of the job is
        // measured as well.
        text_seen(QString());
        out.result = v;
    });
    QObject::connect(&worker, &BaseWorker::error, &receiver,
                     [&](const QString& text) { out.error = text; });
    QObject::connect(&worker, &BaseWorker::cancelled, &receiver, [&](const QVariant& report) {
        out.cancelled = true;
        out.cancel_report = report;
    });
    // The thread's own end arrives after everything the job sent.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Called before the worker starts, so connections made here miss none of its signals.
    if (extra) {
        extra(&receiver);
    }
    const long long read_before = read_bytes_so_far();
    timer.start();
    worker.start();
    loop.exec();
    // QThread sends finished while the thread is still winding down; waiting for its real end lets
    // the caller destroy the worker afterwards.
    worker.wait();
    out.elapsed_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::fprintf(stderr, "longest wait between two texts: %.0f ms, after \"%s\"\n",
                 out.longest_quiet_ms, qUtf8Printable(out.quiet_after));
    const long long read_after = read_bytes_so_far();
    // -1 marks a count that could not be taken, when either reading is negative; 0 stays a real
    // answer.
    out.read_bytes = (read_before >= 0 && read_after >= 0) ? read_after - read_before : -1;
    return out;
}

QString skips_json(const SkipCounts& s) {
    return json::Object()
        .add(QStringLiteral("ignored_files"), json::number(s.ignored_files))
        .add(QStringLiteral("hidden_items"), json::number(s.hidden_items))
        .add(QStringLiteral("unopened_folders"), json::string_array(s.unopened_folders))
        .add(QStringLiteral("unreadable_files"), json::number(s.unreadable_files))
        .add(QStringLiteral("empty_files"), json::number(s.empty_files))
        .add(QStringLiteral("mervak_folders"), json::string_array(s.mervak_folders))
        .add(QStringLiteral("unfinished_copies"), json::number(s.unfinished_copies))
        .text();
}

QString optional_text(const std::optional<QString>& text) {
    return text ? json::quote(*text) : json::null();
}

// Tests for presence, not value: a held 0 is written as 0, and null means there was no number.
QString optional_number(const std::optional<std::int64_t>& v) {
    return v ? json::number(*v) : json::null();
}

QString optional_number(const std::optional<double>& v) {
    return v ? json::number(*v) : json::null();
}

// Returns the exit code for the first entry that is not a folder or whose status cannot be read.
// No value means that all passed, which includes an empty list.
std::optional<int> check_folders(const QStringList& dirs) {
    for (const QString& d : dirs) {
        platform::Status st;
        std::error_code ec;
        if (!platform::fs().status(to_native_path(d), true, st, ec) ||
            st.type != platform::EntryType::Directory) {
            return usage_error(QStringLiteral("not a folder: %1").arg(d));
        }
    }
    return std::nullopt;
}

namespace {

// Stops the process where a test asked: the real file system underneath, with
// the renames, history lines and folder removals counted on their way.
class StoppingFileSystem final : public platform::ForwardingFileSystem {
public:
    explicit StoppingFileSystem(StopPoint point)
        : ForwardingFileSystem(platform::native_file_system()), point_(std::move(point)) {}

    // Counts one event of `kind` (before it); stops there when it is the chosen one.
    void at(StopPoint::Event kind, StopPoint::When when) {
        if (kind != point_.event) {
            return;
        }
        // Only Before raises the count; the later moments of the same event read it. For the
        // second rename, "after": the first rename makes it 1 and its After sees 1, the second
        // makes it 2, and its After sees 2 and stops.
        auto& count = counts_[static_cast<int>(kind)];
        const long long n = when == StopPoint::When::Before ? ++count : count.load();
        if (n != point_.nth || when != point_.when) {
            return;
        }
        // SIGKILL cannot be caught, so no destructor runs and no buffer is flushed: the disk is
        // left as it was at this point.
        if (point_.kill) {
            ::kill(::getpid(), SIGKILL);
        }
        print_line(json::Object().add_string(QStringLiteral("paused"), point_.text).text());
        // Holds the calling thread inside the file operation until a line, or the end of input,
        // arrives; then the operation goes on.
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
    }

    // A copy asks whether to stop after its first bytes are read, with its
    // temporary made: the point "during" it.
    platform::StopTest asking_once(const platform::StopTest& should_stop) {
        // Shared, so that copies of the returned test agree on whether the first question has been
        // asked. Each copied file gets a flag of its own.
        auto asked = std::make_shared<bool>(false);
        return [this, asked, should_stop] {
            if (!*asked) {
                *asked = true;
                at(StopPoint::Event::Copy, StopPoint::When::During);
            }
            return should_stop && should_stop();
        };
    }

    // Shares one count with remove_folder_at. A removal that fails is counted too, and its After
    // is still reached.
    bool remove_directory(const platform::path& p, std::error_code& ec) noexcept override {
        at(StopPoint::Event::RemoveFolder, StopPoint::When::Before);
        const bool done = inner().remove_directory(p, ec);
        at(StopPoint::Event::RemoveFolder, StopPoint::When::After);
        return done;
    }
    // The wrapper keeps a reference to this file system, so the opened file must not outlive it.
    std::unique_ptr<platform::AppendFile> open_append(const platform::path& p,
                                                      bool exclusive) override {
        return std::make_unique<CountedAppend>(*this, inner().open_append(p, exclusive));
    }
    // Counted in one sequence with land_copy_at: a rename followed by a landing are events 1 and
    // 2.
    bool rename_at(const platform::FolderHandle& from_dir, const platform::path& from_name,
                   const platform::FolderHandle& to_dir, const platform::path& to_name,
                   std::error_code& ec) noexcept override {
        at(StopPoint::Event::Rename, StopPoint::When::Before);
        const bool done = inner().rename_at(from_dir, from_name, to_dir, to_name, ec);
        at(StopPoint::Event::Rename, StopPoint::When::After);
        return done;
    }
    bool remove_folder_at(const platform::FolderHandle& dir, const platform::path& name,
                          std::error_code& ec,
                          const platform::LastCheck& may_go = {}) noexcept override {
        at(StopPoint::Event::RemoveFolder, StopPoint::When::Before);
        const bool done = inner().remove_folder_at(dir, name, ec, may_go);
        at(StopPoint::Event::RemoveFolder, StopPoint::When::After);
        return done;
    }
    platform::WrittenCopy copy_file_at(const platform::FolderHandle& from_dir,
                                       const platform::path& from_name,
                                       const platform::FolderHandle& to_dir,
                                       const platform::path& temp_name, std::error_code& ec,
                                       const platform::StopTest& should_stop) noexcept override {
        // Must come before the copy starts, as the point "during" it compares against the count
        // raised here.
        at(StopPoint::Event::Copy, StopPoint::When::Before);
        const platform::StopTest asking = asking_once(should_stop);
        platform::WrittenCopy made =
            inner().copy_file_at(from_dir, from_name, to_dir, temp_name, ec, asking);
        at(StopPoint::Event::Copy, StopPoint::When::After);
        return made;
    }
    // A copy's landing is its rename.
    bool land_copy_at(platform::WrittenCopy& copy, const platform::path& name,
                      std::error_code& ec) noexcept override {
        at(StopPoint::Event::Rename, StopPoint::When::Before);
        const bool done = inner().land_copy_at(copy, name, ec);
        at(StopPoint::Event::Rename, StopPoint::When::After);
        return done;
    }

private:
    // Counts each write as one record; taking a write back does not lower the count.
    class CountedAppend final : public platform::AppendFile {
    public:
        CountedAppend(StoppingFileSystem& owner, std::unique_ptr<platform::AppendFile> real)
            : owner_(owner), real_(std::move(real)) {}
        void write(std::string_view bytes) override {
            owner_.at(StopPoint::Event::Record, StopPoint::When::Before);
            real_->write(bytes);
            owner_.at(StopPoint::Event::Record, StopPoint::When::After);
        }
        void take_back_last_write() override { real_->take_back_last_write(); }
        void close() override { real_->close(); }

    private:
        StoppingFileSystem& owner_;
        std::unique_ptr<platform::AppendFile> real_;
    };

    StopPoint point_;
    // Indexed by the event's number, so a new kind of event needs a longer array. Atomic, so that
    // calls from different threads lose no count.
    std::atomic<long long> counts_[4] = {0, 0, 0, 0};
};

} // namespace

// Takes "--kill-at" or "--pause-at" with its point out of the arguments, so that later parsing
// does not meet them. A point reads event:number[:when], such as "copy:3:during". Returns an exit
// code on a bad point, otherwise no value, with `point` left as it was if neither option is there.
std::optional<int> take_stop_point(QStringList& args, std::optional<StopPoint>& point) {
    for (qsizetype i = 0; i < args.size();) {
        const bool kill = args[i] == u"--kill-at";
        if (!kill && args[i] != u"--pause-at") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            return usage_error(QStringLiteral("%1 needs a point").arg(args[i]));
        }
        const QString text = args[i + 1];
        const QStringList parts = text.split(u':');
        StopPoint p;
        p.kill = kill;
        p.text = text;
        bool number_ok = false;
        if (parts.size() >= 2) {
            p.nth = parts[1].toLongLong(&number_ok);
        }
        const bool event_ok = !parts.isEmpty() && (parts[0] == u"rename" || parts[0] == u"record" ||
                                                   parts[0] == u"rmdir" || parts[0] == u"copy");
        // Without a third part the moment is "before". "during" goes only with copy and
        // "placeholder" only with rename, so "rename:3:during" is refused.
        const bool when_ok =
            parts.size() == 2 ||
            (parts.size() == 3 && (parts[2] == u"before" || parts[2] == u"after" ||
                                   (parts[2] == u"during" && parts[0] == u"copy") ||
                                   (parts[2] == u"placeholder" && parts[0] == u"rename")));
        // Counting starts at 1, so a 0 would never be reached. A `point` that is already set
        // refuses a second option.
        if (!event_ok || !number_ok || p.nth < 1 || !when_ok || point) {
            return usage_error(QStringLiteral("bad stop point %1").arg(text));
        }
        // The last case can stand for copy without a test, because other words were refused above.
        p.event = parts[0] == u"rename"   ? StopPoint::Event::Rename
                  : parts[0] == u"record" ? StopPoint::Event::Record
                  : parts[0] == u"rmdir"  ? StopPoint::Event::RemoveFolder
                                          : StopPoint::Event::Copy;
        p.when = parts.size() == 2 || parts[2] == u"before" ? StopPoint::When::Before
                 : parts[2] == u"after"                     ? StopPoint::When::After
                 : parts[2] == u"placeholder"               ? StopPoint::When::Placeholder
                                                            : StopPoint::When::During;
        point = std::move(p);
        // The next argument moves into place i, so the index stays where it is.
        args.remove(i, 2);
    }
    return std::nullopt;
}

void install_stop_point(const StopPoint& point) {
    // Lives to the end of the process, as the file system it stands for; the
    // system's own takes its place again before it goes.
    struct Installed {
        std::unique_ptr<StoppingFileSystem> fs;
        // Runs before the member `fs` is destroyed, so the platform layer is not left pointing at
        // a dead object.
        ~Installed() { platform::set_file_system_for_testing(nullptr); }
    };
    static Installed installed;
    // On a second call the assignment below destroys the earlier file system, so it is taken out
    // of use first.
    platform::set_file_system_for_testing(nullptr);
    installed.fs = std::make_unique<StoppingFileSystem>(point);
    platform::set_file_system_for_testing(installed.fs.get());
    // A placeholder is made inside the rename, below any file system call.
    static StoppingFileSystem* stopping = nullptr;
    // The hook reads this pointer when it is called, so a second install redirects it to the new
    // object. The rename around it has already raised the count that it compares with.
    stopping = installed.fs.get();
    platform::set_placeholder_made_for_testing(
        [] { stopping->at(StopPoint::Event::Rename, StopPoint::When::Placeholder); });
}

// Opens the log in the user's state folder, making the folder if needed. A failure goes to stderr
// with its reason and does not end the program.
void open_program_log() {
    const PathRules& rules = PathRules::native();
    const QString dir = from_native_path(platform::user_state_folder());
    const QString file = rules.join(dir, QStringLiteral("mervak.log"));
    QString reason;
    std::error_code ec;
    if (!platform::fs().create_directories(to_native_path(dir), ec)) {
        reason = QString::fromStdString(ec.message());
    } else if (open_log_file(file, &reason)) {
        return;
    }
    std::fprintf(stderr, "Cannot write the log file %s, logging to the console only: %s\n",
                 qUtf8Printable(file), qUtf8Printable(reason));
}

} // namespace mervak::bench
