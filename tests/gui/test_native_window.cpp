// The native frame of a frameless window with a title bar, driven by window
// messages built in memory and answered on the recording platform fake; and what
// enabling the frame does where there is no Windows frame to restore.

#include "gui/native_window.h"
#include "gui/widgets/title_bar.h"
#include "gui/widgets/window_controls.h"
#include "platform/native_frame.h"

#include "support/fake_native_frame.h"
#include "support/fixtures.h"
#include "support/gui/frame_host.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <memory>

using namespace mervak;
using namespace mervak::platform;
using mervak::test::FakeFramePlatform;
using mervak::test::FrameHost;

// QTest data columns hold their values as QVariant, so the optional result type has to be known to
// the meta-type system before addColumn and QFETCH can use it. In these columns an empty optional
// means the message is left to the toolkit, while a contained value, 0 included, is the finished
// answer.
Q_DECLARE_METATYPE(std::optional<qintptr>)

namespace {

// Carried by each message built here. Tests look for it among the handles the fake recorded, to
// tell that a platform call used the message's handle.
constexpr WindowHandle HWND_MSG = 0xBEEF;
// Where the fake puts the window's client area on the screen (physical pixels).
constexpr NativePoint ORIGIN{-1700, 40};

// Packs a screen point the way a hit-test message carries it: x in the low 16 bits, y in the high
// 16, each as a signed 16-bit number. With ORIGIN, client point (5, 300) is screen (-1695, 340)
// and becomes 0x0154F961. Its low word read as unsigned would give 63841, so the negative origin
// checks that the receiver keeps the sign.
std::intptr_t screen_lparam(int x, int y) {
    const auto low = static_cast<std::uint16_t>(static_cast<std::int16_t>(x));
    const auto high = static_cast<std::uint16_t>(static_cast<std::int16_t>(y));
    // The high word is widened to unsigned 32 bits before the shift, so a set top bit cannot
    // overflow a signed int. Going through int32 then extends the sign of a negative y into a
    // 64-bit result.
    return static_cast<std::intptr_t>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(high) << 16 | low));
}

// Value initialisation zeroes any field that is not set here, so no test depends on leftover
// memory.
NativeMessage message(std::uint32_t code, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) {
    NativeMessage m{};
    m.hwnd = HWND_MSG;
    m.message = code;
    m.wparam = wparam;
    m.lparam = lparam;
    return m;
}

// Sends a hit test for the client point (x, y) in physical pixels.
std::optional<qintptr> hit(FrameHost& host, int x, int y) {
    // The fake's client origin is also ORIGIN, so adding it here is undone by the handler's
    // screen-to-client call, and the handler ends up testing (x, y) itself.
    NativeMessage m = message(MSG_NC_HIT_TEST, 0, screen_lparam(ORIGIN.x + x, ORIGIN.y + y));
    return handle_native_event(&host, host.title_bar, &m);
}

// Takes the message by value to have an object whose address can be passed on. Whatever lparam
// points to still belongs to the caller and must outlive the call.
std::optional<qintptr> answer(FrameHost& host, NativeMessage m) {
    return handle_native_event(&host, host.title_bar, &m);
}

// The result is in logical pixels, while hit() takes physical ones. The two agree only at a ratio
// of 1, so a test that runs at other ratios has to multiply first.
QPoint centre_in_window(QWidget* w) {
    return w->mapTo(w->window(), w->rect().center());
}

// Counts the re-polishes of the widgets it styles.
class CountingStyle : public QProxyStyle {
public:
    int polishes = 0;
    int unpolishes = 0;
    // Overriding this one overload hides the others of the same name, hence the using declaration
    // after it; unpolish is handled the same way.
    void polish(QWidget* widget) override {
        ++polishes;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override {
        ++unpolishes;
        QProxyStyle::unpolish(widget);
    }
    using QProxyStyle::unpolish;
};

// Sends the move straight to the QWindow, so it is delivered before this returns and the real
// pointer stays where it is. The point is in logical window coordinates.
void move_pointer(QWindow* window, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
}

} // namespace

