// The dialog badge and the dialog frame: sizes at each zoom, the badge's ring
// and glyph, and the frame's layout, tone, height fit, focus and buttons.

#include "gui/dialogs/base.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

using namespace mervak;

namespace {

// The badge painted on a transparent picture (no window background).
QImage paint_badge(DialogBadge& badge) {
    QImage image(badge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    badge.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

bool near_colour(const QColor& seen, const QColor& wanted) {
    return qAbs(seen.red() - wanted.red()) <= 2 && qAbs(seen.green() - wanted.green()) <= 2 &&
           qAbs(seen.blue() - wanted.blue()) <= 2;
}

// Opaque pixels of `image` whose colour is `colour`.
int pixels_of(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.alpha() > 200 && near_colour(c, colour);
        }
    }
    return n;
}

} // namespace

class TestBase : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() {
        register_fonts(*qApp);
        test::theme_at_zoom(1.0);
    }
    void init() { test::theme_at_zoom(1.0); }

    // ---------------------------------------------------------------- badge

    void badge_size_and_glyph_follow_the_zoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("design");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("glyph");
        QTest::newRow("default 1.0") << 1.0 << DIALOG_BADGE_SIZE << 30 << 15;
        QTest::newRow("default 1.5") << 1.5 << DIALOG_BADGE_SIZE << 45 << 22;
        QTest::newRow("26 at 1.5") << 1.5 << 26 << 39 << 19;
        QTest::newRow("26 at 1.0") << 1.0 << 26 << 26 << 13;
    }
    void badge_size_and_glyph_follow_the_zoom() {
        QFETCH(double, zoom);
        QFETCH(int, design);
        QFETCH(int, side);
        set_ui_scale(zoom);
        DialogBadge badge(QStringLiteral("?"), QStringLiteral("accent"), design);
        QCOMPARE(badge.size(), QSize(side, side));
        QTEST(DialogBadge::glyph_pixel_size(badge.height()), "glyph");
    }

    void badge_ring_lies_inside_the_widget() {
        DialogBadge badge(QString(), QStringLiteral("accent"));
        const QImage image = paint_badge(badge);
        const int mid = image.height() / 2;
        // The stroke spans 0 to 1.5: the edge pixel is fully covered, the next half,
        // the one after untouched. A ring not inset would lose its outer half.
        for (const QPoint& edge : {QPoint(0, mid), QPoint(image.width() - 1, mid), QPoint(mid, 0),
                                   QPoint(mid, image.height() - 1)}) {
            QVERIFY2(image.pixelColor(edge).alpha() > 230,
                     qPrintable(QStringLiteral("%1,%2").arg(edge.x()).arg(edge.y())));
        }
        QVERIFY(image.pixelColor(1, mid).alpha() > 60);
        QVERIFY(image.pixelColor(1, mid).alpha() < 200);
        QCOMPARE(image.pixelColor(3, mid).alpha(), 0);
        // An empty glyph draws the ring alone, not filled.
        QCOMPARE(image.pixelColor(mid, mid).alpha(), 0);
        QVERIFY(pixels_of(image, qcolor("accent")) > 40);
    }

    void badge_set_appearance_repaints_in_the_new_colour() {
        DialogBadge badge(QStringLiteral("?"), QStringLiteral("accent"));
        const QImage before = paint_badge(badge);
        QVERIFY(pixels_of(before, qcolor("accent")) > 40);
        QCOMPARE(pixels_of(before, qcolor("danger")), 0);

        badge.set_appearance(QStringLiteral("!"), QStringLiteral("danger"));
        QCOMPARE(badge.glyph(), QStringLiteral("!"));
        QCOMPARE(badge.color_key(), QStringLiteral("danger"));
        QCOMPARE(badge.size(), QSize(30, 30));
        const QImage after = paint_badge(badge);
        QCOMPARE(pixels_of(after, qcolor("accent")), 0);
        QVERIFY(pixels_of(after, qcolor("danger")) > 40);
        // The glyph is drawn at the centre.
        QVERIFY(after.pixelColor(15, 13).alpha() > 0 || after.pixelColor(15, 11).alpha() > 0);
    }

    void badge_with_an_unknown_token_paints_nothing() {
        DialogBadge badge(QStringLiteral("!"), QStringLiteral("no_such_badge_token"));
        const QImage image = paint_badge(badge);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
            }
        }
    }

    void badge_renders() {
        test::for_each_zoom([](double zoom) {
            QWidget row;
            row.setObjectName(QStringLiteral("dialogFrame"));
            row.setAttribute(Qt::WA_StyledBackground);
            auto* layout = new QHBoxLayout(&row);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(14);
            layout->addWidget(new DialogBadge(QStringLiteral("!"), QStringLiteral("danger")));
            for (const char* glyph : {"?", "◆", "+", "✓"}) {
                layout->addWidget(
                    new DialogBadge(QString::fromUtf8(glyph), QStringLiteral("accent")));
            }
            layout->addWidget(new DialogBadge(QStringLiteral("?"), QStringLiteral("accent"), 26));
            apply_scale(&row);
            test::save_render(&row, QStringLiteral("dialog_badge"), zoom);
        });
    }
};

QTEST_MAIN(TestBase)
#include "test_base.moc"
