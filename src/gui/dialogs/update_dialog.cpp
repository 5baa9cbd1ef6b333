/*
 * Leads the user from the update check through download and verification to the installer's start,
 * as a state machine in one window. Each step fills a View and render() applies it whole, with its
 * state, texts, buttons and button actions. Workers made by the injected services do the long
 * jobs; their signals return to handlers that ignore them once the dialog has closed, and
 * hold_until() keeps short states readable. Worker signals and timers run inside safely(), which
 * turns an unexpected exception into a failure view. Dismissal goes through reject(), which cleans
 * up according to the state.
 */
#include "gui/dialogs/update_dialog.h"

#include "gui/dialogs/held_keys.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/dialogs/support_line.h"
#include "gui/dialogs/update_copy.h"
#include "gui/theme/restyle.h"
#include "gui/widgets/download_progress.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/notice_row.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/release_notes_view.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.update_dialog")

const QString DIAMOND = QStringLiteral("\u25C6");
const QString CHECK_MARK = QStringLiteral("\u2713");
const QString BANG = QStringLiteral("!");

QString key(const char* palette_key) {
    return QString::fromLatin1(palette_key);
}

// The installer kept after a failed start is started again only while it is a
// regular file of its own (a link put in its place does not count).
bool is_regular_file(const QString& path) {
    platform::Status status;
    std::error_code ec;
    // A status that cannot be read counts as no file, so retry_installer() then downloads again
    // instead of starting something unknown.
    return platform::fs().status(to_native_path(path), false, status, ec) &&
           status.type == platform::EntryType::Regular;
}

} // namespace

const char* update_state_name(UpdateState state) {
    switch (state) {
    case UpdateState::CHECKING:
        return "CHECKING";
    case UpdateState::AVAILABLE:
        return "AVAILABLE";
    case UpdateState::DOWNLOADING:
        return "DOWNLOADING";
    case UpdateState::VERIFYING:
        return "VERIFYING";
    case UpdateState::CLOSING:
        return "CLOSING";
    case UpdateState::UP_TO_DATE:
        return "UP_TO_DATE";
    case UpdateState::CHECK_FAILED:
        return "CHECK_FAILED";
    case UpdateState::DOWNLOAD_FAILED:
        return "DOWNLOAD_FAILED";
    case UpdateState::NO_SPACE:
        return "NO_SPACE";
    case UpdateState::CANNOT_SAVE:
        return "CANNOT_SAVE";
    case UpdateState::UNVERIFIED:
        return "UNVERIFIED";
    case UpdateState::INSTALLER_FAILED:
        return "INSTALLER_FAILED";
    }
    // Reached by a value that has no case above, so a caller that logs the name always gets a
    // string.
    return "?";
}

// Maps a failure to the view that shows it. fit_height_to_content() uses the same mapping to tell
// whether the stored failure is the one on screen. A kind without a case reads as a stopped
// download.
UpdateState failure_state(FailureKind kind) {
    switch (kind) {
    case FailureKind::NETWORK:
        return UpdateState::DOWNLOAD_FAILED;
    case FailureKind::NO_SPACE:
        return UpdateState::NO_SPACE;
    case FailureKind::CANNOT_SAVE:
        return UpdateState::CANNOT_SAVE;
    case FailureKind::UNVERIFIED:
        return UpdateState::UNVERIFIED;
    }
    return UpdateState::DOWNLOAD_FAILED;
}

// This test and the next one decide what reject() cleans up: a cancellable state has its workers
// cancelled and the updates folder emptied, a stopped one only needs the folder emptied.
bool is_download_stopped_state(UpdateState state) {
    return std::find(DOWNLOAD_STOPPED_STATES.begin(), DOWNLOAD_STOPPED_STATES.end(), state) !=
           DOWNLOAD_STOPPED_STATES.end();
}

bool is_cancellable_state(UpdateState state) {
    return std::find(CANCELLABLE_STATES.begin(), CANCELLABLE_STATES.end(), state) !=
           CANCELLABLE_STATES.end();
}

QStringList no_busy_tabs() {
    return {};
}

bool open_url_in_desktop(const QUrl& url) {
    // Fully encoded, so that spaces and other special characters in the address reach the desktop
    // as percent codes.
    return open_in_desktop(url.toString(QUrl::FullyEncoded));
}

// ------------------------------------------------------------ construction

UpdateDialog::UpdateDialog(QWidget* parent, std::optional<UpdateManifest> manifest,
                           UpdateDialogServices services)
    : MervakDialog(update_copy::TITLE, parent, WIDTH), services_(std::move(services)),
      manifest_(std::move(manifest)) {
    // Both actions start as a plain dismissal, because calling an empty std::function throws; the
    // first render() replaces them.
    ghost_action_ = [this] { reject(); };
    primary_action_ = [this] { reject(); };
    hold_timer_ = single_shot_timer([this] { run_held_action(); });
    closing_timer_ = single_shot_timer([this] { finish_closing(); });
    busy_timer_ = new QTimer(this);
    busy_timer_->setInterval(services_.busy_poll_ms);
    connect(busy_timer_, &QTimer::timeout, this,
            [this] { safely("Polling the busy tabs", [this] { refresh_busy_line(); }); });
    // The widgets and timers must exist before the first view: render() writes to the widgets, and
    // show_available() may start the busy timer.
    build_body();
    // A caller that already has a manifest gets the offer at once; otherwise the dialog checks by
    // itself. An exception in either ends in a failure view and does not leave the constructor.
    safely("Opening the update dialog", [this] {
        if (manifest_) {
            show_available();
        } else {
            start_check();
        }
    });
}

// Workers still running stay alive through their shared handles.
UpdateDialog::~UpdateDialog() = default;