// Feeds hand-built messages to the window's native event handler and compares both the returned
// answer and the side effects: calls recorded by the fake, the hover property on the maximise
// button, the window state and the log. The fake and the host are rebuilt for each test and each
// data row, so the recorded calls start empty. Later tests cover enabling the frame off Windows,
// where pointer moves are sent to the QWindow and its cursor is read back.
class TestNativeWindow : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;
    // Declared before the host, so that even plain member destruction removes the host first.
    std::unique_ptr<FakeFramePlatform> fake_;
    std::unique_ptr<FrameHost> host_;

    // For tests that need a normal, exposed window. Those that start maximised or never show the
    // window use host_ directly.
    FrameHost& shown_host() {
        host_->show();
        // QVERIFY returns without a value when it fails, which a function returning a reference
        // cannot do, so the lambda gives it something to return from. A failed wait therefore
        // marks the test as failed, but the caller still receives the host.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(host_.get())); }();
        return *host_;
    }

private Q_SLOTS:
    // QTest runs this before each test function and each data row. The fake comes first so that it
    // is in place while the host is built.
    void init() {
        fake_ = std::make_unique<FakeFramePlatform>();
        fake_->client_origin = ORIGIN;
        // The coordinates in the data rows are worked out for this size: with bands of six pixels,
        // the right one starts at x = 1094 and the bottom one at y = 694.
        host_ = std::make_unique<FrameHost>(1100, 700);
    }

    // Takes things down in the reverse order of init(), so the host never outlives the fake.
    void cleanup() {
        host_.reset();
        fake_.reset();
    }

    // An empty place makes the offset an absolute client point; otherwise it is added to the
    // centre of the named widget. The paired rows fix the band edge exactly: x = 5 is the last
    // pixel of the left band and x = 6 is outside it. A point in two bands is a corner, as (3,
    // 697) is, with 3 < 6 and 697 >= 694.
    void hit_tests_on_a_normal_window_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QPoint>("offset"); // added to the named place
        QTest::addColumn<std::optional<qintptr>>("result");
        const std::optional<qintptr> none;
        const auto is = [](int v) { return std::optional<qintptr>(v); };
        QTest::newRow("left band") << "" << QPoint(5, 300) << is(HIT_LEFT);
        QTest::newRow("inside the left band") << "" << QPoint(6, 300) << none;
        QTest::newRow("right band") << "" << QPoint(1094, 300) << is(HIT_RIGHT);
        QTest::newRow("inside the right band") << "" << QPoint(1093, 300) << none;
        QTest::newRow("top-left corner") << "" << QPoint(0, 0) << is(HIT_TOP_LEFT);
        QTest::newRow("bottom-right corner") << "" << QPoint(1099, 699) << is(HIT_BOTTOM_RIGHT);
        QTest::newRow("bottom-left corner") << "" << QPoint(3, 697) << is(HIT_BOTTOM_LEFT);
        QTest::newRow("top band over the title bar") << "" << QPoint(550, 2) << is(HIT_TOP);
        QTest::newRow("logo") << "logo" << QPoint() << is(HIT_CAPTION);
        QTest::newRow("wordmark") << "wordmark" << QPoint() << is(HIT_CAPTION);
        QTest::newRow("empty middle of the bar") << "" << QPoint(550, 23) << is(HIT_CAPTION);
        // Unlike the maximise button, the minimise and close buttons get no native answer and stay
        // ordinary widgets for the toolkit.
        QTest::newRow("minimise button") << "minimize" << QPoint() << none;
        QTest::newRow("maximise button") << "maximize" << QPoint() << is(HIT_MAX_BUTTON);
        // Away from the centre, to show that the button's area counts and not just its middle.
        QTest::newRow("maximise button, lower corner")
            << "maximize" << QPoint(17, 14) << is(HIT_MAX_BUTTON);
        QTest::newRow("close button") << "close" << QPoint() << none;
        QTest::newRow("menu strip") << "menu" << QPoint() << none;
        QTest::newRow("text field") << "field" << QPoint() << none;
        QTest::newRow("status strip") << "status" << QPoint() << none;
    }

    void hit_tests_on_a_normal_window() {
        QFETCH(QString, where);
        QFETCH(QPoint, offset);
        QFETCH(std::optional<qintptr>, result);
        FrameHost& host = shown_host();
        // The rows' fixed numbers hold only at this size and at a ratio of 1, so both are checked
        // before any point is sent.
        QCOMPARE(host.size(), QSize(1100, 700));
        QCOMPARE(host.devicePixelRatioF(), 1.0);
        TitleBar* bar = host.title_bar;
        // Each name used in the data rows needs an entry here: a missing one would yield a null
        // widget, which centre_in_window() dereferences.
        const QHash<QString, QWidget*> places = {
            {"logo", bar->findChild<QLabel*>("titleEcho")},
            {"wordmark", bar->findChild<QLabel*>("titleWordmark")},
            {"minimize", bar->minimize_btn()},
            {"maximize", bar->maximize_btn()},
            {"close", bar->close_btn()},
            {"menu", host.menu_strip},
            {"field", host.field},
            {"status", host.status_strip},
        };
        const QPoint at =
            (where.isEmpty() ? QPoint() : centre_in_window(places.value(where))) + offset;
        QCOMPARE(hit(host, at.x(), at.y()), result);
        // The screen point went through the message's own handle.
        QVERIFY(fake_->calls.contains(QStringLiteral("screen_to_client(%1,%2)")
                                          .arg(ORIGIN.x + at.x())
                                          .arg(ORIGIN.y + at.y())));
        QCOMPARE(fake_->handles.back(), HWND_MSG);
        // The hover property has to agree with the answer in every row. A property that was never
        // set reads as false, so rows that miss the button pass without it.
        QCOMPARE(bar->maximize_btn()->property(NATIVE_HOVER_PROPERTY).toBool(),
                 result == std::optional<qintptr>(HIT_MAX_BUTTON));
    }

    void the_top_band_runs_above_the_window_controls() {
        FrameHost& host = shown_host();
        WindowControlButton* max = host.title_bar->maximize_btn();
        const QPoint centre = centre_in_window(max);
        QCOMPARE(hit(host, centre.x(), centre.y()), std::optional<qintptr>(HIT_MAX_BUTTON));
        QVERIFY(max->property(NATIVE_HOVER_PROPERTY).toBool());
        // Same x as before, but y = 3 lies in the top band, so the resize answer wins over the
        // button. The hover set by the previous hit must be dropped as well, or the button would
        // stay lit while the window is being resized.
        QCOMPARE(hit(host, centre.x(), 3), std::optional<qintptr>(HIT_TOP));
        QVERIFY(!max->property(NATIVE_HOVER_PROPERTY).toBool());
        const QPoint close = centre_in_window(host.title_bar->close_btn());
        QCOMPARE(hit(host, close.x(), 0), std::optional<qintptr>(HIT_TOP));
    }

    void the_bands_come_before_the_buttons() {
        // A button pushed into the corner: its top-right pixels are resize band.
        FrameHost& host = shown_host();
        WindowControlButton* max = host.title_bar->maximize_btn();
        // setParent() hides a widget, hence the show() below. The move puts the button flush with
        // the top-right corner, where it overlaps both bands.
        max->setParent(&host);
        max->move(host.width() - max->width(), 0);
        max->show();
        // The four points cover each combination of the two bands. In a 1100 wide window, x = 1097
        // is in the right band and x = 1080 is not; y = 3 is in the top band and y = 20 is not.
        // Only the last point, outside both, reaches the button.
        QCOMPARE(hit(host, host.width() - 3, 3), std::optional<qintptr>(HIT_TOP_RIGHT));
        QCOMPARE(hit(host, host.width() - 20, 3), std::optional<qintptr>(HIT_TOP));
        QCOMPARE(hit(host, host.width() - 3, 20), std::optional<qintptr>(HIT_RIGHT));
        QCOMPARE(hit(host, host.width() - 20, 20), std::optional<qintptr>(HIT_MAX_BUTTON));
    }

    void a_maximised_or_full_screen_window_has_no_bands_data() {
        QTest::addColumn<bool>("full_screen");
        QTest::newRow("maximised") << false;
        QTest::newRow("full screen") << true;
    }

    void a_maximised_or_full_screen_window_has_no_bands() {
        QFETCH(bool, full_screen);
        // Used directly because the window's first showing must already be in the state under
        // test.
        FrameHost& host = *host_;
        full_screen ? host.showFullScreen() : host.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Asks the edge test itself, without a message. The hits that follow show what the handler
        // answers when there is no edge: the caption over the bar, nothing at the bottom-left
        // pixel.
        QCOMPARE(resize_edge_at(&host, QPoint(0, 0)), std::optional<int>());
        // Over the title bar's left margin.
        QCOMPARE(hit(host, 0, 0), std::optional<qintptr>(HIT_CAPTION));
        QCOMPARE(hit(host, 0, host.height() - 1), std::optional<qintptr>());
        host.showNormal();
        // The bands depend on the current window state, so they return as soon as the window is
        // normal again.
        QCOMPARE(resize_edge_at(&host, QPoint(0, 0)), std::optional<int>(HIT_TOP_LEFT));
    }

    void hit_tests_follow_the_device_pixel_ratio() {
        // Run again by a second test entry at QT_SCALE_FACTOR=1.5.
        FrameHost& host = shown_host();
        const double ratio = host.devicePixelRatioF();
        // Makes sure the requested scale really took effect; otherwise the run at 1.5 could pass
        // while testing a ratio of 1.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
            QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        }
        const int y = static_cast<int>(centre_in_window(host.field).y() * ratio);
        // The last physical pixel that is logical 5, the first that is logical 6
        // (at 1.5: 8 and 9).
        const int in_band = static_cast<int>(std::floor(5.4 * ratio));
        // At a ratio of 1 these come to 5 and 6, the same edge as in the data rows. At 1.5,
        // floor(8.1) is 8, or logical 5.33, and ceil(9.0) is 9, or logical 6.
        const int beyond = static_cast<int>(std::ceil(6.0 * ratio));
        QCOMPARE(hit(host, in_band, y), std::optional<qintptr>(HIT_LEFT));
        QCOMPARE(hit(host, beyond, y), std::optional<qintptr>());
        const QPoint max = centre_in_window(host.title_bar->maximize_btn());
        QCOMPARE(hit(host, static_cast<int>(max.x() * ratio), static_cast<int>(max.y() * ratio)),
                 std::optional<qintptr>(HIT_MAX_BUTTON));
    }

    // A re-polish is costly and hit tests arrive with every pointer move, so the property may be
    // written and the button re-polished only when the hover state changes. The counting style
    // makes each re-polish visible.
    void native_hover_changes_only_when_it_must() {
        FrameHost& host = shown_host();
        WindowControlButton* max = host.title_bar->maximize_btn();
        auto* counting = new CountingStyle;
        counting->setParent(&host); // outlives the button, which the host deletes first
        CountingStyle& style = *counting;
        max->setStyle(counting);
        // Setting the style already polishes the button once, so that count is taken as the base.
        // The unpolish of that switch goes to the previous style, which is why the unpolish count
        // below needs no base.
        const int base_polishes = style.polishes;
        // Not valid, rather than false: before the first hit the property has never been written.
        QVERIFY(!max->property(NATIVE_HOVER_PROPERTY).isValid());
        const QPoint over = centre_in_window(max);
        // 101 hits in a row are a single change of state, so one polish and one unpolish are
        // expected.
        for (int i = 0; i < 101; ++i) {
            QCOMPARE(hit(host, over.x(), over.y()), std::optional<qintptr>(HIT_MAX_BUTTON));
        }
        QCOMPARE(max->property(NATIVE_HOVER_PROPERTY), QVariant(true));
        QCOMPARE(style.polishes - base_polishes, 1);
        QCOMPARE(style.unpolishes, 1);
        // Elsewhere: once false, then nothing more.
        QCOMPARE(hit(host, 550, 23), std::optional<qintptr>(HIT_CAPTION));
        // The second miss finds the hover already false and adds nothing, so the total is 2 after
        // one change to true and one to false.
        QCOMPARE(hit(host, 550, 300), std::optional<qintptr>());
        QCOMPARE(max->property(NATIVE_HOVER_PROPERTY), QVariant(false));
        QCOMPARE(style.polishes - base_polishes, 2);
        // Back over it, then the pointer leaves the non-client parts.
        hit(host, over.x(), over.y());
        // The first leave message clears the hover and the second has nothing left to clear. Both
        // return an empty answer, so the toolkit still sees them.
        QCOMPARE(answer(host, message(MSG_NC_MOUSE_LEAVE)), std::optional<qintptr>());
        QCOMPARE(answer(host, message(MSG_NC_MOUSE_LEAVE)), std::optional<qintptr>());
        QCOMPARE(max->property(NATIVE_HOVER_PROPERTY), QVariant(false));
        // Two more changes since the count of 2: true on coming back, false on the first leave.
        QCOMPARE(style.polishes - base_polishes, 4);
    }

    void maximise_button_press_and_release_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("start_maximized");
        QTest::addColumn<std::optional<qintptr>>("result");
        QTest::addColumn<bool>("end_maximized");
        const std::optional<qintptr> none;
        const std::optional<qintptr> zero(0);
        // The press is answered with 0 but leaves the window state alone; the change happens on
        // release. The caption rows use the same messages with another area, to show that the area
        // decides who handles them.
        QTest::newRow("press on the button is swallowed")
            << MSG_NC_LBUTTON_DOWN << HIT_MAX_BUTTON << false << zero << false;
        QTest::newRow("release maximises")
            << MSG_NC_LBUTTON_UP << HIT_MAX_BUTTON << false << zero << true;
        QTest::newRow("release restores")
            << MSG_NC_LBUTTON_UP << HIT_MAX_BUTTON << true << zero << false;
        QTest::newRow("press on the caption is the system's")
            << MSG_NC_LBUTTON_DOWN << HIT_CAPTION << false << none << false;
        QTest::newRow("release on the caption is the system's")
            << MSG_NC_LBUTTON_UP << HIT_CAPTION << true << none << true;
    }

    void maximise_button_press_and_release() {
        QFETCH(quint32, code);
        QFETCH(int, area);
        QFETCH(bool, start_maximized);
        QFETCH(std::optional<qintptr>, result);
        QFETCH(bool, end_maximized);
        FrameHost& host = *host_;
        start_maximized ? host.showMaximized() : host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // For these messages wParam carries the hit area, so no screen point is needed.
        QCOMPARE(answer(host, message(code, static_cast<std::uintptr_t>(area))), result);
        QCOMPARE(host.isMaximized(), end_maximized);
    }

    void client_area_calculation_data() {
        QTest::addColumn<quint64>("wparam");
        QTest::addColumn<bool>("zoomed");
        QTest::addColumn<unsigned>("window_dpi");
        QTest::addColumn<std::optional<qintptr>>("result");
        QTest::addColumn<QList<int>>("client");
        // A maximised window's proposed rectangle hangs over the work area by its frame: 8 pixels
        // on each side of 1920 by 1040.
        const QList<int> proposed{-8, -8, 1928, 1048};
        QTest::newRow("wParam 0 is the toolkit's")
            << quint64(0) << true << 96u << std::optional<qintptr>() << proposed;
        // Answering 0 with the rectangle unchanged makes the whole window client area, which
        // leaves no visible system frame.
        QTest::newRow("normal window: all client")
            << quint64(1) << false << 96u << std::optional<qintptr>(0) << proposed;
        QTest::newRow("maximised at 96 DPI")
            << quint64(1) << true << 96u << std::optional<qintptr>(CALC_SIZE_REDRAW)
            << QList<int>{0, 0, 1920, 1040};
        // The process sees 96 DPI metrics (frame 8); the window's monitor is at 120
        // (frame 10), so the maximised window is inset by 10.
        QTest::newRow("maximised on a monitor of another DPI")
            << quint64(1) << true << 120u << std::optional<qintptr>(CALC_SIZE_REDRAW)
            << QList<int>{2, 2, 1918, 1038};
    }

    // The handler edits the rectangle in place through the address in lParam, so each row checks
    // the rectangle left behind as well as the answer.
    void client_area_calculation() {
        QFETCH(quint64, wparam);
        QFETCH(bool, zoomed);
        QFETCH(unsigned, window_dpi);
        QFETCH(std::optional<qintptr>, result);
        QFETCH(QList<int>, client);
        // Metrics of 4 give a frame of 8 and metrics of 5 a frame of 10. Keys 0 and 96 hold equal
        // values, so only a lookup at the window's own 120 DPI can produce the inset of 10: -8 +
        // 10 = 2 and 1928 - 10 = 1918.
        fake_->set_frame_metrics(0, 4, 4, 4);
        fake_->set_frame_metrics(96, 4, 4, 4);
        fake_->set_frame_metrics(120, 5, 5, 5);
        fake_->zoomed = zoomed;
        fake_->window_dpi = window_dpi;
        NcCalcSizeParams params{};
        params.rgrc[0] = {-8, -8, 1928, 1048};
        const auto address = reinterpret_cast<std::intptr_t>(&params);
        QCOMPARE(answer(*host_, message(MSG_NC_CALC_SIZE, wparam, address)), result);
        const NativeRect& r = params.rgrc[0];
        // The extra parentheses keep the commas inside the braces from being read as macro
        // arguments.
        QCOMPARE((QList<int>{r.left, r.top, r.right, r.bottom}), client);
        if (wparam == 0) {
            // With wParam 0 the handler must step aside before it asks the platform anything.
            QVERIFY(fake_->calls.isEmpty());
        } else {
            QCOMPARE(fake_->handles.front(), HWND_MSG);
        }
    }

    void other_messages_are_the_toolkits_data() {
        QTest::addColumn<quint32>("code");
        QTest::newRow("non-client pointer move") << quint32(0x00A0);
        QTest::newRow("paint") << quint32(0x000F);
        QTest::newRow("size") << quint32(0x0005);
    }

    void other_messages_are_the_toolkits() {
        QFETCH(quint32, code);
        FrameHost& host = shown_host();
        // wParam holds the maximise button's area on purpose: the message code alone has to rule
        // these out, whatever the area says.
        QCOMPARE(answer(host, message(code, HIT_MAX_BUTTON, screen_lparam(10, 10))),
                 std::optional<qintptr>());
        QVERIFY(fake_->calls.isEmpty());
        // An invalid property shows it was never written, which is stricter than reading false.
        QVERIFY(!host.title_bar->maximize_btn()->property(NATIVE_HOVER_PROPERTY).isValid());
    }

    void a_window_still_being_built_is_answered() {
        // The first messages arrive before the window has its title bar.
        QWidget bare;
        // Never shown and without a title bar, so the bands have to work from the widget's size
        // alone: (2, 150) is in the left band, (200, 150) in none.
        bare.resize(400, 300);
        NativeMessage m = message(MSG_NC_HIT_TEST, 0, screen_lparam(ORIGIN.x + 2, ORIGIN.y + 150));
        QCOMPARE(handle_native_event(&bare, nullptr, &m), std::optional<qintptr>(HIT_LEFT));
        m.lparam = screen_lparam(ORIGIN.x + 200, ORIGIN.y + 150);
        QCOMPARE(handle_native_event(&bare, nullptr, &m), std::optional<qintptr>());
        NativeMessage up = message(MSG_NC_LBUTTON_UP, HIT_MAX_BUTTON);
        // The release is still answered with 0 although there is no button to act for. The null
        // message after it gets an empty answer.
        QCOMPARE(handle_native_event(&bare, nullptr, &up), std::optional<qintptr>(0));
        QCOMPARE(handle_native_event(&bare, nullptr, nullptr), std::optional<qintptr>());
    }

    void restoring_the_frame_works_on_the_windows_own_handle() {
        fake_->style = 0x96000000; // a frameless top-level window's own bits
        test::LogCapture log;
        restore_window_frame(host_.get());
        const auto own = static_cast<WindowHandle>(host_->winId());
        // Without this check, the loop would pass on an empty list and prove nothing.
        QVERIFY(!fake_->handles.empty());
        for (WindowHandle h : fake_->handles) {
            QCOMPARE(h, own);
        }
        // The frame bits are added to what was there: 0x96000000 | 0x00CF0000 = 0x96CF0000. Losing
        // the high bits would change what kind of window it is.
        QCOMPARE(qint64(fake_->style), qint64(0x96CF0000));
        QCOMPARE(fake_->calls.back(), QStringLiteral("set_corner_preference(2)"));
        QVERIFY(!log.contains(QStringLiteral("Rounded corners")));
    }

    void refused_corners_are_logged_with_the_signed_code() {
        // Read as a signed 32-bit number, 0x80070057 is 2147942487 - 4294967296 = -2147024809, the
        // value the log line has to show.
        fake_->corner_result = static_cast<std::int32_t>(0x80070057u);
        test::LogCapture log;
        restore_window_frame(host_.get());
        QVERIFY(log.contains(QStringLiteral(
            "Rounded corners unavailable (Windows 10 or older); DwmSetWindowAttribute -> "
            "-2147024809")));
        const auto records = log.records();
        const auto line = std::find_if(records.begin(), records.end(), [](const auto& r) {
            return r.message.startsWith(QStringLiteral("Rounded corners"));
        });
        QVERIFY(line != records.end());
        // An older system refusing rounded corners is expected, so it is logged as information and
        // not as a warning.
        QCOMPARE(line->type, QtInfoMsg);
        QCOMPARE(line->category, QStringLiteral("Mervak.gui.native_window"));
        // The refusal costs only the corners: the frame's style bits are set all the same.
        QCOMPARE(qint64(fake_->style), qint64(0xCF0000));
    }

    void enabling_off_windows_restores_no_frame_and_adds_edge_resizing() {
        if (IS_WINDOWS) {
            QSKIP("Windows restores its own frame");
        }
        // Called twice to show that a repeat adds no second resizer; the child count below must
        // stay at 1.
        enable_native_frame(host_.get());
        enable_native_frame(host_.get());
        QVERIFY(fake_->calls.isEmpty());
        QVERIFY(host_->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!host_->isVisible()); // no native window forced early
        QCOMPARE(
            host_->findChildren<QObject*>(QStringLiteral("edgeResizer"), Qt::FindDirectChildrenOnly)
                .size(),
            1);
        enable_native_frame(nullptr);
    }

    // A path of one point ends in a band and expects that band's resize pointer. The two-point
    // paths enter the left band first and then leave it, so they check that the resize pointer is
    // given up for the one that belongs there.
    void edge_pointer_off_windows_data() {
        QTest::addColumn<QList<QPoint>>("path");
        QTest::addColumn<int>("shape");
        QTest::newRow("left band") << QList<QPoint>{{2, 300}} << int(Qt::SizeHorCursor);
        QTest::newRow("right band") << QList<QPoint>{{1097, 300}} << int(Qt::SizeHorCursor);
        QTest::newRow("top band over the window controls' row")
            << QList<QPoint>{{1050, 1}} << int(Qt::SizeVerCursor);
        QTest::newRow("bottom band") << QList<QPoint>{{550, 698}} << int(Qt::SizeVerCursor);
        QTest::newRow("top-left") << QList<QPoint>{{0, 0}} << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom-right") << QList<QPoint>{{1099, 699}} << int(Qt::SizeFDiagCursor);
        QTest::newRow("top-right") << QList<QPoint>{{1099, 0}} << int(Qt::SizeBDiagCursor);
        QTest::newRow("bottom-left") << QList<QPoint>{{0, 699}} << int(Qt::SizeBDiagCursor);
        QTest::newRow("band, then the bar's middle")
            << QList<QPoint>{{2, 20}, {300, 20}} << int(Qt::ArrowCursor);
        // y -1: the text field's middle row.
        QTest::newRow("band, then the text field")
            << QList<QPoint>{{2, -1}, {300, -1}} << int(Qt::IBeamCursor);
    }

    void edge_pointer_off_windows() {
        if (IS_WINDOWS) {
            QSKIP("Windows shows its own resize pointers");
        }
        QFETCH(QList<QPoint>, path);
        QFETCH(int, shape);
        // Enabled before the first showing, while there is no native window yet; the resize
        // pointer must work once one exists.
        enable_native_frame(host_.get());
        FrameHost& host = shown_host();
        // Null until the native window has been created, so it is fetched only after the host is
        // shown.
        QWindow* window = host.windowHandle();
        QVERIFY(window);
        const int field_row = centre_in_window(host.field).y();
        for (int i = 0; i < path.size(); ++i) {
            QPoint at = path[i];
            // A negative y stands for the field's middle row, which depends on the layout and is
            // known only once the window is shown.
            if (at.y() < 0) {
                at.setY(field_row);
                QCOMPARE(host.childAt(at), host.field); // the field runs edge to edge
            }
            move_pointer(window, at);
            // Waiting for the resize pointer at each point but the last proves it was really set,
            // so the final check cannot pass merely because the pointer never changed.
            if (i + 1 < path.size()) {
                // Every path starts in the left band.
                QTRY_COMPARE(window->cursor().shape(), Qt::SizeHorCursor);
            }
        }
        QTRY_COMPARE(int(window->cursor().shape()), shape);
    }

    void edge_pointer_is_gone_once_maximised() {
        if (IS_WINDOWS) {
            QSKIP("Windows shows its own resize pointers");
        }
        enable_native_frame(host_.get());
        FrameHost& host = shown_host();
        QWindow* window = host.windowHandle();
        move_pointer(window, {2, 20});
        QTRY_COMPARE(window->cursor().shape(), Qt::SizeHorCursor);
        host.showMaximized();
        // The same point again: it was in the left band a moment ago, and only the window state
        // has changed. A fresh move is sent so that the pointer is worked out anew.
        move_pointer(window, {2, 20});
        QTRY_COMPARE(window->cursor().shape(), Qt::ArrowCursor);
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNativeWindow)
#include "test_native_window.moc"
