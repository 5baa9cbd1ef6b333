/*
 * Builds the main window around four tool tabs, restores its folders, active tab and placement,
 * and then handles zooming, closing and update offers. The constructor creates the widgets first,
 * because the restoring steps fill them. Closing and update offers both wait by timer: each tick
 * asks busy_tabs() again and goes on once no tab is working. stopping_, set when the user agrees
 * to stop running work, silences status texts and update offers while the window waits to close
 * itself. Window sizes are derived from the current UI scale, so a scale change is followed by a
 * new minimum size.
 */
#include "gui/main_window.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/announce.h"
#include "gui/dialogs/message_box.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/request_feature_dialog.h"
#include "gui/dialogs/revert_moves_dialog.h"
#include "gui/native_window.h"
#include "gui/panels/analyze_storage_panel.h"
#include "gui/panels/compare_panel.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/panels/panel_helpers.h"
#include "gui/panels/tool_panel.h"
#include "gui/screen_geometry.h"
#include "gui/settings.h"
#include "gui/shortcuts.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/status_step_label.h"
#include "gui/widgets/title_bar.h"
#include "utils/guarded.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <initializer_list>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.main_window")

QSize minimum_design_size() {
    // Worked out at each call rather than stored, because px() follows the UI scale and an earlier
    // result would be stale after a zoom.
    return QSize(px(MINIMUM_WINDOW_WIDTH), px(MINIMUM_WINDOW_HEIGHT));
}

QStringList tab_texts(const QList<MainWindow::BusyTab>& busy) {
    QStringList texts;
    for (const MainWindow::BusyTab& tab : busy) {
        texts << tab.text;
    }
    return texts;
}

} // namespace

// The order matters: setup_ui() creates tabs_ and fills remembered_folders_, which the two restore
// calls after it read, and the saved placement comes after the last size change.
MainWindow::MainWindow(MainWindowServices services) : services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Mervak"));
    // The minimum is never recorded as a design size: re-scaling would then
    // apply it uncapped and push the window past a small screen. Every path that
    // changes the zoom fits it again, capped, instead.
    fit_minimum_to_screen();
    setWindowFlag(Qt::FramelessWindowHint);
    // This geometry stands whenever restore_window_placement() returns early, with nothing saved
    // or no rectangle that fits the connected screens.
    place_by_default();
    setAttribute(Qt::WA_NativeWindow);

    // Just the interval is set here. offer_pending_update() starts and stops this timer itself,
    // and close_guarded() starts stop_timer_.
    update_offer_timer_.setInterval(UPDATE_OFFER_POLL_MS);
    connect(&update_offer_timer_, &QTimer::timeout, this, &MainWindow::offer_pending_update);
    stop_timer_.setInterval(STOP_POLL_MS);
    connect(&stop_timer_, &QTimer::timeout, this, &MainWindow::close_once_workers_stop);

    setup_ui();
    restore_remembered_folders();
    restore_active_tab();
    apply_scale(this);
    fit_minimum_to_screen();
    // After the final minimum, so that a minimum applied later cannot enlarge
    // the restored rectangle.
    restore_window_placement();
    enable_native_frame(this);
}

// The child widgets are deleted by QWidget's destructor, when this class's members are already
// gone, while QObject's destructor drops the connections later still. A signal sent in between
// would reach handlers of a half-destroyed window, so they are cut here.
MainWindow::~MainWindow() {
    // Tearing the tabs down changes the current tab and may touch the lists:
    // none of that is the user's, so none of it is remembered.
    disconnect(tabs_, nullptr, this, nullptr);
    for (const auto& entry : remembered_folders_) {
        disconnect(entry.second, nullptr, this, nullptr);
    }
}

// --- construction ---

