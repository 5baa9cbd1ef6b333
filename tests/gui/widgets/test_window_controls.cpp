// The self-painted window control buttons: set-up, glyph geometry that keeps its
// size at every zoom, and the glyph colour that follows the pointer and the
// native hover mark (and nothing else).

#include "gui/theme/palette.h"
#include "gui/widgets/window_controls.h"

#include "support/gui/render_shot.h"
#include "support/gui/widget_pixels.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <memory>

using namespace mervak;

// Makes the enum usable as a column type in the test tables. The macro has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(mervak::ControlKind)

namespace {

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // The button must still get its paint events, so they are counted and passed on.
        return false;
    }
};

} // namespace

class TestWindowControls : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    // Runs before each data row, so the 1.5 rows do not leak their zoom into tests that expect a
    // 36 by 30 button.
    void init() { test::theme_at_zoom(1.0); }
    void cleanupTestCase() { test::theme_at_zoom(1.0); }

    void set_up_of_each_kind_data() {
        QTest::addColumn<ControlKind>("kind");
        QTest::addColumn<QVariant>("role");
        // An invalid QVariant is what property() returns for a property that was never set, so
        // these rows require that there is no role at all rather than an empty one.
        QTest::newRow("minimise") << ControlKind::Minimize << QVariant();
        QTest::newRow("maximise") << ControlKind::Maximize << QVariant();
        QTest::newRow("close") << ControlKind::Close << QVariant(QStringLiteral("close"));
    }

    void set_up_of_each_kind() {
        QFETCH(ControlKind, kind);
        QFETCH(QVariant, role);
        WindowControlButton button(kind);
        QCOMPARE(button.kind(), kind);
        QCOMPARE(button.objectName(), QStringLiteral("windowControl"));
        QCOMPARE(button.size(), QSize(36, 30));
        // Equal minimum and maximum sizes mean that a layout can neither stretch nor squeeze the
        // button.
        QCOMPARE(button.minimumSize(), button.maximumSize());
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        // cursor() also reports an arrow when none was set, so the shape alone would prove little.
        // The attribute shows that the button sets its own and does not inherit one from its
        // parent.
        QVERIFY(button.testAttribute(Qt::WA_SetCursor));
        QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(button.property("role"), role);
        QVERIFY(button.text().isEmpty());
        QVERIFY(button.icon().isNull());
        QVERIFY(button.toolTip().isEmpty());
        // The mark starts out absent, not false; the colour test below covers both cases.
        QVERIFY(!button.property(NATIVE_HOVER_PROPERTY).isValid());
    }

    void size_follows_the_zoom_and_the_glyph_does_not_data() {
        QTest::addColumn<ControlKind>("kind");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("ink");
        // Centre (18, 15) at 1.0 and (27, 22.5) at 1.5; every pixel the stroke
        // (1.5 wide, flat caps) covers by more than a sliver is ink (the close
        // cross's far corners at 1.5, y 16.97 and 28.03, leave none).
        QTest::newRow("minimise 1.0") << ControlKind::Minimize << 1.0 << QSize(36, 30)
                                      << QRect(QPoint(12, 19), QPoint(23, 20));
        // The square's sides lie 5.5 from the centre and the stroke reaches 0.75 further. Across,
        // 18 - 6.25 = 11.75 and 18 + 6.25 = 24.25, which touches columns 11 to 24.
        QTest::newRow("maximise 1.0") << ControlKind::Maximize << 1.0 << QSize(36, 30)
                                      << QRect(QPoint(11, 8), QPoint(24, 21));
        QTest::newRow("close 1.0")
            << ControlKind::Close << 1.0 << QSize(36, 30) << QRect(QPoint(12, 9), QPoint(23, 20));
        // Still 12 columns wide, as at 1.0, but one row taller: the centre's half pixel makes the
        // 1.5 stroke run from 26.75 to 28.25, which touches rows 26, 27 and 28.
        QTest::newRow("minimise 1.5") << ControlKind::Minimize << 1.5 << QSize(54, 45)
                                      << QRect(QPoint(21, 26), QPoint(32, 28));
        // The same square loses a row here: 22.5 - 6.25 = 16.25 and 22.5 + 6.25 = 28.75 touch rows
        // 16 to 28, 13 instead of 14. Across, the centre is a whole number and 14 columns remain.
        QTest::newRow("maximise 1.5") << ControlKind::Maximize << 1.5 << QSize(54, 45)
                                      << QRect(QPoint(20, 16), QPoint(33, 28));
        QTest::newRow("close 1.5")
            << ControlKind::Close << 1.5 << QSize(54, 45) << QRect(QPoint(21, 17), QPoint(32, 27));
    }

    void size_follows_the_zoom_and_the_glyph_does_not() {
        QFETCH(ControlKind, kind);
        QFETCH(double, zoom);
        QFETCH(QSize, size);
        QFETCH(QRect, ink);
        // Set before the button is built: no apply_scale() follows, so the button has to take its
        // size from the zoom in force at that moment.
        test::theme_at_zoom(zoom);
        WindowControlButton button(kind);
        QCOMPARE(button.size(), size);
        QCOMPARE(test::ink_bounds(test::paint_alone(&button)), ink);
    }

    void glyph_colour_follows_pointer_and_native_hover_data() {
        QTest::addColumn<QVariant>("native_hover");
        QTest::addColumn<bool>("under_mouse");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("token");
        QTest::newRow("at rest, no mark") << QVariant() << false << false << true << "text_faint";
        QTest::newRow("mark false") << QVariant(false) << false << false << true << "text_faint";
        QTest::newRow("mark true, pointer elsewhere")
            << QVariant(true) << false << false << true << "text_high";
        QTest::newRow("pointer over it") << QVariant() << true << false << true << "text_high";
        QTest::newRow("pressed alone changes nothing")
            << QVariant() << false << true << true << "text_faint";
        QTest::newRow("disabled alone changes nothing")
            << QVariant() << false << false << false << "text_faint";
        // Together with the row before, this shows that being disabled neither dims the glyph nor
        // blocks the mark.
        QTest::newRow("disabled, mark true")
            << QVariant(true) << false << false << false << "text_high";
    }

    void glyph_colour_follows_pointer_and_native_hover() {
        QFETCH(QVariant, native_hover);
        QFETCH(bool, under_mouse);
        QFETCH(bool, down);
        QFETCH(bool, enabled);
        QFETCH(QString, token);
        WindowControlButton button(ControlKind::Maximize);
        // An invalid value stands for a button without the mark, so the property is left unset.
        if (native_hover.isValid()) {
            button.setProperty(NATIVE_HOVER_PROPERTY, native_hover);
        }
        // This attribute is what underMouse() reads, so setting it puts the button in the hovered
        // state without moving a real pointer.
        button.setAttribute(Qt::WA_UnderMouse, under_mouse);
        button.setDown(down);
        button.setEnabled(enabled);
        // The button's own answer must agree with the colour it paints, checked on the pixel
        // below.
        QCOMPARE(button.is_highlighted(), token == QLatin1String("text_high"));
        // The square's left side, x 11.75 to 13.25, covers column 12 whole.
        const QImage image = test::paint_alone(&button);
        // Full coverage keeps the colour unblended, so it can be compared with the theme colour
        // exactly. Building a QColor from a pixel drops the alpha, which is why the next line
        // checks that apart.
        QCOMPARE(QColor(image.pixel(12, 15)).name(), qcolor(token).name());
        QCOMPARE(qAlpha(image.pixel(12, 15)), 255);
    }

    void pointer_entering_and_leaving_repaints() {
        // Without a style sheet nothing else repaints a tool button on hover.
        qApp->setStyleSheet(QString());
        QWidget host;
        host.resize(200, 100);
        auto* button = new WindowControlButton(ControlKind::Close, &host);
        button->move(100, 30);
        PaintCounter paints;
        button->installEventFilter(&paints);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Parks the pointer outside the button, which covers x 100 to 135 and y 30 to 59, and lets
        // pending paints run, so that the count taken next belongs to the state at rest.
        QTest::mouseMove(&host, QPoint(10, 10));
        QCoreApplication::processEvents();
        const int at_rest = paints.count;
        // The middle of the 36 by 30 button.
        QTest::mouseMove(button, QPoint(18, 15));
        QTRY_VERIFY(button->underMouse());
        QTRY_VERIFY(paints.count > at_rest);
        QVERIFY(button->is_highlighted());
        // A new baseline, so that only a repaint after this point, the one for leaving, can
        // satisfy the second wait.
        const int hovered = paints.count;
        QTest::mouseMove(&host, QPoint(10, 10));
        QTRY_VERIFY(!button->underMouse());
        QTRY_VERIFY(paints.count > hovered);
        QVERIFY(!button->is_highlighted());
    }
};

QTEST_MAIN(TestWindowControls)
#include "test_window_controls.moc"
