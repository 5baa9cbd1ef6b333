// The primary button: its padded diamond at each zoom, the muted diamond whenever
// the button is disabled (on its own or through a parent), and its pictures.

#include "gui/dialogs/base.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/primary_button.h"

#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace mervak;

namespace {

// The colour at the middle of the glyph's square.
QColor glyph_colour(const QIcon& icon, const QSize& size) {
    const QImage image = icon.pixmap(size).toImage();
    return image.pixelColor(px(10) * image.devicePixelRatio() / 2, image.height() / 2);
}

bool same_rgb(const QColor& a, const QColor& b) {
    return a.rgb() == b.rgb();
}

} // namespace

class TestPrimaryButton : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() {
        test::start_like_the_program();
        // An empty picture would pass every colour check vacuously.
        QVERIFY(!QIcon(asset_path("diamond.svg")).pixmap(QSize(10, 10)).isNull());
    }
    void init() { test::theme_at_zoom(1.0); }

    void set_up() {
        PrimaryButton button(QStringLiteral("Analyze Storage"));
        QCOMPARE(button.objectName(), QStringLiteral("primary"));
        QCOMPARE(button.text(), QStringLiteral("Analyze Storage"));
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!button.isDefault());
    }

    void padded_glyph_at_each_zoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QSize>("icon_size");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<int>("glyph_columns");
        QTest::newRow("1.0") << 1.0 << QSize(17, 10) << QSize(17, 10) << 10;
        // px(10) + px(7) = 15 + 10 (10.5 goes to even), while px(17) = 26.
        QTest::newRow("1.5") << 1.5 << QSize(26, 15) << QSize(25, 15) << 15;
    }
    void padded_glyph_at_each_zoom() {
        QFETCH(double, zoom);
        QFETCH(QSize, canvas);
        QFETCH(int, glyph_columns);
        set_ui_scale(zoom);
        PrimaryButton button(QStringLiteral("Copy Unique Files"));
        QTEST(button.iconSize(), "icon_size");

        const QPixmap pixmap = cue_pixmap(QStringLiteral("diamond.svg"));
        QCOMPARE(pixmap.devicePixelRatio(), 1.0);
        QCOMPARE(pixmap.size(), canvas);
        const QImage image = pixmap.toImage();
        int lime_in_glyph = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (x >= glyph_columns) {
                    QVERIFY2(c.alpha() == 0, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                } else if (c.alpha() == 255 && same_rgb(c, qcolor("accent"))) {
                    ++lime_in_glyph;
                }
            }
        }
        QVERIFY(lime_in_glyph > glyph_columns);
        QCOMPARE(button.icon().pixmap(button.iconSize()).size(), canvas);
    }

    void disabled_shows_the_muted_diamond() {
        QWidget parent;
        auto* button = new PrimaryButton(QStringLiteral("Move Duplicates Aside"), &parent);
        const QSize size = button->iconSize();
        QVERIFY(same_rgb(glyph_colour(button->icon(), size), qcolor("accent")));

        button->setEnabled(false);
        const QColor muted = glyph_colour(button->icon(), size);
        QVERIFY(!same_rgb(muted, qcolor("accent")));
        QVERIFY(same_rgb(muted, qcolor("text_faint")));

        button->setEnabled(true);
        QVERIFY(same_rgb(glyph_colour(button->icon(), size), qcolor("accent")));

        // Disabling a widget that holds the button mutes it as well.
        parent.setEnabled(false);
        QVERIFY(same_rgb(glyph_colour(button->icon(), size), qcolor("text_faint")));
        parent.setEnabled(true);
        QVERIFY(same_rgb(glyph_colour(button->icon(), size), qcolor("accent")));
    }

    void built_inside_a_disabled_widget_starts_muted() {
        QWidget parent;
        parent.setEnabled(false);
        PrimaryButton button(QStringLiteral("Analyze Storage"), &parent);
        QVERIFY(same_rgb(glyph_colour(button.icon(), button.iconSize()), qcolor("text_faint")));
    }

    void a_zoom_change_rebuilds_the_glyph() {
        QWidget window;
        auto* button = new PrimaryButton(QStringLiteral("Analyze Storage"), &window);
        QCOMPARE(button->icon().pixmap(QSize(40, 40)).size(), QSize(17, 10));
        // The zoom reaches the button as the new application font.
        test::theme_at_zoom(1.5);
        apply_scale(&window);
        QCOMPARE(button->iconSize(), QSize(26, 15));
        QCOMPARE(button->icon().pixmap(QSize(40, 40)).size(), QSize(25, 15));
        QVERIFY(button->isEnabled());
    }

    void a_missing_picture_leaves_the_label_alone() {
        QVERIFY(cue_pixmap(QStringLiteral("no_such_picture.svg")).isNull());
        QVERIFY(cue_icon(QStringLiteral("no_such_picture.svg")).isNull());
    }

    // A modal dialog open over the window leaves the button drawn whole: its
    // label and its diamond are in its picture as they were before.
    void drawn_whole_under_a_modal_dialog_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.5") << 1.5;
    }
    void drawn_whole_under_a_modal_dialog() {
        QFETCH(double, zoom);
        test::theme_at_zoom(zoom);
        QWidget window;
        window.setObjectName(QStringLiteral("buttonRow"));
        window.setStyleSheet(QStringLiteral("QWidget#buttonRow { background-color: %1; }")
                                 .arg(qcolor("card").name()));
        auto* layout = new QHBoxLayout(&window);
        auto* button = new PrimaryButton(QStringLiteral("Move Duplicates Aside"));
        layout->addWidget(button);
        window.resize(px(900), px(200));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The label's ink (text_high) and the diamond's (accent) in a picture of
        // the button as the window draws it, inside its border (whose colour
        // follows the focus, which the dialog takes).
        const auto ink = [&] {
            const int inset = px(4);
            const QImage image =
                window.grab(button->geometry().adjusted(inset, inset, -inset, -inset)).toImage();
            std::pair<int, int> found{0, 0};
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    found.first += c.lightness() > 180 && c.hsvSaturation() < 60 ? 1 : 0;
                    found.second += c.green() > 200 && c.blue() < 120 ? 1 : 0;
                }
            }
            return found;
        };
        const auto before = ink();
        QVERIFY(before.first > 20 && before.second > 10);
        MervakDialog dialog(QStringLiteral("Confirm Move Aside"), &window);
        dialog.body()->addWidget(new QLabel(QStringLiteral("Move the copies aside?")));
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
        QApplication::processEvents();
        const auto during = ink();
        test::save_render(&window, QStringLiteral("primary_button_under_a_dialog"), zoom);
        QVERIFY2(during.first >= before.first * 9 / 10,
                 qPrintable(QString("label %1 px, before %2").arg(during.first).arg(before.first)));
        QVERIFY2(
            during.second >= before.second * 9 / 10,
            qPrintable(QString("diamond %1 px, before %2").arg(during.second).arg(before.second)));
        dialog.reject();
    }

    void renders_with_every_text_whole() {
        test::for_each_zoom([](double zoom) {
            QWidget row;
            auto* layout = new QHBoxLayout(&row);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(12);
            // At rest: nothing takes the focus when the picture's window appears.
            auto* idle = new PrimaryButton(QStringLiteral("Analyze Storage"));
            idle->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(idle);
            auto* busy = new PrimaryButton(QStringLiteral("Move Duplicates Aside"));
            busy->setEnabled(false);
            layout->addWidget(busy);
            row.setStyleSheet(
                QStringLiteral("QWidget { background-color: %1; }").arg(qcolor("card").name()));
            test::save_render(&row, QStringLiteral("primary_button"), zoom);
            VERIFY_TEXTS_WHOLE(&row);
        });
    }
};

QTEST_MAIN(TestPrimaryButton)
#include "test_primary_button.moc"
