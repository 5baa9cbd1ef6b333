#include "gui/panels/tool_panel.h"

#include "gui/dialogs/dialog_queue.h"
#include "gui/dialogs/message_box.h"
#include "gui/panels/panel_helpers.h"
#include "gui/tab_run_coordinator.h"
#include "gui/widgets/inline_progress.h"
#include "gui/workers/base_worker.h"
#include "utils/errors.h"
#include "utils/guarded.h"
#include "utils/logging.h"

#include <QAbstractButton>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.panels.tool_panel")
}

ToolPanelBase::ToolPanelBase(QWidget* parent) : QWidget(parent) {}

// The tab's run object, which the tab holds, never destroys a running worker:
// it cancels it and waits.
ToolPanelBase::~ToolPanelBase() = default;

void ToolPanelBase::set_run_coordinator(TabRunCoordinator* coordinator) {
    coordinator_ = coordinator;
}

InlineProgress* ToolPanelBase::progress() const {
    return progress_;
}

TabRunCoordinator* ToolPanelBase::run_coordinator() const {
    return coordinator_;
}

void ToolPanelBase::set_window_status(const QString& text) {
    mervak::set_window_status(coordinator_, this, text);
}

void ToolPanelBase::clear_window_status() {
    mervak::clear_window_status(coordinator_);
}

bool ToolPanelBase::run_blocked_by_other_tab() {
    return mervak::run_blocked_by_other_tab(coordinator_, this);
}

void ToolPanelBase::set_progress_strip(InlineProgress* strip) {
    progress_ = strip;
    connect(strip, &InlineProgress::cancelled, this,
            [this] { guard_handler([this] { cancel_operation(); }); });
    // The status bar tells the stage that runs as the strip does: its count
    // too, as often as the strip shows one (the strip shows none once stopping).
    connect(strip, &InlineProgress::live_status_shown, this, [this](const QString& text) {
        if (run().under_way()) {
            set_window_status(text);
        }
    });
}

void ToolPanelBase::set_run_button(QAbstractButton* button, std::function<void()> start) {
    button->setEnabled(!run().under_way());
    connect(&run(), &ToolRun::run_started, button, [button] { button->setEnabled(false); });
    connect(&run(), &ToolRun::run_ended, button, [button] { button->setEnabled(true); });
    if (start) {
        connect(button, &QAbstractButton::clicked, this,
                [this, start = std::move(start)] { guard_handler(start); });
    }
}

void ToolPanelBase::start_guarded(const std::function<void()>& start) {
    guard_handler(start);
}

void ToolPanelBase::guard_handler(const std::function<void()>& call) {
    guarded(lc, "Ending a failed run", call,
            [this](const std::exception* failure) { fail_from_handler(failure); });
}

void ToolPanelBase::begin_run() {
    run().begin();
}

void ToolPanelBase::watch_worker(BaseWorker* worker) {
    Q_ASSERT(worker != nullptr && worker == run().worker());
    on_worker(worker, &BaseWorker::progress, [this](int percent) {
        if (progress_) {
            progress_->set_progress(percent);
        }
    });
    on_worker(worker, &BaseWorker::live_status, [this](const QString& text) {
        if (progress_) {
            progress_->set_live_status(text);
        }
    });
    on_worker(worker, &BaseWorker::status, [this](const QString& text) { on_status(text); });
    // Connected before the tab's own result handler, so that it reads the counts.
    on_worker(worker, &BaseWorker::job_finished,
              [this](const QVariant& result) { run().set_last_report(result); });
    on_worker(worker, &BaseWorker::cancelled, [this](const QVariant& report) {
        run().set_last_report(report);
        on_cancelled();
    });
    on_worker(worker, &BaseWorker::error, [this](const QString& message) { on_error(message); });
    end_stopped_run_when_thread_ends(worker);
}

void ToolPanelBase::end_stopped_run_when_thread_ends(BaseWorker* worker) {
    // The thread's end comes after everything it sent. A stop that reached the
    // worker after its last check leaves no report, and a job that ran out of
    // memory may have had none left for its error: without this the run would
    // wait for a word that never comes.
    const Ticket ticket = run().ticket();
    connect(
        worker, &QThread::finished, this,
        [this, ticket] {
            if (!run().is_current(ticket)) {
                return;
            }
            if (run().stop_asked()) {
                guard_handler([this] { on_cancelled(); });
            } else if (run().worker() != nullptr && run().worker()->ended_out_of_memory()) {
                guard_handler([this] {
                    qCWarning(lc, "%s ended for lack of memory before its error was heard",
                              qUtf8Printable(run().subject()));
                    on_error(NOT_ENOUGH_MEMORY);
                });
            }
        },
        Qt::QueuedConnection);
}

void ToolPanelBase::start_worker() {
    if (BaseWorker* current = run().worker()) {
        current->start();
    }
}

void ToolPanelBase::drop_late(const char* signal_name) const {
    qCDebug(lc, "Dropped %s of a run that has ended or a replaced worker", signal_name);
}

