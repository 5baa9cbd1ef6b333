#pragma once

// A one-line hint: a small dot beside a slim monospaced line, styled by the
// style sheet ("helperDot", "helperLine"). Tabs put one at their top; the update
// and About dialogs show the support line with it.

#include <QString>
#include <QWidget>

class QLabel;

namespace mervak {

enum class HintPlacement {
    Left,     // dot, text, then the free width
    Centered, // the free width shared equally on both sides
};

class HintLine : public QWidget {
    Q_OBJECT
public:
    // `text` is the program's own: markup in it shows as rich text ("<b>content</b>").
    // Never pass a path or typed text. `margin` in design pixels, on all four sides.
    explicit HintLine(const QString& text, HintPlacement placement = HintPlacement::Left,
                      int margin = 2, QWidget* parent = nullptr);

    // The text label (word wrap off unless a caller turns it on).
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

} // namespace mervak
