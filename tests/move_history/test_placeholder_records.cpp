// Placeholders as the program's own records: what is taken for one a kill
// left, and the records that say so, written before and taken back after.

#include "move_history/placeholder_records.h"

#include "platform/file_system.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace mervak;
using namespace mervak::test;

namespace {

QByteArray read_file(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

constexpr std::int64_t MADE_NS = 1797559805464851821; // right before it was made

platform::Status status_of(platform::EntryType type, std::int64_t size, double mtime) {
    platform::Status st;
    st.type = type;
    st.size = size;
    st.mtime = mtime;
    return st;
}

} // namespace

class TestPlaceholderRecords : public QObject {
    Q_OBJECT

    TempTree* tree_ = nullptr;

private Q_SLOTS:
    void init() {
        tree_ = new TempTree;
        qputenv("APPDATA", tree_->path("roaming").toUtf8());
    }
    void cleanup() {
        delete tree_;
        tree_ = nullptr;
        qunsetenv("APPDATA");
    }

    // An empty file stamped around its record's time, in the steps a drive
    // keeps times in, is one; a file with something in it, one made well before
    // or long after, or a folder never is.
    void what_may_be_a_placeholder_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("mtime");
        QTest::addColumn<bool>("placeholder");
        const double made = static_cast<double>(MADE_NS) / 1e9;
        const auto regular = static_cast<int>(platform::EntryType::Regular);
        QTest::newRow("empty, stamped to the second")
            << regular << qint64(0) << 1797559805.0 << true;
        QTest::newRow("empty, FAT's two-second step down")
            << regular << qint64(0) << 1797559804.0 << true;
        QTest::newRow("empty, stamped a moment later")
            << regular << qint64(0) << made + 0.2 << true;
        QTest::newRow("holds a byte") << regular << qint64(1) << 1797559805.0 << false;
        QTest::newRow("empty, made ten seconds before")
            << regular << qint64(0) << made - 10 << false;
        QTest::newRow("empty, made a minute after") << regular << qint64(0) << made + 60 << false;
        QTest::newRow("a folder") << static_cast<int>(platform::EntryType::Directory) << qint64(0)
                                  << 1797559805.0 << false;
    }
    void what_may_be_a_placeholder() {
        QFETCH(int, type);
        QFETCH(qint64, size);
        QFETCH(double, mtime);
        QFETCH(bool, placeholder);
        const platform::Status st = status_of(static_cast<platform::EntryType>(type), size, mtime);
        QCOMPARE(may_be_placeholder(st, MADE_NS), placeholder);
        QVERIFY(!may_be_placeholder(st, 0)); // without a record, nothing is one
    }

