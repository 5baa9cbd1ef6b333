#pragma once

// A frameless scroll area exactly as tall as its content at its width: a dialog
// that fits its height to its content shows everything without a scroll bar,
// and when the screen caps the dialog's height, this part scrolls while the
// footer's buttons stay in reach. The content is never squeezed below the
// height it needs.

#include <QScrollArea>

namespace mervak {

class FittedScrollArea : public QScrollArea {
    Q_OBJECT
public:
    // Takes `content` (which should have a layout) as the scrolled widget.
    explicit FittedScrollArea(QWidget* content, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    // The content's height at `width`.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // As narrow as the content allows, as low as one line of text.
    QSize minimumSizeHint() const override;

    // Gives the content the viewport's width and the height it needs there now
    // (also done at every resize and whenever the content's layout changes).
    void fit_content();

    // Fits the content, then scrolls until `widget` (inside it) shows.
    void reveal(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace mervak
