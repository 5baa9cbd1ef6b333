/*
 * Pins the exact text that the number, size, duration and plural formatters return, and the
 * results of the string comparison and case folding helpers. Many tests are pairs: Qt Test runs
 * the slot ending in _data to fill a table, then runs its partner once for each row. QFETCH and
 * QTEST find columns by name, so the names and types on both sides of a pair must agree. The
 * lowered comparison tests compute their expected order from fully lowered copies, while the other
 * tables spell out their expected text or pair up strings that must fold alike.
 */
#include "utils/text_format.h"

#include "support/comma_locale.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace mervak;

class TestTextFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void groups_thousands_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("three digits") << qint64(999) << "999";
        QTest::newRow("four digits") << qint64(1234) << "1,234";
        QTest::newRow("millions") << qint64(1234567) << "1,234,567";
        QTest::newRow("exact group") << qint64(1000000) << "1,000,000";
        QTest::newRow("negative") << qint64(-1234) << "-1,234";
        // The magnitude of this value does not fit in qint64, so negating it before grouping the
        // digits would overflow.
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min()
                                << "-9,223,372,036,854,775,808";
    }
    void groups_thousands() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(group_thousands(value), text);
    }

    void one_decimal_rounds_half_to_even_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // 1.25 and 1.75 are exact in binary, so both are true ties and go to the even digit: 1.2
        // and 1.8.
        QTest::newRow("1.25 down") << 1.25 << "1.2";
        QTest::newRow("1.75 up") << 1.75 << "1.8";
        // Not a tie: the double nearest to 0.05 lies slightly above it, so it rounds up to 0.1
        // although 0 is the even digit.
        QTest::newRow("0.05 binary above") << 0.05 << "0.1";
        QTest::newRow("whole") << 2.0 << "2.0";
        QTest::newRow("1.5 KB") << 1.5 << "1.5";
    }
    void one_decimal_rounds_half_to_even() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(format_one_decimal(value), text);
    }

    void size_texts_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0.0 B";
        // Plain bytes carry a decimal too, and the part before the point is grouped.
        QTest::newRow("largest bytes") << qint64(1023) << "1,023.0 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
        // 1280 / 1024 is exactly 1.25, a tie that goes down to 1.2; 1792 below gives 1.75, which
        // goes up to 1.8.
        QTest::newRow("half to even down") << qint64(1280) << "1.2 KB";
        QTest::newRow("one and a half") << qint64(1536) << "1.5 KB";
        QTest::newRow("half to even up") << qint64(1792) << "1.8 KB";
        // 1048524 / 1024 is about 1023.949 and rounds to 1,023.9. One byte more gives about
        // 1023.950, just past the midpoint, and rounds to 1,024.0. The text stays in KB because
        // the unit follows from the byte count, not from the rounded figure.
        QTest::newRow("below the edge") << qint64(1048524) << "1,023.9 KB";
        QTest::newRow("rounds to 1,024") << qint64(1048525) << "1,024.0 KB";
        QTest::newRow("unit before rounding") << qint64(1048575) << "1,024.0 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
        QTest::newRow("gigabytes") << qint64(912345678901) << "849.7 GB";
        // TB is the last unit, so larger sizes only grow the number: 2^50 / 2^40 is 1,024 and 2^60
        // / 2^40 is 1,048,576.
        QTest::newRow("no unit above TB") << (qint64(1) << 50) << "1,024.0 TB";
        QTest::newRow("far above TB") << (qint64(1) << 60) << "1,048,576.0 TB";
    }
    void size_texts() {
        QFETCH(qint64, bytes);
        QTEST(format_size(bytes), "text");
    }

    void fixed_decimals_round_half_to_even_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole, tie down") << 2.5 << 0 << "2";
        QTest::newRow("whole, tie up") << 3.5 << 0 << "4";
        QTest::newRow("two decimals, tie down") << 0.125 << 2 << "0.12";
        // The double nearest to 1.005 is slightly less than 1.005, so the exact stored value
        // rounds down to 1.00.
        QTest::newRow("two decimals, binary above") << 1.005 << 2 << "1.00";
        QTest::newRow("no minus zero from a plus zero") << 0.0 << 1 << "0.0";
        // 1e20 is beyond the range of a 64-bit integer, so scaling through one would fail here.
        // The digits also show that format_fixed does not group thousands.
        QTest::newRow("large") << 1e20 << 1 << "100000000000000000000.0";
    }
    void fixed_decimals_round_half_to_even() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QTEST(format_fixed(value, decimals), "text");
    }

    // Qt sets the C library's locale from the environment, and printf then writes
    // a decimal comma for many users: every figure must keep its point.
    void figures_keep_their_point_in_a_comma_locale() {
        test::CommaLocale german;
        // Without the locale the checks below would pass without testing anything, so the test
        // reports a skip and returns.
        if (!german.active()) {
            QSKIP("localedef cannot build a German locale on this machine");
        }
        QCOMPARE(format_size(1536), QString("1.5 KB"));
        QCOMPARE(format_size(912345678901), QString("849.7 GB"));
        QCOMPARE(format_one_decimal(1.25), QString("1.2"));
        QCOMPARE(format_fixed(0.125, 2), QString("0.12"));
        QCOMPARE(format_elapsed(1.5), QString("1.50s"));
    }

    void elapsed_times_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("milliseconds") << 0.25 << "250ms";
        QTest::newRow("seconds") << 1.234 << "1.23s";
        // 3725.5 is 62 * 60 + 5.5. Minutes are the largest unit, so they run past 60, and the
        // seconds then keep one decimal instead of two.
        QTest::newRow("minutes") << 3725.5 << "62m 5.5s";
        // Comparisons with NaN are false, so range checks alone may send it down an unintended
        // branch; the expected text is that of zero.
        QTest::newRow("not a number") << std::nan("") << "0ms";
    }
    void elapsed_times() {
        QFETCH(double, seconds);
        QTEST(format_elapsed(seconds), "text");
    }

    void plural_picks_by_count_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "files";
        QTest::newRow("one") << qint64(1) << "file";
        QTest::newRow("two") << qint64(2) << "files";
        // Only a count of exactly 1 takes the singular; the sign is not dropped first.
        QTest::newRow("minus one") << qint64(-1) << "files";
    }
    void plural_picks_by_count() {
        QFETCH(qint64, count);
        QTEST(plural(count, "file", "files"), "text");
        // Texts of any kind: the typographic apostrophe survives.
        QCOMPARE(plural(1, u"folder\u2019s", u"folders\u2019"), QString("folder\u2019s"));
    }

    void code_point_order_puts_astral_after_bmp() {
        // In UTF-16 this is the pair D83D DE00, and D83D is below FF61. Comparing code units would
        // therefore put it first, while its code point 1F600 is above FF61.
        const QString astral = QString::fromUcs4(U"\U0001F600");
        const QString halfwidth = QString::fromUcs4(U"\uFF61");
        QVERIFY(code_point_less(halfwidth, astral));
        QVERIFY(!code_point_less(astral, halfwidth));
        // UTF-16 order says the opposite, which is why the helper exists.
        QVERIFY(astral < halfwidth);
        // Neither case nor numeric value counts here: Z (5A) precedes a (61), and 1 (31) precedes
        // 9 (39). A prefix sorts before the longer text.
        QVERIFY(code_point_less("Zeta", "alpha"));
        QVERIFY(code_point_less("10", "9"));
        QVERIFY(code_point_less("ab", "abc"));
        QCOMPARE(compare_code_points("same", "same"), 0);
    }

    // The order by lower case, made without lowered copies, is the order of the
    // lowered copies, for every code point: beside the next one, beside its own
    // lowered copy, and beside that copy with more after it.
    void lowered_order_is_that_of_the_lowered_copies_for_every_code_point() {
        // Only the sign of a comparison is compared, so the two functions may return different
        // magnitudes.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        const auto reference = [](const QString& a, const QString& b) {
            return compare_code_points(a.toLower(), b.toLower());
        };
        int checked = 0;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Surrogates are not characters on their own, so they are left out here; the table of
            // names below covers lone ones.
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            // The successor of D7FF has to jump over the surrogate range to E000.
            const char32_t after = c == 0xD7FF ? 0xE000 : c + 1;
            const QString one = QString::fromUcs4(&c, 1);
            const QString next = QString::fromUcs4(&after, 1);
            const QString lower = one.toLower();
            // In turn these give a close neighbour, an equal text, a text that has the lowered one
            // as its prefix, and a text whose first character is unrelated to the code point for
            // nearly all values.
            for (const QString& other : {next, lower, lower + u'a', u'x' + next}) {
                // Both argument orders are checked, since a fault in reading one side could stay
                // hidden in the other direction.
                if (sign(compare_lowered_code_points(one, other)) != sign(reference(one, other)) ||
                    sign(compare_lowered_code_points(other, one)) != sign(reference(other, one))) {
                    // QFAIL returns from the test, so only the first mismatch is reported.
                    QFAIL(qPrintable(QStringLiteral("U+%1 against %2")
                                         .arg(std::uint32_t(c), 4, 16, QChar(u'0'))
                                         .arg(other)));
                }
            }
            ++checked;
        }
        // Guards the loop bounds and the skip: 1,114,112 values less 2,048 surrogates leaves
        // 1,112,064.
        QCOMPARE(checked, 0x110000 - 0x800);
    }

    void lowered_order_of_names_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("ascii case") << "README.md"
                                    << "readme.md";
        // Lowered, z comes after a, the reverse of the plain code point order for the same two
        // words.
        QTest::newRow("upper before lower letters") << "Zeta"
                                                    << "alpha";
        QTest::newRow("a prefix") << "IMG_0042"
                                  << "img_0042.jpg";
        QTest::newRow("accents") << QString::fromUtf8("Éclair") << QString::fromUtf8("éclair2");
        QTest::newRow("dotted capital I") << QString::fromUtf8("Ä°x") << "i";
        QTest::newRow("dotted capital I, dot after")
            << QString::fromUtf8("Ä°") << QString::fromUtf8("iÌ");
        QTest::newRow("astral after BMP") << QString::fromUcs4(U"A🎄") << QString::fromUcs4(U"a｡");
        QTest::newRow("astral capital") << QString::fromUcs4(U"𐐀") << QString::fromUcs4(U"𐐨");
        // A QString may hold ill-formed UTF-16. Here the high surrogate is the last unit, so
        // nothing follows it to complete a pair.
        QTest::newRow("lone high surrogate")
            << QString("A") + QChar(0xD800) << QString("a") + QChar(0xD800);
        QTest::newRow("lone low surrogate")
            << QString("B") + QChar(0xDC00) + "c" << QString("b") + QChar(0xDC00) + "C";
        QTest::newRow("empty") << QString() << "a";
    }
    void lowered_order_of_names() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(sign(compare_lowered_code_points(a, b)),
                 sign(compare_code_points(a.toLower(), b.toLower())));
        QCOMPARE(sign(compare_lowered_code_points(b, a)),
                 sign(compare_code_points(b.toLower(), a.toLower())));
        // Equality must be exactly zero, for the ill-formed texts too.
        QCOMPARE(compare_lowered_code_points(a, a), 0);
    }

    void full_case_folding_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Full folding may turn one character into several: the sharp s becomes ss, which simple
        // lowering would leave alone.
        QTest::newRow("sharp s") << "STRASSE" << QString::fromUtf8("Straße");
        QTest::newRow("ligature") << QString::fromUtf8("ﬁle") << "FILE";
        QTest::newRow("capital sharp s") << QString::fromUtf8("ẞ") << "ss";
        QTest::newRow("ascii") << "Thumbs.DB"
                               << "thumbs.db";
    }
    void full_case_folding() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Folding both sides proves only that they agree; the table of folded texts below pins the
        // actual result.
        QCOMPARE(full_case_fold(a), full_case_fold(b));
    }

    void folded_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("ascii lower stays") << "report-2019.pdf"
                                           << "report-2019.pdf";
        QTest::newRow("ascii upper") << "IMG_0042.JPG"
                                     << "img_0042.jpg";
        QTest::newRow("grows by one") << QString::fromUtf8("STRAßE") << "strasse";
        // One ligature becomes three letters, so the output outgrows the input and the x must
        // still follow. A hex escape swallows any hex digits after it, so a letter from a to f
        // could not directly follow one in these literals.
        QTest::newRow("grows by two") << QString::fromUtf8("\xEF\xAC\x83x") << "ffix";
        QTest::newRow("dotted capital I")
            << QString::fromUtf8("\xC4\xB0") << QString::fromUtf8("i\xCC\x87");
        // The change to non-ASCII comes midway, so the part already folded must be kept.
        QTest::newRow("ascii, then more") << QString::fromUtf8("ABC \xC3\x89T\xC3\x89")
                                          << QString::fromUtf8("abc \xC3\xA9t\xC3\xA9");
        // This letter takes two UTF-16 units, which must be folded together as one code point.
        QTest::newRow("astral") << QString::fromUtf8("\xF0\x90\x90\x80")
                                << QString::fromUtf8("\xF0\x90\x90\xA8");
    }
    void folded_texts() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(full_case_fold(text), folded);
    }
};

// Supplies a main without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestTextFormat)
#include "test_text_format.moc"
