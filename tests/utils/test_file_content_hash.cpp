/*
 * Reads temporary files through LaneReader and compares the digests with those QCryptographicHash
 * gives for the same bytes. run() pulls requests from its first callback until that returns false
 * and hands finished ones to the second, where the tag tells which request a result belongs to.
 * The tests vary the kernel, the buffer, how wrong the listed size is and whether a read goes
 * alone, then check the order of reading and what a stop leaves behind. Rows whose kernel this
 * processor cannot run are skipped.
 */
#include "utils/file_content_hash.h"

#include "support/fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <map>
#include <random>

using namespace mervak;
using namespace mervak::test;

// Lets a kernel be stored in a QVariant, which test data columns and QFETCH need.
Q_DECLARE_METATYPE(mervak::Sha256Kernel)

namespace {

constexpr qint64 MiB = 1048576;

// The same size and seed give the same bytes on every run, so a failing row can be repeated.
QByteArray random_bytes(qint64 size, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>(gen() & 0xFF);
    }
    return b;
}

// The reference digest, from a separate implementation. The copy has no bounds check, so Digest
// must hold the 32 bytes of a SHA-256.
Digest digest_of(const QByteArray& bytes) {
    const QByteArray d = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    Digest out;
    std::copy(d.begin(), d.end(), reinterpret_cast<char*>(out.data()));
    return out;
}

bool runs_here(Sha256Kernel kernel) {
    return cpu_runs(detected_cpu_features(), kernel);
}

} // namespace

