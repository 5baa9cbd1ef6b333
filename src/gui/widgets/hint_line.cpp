#include "gui/widgets/hint_line.h"

#include "gui/theme/scale.h"

#include <QHBoxLayout>
#include <QLabel>

namespace mervak {

namespace {
constexpr int DOT_SIZE = 6;
} // namespace

HintLine::HintLine(const QString& text, HintPlacement placement, int margin, QWidget* parent)
    : QWidget(parent) {
    auto* dot = new QLabel;
    dot->setObjectName(QStringLiteral("helperDot"));
    set_scaled_fixed_size(dot, DOT_SIZE, DOT_SIZE);

    label_ = new QLabel(text);
    label_->setObjectName(QStringLiteral("helperLine"));

    // Design pixels: the window-wide apply_scale takes them to the zoom.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(8);
    if (placement == HintPlacement::Centered) {
        layout->addStretch();
    }
    layout->addWidget(dot, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    layout->addStretch();
}

} // namespace mervak
