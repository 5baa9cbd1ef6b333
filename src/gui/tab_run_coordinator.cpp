#include "gui/tab_run_coordinator.h"

#include "gui/dialogs/message_box.h"
#include "gui/panels/panel_helpers.h"
#include "gui/panels/tool_panel.h"
#include "gui/widgets/inline_progress.h"
#include "gui/workers/base_worker.h"

#include <QLoggingCategory>
#include <QTabWidget>
#include <QWidget>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.tab_run_coordinator")
}

TabRunCoordinator* run_coordinator_of(const QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    const auto* host = dynamic_cast<const RunCoordinatorHost*>(widget->window());
    return host != nullptr ? host->run_coordinator() : nullptr;
}

TabRunCoordinator::TabRunCoordinator(QWidget* window, QTabWidget* tabs, StatusSetter set_status,
                                     QObject* parent)
    : QObject(parent), window_(window), tabs_(tabs), set_status_(std::move(set_status)) {}

void TabRunCoordinator::attach(QWidget* panel, InlineProgress* progress) {
    Q_ASSERT(dynamic_cast<ToolPanel*>(panel) != nullptr);
    const QPointer<QWidget> guarded(panel);
    connect(progress, &InlineProgress::run_started, this, [this, guarded] {
        if (guarded) {
            on_run_started(guarded);
        }
    });
    connect(progress, &InlineProgress::run_ended, this, [this, guarded] {
        if (guarded) {
            on_run_ended(guarded);
        }
    });
}

QString TabRunCoordinator::tab_title(const QWidget* panel) const {
    if (!tabs_) {
        return {};
    }
    const int index = tabs_->indexOf(const_cast<QWidget*>(panel));
    return index < 0 ? QString() : tabs_->tabText(index);
}

void TabRunCoordinator::set_panel_status(QWidget* panel, const QString& text) {
    if (!set_status_) {
        return;
    }
    const int index = tabs_ ? tabs_->indexOf(panel) : -1;
    set_status_(index < 0 ? text : tabs_->tabText(index) + QStringLiteral(": ") + text);
}

void TabRunCoordinator::clear_status() {
    if (set_status_) {
        set_status_(READY);
    }
}

bool TabRunCoordinator::has_lost_its_worker(QWidget* panel) {
    auto* tool = dynamic_cast<ToolPanel*>(panel);
    BaseWorker* worker = tool != nullptr ? tool->worker() : nullptr;
    return worker == nullptr || !worker->isRunning();
}

void TabRunCoordinator::reset_stale_panel(QWidget* panel) {
    if (auto* tool = dynamic_cast<ToolPanel*>(panel)) {
        tool->cancel_operation();
    }
    if (running_panel_ == panel) {
        on_run_ended(panel);
    }
}

void TabRunCoordinator::on_run_started(QWidget* panel) {
    running_panel_ = panel;
}

void TabRunCoordinator::on_run_ended(QWidget* panel) {
    if (running_panel_ == panel) {
        running_panel_ = nullptr;
    }
}

bool TabRunCoordinator::refuse_run_while_other_tab_busy(QWidget* panel) {
    QWidget* running = running_panel_;
    if (running != nullptr && running != panel && has_lost_its_worker(running)) {
        qCWarning(lc, "Tab %s was marked busy but has no running worker; resetting it",
                  qUtf8Printable(tab_title(running)));
        reset_stale_panel(running);
        running = running_panel_;
    }
    if (running == nullptr || running == panel) {
        return false;
    }
    const QString busy = tab_title(running);
    show_warning(window_, busy + QStringLiteral(" is busy"),
                 busy + QStringLiteral(" is still running."),
                 QStringLiteral("Mervak runs one operation at a time so two tabs never work on the "
                                "same folders together. Wait for it to finish, or cancel it on "
                                "its tab, then start this one."));
    return true;
}

} // namespace mervak