void ToolPanelBase::fail_from_handler(const std::exception* failure) {
    const QString text = failure != nullptr
                             ? (exception_text(*failure).isEmpty() ? exception_type_name(*failure)
                                                                   : exception_text(*failure))
                             : FOREIGN_FAILURE_NAME;
    if (failure != nullptr) {
        log_failure(lc(), QStringLiteral("Unexpected error in %1").arg(run().subject()), *failure);
    } else {
        qCCritical(lc, "Unexpected error in %s", qUtf8Printable(run().subject()));
    }
    if (!run().under_way()) {
        return;
    }
    if (run().stop() == ToolRun::Stop::WAIT_FOR_WORKER) {
        fail_when_worker_ends(text);
        return;
    }
    on_error(text);
}

void ToolPanelBase::fail_when_worker_ends(const QString& text) {
    // The worker may be deep in a file or a slow disk: the run ends as failed
    // once its thread has ended, and the window never waits for it meanwhile.
    // Until then the tab stays busy, and nothing the worker sends is heard.
    // The run has told it to stop.
    BaseWorker* stopping = run().worker();
    run().stop_hearing_worker();
    if (progress_) {
        progress_->stopping(STOPPING);
    }
    set_window_status(STOPPING);
    const std::uint64_t number = run().run_number();
    auto end_run = [this, number, text] {
        if (run().under_way() && run().run_number() == number && run().ticket() == 0) {
            on_error(text);
        }
    };
    connect(stopping, &QThread::finished, this, end_run, Qt::QueuedConnection);
    if (stopping->isFinished()) {
        // It ended before the connection was made.
        QMetaObject::invokeMethod(this, end_run, Qt::QueuedConnection);
    }
}

void ToolPanelBase::ask_user_dialog(std::function<QDialog*()> make,
                                    std::function<void(QDialog&, int)> answered) {
    const Ticket wait = run().await_answer();
    if (wait == 0) {
        drop_late("a question");
        return;
    }
    open_when_no_dialog_is_open(
        this, [this, wait, make = std::move(make), answered = std::move(answered)] {
            guard_handler([&] {
                if (!run().awaits(wait)) {
                    drop_late("a dialog");
                    return;
                }
                if (run().stop_asked()) {
                    // A run being stopped asks nothing: it ends as cancelled,
                    // once its worker's thread has ended.
                    if (run().stop() == ToolRun::Stop::END_NOW) {
                        on_cancelled();
                    }
                    return;
                }
                open_question(wait, make(), answered);
            });
        });
}

void ToolPanelBase::open_question(Ticket wait, QDialog* dialog,
                                  const std::function<void(QDialog&, int)>& answered) {
    const QPointer<QDialog> asked(dialog);
    // A run that stops waiting (a stop, its end) closes its question unanswered;
    // the answer that still comes belongs to no live wait.
    connect(&run(), &ToolRun::answer_dropped, dialog, &QDialog::reject);
    connect(dialog, &QDialog::finished, this, [this, wait, asked, answered](int result) {
        if (asked.isNull()) {
            return;
        }
        guard_handler([&] {
            if (run().answered(wait)) {
                answered(*asked, result);
            } else {
                drop_late("an answer");
            }
        });
        if (asked) {
            asked->deleteLater();
        }
    });
    dialog->open();
}

bool ToolPanelBase::next_stage_may_start() {
    if (!run().under_way()) {
        return false;
    }
    if (run().stop_asked()) {
        on_cancelled();
        return false;
    }
    return true;
}

void ToolPanelBase::cancel_operation() {
    if (run().stop() == ToolRun::Stop::WAIT_FOR_WORKER) {
        if (progress_) {
            progress_->stopping(STOPPING);
        }
        set_window_status(STOPPING);
        return;
    }
    on_cancelled();
}

void ToolPanelBase::on_status(const QString& text) {
    if (!run().under_way()) {
        return;
    }
    if (progress_) {
        progress_->set_status(text);
    }
    if (!progress_ || !progress_->is_stopping()) {
        set_window_status(text);
    }
}

void ToolPanelBase::stop_for_closing() {
    guard_handler([this] {
        // A running worker's report ends the run; a run that waits for the user
        // has no job left to report a stop: its question closes unanswered, and
        // the run ends now.
        if (run().stop() == ToolRun::Stop::END_NOW) {
            on_cancelled();
        }
    });
}

void ToolPanelBase::on_cancelled() {
    if (!run().under_way()) {
        return; // a stop report of a run that has already ended
    }
    clear_cancelled_run();
    finish(RunOutcome::CANCELLED, run().cancelled_kept());
}

void ToolPanelBase::on_error(const QString& message) {
    if (!run().under_way()) {
        return;
    }
    log_error_line(message);
    finish(RunOutcome::FAILED);
    // The run is over; its warning still waits for a dialog the user is
    // answering, and then opens without a loop of its own.
    open_when_no_dialog_is_open(this, [this, wording = run().error_wording(), message] {
        open_warning(this, wording.title, wording.heading, message);
    });
}

void ToolPanelBase::finish(RunOutcome outcome, const QString& kept) {
    // From here every signal of this run is late; its question closes, the
    // worker is waited for and what the run held goes (a history, locks).
    if (!run().end()) {
        return;
    }
    const double elapsed = progress_ ? progress_->elapsed() : 0.0;
    show_end_of_run(describe_run(run().subject(), outcome, elapsed, kept));
    if (progress_) {
        progress_->stop(run_outcome_text(outcome));
    }
    after_run(outcome);
    clear_window_status();
}

} // namespace mervak
