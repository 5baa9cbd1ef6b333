/*
 * Builds an UpdateDialogServices whose callbacks record into one UpdateFakes and hand out scripted
 * workers. When a worker is asked for, its factory constructs it, runs the test's script on it,
 * keeps a shared pointer in a list and returns the same object. The callbacks hold a bare `this`,
 * so the struct must stay at its address and outlive their use.
 */
#pragma once

// Fakes of everything the update dialog calls outside itself, recorded, with
// workers scripted by the test: each stops at a gate until the test opens it.

#include "gui/dialogs/update_dialog.h"
#include "support/scripted_worker.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace mervak::test {

using FakeCheck = ScriptedWorker<UpdateCheckWorker>;
using FakeDownload = ScriptedWorker<UpdateDownloadWorker>;
using FakeVerify = ScriptedWorker<InstallerVerifyWorker>;

// Everything the dialog calls outside itself, recorded; workers scripted by the
// test, each stopped at a gate until the test opens it.
struct UpdateFakes {
    // A script runs inside the factory, before the caller gets the worker, so a test replaces it
    // before that worker is requested; a later change affects only later workers.
    std::function<void(FakeCheck&)> check_script = [](FakeCheck& w) { w.gate(); };
    std::function<void(FakeDownload&)> download_script = [](FakeDownload& w) { w.gate(); };
    std::function<void(FakeVerify&)> verify_script = [](FakeVerify& w) { w.gate(); };
    std::function<bool(const QString&)> launcher = [](const QString&) { return true; };
    std::vector<std::shared_ptr<FakeCheck>> checks;
    std::vector<std::shared_ptr<FakeDownload>> downloads;
    std::vector<std::shared_ptr<FakeVerify>> verifies;
    QStringList verify_paths;
    QStringList launched;
    QList<QUrl> opened;
    QStringList announced;
    QStringList busy;
    int clears = 0;
    int busy_asks = 0;

    // The closing time defaults to 60000 ms, one minute, so a test that waits for it to elapse
    // passes a smaller value.
    UpdateDialogServices services(int checking_ms = 0, int verifying_ms = 0, int closing_ms = 60000,
                                  int poll_ms = 10) {
        UpdateDialogServices s;
        s.check_worker_factory = [this] {
            auto w = share_worker(new FakeCheck());
            return std::static_pointer_cast<UpdateCheckWorker>(add(checks, w, check_script));
        };
        s.download_worker_factory = [this](const UpdateManifest& m) {
            auto w = share_worker(new FakeDownload(m));
            return std::static_pointer_cast<UpdateDownloadWorker>(
                add(downloads, w, download_script));
        };
        s.verify_worker_factory = [this](const UpdateManifest& m, const QString& path) {
            verify_paths << path;
            auto w = share_worker(new FakeVerify(m, path));
            return std::static_pointer_cast<InstallerVerifyWorker>(add(verifies, w, verify_script));
        };
        s.launch_installer = [this](const QString& path) {
            // Recorded before the launcher runs, so a launch answered with false is listed too.
            launched << path;
            return launcher(path);
        };
        s.clear_updates_folder = [this] { ++clears; };
        s.open_url = [this](const QUrl& url) {
            opened << url;
            return false;
        };
        s.announce = [this](QObject*, const QString& message) { announced << message; };
        s.busy_tab_names = [this] {
            ++busy_asks;
            // Returns a copy of the list as it stands, so a test can change `busy` between two
            // polls.
            return busy;
        };
        s.minimum_checking_ms = checking_ms;
        s.minimum_verifying_ms = verifying_ms;
        s.closing_ms = closing_ms;
        s.busy_poll_ms = poll_ms;
        return s;
    }

    // The list keeps its own share of the worker, so a test can still inspect it and the
    // destructor can wait for it after the dialog lets go.
    template <typename W>
    static std::shared_ptr<W> add(std::vector<std::shared_ptr<W>>& list, std::shared_ptr<W> w,
                                  const std::function<void(W&)>& script) {
        script(*w);
        list.push_back(w);
        return w;
    }

    // Lets every worker run to its end, so no thread outlives the test.
    ~UpdateFakes() {
        auto finish = [](auto& list) {
            for (auto& w : list) {
                // The gate opens before the wait, because a worker still stopped there would not
                // end.
                w->open_gate(100);
                w->wait();
            }
        };
        finish(checks);
        finish(downloads);
        finish(verifies);
    }
};

} // namespace mervak::test
