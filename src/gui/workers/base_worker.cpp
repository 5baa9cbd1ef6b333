#include "gui/workers/base_worker.h"

#include "utils/errors.h"
#include "utils/file_content_hash.h"
#include "utils/logging.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <new>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.base_worker")

std::atomic<JobEdgeCall> before_job_for_testing{nullptr};
std::atomic<JobEdgeCall> after_job_for_testing{nullptr};
} // namespace

void set_job_edges_for_testing(JobEdgeCall before_job, JobEdgeCall after_job) {
    before_job_for_testing.store(before_job);
    after_job_for_testing.store(after_job);
}

QString worker_class_name(const QObject* worker) {
    QString name = QString::fromLatin1(worker->metaObject()->className());
    const qsizetype cut = name.lastIndexOf(QStringLiteral("::"));
    return cut >= 0 ? name.mid(cut + 2) : name;
}

BaseWorker::BaseWorker() : QThread(nullptr), stages_([this](int p) { Q_EMIT progress(p); }) {}

BaseWorker::~BaseWorker() = default;

void BaseWorker::cancel() {
    // A flag that publishes nothing (what the job ends with crosses as a queued
    // signal): relaxed here and where the job polls it.
    cancelled_.store(true, std::memory_order_relaxed);
    qCInfo(lc, "Worker cancellation requested");
}

void BaseWorker::run_guarded(const QLoggingCategory& category, const QString& sentence,
                             const std::function<void()>& body) {
    try {
        body();
    } catch (const std::runtime_error& e) { // OsError and filesystem errors among them
        log_failure(category, sentence, e);
        Q_EMIT error(exception_text(e));
    } catch (const std::invalid_argument& e) {
        log_failure(category, sentence, e);
        Q_EMIT error(exception_text(e));
    }
}

void BaseWorker::run() {
    const auto hashing_ends = qScopeGuard([] {
        end_thread_hashing();
        if (const JobEdgeCall call = after_job_for_testing.load()) {
            call();
        }
    });
    if (const JobEdgeCall call = before_job_for_testing.load()) {
        call();
    }
    // Nothing leaves the thread: where memory ran out even for the ending's own
    // words, the ending is said once more in the fewest, once what the first
    // attempt held is let go.
    try {
        execute();
    } catch (const std::exception& e) {
        try {
            log_failure(lc(), QStringLiteral("Unexpected error in %1").arg(worker_class_name(this)),
                        e);
            Q_EMIT error(failure_reason(e));
            return;
        } catch (...) {
        }
        say_out_of_memory();
        return;
    } catch (...) {
        try {
            qCCritical(lc, "Unexpected error in %s\n  unknown failure",
                       qUtf8Printable(worker_class_name(this)));
            Q_EMIT error(failure_reason(std::current_exception()));
            return;
        } catch (...) {
        }
        say_out_of_memory();
        return;
    }
    if (is_cancelled()) {
        try {
            Q_EMIT cancelled(cancel_report());
        } catch (...) {
            try {
                Q_EMIT cancelled(); // the report is what there was no memory for
            } catch (...) {
            }
        }
    }
}

void BaseWorker::say_out_of_memory() noexcept {
    // Marked first: an error that reached only some of its receivers, or none,
    // is said again from the thread's end, where the job's memory is free.
    out_of_memory_.store(true, std::memory_order_release);
    try {
        Q_EMIT error(NOT_ENOUGH_MEMORY);
    } catch (...) {
        // Not even that: the owner learns of the end from the thread's own.
    }
}

} // namespace mervak
