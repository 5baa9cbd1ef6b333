#include "utils/text_format.h"

#include <QTest>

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
        QTest::newRow("1.25 down") << 1.25 << "1.2";
        QTest::newRow("1.75 up") << 1.75 << "1.8";
        QTest::newRow("0.05 binary above") << 0.05 << "0.1";
        QTest::newRow("whole") << 2.0 << "2.0";
        QTest::newRow("1.5 KB") << 1.5 << "1.5";
    }
    void one_decimal_rounds_half_to_even() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(format_one_decimal(value), text);
    }

    void code_point_order_puts_astral_after_bmp() {
        const QString astral = QString::fromUcs4(U"\U0001F600");
        const QString halfwidth = QString::fromUcs4(U"\uFF61");
        QVERIFY(code_point_less(halfwidth, astral));
        QVERIFY(!code_point_less(astral, halfwidth));
        // UTF-16 order says the opposite, which is why the helper exists.
        QVERIFY(astral < halfwidth);
        QVERIFY(code_point_less("Zeta", "alpha"));
        QVERIFY(code_point_less("10", "9"));
        QVERIFY(code_point_less("ab", "abc"));
        QCOMPARE(compare_code_points("same", "same"), 0);
    }

    void full_case_folding_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("sharp s") << "STRASSE" << QString::fromUtf8("Straße");
        QTest::newRow("ligature") << QString::fromUtf8("ﬁle") << "FILE";
        QTest::newRow("capital sharp s") << QString::fromUtf8("ẞ") << "ss";
        QTest::newRow("ascii") << "Thumbs.DB"
                               << "thumbs.db";
    }
    void full_case_folding() {
        QFETCH(QString, a);
        QFETCH(QString, b);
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
        QTest::newRow("grows by two") << QString::fromUtf8("\xEF\xAC\x83x") << "ffix";
        QTest::newRow("dotted capital I")
            << QString::fromUtf8("\xC4\xB0") << QString::fromUtf8("i\xCC\x87");
        QTest::newRow("ascii, then more") << QString::fromUtf8("ABC \xC3\x89T\xC3\x89")
                                          << QString::fromUtf8("abc \xC3\xA9t\xC3\xA9");
        QTest::newRow("astral") << QString::fromUtf8("\xF0\x90\x90\x80")
                                << QString::fromUtf8("\xF0\x90\x90\xA8");
    }
    void folded_texts() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(full_case_fold(text), folded);
    }
};

QTEST_GUILESS_MAIN(TestTextFormat)
#include "test_text_format.moc"