void MainWindow::setup_ui() {
    tabs_ = new QTabWidget;
    tabs_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    set_scaled_font(tabs_->tabBar(), &tab_font);
    // All four tabs stay in sight in a narrow window: their texts shorten rather
    // than scrolling the first or last tab out of view.
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideRight);

    compare_panel_ = new ComparePanel;
    move_panel_ = new MoveDuplicatesPanel;
    copy_panel_ = new CopyUniqueFilesPanel;
    // The order of the addTab() calls fixes the tab indexes. The saved active tab is such an
    // index, and show_revert_moves() finds its panel by MOVE_TAB_INDEX, so moving a tab affects
    // both.
    tabs_->addTab(compare_panel_, QLatin1String(COMPARE_TAB_TEXT));
    tabs_->addTab(move_panel_, QLatin1String(MOVE_TAB_TEXT));
    tabs_->addTab(copy_panel_, QLatin1String(COPY_TAB_TEXT));
    storage_panel_ = new AnalyzeStoragePanel;
    tabs_->addTab(storage_panel_, QLatin1String(STORAGE_TAB_TEXT));
    // After all four exist, so that building the tabs stores nothing.
    connect(tabs_, &QTabWidget::currentChanged, this, [](int index) { save_active_tab(index); });

    // Pairs each stored folder set with the selector that shows it. restore_remembered_folders()
    // and the destructor both walk this list, so a selector added here is restored, saved and
    // disconnected without further code.
    remembered_folders_ = {
        {FolderSet::COMPARE_FIRST, compare_panel_->dir_selector1()},
        {FolderSet::COMPARE_SECOND, compare_panel_->dir_selector2()},
        {FolderSet::MOVE_CLEAN, move_panel_->dirs_to_clean()},
        {FolderSet::MOVE_REFERENCE, move_panel_->dirs_to_compare()},
        {FolderSet::COPY_SOURCE, copy_panel_->source_selector()},
        {FolderSet::COPY_DESTINATION, copy_panel_->dest_selector()},
    };

    // Status texts from the coordinator pass through set_transient_status(), so they are dropped
    // as well once the window is stopping.
    run_coordinator_ = std::make_unique<TabRunCoordinator>(
        this, tabs_, [this](const QString& text) { set_transient_status(text); });
    // Attaching hands each tab the coordinator.
    for (ToolPanelBase* panel : std::initializer_list<ToolPanelBase*>{
             compare_panel_, move_panel_, copy_panel_, storage_panel_}) {
        run_coordinator_->attach(panel);
    }

    title_bar_ = new TitleBar(this);
    // QMainWindow has room for one menu widget, so the title bar and the menu bar are stacked in a
    // container without margins or spacing and handed over as one.
    auto* chrome = new QWidget;
    auto* chrome_layout = new QVBoxLayout(chrome);
    chrome_layout->setContentsMargins(0, 0, 0, 0);
    chrome_layout->setSpacing(0);
    chrome_layout->addWidget(title_bar_);
    chrome_layout->addWidget(create_menu_bar());
    setMenuWidget(chrome);

    setCentralWidget(tabs_);
    build_status_bar();
}

void MainWindow::build_status_bar() {
    status_bar_ = new QStatusBar;
    status_bar_->setSizeGripEnabled(true);
    set_scaled_minimum_height(status_bar_, STATUS_BAR_MIN_HEIGHT);
    status_bar_->setContentsMargins(STATUS_BAR_SIDE_MARGIN, 0, STATUS_BAR_SIDE_MARGIN, 0);
    setStatusBar(status_bar_);

    transient_label_ = new StatusStepLabel;
    transient_label_->setObjectName(QStringLiteral("transientStatus"));
    zoom_label_ = new QLabel;
    zoom_label_->setObjectName(QStringLiteral("zoomStatus"));
    zoom_label_->setAccessibleName(QStringLiteral("Zoom level"));
    // Filled from the current scale here, since set_ui_scale() has not run yet and the label would
    // stay empty until the first zoom.
    show_zoom_readout(ui_scale());
    // Permanent widgets are not covered by QStatusBar's temporary messages. The stretch of 1 gives
    // the step text the spare width and keeps the zoom level at the far end.
    status_bar_->addPermanentWidget(transient_label_, 1);
    status_bar_->addPermanentWidget(zoom_label_);
}