std::vector<WorkerHandle> UpdateDialog::workers() const {
    return workers_;
}

bool UpdateDialog::has_running_workers() const {
    // Handles of ended workers stay in the list after a "Try again", so each thread is asked
    // whether it still runs.
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const WorkerHandle& w) { return w && w->isRunning(); });
}

bool UpdateDialog::is_polling_busy_tabs() const {
    return busy_timer_->isActive();
}

bool UpdateDialog::is_holding_result() const {
    return hold_timer_->isActive();
}

// ------------------------------------------------------------ failures

void UpdateDialog::safely(const char* where, const std::function<void()>& body) {
    // A false answer means that `body` did not finish. The view may then be half changed, so a
    // complete failure view replaces it.
    if (!guarded(lc, where, body)) {
        end_as_failed();
    }
}

void UpdateDialog::hear_out_of_memory_end(BaseWorker* worker, const char* where,
                                          void (UpdateDialog::*on_error)()) {
    // A job that ran out of memory may have had none left to queue its error;
    // its thread's end says it then. Only the newest worker still speaks: an
    // older one's end may come after "Try again" started another.
    const std::uint64_t serial = ++worker_serial_;
    // The serial is fixed at this connection, while worker_serial_ moves on with each new worker.
    // If a check took 1 and a download then took 2, the end of the check's thread finds 1 against
    // 2 and is ignored. The queued delivery lets an error signal that the worker posted before its
    // end arrive first.
    connect(
        worker, &QThread::finished, this,
        [this, worker, where, on_error, serial] {
            // The raw pointer is still valid here: workers_ holds the handle, and this connection
            // ends with the dialog.
            if (serial == worker_serial_ && worker->ended_out_of_memory()) {
                safely(where, [this, on_error] { (this->*on_error)(); });
            }
        },
        Qt::QueuedConnection);
}

void UpdateDialog::end_as_failed() {
    if (closed_) {
        return;
    }
    // Uses guarded() and not safely(): an exception while the failure is being shown would
    // otherwise lead straight back here, without end.
    guarded(lc, "Showing the failure", [this] { show_internal_failure(); });
}

// A failure the dialog did not expect: before any download it reads as a
// failed check; from the download on, the updates folder is emptied and the
// download shows as stopped, with a new download on "Try again".
void UpdateDialog::show_internal_failure() {
    // A result still waiting in hold_until() is dropped together with its timer, or it would
    // replace the failure view a moment later.
    held_action_ = {};
    hold_timer_->stop();
    busy_timer_->stop();
    // No state at all means that not even the first view was finished. Without a manifest "Try
    // again" could not start a download, so that case also falls back to the check.
    const bool before_download =
        !state_ || *state_ == UpdateState::CHECKING || *state_ == UpdateState::AVAILABLE ||
        *state_ == UpdateState::UP_TO_DATE || *state_ == UpdateState::CHECK_FAILED || !manifest_;
    if (before_download) {
        show_check_failed();
        return;
    }
    if (*state_ == UpdateState::CLOSING) {
        return; // the installer runs; the dialog closes on its own
    }
    services_.clear_updates_folder();
    show_failure(internal_failure());
}

// Reported as CANNOT_SAVE, so that the view names the updates folder and offers a new download.
// The byte counts are the last ones reported, with a total of 0 when there is no manifest.
DownloadFailure UpdateDialog::internal_failure() const {
    const QString folder = updates_folder();
    return DownloadFailure{FailureKind::CANNOT_SAVE, last_done_bytes_,
                           manifest_ ? manifest_->size : 0, drive_part(folder), folder};
}

// ------------------------------------------------------------ layout

QTimer* UpdateDialog::single_shot_timer(std::function<void()> handler) {
    // The dialog owns the timer, so a timer still waiting when the dialog is deleted goes with it
    // and its handler never runs on a dead dialog.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [this, handler = std::move(handler)] { safely("A timer of the dialog", handler); });
    return timer;
}

void UpdateDialog::build_body() {
    // The widgets of all views are made once, in their order from top to bottom; render() then
    // only shows, hides and fills them. The footer buttons stay without text until the first view
    // names them.
    checking_label_ = add_text(update_copy::CHECKING_BODY);

    notice_ = new NoticeRow(DIAMOND, key(ACCENT));
    body()->addWidget(notice_);

    notes_ = new ReleaseNotesView;
    body()->addWidget(notes_);

    progress_ = new DownloadProgress(update_copy::PROGRESS_NAME);
    body()->addWidget(progress_);

    support_line_ = mervak::support_line();
    body()->addWidget(support_line_);

    line_ = add_text(update_copy::INSTALL_LINE);

    // The addresses are read here once, so a link keeps the text and target it had when the dialog
    // opened.
    support_link_ = build_link(update_copy::SUPPORT_LINK(), update_copy::SUPPORT_LINK_NAME(),
                               update_copy::SUPPORT_URL());
    download_link_ = build_link(update_copy::DOWNLOAD_LINK(), update_copy::DOWNLOAD_LINK_NAME(),
                                update_copy::DOWNLOAD_URL());

    ghost_button_ = add_ghost_button(QString());
    primary_button_ = add_primary_button(QString());
    connect(ghost_button_, &QPushButton::clicked, this,
            [this] { safely("The ghost button", [this] { on_ghost_clicked(); }); });
    connect(primary_button_, &QPushButton::clicked, this,
            [this] { safely("The primary button", [this] { on_primary_clicked(); }); });
}

// The action is copied first: it may apply a view that replaces it.
void UpdateDialog::on_ghost_clicked() {
    const std::function<void()> action = ghost_action_;
    action();
}

