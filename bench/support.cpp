#include "support.h"

#include "bench.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "utils/json_writer.h"
#include "utils/logging.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>

namespace mervak::bench {

WorkerOutcome run_worker(BaseWorker& worker, const std::function<void(QObject*)>& extra) {
    WorkerOutcome out;
    QObject receiver;
    QEventLoop loop;
    QObject::connect(&worker, &BaseWorker::progress, &receiver, [&](int) { ++out.signals; });
    QObject::connect(&worker, &BaseWorker::status, &receiver, [&](const QString& text) {
        ++out.signals;
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    });
    QObject::connect(&worker, &BaseWorker::live_status, &receiver,
                     [&](const QString&) { ++out.signals; });
    QObject::connect(&worker, &BaseWorker::job_finished, &receiver,
                     [&](const QVariant& v) { out.result = v; });
    QObject::connect(&worker, &BaseWorker::error, &receiver,
                     [&](const QString& text) { out.error = text; });
    QObject::connect(&worker, &BaseWorker::cancelled, &receiver, [&] { out.cancelled = true; });
    // The thread's own end arrives after everything the job sent.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (extra) {
        extra(&receiver);
    }
    const long long read_before = read_bytes_so_far();
    QElapsedTimer timer;
    timer.start();
    worker.start();
    loop.exec();
    worker.wait();
    out.elapsed_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const long long read_after = read_bytes_so_far();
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
        .text();
}

QString optional_text(const std::optional<QString>& text) {
    return text ? json::quote(*text) : json::null();
}

QString optional_number(const std::optional<std::int64_t>& v) {
    return v ? json::number(*v) : json::null();
}

QString optional_number(const std::optional<double>& v) {
    return v ? json::number(*v) : json::null();
}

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
