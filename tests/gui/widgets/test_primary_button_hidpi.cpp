// The primary button's diamond on a display of device pixel ratio 2: the canvas
// holds twice the pixels of its logical size and says so.

#include "gui/settings.h"
#include "gui/widgets/primary_button.h"

#include "support/settings_sandbox.h"

#include <QApplication>
#include <QTest>

using namespace mervak;

class TestPrimaryButtonHidpi : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void canvas_at_ratio_two() {
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        set_ui_scale(1.0);
        const QPixmap pixmap = cue_pixmap(QStringLiteral("diamond.svg"));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QCOMPARE(pixmap.size(), QSize(34, 20));
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(17, 10));
        const QImage image = pixmap.toImage();
        for (int x = 20; x < 34; ++x) {
            QCOMPARE(image.pixelColor(x, 10).alpha(), 0);
        }
        QVERIFY(image.pixelColor(10, 10).alpha() > 0);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestPrimaryButtonHidpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_primary_button_hidpi.moc"
