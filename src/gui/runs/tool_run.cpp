#include "gui/runs/tool_run.h"

#include "utils/executor.h"
#include "utils/runtime.h"

#include <QTimer>

#include <utility>

namespace mervak {

namespace {

// A run's last report can hold every record of a large result: freed on the
// window thread, the next run's start would stall the window for a tenth of a
// second. It goes on a pooled thread, where no one else touches it, and its
// room is handed back before the next run fills the heap again.
void let_go_elsewhere(QVariant& report) {
    if (!report.isValid()) {
        return;
    }
    run_elsewhere([old = std::exchange(report, QVariant())]() mutable {
        old = QVariant();
        memory_let_go();
    });
}

} // namespace

ToolRun::~ToolRun() {
    stop_worker_and_wait();
}

void ToolRun::stop_worker_and_wait() {
    if (worker_running()) {
        worker_->cancel();
        worker_->wait();
    }
}

void ToolRun::begin() {
    end();
    release_worker(); // one adopted outside a run
    under_way_ = true;
    ++runs_begun_;
    stop_asked_ = false;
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
    drop_answer();
    release_worker();
    ended();
    // Its counts have been told: an analysis's report holds every set it
    // found, which the next step would otherwise find still in the heap. It
    // goes once the window thread is out of the handler that ended the run:
    // that handler's own hold on the report (the signal's argument) would
    // otherwise be the last, and the sets would be freed here.
    QTimer::singleShot(0, this, [report = std::exchange(last_report_, QVariant())]() mutable {
        let_go_elsewhere(report);
    });
    Q_EMIT run_ended();
    return true;
}

void ToolRun::release_worker() {
    if (worker_) {
        worker_->wait();
        worker_.reset();
        ticket_ = 0; // no worker: nothing is current
    }
}

ToolRun::Ticket ToolRun::adopt(std::unique_ptr<BaseWorker> worker) {
    if (worker_) {
        worker_->wait();
    }
    worker_ = std::move(worker);
    // Its end comes in after everything its thread sent (queued, in order).
    worker_end_heard_ = false;
    const std::uint64_t adopted = ++workers_adopted_;
    if (worker_) {
        connect(
            worker_.get(), &QThread::finished, this,
            [this, adopted] {
                if (adopted == workers_adopted_) {
                    worker_end_heard_ = true;
                }
            },
            Qt::QueuedConnection);
        // Ended before it was adopted: its end has been sent already.
        worker_end_heard_ = worker_->isFinished();
    }
    let_go_elsewhere(last_report_);
    ticket_ = ++next_ticket_;
    return ticket_;
}

void ToolRun::set_last_report(const QVariant& report) {
    let_go_elsewhere(last_report_);
    last_report_ = report;
}

ToolRun::Stop ToolRun::stop() {
    drop_answer(); // nothing more is asked of the user
    if (worker_running()) {
        stop_asked_ = true;
        worker_->cancel();
        return Stop::WAIT_FOR_WORKER;
    }
    return Stop::END_NOW;
}

void ToolRun::drop_answer() {
    if (awaiting_ == 0) {
        return;
    }
    awaiting_ = 0;
    Q_EMIT answer_dropped();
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

bool ToolRun::answered(Ticket wait) {
    if (wait == 0 || !awaits(wait)) {
        return false;
    }
    awaiting_ = 0;
    return true;
}

} // namespace mervak
