#pragma once

// The update dialog: it checks for a newer version (or opens on an offer the
// main window already holds), offers it with its release notes, downloads and
// verifies the installer, starts it and closes the program.
//
// How the main window uses it:
//
//     UpdateDialogServices services;            // every default...
//     services.busy_tab_names = [this] { ... }; // ...but the busy tool tabs
//     auto* dialog = new UpdateDialog(this, manifest_or_nullopt, services);
//     dialog->exec();
//
// Without a manifest it runs its own check; with one it opens on the offer and
// fetches nothing. After it closes, keep it while has_running_workers() is true
// (its workers must outlive their threads), and hand workers() to stop_workers
// when the window closes. After starting the installer the dialog accepts itself
// and then calls close() on its parent's top-level window, from inside its own
// exec(): never delete the dialog synchronously there.
//
// Everything the dialog calls outside itself goes through the services record,
// so tests put fakes in any field. What a state shows is built as one complete
// view and applied whole: a field the view leaves at its default resets what
// the previous state showed.

#include "gui/dialogs/announce.h"
#include "gui/dialogs/base.h"
#include "updates/installer_download.h"
#include "updates/manifest.h"
#include "updates/update_workers.h"
#include "version.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QShowEvent;
class QTimer;

namespace mervak {

class DownloadProgress;
class HintLine;
class NoticeRow;
class ReleaseNotesView;

enum class UpdateState {
    CHECKING,
    AVAILABLE,
    DOWNLOADING,
    VERIFYING,
    CLOSING,
    UP_TO_DATE,
    CHECK_FAILED,
    DOWNLOAD_FAILED,
    NO_SPACE,
    CANNOT_SAVE,
    UNVERIFIED,
    INSTALLER_FAILED,
};

// "CHECKING", "AVAILABLE", …: for logs and test messages.
const char* update_state_name(UpdateState state);

// The state that shows a stopped download of each kind.
UpdateState failure_state(FailureKind kind);

// Dismissing the dialog in these states empties the updates folder.
inline constexpr std::array<UpdateState, 3> DOWNLOAD_STOPPED_STATES{
    UpdateState::DOWNLOAD_FAILED, UpdateState::NO_SPACE, UpdateState::CANNOT_SAVE};
// Dismissing the dialog in these states cancels the download and verify
// workers and empties the updates folder.
inline constexpr std::array<UpdateState, 2> CANCELLABLE_STATES{UpdateState::DOWNLOADING,
                                                               UpdateState::VERIFYING};

bool is_download_stopped_state(UpdateState state);
bool is_cancellable_state(UpdateState state);

// A new, empty list on every call: no tool tab is busy.
QStringList no_busy_tabs();

// Opens a link with the desktop's handler (no shell in between).
bool open_url_in_desktop(const QUrl& url);

inline constexpr int DEFAULT_MINIMUM_CHECKING_MS = 600;
inline constexpr int DEFAULT_MINIMUM_VERIFYING_MS = 600;
inline constexpr int DEFAULT_CLOSING_MS = 1000;
inline constexpr int DEFAULT_BUSY_POLL_MS = 250;

// Everything the update dialog calls outside itself. The dialog keeps its own
// copy and never changes it; replace any field on its own.
struct UpdateDialogServices {
    using CheckWorkerFactory = std::function<std::shared_ptr<UpdateCheckWorker>()>;
    using DownloadWorkerFactory =
        std::function<std::shared_ptr<UpdateDownloadWorker>(const UpdateManifest& manifest)>;
    using VerifyWorkerFactory = std::function<std::shared_ptr<InstallerVerifyWorker>(
        const UpdateManifest& manifest, const QString& installer)>;

