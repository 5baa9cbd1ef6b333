#include "utils/file_content_hash.h"

#include "support/fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <tuple>

using namespace mervak;
using namespace mervak::test;

Q_DECLARE_METATYPE(mervak::Sha256Kernel)

namespace {

constexpr qint64 MiB = 1048576;

QByteArray random_bytes(qint64 size, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>(gen() & 0xFF);
    }
    return b;
}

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
    void lanes_read_files_as_one_stream_does() {
        QFETCH(Sha256Kernel, kernel);
        QFETCH(qint64, buffer);
        QFETCH(int, hint);
        QFETCH(bool, alone);
        if (!runs_here(kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        QStringList paths;
        QList<QByteArray> contents;
        const qint64 sizes[] = {0,     1,       63,  64,      65,          65535, 65536,
                                65537, MiB - 1, MiB, MiB + 1, 3 * MiB + 7, 200,   5000};
        for (qint64 size : sizes) {
            contents << random_bytes(size, static_cast<unsigned>(size + 1));
            paths << t.write(QStringLiteral("f%1").arg(paths.size()), contents.last());
        }
        paths << t.path("missing");
        // Every file whole, then every file's first 64 KiB.
        std::vector<LaneReader::Request> requests;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < paths.size(); ++i) {
                LaneReader::Request r;
                r.path = paths[i];
                r.prefix = pass == 1;
                r.prefix_bytes = 65536;
                if (hint != 0 && i < contents.size()) {
                    r.size_hint =
                        hint > 0 ? contents[i].size() / hint : contents[i].size() * -hint + 1;
                }
                r.alone = alone && i < contents.size() && contents[i].size() > MiB;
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
                QVERIFY(!results.count(r.tag));
                results.emplace(r.tag, std::move(r));
            },
            nullptr, nullptr, nullptr);
        QVERIFY(finished);
        QCOMPARE(results.size(), requests.size());
        for (const auto& [tag, r] : results) {
            const auto i = static_cast<qsizetype>(tag % static_cast<std::size_t>(paths.size()));
            const bool prefix = requests[tag].prefix;
            QCOMPARE(r.prefix, prefix);
            if (i == paths.size() - 1) {
                QVERIFY(!r.ok);
                QCOMPARE(QString::fromStdString(r.os_text), QString("No such file or directory"));
                continue;
            }
            QVERIFY2(r.ok, r.os_text.c_str());
            const QByteArray& c = contents[i];
            QVERIFY2(r.digest == digest_of(prefix ? c.left(65536) : c),
                     qPrintable(QStringLiteral("%1 bytes, prefix %2").arg(c.size()).arg(prefix)));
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
                if (given > smalls.size()) {
                    return false;
                }
                r = LaneReader::Request{};
                r.tag = static_cast<std::size_t>(given);
                if (given == 0) {
                    r.path = large_path;
                    r.size_hint = large.size();
                    r.alone = true;
                } else {
                    if (given == 1) {
                        QFile f(large_path);
                        if (!f.open(QIODevice::ReadWrite) || !f.seek(large.size() - MiB) ||
                            f.write(random_bytes(MiB, 99)) != MiB) {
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
        paths << t.write("small", random_bytes(3 * MiB, 9));
        std::atomic<bool> stop{false};
        std::size_t given = 0;
        std::vector<std::size_t> answered;
        std::vector<std::size_t> stopped;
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
        QVERIFY(!finished);
        QCOMPARE(answered, (std::vector<std::size_t>{4}));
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

    void read_ahead_answers_as_the_lanes_do_data() {
        QTest::addColumn<Sha256Kernel>("kernel"); // how the hasher hashes
        QTest::addColumn<qint64>("buffer");
        QTest::addColumn<int>("hint"); // 0: none, 1: the size, 3: a third of it, -3: three times
        for (Sha256Kernel k : {Sha256Kernel::Single, Sha256Kernel::Avx2, Sha256Kernel::Avx512}) {
            const QByteArray name = sha256_kernel_name(k);
            QTest::newRow(name + ", two blocks, sizes listed") << k << 2 * MiB << 1;
            QTest::newRow(name + ", sixteen blocks, sizes listed") << k << 16 * MiB << 1;
            QTest::newRow(name + ", sizes unknown") << k << 4 * MiB << 0;
            QTest::newRow(name + ", grown since listed") << k << 4 * MiB << 3;
            QTest::newRow(name + ", shorter than listed") << k << 4 * MiB << -3;
        }
    }
    void read_ahead_answers_as_the_lanes_do() {
        // Every file of every size around a block's edges, read one at a time and
        // hashed on the reader's own thread; a missing file and a folder where a
        // file was listed fail as the lanes' reads fail, and each request is
        // answered once.
        QFETCH(Sha256Kernel, kernel);
        QFETCH(qint64, buffer);
        QFETCH(int, hint);
        if (!runs_here(kernel) && kernel != Sha256Kernel::Single) {
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        QStringList paths;
        QList<QByteArray> contents;
        // Around every edge, and enough files of a few blocks that several wait
        // for the hasher at once.
        const qint64 sizes[] = {0,       1,       63,          64,     65,      65535,
                                65536,   65537,   MiB - 1,     MiB,    MiB + 1, 3 * MiB + 7,
                                200,     5000,    2 * MiB + 3, 700000, 2 * MiB, 65 * 1024 + 1,
                                3 * MiB, 1500000, 2 * MiB - 1, 900000};
        for (qint64 size : sizes) {
            contents << random_bytes(size, static_cast<unsigned>(size + 1));
            paths << t.write(QStringLiteral("f%1").arg(paths.size()), contents.last());
        }
        paths << t.path("missing");
        paths << t.mkdir("a folder");
        std::vector<LaneReader::Request> requests;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < paths.size(); ++i) {
                LaneReader::Request r;
                r.path = paths[i];
                r.prefix = pass == 1;
                r.prefix_bytes = 65536;
                const qint64 size = i < contents.size() ? contents[i].size() : 4096;
                if (hint > 0) {
                    r.size_hint = size / hint;
                } else if (hint < 0) {
                    r.size_hint = size * -hint;
                }
                r.tag = requests.size();
                requests.push_back(r);
            }
        }
        auto read_all = [&](auto& reader) {
            std::size_t given = 0;
            std::map<std::size_t, LaneReader::Result> results;
            int twice = 0;
            const bool finished = reader.run(
                [&](LaneReader::Request& r) {
                    if (given == requests.size()) {
                        return false;
                    }
                    r = requests[given++];
                    return true;
                },
                [&](LaneReader::Result&& r) {
                    twice += results.count(r.tag) ? 1 : 0;
                    results.emplace(r.tag, std::move(r));
                },
                nullptr, nullptr, nullptr);
            return std::make_tuple(finished, results, twice);
        };
        ReadAheadReader ahead(static_cast<std::size_t>(buffer), kernel);
        const auto [finished, results, twice] = read_all(ahead);
        QVERIFY(finished);
        QVERIFY(ahead.hashing_apart());
        QCOMPARE(twice, 0);
        QCOMPARE(ahead.busy(), 0);
        QCOMPARE(results.size(), requests.size());
        for (const auto& [tag, r] : results) {
            const auto i = static_cast<qsizetype>(tag % static_cast<std::size_t>(paths.size()));
            const bool prefix = requests[tag].prefix;
            QCOMPARE(r.prefix, prefix);
            if (i >= contents.size()) {
                QVERIFY(!r.ok);
                QVERIFY(!r.raised);
                if (i == contents.size()) {
                    QCOMPARE(QString::fromStdString(r.os_text),
                             QString("No such file or directory"));
                } else {
                    QVERIFY(!r.os_text.empty()); // refused at the open, or by the read
                }
                continue;
            }
            QVERIFY2(r.ok, r.os_text.c_str());
            const QByteArray& c = contents[i];
            QVERIFY2(r.digest == digest_of(prefix ? c.left(65536) : c),
                     qPrintable(QStringLiteral("%1 bytes, prefix %2").arg(c.size()).arg(prefix)));
            if (prefix) {
                // A file of just the prefix's size, listed longer, is read whole
                // all the same.
                QCOMPARE(r.reached_end, c.size() < 65536 || (c.size() == 65536 && hint >= 0));
            }
        }
        if (runs_here(Sha256Kernel::Avx2)) {
            LaneReader lanes(Sha256Kernel::Avx2, static_cast<std::size_t>(buffer));
            const auto [lanes_finished, by_lanes, lanes_twice] = read_all(lanes);
            QVERIFY(lanes_finished);
            QCOMPARE(by_lanes.size(), results.size());
            for (const auto& [tag, r] : by_lanes) {
                const LaneReader::Result& mine = results.at(tag);
                QCOMPARE(mine.ok, r.ok);
                QCOMPARE(mine.os_text, r.os_text);
                QCOMPARE(mine.code, r.code);
                QCOMPARE(mine.reached_end, r.reached_end);
                QVERIFY(mine.digest == r.digest);
            }
        }
    }

    void a_file_that_grows_while_read_ahead_is_read_as_it_was_or_as_it_is() {
        // A small file, then an 8 MiB one. The small one's outcome comes (on the
        // reading thread, between two blocks) while the large one is partway:
        // 2 MiB are added to the large file then. Its digest is that of what it
        // held when opened or of all it holds after, never of a mix, and a read
        // afterwards sees all of it.
        TempTree t;
        const QByteArray small = random_bytes(5000, 3);
        const QByteArray large = random_bytes(8 * MiB, 4);
        const QByteArray more = random_bytes(2 * MiB, 5);
        const QString small_path = t.write("small", small);
        const QString large_path = t.write("large", large);
        ReadAheadReader reader(4 * MiB);
        std::size_t given = 0;
        std::map<std::size_t, LaneReader::Result> results;
        bool grown = false;
        QVERIFY(reader.run(
            [&](LaneReader::Request& r) {
                if (given == 2) {
                    return false;
                }
                r.path = given == 0 ? small_path : large_path;
                r.size_hint = given == 0 ? small.size() : large.size();
                r.tag = given++;
                return true;
            },
            [&](LaneReader::Result&& r) {
                if (r.tag == 0 && !results.count(1)) {
                    QFile f(large_path);
                    QVERIFY(f.open(QIODevice::Append));
                    QCOMPARE(f.write(more), more.size());
                    grown = true;
                }
                results.emplace(r.tag, std::move(r));
            },
            nullptr, nullptr, nullptr));
        QVERIFY(grown);
        QCOMPARE(results.size(), std::size_t(2));
        QVERIFY(results.at(0).ok);
        QVERIFY(results.at(0).digest == digest_of(small));
        QVERIFY(results.at(1).ok);
        QVERIFY(results.at(1).digest == digest_of(large) ||
                results.at(1).digest == digest_of(large + more));
        bool asked = false;
        Digest again{};
        QVERIFY(reader.run(
            [&](LaneReader::Request& r) {
                if (asked) {
                    return false;
                }
                asked = true;
                r.path = large_path;
                r.size_hint = large.size(); // as listed before it grew
                r.tag = 9;
                return true;
            },
            [&](LaneReader::Result&& r) { again = r.digest; }, nullptr, nullptr, nullptr));
        QVERIFY(again == digest_of(large + more));
    }

    void a_stop_partway_ends_every_read_ahead_once_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<qint64>("buffer");
        QTest::newRow("single, two blocks") << Sha256Kernel::Single << 2 * MiB;
        QTest::newRow("single, sixteen blocks") << Sha256Kernel::Single << 16 * MiB;
        QTest::newRow("avx2, sixteen blocks") << Sha256Kernel::Avx2 << 16 * MiB;
    }
    void a_stop_partway_ends_every_read_ahead_once() {
        // Small files, then two 1 GiB ones (holes: no disk), then more small
        // ones. The stop comes from another thread once the first large one is
        // partway: every request taken is answered or stopped, once, within a few
        // blocks; the reader then reads on as new.
        QFETCH(Sha256Kernel, kernel);
        QFETCH(qint64, buffer);
        if (!runs_here(kernel) && kernel != Sha256Kernel::Single) {
            QSKIP("this processor cannot run the kernel");
        }
        TempTree t;
        QStringList paths;
        for (int i = 0; i < 5; ++i) {
            paths << t.write(QStringLiteral("small%1").arg(i), random_bytes(3000 + i, 20 + i));
        }
        paths << t.write_sparse("big0", qint64(1) << 30) << t.write_sparse("big1", qint64(1) << 30);
        for (int i = 0; i < 3; ++i) {
            paths << t.write(QStringLiteral("after%1").arg(i), random_bytes(100, 30 + i));
        }
        std::atomic<bool> stop{false};
        std::size_t given = 0;
        std::vector<std::size_t> answered;
        std::vector<std::size_t> stopped;
        const qint64 before = bytes_read_so_far();
        std::thread stopper([&] {
            while (bytes_read_so_far() - before < 8 * MiB) {
                std::this_thread::yield();
            }
            stop = true;
        });
        ReadAheadReader reader(static_cast<std::size_t>(buffer), kernel);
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
                QVERIFY(r.ok);
                answered.push_back(r.tag);
            },
            &stop, nullptr, &stopped);
        stopper.join();
        QVERIFY(!finished);
        std::vector<std::size_t> every = answered;
        every.insert(every.end(), stopped.begin(), stopped.end());
        std::sort(every.begin(), every.end());
        QVERIFY(std::adjacent_find(every.begin(), every.end()) == every.end());
        std::vector<std::size_t> taken(given);
        std::iota(taken.begin(), taken.end(), 0);
        QCOMPARE(every, taken);
        QVERIFY(std::find(stopped.begin(), stopped.end(), 5) != stopped.end());
        QCOMPARE(reader.busy(), 0);
        // Read on to the end, the two would have been 2 GiB.
        QVERIFY(bytes_read_so_far() - before < 64 * MiB);
        stop = false;
        const QByteArray content = random_bytes(3 * MiB + 1, 6);
        const QString again = t.write("again", content);
        bool asked = false;
        Digest got{};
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
