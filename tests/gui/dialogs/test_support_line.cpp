#include "gui/dialogs/support_line.h"

#include <QLocale>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace mervak;

class TestSupportLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_month_is_english_whatever_the_locale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan);
    }
    void the_month_is_english_whatever_the_locale() {
        QFETCH(QLocale, locale);
        const QLocale saved;
        QLocale::setDefault(locale);
        const QString month = support_until_month();
        const QString line = support_line_text();
        QLocale::setDefault(saved);
        QCOMPARE(month, QStringLiteral("September 2031"));
        QVERIFY(line.contains(QStringLiteral("September\u00A02031")));
    }

    void the_line_reads_as_one_phrase_with_one_break() {
        const QString line = support_line_text();
        QString readable = line;
        readable.replace(NO_BREAK_SPACE, u' ');
        QCOMPARE(readable,
                 QStringLiteral("Security updates until September 2031 \u00B7 5 years from each "
                                "major release"));
        QCOMPARE(line.count(u' '), 1);
        QCOMPARE(line.count(NO_BREAK_SPACE), 10);
        QCOMPARE(line.indexOf(u' '), line.indexOf(QChar(0x00B7)) + 1);
    }

    void the_line_may_wrap_only_after_the_middle_dot() {
        const QString line = support_line_text();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
        QList<qsizetype> breaks;
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < line.size();
             at = finder.toNextBoundary()) {
            breaks << at;
        }
        QCOMPARE(breaks, QList<qsizetype>{line.indexOf(u' ') + 1});
        QVERIFY(line.left(breaks.first()).endsWith(QStringLiteral("2031\u00A0\u00B7 ")));
        QVERIFY(line.mid(breaks.first()).startsWith(QStringLiteral("5\u00A0years")));
    }
};

QTEST_GUILESS_MAIN(TestSupportLine)
#include "test_support_line.moc"
