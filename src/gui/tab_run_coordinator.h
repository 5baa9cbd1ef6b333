#pragma once

// One run at a time across the tool tabs of a window. A tab counts as running
// from its progress strip's run_started to its run_ended. The tabs never call
// the coordinator directly: the run helpers (gui/panels/panel_helpers.h) find it
// through the tab's top-level window, which offers it by implementing
// RunCoordinatorHost. A tab shown in any other window works alone: its status
// relays do nothing and its runs are never refused.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTabWidget;
class QWidget;

namespace mervak {

class InlineProgress;
class TabRunCoordinator;

// Implemented by the window that holds a coordinator (the main window; a test
// host window in tests). Found with dynamic_cast on a tab's window().
class RunCoordinatorHost {
public:
    virtual ~RunCoordinatorHost() = default;
    virtual TabRunCoordinator* run_coordinator() const = 0;
};

// The coordinator of `widget`'s top-level window, or none.
TabRunCoordinator* run_coordinator_of(const QWidget* widget);

class TabRunCoordinator : public QObject {
    Q_OBJECT
public:
    using StatusSetter = std::function<void(const QString&)>;

    // `window` parents the refusal warning; `tabs` gives each tab's title (a
    // panel not in it, or no tab widget at all, gets its texts unprefixed);
    // `set_status` writes the status bar's transient text.
    TabRunCoordinator(QWidget* window, QTabWidget* tabs, StatusSetter set_status,
                      QObject* parent = nullptr);

    // `panel` must be a ToolPanel. Follows the strip's run_started and run_ended.
    void attach(QWidget* panel, InlineProgress* progress);

    // "<tab title>: <text>", or the bare text for a widget that is not a tab.
    void set_panel_status(QWidget* panel, const QString& text);
    // "Ready".
    void clear_status();

    // True: another tab's run is under way, the user was told, do not start.
    // A tab marked running whose worker has gone is reset first (logged, its
    // cancel_operation called) and does not block.
    bool refuse_run_while_other_tab_busy(QWidget* panel);

    // The tab whose strip last started a run and has not ended it; none when idle.
    QWidget* running_panel() const { return running_panel_; }

private:
    QString tab_title(const QWidget* panel) const;
    static bool has_lost_its_worker(QWidget* panel);
    void reset_stale_panel(QWidget* panel);
    void on_run_started(QWidget* panel);
    void on_run_ended(QWidget* panel);

    QPointer<QWidget> window_;
    QPointer<QTabWidget> tabs_;
    StatusSetter set_status_;
    QPointer<QWidget> running_panel_;
};

} // namespace mervak
