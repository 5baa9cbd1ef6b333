#pragma once

// What the run of every tool tab shares, without widgets: whether a run is under
// way and which run it is, its current worker and that worker's ticket, a stop
// asked for, what the worker last reported, and the question (a chooser) the run
// waits on. Each tab owns one run object (CompareRun, MoveRun, CopyRun,
// StorageRun, all derived from this), which holds everything of its run. The
// window and the run coordinator ask it, through the tab, whether the tab works
// (busy), and the coordinator and the tab's run button follow its run_started
// and run_ended, so that neither can disagree with the run.
//
// A signal whose ticket is not the current worker's, or that arrives once the
// run has ended, is late and dropped. A question never holds a stop back: a
// stop that comes while the run waits for the user's answer drops that answer,
// and the run ends as cancelled.

#include "gui/workers/base_worker.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace mervak {

class ToolRun : public QObject {
    Q_OBJECT
public:
    using Ticket = std::uint64_t;

    // How a failed run is announced.
    struct ErrorWording {
        QString title;
        QString heading;
    };

    ToolRun() = default;
    // Never destroys a running worker: cancels it and waits.
    ~ToolRun() override;
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // --- the run's words ---
    // The subject of the end-of-run sentence: "Scan", "Analysis", "Copy", "Move", …
    virtual QString subject() const = 0;
    // What a cancelled run keeps, told from what its worker last reported.
    virtual QString cancelled_kept() const = 0;
    virtual ErrorWording error_wording() const = 0;
    // A stage's result came after a stop: nothing follows it and the run ends
    // as cancelled, but a run whose stage changed files tells first what it did.
    virtual void heard_after_stop(const QVariant& result) { Q_UNUSED(result) }

    // --- the run ---
    // A run begins: no stop asked for, no answer awaited. A run still under way
    // is ended first. Emits run_started.
    void begin();
    // The run ends: every signal of it is late from here, the answer it waited
    // for is dropped, its worker is waited for (no time limit: by now it has
    // sent its last signal, or it was told to stop) and dropped, and what the
    // run held goes (a history, locks). Emits run_ended last. False when no run
    // was under way (the end has already happened).
    bool end();
    // From begin() to end().
    bool under_way() const { return under_way_; }
    // Counts the runs begun: an answer that comes back later knows its run.
    std::uint64_t run_number() const { return runs_begun_; }
    // The one answer to whether the tab works: its worker's thread still runs
    // (or its end, with what it sent before, has not come in yet), or its run
    // waits for the user's answer (no thread runs then, yet the run is not over).
    bool busy() const { return worker_working() || awaiting_answer(); }

    // --- the worker ---
    // Waits for the previous worker (no time limit), keeps `worker` as the
    // current one and returns its fresh ticket.
    Ticket adopt(std::unique_ptr<BaseWorker> worker);
    BaseWorker* worker() const { return worker_.get(); }
    // A signal with `ticket` belongs to the current worker of a live run.
    bool is_current(Ticket ticket) const { return under_way_ && ticket != 0 && ticket == ticket_; }
    Ticket ticket() const { return ticket_; }
    // From now on nothing the current worker sends is heard (it is being stopped
    // after a failure); the run stays under way until the tab ends it.
    void stop_hearing_worker() { ticket_ = 0; }
    // What the current worker last told of its counts: its result, or what its
    // cancelled signal carried; nothing before either, nor once the run has ended.
    const QVariant& last_report() const { return last_report_; }
    void set_last_report(const QVariant& report);

    // --- a stop ---
    // Cancel was pressed, or the window closes. The answer the run waits for is
    // dropped either way: a run being stopped asks the user nothing more.
    // WAIT_FOR_WORKER: the worker's thread runs; it is told to stop, and its
    // report (or else the end of its thread) ends the run. END_NOW: nothing
    // runs; the run ends as cancelled at once.
    enum class Stop { WAIT_FOR_WORKER, END_NOW };
    Stop stop();
    // This run was asked to stop while its worker ran (the run alone tells a
    // worker to stop): a result that still comes starts nothing.
    bool stop_asked() const { return stop_asked_; }

    // --- the user's answer ---
    // The run asks the user (a chooser, open or waiting for its turn) and waits
    // for the answer; the ticket names this wait. None outside a run.
    Ticket await_answer();
    bool awaiting_answer() const { return under_way_ && awaiting_ != 0; }
    // `wait` is still what the run waits for: its run goes on, unanswered.
    bool awaits(Ticket wait) const { return awaiting_answer() && awaiting_ == wait; }
    // The answer has come: true when the run goes on with it, false when the
    // run no longer waits for it (it has ended, another has begun, or it is
    // being stopped) and nothing follows.
    bool answered(Ticket wait);

Q_SIGNALS:
    // A run has begun / has ended (from begin() and end()).
    void run_started();
    void run_ended();
    // The answer the run waited for will not be heard (a stop, the run's end):
    // its question closes unanswered.
    void answer_dropped();

protected:
    // A new run has begun (called by begin()).
    virtual void began() {}
    // The run has ended and its worker has been waited for: what the run held
    // goes now (called by end()).
    virtual void ended() {}
    // Cancels a running worker and waits for it. A derived run calls it first
    // in its destructor, so that the worker never outlives what it works with.
    void stop_worker_and_wait();

private:
    bool worker_running() const { return worker_ && worker_->isRunning(); }
    // Its thread runs, or has ended and the run has not heard it end yet: what
    // it sent just before is still on its way to the run.
    bool worker_working() const {
        return worker_running() || (worker_ && !worker_end_heard_ && worker_->isFinished());
    }
    void drop_answer();
    // Waits for the worker (no time limit) and drops it.
    void release_worker();

    std::unique_ptr<BaseWorker> worker_;
    bool worker_end_heard_ = false; // the current worker's thread end has come in
    std::uint64_t workers_adopted_ = 0;
    QVariant last_report_;
    bool under_way_ = false;
    bool stop_asked_ = false;
    std::uint64_t runs_begun_ = 0;
    Ticket ticket_ = 0;
    Ticket next_ticket_ = 0;
    Ticket awaiting_ = 0;
};

} // namespace mervak
