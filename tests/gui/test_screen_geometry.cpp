// Fitting a window to a screen's area: a size cut to the area, a window centred
// on it (halves rounded down), and a rectangle moved just far enough to lie on it.

#include "gui/screen_geometry.h"

#include <QTest>

using namespace mervak;

class TestScreenGeometry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void centred_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits") << QSize(1100, 700) << QRect(0, 0, 1366, 768)
                              << QRect(133, 34, 1100, 700);
        QTest::newRow("odd remainder rounds down")
            << QSize(100, 100) << QRect(10, 20, 301, 201) << QRect(110, 70, 100, 100);
        QTest::newRow("wider than the area is cut to it")
            << QSize(1650, 1050) << QRect(0, 0, 1366, 728) << QRect(0, 0, 1366, 728);
        QTest::newRow("a second screen's area")
            << QSize(800, 600) << QRect(1920, 0, 1280, 1024) << QRect(2160, 212, 800, 600);
    }
    void centred() {
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        QCOMPARE(centred_in(size, area), expected);
    }

    void kept_within_data() {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        const QRect area(0, 0, 1366, 728);
        QTest::newRow("inside stays") << QRect(10, 10, 800, 500) << area << QRect(10, 10, 800, 500);
        QTest::newRow("past the right edge moves left")
            << QRect(900, 10, 800, 500) << area << QRect(566, 10, 800, 500);
        QTest::newRow("above the top moves down")
            << QRect(10, -40, 800, 500) << area << QRect(10, 0, 800, 500);
        QTest::newRow("larger is cut and placed at the corner")
            << QRect(200, 100, 1520, 840) << area << QRect(0, 0, 1366, 728);
    }
    void kept_within() {
        QFETCH(QRect, rect);
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        QCOMPARE(mervak::kept_within(rect, area), expected);
        QVERIFY(area.contains(expected));
    }
};

QTEST_MAIN(TestScreenGeometry)
#include "test_screen_geometry.moc"