void UpdateDialog::on_primary_clicked() {
    // Copied for the same reason as in on_ghost_clicked(): "Try again" renders a new view, which
    // assigns primary_action_ while the old action is still running.
    const std::function<void()> action = primary_action_;
    action();
}

QPushButton* UpdateDialog::build_link(const QString& text, const QString& accessible_name,
                                      const QString& url) {
    auto* link = new QPushButton(text);
    link->setObjectName(QStringLiteral("siteLink"));
    link->setAccessibleName(accessible_name);
    link->setCursor(Qt::PointingHandCursor);
    link->setMinimumHeight(LINK_MIN_HEIGHT);
    // A push button in a dialog is an auto-default one unless told otherwise, so a focused link
    // would take Enter from the primary button.
    link->setAutoDefault(false);
    body()->addWidget(link, 0, Qt::AlignLeft);
    connect(link, &QPushButton::clicked, this, [this, url] {
        // Whether the desktop took the link changes nothing here.
        guarded(lc, "Opening a link", [this, &url] { services_.open_url(QUrl(url)); });
    });
    return link;
}

// Close, Not now and Cancel are all this one action with another text. What has to be stopped or
// deleted is decided by reject() from the state at the click, not by the button.
UpdateDialog::ButtonSpec UpdateDialog::dismiss(const QString& text) {
    return ButtonSpec{text, [this] { reject(); }};
}

// The one place where state_ changes. A part the view leaves out is hidden or set to its default,
// so nothing of the earlier view stays on screen.
void UpdateDialog::render(const View& view) {
    state_ = view.state;
    // hold_until() measures from here, so each view starts its own minimum time, even when the
    // state stays the same.
    state_clock_.start();
    set_tone(view.tone);
    set_closable(view.closable);

    checking_label_->setVisible(!view.checking_text.isEmpty());
    checking_label_->setText(view.checking_text);

    notice_->setVisible(view.notice.has_value());
    if (view.notice) {
        notice_->show_notice(view.notice->glyph, view.notice->color_key, view.notice->heading,
                             view.notice->body);
        // Only the cannot-save body sets them; every other body clears them.
        notice_->body()->setToolTip(QString());
        notice_->body()->setAccessibleName(QString());
    }

    notes_->setVisible(view.show_notes);
    progress_->setVisible(view.show_progress);
    // Views that show the bar start its sweep themselves after render(); for the others it must be
    // stopped here, or it would go on running in a hidden widget.
    if (!view.show_progress) {
        progress_->stop_sweep();
    }
    support_line_->setVisible(view.show_support_line);
    // The view names its link by pointer, so at most one of the two shows, and neither when the
    // pointer is null.
    support_link_->setVisible(view.link == support_link_);
    download_link_->setVisible(view.link == download_link_);
    set_line(view.line);

    apply_button(ghost_button_, view.ghost, false);
    apply_button(primary_button_, view.primary, true);
    primary_button_->setEnabled(view.primary_enabled);
    // A missing button still gets a callable action, so a click that slips through dismisses the
    // dialog and does not call an empty function.
    ghost_action_ = view.ghost ? view.ghost->action : std::function<void()>([this] { reject(); });
    primary_action_ =
        view.primary ? view.primary->action : std::function<void()>([this] { reject(); });

    // Measured only now, when every text and visibility is in place; an earlier fit would give the
    // height of a mix of two views.
    fit_height_to_content();
    place_focus(view.focus);
    // A key held through the change answers nothing in the new view: Enter
    // that pressed "Install now" must not press "Try again" as well.
    forget_keys_down(this);
    if (isVisible()) {
        announce(view.announcement);
    } else {
        // Before the window is visible nothing can be announced, so the text waits for
        // showEvent(). Another view rendered before that overwrites it, and only the newest is
        // spoken.
        opening_announcement_ = view.announcement;
    }
}

void UpdateDialog::apply_button(QPushButton* button, const std::optional<ButtonSpec>& look,
                                bool primary) {
    // Without a spec the button is only hidden. Its old text stays, and the next view that shows
    // it writes a new one.
    button->setVisible(look.has_value());
    if (!look) {
        return;
    }
    button->setText(look->text);
    set_button_role(button, primary ? ButtonRole::Primary : ButtonRole::Ghost);
    // A focused ghost button must not take Enter from the primary one.
    button->setAutoDefault(primary);
}

void UpdateDialog::place_focus(Focus focus) {
    QWidget* target = focus == Focus::PRIMARY ? primary_button_
                      : focus == Focus::GHOST ? ghost_button_
                                              : nullptr;
    QWidget* focused = focusWidget();
    if (target == nullptr) {
        // A view without a button to focus, such as the closing one, must not leave the focus on a
        // button that has just been hidden.
        if (focused != nullptr) {
            focused->clearFocus();
        }
        return;
    }
    // Setting the focus on the widget that already has it does nothing. Clearing it first brings a
    // new focus event when the same button has changed its meaning, as when the primary "Close" of
    // the check becomes "Try again" after it failed.
    if (target == focused) {
        target->clearFocus();
    }
    target->setFocus(Qt::OtherFocusReason);
}

void UpdateDialog::set_line(const std::optional<Line>& line) {
    line_->setVisible(line.has_value());
    if (!line) {
        return;
    }
    // Kept for refresh_busy_line(), which compares the next line with it to notice a change.
    line_text_ = line->text;
    line_->setText(line->text);
    line_->setObjectName(line->emphasis ? QStringLiteral("dialogEmphasis")
                                        : QStringLiteral("dialogBody"));
    // The object name chooses the style rule, and a widget that is already polished takes up a new
    // name only when it is polished again.
    repolish(line_);
}

