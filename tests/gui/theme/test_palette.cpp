/*
 * Checks the colour table DARK and the functions that read it: qcolor() by token name, palette()
 * and set_palette() for the active table, and colour_from_text() for the hex and rgba() forms. Qt
 * Test runs the private slots in the order they are declared, and a slot ending in _data fills the
 * rows for the slot of the same name without that ending. The log tests set up a LogCapture before
 * the lookup whose messages they count.
 */
#include "gui/theme/palette.h"

#include "support/fixtures.h"

#include <QTest>

using namespace mervak;

class TestPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs first, so it sees the palette before any other test has called set_palette(). Addresses
    // are compared, so an equal copy of DARK would not pass.
    void dark_is_active_from_the_start() {
        QCOMPARE(&palette(), &DARK);
        QCOMPARE(qcolor("accent"), QColor(182, 255, 58));
        QCOMPARE(qcolor("accent").alpha(), 255);
    }

    void dark_holds_34_tokens_in_order() {
        QCOMPARE(int(DARK.size()), 34);
        // The order is checked at its two ends only, so a token put before well or after
        // scroll_track fails this as well as the count.
        QCOMPARE(DARK.entries().front().first, QStringLiteral("well"));
        QCOMPARE(DARK.entries().back().first, QStringLiteral("scroll_track"));
        QCOMPARE(*DARK.find("chrome"), QStringLiteral("#0d1310"));
        QCOMPARE(*DARK.find("divider"), QStringLiteral("rgba(255,255,255,0.07)"));
        QCOMPARE(int(PALETTES.size()), 1);
        QCOMPARE(*PALETTES.find("dark"), &DARK);
    }

    void every_token_gives_a_valid_colour_with_its_alpha_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("alpha");
        // The rows are written out and not read from DARK, so a new token needs a row too. Each
        // alpha is the opacity times 255, rounded: divider has 0.07, and 0.07 * 255 = 17.85 gives
        // 18.
        const std::pair<const char*, int> alphas[] = {
            {"well", 255},
            {"window", 255},
            {"card", 255},
            {"chrome", 255},
            {"raised", 255},
            {"accent", 255},
            {"accent_ink", 255},
            {"danger", 255},
            {"text_high", 255},
            {"text_body", 255},
            {"text_label", 255},
            {"text_faint", 255},
            {"divider", 18},
            {"divider_soft", 15},
            {"divider_faint", 13},
            {"zebra", 5},
            {"accent_tint", 20},
            {"accent_tint_soft", 15},
            {"selection", 255},
            {"drag_card", 255},
            {"drag_fill", 18},
            {"drag_border", 128},
            {"drag_well_border", 56},
            {"accent_border", 115},
            {"danger_border", 82},
            {"border_input", 26},
            {"border_control", 41},
            {"border_control_hover", 76},
            {"border_ghost", 92},
            {"border_disabled", 23},
            {"border_indicator", 71},
            {"hover_surface", 15},
            {"close_hover", 140},
            {"scroll_track", 11},
        };
        for (const auto& [token, alpha] : alphas) {
            QTest::newRow(token) << QString::fromLatin1(token) << alpha;
        }
    }
    void every_token_gives_a_valid_colour_with_its_alpha() {
        QFETCH(QString, token);
        QFETCH(int, alpha);
        const QColor colour = qcolor(token);
        // An invalid QColor also reports an alpha of 255, so without this check a broken opaque
        // token would pass the comparison below.
        QVERIFY(colour.isValid());
        QCOMPARE(colour.alpha(), alpha);
    }

    void translucent_tokens_keep_their_rgb() {
        QCOMPARE(qcolor("close_hover"), QColor(178, 52, 38, 140));
        QCOMPARE(qcolor("border_control_hover"), QColor(255, 255, 255, 76));
        QCOMPARE(qcolor("chrome"), QColor("#0D1310"));
    }

    void unknown_names_fall_back_to_dark_data() {
        QTest::addColumn<QString>("name");
        // PALETTES holds only the name dark; the other three rows must end at the same object.
        QTest::newRow("light") << "light";
        QTest::newRow("empty") << "";
        QTest::newRow("dark") << "dark";
        QTest::newRow("Dark") << "Dark";
    }
    void unknown_names_fall_back_to_dark() {
        QFETCH(QString, name);
        QCOMPARE(&set_palette(name), &DARK);
        QCOMPARE(&palette(), &DARK);
    }

    void colour_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("hex upper") << "#B6FF3A" << QColor(182, 255, 58);
        QTest::newRow("hex lower") << "#b6ff3a" << QColor(182, 255, 58);
        QTest::newRow("rgba") << "rgba(1,2,3,0.5)" << QColor(1, 2, 3, 128);
        QTest::newRow("spaces inside") << "rgba( 1 , 2 ,\t3 , 0.5 )" << QColor(1, 2, 3, 128);
        QTest::newRow("spaces around") << "  rgba(1,2,3,0.5)\n" << QColor(1, 2, 3, 128);
        // 0.30 * 255 = 76.5 goes down to the even 76, and 0.10 * 255 = 25.5 goes up to the even
        // 26. Rounding halves up would give 77 in the first row.
        QTest::newRow("half to even 76.5") << "rgba(0,0,0,0.30)" << QColor(0, 0, 0, 76);
        QTest::newRow("half to even 25.5") << "rgba(0,0,0,0.10)" << QColor(0, 0, 0, 26);
        // From this row on the text is refused as a whole and gives an invalid colour. Numbers out
        // of range are not clamped: 300 does not turn into 255.
        QTest::newRow("capitals") << "RGBA(1,2,3,0.5)" << QColor();
        QTest::newRow("space before parenthesis") << "rgba (1,2,3,0.5)" << QColor();
        QTest::newRow("two points") << "rgba(1,2,3,0.5.1)" << QColor();
        QTest::newRow("above 255") << "rgba(300,2,3,0.5)" << QColor();
        QTest::newRow("opacity above 1") << "rgba(1,2,3,1.5)" << QColor();
        QTest::newRow("search, not match") << "x rgba(1,2,3,0.5)" << QColor();
    }
    void colour_texts() {
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(colour_from_text(text), colour);
        QCOMPARE(colour_from_text(text).isValid(), colour.isValid());
    }

    void an_unknown_token_logs_and_gives_no_colour() {
        test::LogCapture log;
        const QColor colour = qcolor("no_such_token");
        QVERIFY(!colour.isValid());
        QVERIFY(log.contains("no_such_token"));
    }

    void an_unknown_token_is_logged_once_however_often_it_is_asked_for() {
        // No other test asks for these two names, so an earlier lookup cannot have used up their
        // single message.
        test::LogCapture log;
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!qcolor("painted_every_frame").isValid());
        }
        QVERIFY(!qcolor("another_missing_token").isValid());
        QCOMPARE(log.count("painted_every_frame"), 1);
        QCOMPARE(log.count("another_missing_token"), 1);
        QCOMPARE(int(log.records().size()), 2);
    }
};

// The class has Q_OBJECT but lives in a .cpp file, so the moc output is included after it; Qt Test
// finds the slots through that generated code.
QTEST_MAIN(TestPalette)
#include "test_palette.moc"
