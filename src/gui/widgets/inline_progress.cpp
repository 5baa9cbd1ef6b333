#include "gui/widgets/inline_progress.h"

#include "gui/theme/scale.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/shimmer_bar.h"
#include "utils/text_format.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace mervak {

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

QSize ShrinkableStatusLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

InlineProgress::InlineProgress(QWidget* parent, bool keep_after_run)
    : QFrame(parent), keep_after_run_(keep_after_run), clock_(steady_seconds),
      bar_(new ShimmerBar(this)), cancel_btn_(new QPushButton(QStringLiteral("Cancel"), this)),
      status_label_(new ShrinkableStatusLabel(this)), meta_label_(new QLabel(this)),
      log_(new QTextEdit(this)), clock_timer_(this), live_timer_(this) {
    setObjectName(QStringLiteral("card"));
    cancel_btn_->setObjectName(QStringLiteral("cancelAction"));
    status_label_->setObjectName(QStringLiteral("progressStatus"));
    status_label_->setTextFormat(Qt::PlainText);
    meta_label_->setObjectName(QStringLiteral("progressMeta"));
    meta_label_->setTextFormat(Qt::PlainText);
    log_->setReadOnly(true);
    log_->setAcceptRichText(false);
    log_->setAccessibleName(QStringLiteral("Progress log"));
    set_scaled_fixed_height(log_, LOG_HEIGHT);
    log_->document()->setMaximumBlockCount(LOG_MAX_LINES);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(14);
    top->addWidget(bar_, 1);
    top->addWidget(cancel_btn_);
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(status_label_, 1);
    bottom->addWidget(meta_label_);
    layout->addLayout(top);
    layout->addLayout(bottom);
    layout->addWidget(log_);

    connect(cancel_btn_, &QPushButton::clicked, this, &InlineProgress::cancelled);
    connect(&clock_timer_, &QTimer::timeout, this, &InlineProgress::refresh_meta);
    live_timer_.setSingleShot(true);
    connect(&live_timer_, &QTimer::timeout, this, &InlineProgress::show_waiting_live_status);
    hide();
}

void InlineProgress::set_clock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(steady_seconds);
}

double InlineProgress::now() const {
    return clock_();
}

void InlineProgress::start(const QString& status) {
    started_at_ = now();
    percent_.reset();
    step_.clear();
    last_live_redraw_.reset();
    drop_waiting_live_status();
    stopping_ = false;
    finished_elapsed_.reset();
    log_->clear();
    show_status_line(status);
    if (!status.isEmpty()) {
        append_log(status);
    }
    started_with_ = status;
    cancel_btn_->setEnabled(true);
    cancel_btn_->show();
    bar_->show();
    bar_->start();
    bar_->set_indeterminate();
    refresh_meta();
    clock_timer_.start(META_INTERVAL_MS);
    show();
    Q_EMIT run_started();
}

void InlineProgress::stop(const QString& outcome) {
    if (!started_at_) {
        return;
    }
    finished_elapsed_ = elapsed();
    drop_waiting_live_status();
    show_status_line(outcome);
    append_log(outcome);
    clock_timer_.stop();
    bar_->stop();
    started_at_.reset();
    bar_->hide();
    cancel_btn_->hide();
    meta_label_->clear();
    if (!keep_after_run_) {
        hide();
    }
    Q_EMIT run_ended();
}

void InlineProgress::stopping(const QString& status) {
    cancel_btn_->setEnabled(false);
    set_status(status);
    stopping_ = true;
    drop_waiting_live_status();
}

void InlineProgress::begin_step(const QString& step) {
    step_ = step;
    percent_.reset();
    bar_->set_indeterminate();
    refresh_meta();
}

void InlineProgress::set_progress(int value) {
    percent_ = value;
    bar_->set_value(value);
    refresh_meta();
}

void InlineProgress::set_status(const QString& status) {
    if (stopping_ || !started_at_) {
        return;
    }
    // A live text still waiting is older than this one.
    drop_waiting_live_status();
    show_status_line(status);
    // A job whose first status says what the strip started with (three full
    // stops for the ellipsis) adds no second line of the same words to the log.
    const bool repeat =
        !started_with_.isEmpty() &&
        QString(status).replace(QStringLiteral("..."), QStringLiteral("\u2026")) == started_with_;
    started_with_.clear();
    if (!repeat) {
        append_log(status);
    }
}

void InlineProgress::set_live_status(const QString& status) {
    if (stopping_ || !started_at_) {
        return;
    }
    const double t = now();
    const double since = last_live_redraw_ ? t - *last_live_redraw_ : LIVE_REDRAW_MIN_S;
    if (since >= LIVE_REDRAW_MIN_S) {
        drop_waiting_live_status();
        last_live_redraw_ = t;
        show_live_status(status);
        return;
    }
    // Too soon: it waits for the window's end, in place of any text waiting
    // before it, so the last text of a burst is never lost.
    waiting_live_ = status;
    if (!live_timer_.isActive()) {
        const double left_ms = std::ceil((LIVE_REDRAW_MIN_S - since) * 1000.0);
        live_timer_.start(static_cast<int>(std::clamp(left_ms, 1.0, LIVE_REDRAW_MIN_S * 1000.0)));
    }
}

void InlineProgress::show_waiting_live_status() {
    if (!waiting_live_) {
        return;
    }
    const QString status = std::move(*waiting_live_);
    waiting_live_.reset();
    if (stopping_ || !started_at_) {
        return;
    }
    last_live_redraw_ = now();
    show_live_status(status);
}

void InlineProgress::drop_waiting_live_status() {
    waiting_live_.reset();
    live_timer_.stop();
}

void InlineProgress::show_live_status(const QString& status) {
    show_status_line(status);
    Q_EMIT live_status_shown(status);
}

double InlineProgress::elapsed() const {
    if (started_at_) {
        return now() - *started_at_;
    }
    return finished_elapsed_.value_or(0.0);
}

void InlineProgress::show_status_line(const QString& status) {
    status_label_->setText(status);
    status_label_->setToolTip(plain_tooltip(status));
}

void InlineProgress::append_log(const QString& message) {
    // Plain text: a folder name may look like markup.
    append_plain_line(log_, u'[' + format_elapsed(elapsed()) + QStringLiteral("] ") + message);
}

QStringList InlineProgress::log_lines() const {
    return plain_lines(log_);
}

void InlineProgress::refresh_meta() {
    QStringList parts;
    if (!step_.isEmpty()) {
        parts << step_;
    }
    if (percent_) {
        parts << QString::number(*percent_) + u'%';
    }
    parts << QStringLiteral("elapsed ") + format_elapsed(elapsed());
    meta_label_->setText(parts.join(QStringLiteral(" \u00b7 ")));
}

} // namespace mervak
