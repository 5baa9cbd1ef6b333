#pragma once

// A stand-in main window for tab tests: a tab widget holding the tabs, a run
// coordinator attached to each, and a status line that records every text.

#include "gui/tab_run_coordinator.h"

#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace mervak::test {

class HostWindow : public QWidget {
public:
    HostWindow() : tabs(new QTabWidget(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tabs);
        coordinator = std::make_unique<TabRunCoordinator>(
            this, tabs, [this](const QString& text) { statuses << text; });
        resize(1100, 700);
    }

    TabRunCoordinator* run_coordinator() const { return coordinator.get(); }

    // Adds `panel` (a ToolPanel) as a tab and attaches it.
    template <typename Panel> Panel* add_tab(Panel* panel, const QString& title) {
        tabs->addTab(panel, title);
        coordinator->attach(panel);
        return panel;
    }

    QString status() const { return statuses.isEmpty() ? QString() : statuses.back(); }

    QTabWidget* tabs;
    std::unique_ptr<TabRunCoordinator> coordinator;
    QStringList statuses;
};

} // namespace mervak::test