    // Each factory returns a new, unstarted worker made without a parent.
    CheckWorkerFactory check_worker_factory = &make_check_worker;
    DownloadWorkerFactory download_worker_factory = &make_download_worker;
    VerifyWorkerFactory verify_worker_factory = &make_verify_worker;
    // True when the installer was started.
    std::function<bool(const QString& installer)> launch_installer = &mervak::launch_installer;
    std::function<void()> clear_updates_folder = &mervak::clear_updates_folder;
    // The support and download links; the answer is not used.
    std::function<bool(const QUrl& url)> open_url = &open_url_in_desktop;
    std::function<void(QObject* target, const QString& message)> announce = &announce_politely;
    // The texts of the main window's tool tabs whose worker runs, in tab order.
    std::function<QStringList()> busy_tab_names = &no_busy_tabs;
    QString current_version = QString::fromLatin1(VERSION);
    int minimum_checking_ms = DEFAULT_MINIMUM_CHECKING_MS;
    int minimum_verifying_ms = DEFAULT_MINIMUM_VERIFYING_MS;
    int closing_ms = DEFAULT_CLOSING_MS;
    int busy_poll_ms = DEFAULT_BUSY_POLL_MS;
};

class UpdateDialog : public MervakDialog {
    Q_OBJECT
public:
    static constexpr int WIDTH = 460; // design pixels
    static constexpr qint64 BYTES_PER_MB = 1048576;
    static constexpr char16_t WORD_JOINER = 0x2060;
    static constexpr std::array<int, 4> ANNOUNCED_PERCENTS{25, 50, 75, 100};
    static constexpr int PERCENT_MAX = 100;
    // Real pixels, not design pixels: the links keep this height at every zoom.
    static constexpr int LINK_MIN_HEIGHT = 24;
    // Palette keys of the notice badge.
    static constexpr const char* ACCENT = "accent";
    static constexpr const char* DANGER = "danger";
    static constexpr const char* NEUTRAL = "text_label";

    // Without `manifest` the dialog checks by itself; with one it opens on the
    // offer of that version. The first view is applied here, before any show.
    explicit UpdateDialog(QWidget* parent = nullptr,
                          std::optional<UpdateManifest> manifest = std::nullopt,
                          UpdateDialogServices services = {});
    ~UpdateDialog() override;

    // The state of the view last applied; none only while the dialog is built.
    std::optional<UpdateState> state() const { return state_; }
    // Every worker the dialog started, oldest first: a new snapshot each call.
    std::vector<WorkerHandle> workers() const;
    // True while at least one of those workers' threads runs.
    bool has_running_workers() const;
    const UpdateDialogServices& services() const { return services_; }

    // The parts of the body, for tests.
    QLabel* checking_label() const { return checking_label_; }
    NoticeRow* notice() const { return notice_; }
    ReleaseNotesView* notes() const { return notes_; }
    DownloadProgress* progress() const { return progress_; }
    HintLine* support_line_widget() const { return support_line_; }
    QLabel* line() const { return line_; }
    QPushButton* support_link() const { return support_link_; }
    QPushButton* download_link() const { return download_link_; }
    QPushButton* ghost_button() const { return ghost_button_; }
    QPushButton* primary_button() const { return primary_button_; }
    // Whether the offer polls the busy tool tabs now.
    bool is_polling_busy_tabs() const;
    // Whether a result waits for its state's minimum display time.
    bool is_holding_result() const;

    // Polished and laid out, the cannot-save folder elided again for the width
    // the body has now, the notes fitted, then the frame's own height fit.
    void fit_height_to_content() override;

    // Bytes as megabytes with one decimal and " MB" (half to even on exact ties).
    static QString megabytes(qint64 size_bytes);

public Q_SLOTS:
    // Cleans up by state, then closes; ignored while the closing view shows.
    void reject() override;
    // Marks the dialog done (every later worker signal is ignored), stops its
    // timers and the progress sweep, then closes.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Focus { PRIMARY, GHOST, NONE };
    struct Notice {
        QString glyph;
        QString color_key;
        QString heading;
        QString body;
    };
    struct ButtonSpec {
        QString text;
        std::function<void()> action;
    };
    struct Line {
        QString text;
        bool emphasis;
    };
    // Everything one state shows.
    struct View {
        UpdateState state;
        std::optional<Notice> notice = std::nullopt;
        QString checking_text = {};
        bool show_notes = false;
        bool show_progress = false;
        std::optional<Line> line = std::nullopt;
        QPushButton* link = nullptr; // one of the two link buttons, or none
        bool show_support_line = false;
        std::optional<ButtonSpec> ghost = std::nullopt;
        std::optional<ButtonSpec> primary = std::nullopt;
        bool primary_enabled = true;
        Focus focus = Focus::NONE;
        bool closable = true;
        QString tone = QString::fromLatin1(TONE_NEUTRAL);
        QString announcement = {};
    };