// The bar is returned without a parent; adding it to the layout in setup_ui() gives it one, and
// with it an owner.
QMenuBar* MainWindow::create_menu_bar() {
    auto* bar = new QMenuBar;

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    connect(file->addAction(QStringLiteral("&Revert Moves\u2026")), &QAction::triggered, this,
            &MainWindow::show_revert_moves);
    connect(add_shortcut_action(file, PREFERENCES), &QAction::triggered, this,
            &MainWindow::show_preferences);
    file->addSeparator();
    // Exit goes through close(), so it meets the same question about running work in closeEvent()
    // as the window's close button does.
    connect(add_shortcut_action(file, EXIT), &QAction::triggered, this, &QWidget::close);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    connect(add_shortcut_action(view, ZOOM_IN), &QAction::triggered, this, [this] { zoom_by(1); });
    connect(add_shortcut_action(view, ZOOM_OUT), &QAction::triggered, this,
            [this] { zoom_by(-1); });
    connect(add_shortcut_action(view, RESET_ZOOM), &QAction::triggered, this,
            [this] { set_ui_scale(DEFAULT_UI_SCALE); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    connect(help->addAction(QStringLiteral("&Request Feature")), &QAction::triggered, this,
            &MainWindow::show_request_feature);
    connect(help->addAction(QStringLiteral("Check for &Updates\u2026")), &QAction::triggered, this,
            &MainWindow::show_update_check);
    connect(help->addAction(QStringLiteral("&About")), &QAction::triggered, this,
            &MainWindow::show_about);
    return bar;
}

QAction* MainWindow::add_shortcut_action(QMenu* menu, const MenuShortcut& shortcut) {
    QAction* action = menu->addAction(shortcut.menu_text);
    // An action may answer to several key sequences. setShortcuts() replaces the whole list, so
    // they are collected first and set together.
    QList<QKeySequence> keys;
    for (const QString& key : shortcut.keys) {
        keys << QKeySequence(key);
    }
    action->setShortcuts(keys);
    return action;
}

// --- placement and remembered state ---

void MainWindow::fit_minimum_to_screen() {
    // Capping matters because a window cannot be made smaller than its minimum: one larger than
    // the screen would leave part of the window out of reach.
    setMinimumSize(capped_to(minimum_design_size(), available_screen_geometry(this)));
}

void MainWindow::follow_screen_changes() {
    QWindow* handle = windowHandle();
    // There is no handle before the native window exists, and showEvent() comes here on each show.
    // Remembering the handle keeps repeated shows from adding a second connection, while a newly
    // created handle is connected afresh.
    if (handle == nullptr || handle == watched_window_handle_) {
        return;
    }
    watched_window_handle_ = handle;
    // On the next turn: the screen change can arrive before the window's new
    // position is known, and the fit looks for the screen under its centre.
    connect(handle, &QWindow::screenChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { fit_minimum_to_screen(); }); });
}

void MainWindow::place_by_default() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize size(px(DEFAULT_WINDOW_WIDTH), px(DEFAULT_WINDOW_HEIGHT));
    // Without a screen there is nothing to centre in, so the size alone is set and the position is
    // left to the window system.
    if (primary == nullptr) {
        resize(size);
        return;
    }
    // Cut to the screen: a large zoom on a small screen keeps the window on it.
    setGeometry(centred_in(size, primary->availableGeometry()));
}

