#pragma once

// The common run pattern of the tool tabs, written once.
//
// ToolPanel is what the window and its run coordinator ask of a tab. ToolPanelBase
// is the tab base that runs the pattern: run button off, worker released and
// replaced, strip started, status relayed, Cancel, the one exit finish(), the
// cancelled and error ends. Each worker a tab adopts gets a fresh ticket, and
// every connection made through the base carries it: a signal whose ticket is
// not the current worker's, or that arrives once the run has ended, is dropped.
// So a cancel report that lands after a result, or while the error box is open,
// never touches a finished run, and a replaced stage's worker is never heard.
// The run's state itself (under way, worker and ticket, cancel, modal step) is
// a RunSession (gui/runs), which has no widgets; this base binds its answers
// to the strip, the button and the status.
//
// A tab's start slot, in order:
//   if (run_blocked_by_other_tab()) return;
//   ...its own input checks and confirmation (each returns before anything changes)...
//   begin_run();                                   // run button off, run under way
//   ...clear what it showed of the last run...
//   Worker* w = adopt_worker(std::make_unique<Worker>(...));   // waits for the old one
//   on_result(w, &BaseWorker::job_finished, [this](const QVariant& r) { ... finish(); });
//   on_worker(w, &Worker::extra_signal, [this](const T& v) { ... });
//   progress()->start(first_status);               // before or after adopting, as the tab's order
//   says start_worker();
// A chained tab adopts its next stage's worker from the result handler; the strip
// keeps running. A result that arrives after Cancel ends the run as cancelled.
// A chooser that a stage's result opens waits, through open_after_other_dialogs,
// until the user is answering no other dialog (a busy warning, say), so that a
// key or click meant for that one never lands on it; the failure warning of
// on_error waits likewise.
// A chooser that a stage opens modally is bracketed by begin_modal_step and
// end_modal_step (ask_chooser does both): a cancel that comes in meanwhile is held, and ends the
// run as cancelled once the chooser has closed; the next stage starts only when end_modal_step
// answers true, and only when next_stage_may_start agrees.

#include "gui/panels/run_outcome.h"
#include "gui/runs/run_session.h"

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
    // The running or not yet released worker; none between runs.
    virtual BaseWorker* worker() const = 0;
    virtual InlineProgress* progress() const = 0;
    // Asks a running worker to stop; with none running, ends the run at once.
    virtual void cancel_operation() = 0;
    // The window's coordinator, handed over when the window attaches the tab to
    // it. A tab never given one works alone.
    virtual void set_run_coordinator(TabRunCoordinator* coordinator) = 0;
};

class ToolPanelBase : public QWidget, public ToolPanel {
    Q_OBJECT
public:
    // How a failed run is announced.
    struct ErrorWording {
        QString title;
        QString heading;
    };

    explicit ToolPanelBase(QWidget* parent = nullptr);
    // Never destroys a running worker: cancels it and waits.
    ~ToolPanelBase() override;

    BaseWorker* worker() const override { return run_.worker(); }
    InlineProgress* progress() const override;
    void cancel_operation() override;
    void set_run_coordinator(TabRunCoordinator* coordinator) override;
    TabRunCoordinator* run_coordinator() const;

    // From begin_run to the start of finish.
    bool run_active() const { return run_.active(); }
    // Cancel was pressed (or asked for) during the current run.
    bool cancel_requested() const { return run_.cancel_requested(); }

    // The worker slots of the pattern, public so that tests and the window can
    // reach them; each ignores a call when no run is under way.
    void on_status(const QString& text);
    void on_cancelled();
    void on_error(const QString& message);

protected:
    // --- what each tab says for itself ---
    virtual QString run_subject() const = 0;                   // "Scan", "Copy", …
    virtual void show_end_of_run(const QString& sentence) = 0; // timing line or log
    virtual QString cancelled_kept_text() const = 0;           // "no results kept", …
    virtual ErrorWording error_wording() const = 0;
    // Before finish on a cancel: the tab's own clearing.
    virtual void clear_cancelled_run() {}
    // Step 5 of finish, after the worker is released.
    virtual void after_run(RunOutcome) {}
    // Before finish on an error (the copy and move tabs log "ERROR: " here).
    virtual void log_error_line(const QString&) {}

    // --- building blocks for the tab ---
    // The strip whose Cancel reaches cancel_operation.
    void set_progress_strip(InlineProgress* strip);
    // The button that is off during a run. A click calls `start` (when given);
    // what it throws is logged, and ends the run as failed once it has begun.
    void set_run_button(QAbstractButton* button, std::function<void()> start = {});

