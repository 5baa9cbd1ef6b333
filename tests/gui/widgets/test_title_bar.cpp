// The title bar in a frameless host window: its geometry at each zoom, the
// window actions of its buttons, and the presses and double clicks it takes for
// itself or leaves to the window.

#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/widgets/title_bar.h"
#include "gui/widgets/window_controls.h"

#include "support/gui/frame_host.h"
#include "support/gui/render_shot.h"
#include "support/gui/widget_pixels.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace mervak;
using mervak::test::FrameHost;

namespace {

// Counts the mouse events of one type that reach a widget.
struct MouseEventCounter : QObject {
    // Read by the filter on each event; QMouseEvent subclasses share a class, so the type is what
    // tells a press from a double click.
    QEvent::Type type;
    int count = 0;
    explicit MouseEventCounter(QEvent::Type t) : type(t) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type) {
            ++count;
        }
        // Returning false lets the event carry on to the window, so that counting it changes
        // nothing in how it is handled.
        return false;
    }
};

// Sends one mouse event to the bar and reports whether it went on to the window,
// which is where an event that the bar leaves to its base handler ends up.
bool reaches_window(FrameHost& host, QEvent::Type type, Qt::MouseButton button) {
    // Listens on the window, not on the bar: a filter on the bar would count the event even when
    // the bar takes it for itself.
    MouseEventCounter counter(type);
    host.installEventFilter(&counter);
    const QPoint at(300, 20);
    // The button is given twice, once as the one that caused the event and once as the set held
    // down, as a real press would report it.
    QMouseEvent event(type, at, host.title_bar->mapToGlobal(at), button, button, Qt::NoModifier);
    // Sending is synchronous. Qt offers a mouse event that a widget ignores to its parent within
    // this same call, so the count is final when it returns and no event loop has to run.
    QApplication::sendEvent(host.title_bar, &event);
    host.removeEventFilter(&counter);
    return counter.count > 0;
}

