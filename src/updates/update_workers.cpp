/*
 * Runs the update check, the download and the re-check of an installer on worker threads that
 * report through signals, and stops such workers as a group. Each execute does its work in one
 * pass and emits at most one final result of its own; a cancelled download or re-check emits none.
 * Handles from the make functions carry a deleter that spares a running thread, and stop_workers
 * keeps the handles of workers that outlast its wait. Both routes end in lists that hold on to
 * those workers until the process ends.
 */
#include "updates/update_workers.h"

#include "utils/errors.h"
#include "utils/logging.h"
#include "version.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.updates.update_workers")

// Neither list is ever destroyed: a thread object whose thread still runs must
// outlive the process's own clean-up.
std::vector<WorkerHandle>& unfinished() {
    static auto* list = new std::vector<WorkerHandle>();
    return *list;
}

// Guards kept_running, because the last release of a handle can happen on any thread. The other
// list has no lock and relies on stop_workers being called on the GUI thread.
QMutex g_kept_mutex;
std::vector<BaseWorker*>& kept_running() {
    static auto* list = new std::vector<BaseWorker*>();
    return *list;
}

// The failure's own line, then the line of the failure that caused it (a fetch
// that failed names the network's or the server's reason there). Both may carry
// what the server sent.
QString detail_with_cause(const UpdateCheckError& e) {
    QString detail = loggable_failure_detail(e);
    if (e.cause()) {
        try {
            // An exception_ptr can only be read by throwing it again. A cause that is no
            // std::exception has no text and adds nothing, and the detail then keeps its first
            // line.
            std::rethrow_exception(e.cause());
        } catch (const std::exception& cause) {
            detail += u'\n' + loggable_failure_detail(cause);
        } catch (...) {
        }
    }
    return detail;
}

} // namespace

void delete_or_keep_running(BaseWorker* worker) {
    if (!worker) {
        return;
    }
    // Destroying a thread object while its thread runs would bring the program down, so the worker
    // is kept for good: nothing takes it off the list, even after it finishes.
    if (worker->isRunning()) {
        QMutexLocker lock(&g_kept_mutex);
        kept_running().push_back(worker);
        return;
    }
    delete worker;
}

UpdateCheckWorker::UpdateCheckWorker(std::function<UpdateManifest()> fetch)
    : fetch_(std::move(fetch)) {}

void UpdateCheckWorker::execute() {
    UpdateManifest manifest;
    try {
        // Calling an empty std::function would throw, so without an injected fetch the default one
        // runs.
        manifest = fetch_ ? fetch_() : fetch_manifest();
    } catch (const UpdateCheckError& e) {
        // This handler must come before the one for std::exception, its base class. Expected
        // failures are logged as information and all others as critical, but both end in the same
        // signal.
        qCInfo(lc).noquote() << QStringLiteral("Update check failed\n") + detail_with_cause(e);
        Q_EMIT check_failed();
        return;
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << QStringLiteral("Unexpected error in UpdateCheckWorker\n") +
                                        loggable_failure_detail(e);
        Q_EMIT check_failed();
        return;
    } catch (...) {
        qCCritical(lc, "Unexpected error in UpdateCheckWorker\n  unknown failure");
        Q_EMIT check_failed();
        return;
    }
    // An equal or older version counts as up to date, and so does a malformed one, because
    // is_newer returns false for it.
    if (is_newer(manifest.version, QString::fromLatin1(VERSION))) {
        Q_EMIT update_available(manifest);
    } else {
        Q_EMIT up_to_date();
    }
}

UpdateDownloadWorker::UpdateDownloadWorker(UpdateManifest manifest,
                                           std::chrono::milliseconds request_timeout)
    : manifest_(std::move(manifest)), request_timeout_(request_timeout) {}

void UpdateDownloadWorker::execute() {
    // The callbacks capture `this` and belong to a local object, which is gone before the worker's
    // execute returns.
    InstallerDownload download(
        manifest_, [this] { return is_cancelled(); },
        [this](qint64 done, qint64 total) { Q_EMIT download_progress(done, total); },
        [this] { Q_EMIT verifying(); }, request_timeout_);
    const DownloadOutcome outcome = download.run();
    if (const auto* failure = std::get_if<DownloadFailure>(&outcome)) {
        Q_EMIT download_failed(*failure);
    } else if (const auto* installer = std::get_if<QString>(&outcome)) {
        Q_EMIT downloaded(*installer);
    }
    // Cancelled: nothing of its own; the base adds cancelled.
}

InstallerVerifyWorker::InstallerVerifyWorker(UpdateManifest manifest, QString installer)
    : manifest_(std::move(manifest)), installer_(std::move(installer)) {}

void InstallerVerifyWorker::execute() {
    const bool intact = verify_installer(installer_, manifest_);
    // Read only now, so that a cancel never cuts the hashing short.
    if (is_cancelled()) {
        return;
    }
    if (intact) {
        Q_EMIT verified(installer_);
    } else {
        Q_EMIT unverified();
    }
}

std::shared_ptr<UpdateCheckWorker> make_check_worker() {
    return share_worker(new UpdateCheckWorker());
}

std::shared_ptr<UpdateDownloadWorker> make_download_worker(const UpdateManifest& manifest) {
    return share_worker(new UpdateDownloadWorker(manifest));
}

std::shared_ptr<InstallerVerifyWorker> make_verify_worker(const UpdateManifest& manifest,
                                                          const QString& installer) {
    return share_worker(new InstallerVerifyWorker(manifest, installer));
}

void stop_workers(const std::vector<WorkerHandle>& workers, qint64 total_wait_ms) {
    // The copied handles keep each worker alive through both loops, even if the caller's list
    // changes meanwhile.
    const std::vector<WorkerHandle> list = workers;
    for (const WorkerHandle& worker : list) {
        if (worker) {
            // All workers are told to stop before the first wait, so they wind down side by side
            // instead of one after another.
            worker->cancel();
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (const WorkerHandle& worker : list) {
        if (worker) {
            // With a budget of 3000 ms, a first wait of 2000 ms leaves 1000 ms for the next
            // worker. Once the budget is spent the rest get 0, which only checks whether they have
            // finished.
            const qint64 left = std::max<qint64>(0, total_wait_ms - clock.elapsed());
            worker->wait(QDeadlineTimer(left));
        }
    }
    for (const WorkerHandle& worker : list) {
        if (worker && worker->isRunning()) {
            // The stored handle keeps the count above zero, so the deleter does not run for this
            // worker when the caller lets go.
            unfinished().push_back(worker);
        }
    }
}

// Hands out the live list, not a copy: a later stop_workers call can grow it and invalidate
// iterators taken from it.
const std::vector<WorkerHandle>& unfinished_workers() {
    return unfinished();
}

} // namespace mervak
