#include "gui/runs/tool_run.h"

#include <QThreadPool>

#include <utility>

namespace mervak {

namespace {

// A run's last report can hold every record of a large result: freed on the
// window thread, the next run's start would stall the window for a tenth of a
// second. It goes on a pooled thread, where no one else touches it.
void let_go_elsewhere(QVariant& report) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!report.isValid() || pool == nullptr) {
        report = QVariant();
        return;
    }
    pool->start([old = std::exchange(report, QVariant())]() mutable { old = QVariant(); });
}

} // namespace

ToolRun::~ToolRun() {
    halt();
}

void ToolRun::halt() {
    if (worker_ && worker_->isRunning()) {
        worker_->cancel();
        worker_->wait();
    }
}

void ToolRun::begin() {
    close();
    under_way_ = true;
    ++runs_begun_;
    cancel_requested_ = false;
    awaiting_ = 0;
    began();
    Q_EMIT run_started();
}

bool ToolRun::end() {
    if (!under_way_) {
        return false;
    }
    under_way_ = false;
    ticket_ = 0; // its worker is never heard again, not even in the next run
    awaiting_ = 0;
    ended();
    Q_EMIT run_ended();
    return true;
}

void ToolRun::release() {
    wait_and_drop_worker();
    let_go();
}

void ToolRun::close() {
    end();
    release();
}

ToolRun::Ticket ToolRun::adopt(std::unique_ptr<BaseWorker> worker) {
    wait_and_drop_worker();
    worker_ = std::move(worker);
    let_go_elsewhere(last_report_);
    ticket_ = ++next_ticket_;
    return ticket_;
}

void ToolRun::set_last_report(const QVariant& report) {
    let_go_elsewhere(last_report_);
    last_report_ = report;
}

void ToolRun::wait_and_drop_worker() {
    if (!worker_) {
        return;
    }
    worker_->wait();
    worker_.reset();
    ticket_ = 0; // no worker: nothing is current
}

void ToolRun::tell_worker_to_stop() {
    if (worker_) {
        worker_->cancel();
    }
}

bool ToolRun::stop_asked() const {
    return cancel_requested_ || (worker_ && worker_->is_cancelled());
}

ToolRun::CancelAnswer ToolRun::request_cancel() {
    awaiting_ = 0; // nothing more is asked of the user
    if (worker_running()) {
        cancel_requested_ = true;
        worker_->cancel();
        return CancelAnswer::WAIT;
    }
    return CancelAnswer::END_NOW;
}

ToolRun::NextStage ToolRun::next_stage() const {
    if (!under_way_) {
        return NextStage::OVER;
    }
    return stop_asked() ? NextStage::CANCEL : NextStage::START;
}

ToolRun::Ticket ToolRun::await_answer() {
    if (!under_way_) {
        return 0;
    }
    // A fresh ticket, never a worker's nor an earlier question's: no answer
    // can belong to another question or another run.
    awaiting_ = ++next_ticket_;
    return awaiting_;
}

ToolRun::Answer ToolRun::answered(Ticket wait) {
    if (wait == 0 || !awaits(wait)) {
        return Answer::OVER;
    }
    awaiting_ = 0;
    return Answer::GO_ON;
}

} // namespace mervak
