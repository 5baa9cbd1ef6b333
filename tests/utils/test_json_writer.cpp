/*
 * Checks the text produced by the JSON writer against exact expected strings, then parses the
 * strings and numbers with nlohmann::json to confirm that the value survives. Qt Test runs a slot
 * once for each row of the table that its `_data` twin fills. The container checks reuse the
 * quoting and number forms, so a change to either shows there too.
 */
#include "utils/json_writer.h"

#include <nlohmann/json.hpp>

#include <QTest>

#include <cmath>

using namespace mervak;

class TestJsonWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quoting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "C:/A"
                               << "\"C:/A\"";
        QTest::newRow("backslash and quote") << "C:\\A \"b\""
                                             << "\"C:\\\\A \\\"b\\\"\"";
        QTest::newRow("controls") << QString("a\nb\r\tc\b\f") << "\"a\\nb\\r\\tc\\b\\f\"";
        QTest::newRow("other control") << QString(QChar(0x01)) << "\"\\u0001\"";
        // JSON allows a raw DEL inside a string; the writer escapes it all the same.
        QTest::newRow("DEL") << QString(QChar(0x7f)) << "\"\\u007f\"";
        QTest::newRow("non-ascii") << QString::fromUtf8("é") << "\"\\u00e9\"";
        // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
        // 0x200, give 0xDE00.
        QTest::newRow("astral as a pair") << QString::fromUtf8("😀") << "\"\\ud83d\\ude00\"";
        QTest::newRow("slash stays") << "a/b"
                                     << "\"a/b\"";
    }
    void quoting() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(json::quote(text), written);
        // Whatever is written reads back as the same text.
        const auto parsed = nlohmann::json::parse(written.toStdString());
        QCOMPARE(QString::fromStdString(parsed.get<std::string>()), text);
    }

    void numbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("fraction") << 0.1 << "0.1";
        QTest::newRow("time stamp") << 1700000000.123456 << "1700000000.123456";
        QTest::newRow("big fixed") << 1e15 << "1000000000000000.0";
        // Fixed notation gives way to an exponent between 1e15 and 1e16, and at the small end
        // between 0.0001 and 0.00001.
        QTest::newRow("big sci") << 1e16 << "1e+16";
        QTest::newRow("small fixed") << 0.0001 << "0.0001";
        QTest::newRow("small sci") << 0.00001 << "1e-05";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("long mantissa sci") << 1.2345e20 << "1.2345e+20";
    }
    void numbers() {
        QFETCH(double, value);
        QFETCH(QString, written);
        QCOMPARE(json::number(value), written);
        // QCOMPARE compares doubles with a small tolerance, so the exact digits are held by the
        // string comparison before it.
        QCOMPARE(nlohmann::json::parse(written.toStdString()).get<double>(), value);
    }

    void containers() {
        QCOMPARE(json::string_array({"C:\\A", QString::fromUtf8("é")}),
                 QString("[\"C:\\\\A\", \"\\u00e9\"]"));
        QCOMPARE(json::string_array({}), QString("[]"));
        // The items are taken as finished JSON and joined bare, unlike string_array, which quotes
        // them.
        QCOMPARE(json::array({"1", "2"}), QString("[1, 2]"));
        json::Object o;
        // The cast picks the integer form, written "1"; a double would come out as "1.0".
        o.add("version", json::number(std::int64_t(1))).add_string("a", "b").add("x", json::null());
        QCOMPARE(o.text(), QString("{\"version\": 1, \"a\": \"b\", \"x\": null}"));
        QCOMPARE(json::Object().text(), QString("{}"));
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "test_json_writer.moc"