// Tells whether the failure's text contains a folder path, which needs shortening to the label's
// width. A full disk with a known drive names just the drive, so its text is left alone.
bool UpdateDialog::body_names_folder(const DownloadFailure& failure) {
    return failure.kind == FailureKind::CANNOT_SAVE ||
           (failure.kind == FailureKind::NO_SPACE && failure.drive.isEmpty());
}

// Builds the sentence around whichever form of the folder it is given, so the shortened text on
// screen and the full accessible name cannot drift apart.
QString UpdateDialog::folder_body(const DownloadFailure& failure, const QString& folder) {
    const QString current = services_.current_version;
    if (failure.kind == FailureKind::NO_SPACE) {
        return update_copy::no_space_in_folder_body(folder, megabytes(require_manifest().size),
                                                    current);
    }
    return update_copy::cannot_save_body(folder, current);
}

void UpdateDialog::set_cannot_save_body(const DownloadFailure& failure) {
    QLabel* body = notice_->body();
    const QString text = folder_body(failure, elided_folder(failure.folder));
    // Runs again at each fit, so an unchanged text is not set again, which would ask for another
    // layout for nothing.
    if (body->text() != text) {
        body->setText(text);
    }
    // The label may show only part of the path, so the tooltip and the accessible name carry the
    // whole folder.
    body->setToolTip(plain_tooltip(failure.folder));
    body->setAccessibleName(folder_body(failure, failure.folder));
}

QString UpdateDialog::elided_folder(const QString& folder) {
    QLabel* body = notice_->body();
    // The font and the width are right only after polishing and a fresh layout; measured before,
    // the path would be shortened for the earlier view's label.
    body->ensurePolished();
    refresh_layouts();
    const QFontMetrics metrics(body->font());
    // In the cannot-save sentence a full stop follows the folder directly and must fit on the same
    // line: a label 300 wide with a stop 4 wide leaves 296 for the path.
    const int room = body->contentsRect().width() - metrics.horizontalAdvance(u'.');
    // The middle is cut, so the start of the path and its last folder stay readable. A label
    // narrower than the full stop gives a room of 0, not a negative one.
    QString elided = metrics.elidedText(folder, Qt::ElideMiddle, std::max(0, room));
    elided.replace(u' ', NO_BREAK_SPACE);
    // A joiner between every two characters as the reader sees them (never
    // inside a surrogate pair or before a combining mark): no break remains.
    QString joined;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, elided);
    qsizetype from = 0;
    // The first piece gets no joiner before it, so "D:\a" with its four characters receives three.
    // The finder answers -1 past the end, which ends the loop; an empty path gives an empty
    // result.
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        if (from > 0) {
            joined += QChar(WORD_JOINER);
        }
        joined += elided.mid(from, at - from);
        from = at;
    }
    return joined;
}

// A view changes the body synchronously while the layouts above it learn of it
// only through posted requests; measured at once they would give the height of
// an earlier view. Every size cache of the tree is dropped first.
void UpdateDialog::refresh_layouts() {
    for (QWidget* widget : findChildren<QWidget*>()) {
        widget->updateGeometry();
    }
    for (QLayout* child : findChildren<QLayout*>()) {
        child->invalidate();
    }
    if (layout() != nullptr) {
        layout()->invalidate();
        // Activating lays the widgets out at once instead of at the next turn of the event loop,
        // so the widths read after this call are current.
        layout()->activate();
    }
}

void UpdateDialog::fit_height_to_content() {
    // Only guarded(), not safely(): a failure view would call this method again through render().
    // When this part fails, the base class still fits the height.
    guarded(lc, "Fitting the update dialog", [this] {
        ensurePolished();
        refresh_layouts();
        // show_failure() stores the failure before it renders, so the first fit already shortens
        // the folder. The comparison with the state keeps a failure stored earlier from
        // overwriting the text of a different view.
        if (failure_ && state_ == failure_state(failure_->kind) && body_names_folder(*failure_)) {
            set_cannot_save_body(*failure_);
        }
        notes_->fit_height();
    });
    MervakDialog::fit_height_to_content();
}

void UpdateDialog::announce(const QString& message) {
    if (!message.isEmpty() && isVisible()) {
        services_.announce(this, message);
    }
}

const UpdateManifest& UpdateDialog::require_manifest() const {
    Q_ASSERT_X(manifest_.has_value(), "UpdateDialog", "no manifest before a check found one");
    if (!manifest_) {
        // In a release build the assertion is gone, so the exception stops the step and the guard
        // around the caller deals with it. No code goes on with an empty manifest.
        throw std::logic_error("The update dialog has no manifest before a check has found one");
    }
    return *manifest_;
}

QString UpdateDialog::megabytes(qint64 size_bytes) {
    return format_one_decimal(static_cast<double>(size_bytes) / static_cast<double>(BYTES_PER_MB)) +
           QStringLiteral(" MB");
}

// ------------------------------------------------------------ show and dismissal

void UpdateDialog::showEvent(QShowEvent* event) {
    MervakDialog::showEvent(event);
    guarded(lc, "Announcing the opening view", [this] {
        // The text is taken out as it is read, so showing the window a second time does not speak
        // it again.
        const QString text = std::exchange(opening_announcement_, QString());
        if (!text.isEmpty()) {
            services_.announce(this, text);
        }
    });
}

