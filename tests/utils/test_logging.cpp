/*
 * Checks how text from outside is made fit for a log line: control, line-breaking and
 * direction-changing characters become visible escapes, and the result is cut at
 * LOGGED_INPUT_MAX_CHARS with an ellipsis. The table runs through both forms of loggable(), UTF-16
 * and UTF-8 bytes, which have to agree. Exception text is then followed through
 * loggable_failure_detail(), which puts a type name before the escaped text.
 */
#include "utils/logging.h"

#include <QTest>

#include <stdexcept>
#include <string>

using namespace mervak;

namespace {

QString repeated(QChar c, qsizetype n) {
    return QString(n, c);
}

// One UTF-16 unit, added after the capped text and not counted in the cap.
const QString ELLIPSIS = QString(QChar(0x2026));

} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outside_input_is_escaped_and_capped_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("logged");
        // Printable characters beyond ASCII stay as they are; escaping is kept for those that
        // could change how a line is shown or split.
        QTest::newRow("plain text")
            << QStringLiteral("RS256 1.2.0 é 😀") << QStringLiteral("RS256 1.2.0 é 😀");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("a line break starts no line")
            << QStringLiteral("none\r\n2031 - INFO - Installer verified and started")
            << QStringLiteral("none\\r\\n2031 - INFO - Installer verified and started");
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
        QTest::newRow("terminal escape")
            << QStringLiteral("\x1b[2J") << QStringLiteral("\\u001B[2J");
        QTest::newRow("nul") << QString(QChar(0)) << QStringLiteral("\\u0000");
        QTest::newRow("delete") << QStringLiteral("\x7f") << QStringLiteral("\\u007F");
        QTest::newRow("next line (C1)") << QString(QChar(0x85)) << QStringLiteral("\\u0085");
        QTest::newRow("line separator") << QString(QChar(0x2028)) << QStringLiteral("\\u2028");
        QTest::newRow("paragraph separator") << QString(QChar(0x2029)) << QStringLiteral("\\u2029");
        // This character reverses the display order of what follows it, so left raw it could make
        // a log line read differently from its content.
        QTest::newRow("right-to-left override")
            << QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b")
            << QStringLiteral("a\\u202Eb");
        QTest::newRow("isolate") << QString(QChar(0x2066)) << QStringLiteral("\\u2066");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QStringLiteral("\\uD800");
        QTest::newRow("at the cap")
            << repeated(u'a', LOGGED_INPUT_MAX_CHARS) << repeated(u'a', LOGGED_INPUT_MAX_CHARS);
        QTest::newRow("one past the cap") << repeated(u'a', LOGGED_INPUT_MAX_CHARS + 1)
                                          << repeated(u'a', LOGGED_INPUT_MAX_CHARS) + ELLIPSIS;
        QTest::newRow("700,000 characters")
            << repeated(u'a', 700000) << repeated(u'a', LOGGED_INPUT_MAX_CHARS) + ELLIPSIS;
        // The cap counts what is written, and never cuts an escape or a pair.
        QTest::newRow("an escape across the cap")
            << repeated(u'a', LOGGED_INPUT_MAX_CHARS - 1) + QStringLiteral("\n")
            << repeated(u'a', LOGGED_INPUT_MAX_CHARS - 1) + ELLIPSIS;
        // The cap counts UTF-16 units: the emoji needs two and one is left, so it is dropped whole
        // instead of leaving half a surrogate pair.
        QTest::newRow("a pair across the cap")
            << repeated(u'a', LOGGED_INPUT_MAX_CHARS - 1) + QStringLiteral("😀")
            << repeated(u'a', LOGGED_INPUT_MAX_CHARS - 1) + ELLIPSIS;
        // Each line break is written as two characters, so half as many fit: with a cap of 10,
        // five escapes and then the ellipsis.
        QTest::newRow("escapes past the cap")
            << repeated(u'\n', LOGGED_INPUT_MAX_CHARS)
            << QStringLiteral("\\n").repeated(LOGGED_INPUT_MAX_CHARS / 2) + ELLIPSIS;
    }
    void outside_input_is_escaped_and_capped() {
        QFETCH(QString, input);
        QFETCH(QString, logged);
        QCOMPARE(loggable(QStringView(input)), logged);
        const std::string utf8 = input.toStdString();
        if (!input.contains(QChar(0xD800))) {
            QCOMPARE(loggable(std::string_view(utf8)), logged);
        }
    }

    void bytes_that_are_no_utf8_read_as_replacement_characters() {
        // The literal is split because "b" is a hex digit: written together, \xfeb would be read
        // as one escape. Each of the two invalid bytes gives its own U+FFFD.
        QCOMPARE(loggable(std::string_view("a\xff\xfe"
                                           "b")),
                 QStringLiteral("a") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral("b"));
        // A four-byte character cut at the end of what is read lies past the cap.
        std::string long_text;
        // 1000 emoji are 4000 bytes but 2000 UTF-16 units, so the expected text below holds one
        // emoji for every two units of the cap.
        for (int i = 0; i < 1000; ++i) {
            long_text += "😀";
        }
        QString expected;
        for (qsizetype i = 0; i < LOGGED_INPUT_MAX_CHARS / 2; ++i) {
            expected += QStringLiteral("😀");
        }
        QCOMPARE(loggable(std::string_view(long_text)), expected + ELLIPSIS);
    }

    void a_failure_line_keeps_its_form_and_escapes_its_text() {
        // Written out, the text is 10 characters up to the first x and 1010 in all, which has to
        // be more than the cap for the ellipsis check to hold.
        const std::runtime_error failure("bad\nline " + std::string(1000, 'x'));
        const QString line = loggable_failure_detail(failure);
        // The type name is expected without its std:: qualifier.
        QVERIFY2(line.startsWith(QStringLiteral("  runtime_error: bad\\nline x")),
                 qPrintable(line.left(80)));
        QVERIFY(line.endsWith(ELLIPSIS));
        QVERIFY(!line.contains(u'\n'));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
