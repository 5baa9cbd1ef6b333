// The analysis commands of mervak-bench: each runs the real worker on its own
// thread, its signals queued to the main thread as a tab receives them, and
// prints one JSON object.

#include "bench.h"
#include "support.h"

#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/analyze_storage_worker.h"
#include "gui/workers/compare_worker.h"
#include "utils/file_content_hash.h"
#include "utils/json_writer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <optional>

namespace mervak::bench {

namespace {

// Part of the one output line, written as it is made.
void write_text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Fails when the outcome is no result; prints the reason.
int check_outcome(const WorkerOutcome& out) {
    if (out.error) {
        std::fprintf(stderr, "mervak-bench: the job failed: %s\n", qUtf8Printable(*out.error));
        return 1;
    }
    if (!out.result.isValid()) {
        std::fprintf(stderr, "mervak-bench: the job ended without a result\n");
        return 1;
    }
    return EXIT_OK;
}

struct ScanFlags {
    bool include_hidden = true;
    bool use_ignore_list = false;
    bool skip_empty_files = false;
};

// Takes the leading options; returns an error text for an unknown one.
std::optional<QString> take_flags(QStringList& args, ScanFlags& flags, bool allow_skip_empty) {
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString a = args.first();
        if (a == u"--exclude-hidden") {
            flags.include_hidden = false;
        } else if (a == u"--use-ignore-list") {
            flags.use_ignore_list = true;
        } else if (allow_skip_empty && a == u"--skip-empty-files") {
            flags.skip_empty_files = true;
        } else if (a == u"--first" || a == u"--second") {
            return std::nullopt; // the caller's own options
        } else {
            return QStringLiteral("unknown option %1").arg(a);
        }
        args.removeFirst();
    }
    return std::nullopt;
}

int duplicates(const QStringList& arguments) {
    QStringList args = arguments;
    ScanFlags flags;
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
    if (int rc = check_outcome(out)) {
        return rc;
    }
    const auto result = out.result.value<DuplicateAnalysisResult>();
    // The sets go out one by one, so that printing a large result costs no memory.
    write_text(QStringLiteral("{\"sets\": ["));
    bool first = true;
    for (const auto& [key, members] : result.duplicates_by_hash) {
        QStringList paths;
        for (const DuplicateFileInfo& m : members) {
            paths.append(m.path);
        }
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
            .text();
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
    QStringList* target = nullptr;
    for (const QString& a : args) {
        if (a == u"--first") {
            target = &first;
        } else if (a == u"--second") {
            target = &second;
        } else if (a.startsWith(QStringLiteral("--"))) {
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
        write_text((first_row ? QString() : QStringLiteral(", ")) +
                   json::Object()
                       .add_string(QStringLiteral("filename"), r.filename)
                       .add_string(QStringLiteral("location"), r.location)
                       .add_string(QStringLiteral("found_in"), r.found_in)
                       .add(QStringLiteral("copies"), json::number(r.copies))
                       .add(QStringLiteral("size"), optional_number(r.size))
                       .add(QStringLiteral("modified"), optional_number(r.modified))
                       .add_string(QStringLiteral("path"), r.path)
                       .text());
        first_row = false;
    }
    const CompareSummary& s = result.summary;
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
    if (args.size() != 1) {
        return usage_error(QStringLiteral("storage needs exactly one folder"));
    }
    if (auto bad = check_folders(args)) {
        return *bad;
    }
    AnalyzeStorageWorker worker(args.first(), std::nullopt, flags.include_hidden);
    std::int64_t records = 0;
    std::optional<NodeInfo> root;
    const WorkerOutcome out = run_worker(worker, [&](QObject* receiver) {
        QObject::connect(&worker, &AnalyzeStorageWorker::node_discovered, receiver,
                         [&](const NodeInfo& node) {
                             ++records;
                             if (node.depth == 0) {
                                 root = node;
                             }
                         });
    });
    if (int rc = check_outcome(out)) {
        return rc;
    }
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

int hash(const QStringList& arguments) {
    QStringList args = arguments;
    int repeat = 1;
    if (args.size() == 3 && args.first() == u"--repeat") {
        bool ok = false;
        repeat = args.at(1).toInt(&ok);
        if (!ok || repeat < 1) {
            return usage_error(QStringLiteral("--repeat needs a positive count"));
        }
        args = args.mid(2);
    }
    if (args.size() != 1) {
        return usage_error(QStringLiteral("hash needs exactly one file"));
    }
    const QFileInfo info(args.first());
    if (!info.isFile()) {
        return usage_error(QStringLiteral("not a file: %1").arg(args.first()));
    }
    QString digest;
    double best_ms = 0.0;
    try {
        for (int i = 0; i < repeat; ++i) {
            QElapsedTimer timer;
            timer.start();
            digest = get_file_content_hash(args.first());
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            best_ms = (i == 0 || ms < best_ms) ? ms : best_ms;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mervak-bench: could not read %s: %s\n", qUtf8Printable(args.first()),
                     e.what());
        return 1;
    }
    const auto bytes = static_cast<std::int64_t>(info.size());
    const double mb_per_s = best_ms > 0 ? static_cast<double>(bytes) / 1e6 / (best_ms / 1e3) : 0.0;
    print_line(json::Object()
                   .add_string(QStringLiteral("sha256"), digest)
                   .add(QStringLiteral("bytes"), json::number(bytes))
                   .add(QStringLiteral("elapsed_ms"), json::number(best_ms))
                   .add(QStringLiteral("mb_per_s"), json::number(mb_per_s))
                   .text());
    return EXIT_OK;
}

const Registrar duplicates_command(
    "duplicates", "[--exclude-hidden] [--use-ignore-list] [--skip-empty-files] DIR...", duplicates);
const Registrar compare_command(
    "compare", "[--exclude-hidden] [--use-ignore-list] --first DIR... --second DIR...", compare);
const Registrar storage_command("storage", "[--exclude-hidden] DIR", storage);
const Registrar hash_command("hash", "[--repeat N] FILE", hash);

} // namespace

} // namespace mervak::bench