    // Step 4: the run button off; the run is under way from here.
    void begin_run();
    // A modal step of the run opens (a chooser between two stages). Until it
    // closes, a cancel (the worker's report or cancel_operation) is only noted.
    void begin_modal_step();
    // The step has closed. True when the run goes on; false when the run it
    // opened in is over (ended, or followed by another), or a held cancel has
    // just ended it as cancelled.
    bool end_modal_step();
    // The chooser between two stages, as the run's modal step: opens `chooser`
    // modally, lets `read` take its answer while it still exists, deletes it.
    // The dialog's result, or nothing when end_modal_step says the run is over.
    template <typename Dialog, typename Read>
    std::optional<int> ask_chooser(Dialog* chooser, Read&& read);
    // The dialog a stage's result opens (a chooser): `open` runs once the user
    // is answering no other dialog (at once when none is open), and only in this
    // same run. A stop asked for while it waited ends the run as cancelled
    // instead; a run that has ended meanwhile drops it.
    void open_after_other_dialogs(std::function<void()> open);
    // Asked by a chained tab before it starts its next stage. False when the run
    // is over, or when a cancel reached the stage that has just ended (the window
    // cancels a worker itself when it closes); the run then ends as cancelled.
    bool next_stage_may_start();
    // Waits for the current worker's thread (no time limit), then drops it.
    void wait_and_drop_worker();
    // Releases the previous worker, keeps this one as the current worker and
    // connects progress, live status, status, cancelled and error.
    template <typename Worker> Worker* adopt_worker(std::unique_ptr<Worker> worker);
    // What the current worker last told of its counts: its result record, or
    // what its cancelled signal carried; nothing before either.
    const QVariant& last_report() const { return run_.last_report(); }
    // Connects one more signal of the current worker through the late-signal guard.
    template <typename Worker, typename Base, typename Handler>
    void on_worker(Worker* worker, void (Base::*signal)(), Handler handler);
    template <typename Worker, typename Base, typename Arg, typename Handler>
    void on_worker(Worker* worker, void (Base::*signal)(Arg), Handler handler);
    // As on_worker, for the signal that ends a stage: once a cancel was asked
    // for, the result ends the run as cancelled instead.
    template <typename Worker, typename Base, typename Arg, typename Handler>
    void on_result(Worker* worker, void (Base::*signal)(Arg), Handler handler);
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
    using Ticket = RunSession::Ticket;
    void connect_standard_signals(BaseWorker* worker);
    void drop_late(const char* signal_name) const;
    // A handler's throw is logged and ends the run as failed.
    void guard_handler(const std::function<void()>& call);
    void fail_from_handler(const std::exception* failure);
    void fail_when_worker_ends(const QString& text);

    RunSession run_;
    QPointer<InlineProgress> progress_;
    QPointer<TabRunCoordinator> coordinator_;
    QPointer<QAbstractButton> run_button_;
};

// --- template members ---

template <typename Dialog, typename Read>
std::optional<int> ToolPanelBase::ask_chooser(Dialog* chooser, Read&& read) {
    // The run waits here with its clock running; a cancel meanwhile is held
    // until the chooser has closed, so its answer cannot start a stage after it.
    QPointer<Dialog> open(chooser);
    begin_modal_step();
    const int answer = chooser->exec();
    if (open) {
        read(*open);
        delete open.data();
    }
    if (!end_modal_step()) {
        return std::nullopt;
    }
    return answer;
}

template <typename Worker> Worker* ToolPanelBase::adopt_worker(std::unique_ptr<Worker> worker) {
    static_assert(std::is_base_of_v<BaseWorker, Worker>);
    Worker* raw = worker.get();
    run_.adopt(std::move(worker));
    connect_standard_signals(raw);
    return raw;
}

template <typename Worker, typename Base, typename Handler>
void ToolPanelBase::on_worker(Worker* worker, void (Base::*signal)(), Handler handler) {
    static_assert(std::is_base_of_v<Base, Worker>);
    const Ticket ticket = run_.ticket();
    connect(worker, signal, this, [this, ticket, handler]() {
        if (!run_.is_current(ticket)) {
            drop_late("a worker signal");
            return;
        }
        guard_handler([&] { handler(); });
    });
}

template <typename Worker, typename Base, typename Arg, typename Handler>
void ToolPanelBase::on_worker(Worker* worker, void (Base::*signal)(Arg), Handler handler) {
    static_assert(std::is_base_of_v<Base, Worker>);
    const Ticket ticket = run_.ticket();
    connect(worker, signal, this, [this, ticket, handler](Arg value) {
        if (!run_.is_current(ticket)) {
            drop_late("a worker signal");
            return;
        }
        guard_handler([&] { handler(value); });
    });
}

template <typename Worker, typename Base, typename Arg, typename Handler>
void ToolPanelBase::on_result(Worker* worker, void (Base::*signal)(Arg), Handler handler) {
    on_worker(worker, signal, [this, handler](Arg value) {
        if (run_.cancel_requested()) {
            on_cancelled();
            return;
        }
        handler(value);
    });
}

} // namespace mervak