void UpdateDialog::reject() {
    // Once the installer runs, Escape or a close request must not end the dialog early.
    // finish_closing() is not held up by this, because it ends through accept().
    if (state_ == UpdateState::CLOSING) {
        return;
    }
    // The clean-up stands in its own guard, so a folder that cannot be emptied is no reason to
    // keep the dialog open: the base reject() below runs in either case.
    guarded(lc, "Cleaning up the update dialog", [this] {
        if (!state_) {
            return;
        }
        // A check has no download to delete, so stopping its worker is enough and the updates
        // folder is left alone.
        if (*state_ == UpdateState::CHECKING) {
            cancel_workers<UpdateCheckWorker>();
        } else if (is_cancellable_state(*state_)) {
            cancel_download();
        } else if (is_download_stopped_state(*state_)) {
            services_.clear_updates_folder();
        }
    });
    MervakDialog::reject();
}

void UpdateDialog::done(int result) {
    // Accepting and rejecting both end here, so this one flag covers both. It is set first,
    // because cancelled workers may still deliver signals afterwards and their handlers test it.
    closed_ = true;
    hold_timer_->stop();
    closing_timer_->stop();
    busy_timer_->stop();
    progress_->stop_sweep();
    MervakDialog::done(result);
}

template <typename Worker> void UpdateDialog::cancel_workers() {
    // Goes through the whole list, so workers of earlier tries are asked as well. Cancelling is
    // only a request: the thread may run on for a while, kept alive by its handle.
    for (const WorkerHandle& worker : workers_) {
        if (qobject_cast<Worker*>(worker.get()) != nullptr) {
            worker->cancel();
        }
    }
}

// Both kinds are cancelled because the verifying view can belong to the download worker or to the
// re-check of a kept installer. They are told to stop before their folder is emptied.
void UpdateDialog::cancel_download() {
    cancel_workers<UpdateDownloadWorker>();
    cancel_workers<InstallerVerifyWorker>();
    services_.clear_updates_folder();
}

// ------------------------------------------------------------ checking and the offer

void UpdateDialog::hold_until(int minimum_ms, std::function<void()> action) {
    // Counts from the last render(). With a minimum of 600 ms, a result after 250 ms waits another
    // 350 ms, while one after 800 ms is acted on at once, inside this call.
    const qint64 remaining = static_cast<qint64>(minimum_ms) - state_clock_.elapsed();
    if (remaining <= 0) {
        action();
        return;
    }
    // There is one slot: a result that arrives while another waits replaces it and starts the
    // timer anew with the time that remains.
    held_action_ = std::move(action);
    hold_timer_->start(static_cast<int>(remaining));
}

void UpdateDialog::run_held_action() {
    // The slot is emptied before the action runs, because the action may render a view and hold a
    // result of its own.
    const std::function<void()> action = std::exchange(held_action_, {});
    if (action && !closed_) {
        action();
    }
}

void UpdateDialog::start_check() {
    // The view comes before the worker, so the clock is running and the state is CHECKING when the
    // first signal arrives. An exception from the factory then also reads as a failed check.
    render(View{.state = UpdateState::CHECKING,
                .checking_text = update_copy::CHECKING_BODY,
                .primary = dismiss(update_copy::CLOSE),
                .focus = Focus::PRIMARY,
                .announcement = update_copy::CHECKING_BODY});
    const std::shared_ptr<UpdateCheckWorker> worker = services_.check_worker_factory();
    if (!worker) {
        throw std::logic_error("The update check factory made no worker");
    }
    UpdateCheckWorker* w = worker.get();
    // With the dialog as the receiver, the handler runs in the dialog's thread although the worker
    // emits from its own, and the connection ends when the dialog is deleted.
    connect(w, &UpdateCheckWorker::update_available, this, [this](const UpdateManifest& m) {
        safely("A found update", [this, &m] { on_update_found(m); });
    });
    connect(w, &UpdateCheckWorker::up_to_date, this,
            [this] { safely("An up-to-date check", [this] { on_up_to_date(); }); });
    connect(w, &UpdateCheckWorker::check_failed, this,
            [this] { safely("A failed check", [this] { on_check_failed(); }); });
    // A check that ends in an error must not look like one that never ends.
    connect(w, &BaseWorker::error, this,
            [this] { safely("A check's error", [this] { on_check_error(); }); });
    hear_out_of_memory_end(w, "A check without memory", &UpdateDialog::on_check_error);
    // Stored before the start: the local handle ends with this function, and a QThread must not be
    // destroyed while it runs.
    workers_.push_back(worker);
    w->start();
}

void UpdateDialog::on_update_found(const UpdateManifest& manifest) {
    if (closed_) {
        return;
    }
    // Only a record the manifest check could have built is an offer.
    if (!manifest_is_well_formed(manifest)) {
        on_check_failed();
        return;
    }
    // The manifest is copied into the action, since the reference is good only during the signal
    // and the action may run later.
    hold_until(services_.minimum_checking_ms, [this, manifest] { begin_available(manifest); });
}

void UpdateDialog::on_up_to_date() {
    if (closed_) {
        return;
    }
    hold_until(services_.minimum_checking_ms, [this] { show_up_to_date(); });
}

void UpdateDialog::on_check_failed() {
    if (closed_) {
        return;
    }
    hold_until(services_.minimum_checking_ms, [this] { show_check_failed(); });
}

void UpdateDialog::on_check_error() {
    // on_check_failed() does not look at the state, so it is tested here: an error that arrives
    // after the offer is on screen must not replace it.
    if (closed_ || state_ != UpdateState::CHECKING) {
        return;
    }
    on_check_failed();
}

void UpdateDialog::begin_available(const UpdateManifest& manifest) {
    // Stored only when the offer is about to show. Until then a failure finds no manifest and is
    // treated as a failed check.
    manifest_ = manifest;
    show_available();
}