void MainWindow::restore_window_placement() {
    const std::optional<WindowPlacement> placement = saved_window_placement();
    if (!placement) {
        return;
    }
    const std::optional<QRect> rect =
        placement->fitted_to(connected_screen_geometries(), px(TITLE_STRIP_DESIGN_HEIGHT),
                             px(TITLE_STRIP_MIN_DESIGN_WIDTH));
    if (!rect) {
        return;
    }
    // The normal rectangle goes in before the maximized state, so that leaving that state brings
    // the window back to it. The bitwise OR keeps the other state flags.
    setGeometry(*rect);
    if (placement->maximized()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void MainWindow::save_window_placement() {
    // normalGeometry() is the rectangle outside the maximized state; geometry() would store the
    // full-screen size as the normal one. The mervak:: prefix is needed because this method hides
    // the free function of the same name.
    mervak::save_window_placement(WindowPlacement(normalGeometry(), isMaximized()));
}

void MainWindow::restore_remembered_folders() {
    for (const auto& [folder_set, selector] : remembered_folders_) {
        const QStringList saved = saved_folders(folder_set);
        // An empty saved list leaves the selector as its panel built it.
        if (!saved.isEmpty()) {
            selector->set_directories(saved);
        }
        // After the refill: restoring writes nothing.
        connect(selector, &DirectorySelector::directories_changed, this,
                [this, set = folder_set, selector = selector] { remember_folders(set, selector); });
    }
}

void MainWindow::remember_folders(FolderSet folder_set, DirectorySelector* selector) {
    // The complete list is written at each change, including an empty one after the last folder is
    // removed.
    save_folders(folder_set, selector->get_directories());
}

void MainWindow::restore_active_tab() {
    const std::optional<int> index = saved_active_tab();
    // A saved index past the last tab is ignored, which leaves the first tab current. Setting a
    // different tab emits currentChanged, so the same index is written back once.
    if (index && *index < tabs_->count()) {
        tabs_->setCurrentIndex(*index);
    }
}

// --- showing ---

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    apply_scale(this);
    fit_minimum_to_screen();
    follow_screen_changes();
    // Show events also arrive when a minimized or hidden window returns. The scaling steps above
    // repeat then, but the ready text and the startup update check belong to the first show.
    if (!shown_once_) {
        shown_once_ = true;
        set_transient_status(READY);
        start_update_check_once();
    }
}

bool MainWindow::nativeEvent(const QByteArray& event_type, void* message, qintptr* result) {
    if (IS_WINDOWS && event_type == QByteArrayLiteral("windows_generic_MSG")) {
        // An answer ends the handling: returning true makes Qt pass *result back to Windows.
        // Without one, the message takes Qt's usual path.
        if (const std::optional<qintptr> answer = handle_native_event(this, title_bar_, message)) {
            *result = *answer;
            return true;
        }
    }
    return QMainWindow::nativeEvent(event_type, message, result);
}

// --- status bar and zoom ---

void MainWindow::set_transient_status(const QString& text) {
    // Keeps the STOPPING text in place against late messages from runs that are winding down.
    // close_guarded() sets stopping_ first and therefore writes that text straight to the label.
    if (stopping_) {
        return;
    }
    transient_label_->set_step(text);
}

void MainWindow::zoom_by(int steps) {
    set_ui_scale(stepped_ui_scale(ui_scale(), steps));
}

void MainWindow::set_ui_scale(double scale) {
    // The readout is refreshed even if the scale turns out to be unchanged and the method returns
    // below.
    show_zoom_readout(scale);
    if (same_ui_scale(scale, ui_scale())) {
        return;
    }
    // Without the mervak:: prefix this would call the method itself without end. The shared scale
    // must change before apply_zoom() and fit_minimum_to_screen(), which work from it.
    mervak::set_ui_scale(scale);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return;
    }
    apply_zoom(*app, theme(), this);
    fit_minimum_to_screen();
    // A minimum that grew may have grown the window past the screen's edge.
    if (!isMaximized() && !isFullScreen()) {
        const QRect kept = kept_within(geometry(), available_screen_geometry(this));
        if (kept != geometry()) {
            setGeometry(kept);
        }
    }
}