    // Runs `body`; a failure it throws is logged and ends in a failure view.
    void safely(const char* where, const std::function<void()>& body);
    // Calls `on_error` once the worker's thread has ended, when its job ran out
    // of memory, and no newer worker has started since.
    void hear_out_of_memory_end(BaseWorker* worker, const char* where,
                                void (UpdateDialog::*on_error)());
    void end_as_failed();
    void show_internal_failure();
    DownloadFailure internal_failure() const;

    // Layout, rendering and dismissal.
    QTimer* single_shot_timer(std::function<void()> handler);
    void build_body();
    void on_ghost_clicked();
    void on_primary_clicked();
    QPushButton* build_link(const QString& text, const QString& accessible_name,
                            const QString& url);
    void render(const View& view);
    void refresh_layouts();
    static void apply_button(QPushButton* button, const std::optional<ButtonSpec>& look,
                             bool primary);
    void place_focus(Focus focus);
    void set_line(const std::optional<Line>& line);
    // The stopped downloads whose body names the updates folder: one that could
    // not be saved, and one short of space on a folder with no drive to name.
    static bool body_names_folder(const DownloadFailure& failure);
    QString folder_body(const DownloadFailure& failure, const QString& folder);
    // That body with the folder elided to fit and kept on one line; the tooltip
    // and the accessible name carry the whole folder.
    void set_cannot_save_body(const DownloadFailure& failure);
    QString elided_folder(const QString& folder);
    ButtonSpec dismiss(const QString& text);

    // Checking and the offer.
    void hold_until(int minimum_ms, std::function<void()> action);
    void run_held_action();
    void start_check();
    void on_update_found(const UpdateManifest& manifest);
    void on_up_to_date();
    void on_check_failed();
    void on_check_error();
    void begin_available(const UpdateManifest& manifest);
    void show_up_to_date();
    void show_check_failed();
    void show_available();
    Line line_for(const QStringList& names);
    void watch_busy_tabs(const QStringList& names);
    void refresh_busy_line();

    // Download, verification and install.
    void on_install_now();
    void start_download();
    void on_download_progress(qint64 done_bytes, qint64 total_bytes);
    int show_progress(qint64 done_bytes, qint64 total_bytes);
    void on_verifying();
    void on_download_failed(const DownloadFailure& failure);
    void on_download_error();
    void on_downloaded(const QString& path);
    void show_failure(const DownloadFailure& failure);
    QString download_stopped_body(const DownloadFailure& failure);
    void show_unverified();
    void launch(const QString& path);
    void retry_installer();
    void on_reverified(const QString& installer);
    void on_reverify_failed();
    void on_reverify_error();
    void discard_installer();
    void show_installer_failed();
    void show_closing();
    void finish_closing();
    template <typename Worker> void cancel_workers();
    void cancel_download();

    void announce(const QString& message);
    // The offer; asserted, and a logic error when none is known yet.
    const UpdateManifest& require_manifest() const;

    const UpdateDialogServices services_;
    std::optional<UpdateManifest> manifest_;
    std::optional<UpdateState> state_;
    bool closed_ = false;
    std::vector<WorkerHandle> workers_;
    std::uint64_t worker_serial_ = 0; // the newest worker's
    std::optional<DownloadFailure> failure_;
    std::optional<QString> installer_path_;
    QString opening_announcement_;
    std::function<void()> ghost_action_;
    std::function<void()> primary_action_;
    QSet<int> announced_percents_;
    QStringList busy_names_seen_;
    QString line_text_;
    qint64 last_done_bytes_ = 0;
    QElapsedTimer state_clock_;
    std::function<void()> held_action_;
    QTimer* hold_timer_ = nullptr;
    QTimer* closing_timer_ = nullptr;
    QTimer* busy_timer_ = nullptr;

    QLabel* checking_label_ = nullptr;
    NoticeRow* notice_ = nullptr;
    ReleaseNotesView* notes_ = nullptr;
    DownloadProgress* progress_ = nullptr;
    HintLine* support_line_ = nullptr;
    QLabel* line_ = nullptr;
    QPushButton* support_link_ = nullptr;
    QPushButton* download_link_ = nullptr;
    QPushButton* ghost_button_ = nullptr;
    QPushButton* primary_button_ = nullptr;
};

} // namespace mervak
