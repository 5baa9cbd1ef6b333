#pragma once

// The thin progress bar of the interface: a rounded track with a lime fill, a
// white highlight sweeping the fill while work runs, and a travelling segment
// until the first real value arrives. It draws itself; the style sheet plays no
// part. With the system's animations off it stands still.

#include <QTimer>
#include <QWidget>

namespace mervak {

class ShimmerBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int BAR_HEIGHT = 10;    // design pixels
    static constexpr int SHIMMER_WIDTH = 70; // real pixels at every zoom
    static constexpr int SHIMMER_PERIOD_MS = 1900;
    static constexpr int FRAME_MS = 16;
    static constexpr int PERCENT_MAX = 100;
    static constexpr double INDETERMINATE_SEGMENT_SHARE = 0.3;
    static constexpr double STATIC_SEGMENT_PHASE = 0.35;

    explicit ShimmerBar(QWidget* parent = nullptr);

    int value() const { return value_; }
    bool is_sweeping() const { return timer_.isActive(); }
    bool is_indeterminate() const { return indeterminate_; }
    double phase() const { return phase_; }

    void set_indeterminate();
    // Leaves the indeterminate mode; the value is clamped to 0..100.
    void set_value(int value);
    // Value 0, not indeterminate; the frame timer runs only when the system's
    // animations are on (asked afresh here). No repaint of its own.
    void start();
    void stop();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();
    void paint_indeterminate_segment(class QPainter& painter);

    int value_ = 0;
    bool indeterminate_ = false;
    double phase_ = 0.0;
    QTimer timer_;
};

} // namespace mervak
