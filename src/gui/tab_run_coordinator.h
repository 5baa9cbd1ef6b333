#pragma once

// One run at a time across the tool tabs of a window. A tab is marked running
// from its run object's run_started to its run_ended (ToolRun), so the mark is
// the run's own and cannot drift from it. A marked tab whose run says it no
// longer works (ToolRun::busy, the answer the window asks too: no worker thread
// runs and no answer is awaited) is stale: it is reset instead of refusing
// another tab. The window attaches each tab it builds, and attaching hands the
// tab this coordinator: the tab's run helpers (ToolPanelBase) reach it through
// that, wherever the tab is shown. A tab never attached works alone: its
// status relays do nothing and its runs are never refused.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTabWidget;
class QWidget;

namespace mervak {

// Side of the busy dot and of the tab bar's icon slot, in design pixels.
inline constexpr int BUSY_DOT_SIZE = 8;

class TabRunCoordinator : public QObject {
    Q_OBJECT
public:
    using StatusSetter = std::function<void(const QString&)>;

    // `window` parents the refusal warning; `tabs` gives each tab's title (a
    // panel not in it, or no tab widget at all, gets its texts unprefixed);
    // `set_status` writes the status bar's transient text. Sets the tab bar's
    // icon size to the dot's at the zoom in force now.
    TabRunCoordinator(QWidget* window, QTabWidget* tabs, StatusSetter set_status,
                      QObject* parent = nullptr);

    // `panel` must be a ToolPanel: it is handed this coordinator. Marks its tab
    // idle, then follows its run's run_started and run_ended.
    void attach(QWidget* panel);

    // "<tab title>: <text>", or the bare text for a widget that is not a tab.
    void set_panel_status(QWidget* panel, const QString& text);
    // "Ready".
    void clear_status();

    // True: another tab's run is under way, the user was told, do not start.
    // A tab marked running whose run no longer works (its worker has gone, and
    // it waits for no answer) is reset first (logged, its cancel_operation
    // called) and does not block.
    bool refuse_run_while_other_tab_busy(QWidget* panel);

    // From now on every start is refused with a note that the window is closing
    // (the user agreed to close while a tab worked). Never undone.
    void refuse_every_run() { refusing_every_run_ = true; }

    // The tab whose run last started and has not ended; none when idle.
    QWidget* running_panel() const;

    // The dot (visible) or a transparent square of the same size, at the zoom
    // and the tab widget's device pixel ratio in force now.
    QIcon busy_icon(bool visible) const;

private:
    QString tab_title(const QWidget* panel) const;
    static bool has_lost_its_worker(QWidget* panel);
    void reset_stale_panel(QWidget* panel);
    void on_run_started(QWidget* panel);
    void on_run_ended(QWidget* panel);
    void mark_tab(QWidget* panel, bool busy);

    QPointer<QWidget> window_;
    QPointer<QTabWidget> tabs_;
    StatusSetter set_status_;
    QPointer<QWidget> running_panel_;
    bool refusing_every_run_ = false;
};

} // namespace mervak