// A style sheet rule that selects on a dynamic property is matched when the widget is polished.
// Setting the property alone would leave the old look, so the widget is taken through unpolish and
// polish again before it is repainted.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// The tests that need a window build their own FrameHost, so a maximised, minimised or closed
// window never carries over into the next one. The zoom does outlive a host, which is why init()
// sets it back.
class TestTitleBar : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { register_fonts(*qApp); }
    // Qt Test calls this before every data row as well as every plain test, so a row that ends at
    // zoom 1.5 leaves nothing behind for the next.
    void init() { test::theme_at_zoom(1.0); }
    void cleanupTestCase() { test::theme_at_zoom(1.0); }

    // The pixel values at 1.5 are those at 1.0 times 1.5: height 46 gives 69, spacing 10 gives 15
    // and a 36 by 30 button gives 54 by 45.
    void geometry_at_each_zoom_data() {
        QTest::addColumn<double>("built_at");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("logo");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QSize>("button");
        QTest::newRow("1.0") << 1.0 << 1.0 << 46 << 19 << 16 << 8 << 10 << QSize(36, 30);
        // 19 × 1.5 = 28.5 rounds to the even 28.
        QTest::newRow("1.5") << 1.5 << 1.5 << 69 << 28 << 24 << 12 << 15 << QSize(54, 45);
        // Expects the very numbers of the row before: a bar rescaled after it was built must end
        // up like one built at that zoom.
        QTest::newRow("built at 1.0, zoomed to 1.5")
            << 1.0 << 1.5 << 69 << 28 << 24 << 12 << 15 << QSize(54, 45);
    }

    void geometry_at_each_zoom() {
        QFETCH(double, built_at);
        QFETCH(double, zoom);
        QFETCH(int, height);
        QFETCH(int, logo);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, spacing);
        QFETCH(QSize, button);
        test::theme_at_zoom(built_at);
        FrameHost host(900, 500);
        // Both values come from the same literals in the table, so comparing doubles exactly is
        // reliable here.
        if (zoom != built_at) {
            test::theme_at_zoom(zoom);
            apply_scale(&host); // as the main window does after a zoom change
        }
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        TitleBar* bar = host.title_bar;
        QCOMPARE(bar->objectName(), QStringLiteral("titleBar"));
        QCOMPARE(bar->height(), height);
        QCOMPARE(bar->width(), host.width());
        const QMargins m = bar->layout()->contentsMargins();
        QCOMPARE(m, QMargins(left, 0, right, 0));
        QCOMPARE(bar->layout()->spacing(), spacing);

        auto* echo = bar->findChild<QLabel*>(QStringLiteral("titleEcho"));
        auto* wordmark = bar->findChild<QLabel*>(QStringLiteral("titleWordmark"));
        QVERIFY(echo && wordmark);
        QCOMPARE(wordmark->text(), QStringLiteral("Mervak"));
        QCOMPARE(echo->size(), QSize(logo, logo));
        QCOMPARE(echo->pixmap().size(), QSize(logo, logo));

        // Left to right, tight but for the free width before the minimise button.
        const QRect content = bar->contentsRect();
        QWidget* row[] = {echo, wordmark, bar->minimize_btn(), bar->maximize_btn(),
                          bar->close_btn()};
        QCOMPARE(echo->x(), left);
        // QRect::right() is the last column inside the rectangle, so 1 is added to get the first
        // one after it. At zoom 1.0 the logo starts at 16 and is 19 wide: right() is 34, and the
        // wordmark starts at 34 + 1 + 10 = 45.
        QCOMPARE(wordmark->x(), echo->geometry().right() + 1 + spacing);
        // Strictly greater, since the free width of the bar has to fall in this gap and nowhere
        // else.
        QVERIFY(bar->minimize_btn()->x() > wordmark->geometry().right() + 1 + spacing);
        QCOMPARE(bar->maximize_btn()->x(), bar->minimize_btn()->geometry().right() + 1 + spacing);
        QCOMPARE(bar->close_btn()->x(), bar->maximize_btn()->geometry().right() + 1 + spacing);
        // Anchors the row of buttons to the right margin. In a bar 900 wide at zoom 1.0 the close
        // button ends at 892 and so starts at 856, which puts the maximise button at 810 and the
        // minimise button at 764.
        QCOMPARE(bar->close_btn()->geometry().right() + 1, bar->width() - right);
        for (QWidget* item : row) {
            // One pixel of play, because an odd height cannot sit exactly in the middle of an even
            // one: a 19 pixel logo in a 46 pixel bar would need to start at 13.5.
            QVERIFY2(qAbs(item->geometry().center().y() - content.center().y()) <= 1,
                     qPrintable(item->objectName()));
        }
        for (WindowControlButton* b :
             {bar->minimize_btn(), bar->maximize_btn(), bar->close_btn()}) {
            QCOMPARE(b->size(), button);
        }
    }

    void maximise_button_toggles_and_keeps_its_glyph() {
        FrameHost host(900, 500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        WindowControlButton* button = host.title_bar->maximize_btn();
        // Each picture is taken with the pointer away from the button.
        const auto glyph_at_rest = [&] {
            // A point in the window's body, below the 46 pixel bar. The glyph changes colour under
            // the pointer, so a picture taken while hovering would differ for a reason this test
            // is not about.
            QTest::mouseMove(&host, QPoint(300, 200));
            // QTRY_VERIFY returns without a value when it fails, which a lambda that returns an
            // image cannot do, so it sits in a lambda of its own. A failure leaves only that inner
            // one: the test is marked failed and the picture is still taken.
            [&] { QTRY_VERIFY(!button->underMouse()); }();
            return test::paint_alone(button);
        };
        const QImage normal_glyph = glyph_at_rest();
        QTest::mouseClick(button, Qt::LeftButton);
        // Waits, since the window system may answer a change of state some time after the click.
        QTRY_VERIFY(host.isMaximized());
        // The maximised window must show the same picture pixel for pixel: the button has no
        // separate restore glyph.
        QCOMPARE(glyph_at_rest(), normal_glyph);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(!host.isMaximized());
        QCOMPARE(glyph_at_rest(), normal_glyph);
    }

    void toggle_maximized_from_either_state() {
        FrameHost host(900, 500);
        host.show();
        host.title_bar->toggle_maximized();
        // Checked with no wait, unlike after the clicks above: the state must already have changed
        // when toggle_maximized() returns.
        QVERIFY(host.isMaximized());
        host.title_bar->toggle_maximized();
        QVERIFY(!host.isMaximized());
        // Restoring must not hide the window on its way back to the normal state.
        QVERIFY(host.isVisible());
    }

    void minimise_button_minimises_the_window() {
        FrameHost host(900, 500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(host.title_bar->minimize_btn(), Qt::LeftButton);
        QTRY_VERIFY(host.isMinimized());
    }

    void close_button_asks_the_window_to_close_data() {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("window agrees") << false;
        QTest::newRow("window's close guard says no") << true;
    }

    void close_button_asks_the_window_to_close() {
        QFETCH(bool, refuse);
        FrameHost host(900, 500);
        // Set before the click, so that the guard is in force when the close request arrives.
        host.refuse_close = refuse;
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(host.title_bar->close_btn(), Qt::LeftButton);
        // Exactly one request in either row: a refused close is not asked for again, and an
        // accepted one is not sent twice.
        QCOMPARE(host.close_requests, 1);
        // The window stays visible precisely when it refused, so the flag itself is the expected
        // value.
        QCOMPARE(host.isVisible(), refuse);
    }

    // The last column says who handles the event. A left double click is used up by the bar in
    // both states, while a right one passes through and leaves the state as it was.
    void double_click_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("start_maximized");
        QTest::addColumn<bool>("end_maximized");
        QTest::addColumn<bool>("left_to_window");
        QTest::newRow("left on a normal window maximises")
            << Qt::LeftButton << false << true << false;
        QTest::newRow("left on a maximised window restores")
            << Qt::LeftButton << true << false << false;
        QTest::newRow("right does neither") << Qt::RightButton << false << false << true;
        QTest::newRow("right on a maximised window") << Qt::RightButton << true << true << true;
    }

    void double_click() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, start_maximized);
        QFETCH(bool, end_maximized);
        QFETCH(bool, left_to_window);
        FrameHost host(900, 500);
        if (start_maximized) {
            host.showMaximized();
        } else {
            host.show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The event is sent here, inside the comparison, so the state has to be read after this
        // line.
        QCOMPARE(reaches_window(host, QEvent::MouseButtonDblClick, button), left_to_window);
        QCOMPARE(host.isMaximized(), end_maximized);
    }

    void press_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("left_to_window");
        QTest::newRow("left press: a system move") << Qt::LeftButton << true << false;
        QTest::newRow("right press moves nothing") << Qt::RightButton << true << true;
        QTest::newRow("middle press moves nothing") << Qt::MiddleButton << true << true;
        // A window that was never shown has no native window to start a system move on, so the bar
        // leaves even a left press to the window.
        QTest::newRow("left press before the window has a native window")
            << Qt::LeftButton << false << true;
    }

    void press() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, shown);
        QFETCH(bool, left_to_window);
        FrameHost host(900, 500);
        if (shown) {
            host.show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
        }
        // Confirms what the last row depends on: merely building the host creates no native
        // window.
        QCOMPARE(host.windowHandle() != nullptr, shown);
        const QRect before = host.geometry();
        QCOMPARE(reaches_window(host, QEvent::MouseButtonPress, button), left_to_window);
        // A press alone must not shift the window; any movement is left to the system move that it
        // starts.
        QCOMPARE(host.geometry(), before);
        QVERIFY(!host.isMaximized());
    }

    void renders() {
        // Each zoom gets a new host, and the steps inside build on one another: a state set for
        // one picture is undone before the next unless the picture needs it.
        test::for_each_zoom([](double zoom) {
            FrameHost host(720, 260);
            host.show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
            TitleBar* bar = host.title_bar;
            test::save_render(bar, QStringLiteral("title_bar"), zoom);

            QTest::mouseMove(bar->minimize_btn());
            QTRY_VERIFY(bar->minimize_btn()->underMouse());
            test::save_render(bar, QStringLiteral("title_bar_hover_minimize"), zoom);

            QTest::mouseMove(bar->close_btn());
            QTRY_VERIFY(bar->close_btn()->underMouse());
            test::save_render(bar, QStringLiteral("title_bar_hover_close"), zoom);

            // The pointer still rests on the close button, so this picture shows it hovered and
            // pressed together.
            bar->close_btn()->setDown(true);
            test::save_render(bar, QStringLiteral("title_bar_pressed_close"), zoom);
            bar->close_btn()->setDown(false);

            // Moves to an empty part of the bar and waits for the hover to end, so that the next
            // picture shows only the pressed maximise button.
            QTest::mouseMove(bar, QPoint(300, 20));
            QTRY_VERIFY(!bar->close_btn()->underMouse());
            bar->maximize_btn()->setDown(true);
            test::save_render(bar, QStringLiteral("title_bar_pressed_maximize"), zoom);
            bar->maximize_btn()->setDown(false);

            // Windows tracking the pointer over the maximise button.
            bar->maximize_btn()->setProperty(NATIVE_HOVER_PROPERTY, true);
            // Needed after the property changes in either direction, or the style sheet would go
            // on drawing the earlier state.
            repolish(bar->maximize_btn());
            test::save_render(bar, QStringLiteral("title_bar_native_hover"), zoom);
            bar->maximize_btn()->setProperty(NATIVE_HOVER_PROPERTY, false);
            repolish(bar->maximize_btn());

            // Comes last because it resizes the window, which would alter every picture taken
            // after it.
            bar->toggle_maximized();
            QTRY_VERIFY(host.isMaximized());
            test::save_render(bar, QStringLiteral("title_bar_maximized"), zoom);
        });
    }
};

QTEST_MAIN(TestTitleBar)
#include "test_title_bar.moc"
