#pragma once

// The three update jobs on worker threads (the check, the download, the
// re-check of a kept installer) and the one shared stop of a group of them.

#include "gui/workers/base_worker.h"
#include "updates/installer_download.h"
#include "updates/manifest.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace mervak {

// Fetches and checks the manifest, then says whether it offers a newer version.
// Never reads its cancel flag: the fetch's time-outs bound it.
class UpdateCheckWorker : public BaseWorker {
    Q_OBJECT
public:
    // `fetch` replaces the fetch of the vendor's manifest (tests, other hosts).
    explicit UpdateCheckWorker(std::function<UpdateManifest()> fetch = {});

Q_SIGNALS:
    void update_available(const mervak::UpdateManifest& manifest);
    void up_to_date();
    void check_failed();

protected:
    void execute() override;

private:
    std::function<UpdateManifest()> fetch_;
};

// Downloads and verifies the manifest's installer into the updates folder.
class UpdateDownloadWorker : public BaseWorker {
    Q_OBJECT
public:
    explicit UpdateDownloadWorker(UpdateManifest manifest,
                                  std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT);

Q_SIGNALS:
    void download_progress(qint64 done_bytes, qint64 total_bytes);
    void verifying();
    void downloaded(const QString& installer);
    void download_failed(const mervak::DownloadFailure& failure);

protected:
    void execute() override;

private:
    const UpdateManifest manifest_;
    const std::chrono::milliseconds request_timeout_;
};

// Hashes a kept installer again before it is started once more.
class InstallerVerifyWorker : public BaseWorker {
    Q_OBJECT
public:
    InstallerVerifyWorker(UpdateManifest manifest, QString installer);

Q_SIGNALS:
    void verified(const QString& installer);
    void unverified();

protected:
    void execute() override;

private:
    const UpdateManifest manifest_;
    const QString installer_;
};

// Workers are shared: whoever still holds one keeps its thread object alive.
using WorkerHandle = std::shared_ptr<BaseWorker>;

// A shared handle whose last release never destroys a thread that still runs:
// such a worker is kept until the process ends instead.
template <typename Worker> std::shared_ptr<Worker> share_worker(Worker* worker);
void delete_or_keep_running(BaseWorker* worker);

template <typename Worker> std::shared_ptr<Worker> share_worker(Worker* worker) {
    return std::shared_ptr<Worker>(worker, [](Worker* w) { delete_or_keep_running(w); });
}

// The default factories of the update dialog.
std::shared_ptr<UpdateCheckWorker> make_check_worker();
std::shared_ptr<UpdateDownloadWorker> make_download_worker(const UpdateManifest& manifest);
std::shared_ptr<InstallerVerifyWorker> make_verify_worker(const UpdateManifest& manifest,
                                                          const QString& installer);

// Cancels every worker, then waits for their threads with one shared budget of
// `total_wait_ms` (all waits together, not each); those still running after it
// are kept in unfinished_workers() for the life of the process. Call on the GUI
// thread.
void stop_workers(const std::vector<WorkerHandle>& workers, qint64 total_wait_ms);

// Every worker that outlived its stop; only ever grows.
const std::vector<WorkerHandle>& unfinished_workers();

} // namespace mervak