void UpdateDialog::show_up_to_date() {
    const QString heading = update_copy::UP_TO_DATE_HEADING;
    render(View{.state = UpdateState::UP_TO_DATE,
                .notice = Notice{CHECK_MARK, key(ACCENT), heading,
                                 update_copy::up_to_date_body(services_.current_version)},
                .show_support_line = true,
                .primary = dismiss(update_copy::CLOSE),
                .focus = Focus::PRIMARY,
                .announcement = heading});
}

void UpdateDialog::show_check_failed() {
    const QString heading = update_copy::CHECK_FAILED_HEADING;
    render(View{.state = UpdateState::CHECK_FAILED,
                .notice = Notice{BANG, key(DANGER), heading, update_copy::CHECK_FAILED_BODY},
                .ghost = dismiss(update_copy::CLOSE),
                .primary = ButtonSpec{update_copy::TRY_AGAIN, [this] { start_check(); }},
                .focus = Focus::PRIMARY,
                .announcement = heading});
}

void UpdateDialog::show_available() {
    const UpdateManifest manifest = require_manifest();
    // Asked once for the whole view, so the line, the enabled button, the focus and the polling
    // below agree with each other.
    const QStringList names = services_.busy_tab_names();
    const QString heading = update_copy::available_heading(manifest.version);
    const QString body =
        update_copy::available_body(services_.current_version, megabytes(manifest.size));
    // The notes are filled before render(), because the height fitted there depends on how long
    // they are.
    notes_->show_notes(update_copy::whats_new_label(manifest.version),
                       update_copy::whats_new_name(manifest.version), manifest.notes);
    render(View{.state = UpdateState::AVAILABLE,
                .notice = Notice{DIAMOND, key(ACCENT), heading, body},
                .show_notes = !manifest.notes.isEmpty(),
                .line = line_for(names),
                .ghost = dismiss(update_copy::NOT_NOW),
                .primary = ButtonSpec{update_copy::INSTALL_NOW, [this] { on_install_now(); }},
                .primary_enabled = names.isEmpty(),
                .focus = names.isEmpty() ? Focus::PRIMARY : Focus::GHOST,
                .announcement = heading});
    // Polling starts after render(), since refresh_busy_line() stops the timer in any state but
    // AVAILABLE.
    watch_busy_tabs(names);
}

// Also remembers the last busy tabs, so the line can say who finished. ["Move Duplicates"] gives
// the wait line for that tab, and an empty list after it gives "Move Duplicates has finished. You
// can install now." After two or more tabs, the last name of the last list is used. If none was
// ever busy, the plain install line shows.
UpdateDialog::Line UpdateDialog::line_for(const QStringList& names) {
    if (names.size() == 1) {
        busy_names_seen_ = names;
        return Line{update_copy::waiting_for_one(names.front()), true};
    }
    if (names.size() >= 2) {
        busy_names_seen_ = names;
        return Line{update_copy::waiting_for_many(static_cast<int>(names.size())), true};
    }
    if (!busy_names_seen_.isEmpty()) {
        return Line{update_copy::task_finished(busy_names_seen_.back()), true};
    }
    return Line{update_copy::INSTALL_LINE, false};
}

void UpdateDialog::watch_busy_tabs(const QStringList& names) {
    if (names.isEmpty()) {
        busy_timer_->stop();
    } else {
        busy_timer_->start();
    }
}

void UpdateDialog::refresh_busy_line() {
    if (state_ != UpdateState::AVAILABLE) {
        busy_timer_->stop();
        return;
    }
    const QStringList names = services_.busy_tab_names();
    const Line line = line_for(names);
    // Most polls bring the same text; comparing first avoids a new fit and a repeated announcement
    // at each tick.
    if (line.text != line_text_) {
        set_line(line);
        // A new text may take another number of lines.
        fit_height_to_content();
        announce(line.text);
    }
    // Set at each call, apart from the text, so the button follows the tabs even when the line has
    // not changed.
    primary_button_->setEnabled(names.isEmpty());
    if (names.isEmpty()) {
        // The timer is already off when on_install_now() finds a tab that became busy after
        // polling had ended; it has to start again to notice the finish.
        busy_timer_->stop();
    } else if (!busy_timer_->isActive()) {
        busy_timer_->start();
    }
}

// ------------------------------------------------------------ download and install

void UpdateDialog::on_install_now() {
    // The button shows the answer of the last poll, and a tab may have started work since then. It
    // is asked again here, because the installer will close the program.
    if (!services_.busy_tab_names().isEmpty()) {
        refresh_busy_line();
        return;
    }
    start_download();
}

void UpdateDialog::start_download() {
    const UpdateManifest manifest = require_manifest();
    // Traces of an earlier try are dropped before the view is rendered: with the old failure gone
    // no fit rewrites the body, and the percent marks can be announced again.
    busy_timer_->stop();
    failure_.reset();
    announced_percents_.clear();
    last_done_bytes_ = 0;
    const QString heading = update_copy::downloading_heading(manifest.version);
    render(View{.state = UpdateState::DOWNLOADING,
                .notice = Notice{DIAMOND, key(ACCENT), heading,
                                 update_copy::downloading_body(services_.current_version)},
                .show_progress = true,
                .ghost = dismiss(update_copy::CANCEL),
                .focus = Focus::GHOST,
                .announcement = heading});
    progress_->start_sweep();
    // Fills the numbers before the first report, so the bar does not show those of an earlier
    // download.
    show_progress(0, manifest.size);

    const std::shared_ptr<UpdateDownloadWorker> worker =
        services_.download_worker_factory(manifest);
    if (!worker) {
        throw std::logic_error("The download factory made no worker");
    }
    UpdateDownloadWorker* w = worker.get();
    // Reports count only until `verifying` changes the state; after that either `downloaded` or
    // `download_failed` moves the dialog on.
    connect(w, &UpdateDownloadWorker::download_progress, this, [this](qint64 done, qint64 total) {
        safely("A download report", [&] { on_download_progress(done, total); });
    });
    connect(w, &UpdateDownloadWorker::verifying, this,
            [this] { safely("The download's check", [this] { on_verifying(); }); });
    connect(w, &UpdateDownloadWorker::downloaded, this, [this](const QString& path) {
        safely("A finished download", [this, &path] { on_downloaded(path); });
    });
    connect(w, &UpdateDownloadWorker::download_failed, this, [this](const DownloadFailure& f) {
        safely("A stopped download", [this, &f] { on_download_failed(f); });
    });
    // An error must not leave the download looking as if it never ends.
    connect(w, &BaseWorker::error, this,
            [this] { safely("A download's error", [this] { on_download_error(); }); });
    hear_out_of_memory_end(w, "A download without memory", &UpdateDialog::on_download_error);
    workers_.push_back(worker);
    w->start();
}

