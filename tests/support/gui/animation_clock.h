#pragma once

// A manual clock for every Qt animation of the process: while one is alive, time
// moves only when a test advances it, so fades and loops are checked at exact
// moments without waiting.

#include <QAnimationDriver>

namespace mervak::test {

class AnimationClock : public QAnimationDriver {
public:
    AnimationClock();
    ~AnimationClock() override;

    // Delivers pending animation starts, moves the clock by `ms`, advances every
    // running animation to the new time and delivers what that queued.
    void advance_by(int ms);

    qint64 elapsed() const override { return now_ms_; }

protected:
    // The animation system counts from each start of the driver.
    void start() override;

private:
    qint64 now_ms_ = 0;
};

} // namespace mervak::test
