#pragma once

// The common run pattern of the tool tabs, written once.
//
// ToolPanel is what the window and its run coordinator ask of a tab: above all
// its run object (a ToolRun: CompareRun, MoveRun, CopyRun or StorageRun), which
// owns everything of the tab's run and gives the one answer to whether the tab
// works (busy). ToolPanelBase is the tab base that binds that run to the
// widgets: the run button follows the run's start and end, worker released and
// replaced, strip started, status relayed, Cancel, the one exit finish(), the
// cancelled and error ends. Each
// worker a tab adopts gets a fresh ticket from the run, and every connection
// made through the base carries it: a signal whose ticket is not the current
// worker's, or that arrives once the run has ended, is dropped. So a cancel
// report that lands after a result, or while the error box is open, never
// touches a finished run, and a replaced stage's worker is never heard.
//
// A tab's start slot, in order:
//   if (run_blocked_by_other_tab()) return;
//   ...its own input checks and confirmation (each returns before anything changes)...
//   begin_run();                                   // run under way, run button off
//   ...clear what it showed of the last run...
//   Worker* w = adopt_worker(run().start_...(...));   // waits for the old one
//   on_result(w, [this](const QVariant& r) { ... finish(); });
//   on_worker(w, &Worker::extra_signal, [this](const T& v) { ... });
//   progress()->start(first_status);   // before or after adopting, in the tab's order
//   start_worker();
// A chained tab adopts its next stage's worker from the result handler (or its
// run adopts it, and the tab watches it); the strip keeps running. The one stop
// convention of every tab is on_result's: a result that arrives after a stop
// starts nothing, the run tells what the stage did (heard_after_stop) and ends
// as cancelled.
// A chooser that a stage's result brings is opened through ask_user: it waits
// until the user is answering no other dialog (a busy warning, say), so that a
// key or click meant for that one never lands on it, and then opens without an
// event loop of its own; its answer comes back as a signal, like a worker's
// result. Until then the run waits for the user and the tab counts as busy. A
// stop that comes meanwhile is never held: the run ends as cancelled and the
// chooser closes unanswered. The next stage starts only when
// next_stage_may_start agrees. The failure warning of on_error waits likewise.

#include "gui/panels/run_outcome.h"
#include "gui/runs/tool_run.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

class QAbstractButton;

namespace mervak {

class BaseWorker;
class InlineProgress;
class TabRunCoordinator;

// What the window and the run coordinator use of every tool tab.
class ToolPanel {
public:
    virtual ~ToolPanel() = default;
    // The tab's run object: the state of its current (or last) run, and whether
    // the tab works (busy), which is what the window and the coordinator ask.
    virtual ToolRun& run() = 0;
    virtual const ToolRun& run() const = 0;
    // The running or not yet released worker; none between runs.
    BaseWorker* worker() const { return run().worker(); }
    virtual InlineProgress* progress() const = 0;
    // Asks a running worker to stop; with none running, ends the run at once.
    virtual void cancel_operation() = 0;
    // The window closes: a worker still there is told to stop, and its report
    // ends the run as any cancel does; a run that waits for the user's answer
    // ends as cancelled at once.
    virtual void stop_for_closing() = 0;
    // The window's coordinator, handed over when the window attaches the tab to
    // it. A tab never given one works alone.
    virtual void set_run_coordinator(TabRunCoordinator* coordinator) = 0;
};

class ToolPanelBase : public QWidget, public ToolPanel {
    Q_OBJECT
public:
    using ErrorWording = ToolRun::ErrorWording;

    explicit ToolPanelBase(QWidget* parent = nullptr);
    ~ToolPanelBase() override;

    InlineProgress* progress() const override;
    void cancel_operation() override;
    void stop_for_closing() override;
    void set_run_coordinator(TabRunCoordinator* coordinator) override;
    TabRunCoordinator* run_coordinator() const;

    // The worker slots of the pattern, public so that tests and the window can
    // reach them; each ignores a call when no run is under way.
    void on_status(const QString& text);
    void on_cancelled();
    void on_error(const QString& message);

protected:
    // --- what each tab shows for itself (the words are its run's) ---
    virtual void show_end_of_run(const QString& sentence) = 0; // timing line or log
    // Before finish on a cancel: the tab's own clearing.
    virtual void clear_cancelled_run() {}
    // The tab's own tidy-up at the end of finish: after the worker has been
    // waited for and the run has let go of what it held, before the status
    // bar returns to "Ready".
    virtual void after_run(RunOutcome) {}
    // Before finish on an error (the copy and move tabs log "ERROR: " here).
    virtual void log_error_line(const QString&) {}

    // --- building blocks for the tab ---
    // The strip whose Cancel reaches cancel_operation.
    void set_progress_strip(InlineProgress* strip);
    // The button that is off during a run: from the run's run_started to its
    // run_ended. A click calls `start` (when given); what it throws is logged,
    // and ends the run as failed once it has begun.
    void set_run_button(QAbstractButton* button, std::function<void()> start = {});

