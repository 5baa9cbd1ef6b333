#include "gui/tab_run_coordinator.h"

#include "gui/dialogs/message_box.h"
#include "gui/panels/panel_helpers.h"
#include "gui/panels/tool_panel.h"
#include "gui/runs/tool_run.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <cmath>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.tab_run_coordinator")
}

TabRunCoordinator::TabRunCoordinator(QWidget* window, QTabWidget* tabs, StatusSetter set_status,
                                     QObject* parent)
    : QObject(parent), window_(window), tabs_(tabs), set_status_(std::move(set_status)) {
    if (tabs_) {
        // Once: a later zoom change builds bigger dots but keeps the slot.
        const int side = px(BUSY_DOT_SIZE);
        tabs_->tabBar()->setIconSize(QSize(side, side));
    }
}

void TabRunCoordinator::attach(QWidget* panel) {
    auto* tool = dynamic_cast<ToolPanel*>(panel);
    Q_ASSERT(tool != nullptr);
    mark_tab(panel, false);
    if (tool == nullptr) {
        return;
    }
    tool->set_run_coordinator(this);
    const QPointer<QWidget> guarded(panel);
    connect(&tool->run(), &ToolRun::run_started, this, [this, guarded] {
        if (guarded) {
            on_run_started(guarded);
        }
    });
    connect(&tool->run(), &ToolRun::run_ended, this, [this, guarded] {
        if (guarded) {
            on_run_ended(guarded);
        }
    });
}

QWidget* TabRunCoordinator::running_panel() const {
    return running_panel_;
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
    // The tab's own run says whether it works, as it says to the window.
    const auto* tool = dynamic_cast<const ToolPanel*>(panel);
    return tool == nullptr || !tool->run().busy();
}

void TabRunCoordinator::reset_stale_panel(QWidget* panel) {
    // With no worker thread running, its cancel ends its run at once, and the
    // run's end clears the mark.
    if (auto* tool = dynamic_cast<ToolPanel*>(panel)) {
        tool->cancel_operation();
    }
}

void TabRunCoordinator::on_run_started(QWidget* panel) {
    running_panel_ = panel;
    mark_tab(panel, true);
}

void TabRunCoordinator::on_run_ended(QWidget* panel) {
    if (running_panel_ == panel) {
        running_panel_ = nullptr;
    }
    mark_tab(panel, false);
}

void TabRunCoordinator::mark_tab(QWidget* panel, bool busy) {
    if (!tabs_) {
        return;
    }
    const int index = tabs_->indexOf(panel);
    if (index < 0) {
        return;
    }
    const QString title = tabs_->tabText(index);
    QTabBar* bar = tabs_->tabBar();
    bar->setTabIcon(index, busy_icon(busy));
    bar->setTabToolTip(index, busy ? title + QStringLiteral(" is running") : QString());
    bar->setAccessibleTabName(index, busy ? title + QStringLiteral(", running") : title);
}

QIcon TabRunCoordinator::busy_icon(bool visible) const {
    const qreal ratio = tabs_ ? tabs_->devicePixelRatioF() : 1.0;
    const int side = px(BUSY_DOT_SIZE);
    // Halves to even, as every other size here.
    const int device_side = static_cast<int>(std::nearbyint(side * ratio));
    QPixmap pixmap(device_side, device_side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    if (visible) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(QStringLiteral("accent")));
        painter.drawEllipse(QRectF(0, 0, side, side));
    }
    return QIcon(pixmap);
}

bool TabRunCoordinator::refuse_run_while_other_tab_busy(QWidget* panel) {
    if (refusing_every_run_) {
        // The window waits for its running workers to end, then closes; a run
        // started now would keep it waiting.
        show_warning(window_, QStringLiteral("Mervak is closing"),
                     QStringLiteral("Mervak is closing."),
                     QStringLiteral("It closes as soon as the operations that were running have "
                                    "stopped, so no new operation starts now."));
        return true;
    }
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
