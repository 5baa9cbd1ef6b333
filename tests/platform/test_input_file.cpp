// Opening for reading: a regular file reads; anything else is refused at once,
// never waited on, whatever stands at the path now.

#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <optional>

using namespace mervak;
using namespace mervak::test;

class TestInputFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_regular_file_reads_whole() {
        TempTree t;
        const QString p = t.write("a.bin", QByteArray(70000, 'a') + "end");
        platform::InputFile in(to_native_path(p));
        QByteArray bytes(80000, '\0');
        QCOMPARE(in.read_full(bytes.data(), bytes.size()), std::size_t(70003));
        QCOMPARE(bytes.left(70003), t.read("a.bin"));
        QCOMPARE(in.read(bytes.data(), 1), std::size_t(0));
    }

    void a_read_as_opened_stops_at_the_size_at_the_open() {
        // Read in blocks to the size the file had when opened: what was added
        // since is left, and reaching that size asks the system nothing more.
        TempTree t;
        const QByteArray start = QByteArray(3 * 4096, 'a');
        const QString p = t.write("grows.bin", start);
        platform::InputFile in(to_native_path(p));
        QCOMPARE(in.size_at_open(), std::int64_t(start.size()));
        t.write("grows.bin", start + "more"); // in place: the same file, longer
        QByteArray bytes(4096, '\0');
        for (int block = 0; block < 3; ++block) {
            QCOMPARE(in.read_full_as_opened(bytes.data(), bytes.size()), std::size_t(4096));
        }
        QCOMPARE(in.read_full_as_opened(bytes.data(), bytes.size()), std::size_t(0));
        // A plain read still sees the rest.
        QCOMPARE(in.read_full(bytes.data(), bytes.size()), std::size_t(4));
    }

    void a_file_showing_no_size_is_read_to_its_end() {
        // The system's own files show a size of 0 and have content all the same.
        platform::InputFile in("/proc/self/status");
        QCOMPARE(in.size_at_open(), std::int64_t(0));
        QByteArray bytes(65536, '\0');
        const std::size_t got = in.read_full_as_opened(bytes.data(), bytes.size());
        QVERIFY(got > 0);
        QVERIFY(bytes.left(static_cast<qsizetype>(got)).contains("Pid:"));
    }

    void what_is_no_regular_file_is_refused_at_once_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("link to a named pipe") << "fifo link";
        QTest::newRow("device") << "device";
        QTest::newRow("folder") << "folder";
    }
    void what_is_no_regular_file_is_refused_at_once() {
        QFETCH(QString, kind);
        TempTree t;
        const QString fifo = t.path("pipe");
        QVERIFY(make_fifo(fifo));
        QString target;
        if (kind == u"fifo") {
            target = fifo;
        } else if (kind == u"fifo link") {
            target = t.symlink(fifo, "link");
        } else if (kind == u"device") {
            target = t.symlink("/dev/zero", "zero");
        } else {
            target = t.mkdir("folder");
        }
        std::optional<std::error_code> refusal;
        const bool in_time = finishes_within({.release = [&] { release_fifo(fifo); }}, [&] {
            try {
                platform::InputFile in(to_native_path(target));
            } catch (const OsError& e) {
                refusal = e.code();
            }
        });
        QVERIFY2(in_time, "the open waited for a writer");
        QVERIFY(refusal);
        QCOMPARE(*refusal, platform::not_a_regular_file_error());
        QCOMPARE(QString::fromStdString(refusal->message()), QString("Not a regular file"));
    }

    void a_listed_size_stands_in_for_the_status_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected"); // bytes read, or -1: refused
        QTest::newRow("as listed") << "none" << 3 * 4096 + 5;
        QTest::newRow("grown since") << "grown" << 3 * 4096 + 5 + 4;
        QTest::newRow("shrunk since") << "shrunk" << 100;
        QTest::newRow("a pipe in its place") << "fifo" << -1;
        QTest::newRow("a device in its place") << "device" << -1;
    }
    void a_listed_size_stands_in_for_the_status() {
        // Opened on the size its listing read, a file is read as its content is
        // now: reaching that size ends a read only where the system says so too,
        // and a read that disagrees with it has the file's own status looked at,
        // so something that is no regular file is refused, never read or waited
        // for.
        QFETCH(QString, change);
        QFETCH(int, expected);
        TempTree t;
        const QByteArray listed = QByteArray(3 * 4096 + 5, 'a');
        QString p = t.write("file.bin", listed);
        if (change == u"grown") {
            t.write("file.bin", listed + "more");
        } else if (change == u"shrunk") {
            t.write("file.bin", listed.left(100));
        } else if (change == u"fifo") {
            QFile::remove(p);
            QVERIFY(make_fifo(p));
        } else if (change == u"device") {
            QFile::remove(p);
            p = t.symlink("/dev/zero", "file.bin");
        }
        std::optional<std::error_code> refusal;
        std::size_t total = 0;
        const bool in_time = finishes_within({.release = [&] { release_fifo(p); }}, [&] {
            try {
                platform::InputFile in(to_native_path(p),
                                       platform::InputFile::Opening{.listed_size = listed.size()});
                QByteArray bytes(4096, '\0');
                for (;;) {
                    const std::size_t got = in.read_full_as_opened(bytes.data(), bytes.size());
                    total += got;
                    if (got < 4096) {
                        break;
                    }
                }
            } catch (const OsError& e) {
                refusal = e.code();
            }
        });
        QVERIFY2(in_time, "the read waited");
        if (expected < 0) {
            QVERIFY(refusal);
            QCOMPARE(*refusal, platform::not_a_regular_file_error());
        } else {
            QVERIFY(!refusal);
            QCOMPARE(total, std::size_t(expected));
        }
    }

    void a_missing_file_names_its_path() {
        TempTree t;
        try {
            platform::InputFile in(to_native_path(t.path("gone")));
            QFAIL("a missing file opened");
        } catch (const OsError& e) {
            QCOMPARE(e.code().value(), ENOENT);
            QCOMPARE(from_native_path(e.path()), t.path("gone"));
        }
    }
};

QTEST_GUILESS_MAIN(TestInputFile)
#include "test_input_file.moc"