void MainWindow::show_zoom_readout(double scale) {
    // The same text is shown and given to assistive tools as the description, while the accessible
    // name stays the fixed "Zoom level".
    const QString readout = zoom_readout(scale);
    zoom_label_->setText(readout);
    zoom_label_->setAccessibleDescription(readout);
    QAccessibleEvent event(zoom_label_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

// --- busy tabs, close guard, revert ---

QList<MainWindow::BusyTab> MainWindow::busy_tabs() const {
    QList<BusyTab> busy;
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* panel = tabs_->widget(i);
        const auto* tool = dynamic_cast<const ToolPanel*>(panel);
        if (tool != nullptr && tool->run().busy()) {
            // The text is copied, but the panel is a plain pointer that does not keep the page
            // alive. still_working() checks for that before using it later.
            busy.append(BusyTab{tabs_->tabText(i), panel});
        }
    }
    return busy;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A close that failed half-way must not close the window: it stays open.
    if (!guarded(lc, "Closing the window", [this, event] { close_guarded(event); })) {
        event->ignore();
    }
}

// Closing with work under way takes two passes. The first ignores the event, asks, tells the busy
// tabs to stop and starts stop_timer_; once they are idle, close_once_workers_stop() calls close()
// again, and that second pass finds no busy tab and takes the short branch.
void MainWindow::close_guarded(QCloseEvent* event) {
    const QList<BusyTab> busy = busy_tabs();
    if (busy.isEmpty()) {
        // Saved on the branch that really closes, so a refused close writes nothing.
        save_window_placement();
        stop_update_workers();
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    // A further close request while the question is open or the tabs are stopping is ignored, so
    // neither a second question nor a second stop begins.
    if (stopping_ || close_question_open_) {
        return;
    }
    // The question follows the runs it asks about: while it is open, one that
    // ends leaves it (the others are named anew), and once none is left it says
    // so. It is reworded in place, never closed under the user, so that a click
    // or a key already on its way still means what the user read.
    QList<BusyTab> asked = busy;
    // The names at the moment of asking are kept unchanged, because the heading still needs them
    // when no run is left to name.
    const QStringList first_names = tab_texts(busy);
    Question question(this, QStringLiteral("Operation in progress"),
                      close_question_heading(first_names, tab_texts(asked)),
                      close_question_body(tab_texts(asked)), QStringLiteral("Close"),
                      QStringLiteral("Keep Working"));
    QTimer follow;
    follow.setInterval(STOP_POLL_MS);
    // The lambda captures locals by reference. That holds because it fires in the event loop
    // inside ask(), and both the timer and the question are gone before this method returns.
    connect(&follow, &QTimer::timeout, this, [&] {
        const QList<BusyTab> still = still_working(asked);
        // Comparing sizes is enough: still_working() filters asked and adds nothing, so an equal
        // count means the same tabs.
        if (still.size() == asked.size()) {
            return;
        }
        asked = still;
        const QString heading = close_question_heading(first_names, tab_texts(asked));
        question.reword(heading, close_question_body(tab_texts(asked)));
        announce_politely(question.dialog(), heading);
    });
    follow.start();
    close_question_open_ = true;
    const bool consent = question.ask();
    close_question_open_ = false;
    follow.stop();
    if (!consent) {
        return;
    }
    // From here on set_transient_status(), run_startup_update_check() and offer_pending_update()
    // stand down.
    stopping_ = true;
    // Nothing new starts while the window waits: it would only keep it open.
    run_coordinator_->refuse_every_run();
    // Only what still runs: a tab's run that ended meanwhile is not stopped again.
    for (const BusyTab& tab : still_working(asked)) {
        // The cast needs no null check, since still_working() lets through just the panels for
        // which the same cast succeeded.
        dynamic_cast<ToolPanel*>(tab.panel)->stop_for_closing();
    }
    transient_label_->set_step(STOPPING);
    // If every run ended while the question was open, nothing was stopped above and the first tick
    // closes the window.
    stop_timer_.start();
}

QList<MainWindow::BusyTab> MainWindow::still_working(const QList<BusyTab>& tabs) const {
    QList<BusyTab> working;
    for (const BusyTab& tab : tabs) {
        // The lookup compares addresses alone and must come first: a panel no longer among the
        // tabs may have been deleted, and the cast below would read it.
        if (tabs_->indexOf(tab.panel) < 0) {
            continue;
        }
        const auto* tool = dynamic_cast<const ToolPanel*>(tab.panel);
        if (tool != nullptr && tool->run().busy()) {
            working.append(tab);
        }
    }
    return working;
}

// With Compare and Move asked about, running = {Move} gives "Move is still running." and an empty
// running gives "Compare, Move are no longer running.", the verb following the number of names
// used.
QString MainWindow::close_question_heading(const QStringList& asked, const QStringList& running) {
    const QStringList& names = running.isEmpty() ? asked : running;
    const bool several = names.size() > 1;
    return names.join(QStringLiteral(", ")) + QLatin1Char(' ') +
           (several ? QStringLiteral("are") : QStringLiteral("is")) +
           (running.isEmpty() ? QStringLiteral(" no longer running.")
                              : QStringLiteral(" still running."));
}

QString MainWindow::close_question_body(const QStringList& running) {
    if (running.isEmpty()) {
        return QStringLiteral("Close Mervak?");
    }
    // One running tab gives "Stop it and close Mervak?", two give "Stop them and close Mervak?".
    return QStringLiteral("Stop ") +
           (running.size() > 1 ? QStringLiteral("them") : QStringLiteral("it")) +
           QStringLiteral(" and close Mervak?");
}

void MainWindow::close_once_workers_stop() {
    if (!busy_tabs().isEmpty()) {
        return;
    }
    // Stopped before close(), so that no further tick asks for a close while that one is being
    // handled.
    stop_timer_.stop();
    close();
}

void MainWindow::show_revert_moves() {
    auto* panel = qobject_cast<MoveDuplicatesPanel*>(tabs_->widget(MOVE_TAB_INDEX));
    if (panel == nullptr) {
        return;
    }
    // The coordinator answers for the other tabs; the state of this panel's own run is tested
    // separately below.
    if (run_coordinator_->refuse_run_while_other_tab_busy(panel)) {
        return;
    }
    // Its own run: under way, or its worker still works.
    if (panel->run().under_way() || panel->run().busy()) {
        show_warning(this, QStringLiteral("Move Duplicates is busy"),
                     QStringLiteral("Wait for the current run to finish before reverting."));
        return;
    }
    // Released as soon as it has closed: `chosen` is a copy.
    std::unique_ptr<RevertMovesDialog> dialog = std::make_unique<RevertMovesDialog>(this);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const std::optional<RunSummary> chosen = dialog->chosen;
    dialog.reset();
    if (!accepted || !chosen) {
        return;
    }
    // Brings the tab forward before the revert starts there, since the menu entry can be chosen
    // from any tab.
    tabs_->setCurrentIndex(MOVE_TAB_INDEX);
    panel->start_revert(*chosen);
}

// --- dialogs ---

void MainWindow::show_about() {
    open_about(this);
}

void MainWindow::show_preferences() {
    open_preferences(this);
}

void MainWindow::show_request_feature() {
    open_request_feature(this);
}

// --- updates ---

void MainWindow::start_update_check_once() {
    if (update_check_started_) {
        return;
    }
    update_check_started_ = true;
    // The service functions may be empty, so each is tested before it is called. Clearing comes
    // before the check is scheduled and so cannot meet a worker that it starts.
    if (services_.clear_updates_folder) {
        services_.clear_updates_folder();
    }
    // A zero delay lets the show event finish first; the check begins on a later turn of the event
    // loop.
    QTimer::singleShot(0, this, &MainWindow::run_startup_update_check);
}

void MainWindow::run_startup_update_check() {
    // Tested again here because the window may have begun to close between the scheduling and this
    // call.
    if (stopping_ || update_workers_stopped_ || !services_.check_worker_factory) {
        return;
    }
    update_check_worker_ = services_.check_worker_factory();
    if (!update_check_worker_) {
        return;
    }
    // A current version or a failed check shows nothing at all.
    connect(update_check_worker_.get(), &UpdateCheckWorker::update_available, this,
            &MainWindow::on_update_found);
    // Started after the connection is made, so that a quick result still finds its receiver.
    update_check_worker_->start();
}

void MainWindow::on_update_found(const UpdateManifest& manifest) {
    // Once an update dialog has been opened, for instance from the Help menu, a late startup
    // result is dropped rather than offered on top of it.
    if (update_dialog_shown_ || update_workers_stopped_) {
        return;
    }
    pending_update_ = manifest;
    offer_pending_update();
}

void MainWindow::offer_pending_update() {
    if (!pending_update_ || stopping_) {
        update_offer_timer_.stop();
        return;
    }
    // An open modal dialog or a busy tab postpones the offer. The timer calls this method again
    // until both are out of the way, with pending_update_ kept meanwhile.
    if (QApplication::activeModalWidget() != nullptr || !busy_tabs().isEmpty()) {
        update_offer_timer_.start();
        return;
    }
    update_offer_timer_.stop();
    const UpdateManifest manifest = *pending_update_;
    // Emptied before the dialog opens, because exec() runs its own event loop and a call arriving
    // there must not offer the same update twice.
    pending_update_.reset();
    run_update_dialog(new UpdateDialog(this, manifest, update_dialog_services()));
}

void MainWindow::show_update_check() {
    // A check asked for by hand replaces a waiting offer, which would otherwise appear after this
    // dialog closes.
    pending_update_.reset();
    update_offer_timer_.stop();
    run_update_dialog(new UpdateDialog(this, std::nullopt, update_dialog_services()));
}

UpdateDialogServices MainWindow::update_dialog_services() const {
    UpdateDialogServices services = services_.update_dialog;
    // The callback is handed out with the services and may be called after the window is gone. The
    // guarded pointer then yields an empty list of names.
    const QPointer<const MainWindow> self(this);
    services.busy_tab_names = [self] {
        return self ? tab_texts(self->busy_tabs()) : QStringList();
    };
    return services;
}

void MainWindow::run_update_dialog(UpdateDialog* dialog) {
    // Set before exec(), so that a startup result delivered while the dialog is open is already
    // turned away by on_update_found().
    update_dialog_shown_ = true;
    update_dialogs_.append(dialog);
    dialog->exec();
    release_finished_update_dialogs();
}

void MainWindow::release_finished_update_dialogs() {
    QList<QPointer<UpdateDialog>> kept;
    for (const QPointer<UpdateDialog>& dialog : std::as_const(update_dialogs_)) {
        if (!dialog) {
            continue;
        }
        // A closed dialog may still have workers running, so it is kept and looked at again after
        // the next update dialog closes; stop_update_workers() reaches its workers through the
        // same list.
        if (dialog->has_running_workers()) {
            kept.append(dialog);
        } else {
            // Deletion waits for the event loop, so events under way for the dialog can finish. It
            // leaves the list at once all the same.
            dialog->deleteLater();
        }
    }
    update_dialogs_ = kept;
}

QList<UpdateDialog*> MainWindow::update_dialogs() const {
    QList<UpdateDialog*> dialogs;
    for (const QPointer<UpdateDialog>& dialog : update_dialogs_) {
        if (dialog) {
            dialogs.append(dialog);
        }
    }
    return dialogs;
}

void MainWindow::stop_update_workers() {
    // Raised first, so that a startup check still waiting for its turn creates no new worker after
    // the list below is gathered.
    update_workers_stopped_ = true;
    update_offer_timer_.stop();
    std::vector<WorkerHandle> workers;
    if (update_check_worker_) {
        workers.push_back(update_check_worker_);
    }
    // Includes dialogs the user has already closed but whose workers were still running. The
    // startup worker and theirs are then stopped in one call, with UPDATE_WORKER_STOP_WAIT_MS as
    // the wait.
    for (UpdateDialog* dialog : update_dialogs()) {
        for (const WorkerHandle& worker : dialog->workers()) {
            workers.push_back(worker);
        }
    }
    stop_workers(workers, UPDATE_WORKER_STOP_WAIT_MS);
}

} // namespace mervak
