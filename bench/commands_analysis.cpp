// The analysis commands of mervak-bench: each runs the real worker on its own
// thread, its signals queued to the main thread as a tab receives them, and
// prints one JSON object.

#include "bench.h"
#include "support.h"

#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/analyze_storage_worker.h"
#include "gui/workers/compare_worker.h"
#include "gui/workers/folder_walker.h"
#include "utils/file_content_hash.h"
#include "utils/json_writer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mervak::bench {

namespace {

// Part of the one output line, written as it is made.
void write_text(const QString& text) {
    // Written by length and without a newline: the pieces join into one output line, which the
    // closing print_line ends.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Fails when the outcome is no result; prints the reason.
int check_outcome(const WorkerOutcome& out) {
    // Exit code 1 marks a job that ran and failed, apart from EXIT_USAGE (2) for bad arguments.
    // The error is tested first, so its text is what gets printed when there is no result as well.
    if (out.error) {
        std::fprintf(stderr, "mervak-bench: the job failed: %s\n", qUtf8Printable(*out.error));
        return 1;
    }
    // Callers unpack the result with value<T>(), which turns an invalid variant into a
    // default-made T. Without this test such a run would print an object of zeros as if it had
    // succeeded.
    if (!out.result.isValid()) {
        std::fprintf(stderr, "mervak-bench: the job ended without a result\n");
        return 1;
    }
    return EXIT_OK;
}

// The defaults cover the most files: hidden ones included, no ignore list, empty files kept. Each
// option flips one member away from its default.
struct ScanFlags {
    bool include_hidden = true;
    bool use_ignore_list = false;
    bool skip_empty_files = false;
};

// Takes the leading options; returns an error text for an unknown one.
std::optional<QString> take_flags(QStringList& args, ScanFlags& flags, bool allow_skip_empty) {
    // Stops at the first argument that does not start with "--", so scan options have to come
    // before the folders: "--exclude-hidden /a /b" leaves [/a, /b] in args.
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString a = args.first();
        if (a == u"--exclude-hidden") {
            flags.include_hidden = false;
        } else if (a == u"--use-ignore-list") {
            flags.use_ignore_list = true;
        } else if (allow_skip_empty && a == u"--skip-empty-files") {
            // Only duplicates passes allow_skip_empty as true. For the other commands this option
            // falls through to the unknown-option text.
            flags.skip_empty_files = true;
        } else if (a == u"--first" || a == u"--second") {
            // The marker stays in args, because compare's own loop needs it to know which list the
            // next folders belong to.
            return std::nullopt; // the caller's own options
        } else {
            return QStringLiteral("unknown option %1").arg(a);
        }
        args.removeFirst();
    }
    return std::nullopt;
}

// Nothing goes to stdout until the arguments, the folders and the outcome have all passed, so a
// failed job leaves no half-written JSON object behind.
int duplicates(const QStringList& arguments) {
    QStringList args = arguments;
    ScanFlags flags;
    // A filled optional means failure here. take_flags hands back a text that still has to be
    // printed, while check_folders below hands back an exit code to return as it is.
    if (auto bad = take_flags(args, flags, true)) {
        return usage_error(*bad);
    }
    if (args.isEmpty()) {
        return usage_error(QStringLiteral("duplicates needs at least one folder"));
    }
    if (auto bad = check_folders(args)) {
        return *bad;
    }
    AnalyzeDuplicatesWorker worker(args, flags.include_hidden, flags.use_ignore_list,
                                   {.skip_empty_files = flags.skip_empty_files});
    const WorkerOutcome out = run_worker(worker);
    // EXIT_OK is 0, so the branch is taken only for a failure code.
    if (int rc = check_outcome(out)) {
        return rc;
    }
    const auto result = out.result.value<DuplicateAnalysisResult>();
    // The sets go out one by one, so that printing a large result costs no memory.
    write_text(QStringLiteral("{\"sets\": ["));
    bool first = true;
    // The key is not printed: each set goes out as a bare array of its members' paths, for example
    // ["/a/x", "/b/x"].
    for (const auto& [key, members] : result.duplicates_by_hash) {
        QStringList paths;
        for (const DuplicateFileInfo& m : members) {
            paths.append(m.path);
        }
        // The separator goes before every set but the first, which avoids a trailing comma. With
        // no sets at all the array closes at once as "sets": [].
        write_text((first ? QString() : QStringLiteral(", ")) + json::string_array(paths));
        first = false;
    }
    const QString rest =
        json::Object()
            .add(QStringLiteral("files_scanned"), json::number(result.files_scanned))
            .add(QStringLiteral("bytes_scanned"), json::number(result.bytes_scanned))
            .add(QStringLiteral("skips"), skips_json(result.skips))
            .add(QStringLiteral("elapsed_ms"), json::number(out.elapsed_ms))
            .add(QStringLiteral("read_bytes"), json::number(std::int64_t(out.read_bytes)))
            .add(QStringLiteral("signals"), json::number(out.signals))
            .add(QStringLiteral("longest_quiet_ms"), json::number(out.longest_quiet_ms))
            .add(QStringLiteral("quiet_after"), json::quote(out.quiet_after))
            .text();
    // Joins the remaining fields to the object opened by hand above. The text {"files_scanned": 3}
    // loses its first character and becomes ], "files_scanned": 3}, whose last brace closes the
    // whole object. This relies on text() starting with the brace and on at least one field being
    // there.
    print_line(QStringLiteral("], ") + rest.mid(1));
    return EXIT_OK;
}

int compare(const QStringList& arguments) {
    QStringList args = arguments;
    ScanFlags flags;
    if (auto bad = take_flags(args, flags, false)) {
        return usage_error(*bad);
    }
    QStringList first;
    QStringList second;
    // Points at the list being filled, null until a marker is seen. "--first /a /b --second /c"
    // gives first = [/a, /b] and second = [/c]; a marker given again goes on appending to its
    // list.
    QStringList* target = nullptr;
    for (const QString& a : args) {
        if (a == u"--first") {
            target = &first;
        } else if (a == u"--second") {
            target = &second;
        } else if (a.startsWith(QStringLiteral("--"))) {
            // take_flags has stopped at the first marker, so a scan option placed after it, as in
            // "--first /a --exclude-hidden", ends here and is not taken for a folder.
            return usage_error(QStringLiteral("unknown option %1").arg(a));
        } else if (!target) {
            return usage_error(QStringLiteral("folders must follow --first or --second"));
        } else {
            target->append(a);
        }
    }
    if (first.isEmpty() || second.isEmpty()) {
        return usage_error(QStringLiteral("compare needs --first DIR... and --second DIR..."));
    }
    // Both sides are checked in one call, before the worker is made.
    if (auto bad = check_folders(first + second)) {
        return *bad;
    }
    CompareWorker worker(first, second, true, true, flags.include_hidden, flags.use_ignore_list);
    const WorkerOutcome out = run_worker(worker);
    if (int rc = check_outcome(out)) {
        return rc;
    }
    const auto result = out.result.value<CompareRunResult>();
    write_text(QStringLiteral("{\"rows\": ["));
    bool first_row = true;
    for (const CompareResultRow& r : result.results) {
        // Rows are written as they are made, as duplicates writes its sets, so the whole table
        // never stands in memory as one string beside the result.
        write_text((first_row ? QString() : QStringLiteral(", ")) +
                   json::Object()
                       .add_string(QStringLiteral("filename"), r.filename)
                       .add_string(QStringLiteral("location"), r.location.text())
                       .add_string(QStringLiteral("found_in"), r.found_in)
                       .add(QStringLiteral("copies"), json::number(r.copies))
                       .add(QStringLiteral("size"), optional_number(r.size))
                       .add(QStringLiteral("modified"), optional_number(r.modified))
                       .add_string(QStringLiteral("path"), r.path())
                       .text());
        first_row = false;
    }
    const CompareSummary& s = result.summary;
    // Built as text first and then passed to add(), which places a value as it stands, so it
    // becomes a nested object. add_string() would turn it into a quoted string.
    const QString summary =
        json::Object()
            .add(QStringLiteral("files_scanned"), json::number(s.files_scanned))
            .add(QStringLiteral("bytes_scanned"), json::number(s.bytes_scanned))
            .add(QStringLiteral("files_unreadable"), json::number(s.files_unreadable))
            .add(QStringLiteral("files_in_both"), json::number(s.files_in_both))
            .add(QStringLiteral("files_only_in_first"), json::number(s.files_only_in_first))
            .add(QStringLiteral("bytes_only_in_first"), json::number(s.bytes_only_in_first))
            .add(QStringLiteral("files_only_in_second"), json::number(s.files_only_in_second))
            .add(QStringLiteral("bytes_only_in_second"), json::number(s.bytes_only_in_second))
            .text();
    const QString rest =
        json::Object()
            .add(QStringLiteral("summary"), summary)
            .add(QStringLiteral("skips"), skips_json(result.skips))
            .add(QStringLiteral("elapsed_ms"), json::number(out.elapsed_ms))
            .add(QStringLiteral("read_bytes"), json::number(std::int64_t(out.read_bytes)))
            .add(QStringLiteral("longest_quiet_ms"), json::number(out.longest_quiet_ms))
            .add(QStringLiteral("quiet_after"), json::quote(out.quiet_after))
            .text();
    print_line(QStringLiteral("], ") + rest.mid(1));
    return EXIT_OK;
}

int storage(const QStringList& arguments) {
    QStringList args = arguments;
    ScanFlags flags;
    if (auto bad = take_flags(args, flags, false)) {
        return usage_error(*bad);
    }
    // The worker takes a single root, and the output describes that one folder.
    if (args.size() != 1) {
        return usage_error(QStringLiteral("storage needs exactly one folder"));
    }
    if (auto bad = check_folders(args)) {
        return *bad;
    }
    AnalyzeStorageWorker worker(args.first(), std::nullopt, flags.include_hidden);
    std::int64_t records = 0;
    std::optional<NodeInfo> root;
    // The records reach this thread in batches, as they reach the window, and
    // are kept as the window keeps them.
    const auto batch = worker.batch_records();
    // Filled only to keep the records alive as the window would; nothing here reads them back.
    std::vector<NodeInfo> kept;
    // Empties the waiting batch into kept, counts the records and remembers the one at depth 0 as
    // the root. It is called from the timer, at the job's end and once more after the run, all
    // sharing these locals by reference.
    auto take = [&] {
        for (NodeInfo& node : batch->take()) {
            ++records;
            if (node.depth == 0) {
                // Copied before the move below, which would leave node emptied. Should several
                // records at depth 0 arrive, the last one stands.
                root = node;
            }
            kept.push_back(std::move(node));
        }
    };
    QTimer take_timer;
    // Single shot, so that a burst of records_waiting signals leads to one take: the first starts
    // the delay, and those that come while it runs add nothing.
    take_timer.setSingleShot(true);
    take_timer.setInterval(AnalyzeStorageWorker::RECORDS_TAKE_DELAY_MS);
    QObject::connect(&take_timer, &QTimer::timeout, take);
    // The connections are made through run_worker's receiver, which serves as their context
    // object: the lambdas run on the receiver's thread, not on the worker's. That is why records,
    // root and kept need no lock.
    const WorkerOutcome out = run_worker(worker, [&](QObject* receiver) {
        QObject::connect(&worker, &AnalyzeStorageWorker::records_waiting, receiver, [&] {
            // Starting an active QTimer again would restart its delay, and a steady stream of
            // signals could then put the take off again and again.
            if (!take_timer.isActive()) {
                take_timer.start();
            }
        });
        // Takes at once at the job's end, without waiting for the timer.
        QObject::connect(&worker, &BaseWorker::job_finished, receiver, take);
    });
    // The event loop may have ended with the timer still pending, so whatever is left is taken
    // here, before root and records are read.
    take();
    if (int rc = check_outcome(out)) {
        return rc;
    }
    // The printed figures come from the root's record, not from the job's result, so a valid
    // result alone is not enough.
    if (!root) {
        std::fprintf(stderr, "mervak-bench: no record for the root folder\n");
        return 1;
    }
    print_line(json::Object()
                   .add_string(QStringLiteral("path"), root->path)
                   .add(QStringLiteral("size_bytes"), json::number(root->size_bytes))
                   .add(QStringLiteral("file_count"), json::number(root->file_count))
                   .add(QStringLiteral("folder_count"), json::number(root->folder_count))
                   .add(QStringLiteral("skipped_files"), json::number(root->skipped_files))
                   .add(QStringLiteral("records"), json::number(records))
                   .add(QStringLiteral("elapsed_ms"), json::number(out.elapsed_ms))
                   .text());
    return EXIT_OK;
}

// The folder walk alone, as the analyses run it: files handed out and the time
// they took, with the listing threads given (0: the calling thread lists).
int walk(const QStringList& arguments) {
    QStringList args = arguments;
    // Stands unless --listers replaces it, which leaves the number of threads to the walker.
    int listers = FolderWalker::AUTOMATIC_LISTERS;
    // --listers and --cancel-after are searched for anywhere in the arguments and cut out before
    // take_flags runs, which would refuse them as unknown.
    if (const qsizetype at = args.indexOf(QStringLiteral("--listers")); at >= 0) {
        bool ok = false;
        // With nothing after the option, ok stays false and the count is refused, as is a value
        // that is no number. Zero passes, since it means listing on the calling thread.
        listers = at + 1 < args.size() ? args.at(at + 1).toInt(&ok) : -1;
        if (!ok || listers < 0) {
            return usage_error(QStringLiteral("--listers needs a count"));
        }
        // Removes the option together with its value: "--listers 4 /data" leaves [/data].
        args.remove(at, 2);
    }
    // With --cancel-after N the walk is cancelled once it has handed out N files.
    std::int64_t cancel_after = -1;
    if (const qsizetype at = args.indexOf(QStringLiteral("--cancel-after")); at >= 0) {
        bool ok = false;
        cancel_after = at + 1 < args.size() ? args.at(at + 1).toLongLong(&ok) : -1;
        if (!ok || cancel_after < 0) {
            return usage_error(QStringLiteral("--cancel-after needs a count"));
        }
        args.remove(at, 2);
    }
    ScanFlags flags;
    if (auto bad = take_flags(args, flags, false)) {
        return usage_error(*bad);
    }
    if (args.isEmpty()) {
        return usage_error(QStringLiteral("walk needs a folder"));
    }
    if (auto bad = check_folders(args)) {
        return *bad;
    }
    SkipCounts skips;
    // Atomic because the walker may ask from its listing threads while this thread sets it. It is
    // declared before the walker, whose callback refers to it, and so is destroyed after it.
    std::atomic<bool> cancel{false};
    FolderWalker walker({.skips = &skips,
                         .should_cancel = [&cancel] { return cancel.load(); },
                         .include_hidden = flags.include_hidden,
                         .use_ignore_list = flags.use_ignore_list,
                         .listers = listers});
    QElapsedTimer timer;
    // Started before file_paths, so that setting up the walk counts in elapsed_ms.
    timer.start();
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    FolderWalker::Walk w = walker.file_paths(args);
    double cancel_ms = -1.0;
    // Without --cancel-after the limit is -1, which files, counting up from 0, never equals, and
    // the loop runs to the walk's end. With a limit of 0 the body is skipped and the cancel comes
    // before the first file is asked for.
    while (files != cancel_after) {
        const std::optional<QString> p = w.next();
        if (!p) {
            break;
        }
        ++files;
        // A file can come without a status. It then counts in files but adds nothing to bytes.
        if (const platform::Status* st = w.last_status()) {
            bytes += st->size;
        }
    }
    // Skipped when the walk ran out before N files: with 80 files and N = 100 nothing is cancelled
    // and cancel_ms is left out.
    if (files == cancel_after) {
        // From the cancel to the walk's end, its listing threads stopped.
        QElapsedTimer since_cancel;
        since_cancel.start();
        cancel = true;
        // Asks on until the walk reports its end. Files still handed out after the cancel count
        // too, so files can end above N.
        while (w.next()) {
            ++files;
        }
        cancel_ms = static_cast<double>(since_cancel.nsecsElapsed()) / 1e6;
    }
    // Covers the cancel and the drain as well, so cancel_ms is a part of this time and not an
    // addition to it.
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    json::Object out;
    out.add(QStringLiteral("files"), json::number(files))
        .add(QStringLiteral("bytes"), json::number(bytes))
        .add(QStringLiteral("folders"), json::number(walker.directories_walked))
        .add(QStringLiteral("elapsed_ms"), json::number(ms));
    // -1.0 means no cancel took place. A measured time is never negative, so even one that rounds
    // to zero is printed.
    if (cancel_ms >= 0) {
        out.add(QStringLiteral("cancel_ms"), json::number(cancel_ms));
    }
    print_line(out.text());
    return EXIT_OK;
}

// This thread's CPU time (user and system) in milliseconds: on a shared machine a
// steadier measure of one core's throughput than the wall clock.
double thread_cpu_ms() {
    // Counts the calling thread alone, so a job timed with it must do its work on that thread. Two
    // seconds and 500,000,000 ns come out as 2500.0 ms.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The two figures are separate minima and may come from different runs, so their ratio says
// nothing about a single run.
struct Timing {
    double wall_ms = 0.0;
    double cpu_ms = 0.0;
};

// The best of `repeat` runs of `job`, by wall time and by CPU time apart.
template <typename Job> Timing best_of(int repeat, Job&& job) {
    Timing best;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = thread_cpu_ms();
        job();
        const double wall = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const double used = thread_cpu_ms() - cpu;
        // The first run is taken as it is, because no run could beat the initial 0.0. Wall times
        // of 12, 9 and 11 ms with CPU times of 8, 8.5 and 7 ms give 9 and 7. A repeat below 1
        // would leave both at zero; hash refuses it beforehand.
        best.wall_ms = (i == 0 || wall < best.wall_ms) ? wall : best.wall_ms;
        best.cpu_ms = (i == 0 || used < best.cpu_ms) ? used : best.cpu_ms;
    }
    return best;
}

// Decimal megabytes: 250,000,000 bytes in 500 ms are 250 / 0.5 = 500 MB/s. A time of zero gives
// 0.0, which avoids a division by zero.
double mb_per_s(std::int64_t bytes, double ms) {
    return ms > 0 ? static_cast<double>(bytes) / 1e6 / (ms / 1e3) : 0.0;
}

// Times the same files in up to three ways: read and hashed one by one, read through the lanes,
// and hashed from memory without reads. The last two run only when the kernel has lanes. The
// printed digests come from the first.
int hash(const QStringList& arguments) {
    QStringList args = arguments;
    int repeat = 1;
    // Recognised only as the first argument and with something after it; anywhere else the word is
    // taken for a file name.
    if (args.size() >= 2 && args.first() == u"--repeat") {
        bool ok = false;
        repeat = args.at(1).toInt(&ok);
        if (!ok || repeat < 1) {
            return usage_error(QStringLiteral("--repeat needs a positive count"));
        }
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        return usage_error(QStringLiteral("hash needs at least one file"));
    }
    std::int64_t bytes = 0;
    for (const QString& a : args) {
        const QFileInfo info(a);
        if (!info.isFile()) {
            return usage_error(QStringLiteral("not a file: %1").arg(a));
        }
        // The total for one pass over the files, matching a Timing, which holds one run's time
        // whatever the repeat count. A file named twice counts twice.
        bytes += info.size();
    }
    // One stream: the files one after the other, as the calling thread reads them.
    std::vector<Digest> single(static_cast<std::size_t>(args.size()));
    // The lanes: every file at once through one reader on this thread, as a
    // grouping's reader takes them.
    std::vector<Digest> laned(static_cast<std::size_t>(args.size()));
    const Sha256Kernel kernel = fingerprint_kernel();
    Timing one;
    std::optional<Timing> lanes;
    try {
        // Each repetition overwrites the same slots. From the second one on the files may come
        // from the page cache, so the best time can be that of a cached read.
        one = best_of(repeat, [&] {
            for (qsizetype i = 0; i < args.size(); ++i) {
                single[static_cast<std::size_t>(i)] = file_content_digest(args[i]);
            }
        });
        if (kernel != Sha256Kernel::Single) {
            // Made once outside the timed job, so its set-up is not measured and the repetitions
            // share it. It gets one CHUNK_SIZE for each lane.
            LaneReader reader(kernel,
                              CHUNK_SIZE * static_cast<std::size_t>(sha256_lane_count(kernel)));
            lanes = best_of(repeat, [&] {
                // Declared inside the job, so that every repetition starts again at the first file
                // and with no failure noted.
                qsizetype next = 0;
                std::optional<std::string> failure;
                reader.run(
                    [&](LaneReader::Request& r) {
                        if (next == args.size()) {
                            return false;
                        }
                        r.path = args[next];
                        r.size_hint = QFileInfo(args[next]).size();
                        // The tag carries the file's index to the result callback, which need not
                        // be called in the order of the files. next moves on only here, after the
                        // path and the size have been read with it.
                        r.tag = static_cast<std::size_t>(next++);
                        return true;
                    },
                    [&](LaneReader::Result&& r) {
                        // Keeps the first failure only. It is thrown after run() has returned
                        // rather than from inside the reader's callback.
                        if (!r.ok && !failure) {
                            failure = args[static_cast<qsizetype>(r.tag)].toStdString() + ": " +
                                      r.os_text;
                        }
                        laned[r.tag] = r.digest;
                    },
                    nullptr, nullptr, nullptr);
                if (failure) {
                    // Passes through best_of to the catch below, so both ways of reading end with
                    // the same message and exit code 1.
                    throw std::runtime_error(*failure);
                }
            });
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mervak-bench: could not read: %s\n", e.what());
        return 1;
    }
    // The hashing alone, from memory (each file's first MEMORY_CAP bytes, read
    // once): what one core's kernel does apart from the reads.
    std::optional<Timing> memory_single;
    std::optional<Timing> memory_lanes;
    std::int64_t memory_bytes = 0;
    if (kernel != Sha256Kernel::Single) {
        // 64 MiB, or 67,108,864 bytes, for each file and not for all together: three files of
        // 100,000,000 bytes keep 201,326,592 bytes in memory.
        constexpr std::int64_t MEMORY_CAP = std::int64_t(64) << 20;
        std::vector<QByteArray> contents;
        for (const QString& a : args) {
            QFile f(a);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "mervak-bench: could not read %s\n", qUtf8Printable(a));
                return 1;
            }
            contents.push_back(f.read(MEMORY_CAP));
            // Adds what was really read, not the file's size, so that the rate below is worked out
            // from the bytes that are hashed.
            memory_bytes += contents.back().size();
        }
        // The digests are thrown away, but final() stays in the job, since finishing a hash is
        // part of its cost.
        memory_single = best_of(repeat, [&] {
            for (const QByteArray& c : contents) {
                Sha256 h;
                h.update(c.constData(), static_cast<std::size_t>(c.size()));
                (void)h.final();
            }
        });
        // Shared by all repetitions, which is why each one has to collect its finished lanes
        // before it ends.
        Sha256Lanes lanes_only(kernel, openssl_sha256_blocks);
        memory_lanes = best_of(repeat, [&] {
            std::size_t next = 0;
            for (;;) {
                // One pass over the lanes before each step: collect what is done, then refill what
                // is free. The tests are two separate ifs, so a lane that finish() leaves Idle
                // takes the next buffer in the same pass.
                for (int i = 0; i < lanes_only.lanes(); ++i) {
                    if (lanes_only.state(i) == Sha256Lanes::State::Done) {
                        (void)lanes_only.finish(i);
                    }
                    if (lanes_only.state(i) == Sha256Lanes::State::Idle && next < contents.size()) {
                        const QByteArray& c = contents[next++];
                        lanes_only.start(i);
                        lanes_only.feed(i, c.constData(), static_cast<std::size_t>(c.size()), true);
                    }
                }
                // Both conditions are needed. With three buffers and two lanes, a step with
                // nothing to do while the third still waits must lead to another pass, which
                // starts it; only when no buffer waits either is the work over.
                if (!lanes_only.step() && next == contents.size()) {
                    break;
                }
            }
            // Collects lanes still Done when the loop ends. Otherwise their finish() would fall
            // into the next repetition's time, or be missing after the last one.
            for (int i = 0; i < lanes_only.lanes(); ++i) {
                if (lanes_only.state(i) == Sha256Lanes::State::Done) {
                    (void)lanes_only.finish(i);
                }
            }
        });
    }
    QStringList digests;
    for (const Digest& d : single) {
        digests.append(digest_to_hex(d));
    }
    json::Object out;
    // A shortcut for the common single file; digests holds the same value in its array.
    if (args.size() == 1) {
        out.add_string(QStringLiteral("sha256"), digests.first());
    }
    out.add(QStringLiteral("digests"), json::string_array(digests))
        .add(QStringLiteral("files"), json::number(std::int64_t(args.size())))
        .add(QStringLiteral("bytes"), json::number(bytes))
        .add(QStringLiteral("elapsed_ms"), json::number(one.wall_ms))
        .add(QStringLiteral("mb_per_s"), json::number(mb_per_s(bytes, one.wall_ms)))
        .add(QStringLiteral("cpu_ms"), json::number(one.cpu_ms))
        .add(QStringLiteral("mb_per_cpu_s"), json::number(mb_per_s(bytes, one.cpu_ms)))
        .add_string(QStringLiteral("kernel"), QString::fromLatin1(sha256_kernel_name(kernel)))
        .add(QStringLiteral("lanes"), json::number(std::int64_t(sha256_lane_count(kernel))));
    // Left out altogether when the kernel has no lanes. The digest comparison covers every file by
    // position and uses the last repetition of each way.
    if (lanes) {
        out.add(QStringLiteral("lanes_elapsed_ms"), json::number(lanes->wall_ms))
            .add(QStringLiteral("lanes_mb_per_s"), json::number(mb_per_s(bytes, lanes->wall_ms)))
            .add(QStringLiteral("lanes_cpu_ms"), json::number(lanes->cpu_ms))
            .add(QStringLiteral("lanes_mb_per_cpu_s"), json::number(mb_per_s(bytes, lanes->cpu_ms)))
            .add(QStringLiteral("lanes_same_digests"),
                 laned == single ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // Only CPU rates are given, as this part measures the hashing and involves no reads.
    if (memory_single && memory_lanes) {
        out.add(QStringLiteral("memory_bytes"), json::number(memory_bytes))
            .add(QStringLiteral("memory_mb_per_cpu_s"),
                 json::number(mb_per_s(memory_bytes, memory_single->cpu_ms)))
            .add(QStringLiteral("memory_lanes_mb_per_cpu_s"),
                 json::number(mb_per_s(memory_bytes, memory_lanes->cpu_ms)));
    }
    print_line(out.text());
    return EXIT_OK;
}

// The constructors run during static initialisation, which is what makes the commands known to the
// program; nothing else refers to these objects.
const Registrar duplicates_command(
    "duplicates", "[--exclude-hidden] [--use-ignore-list] [--skip-empty-files] DIR...", duplicates);
const Registrar compare_command(
    "compare", "[--exclude-hidden] [--use-ignore-list] --first DIR... --second DIR...", compare);
const Registrar storage_command("storage", "[--exclude-hidden] DIR", storage);
const Registrar walk_command(
    "walk", "[--listers N] [--cancel-after N] [--exclude-hidden] [--use-ignore-list] DIR...", walk);
const Registrar hash_command("hash", "[--repeat N] FILE...", hash);

} // namespace

} // namespace mervak::bench
