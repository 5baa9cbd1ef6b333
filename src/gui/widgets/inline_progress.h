#pragma once

// The run display inside each tool tab: the shimmer bar and Cancel, a status
// line, a meta line (step, percent, elapsed time) and a capped log of the run's
// phase messages, each stamped with the time since the run began. Hidden until
// the first run; after a run the card keeps its outcome and log unless it was
// built with keep_after_run false.

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QPushButton;
class QTextEdit;

namespace mervak {

class ShimmerBar;

// A status line that never widens its layout: a long text is cut at the right
// (the whole text stays in the tooltip).
class ShrinkableStatusLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
};

class InlineProgress : public QFrame {
    Q_OBJECT
public:
    static constexpr int LOG_HEIGHT = 110; // design pixels
    static constexpr int LOG_MAX_LINES = 500;
    static constexpr double LIVE_REDRAW_MIN_S = 0.05;
    static constexpr int META_INTERVAL_MS = 1000;

    // Monotonic seconds; tests put their own clock in.
    using Clock = std::function<double()>;

    explicit InlineProgress(QWidget* parent = nullptr, bool keep_after_run = true);

    // Begins a run (also over a running one: run_started again, no run_ended).
    void start(const QString& status = {});
    // Ends a run with its outcome text; nothing when no run is under way.
    void stop(const QString& outcome = QStringLiteral("Completed"));
    // A later worker of the same run begins: no percent until it reports one.
    void begin_step(const QString& step = {});
    // A cancel was asked for: Cancel disabled, the status shown and logged, and
    // from then on until the next start the status line and log are frozen.
    void stopping(const QString& status);
    bool is_stopping() const { return stopping_; }
    // Seconds since start while running; the kept time after stop; else 0.
    double elapsed() const;

    void set_progress(int value);
    // A phase message: shown and logged (not while stopping or idle).
    void set_status(const QString& status);
    // A fast-changing message: shown only, at most once per 0.05 s. One that
    // comes sooner waits for the end of that window and is shown then, unless a
    // newer text came meanwhile: the line always ends on the newest text.
    void set_live_status(const QString& status);
    // The live text waiting for its window to end, if any.
    std::optional<QString> waiting_live_status() const { return waiting_live_; }

    void set_clock(Clock clock);

    ShimmerBar* bar() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_btn_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* meta_label() const { return meta_label_; }
    QTextEdit* log() const { return log_; }
    // The log's paragraphs, oldest first.
    QStringList log_lines() const;

Q_SIGNALS:
    void cancelled();
    void run_started();
    void run_ended();
    // A live text went on the status line (at once or at the end of its window).
    void live_status_shown(const QString& status);

private:
    void show_status_line(const QString& status);
    void show_live_status(const QString& status);
    void show_waiting_live_status();
    void drop_waiting_live_status();
    void append_log(const QString& message);
    void refresh_meta();
    double now() const;

    bool keep_after_run_;
    std::optional<double> started_at_;
    std::optional<int> percent_;
    QString step_;
    QString started_with_; // the start's text, until the first status comes
    std::optional<double> last_live_redraw_;
    std::optional<QString> waiting_live_;
    bool stopping_ = false;
    std::optional<double> finished_elapsed_;
    Clock clock_;

    ShimmerBar* bar_;
    QPushButton* cancel_btn_;
    ShrinkableStatusLabel* status_label_;
    QLabel* meta_label_;
    QTextEdit* log_;
    QTimer clock_timer_;
    QTimer live_timer_; // ends a live text's window, single shot
};

} // namespace mervak