    // Once the checks and the confirmation have passed: the tab's run begins
    // (under way from here, the run button off), before the tab clears what it
    // showed of the last run.
    void begin_run();
    // A question of the run that a stage's result brings (a chooser). `make`
    // builds the dialog once the user is answering no other dialog (at once
    // when none is open); it opens window-modal, without an event loop of its
    // own, and `answered` gets it and its result when the user has answered
    // and the run goes on; the dialog goes after. From this call until the
    // answer the run waits for the user and the tab is busy. A stop meanwhile
    // (Cancel, the worker's stop report, the window closing) ends the run as
    // cancelled; a run that ends, however it ends, closes its question
    // unanswered, or drops one still waiting for its turn.
    template <typename Dialog>
    void ask_user(std::function<Dialog*()> make, std::function<void(Dialog&, int)> answered);
    // Asked by a chained tab before it starts its next stage. False when the run
    // is over, or when a cancel reached the stage that has just ended (the window
    // cancels a worker itself when it closes); the run then ends as cancelled.
    bool next_stage_may_start();
    // Releases the previous worker, keeps this one as the current worker and
    // watches it. A worker the run refused to make (none) ends the run as failed.
    template <typename Worker> Worker* adopt_worker(std::unique_ptr<Worker> worker);
    // The run's current worker (adopted by the run itself): its progress, live
    // status, status, cancelled and error are heard.
    void watch_worker(BaseWorker* worker);
    // Connects one more signal of the current worker through the late-signal guard.
    template <typename Worker, typename Base, typename Handler>
    void on_worker(Worker* worker, void (Base::*signal)(), Handler handler);
    template <typename Worker, typename Base, typename Arg, typename Handler>
    void on_worker(Worker* worker, void (Base::*signal)(Arg), Handler handler);
    // The worker's result, through the late-signal guard. Once a stop was asked
    // for, the result starts nothing: the run tells what the stage did
    // (ToolRun::heard_after_stop) and ends as cancelled.
    template <typename Worker, typename Handler> void on_result(Worker* worker, Handler handler);
    void start_worker();

    // Through the coordinator handed to this tab; nothing happens without one.
    void set_window_status(const QString& text);
    void clear_window_status();
    // True when another tab has a run going; the coordinator has then warned the
    // user. False for a tab without a coordinator.
    bool run_blocked_by_other_tab();

    // The one exit of every run.
    void finish(RunOutcome outcome = RunOutcome::COMPLETED, const QString& kept = {});
    // Runs a start that does not come through the run button (a revert chosen in
    // its dialog) under the same guard: a throw ends a begun run as failed.
    void start_guarded(const std::function<void()>& start);

private:
    using Ticket = ToolRun::Ticket;
    void ask_user_dialog(std::function<QDialog*()> make,
                         std::function<void(QDialog&, int)> answered);
    void open_question(Ticket wait, QDialog* dialog,
                       const std::function<void(QDialog&, int)>& answered);
    // A stop reached the worker after its last report: the run ends as
    // cancelled once the worker's thread has ended. A job that ran out of
    // memory before its error was heard ends the run as failed then.
    void end_stopped_run_when_thread_ends(BaseWorker* worker);
    void drop_late(const char* signal_name) const;
    // A handler's throw is logged and ends the run as failed.
    void guard_handler(const std::function<void()>& call);
    void fail_from_handler(const std::exception* failure);
    void fail_when_worker_ends(const QString& text);

    QPointer<InlineProgress> progress_;
    QPointer<TabRunCoordinator> coordinator_;
};

// --- template members ---

template <typename Dialog>
void ToolPanelBase::ask_user(std::function<Dialog*()> make,
                             std::function<void(Dialog&, int)> answered) {
    static_assert(std::is_base_of_v<QDialog, Dialog>);
    ask_user_dialog([make = std::move(make)]() -> QDialog* { return make(); },
                    [answered = std::move(answered)](QDialog& dialog, int result) {
                        answered(static_cast<Dialog&>(dialog), result);
                    });
}

template <typename Worker> Worker* ToolPanelBase::adopt_worker(std::unique_ptr<Worker> worker) {
    static_assert(std::is_base_of_v<BaseWorker, Worker>);
    Worker* raw = worker.get();
    if (raw == nullptr) {
        // The run refused the stage: it does not follow the one the run is in.
        throw std::logic_error("A stage of the run was started out of its order");
    }
    run().adopt(std::move(worker));
    watch_worker(raw);
    return raw;
}

template <typename Worker, typename Base, typename Handler>
void ToolPanelBase::on_worker(Worker* worker, void (Base::*signal)(), Handler handler) {
    static_assert(std::is_base_of_v<Base, Worker>);
    const Ticket ticket = run().ticket();
    connect(worker, signal, this, [this, ticket, handler]() {
        if (!run().is_current(ticket)) {
            drop_late("a worker signal");
            return;
        }
        guard_handler([&] { handler(); });
    });
}

template <typename Worker, typename Base, typename Arg, typename Handler>
void ToolPanelBase::on_worker(Worker* worker, void (Base::*signal)(Arg), Handler handler) {
    static_assert(std::is_base_of_v<Base, Worker>);
    const Ticket ticket = run().ticket();
    connect(worker, signal, this, [this, ticket, handler](Arg value) {
        if (!run().is_current(ticket)) {
            drop_late("a worker signal");
            return;
        }
        guard_handler([&] { handler(value); });
    });
}

template <typename Worker, typename Handler>
void ToolPanelBase::on_result(Worker* worker, Handler handler) {
    on_worker(worker, &BaseWorker::job_finished, [this, handler](const QVariant& value) {
        if (run().stop_asked()) {
            run().heard_after_stop(value);
            on_cancelled();
            return;
        }
        handler(value);
    });
}

} // namespace mervak
