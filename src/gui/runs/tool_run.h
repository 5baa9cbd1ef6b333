#pragma once

// What the run of every tool tab shares, without widgets: whether a run is under
// way and which run it is, its current worker and that worker's ticket, a stop
// asked for, what the worker last reported, and the question (a chooser) the run
// waits on. Each tab owns one run object (CompareRun, MoveRun, CopyRun,
// StorageRun, all derived from this), which holds everything of its run. The
// window and the run coordinator ask it, through the tab, whether the tab works
// (busy), and the coordinator marks the tab from its run_started to its
// run_ended, so that the mark and the run cannot disagree.
//
// A signal whose ticket is not the current worker's, or that arrives once the
// run has ended, is late and dropped. A question never holds a stop back: a
// stop that comes while the run waits for the user's answer drops that answer,
// and the run ends as cancelled. Each answer says what the tab does next; the
// tab binds them to its strip, its button and its status.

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

    // --- under way ---
    // A run begins: no stop asked for, no answer awaited. A run still open is
    // closed first. Emits run_started.
    void begin();
    // The run ends; every signal of it is late from here. Emits run_ended. False
    // when no run was under way (the end has already happened).
    bool end();
    // Once the run has ended: waits for its worker (no time limit), drops it,
    // then lets go of what the run held (a history, locks).
    void release();
    // end() and release() together, for an owner that has no tab around it.
    void close();
    bool under_way() const { return under_way_; }
    // Counts the runs begun: an answer that comes back later knows its run.
    std::uint64_t run_number() const { return runs_begun_; }

    // The one answer to whether the tab works: its worker's thread still runs,
    // or its run waits for the user's answer (no thread runs then, yet the run
    // is not over).
    bool busy() const { return worker_running() || awaiting_answer(); }

    // --- the worker ---
    // Waits for the previous worker (no time limit), keeps `worker` as the
    // current one and returns its fresh ticket.
    Ticket adopt(std::unique_ptr<BaseWorker> worker);
    BaseWorker* worker() const { return worker_.get(); }
    bool worker_running() const { return worker_ && worker_->isRunning(); }
    // Waits for the current worker's thread, then drops it; nothing is current.
    void wait_and_drop_worker();
    // A signal with `ticket` belongs to the current worker of a live run.
    bool is_current(Ticket ticket) const { return under_way_ && ticket != 0 && ticket == ticket_; }
    Ticket ticket() const { return ticket_; }
    // From now on nothing the current worker sends is heard (it is being stopped
    // after a failure); the run stays under way until the tab ends it.
    void stop_hearing_worker() { ticket_ = 0; }
    // What the current worker last told of its counts: its result, or what its
    // cancelled signal carried; nothing before either.
    const QVariant& last_report() const { return last_report_; }
    void set_last_report(const QVariant& report);
    // The window closes: a worker still there is told to stop, as the window
    // tells it itself; its report then ends the run as any cancel does.
    void tell_worker_to_stop();

    // --- a stop ---
    // Cancel was pressed (or asked for) during the current run.
    bool cancel_requested() const { return cancel_requested_; }
    // Cancel was pressed, or the worker was told to stop (the window does so
    // when it closes).
    bool stop_asked() const;
    // Cancel was pressed. WAIT: the worker's thread runs; it is told to stop,
    // and its report (or else the end of its thread) ends the run. END_NOW:
    // the run ends as cancelled at once. Either way an answer the run waits
    // for is dropped: a run being stopped asks the user nothing more.
    enum class CancelAnswer { WAIT, END_NOW };
    CancelAnswer request_cancel();
    // Asked before a chained tab starts its next stage.
    enum class NextStage { START, OVER, CANCEL };
    NextStage next_stage() const;

    // --- the user's answer ---
    // The run asks the user (a chooser, open or waiting for its turn) and waits
    // for the answer; the ticket names this wait. None outside a run.
    Ticket await_answer();
    bool awaiting_answer() const { return under_way_ && awaiting_ != 0; }
    // `wait` is still what the run waits for: its run goes on, unanswered.
    bool awaits(Ticket wait) const { return awaiting_answer() && awaiting_ == wait; }
    // The run no longer waits for its answer (it is being stopped).
    void drop_answer() { awaiting_ = 0; }
    // The answer has come. GO_ON: the run goes on with it; OVER: the run does
    // not wait for it any more (it has ended, another has begun, or it is being
    // stopped), nothing follows.
    enum class Answer { GO_ON, OVER };
    Answer answered(Ticket wait);

Q_SIGNALS:
    // A run has begun / has ended (from begin() and end()).
    void run_started();
    void run_ended();

protected:
    // A new run has begun (called by begin()).
    virtual void began() {}
    // The run has ended (called by end(), the worker maybe still running).
    virtual void ended() {}
    // The run's worker has been waited for: what the run held goes now.
    virtual void let_go() {}
    // Cancels a running worker and waits for it. A derived run calls it first
    // in its destructor, so that the worker never outlives what it works with.
    void halt();

private:
    std::unique_ptr<BaseWorker> worker_;
    QVariant last_report_;
    bool under_way_ = false;
    bool cancel_requested_ = false;
    std::uint64_t runs_begun_ = 0;
    Ticket ticket_ = 0;
    Ticket next_ticket_ = 0;
    Ticket awaiting_ = 0;
};

} // namespace mervak
