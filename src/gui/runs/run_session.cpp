#include "gui/runs/run_session.h"

namespace mervak {

RunSession::~RunSession() {
    if (worker_ && worker_->isRunning()) {
        worker_->cancel();
        worker_->wait();
    }
}

void RunSession::begin() {
    active_ = true;
    ++runs_begun_;
    cancel_requested_ = false;
    modal_step_open_ = false;
}

bool RunSession::end() {
    if (!active_) {
        return false;
    }
    active_ = false;
    ticket_ = 0; // its worker is never heard again, not even in the next run
    return true;
}

RunSession::Ticket RunSession::adopt(std::unique_ptr<BaseWorker> worker) {
    wait_and_drop_worker();
    worker_ = std::move(worker);
    last_report_ = QVariant();
    ticket_ = ++next_ticket_;
    return ticket_;
}

void RunSession::wait_and_drop_worker() {
    if (!worker_) {
        return;
    }
    worker_->wait();
    worker_.reset();
    ticket_ = 0; // no worker: nothing is current
}

void RunSession::open_modal_step() {
    modal_step_open_ = true;
    modal_step_run_ = runs_begun_;
}

RunSession::StepEnd RunSession::close_modal_step() {
    modal_step_open_ = false;
    if (!active_ || modal_step_run_ != runs_begun_) {
        return StepEnd::OVER;
    }
    return cancel_requested_ ? StepEnd::CANCEL : StepEnd::GO_ON;
}

RunSession::NextStage RunSession::next_stage() const {
    if (!active_) {
        return NextStage::OVER;
    }
    // The window cancels a worker itself when it closes.
    if (cancel_requested_ || (worker_ && worker_->is_cancelled())) {
        return NextStage::CANCEL;
    }
    return NextStage::START;
}

RunSession::CancelAnswer RunSession::request_cancel() {
    const bool running = worker_ && worker_->isRunning();
    // Ending the run under an open chooser would let it start a stage outside
    // any run: there the cancel, like a running worker's, waits.
    if (running || (active_ && modal_step_open_)) {
        cancel_requested_ = true;
        if (running) {
            worker_->cancel();
        }
        return CancelAnswer::WAIT;
    }
    return CancelAnswer::END_NOW;
}

RunSession::Stop RunSession::on_stop() {
    if (!active_) {
        return Stop::IGNORE; // a stop report of a run that has already ended
    }
    if (modal_step_open_) {
        cancel_requested_ = true; // ends the run when the step closes
        return Stop::HOLD;
    }
    return Stop::END;
}

} // namespace mervak
