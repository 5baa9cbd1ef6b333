/*
 * Checks that animations_enabled() returns what the installed query answers, asks it again on each
 * call, and takes a query with no answer as enabled. The tests steer the fake query through one
 * shared variable.
 */
#include "utils/animation.h"

#include <QTest>

using namespace mervak;

namespace {
std::optional<bool> answer;
std::optional<bool> fake_query() {
    return answer;
}
} // namespace

class TestAnimation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this after each test function, so no fake query is left installed for the next
    // one.
    void cleanup() { set_animation_setting_query(nullptr); }

    void linux_welcomes_animations() {
#ifndef Q_OS_WIN
        QCOMPARE(animations_enabled(), true);
#endif
    }

    void follows_the_system_on_every_call() {
        set_animation_setting_query(&fake_query);
        answer = false;
        QCOMPARE(animations_enabled(), false);
        answer = true; // switched while running: the next call sees it
        QCOMPARE(animations_enabled(), true);
        answer = false;
        QCOMPARE(animations_enabled(), false);
    }

    void a_failed_query_leaves_animations_on() {
        set_animation_setting_query(&fake_query);
        answer = std::nullopt;
        QCOMPARE(animations_enabled(), true);
    }
};

QTEST_GUILESS_MAIN(TestAnimation)
#include "test_animation.moc"
