/*
 * Checks the font builders against two tables: at the design size for family, pixel size, letter
 * spacing and weight, and at other zooms for size and spacing. The rows hold function pointers
 * rather than finished fonts, so each builder runs inside the test, after the zoom has been set.
 * Before every test and every data row the stored scale is removed, so a zoom set in one row does
 * not reach the next. A last test checks that a builder keeps nothing between calls.
 */
#include "gui/settings.h"
#include "gui/theme/typography.h"

#include "support/settings_sandbox.h"

#include <QTest>

#include <cmath>

using namespace mervak;

using Role = QFont (*)();
// QTest columns take only types known to Qt's meta-type system, so the function pointer type must
// be declared before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(Role)

class TestTypography : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

    // Kept outside the slots section, because QTest would run a private slot as a test of its own.
    void add_roles() {
        QTest::addColumn<Role>("role");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<int>("weight"); // -1: not set
        QTest::newRow("card label") << &card_label_font << "JetBrains Mono" << 11 << 1.5 << -1;
        QTest::newRow("table header") << &table_header_font << "JetBrains Mono" << 10 << 1.0 << -1;
        QTest::newRow("tab") << &tab_font << "JetBrains Mono" << 12 << 0.4 << -1;
        QTest::newRow("wordmark") << &wordmark_font << "Archivo" << 15 << -0.3 << 800;
        QTest::newRow("dialog title") << &dialog_title_font << "Archivo" << 13 << 0.0 << 700;
        QTest::newRow("about wordmark") << &about_wordmark_font << "Archivo" << 22 << -0.6 << 800;
        QTest::newRow("section label")
            << &section_label_font << "JetBrains Mono" << 10 << 1.5 << -1;
        QTest::newRow("drop title") << &drop_prompt_title_font << "Archivo" << 14 << 0.0 << 700;
        QTest::newRow("drop field") << &drop_field_prompt_font << "Sora" << 13 << 0.0 << 600;
    }

private Q_SLOTS:
    void init() { settings().remove(UI_SCALE_KEY); }

    void roles_at_design_size_data() { add_roles(); }
    void roles_at_design_size() {
        QFETCH(Role, role);
        QFETCH(QString, family);
        QFETCH(int, size);
        QFETCH(double, spacing);
        QFETCH(int, weight);
        const QFont font = role();
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pixelSize(), size);
        QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
        // 0.4 × 64 = 25.6 is cut to 25 steps and reads back as 0.390625, so an exact comparison
        // would fail.
        QVERIFY(std::abs(font.letterSpacing() - spacing) <= 1.0 / 64);
        // The resolve mask tells whether a weight was set at all; weight() alone would just return
        // the default.
        if (weight < 0) {
            QVERIFY(!(font.resolveMask() & QFont::WeightResolved));
        } else {
            QCOMPARE(int(font.weight()), weight);
        }
    }

    void roles_follow_the_zoom_data() {
        QTest::addColumn<Role>("role");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("spacing");
        // Sizes go to the nearest whole pixel and halves to the even one: 11 × 0.7 = 7.7 gives 8,
        // 15 × 1.5 = 22.5 gives 22, 13 × 1.5 = 19.5 gives 20.
        QTest::newRow("card 0.7") << &card_label_font << 0.7 << 8 << 1.5 * 0.7;
        QTest::newRow("card 1.5") << &card_label_font << 1.5 << 16 << 2.25;
        QTest::newRow("card 2.0") << &card_label_font << 2.0 << 22 << 3.0;
        QTest::newRow("wordmark 1.5") << &wordmark_font << 1.5 << 22 << -0.3 * 1.5;
        QTest::newRow("wordmark 0.7") << &wordmark_font << 0.7 << 10 << -0.3 * 0.7;
        QTest::newRow("section 0.7") << &section_label_font << 0.7 << 7 << 1.0499999999999998;
        QTest::newRow("tab 1.5") << &tab_font << 1.5 << 18 << 0.4 * 1.5;
        QTest::newRow("about 1.5") << &about_wordmark_font << 1.5 << 33 << -0.6 * 1.5;
        QTest::newRow("dialog 2.0") << &dialog_title_font << 2.0 << 26 << 0.0;
        QTest::newRow("drop field 1.5") << &drop_field_prompt_font << 1.5 << 20 << 0.0;
        QTest::newRow("header 0.7") << &table_header_font << 0.7 << 7 << 0.7;
    }
    void roles_follow_the_zoom() {
        QFETCH(Role, role);
        QFETCH(double, zoom);
        QFETCH(int, size);
        QFETCH(double, spacing);
        set_ui_scale(zoom);
        const QFont font = role();
        QCOMPARE(font.pixelSize(), size);
        // QFont keeps spacing in 1/64 pixel steps (cut, not rounded): the product
        // comes back within one step, never rounded to whole pixels.
        QVERIFY2(std::abs(font.letterSpacing() - spacing) <= 1.0 / 64,
                 qPrintable(QString::number(font.letterSpacing())));
        QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
    }

    void every_call_builds_a_new_font() {
        QFont first = card_label_font();
        first.setPixelSize(40);
        first.setItalic(true);
        const QFont second = card_label_font();
        QCOMPARE(second.pixelSize(), 11);
        QVERIFY(!second.italic());
        // No refresh call is needed after a zoom change: the next call gives 11 × 2.0 = 22.
        set_ui_scale(2.0);
        QCOMPARE(card_label_font().pixelSize(), 22);
    }
};

QTEST_MAIN(TestTypography)
#include "test_typography.moc"