void UpdateDialog::on_download_progress(qint64 done_bytes, qint64 total_bytes) {
    // A report delivered after the state has changed would set the bar back under the verifying
    // text, so it is dropped.
    if (closed_ || state_ != UpdateState::DOWNLOADING) {
        return;
    }
    // Kept for internal_failure(), which has no byte count of its own.
    last_done_bytes_ = done_bytes;
    const int percent = show_progress(done_bytes, total_bytes);
    int newest = -1;
    // A report may pass several marks at once. All of them are noted as passed and just the last
    // one found is spoken: with marks 25 and 50, a jump from 10 to 60 percent says only
    // "Downloaded 50%".
    for (const int mark : ANNOUNCED_PERCENTS) {
        if (mark <= percent && !announced_percents_.contains(mark)) {
            announced_percents_.insert(mark);
            newest = mark;
        }
    }
    if (newest >= 0) {
        announce(QStringLiteral("Downloaded ") + QString::number(newest) + u'%');
    }
}

int UpdateDialog::show_progress(qint64 done_bytes, qint64 total_bytes) {
    // Integer division rounds down, so 999 of 1000 bytes is 99 percent and the full value appears
    // only with the last byte. A total of 0 gives 0 instead of a division by zero, and more bytes
    // than expected stay at the maximum.
    const int percent = total_bytes > 0 ? static_cast<int>(std::min<qint64>(
                                              PERCENT_MAX, done_bytes * PERCENT_MAX / total_bytes))
                                        : 0;
    progress_->show_progress(
        percent, megabytes(done_bytes) + QStringLiteral(" of ") + megabytes(total_bytes),
        QString::number(percent) + u'%');
    return percent;
}

// Called by the download worker's signal and directly by retry_installer(), so a fresh download
// and a kept installer are checked under the same view.
void UpdateDialog::on_verifying() {
    if (closed_) {
        return;
    }
    const UpdateManifest& manifest = require_manifest();
    const QString heading = update_copy::VERIFYING_HEADING;
    render(View{.state = UpdateState::VERIFYING,
                .notice = Notice{DIAMOND, key(ACCENT), heading, update_copy::VERIFYING_BODY},
                .show_progress = true,
                .ghost = dismiss(update_copy::CANCEL),
                .focus = Focus::GHOST,
                .announcement = heading});
    progress_->start_sweep();
    const QString total = megabytes(manifest.size);
    // The bar stays full with the total on both sides, since all bytes are there; only the text
    // beside it says that the check still runs.
    progress_->show_progress(PERCENT_MAX, total + QStringLiteral(" of ") + total,
                             update_copy::CHECKING_PROGRESS);
}

void UpdateDialog::on_download_failed(const DownloadFailure& failure) {
    if (closed_) {
        return;
    }
    // A failure found by the check waits until the verifying view has been up for its minimum
    // time. One during the download shows at once, because that view has been readable already.
    if (state_ == UpdateState::VERIFYING) {
        hold_until(services_.minimum_verifying_ms, [this, failure] { show_failure(failure); });
    } else {
        show_failure(failure);
    }
}

// The worker ended without cleaning up after itself: its file goes now, and the
// download shows as one that could not be saved, with a new one on "Try again".
void UpdateDialog::on_download_error() {
    // After a failure or the closing view is on screen, a late error must not empty the folder or
    // replace that view.
    if (closed_ || (state_ != UpdateState::DOWNLOADING && state_ != UpdateState::VERIFYING)) {
        return;
    }
    services_.clear_updates_folder();
    on_download_failed(internal_failure());
}

void UpdateDialog::on_downloaded(const QString& path) {
    if (closed_ || path.isEmpty()) {
        return;
    }
    // The minimum time counts from the verifying view, so a check that ends at once still shows
    // before the installer opens.
    hold_until(services_.minimum_verifying_ms, [this, path] { launch(path); });
}

void UpdateDialog::show_failure(const DownloadFailure& failure) {
    failure_ = failure;
    const UpdateState state = failure_state(failure.kind);
    // A download that failed its check gets a view of its own without "Try again"; the other
    // failures share the one below.
    if (state == UpdateState::UNVERIFIED) {
        show_unverified();
        return;
    }
    const QString heading = update_copy::DOWNLOAD_STOPPED_HEADING;
    render(View{.state = state,
                .notice = Notice{BANG, key(DANGER), heading, download_stopped_body(failure)},
                .ghost = dismiss(update_copy::NOT_NOW),
                .primary = ButtonSpec{update_copy::TRY_AGAIN, [this] { start_download(); }},
                .focus = Focus::PRIMARY,
                .announcement = heading});
    if (body_names_folder(failure)) {
        set_cannot_save_body(failure);
    }
}

