#pragma once

// The state of a tool tab's run, without its widgets: whether a run is under
// way, its current worker and that worker's ticket (a signal carrying any other
// ticket, or arriving once the run has ended, is late and dropped), a cancel
// asked for, and the modal step (a chooser between two stages) during which a
// cancel is only held. Each answer says what the tab does next; the tab binds
// them to its strip, its button and its status. So the order of a run's stages
// is enforced here and can be tested without a window.

#include "gui/workers/base_worker.h"

#include <QVariant>

#include <cstdint>
#include <memory>

namespace mervak {

class RunSession {
public:
    using Ticket = std::uint64_t;

    RunSession() = default;
    // Never destroys a running worker: cancels it and waits.
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // A run begins: no cancel asked for, no modal step open.
    void begin();
    // The run ends; every signal of it is late from here. False when no run was
    // under way (the end has already happened).
    bool end();
    bool active() const { return active_; }
    bool cancel_requested() const { return cancel_requested_; }
    // Counts the runs begun: an answer that comes back later knows its run.
    std::uint64_t run_number() const { return runs_begun_; }

    // Waits for the previous worker (no time limit), keeps `worker` as the
    // current one and returns its fresh ticket.
    Ticket adopt(std::unique_ptr<BaseWorker> worker);
    BaseWorker* worker() const { return worker_.get(); }
    // Waits for the current worker's thread, then drops it; nothing is current.
    void wait_and_drop_worker();
    // A signal with `ticket` belongs to the current worker of a live run.
    bool is_current(Ticket ticket) const { return active_ && ticket != 0 && ticket == ticket_; }
    Ticket ticket() const { return ticket_; }
    // From now on nothing the current worker sends is heard (it is being stopped
    // after a failure); the run stays under way until the tab ends it.
    void stop_hearing_worker() { ticket_ = 0; }

    // What the current worker last told of its counts: its result, or what its
    // cancelled signal carried; nothing before either.
    const QVariant& last_report() const { return last_report_; }
    void set_last_report(const QVariant& report) { last_report_ = report; }

    // The chooser between two stages opens / has closed.
    void open_modal_step();
    enum class StepEnd {
        GO_ON,  // the run goes on
        OVER,   // the run it opened in is over (ended, or followed by another)
        CANCEL, // a cancel was held meanwhile: end the run as cancelled now
    };
    StepEnd close_modal_step();

    // Asked before a chained tab starts its next stage.
    enum class NextStage { START, OVER, CANCEL };
    NextStage next_stage() const;

    // Cancel was pressed. With a worker running it is told to stop and the
    // end waits for its report; under an open chooser the cancel is held; else
    // the run ends as cancelled at once.
    enum class CancelAnswer { WAIT, END_NOW };
    CancelAnswer request_cancel();

    // A worker's cancelled report, or a result after a cancel: ignored once the
    // run has ended, held under an open chooser, else it ends the run.
    enum class Stop { IGNORE, HOLD, END };
    Stop on_stop();

private:
    std::unique_ptr<BaseWorker> worker_;
    QVariant last_report_;
    bool active_ = false;
    bool cancel_requested_ = false;
    bool modal_step_open_ = false;
    std::uint64_t runs_begun_ = 0;
    std::uint64_t modal_step_run_ = 0;
    Ticket ticket_ = 0;
    Ticket next_ticket_ = 0;
};

} // namespace mervak
