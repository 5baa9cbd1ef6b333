#include "support/gui/animation_clock.h"

#include <QCoreApplication>

namespace mervak::test {

// The animation system stops its timers, and forgets its reference time, only
// on a posted call: deliver it first, so that every clock starts from a clean
// state and no real time leaks into the first tick.
AnimationClock::AnimationClock() {
    QCoreApplication::processEvents();
    install();
}

AnimationClock::~AnimationClock() {
    QCoreApplication::processEvents();
    uninstall();
    QCoreApplication::processEvents();
}

void AnimationClock::start() {
    now_ms_ = 0;
    QAnimationDriver::start();
}

void AnimationClock::advance_by(int ms) {
    // A started animation reaches the running timers through two posted calls
    // (animation start, then timer start); both land before the clock moves.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    now_ms_ += ms;
    advance();
    QCoreApplication::processEvents();
}

} // namespace mervak::test
