#include "gui/widgets/hint_line.h"

#include "gui/theme/scale.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace mervak {

namespace {

constexpr int DOT_SIZE = 6;

// The hint's text. With word wrap on it still asks for the width of its whole
// text on one line, so it breaks only in a row too narrow for that; a wrapping
// QLabel alone asks for a quarter of that or less, and breaks wherever it is.
class HintText : public QLabel {
public:
    explicit HintText(const QString& text) : QLabel(text) {}

    QSize sizeHint() const override {
        if (!wordWrap()) {
            return QLabel::sizeHint();
        }
        const int width = one_line_width();
        return {width, heightForWidth(width)};
    }

private:
    // The narrowest width that holds the text on as few lines as an unbounded
    // width does (its own line breaks kept), found with the label's own layout.
    int one_line_width() const {
        const QString key = text() + u'\n' + font().key();
        if (key == measured_for_ && contentsMargins() == measured_margins_) {
            return measured_width_;
        }
        const int fewest = heightForWidth(QWIDGETSIZE_MAX / 2);
        int low = 1;
        int high = std::max(1, QLabel::sizeHint().width());
        while (heightForWidth(high) > fewest && high < QWIDGETSIZE_MAX / 4) {
            high *= 2;
        }
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (heightForWidth(middle) > fewest) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        measured_for_ = key;
        measured_margins_ = contentsMargins();
        measured_width_ = high;
        return high;
    }

    mutable QString measured_for_;
    mutable QMargins measured_margins_;
    mutable int measured_width_ = 0;
};

} // namespace

HintLine::HintLine(const QString& text, HintPlacement placement, int margin, QWidget* parent)
    : QWidget(parent) {
    auto* dot = new QLabel;
    dot->setObjectName(QStringLiteral("helperDot"));
    set_scaled_fixed_size(dot, DOT_SIZE, DOT_SIZE);

    label_ = new HintText(text);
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
