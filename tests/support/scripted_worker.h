#pragma once

// A worker that runs a script instead of a job: each step runs on the worker's
// thread, in order; a gate step waits until the test opens it, so the order of
// finished, cancelled and error against the window's own actions is exact.

#include "gui/workers/base_worker.h"

#include <QSemaphore>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mervak::test {

// The builders are named apart from the worker's own signals (status, error…),
// which they would otherwise hide.
template <typename Base = BaseWorker> class ScriptedWorker : public Base {
public:
    using Step = std::function<void(ScriptedWorker&)>;

    template <typename... Args>
    explicit ScriptedWorker(Args&&... args) : Base(std::forward<Args>(args)...) {}

    ScriptedWorker& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    ScriptedWorker& send_status(const QString& text) {
        return then([text](ScriptedWorker& w) { Q_EMIT w.BaseWorker::status(text); });
    }
    ScriptedWorker& send_live(const QString& text) {
        return then([text](ScriptedWorker& w) { Q_EMIT w.BaseWorker::live_status(text); });
    }
    ScriptedWorker& send_percent(int value) {
        return then([value](ScriptedWorker& w) { Q_EMIT w.BaseWorker::progress(value); });
    }
    ScriptedWorker& send_result(const QVariant& value = QVariant(true)) {
        return then([value](ScriptedWorker& w) { Q_EMIT w.BaseWorker::job_finished(value); });
    }
    // The error signal alone: the job then returns normally, so a set cancel
    // flag still adds cancelled, as the guarded jobs do.
    ScriptedWorker& send_error(const QString& text) {
        return then([text](ScriptedWorker& w) { Q_EMIT w.BaseWorker::error(text); });
    }
    // An exception out of the job: the base reports it and sends no cancelled.
    ScriptedWorker& raise(const std::string& text) {
        return then([text](ScriptedWorker&) -> void { throw std::runtime_error(text); });
    }
    // Stops here until the test calls open_gate().
    ScriptedWorker& gate() {
        return then([](ScriptedWorker& w) { w.gate_.acquire(); });
    }
    // Stops here until the test calls open_gate() or a cancel is asked for, as a
    // real job looks at its flag between its units of work.
    ScriptedWorker& gate_or_cancel() {
        return then([](ScriptedWorker& w) {
            while (!w.gate_.tryAcquire(1, CANCEL_LOOK_MS) && !w.is_cancelled()) {
            }
        });
    }
    // Returns from the job at once when a cancel was asked for.
    ScriptedWorker& stop_if_cancelled() {
        return then([](ScriptedWorker& w) { w.stop_ = w.is_cancelled(); });
    }
    // What the cancelled signal carries from here on, in place of the worker's
    // own report (its counts so far).
    ScriptedWorker& report_on_cancel(const QVariant& report) {
        return then([report](ScriptedWorker& w) { w.report_ = report; });
    }
    // Runs the real worker's own job at this point of the script.
    ScriptedWorker& run_job() {
        return then([](ScriptedWorker& w) { w.Base::execute(); });
    }
    void open_gate(int n = 1) { gate_.release(n); }

protected:
    void execute() override {
        for (Step& step : steps_) {
            if (stop_) {
                return;
            }
            step(*this);
        }
    }
    QVariant cancel_report() const override { return report_ ? *report_ : Base::cancel_report(); }

private:
    static constexpr int CANCEL_LOOK_MS = 5;
    std::vector<Step> steps_;
    QSemaphore gate_;
    bool stop_ = false;
    std::optional<QVariant> report_;
};

} // namespace mervak::test
