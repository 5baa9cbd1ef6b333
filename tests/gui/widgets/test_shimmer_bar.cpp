// The self-painted progress bar: clamping, the travelling segment, the fill and
// the frame timer that runs only while the system allows animations.

#include "gui/theme/palette.h"
#include "gui/widgets/shimmer_bar.h"
#include "utils/animation.h"

#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>

using namespace mervak;

namespace {

// Answers with an engaged optional holding false, a definite no rather than the absence of an
// answer.
std::optional<bool> animations_off() {
    return false;
}
std::optional<bool> animations_on() {
    return true;
}

// Distance of a pixel from a palette colour.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Samples one pixel on the middle row and accepts a summed channel difference below 12: channels
// off by 3, 4 and 4 give 11 and match, 4, 4 and 4 give 12 and do not.
bool is_colour(const QImage& image, int x, const QString& token) {
    return distance(image.pixelColor(x, image.height() / 2), qcolor(token)) < 12;
}

QImage picture(ShimmerBar& bar) {
    return bar.grab().toImage();
}

} // namespace

// Tests that depend on animation install their query before start(), since the bar takes the
// answer there. They then read the bar through its accessors and through pixels of a grabbed
// picture.
class TestShimmerBar : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    // Qt Test calls this after each test and data row, failed ones too, so an installed query
    // cannot reach the next one.
    void cleanup() { set_animation_setting_query(nullptr); }

    void set_value_clamps_and_leaves_indeterminate_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("shown");
        QTest::newRow("below zero") << -5 << 0;
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("half") << 50 << 50;
        QTest::newRow("above full") << 250 << 100;
    }
    void set_value_clamps_and_leaves_indeterminate() {
        QFETCH(int, given);
        QFETCH(int, shown);
        ShimmerBar bar;
        // Entered first, so the last check proves that set_value() left this mode and not that the
        // bar began outside it.
        bar.set_indeterminate();
        QVERIFY(bar.is_indeterminate());
        bar.set_value(given);
        QCOMPARE(bar.value(), shown);
        QVERIFY(!bar.is_indeterminate());
    }

    void still_segment_stands_at_its_fixed_place_without_animations() {
        set_animation_setting_query(animations_off);
        ShimmerBar bar;
        bar.resize(200, 10);
        bar.start();
        QVERIFY(!bar.is_sweeping());
        bar.set_indeterminate();
        const QImage image = picture(bar);
        // 15.5 % to 45.5 % of 200 pixels: 31 to 91.
        QVERIFY(is_colour(image, 20, "well"));
        // The samples keep 4 to 11 pixels away from the edges at 31 and 91, so rounding at the
        // ends cannot decide the result.
        QVERIFY(is_colour(image, 35, "accent"));
        QVERIFY(is_colour(image, 86, "accent"));
        QVERIFY(is_colour(image, 96, "well"));
        QVERIFY(is_colour(image, 180, "well"));
    }

    void half_fill_ends_at_half_width_without_highlight() {
        set_animation_setting_query(animations_off);
        ShimmerBar bar;
        bar.resize(300, 10);
        bar.start();
        bar.set_value(50);
        const QImage image = picture(bar);
        QVERIFY(is_colour(image, 20, "accent"));
        QVERIFY(is_colour(image, 145, "accent")); // no white band at phase 0
        // Half of 300 is 150; 145 and 155 lie 5 pixels to either side of that edge.
        QVERIFY(is_colour(image, 155, "well"));
        bar.set_value(0);
        QVERIFY(is_colour(picture(bar), 20, "well")); // only the track
    }

    void sweep_runs_with_animations_and_restarts_from_phase_zero() {
        set_animation_setting_query(animations_on);
        ShimmerBar bar;
        bar.resize(300, 10);
        bar.set_value(40);
        bar.start();
        QVERIFY(bar.is_sweeping());
        QCOMPARE(bar.value(), 0); // start sets the value back, the caller gives it again
        // The wait runs the event loop, without which no timer could move the phase.
        QTRY_VERIFY(bar.phase() > 0.0);
        bar.stop();
        QVERIFY(!bar.is_sweeping());
        QCOMPARE(bar.phase(), 0.0);
        bar.start();
        // No event loop has run since start(), so no tick can have moved the phase yet.
        QCOMPARE(bar.phase(), 0.0);
    }

    void stop_keeps_an_indeterminate_segment_at_the_still_phase() {
        set_animation_setting_query(animations_on);
        ShimmerBar bar;
        bar.resize(200, 10);
        bar.start();
        bar.set_indeterminate();
        bar.stop();
        QVERIFY(bar.is_indeterminate());
        QVERIFY(!bar.is_sweeping());
        // Pixel 60 lies inside the still segment, 31 to 91 at this width.
        QVERIFY(is_colour(picture(bar), 60, "accent"));
    }

    void the_animation_setting_is_asked_at_every_start() {
        set_animation_setting_query(animations_on);
        ShimmerBar bar;
        bar.start();
        QVERIFY(bar.is_sweeping());
        bar.stop();
        set_animation_setting_query(animations_off);
        bar.start();
        QVERIFY(!bar.is_sweeping());
    }
};

QTEST_MAIN(TestShimmerBar)
#include "test_shimmer_bar.moc"
