#pragma once

// The program's one window: a frameless window whose own title bar and menu bar
// sit above the four tool tabs, with the status bar (step label and zoom
// readout) below. It lets one tab run at a time through its run coordinator,
// remembers its placement, the tabs' folder lists and the active tab, guards
// closing while a tab works, opens the program's dialogs and checks once for
// updates after it is first shown.
//
// Whether a tab works is its run object's one answer (ToolRun::busy: its worker
// thread runs, or its run waits for the user's answer); busy_tabs() asks it for
// the close guard, the update offer and the update dialog's busy line, and the
// revert launch asks the Move Duplicates tab's run. The coordinator's running
// mark (from the run's run_started to its run_ended) decides the
// one-run-at-a-time refusal and the tab's dot, and asks the same answer to find
// a stale mark.
//
// The window never grows past its screen: its minimum size is capped to the
// available area before it is applied, a restored rectangle is applied after
// the final minimum, and a zoom change that enlarges the window keeps it on
// the screen.

#include "gui/dialogs/update_dialog.h"
#include "gui/session_state.h"
#include "gui/tab_run_coordinator.h"
#include "updates/manifest.h"
#include "updates/update_workers.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTabWidget;
class QWindow;

namespace mervak {

class AnalyzeStoragePanel;
class ComparePanel;
class CopyUniqueFilesPanel;
class DirectorySelector;
class MoveDuplicatesPanel;
class StatusStepLabel;
class TitleBar;
struct MenuShortcut;

// Design pixels; px() turns them into real ones when they are used.
inline constexpr int DEFAULT_WINDOW_WIDTH = 1100;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 700;
inline constexpr int MINIMUM_WINDOW_WIDTH = 760;
inline constexpr int MINIMUM_WINDOW_HEIGHT = 420;
// The top strip of a saved rectangle that a screen must show for it to be restored.
inline constexpr int TITLE_STRIP_DESIGN_HEIGHT = 44;
inline constexpr int TITLE_STRIP_MIN_DESIGN_WIDTH = 120;
inline constexpr int STATUS_BAR_MIN_HEIGHT = 28;
// Real pixels: the status bar's side margins do not follow the zoom.
inline constexpr int STATUS_BAR_SIDE_MARGIN = 16;

inline constexpr int STOP_POLL_MS = 100;
inline constexpr int UPDATE_OFFER_POLL_MS = 500;
inline constexpr int UPDATE_WORKER_STOP_WAIT_MS = 3000;
// The Move Duplicates tab.
inline constexpr int MOVE_TAB_INDEX = 1;

inline constexpr char COMPARE_TAB_TEXT[] = "Analyze Duplicates";
inline constexpr char MOVE_TAB_TEXT[] = "Move Duplicates";
inline constexpr char COPY_TAB_TEXT[] = "Copy Unique Files";
inline constexpr char STORAGE_TAB_TEXT[] = "Analyze Storage Usage";

// What the window calls outside itself for updates; tests put fakes in.
struct MainWindowServices {
    // Makes the start-up check's worker, unstarted.
    std::function<std::shared_ptr<UpdateCheckWorker>()> check_worker_factory = &make_check_worker;
    // Empties the updates folder before the start-up check.
    std::function<void()> clear_updates_folder = &mervak::clear_updates_folder;
    // Every update dialog gets this record with its busy_tab_names replaced by
    // the window's.
    UpdateDialogServices update_dialog;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // A tab that works: its text and its panel.
    struct BusyTab {
        QString text;
        QWidget* panel = nullptr;
    };

    explicit MainWindow(MainWindowServices services = {});
    ~MainWindow() override;

    TabRunCoordinator* run_coordinator() const { return run_coordinator_.get(); }

    // --- the parts, for the menus' callers and for tests ---
    QTabWidget* tabs() const { return tabs_; }
    ComparePanel* compare_panel() const { return compare_panel_; }
    MoveDuplicatesPanel* move_panel() const { return move_panel_; }
    CopyUniqueFilesPanel* copy_panel() const { return copy_panel_; }
    AnalyzeStoragePanel* storage_panel() const { return storage_panel_; }
    TitleBar* title_bar() const { return title_bar_; }
    StatusStepLabel* transient_label() const { return transient_label_; }
    QLabel* zoom_label() const { return zoom_label_; }
    // The folder list that each remembered folder set fills, in the sets' order.
    const std::vector<std::pair<FolderSet, DirectorySelector*>>& remembered_folders() const {
        return remembered_folders_;
    }

