// The arithmetic of the native frame on its recording fake: resize bands, the
// pointer of a hit test, the maximised client area at the window's own DPI, and
// the styles that give a frameless window its native behaviour back.

#include "platform/native_frame.h"

#include "support/fake_native_frame.h"

#include <QTest>

using namespace mervak;
using namespace mervak::platform;
using mervak::test::FakeFramePlatform;

namespace {

// Only ever compared, never dereferenced: the tests check that this same handle reaches the fake,
// so the number just has to be recognisable.
constexpr WindowHandle HWND_A = 0x1234;

// The toolkit's own bits of a frameless top-level window (popup, clip children,
// clip siblings, visible), which the restored frame must keep.
constexpr std::intptr_t TOOLKIT_BITS =
    std::intptr_t{0x80000000} | 0x02000000 | 0x04000000 | 0x10000000;

// Packs two 16-bit words the way Windows packs a point into a message parameter: low word x, high
// word y. The widening to 32 bits unsigned comes before the shift, so a high word with its top bit
// set does not overflow an int. The step through int32_t then sign-extends: on a 64-bit system
// (0x0010, 0xFFF6) becomes 0xFFFFFFFFFFF60010, not 0x00000000FFF60010.
std::intptr_t lparam_of(std::uint16_t low, std::uint16_t high) {
    return static_cast<std::intptr_t>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(high) << 16 | low));
}

} // namespace

// Lets a QTest column carry an optional edge. The macro has to stand at global scope, outside the
// anonymous namespace, and ahead of the addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(std::optional<int>)

class TestNativeFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows pin a band of 6 pixels on each side. Left and top take 0 to 5; right starts at
    // width - 6 (1100 - 6 = 1094) and bottom at height - 6 (700 - 6 = 694). Each value at a limit
    // is paired with its neighbour, so a band one pixel too wide or too narrow fails.
    void resize_edges_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<std::optional<int>>("edge");
        // A typed empty optional, because QTest matches the streamed type against the column's; a
        // bare std::nullopt is another type and would be refused.
        const std::optional<int> none;
        QTest::newRow("left band") << 1100 << 700 << 5 << 300 << std::optional(HIT_LEFT);
        QTest::newRow("just inside the left band") << 1100 << 700 << 6 << 300 << none;
        QTest::newRow("right band") << 1100 << 700 << 1094 << 300 << std::optional(HIT_RIGHT);
        QTest::newRow("just inside the right band") << 1100 << 700 << 1093 << 300 << none;
        QTest::newRow("top band") << 1100 << 700 << 550 << 2 << std::optional(HIT_TOP);
        QTest::newRow("bottom band") << 1100 << 700 << 550 << 694 << std::optional(HIT_BOTTOM);
        QTest::newRow("above the bottom band") << 1100 << 700 << 550 << 693 << none;
        QTest::newRow("top-left") << 1100 << 700 << 0 << 0 << std::optional(HIT_TOP_LEFT);
        // x = 1099 is in the right band and y = 5 in the top one; where two bands overlap, the
        // corner is expected instead of either side.
        QTest::newRow("top-right") << 1100 << 700 << 1099 << 5 << std::optional(HIT_TOP_RIGHT);
        QTest::newRow("bottom-right")
            << 1100 << 700 << 1099 << 699 << std::optional(HIT_BOTTOM_RIGHT);
        QTest::newRow("bottom-left") << 1100 << 700 << 3 << 697 << std::optional(HIT_BOTTOM_LEFT);
        QTest::newRow("middle") << 1100 << 700 << 550 << 350 << none;
        // Two bands of 6 need 12 pixels. At width 10, x = 5 is below 6 and also at or past 10 - 6
        // = 4, so it would be left and right at once; the expected answer is no edge.
        QTest::newRow("narrower than both bands") << 10 << 700 << 5 << 300 << none;
        // y = 2 alone would be the top band, yet nothing is expected: a width too small for its
        // bands turns off the top edge as well, not just left and right.
        QTest::newRow("narrow, at the top: no corner either") << 10 << 700 << 5 << 2 << none;
        QTest::newRow("lower than both bands") << 1100 << 10 << 550 << 5 << none;
        // The same rule the other way round: x = 2 lies in the left band, but a height of 10
        // cannot hold both bands.
        QTest::newRow("lower than both bands, at the left") << 1100 << 10 << 2 << 5 << none;
    }

    void resize_edges() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(std::optional<int>, edge);
        QCOMPARE(resize_edge(width, height, x, y), edge);
    }

    void point_from_lparam_is_two_signed_halves_data() {
        QTest::addColumn<qint64>("lparam");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // 0xFFF6 is 65526 unsigned and -10 as a signed 16-bit value. Read without the sign, the
        // pointer would land far to the right instead of left of the primary screen.
        QTest::newRow("left of the primary screen")
            << qint64(lparam_of(0xFFF6, 0x0010)) << -10 << 16;
        QTest::newRow("above it (sign-extended word)")
            << qint64(lparam_of(0x0010, 0xFFF6)) << 16 << -10;
        // Both ends of the signed 16-bit range, so neither half may borrow from or spill into the
        // other.
        QTest::newRow("extremes") << qint64(lparam_of(0x7FFF, 0x8000)) << 32767 << -32768;
        QTest::newRow("origin") << qint64(0) << 0 << 0;
    }

    void point_from_lparam_is_two_signed_halves() {
        QFETCH(qint64, lparam);
        QFETCH(int, x);
        QFETCH(int, y);
        const NativePoint p = point_from_lparam(static_cast<std::intptr_t>(lparam));
        QCOMPARE(p.x, x);
        QCOMPARE(p.y, y);
    }

    // Halves go to the even neighbour, so 4.5 gives 4 but 5.5 gives 6. Plain round-half-up would
    // fail the rows for 4.5, 6.5 and 2.5.
    void logical_pixels_round_half_to_even_data() {
        QTest::addColumn<int>("physical");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("logical");
        // 8 / 1.5 = 5.33 gives 5, the last logical pixel of the 6-pixel resize band; 9 / 1.5 = 6
        // in the next row is the first one past it.
        QTest::newRow("1.5: 8 is in the band") << 8 << 1.5 << 5;
        QTest::newRow("1.5: 9 is not") << 9 << 1.5 << 6;
        QTest::newRow("2.0: 4.5 goes down") << 9 << 2.0 << 4;
        QTest::newRow("2.0: 5.5 goes up") << 11 << 2.0 << 6;
        QTest::newRow("2.0: 6.5 goes down") << 13 << 2.0 << 6;
        QTest::newRow("2.0: -4.5 goes to -4") << -9 << 2.0 << -4;
        QTest::newRow("4.0: 2.5 goes down") << 10 << 4.0 << 2;
        // A ratio of 0 must not be divided by; the physical value comes back unchanged.
        QTest::newRow("ratio 0 counts as 1") << 7 << 0.0 << 7;
    }

    void logical_pixels_round_half_to_even() {
        QFETCH(int, physical);
        QFETCH(double, ratio);
        QFETCH(int, logical);
        QCOMPARE(to_logical(physical, ratio), logical);
    }

    // Follows a hit-test point through its whole path: unpacked from the parameter, moved from
    // screen to client coordinates, then scaled to logical pixels. Scaling has to come last, since
    // the window's origin is in physical pixels.
    void cursor_point_is_client_relative_and_logical() {
        FakeFramePlatform fake;
        fake.client_origin = {-1900, 100}; // a window on a monitor left of the primary one
        // Screen (-1891, 116) is client (9, 16) physical, (6, 11) logical at 1.5.
        const NativePoint p =
            cursor_point(fake, HWND_A, lparam_of(static_cast<std::uint16_t>(-1891), 116), 1.5);
        // 9 / 1.5 is exactly 6, while 16 / 1.5 = 10.67 rounds to 11.
        QCOMPARE(p.x, 6);
        QCOMPARE(p.y, 11);
        // The recorded call shows that the negative x was already sign-extended when it reached
        // the platform; unsigned, it would read 63645.
        QCOMPARE(fake.calls, QStringList{"screen_to_client(-1891,116)"});
        QCOMPARE(fake.handles.front(), HWND_A);
    }

    // The padding counts once on each axis: 4 + 4 = 8 across and 5 + 4 = 9 down at 96 DPI, 6 + 6 =
    // 12 and 7 + 6 = 13 at 144. It is read a single time, hence three metric calls for two sums.
    void frame_thickness_uses_the_windows_own_dpi_data() {
        QTest::addColumn<unsigned>("window_dpi");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<QStringList>("asked");
        // The process sees the primary monitor at 96 DPI: size frame 4 × 5, padded 4.
        // The same metrics at 144 DPI are 6 × 7 and 6.
        QTest::newRow("window on the primary monitor")
            << 96u << 8 << 9
            << QStringList{"dpi_for_window", "system_metric_for_dpi(92,96)",
                           "system_metric_for_dpi(32,96)", "system_metric_for_dpi(33,96)"};
        QTest::newRow("window on a 150% monitor")
            << 144u << 12 << 13
            << QStringList{"dpi_for_window", "system_metric_for_dpi(92,144)",
                           "system_metric_for_dpi(32,144)", "system_metric_for_dpi(33,144)"};
        // A DPI of 0 must not be passed on to the per-DPI query, so the calls without a DPI are
        // expected instead.
        QTest::newRow("DPI unknown: the process's metrics")
            << 0u << 8 << 9
            << QStringList{"dpi_for_window", "system_metric(92)", "system_metric(32)",
                           "system_metric(33)"};
    }

    void frame_thickness_uses_the_windows_own_dpi() {
        QFETCH(unsigned, window_dpi);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(QStringList, asked);
        FakeFramePlatform fake;
        fake.set_frame_metrics(0, 4, 5, 4);
        fake.set_frame_metrics(96, 4, 5, 4);
        fake.set_frame_metrics(144, 6, 7, 6);
        fake.window_dpi = window_dpi;
        QCOMPARE(frame_thickness(fake, HWND_A), std::make_pair(x, y));
        // The rows for 96 DPI and for an unknown DPI both give 8 and 9; only the recorded calls
        // tell the two ways apart.
        QCOMPARE(fake.calls, asked);
        QCOMPARE(fake.handles.front(), HWND_A);
    }

    void maximised_client_area_is_inset_data() {
        QTest::addColumn<bool>("zoomed");
        QTest::addColumn<unsigned>("window_dpi");
        QTest::addColumn<QList<int>>("proposed");
        QTest::addColumn<QList<int>>("client");
        QTest::addColumn<qint64>("result");
        QTest::newRow("normal window: whole rectangle")
            << false << 96u << QList<int>{100, 50, 1200, 750} << QList<int>{100, 50, 1200, 750}
            << qint64(0);
        // The frame is 4 + 4 = 8 pixels, taken off all four sides: -8 + 8 = 0 at left and top,
        // 1928 - 8 = 1920 and 1048 - 8 = 1040 at right and bottom.
        QTest::newRow("maximised at 96 DPI")
            << true << 96u << QList<int>{-8, -8, 1928, 1048} << QList<int>{0, 0, 1920, 1040}
            << qint64(CALC_SIZE_REDRAW);
        // Maximised on a 150% monitor while the primary one is at 100%: the frame
        // there is 12 pixels, not the primary's 8.
        QTest::newRow("maximised on a 150% monitor")
            << true << 144u << QList<int>{1908, -12, 4812, 1572} << QList<int>{1920, 0, 4800, 1560}
            << qint64(CALC_SIZE_REDRAW);
    }

    void maximised_client_area_is_inset() {
        QFETCH(bool, zoomed);
        QFETCH(unsigned, window_dpi);
        QFETCH(QList<int>, proposed);
        QFETCH(QList<int>, client);
        QFETCH(qint64, result);
        FakeFramePlatform fake;
        fake.set_frame_metrics(0, 4, 4, 4);
        fake.set_frame_metrics(96, 4, 4, 4);
        fake.set_frame_metrics(144, 6, 6, 6);
        fake.window_dpi = window_dpi;
        fake.zoomed = zoomed;
        NcCalcSizeParams params{};
        params.rgrc[0] = {proposed[0], proposed[1], proposed[2], proposed[3]};
        // Distinct values, so that a write to the wrong rectangle shows in the sums checked below:
        // 1 + 4 = 5 and 6 + 7 = 13.
        params.rgrc[1] = {1, 2, 3, 4};
        params.rgrc[2] = {5, 6, 7, 8};
        QCOMPARE(qint64(apply_client_rect(fake, HWND_A, params)), result);
        const NativeRect& r = params.rgrc[0];
        QCOMPARE((QList<int>{r.left, r.top, r.right, r.bottom}), client);
        // The other two rectangles stay as they were.
        QCOMPARE(params.rgrc[1].left + params.rgrc[1].bottom, 5);
        QCOMPARE(params.rgrc[2].top + params.rgrc[2].right, 13);
        // Whether the window is maximised is asked before anything else, because that answer
        // decides if the frame is needed at all.
        QCOMPARE(fake.calls.front(), QStringLiteral("is_zoomed"));
        if (!zoomed) {
            QCOMPARE(fake.calls.size(), 1); // no metric is read for a normal window
        }
    }

    void restoring_the_frame_adds_exactly_the_five_styles_data() {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("after");
        QTest::newRow("nothing set") << qint64(0) << qint64(0xCF0000);
        // The toolkit's bits add up to 0x96000000, so the result is 0x96CF0000: styles are added
        // to the old value, never put in its place.
        QTest::newRow("the toolkit's frameless bits kept")
            << qint64(TOOLKIT_BITS) << qint64(TOOLKIT_BITS | 0xCF0000);
        // Adding is a bitwise OR, so a caption already set is not counted twice and the visible
        // bit 0x10000000 stays.
        QTest::newRow("some already set")
            << qint64(STYLE_CAPTION | 0x10000000) << qint64(0x10CF0000);
    }

    void restoring_the_frame_adds_exactly_the_five_styles() {
        QFETCH(qint64, before);
        QFETCH(qint64, after);
        FakeFramePlatform fake;
        fake.style = static_cast<std::intptr_t>(before);
        // The return value of restore_native_frame is the answer to the corner request, here 0 for
        // success.
        fake.corner_result = 0;
        QCOMPARE(restore_native_frame(fake, HWND_A), 0);
        QCOMPARE(qint64(fake.style), after);
        // Styles first, then the frame change that makes them count, then the corners.
        QCOMPARE(fake.calls,
                 (QStringList{"window_style", QStringLiteral("set_window_style(%1)").arg(after),
                              "apply_frame_change", "set_corner_preference(2)"}));
        for (WindowHandle h : fake.handles) {
            QCOMPARE(h, HWND_A);
        }
    }

    // Rounded corners are optional: a refusal comes back as the return value, with the sign bit
    // making 0x80070057 read as -2147024809, and the styles set before it stay in place.
    void refused_corners_are_reported_not_raised() {
        FakeFramePlatform fake;
        fake.corner_result = static_cast<std::int32_t>(0x80070057u); // E_INVALIDARG
        QCOMPARE(restore_native_frame(fake, HWND_A), -2147024809);
        QCOMPARE(qint64(fake.style), qint64(0xCF0000));
    }

    // A fake stands in for the process-wide platform from its construction to its destruction. The
    // inner scope ends its life, after which the earlier platform must be back; a fake that
    // outlived its test would answer for the next one.
    void the_fake_replaces_the_process_platform() {
        NativeFramePlatform* real = &frame_platform();
        {
            FakeFramePlatform fake;
            QCOMPARE(&frame_platform(), static_cast<NativeFramePlatform*>(&fake));
        }
        QCOMPARE(&frame_platform(), real);
        QCOMPARE(&frame_platform(), &native_frame_platform());
    }
};

// No application object is created, so nothing in these tests may rely on an event loop or a real
// window.
QTEST_APPLESS_MAIN(TestNativeFrame)
#include "test_native_frame.moc"