QString UpdateDialog::download_stopped_body(const DownloadFailure& failure) {
    const QString current = services_.current_version;
    switch (failure.kind) {
    case FailureKind::NO_SPACE:
        // Without a drive the folder takes its place. It goes in complete here and is shortened to
        // the label's width by the fit.
        if (failure.drive.isEmpty()) {
            return folder_body(failure, failure.folder);
        }
        return update_copy::no_space_body(failure.drive, megabytes(require_manifest().size),
                                          current);
    case FailureKind::CANNOT_SAVE:
        return folder_body(failure, failure.folder);
    // Network failures come here. UNVERIFIED does not, because show_failure() has already turned
    // it aside.
    default:
        return update_copy::connection_dropped_body(megabytes(failure.done_bytes),
                                                    megabytes(failure.total_bytes), current);
    }
}

void UpdateDialog::show_unverified() {
    const QString heading = update_copy::UNVERIFIED_HEADING;
    render(View{.state = UpdateState::UNVERIFIED,
                .notice = Notice{BANG, key(DANGER), heading,
                                 update_copy::unverified_body(services_.current_version)},
                .link = support_link_,
                .primary = dismiss(update_copy::CLOSE),
                .focus = Focus::PRIMARY,
                .tone = QString::fromLatin1(TONE_DANGER),
                .announcement = heading});
}

void UpdateDialog::launch(const QString& path) {
    // Stored before the start, so that after a failed one "Try again" can use the same file and
    // need not download it again.
    installer_path_ = path;
    // A launcher that throws has not started anything.
    bool started = false;
    guarded(lc, "Starting the installer",
            [this, &path, &started] { started = services_.launch_installer(path); });
    if (started) {
        show_closing();
    } else {
        show_installer_failed();
    }
}

void UpdateDialog::show_installer_failed() {
    const QString heading = update_copy::INSTALLER_FAILED_HEADING;
    render(View{.state = UpdateState::INSTALLER_FAILED,
                .notice = Notice{BANG, key(NEUTRAL), heading,
                                 update_copy::installer_failed_body(services_.current_version)},
                .link = download_link_,
                .ghost = dismiss(update_copy::NOT_NOW),
                .primary = ButtonSpec{update_copy::TRY_AGAIN, [this] { retry_installer(); }},
                .focus = Focus::PRIMARY,
                .announcement = heading});
}

void UpdateDialog::retry_installer() {
    const std::optional<QString> installer = installer_path_;
    // With no stored path, or when the file is gone or no longer a regular one, the retry becomes
    // a full download.
    if (!installer || !is_regular_file(*installer)) {
        start_download();
        return;
    }
    const UpdateManifest manifest = require_manifest();
    // The file has been on disk since its first check, so it is checked again before it is
    // started. This call also restarts the clock that the held results below are measured against.
    on_verifying();
    const std::shared_ptr<InstallerVerifyWorker> worker =
        services_.verify_worker_factory(manifest, *installer);
    if (!worker) {
        throw std::logic_error("The verify factory made no worker");
    }
    InstallerVerifyWorker* w = worker.get();
    connect(w, &InstallerVerifyWorker::verified, this, [this](const QString& path) {
        safely("A re-checked installer", [this, &path] { on_reverified(path); });
    });
    connect(w, &InstallerVerifyWorker::unverified, this,
            [this] { safely("A failed re-check", [this] { on_reverify_failed(); }); });
    connect(w, &BaseWorker::error, this,
            [this] { safely("A re-check's error", [this] { on_reverify_error(); }); });
    hear_out_of_memory_end(w, "A re-check without memory", &UpdateDialog::on_reverify_error);
    workers_.push_back(worker);
    w->start();
}

void UpdateDialog::on_reverified(const QString& installer) {
    if (closed_ || installer.isEmpty()) {
        return;
    }
    hold_until(services_.minimum_verifying_ms, [this, installer] { launch(installer); });
}

void UpdateDialog::on_reverify_failed() {
    if (closed_) {
        return;
    }
    // The action lets go of the installer as well as showing the failure, so the file stays in
    // place until the verifying view has had its time.
    hold_until(services_.minimum_verifying_ms, [this] { discard_installer(); });
}

// An installer whose check could not be finished is treated as one that failed it.
void UpdateDialog::on_reverify_error() {
    // Outside the verifying view the re-check is already settled, and a late error must not delete
    // an installer that has been started.
    if (closed_ || state_ != UpdateState::VERIFYING) {
        return;
    }
    on_reverify_failed();
}

void UpdateDialog::discard_installer() {
    // The path is forgotten together with the file, so nothing can later try to start an installer
    // that failed its check.
    installer_path_.reset();
    services_.clear_updates_folder();
    show_unverified();
}

void UpdateDialog::show_closing() {
    const QString heading = update_copy::CLOSING_HEADING;
    // No button, no focus and no way to close: the installer is already running, and the timer
    // below alone ends this view.
    render(View{.state = UpdateState::CLOSING,
                .notice = Notice{DIAMOND, key(ACCENT), heading, update_copy::CLOSING_BODY},
                .focus = Focus::NONE,
                .closable = false,
                .announcement = heading});
    closing_timer_->start(services_.closing_ms);
}

void UpdateDialog::finish_closing() {
    QWidget* parent = parentWidget();
    // Taken before accept(), because the dialog may be on its way out afterwards. The guarded
    // pointer turns null if the window is destroyed while the dialog closes, so close() is not
    // called on a dead window.
    const QPointer<QWidget> main_window = parent != nullptr ? parent->window() : nullptr;
    accept();
    if (main_window) {
        main_window->close();
    }
}

} // namespace mervak