    // --- status bar and zoom ---
    // The one way in for step texts; dropped once the window is stopping.
    void set_transient_status(const QString& text);
    void zoom_by(int steps);
    // Makes `scale` the zoom and takes the window and its dialogs to it.
    void set_ui_scale(double scale);

    // --- busy tabs, close guard, revert ---
    QList<BusyTab> busy_tabs() const;
    // The user agreed to close while tabs work; never cleared.
    bool stopping() const { return stopping_; }
    void show_revert_moves();

    // --- dialogs ---
    void show_about();
    void show_preferences();
    void show_request_feature();
    void show_update_check();

    // --- updates, for tests ---
    bool update_check_started() const { return update_check_started_; }
    const std::optional<UpdateManifest>& pending_update() const { return pending_update_; }
    bool update_dialog_shown() const { return update_dialog_shown_; }
    QList<UpdateDialog*> update_dialogs() const;
    bool update_offer_waiting() const { return update_offer_timer_.isActive(); }
    // The poll's turn: offers the update found, unless a modal dialog is up or a
    // tab works, when it waits for the next turn (every UPDATE_OFFER_POLL_MS).
    void offer_pending_update();

    // The menu bar: File, View and Help. Built once, by the window.
    QMenuBar* create_menu_bar();
    // An action of `menu` with the shortcut's caption and all of its keys.
    static QAction* add_shortcut_action(QMenu* menu, const MenuShortcut& shortcut);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, qintptr* result) override;

private:
    void setup_ui();
    void build_status_bar();

    // --- placement and remembered state ---
    void fit_minimum_to_screen();
    void follow_screen_changes();
    void place_by_default();
    void restore_window_placement();
    void save_window_placement();
    void restore_remembered_folders();
    void remember_folders(FolderSet folder_set, DirectorySelector* selector);
    void restore_active_tab();

    void show_zoom_readout(double scale);

    // --- close guard ---
    void close_guarded(QCloseEvent* event);
    void close_once_workers_stop();
    // Of `tabs`, those that still work.
    QList<BusyTab> still_working(const QList<BusyTab>& tabs) const;
    // The close question's heading and body for the tabs still running; once
    // none is, for those it first asked about.
    static QString close_question_heading(const QStringList& asked, const QStringList& running);
    static QString close_question_body(const QStringList& running);

    // --- updates ---
    void start_update_check_once();
    void run_startup_update_check();
    void on_update_found(const UpdateManifest& manifest);
    UpdateDialogServices update_dialog_services() const;
    void run_update_dialog(UpdateDialog* dialog);
    void release_finished_update_dialogs();
    void stop_update_workers();

    MainWindowServices services_;

    QTabWidget* tabs_ = nullptr;
    ComparePanel* compare_panel_ = nullptr;
    MoveDuplicatesPanel* move_panel_ = nullptr;
    CopyUniqueFilesPanel* copy_panel_ = nullptr;
    AnalyzeStoragePanel* storage_panel_ = nullptr;
    std::vector<std::pair<FolderSet, DirectorySelector*>> remembered_folders_;
    std::unique_ptr<TabRunCoordinator> run_coordinator_;
    TitleBar* title_bar_ = nullptr;
    QStatusBar* status_bar_ = nullptr;
    StatusStepLabel* transient_label_ = nullptr;
    QLabel* zoom_label_ = nullptr;

    QPointer<QWindow> watched_window_handle_;
    bool stopping_ = false;
    bool close_question_open_ = false;
    bool update_check_started_ = false;
    // The close has stopped the update workers: a check not yet begun never
    // starts, and a result still queued for the window is dropped.
    bool update_workers_stopped_ = false;
    std::shared_ptr<UpdateCheckWorker> update_check_worker_;
    std::optional<UpdateManifest> pending_update_;
    bool update_dialog_shown_ = false;
    QList<QPointer<UpdateDialog>> update_dialogs_;
    QTimer update_offer_timer_;
    QTimer stop_timer_;
    bool shown_once_ = false;
};

} // namespace mervak
