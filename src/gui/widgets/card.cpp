#include "gui/widgets/card.h"

#include "gui/theme/restyle.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace mervak {

namespace {

constexpr int DOT_SIZE = 6;

} // namespace

Card::Card(const QString& label, bool flush, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("card"));
    // Only a styling hook: a flush card's views lose their own frame and round
    // their lower corners into the card's.
    setProperty(FLUSH_PROPERTY, flush);
    // Margins and spacings are design pixels: apply_scale takes them to the zoom
    // at its first visit, which records them.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_ = new QFrame;
    header_->setObjectName(flush ? QStringLiteral("cardHeaderDivider")
                                 : QStringLiteral("cardHeader"));
    // The strip keeps its own height; a taller card gives the room to the body.
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header_layout_ = new QHBoxLayout(header_);
    if (flush) {
        header_layout_->setContentsMargins(18, 14, 18, 14);
    } else {
        header_layout_->setContentsMargins(18, 16, 18, 14);
    }
    header_layout_->setSpacing(7);

    auto* dot = new QLabel;
    dot->setObjectName(QStringLiteral("cardDot"));
    set_scaled_fixed_size(dot, DOT_SIZE, DOT_SIZE);

    label_ = new QLabel(label.toUpper());
    label_->setObjectName(QStringLiteral("cardLabel"));
    // A tab may name a card after a folder; the title is never read as markup.
    label_->setTextFormat(Qt::PlainText);
    set_scaled_font(label_, &card_label_font);

    header_layout_->addWidget(dot, 0, Qt::AlignVCenter);
    header_layout_->addWidget(label_, 0, Qt::AlignVCenter);
    header_layout_->addStretch();
    outer->addWidget(header_);

    body_ = new QVBoxLayout;
    if (flush) {
        body_->setContentsMargins(0, 0, 0, 0);
    } else {
        body_->setContentsMargins(18, 0, 18, 16);
    }
    body_->setSpacing(12);
    outer->addLayout(body_);
}

void Card::set_label(const QString& label) {
    label_->setText(label.toUpper());
}

void Card::add_header_widget(QWidget* widget) {
    header_layout_->addWidget(widget, 0, Qt::AlignVCenter);
}

void Card::set_drag_active(bool active) {
    set_style_property(this, DRAG_ACTIVE_PROPERTY, active);
    set_style_property(label_, DRAG_ACTIVE_PROPERTY, active);
}

void Card::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    apply_scale(this);
}

} // namespace mervak
