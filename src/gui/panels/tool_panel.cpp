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

#include <memory>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.panels.tool_panel")
}

ToolPanelBase::ToolPanelBase(QWidget* parent) : QWidget(parent) {}

// The session never destroys a running worker: it cancels it and waits.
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
}

void ToolPanelBase::set_run_button(QAbstractButton* button, std::function<void()> start) {
    run_button_ = button;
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
    if (run_button_) {
        run_button_->setEnabled(false);
    }
    run_.begin();
}

void ToolPanelBase::begin_modal_step() {
    run_.open_modal_step();
}

bool ToolPanelBase::end_modal_step() {
    switch (run_.close_modal_step()) {
    case RunSession::StepEnd::GO_ON:
        return true;
    case RunSession::StepEnd::CANCEL:
        on_cancelled();
        return false;
    case RunSession::StepEnd::OVER:
        break;
    }
    return false;
}

void ToolPanelBase::wait_and_drop_worker() {
    run_.wait_and_drop_worker();
}

void ToolPanelBase::connect_standard_signals(BaseWorker* worker) {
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
              [this](const QVariant& result) { run_.set_last_report(result); });
    on_worker(worker, &BaseWorker::cancelled, [this](const QVariant& report) {
        run_.set_last_report(report);
        on_cancelled();
    });
    on_worker(worker, &BaseWorker::error, [this](const QString& message) { on_error(message); });
}

void ToolPanelBase::start_worker() {
    if (BaseWorker* current = run_.worker()) {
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
        log_failure(lc(), QStringLiteral("Unexpected error in %1").arg(run_subject()), *failure);
    } else {
        qCCritical(lc, "Unexpected error in %s", qUtf8Printable(run_subject()));
    }
    if (!run_.active()) {
        return;
    }
    if (run_.worker() != nullptr && run_.worker()->isRunning()) {
        fail_when_worker_ends(text);
        return;
    }
    on_error(text);
}

void ToolPanelBase::fail_when_worker_ends(const QString& text) {
    // The worker may be deep in a file or a slow disk: the run ends as failed
    // once its thread has ended, and the window never waits for it meanwhile.
    // Until then the tab stays busy, and nothing the worker sends is heard.
    BaseWorker* stopping = run_.worker();
    stopping->cancel();
    run_.stop_hearing_worker();
    if (progress_) {
        progress_->stopping(STOPPING);
    }
    set_window_status(STOPPING);
    const std::uint64_t run = run_.run_number();
    auto end_run = [this, run, text] {
        if (run_.active() && run_.run_number() == run && run_.ticket() == 0) {
            on_error(text);
        }
    };
    connect(stopping, &QThread::finished, this, end_run, Qt::QueuedConnection);
    if (stopping->isFinished()) {
        // It ended before the connection was made.
        QMetaObject::invokeMethod(this, end_run, Qt::QueuedConnection);
    }
}

void ToolPanelBase::open_after_other_dialogs(std::function<void()> open) {
    const std::uint64_t run = run_.run_number();
    // Whether it opens from within this call, as it would have without a wait.
    const auto handing_over = std::make_shared<bool>(true);
    open_when_no_dialog_is_open(this, [this, run, handing_over, open = std::move(open)] {
        const bool waited = !*handing_over;
        guard_handler([&] {
            if (!run_.active() || run_.run_number() != run) {
                drop_late("a dialog");
                return;
            }
            // A stop asked for while it waited (Cancel, the window closing) ends
            // the run instead; one asked for before, the open chooser holds.
            if (waited && !next_stage_may_start()) {
                return;
            }
            open();
        });
    });
    *handing_over = false;
}

bool ToolPanelBase::next_stage_may_start() {
    switch (run_.next_stage()) {
    case RunSession::NextStage::START:
        return true;
    case RunSession::NextStage::CANCEL:
        on_cancelled();
        return false;
    case RunSession::NextStage::OVER:
        break;
    }
    return false;
}

void ToolPanelBase::cancel_operation() {
    if (run_.request_cancel() == RunSession::CancelAnswer::WAIT) {
        if (progress_) {
            progress_->stopping(STOPPING);
        }
        set_window_status(STOPPING);
        return;
    }
    on_cancelled();
}

void ToolPanelBase::on_status(const QString& text) {
    if (!run_.active()) {
        return;
    }
    if (progress_) {
        progress_->set_status(text);
    }
    if (!progress_ || !progress_->is_stopping()) {
        set_window_status(text);
    }
}

void ToolPanelBase::on_cancelled() {
    if (run_.on_stop() != RunSession::Stop::END) {
        return; // the run has ended already, or the open chooser holds the stop
    }
    clear_cancelled_run();
    finish(RunOutcome::CANCELLED, cancelled_kept_text());
}

void ToolPanelBase::on_error(const QString& message) {
    if (!run_.active()) {
        return;
    }
    log_error_line(message);
    finish(RunOutcome::FAILED);
    // The run is over; its warning still waits for a dialog the user is answering.
    open_when_no_dialog_is_open(this, [this, wording = error_wording(), message] {
        show_warning(this, wording.title, wording.heading, message);
    });
}

void ToolPanelBase::finish(RunOutcome outcome, const QString& kept) {
    // From here every signal of this run is late.
    if (!run_.end()) {
        return;
    }
    const double elapsed = progress_ ? progress_->elapsed() : 0.0;
    show_end_of_run(describe_run(run_subject(), outcome, elapsed, kept));
    if (progress_) {
        progress_->stop(run_outcome_text(outcome));
    }
    if (run_button_) {
        run_button_->setEnabled(true);
    }
    wait_and_drop_worker();
    after_run(outcome);
    clear_window_status();
}

} // namespace mervak
