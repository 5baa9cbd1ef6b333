#include "gui/widgets/download_progress.h"

#include "gui/widgets/shimmer_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace mervak {

DownloadProgress::DownloadProgress(const QString& accessible_name, QWidget* parent)
    : QWidget(parent) {
    bar_ = new ShimmerBar;
    bar_->setAccessibleName(accessible_name);

    // Plain text: the captions are figures, never markup.
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("progressStatus"));
    status_->setTextFormat(Qt::PlainText);

    meta_ = new QLabel;
    meta_->setObjectName(QStringLiteral("dialogFooterNote"));
    meta_->setTextFormat(Qt::PlainText);
    meta_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* captions = new QHBoxLayout;
    captions->setContentsMargins(0, 0, 0, 0);
    captions->addWidget(status_);
    captions->addStretch();
    captions->addWidget(meta_);

    // Design pixels: the dialog's apply_scale takes them to the zoom.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(bar_);
    layout->addLayout(captions);
}

void DownloadProgress::show_progress(int percent, const QString& status, const QString& meta) {
    bar_->set_value(percent);
    status_->setText(status);
    meta_->setText(meta);
    bar_->setAccessibleDescription(status + QStringLiteral(" \u00B7 ") + meta);
}

void DownloadProgress::start_sweep() {
    if (bar_->is_sweeping()) {
        return;
    }
    // start() resets the bar to 0; the value shown before comes back at once.
    const int shown = bar_->value();
    bar_->start();
    bar_->set_value(shown);
}

void DownloadProgress::stop_sweep() {
    bar_->stop();
}

} // namespace mervak