class TestFileContentHash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lanes_read_files_as_one_stream_does_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<qint64>("buffer");
        // 0: none, 1: the size, 3: a third of it (grown since), -2: twice it and a
        // byte (shrunk since)
        QTest::addColumn<int>("hint");
        QTest::addColumn<bool>("alone"); // the whole reads of files over a block go alone
        for (Sha256Kernel k : {Sha256Kernel::Avx512, Sha256Kernel::Avx2}) {
            const QByteArray name = sha256_kernel_name(k);
            // One block: whole reads wait for each other while prefixes go on.
            QTest::newRow(name + ", one block") << k << MiB << 1 << false;
            QTest::newRow(name + ", a block per lane") << k << 16 * MiB << 1 << false;
            QTest::newRow(name + ", sizes unknown") << k << 4 * MiB << 0 << false;
            // Read on in blocks of the listed size and a byte.
            QTest::newRow(name + ", grown since listed") << k << 4 * MiB << 3 << false;
            QTest::newRow(name + ", shrunk since listed") << k << 4 * MiB << -2 << false;
            QTest::newRow(name + ", alone") << k << 16 * MiB << 1 << true;
            QTest::newRow(name + ", alone, grown since listed") << k << 4 * MiB << 3 << true;
            QTest::newRow(name + ", alone, shrunk since listed") << k << 4 * MiB << -2 << true;
        }
    }
    // Asks for 15 paths twice, 30 requests in all, in a single run. Results are gathered by tag
    // and checked after run() has returned, so the order in which reads finish does not matter.
    void lanes_read_files_as_one_stream_does() {
        QFETCH(Sha256Kernel, kernel);
        QFETCH(qint64, buffer);
        QFETCH(int, hint);
        QFETCH(bool, alone);
        if (!runs_here(kernel)) {
            // Skips the current row alone; rows for the other kernel still run.
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        QStringList paths;
        QList<QByteArray> contents;
        // Sizes on both sides of the 64-byte SHA-256 block, the 65536-byte prefix and 1 MiB, with
        // two short files after the largest.
        const qint64 sizes[] = {0,     1,       63,  64,      65,          65535, 65536,
                                65537, MiB - 1, MiB, MiB + 1, 3 * MiB + 7, 200,   5000};
        for (qint64 size : sizes) {
            // Each size occurs once, so each file has its own seed, and a digest handed to the
            // wrong file would show.
            contents << random_bytes(size, static_cast<unsigned>(size + 1));
            paths << t.write(QStringLiteral("f%1").arg(paths.size()), contents.last());
        }
        // Has no entry in contents, which is therefore one shorter than paths; the index checks
        // below rely on this path being last.
        paths << t.path("missing");
        // Every file whole, then every file's first 64 KiB.
        std::vector<LaneReader::Request> requests;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < paths.size(); ++i) {
                LaneReader::Request r;
                r.path = paths[i];
                r.prefix = pass == 1;
                r.prefix_bytes = 65536;
                // For the 65536-byte file, hint 1 lists 65536, hint 3 lists 21845 and hint -2
                // lists 131073. With hint 0, and for the missing file, size_hint keeps its
                // default.
                if (hint != 0 && i < contents.size()) {
                    r.size_hint =
                        hint > 0 ? contents[i].size() / hint : contents[i].size() * -hint + 1;
                }
                // Holds for the two files of more than 1 MiB; the one of exactly 1 MiB is not
                // marked.
                r.alone = alone && i < contents.size() && contents[i].size() > MiB;
                // Taken before the push, so the tag is the request's own index in the vector.
                r.tag = requests.size();
                requests.push_back(r);
            }
        }
        LaneReader reader(kernel, static_cast<std::size_t>(buffer));
        std::size_t given = 0;
        std::map<std::size_t, LaneReader::Result> results;
        const bool finished = reader.run(
            [&](LaneReader::Request& r) {
                if (given == requests.size()) {
                    return false;
                }
                r = requests[given++];
                return true;
            },
            [&](LaneReader::Result&& r) {
                // A failed QVERIFY leaves this lambda alone, not the test: the run goes on, but
                // the failure is recorded.
                QVERIFY(!results.count(r.tag));
                results.emplace(r.tag, std::move(r));
            },
            nullptr, nullptr, nullptr);
        QVERIFY(finished);
        QCOMPARE(results.size(), requests.size());
        for (const auto& [tag, r] : results) {
            // Undoes the two passes: with 15 paths, tag 17 is file 2, asked for as a prefix.
            const auto i = static_cast<qsizetype>(tag % static_cast<std::size_t>(paths.size()));
            const bool prefix = requests[tag].prefix;
            QCOMPARE(r.prefix, prefix);
            // A file that cannot be opened gives a result of its own with the system's text, and
            // does not end the run for the others.
            if (i == paths.size() - 1) {
                QVERIFY(!r.ok);
                QCOMPARE(QString::fromStdString(r.os_text), QString("No such file or directory"));
                continue;
            }
            QVERIFY2(r.ok, r.os_text.c_str());
            const QByteArray& c = contents[i];
            QVERIFY2(r.digest == digest_of(prefix ? c.left(65536) : c),
                     qPrintable(QStringLiteral("%1 bytes, prefix %2").arg(c.size()).arg(prefix)));
            // The 65536-byte file decides this: listed as 131073 bytes, its full prefix does not
            // count as the end, while in the other rows it does. At 65535 bytes the read comes up
            // short, so the end is seen either way.
            if (prefix) {
                // Listed longer than it is, a prefix that filled its read is not
                // taken for the end (the whole read follows).
                QCOMPARE(r.reached_end, hint < 0 ? c.size() < 65536 : c.size() <= 65536);
            }
        }
    }

    void a_read_that_goes_alone_is_read_through_before_another_is_taken_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::newRow("avx512") << Sha256Kernel::Avx512;
        QTest::newRow("avx2") << Sha256Kernel::Avx2;
    }
    void a_read_that_goes_alone_is_read_through_before_another_is_taken() {
        // The large file's tail is overwritten as the next request is asked for:
        // read through by then, its digest is still that of what it held before.
        QFETCH(Sha256Kernel, kernel);
        if (!runs_here(kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        const QByteArray large = random_bytes(3 * MiB + 7, 1);
        const QString large_path = t.write(QStringLiteral("large"), large);
        QList<QByteArray> smalls;
        QStringList small_paths;
        for (int i = 0; i < 20; ++i) {
            smalls << random_bytes(5000, static_cast<unsigned>(i + 2));
            small_paths << t.write(QStringLiteral("s%1").arg(i), smalls.last());
        }
        LaneReader reader(kernel, static_cast<std::size_t>(16 * MiB));
        int given = 0;
        std::map<std::size_t, LaneReader::Result> results;
        const bool finished = reader.run(
            [&](LaneReader::Request& r) {
                // Request 0 is the large file and 1 to 20 are the small ones, so the source runs
                // dry once given is 21.
                if (given > smalls.size()) {
                    return false;
                }
                // Clears what an earlier request may have left in r, such as alone, which is meant
                // for the large file.
                r = LaneReader::Request{};
                r.tag = static_cast<std::size_t>(given);
                if (given == 0) {
                    r.path = large_path;
                    r.size_hint = large.size();
                    r.alone = true;
                } else {
                    // Request 1 is the first one asked for after the large file. ReadWrite keeps
                    // the file's length and its first part, and f is closed at the end of this
                    // block, before the request is handed over. Had any of the last 1 MiB still
                    // been unread, the digest would differ.
                    if (given == 1) {
                        QFile f(large_path);
                        if (!f.open(QIODevice::ReadWrite) || !f.seek(large.size() - MiB) ||
                            f.write(random_bytes(MiB, 99)) != MiB) {
                            // Ends the process, because QVERIFY returns without a value and this
                            // lambda must return a bool.
                            qFatal("could not overwrite the large file");
                        }
                    }
                    r.path = small_paths[given - 1];
                    r.size_hint = smalls[given - 1].size();
                }
                ++given;
                return true;
            },
            [&](LaneReader::Result&& r) { results.emplace(r.tag, std::move(r)); }, nullptr, nullptr,
            nullptr);
        QVERIFY(finished);
        QCOMPARE(results.size(), std::size_t(smalls.size() + 1));
        QVERIFY(results[0].ok);
        QVERIFY(results[0].digest == digest_of(large));
        for (int i = 0; i < smalls.size(); ++i) {
            // Tag 0 is the large file, so small file i has tag i + 1.
            const LaneReader::Result& r = results[static_cast<std::size_t>(i + 1)];
            QVERIFY(r.ok);
            QVERIFY(r.digest == digest_of(smalls[i]));
        }
    }

    void a_stop_lets_go_of_every_read_within_a_block_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::newRow("avx512") << Sha256Kernel::Avx512;
        QTest::newRow("avx2") << Sha256Kernel::Avx2;
    }
    void a_stop_lets_go_of_every_read_within_a_block() {
        // Four 1 GiB files (holes: no disk) and a small one; the stop comes as the
        // small one is done, while the large ones are being read.
        QFETCH(Sha256Kernel, kernel);
        if (!runs_here(kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << t.write_sparse(QStringLiteral("big%1").arg(i), qint64(1) << 30);
        }
        // Given last, so its tag is 4. It is far shorter than the others and therefore the first
        // to finish.
        paths << t.write("small", random_bytes(3 * MiB, 9));
        std::atomic<bool> stop{false};
        std::size_t given = 0;
        std::vector<std::size_t> answered;
        std::vector<std::size_t> stopped;
        // The counter runs on across reads, so just the difference from here on is compared.
        const qint64 before = bytes_read_so_far();
        LaneReader reader(kernel, 16 * MiB);
        const bool finished = reader.run(
            [&](LaneReader::Request& r) {
                if (given == static_cast<std::size_t>(paths.size())) {
                    return false;
                }
                r.path = paths[static_cast<qsizetype>(given)];
                r.tag = given++;
                return true;
            },
            [&](LaneReader::Result&& r) {
                answered.push_back(r.tag);
                stop = true;
            },
            &stop, nullptr, &stopped);
        // A stopped run returns false, and every request it took is either answered or listed in
        // stopped: tag 4 in the one, 0 to 3 in the other.
        QVERIFY(!finished);
        QCOMPARE(answered, (std::vector<std::size_t>{4}));
        // Sorted because the order in which the reads are let go is not part of what is checked.
        std::sort(stopped.begin(), stopped.end());
        QCOMPARE(stopped, (std::vector<std::size_t>{0, 1, 2, 3}));
        // Read on to the end, the four would have been 4 GiB.
        QVERIFY(bytes_read_so_far() - before < 64 * MiB);
        // The reader takes new work afterwards.
        stop = false;
        const QByteArray content = random_bytes(100, 4);
        const QString again = t.write("again", content);
        bool asked = false;
        Digest got{};
        // Uses the same reader and the same flag, now cleared, so buffers or lanes still held from
        // the stopped run would show here.
        QVERIFY(reader.run(
            [&](LaneReader::Request& r) {
                if (asked) {
                    return false;
                }
                asked = true;
                r.path = again;
                r.tag = 7;
                return true;
            },
            [&](LaneReader::Result&& r) { got = r.digest; }, &stop, nullptr, &stopped));
        QVERIFY(got == digest_of(content));
    }
};

QTEST_GUILESS_MAIN(TestFileContentHash)
#include "test_file_content_hash.moc"
