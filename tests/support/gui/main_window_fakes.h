#pragma once

// The main window's outside calls for updates, faked: the start-up check runs a
// script of the test's (by default it ends at once, finding nothing), the
// updates folder is never touched, and every update dialog gets UpdateFakes.

#include "gui/main_window.h"
#include "support/gui/update_fakes.h"

#include <functional>
#include <memory>
#include <vector>

namespace mervak::test {

struct MainWindowFakes {
    UpdateFakes dialog;
    std::function<void(FakeCheck&)> startup_script = [](FakeCheck&) {};
    std::vector<std::shared_ptr<FakeCheck>> startup_checks;
    int clears = 0;

    MainWindowServices services() {
        MainWindowServices s;
        s.check_worker_factory = [this] {
            auto w = share_worker(new FakeCheck());
            startup_script(*w);
            startup_checks.push_back(w);
            return std::static_pointer_cast<UpdateCheckWorker>(w);
        };
        s.clear_updates_folder = [this] { ++clears; };
        s.update_dialog = dialog.services();
        return s;
    }

    // Lets every start-up check run to its end, so no thread outlives the test.
    ~MainWindowFakes() {
        for (auto& w : startup_checks) {
            w->open_gate(100);
            w->wait();
        }
    }
};

} // namespace mervak::test
