/*
 * Checks the words made out of a caught failure, both the short reason and the longer detail line.
 * The reason is the exception's own text, or the name of its kind when that text is empty, with a
 * fixed sentence for memory running out. Exceptions go in directly or as a std::exception_ptr.
 */
#include "utils/errors.h"

#include <QTest>

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>

using namespace mervak;

class TestErrors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_failure_reads_as_its_text_or_its_kind() {
        QCOMPARE(failure_reason(std::runtime_error("disk on fire")), QString("disk on fire"));
        QCOMPARE(failure_reason(std::invalid_argument("")), QString("invalid_argument"));
        QCOMPARE(failure_reason(std::runtime_error("")), QString("runtime_error"));
        // Memory running out is said plainly, not in the library's own words.
        QCOMPARE(failure_reason(std::bad_alloc()), QString("Not enough memory"));
        // std::bad_array_new_length derives from std::bad_alloc, so it must read the same, here
        // through an exception_ptr.
        QCOMPARE(failure_reason(std::make_exception_ptr(std::bad_array_new_length())),
                 QString("Not enough memory"));
    }

    void whatever_a_catch_all_caught_reads_as_one_of_the_kinds_data() {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a runtime failure") << 0 << "disk on fire";
        QTest::newRow("an empty invalid value") << 1 << "invalid_argument";
        QTest::newRow("a number") << 2 << "runtime_error";
        QTest::newRow("a text that is no exception") << 3 << "runtime_error";
    }
    void whatever_a_catch_all_caught_reads_as_one_of_the_kinds() {
        QFETCH(int, thrown);
        QString reason;
        try {
            switch (thrown) {
            case 0:
                throw std::runtime_error("disk on fire");
            case 1:
                throw std::invalid_argument("");
            case 2:
                // An int, like the string literal below, has no what() to read, so the reason
                // falls back to runtime_error.
                throw 7;
            default:
                throw "text";
            }
        } catch (...) {
            reason = failure_reason(std::current_exception());
        }
        QTEST(reason, "reason");
        // A null pointer holds nothing to rethrow, and rethrowing it would be undefined, yet it
        // must still give a reason.
        QCOMPARE(failure_reason(std::exception_ptr()), QString("runtime_error"));
    }

    void the_detail_line_names_the_kind_and_the_text() {
        QCOMPARE(failure_detail(std::runtime_error("disk on fire")),
                 QString("  runtime_error: disk on fire"));
        // The system words the rest of this text, so just the prefix and the absence of a line
        // break are checked.
        const QString os = failure_detail(OsError(ENOENT, "/srv/x"));
        QVERIFY2(os.startsWith("  OsError: "), qPrintable(os));
        QVERIFY(!os.contains(u'\n'));
    }
};

QTEST_GUILESS_MAIN(TestErrors)
#include "test_errors.moc"