    // A temporary its record names is one while it is no larger than its
    // source and was written since the record, or is whole with its source's
    // time; a user's file made before the record, or larger, never is.
    void what_may_be_a_temporary_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("mtime");
        QTest::addColumn<bool>("temporary");
        const double made = static_cast<double>(MADE_NS) / 1e9;
        const double source_time = 1700000000.0;
        const auto regular = static_cast<int>(platform::EntryType::Regular);
        QTest::newRow("empty, just made") << regular << qint64(0) << made << true;
        QTest::newRow("part written, stamped in FAT's step down")
            << regular << qint64(1000) << made - 1.9 << true;
        QTest::newRow("part written, an hour later")
            << regular << qint64(4000) << made + 3600 << true;
        QTest::newRow("whole, its source's time") << regular << qint64(5000) << source_time << true;
        QTest::newRow("whole, its source's time in FAT's step")
            << regular << qint64(5000) << source_time + 1.5 << true;
        QTest::newRow("part, its source's time") << regular << qint64(4999) << source_time << false;
        QTest::newRow("made ten seconds before") << regular << qint64(10) << made - 10 << false;
        QTest::newRow("larger than its source") << regular << qint64(5001) << made << false;
        QTest::newRow("a link") << static_cast<int>(platform::EntryType::Symlink) << qint64(5)
                                << made << false;
    }
    void what_may_be_a_temporary() {
        QFETCH(int, type);
        QFETCH(qint64, size);
        QFETCH(double, mtime);
        QFETCH(bool, temporary);
        const platform::Status st = status_of(static_cast<platform::EntryType>(type), size, mtime);
        const RecordedTemporary recorded{"/out/.a.bin.mervak-partial", MADE_NS, 5000,
                                         std::int64_t{1700000000} * 1000000000};
        QCOMPARE(may_be_temporary(st, recorded), temporary);
        RecordedTemporary unrecorded = recorded;
        unrecorded.made_ns = 0;
        QVERIFY(!may_be_temporary(st, unrecorded));
    }

    // A temporary's record reads back whole, beside the placeholders of its
    // journal, and a line a kill cut short reads as none.
    void a_temporary_record_reads_back() {
        const QString path = tree_->path("journal.jsonl");
        const std::int64_t before = placeholder_time_now();
        {
            PlaceholderRecorder journal(path, QStringLiteral("{\"output\": \"/out\"}"));
            QVERIFY(journal.record_temporary(
                RecordedTemporary{"/out/d \"q\"/.a.bin.mervak-partial", 0, 5000, -7}));
            QVERIFY(journal.record(QStringLiteral("/out/b.bin")));
        }
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("{\"temporary\": \"/out/.c.bin.mervak-partial\", \"made_ns\": 12");
        }
        const QList<RecordedTemporary> left = read_temporary_records(path);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].place, QStringLiteral("/out/d \"q\"/.a.bin.mervak-partial"));
        QVERIFY(left[0].made_ns >= before && left[0].made_ns <= placeholder_time_now());
        QCOMPARE(left[0].size, 5000);
        QCOMPARE(left[0].mtime_ns, -7);
        QCOMPARE(read_placeholder_records(path).size(), 1);
    }

    // A copy's journal is made with its first record, header and record in one
    // write; a record taken back after its rename leaves nothing, and the file
    // goes at the close. A record a kill left stays, and reads back.
    void a_journal_holds_only_what_a_kill_left() {
        const QString path = tree_->path("journal.jsonl");
        {
            PlaceholderRecorder journal(path, QStringLiteral("{\"output\": \"/out\"}"));
            QVERIFY(!QFileInfo::exists(path));
            QVERIFY(journal.record(QStringLiteral("/out/a.bin")));
            const QByteArray text = read_file(path);
            QVERIFY(text.startsWith("{\"output\": \"/out\"}\r\n{\"placeholder\": \"/out/a.bin\", "
                                    "\"made_ns\": "));
            QVERIFY(text.endsWith("}\r\n"));
            QCOMPARE(text.count("\r\n"), 2);
            journal.take_back();
            QCOMPARE(read_file(path), QByteArray());
            QVERIFY(journal.record(QStringLiteral("/out/b.bin"))); // the header again
            QCOMPARE(read_file(path).count("\r\n"), 2);
            journal.take_back();
        }
        QVERIFY(!QFileInfo::exists(path));

        const std::int64_t before = placeholder_time_now();
        {
            PlaceholderRecorder journal(path, QStringLiteral("{\"output\": \"/out\"}"));
            QVERIFY(journal.record(QStringLiteral("/out/a.bin")));
            journal.take_back();
            QVERIFY(journal.record(QStringLiteral("/out/c d.bin")));
            // killed here: never taken back
        }
        const QList<RecordedPlaceholder> left = read_placeholder_records(path);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].place, QStringLiteral("/out/c d.bin"));
        QVERIFY(left[0].made_ns >= before && left[0].made_ns <= placeholder_time_now());
    }

    // A revert's placeholder goes into the run file it puts back, on a line of
    // its own also after a line a kill cut short; the run reads as before.
    void a_run_file_takes_a_placeholder_on_a_line_of_its_own() {
        QDir().mkpath(tree_->path("roaming/Mervak/history"));
        const QString run_file = tree_->path("roaming/Mervak/history/20240305-140709.jsonl");
        const QByteArray before =
            "{\"version\": 1, \"started\": \"2024-03-05T14:07:09+00:00\", \"roots\": "
            "[\"/data\"]}\r\n{\"source\": \"/data/a\", \"destination\": "
            "\"/data/duplicates/a\"}\r\n{\"source\": \"/da";
        QFile f(run_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
        f.close();
        PlaceholderRecorder recorder(run_file);
        QVERIFY(recorder.record(QStringLiteral("/data/a")));
        QVERIFY(read_file(run_file).startsWith(before + "\r\n{\"placeholder\": \"/data/a\""));
        QCOMPARE(read_placeholder_records(run_file).size(), 1);
        const auto run = load_run(run_file);
        QVERIFY(run);
        QCOMPARE(run->moves.size(), 1);
        QCOMPARE(summarize_run(run_file)->move_count, 1);
        recorder.take_back();
        recorder.close();
        QCOMPARE(read_file(run_file), before); // the line end it began with went too
        QVERIFY(QFileInfo::exists(run_file));  // a run file is never removed here
    }

    // The next copy looks only at the journals of its own output folder.
    void journals_are_found_by_their_output_folder() {
        const QString dir = copy_journal_dir();
        auto journal_with = [](const QString& output, const QString& place) {
            const QString path = new_copy_journal_path() + QStringLiteral(".") +
                                 QString::number(qHash(place)) + QStringLiteral(".jsonl");
            PlaceholderRecorder journal(path, copy_journal_header(output));
            if (!journal.record(place)) {
                return QString();
            }
            return path; // left as a kill leaves it
        };
        const QString mine = journal_with("/media/out", "/media/out/a.bin");
        const QString other = journal_with("/media/other", "/media/other/a.bin");
        const QString current = journal_with("/media/out", "/media/out/b.bin");
        QVERIFY(!mine.isEmpty() && !other.isEmpty() && !current.isEmpty());
        const QList<CopyJournal> found = copy_journals_into("/media/out", current);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].path, mine);
        QCOMPARE(found[0].placeholders.size(), 1);
        QCOMPARE(found[0].placeholders[0].place, QStringLiteral("/media/out/a.bin"));
        remove_copy_journal(mine);
        QVERIFY(copy_journals_into("/media/out", current).isEmpty());
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestPlaceholderRecords)
#include "test_placeholder_records.moc"
