#include "data_types/hashing_pipeline.h"
#include "platform/storage_kind.h"
#include "support/fixtures.h"
#include "support/refused_memory.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace mervak;
using namespace mervak::test;

Q_DECLARE_METATYPE(mervak::Sha256Kernel)

namespace {

using Tier = HashingPipeline::Tier;

QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray bytes_of(const Digest& d) {
    return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
}

QByteArray pattern(qint64 size, int seed) {
    QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>(seed * 31 + (i * 7) % 251);
    }
    return b;
}

// Files of every kind of read: empty, small (one read), around the prefix size,
// a few blocks long, past the prefix tier.
struct Corpus {
    TempTree tree;
    std::vector<std::unique_ptr<File>> files;
    std::vector<QByteArray> contents;

    Corpus() {
        const qint64 sizes[] = {0,
                                1,
                                4096,
                                PREFIX_HASH_SIZE - 1,
                                PREFIX_HASH_SIZE,
                                PREFIX_HASH_SIZE + 1,
                                300000,
                                qint64(CHUNK_SIZE),
                                qint64(CHUNK_SIZE) + 1,
                                3 * qint64(CHUNK_SIZE) + 17};
        int seed = 0;
        for (int copy = 0; copy < 4; ++copy) {
            for (qint64 size : sizes) {
                const QByteArray content = pattern(size, ++seed);
                const QString path =
                    tree.write(QStringLiteral("f%1-%2").arg(copy).arg(size), content);
                files.push_back(std::make_unique<File>(path));
                contents.push_back(content);
            }
        }
    }
};

void force(Sha256Kernel kernel) {
    set_fingerprint_kernel_for_testing(kernel);
}

} // namespace

class TestHashingPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() {
        set_fingerprint_kernel_for_testing(std::nullopt);
        platform::set_storage_kind_for_testing({});
    }

    void every_outcome_is_the_files_sha256_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("readers");
        for (Sha256Kernel k : {Sha256Kernel::Single, Sha256Kernel::Avx2, Sha256Kernel::Avx512}) {
            const QByteArray name = sha256_kernel_name(k);
            QTest::newRow(name + ", the caller alone") << k << 0;
            QTest::newRow(name + ", one reader") << k << 1;
            QTest::newRow(name + ", four readers") << k << 4;
        }
    }
    void every_outcome_is_the_files_sha256() {
        // Whoever reads what, every outcome taken in the caller's order is the
        // file's own fingerprint, for a prefix read and a whole read alike.
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, readers);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        force(kernel);
        Corpus c;
        const Sha256Kernel used = fingerprint_kernel();
        HashingPipeline reads(2 * c.files.size(), nullptr, used);
        for (const auto& f : c.files) {
            reads.add(f.get(), Tier::Content, false);
        }
        reads.start(readers);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const HashingPipeline::Outcome out = reads.take(i);
            QVERIFY2(out.ok, out.os_text.c_str());
            QCOMPARE(reads.file_of(i), c.files[i].get());
            QCOMPARE(bytes_of(c.files[i]->content_digest()), sha(c.contents[i]));
        }
        // A probe of the large ones afterwards, as a grouping adds its survivors:
        // the first 64 KiB, served or read.
        std::vector<std::size_t> probes;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            if (c.contents[i].size() > PREFIX_HASH_SIZE) {
                probes.push_back(reads.add(c.files[i].get(), Tier::Prefix, true));
            }
        }
        std::size_t k = 0;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            if (c.contents[i].size() > PREFIX_HASH_SIZE) {
                QVERIFY(reads.take(probes[k++]).ok);
                QCOMPARE(bytes_of(c.files[i]->prefix_digest()),
                         sha(c.contents[i].left(PREFIX_HASH_SIZE)));
            }
        }
    }

    void a_failed_read_gives_the_systems_text_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::newRow("single") << Sha256Kernel::Single;
        QTest::newRow("avx2") << Sha256Kernel::Avx2;
    }
    void a_failed_read_gives_the_systems_text() {
        QFETCH(Sha256Kernel, kernel);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        force(kernel);
        TempTree t;
        File kept(t.write("kept", pattern(5000, 1)));
        File gone(t.write("gone", pattern(5000, 2)));
        File after(t.write("after", pattern(5000, 3)));
        QVERIFY(QFile::remove(t.path("gone")));
        HashingPipeline reads(3, nullptr, fingerprint_kernel());
        reads.add(&kept, Tier::Content, false);
        reads.add(&gone, Tier::Content, false);
        reads.add(&after, Tier::Content, false);
        reads.start(2);
        QVERIFY(reads.take(0).ok);
        const HashingPipeline::Outcome failed = reads.take(1);
        QVERIFY(!failed.ok);
        QVERIFY(!failed.stopped);
        QVERIFY(!failed.os_text.empty());
        QVERIFY(!gone.has_content_digest());
        QVERIFY(reads.take(2).ok);
        QCOMPARE(bytes_of(after.content_digest()), sha(pattern(5000, 3)));
    }

    void one_record_twice_is_read_by_one_thread_at_a_time() {
        // The same record in two reads of one tier: the later one is the caller's,
        // so no two threads fill one record's cache together.
        force(Sha256Kernel::Single);
        TempTree t;
        std::vector<std::unique_ptr<File>> files;
        for (int i = 0; i < 40; ++i) {
            files.push_back(
                std::make_unique<File>(t.write(QStringLiteral("f%1").arg(i), pattern(20000, i))));
        }
        std::vector<File*> order;
        for (int round = 0; round < 3; ++round) {
            for (auto& f : files) {
                order.push_back(f.get());
            }
        }
        std::unordered_set<const File*> repeated;
        for (auto& f : files) {
            repeated.insert(f.get());
        }
        HashingPipeline reads(order.size(), nullptr, fingerprint_kernel());
        reads.set_repeated(std::move(repeated));
        for (File* f : order) {
            reads.add(f, Tier::Content, false);
        }
        reads.start(4);
        for (std::size_t i = 0; i < order.size(); ++i) {
            QVERIFY(reads.take(i).ok);
        }
        for (int i = 0; i < 40; ++i) {
            QCOMPARE(bytes_of(files[static_cast<std::size_t>(i)]->content_digest()),
                     sha(pattern(20000, i)));
        }
    }

    void the_cancel_flag_stops_a_long_read_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("readers");
        QTest::newRow("single, the caller") << Sha256Kernel::Single << 0;
        QTest::newRow("single, readers") << Sha256Kernel::Single << 2;
        QTest::newRow("avx2, readers") << Sha256Kernel::Avx2 << 2;
    }
    void the_cancel_flag_stops_a_long_read() {
        // Two 4 GiB files (holes: no disk): a set flag ends the reads within a
        // block, and the outcome says stopped, not failed.
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, readers);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        force(kernel);
        TempTree t;
        File a(t.write_sparse("a", qint64(4) << 30));
        File b(t.write_sparse("b", qint64(4) << 30));
        std::atomic<bool> cancel{false};
        const qint64 before = bytes_read_so_far();
        HashingPipeline reads(2, &cancel, fingerprint_kernel());
        reads.add(&a, Tier::Content, false);
        reads.add(&b, Tier::Content, false);
        reads.start(readers);
        if (readers > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - before > qint64(16 * CHUNK_SIZE), 20000);
            cancel = true;
        } else {
            cancel = true; // the caller reads: it looks at the flag before each block
        }
        QVERIFY(reads.take(0).stopped);
        QVERIFY(!a.has_content_digest());
        QVERIFY(bytes_read_so_far() - before < qint64(1) << 30);
    }

    void memory_refused_to_the_readers_ends_the_reads_plainly_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("readers");
        QTest::newRow("single, one reader") << Sha256Kernel::Single << 1;
        QTest::newRow("single, four readers") << Sha256Kernel::Single << 4;
        QTest::newRow("avx2, one reader") << Sha256Kernel::Avx2 << 1;
        QTest::newRow("avx2, four readers") << Sha256Kernel::Avx2 << 4;
    }
    void memory_refused_to_the_readers_ends_the_reads_plainly() {
        // The readers start and find no memory for anything (their lanes, their
        // buffers, the words of their failure); then neither does the caller.
        // Every read ends in a failure that says memory ran out, the process
        // goes on, and with memory back every file reads as it is.
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, readers);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        force(kernel);
        Corpus c;
        std::vector<int> outcomes(c.files.size(), -1); // made before memory is refused
        {
            HashingPipeline reads(c.files.size(), nullptr, fingerprint_kernel());
            for (const auto& f : c.files) {
                reads.add(f.get(), Tier::Content, false);
            }
            {
                RefusedMemory elsewhere(RefusedMemory::Where::Elsewhere);
                reads.start(readers);
                RefusedMemory everywhere(RefusedMemory::Where::Everywhere);
                for (std::size_t i = 0; i < c.files.size(); ++i) {
                    try {
                        outcomes[i] = reads.take(i).ok ? 0 : 1;
                    } catch (const std::bad_alloc&) {
                        outcomes[i] = 2;
                    } catch (const std::runtime_error& e) {
                        outcomes[i] = std::strcmp(e.what(), OUT_OF_MEMORY) == 0 ? 3 : 4;
                    }
                }
            }
        }
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            QVERIFY2(outcomes[i] == 2 || outcomes[i] == 3,
                     qPrintable(QString::number(outcomes[i])));
        }
        HashingPipeline again(c.files.size(), nullptr, fingerprint_kernel());
        for (const auto& f : c.files) {
            again.add(f.get(), Tier::Content, false);
        }
        again.start(readers);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            QVERIFY(again.take(i).ok);
            QCOMPARE(bytes_of(c.files[i]->content_digest()), sha(c.contents[i]));
        }
    }

    void the_caller_reads_small_free_reads_while_a_reader_holds_its_read_data() {
        QTest::addColumn<bool>("large_next");
        QTest::newRow("small reads next: read meanwhile") << false;
        QTest::newRow("a large read next: left to a reader") << true;
    }
    void the_caller_reads_small_free_reads_while_a_reader_holds_its_read() {
        // One reader takes a long read (a 1 GiB hole); the calling thread, waiting
        // for its outcome, reads the small free reads after it rather than sleep,
        // but leaves a large one, however long it would wait, to a reader.
        QFETCH(bool, large_next);
        force(Sha256Kernel::Single);
        // The common readers' way: a disk that seeks has a reader of its own.
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::SolidState; });
        TempTree t;
        File hole(t.write_sparse("hole", qint64(1) << 30));
        std::vector<std::unique_ptr<File>> rest;
        qint64 small_bytes = 0;
        if (large_next) {
            rest.push_back(std::make_unique<File>(t.write("large", pattern(3 * CHUNK_SIZE, 99))));
        }
        for (int i = 0; i < 12; ++i) {
            rest.push_back(std::make_unique<File>(
                t.write(QStringLiteral("small%1").arg(i), pattern(20000 + i, i))));
            small_bytes += 20000 + i;
        }
        const qint64 before = bytes_read_so_far();
        HashingPipeline reads(1 + rest.size(), nullptr, fingerprint_kernel());
        reads.add(&hole, Tier::Content, false);
        for (const auto& f : rest) {
            reads.add(f.get(), Tier::Content, false);
        }
        reads.start(1);
        // The reader has the hole once bytes are read (the caller has read nothing).
        QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - before > qint64(CHUNK_SIZE), 20000);
        qint64 read_while_waiting = -1;
        bool hole_ok = false;
        std::thread caller([&] {
            const qint64 start = bytes_read_by_this_thread();
            hole_ok = reads.take(0).ok;
            const qint64 end = bytes_read_by_this_thread();
            if (start >= 0 && end >= 0) {
                read_while_waiting = end - start;
            }
        });
        caller.join();
        if (read_while_waiting < 0) {
            QSKIP("the system does not count a thread's reads");
        }
        QVERIFY(hole_ok);
        if (large_next) {
            QVERIFY2(read_while_waiting < qint64(CHUNK_SIZE),
                     QByteArray::number(read_while_waiting).constData());
        } else {
            QVERIFY2(read_while_waiting >= small_bytes,
                     QByteArray::number(read_while_waiting).constData());
        }
        for (std::size_t i = 0; i < rest.size(); ++i) {
            QVERIFY(reads.take(1 + i).ok);
        }
        std::size_t k = large_next ? 1 : 0;
        for (int i = 0; i < 12; ++i, ++k) {
            QCOMPARE(bytes_of(rest[k]->content_digest()), sha(pattern(20000 + i, i)));
        }
    }

    void where_readers_hash_in_lanes_the_caller_reads_none_of_their_reads_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::newRow("avx512") << Sha256Kernel::Avx512;
        QTest::newRow("avx2") << Sha256Kernel::Avx2;
    }
    void where_readers_hash_in_lanes_the_caller_reads_none_of_their_reads() {
        // The reader holds a large read that goes alone (a hole, most of all the
        // bytes), so the small one after it is still free when the calling thread
        // asks for it: it waits for the lanes rather than hash it as one stream.
        QFETCH(Sha256Kernel, kernel);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        force(kernel);
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::SolidState; });
        TempTree t;
        File hole(t.write_sparse("hole", qint64(64) << 20));
        const QByteArray content = pattern(300000, 5);
        File small(t.write("small", content));
        const Sha256Kernel used = fingerprint_kernel();
        QCOMPARE(used, kernel);
        const qint64 before = bytes_read_so_far();
        HashingPipeline reads(2, nullptr, used);
        reads.add(&hole, Tier::Content, false);
        reads.add(&small, Tier::Content, false);
        reads.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - before > qint64(CHUNK_SIZE), 20000);
        qint64 read_here = -1;
        bool small_ok = false;
        std::thread caller([&] {
            const qint64 start = bytes_read_by_this_thread();
            small_ok = reads.take(1).ok;
            const qint64 end = bytes_read_by_this_thread();
            if (start >= 0 && end >= 0) {
                read_here = end - start;
            }
        });
        caller.join();
        if (read_here < 0) {
            QSKIP("the system does not count a thread's reads");
        }
        QVERIFY(small_ok);
        // (The count's own reading of the thread's figures is all it read.)
        QVERIFY2(read_here < content.size(), QByteArray::number(read_here).constData());
        QCOMPARE(bytes_of(small.content_digest()), sha(content));
        QVERIFY(reads.take(0).ok);
        QCOMPARE(bytes_of(hole.content_digest()), sha(QByteArray(qsizetype(64) << 20, '\0')));
    }

    void a_cancel_while_the_caller_waits_for_the_lanes_ends_its_wait_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::newRow("avx512") << Sha256Kernel::Avx512;
        QTest::newRow("avx2") << Sha256Kernel::Avx2;
    }
    void a_cancel_while_the_caller_waits_for_the_lanes_ends_its_wait() {
        // The calling thread waits for a free read it leaves to the lanes; the run
        // is cancelled and the lane reader ends: the wait ends too, with the read
        // stopped (or read), never left waiting for a reader that is gone.
        QFETCH(Sha256Kernel, kernel);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        force(kernel);
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::SolidState; });
        TempTree t;
        File hole(t.write_sparse("hole", qint64(1) << 30));
        File small(t.write("small", pattern(300000, 6)));
        std::atomic<bool> cancel{false};
        const qint64 before = bytes_read_so_far();
        HashingPipeline reads(2, &cancel, fingerprint_kernel());
        reads.add(&hole, Tier::Content, false);
        reads.add(&small, Tier::Content, false);
        reads.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - before > qint64(CHUNK_SIZE), 20000);
        QVERIFY(reads.waits(1));
        std::atomic<bool> returned{false};
        HashingPipeline::Outcome small_out;
        std::thread caller([&] {
            small_out = reads.take(1);
            returned = true;
        });
        // The reader reads on meanwhile; the caller is waiting by then.
        const qint64 mark = bytes_read_so_far();
        QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - mark > qint64(4 * CHUNK_SIZE), 20000);
        cancel = true;
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 20000);
        caller.join();
        QVERIFY(small_out.stopped || small_out.ok);
        QVERIFY(reads.take(0).stopped);
    }

    void readers_data() {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("reads");
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("expected");
        QTest::newRow("one read: the caller") << 4 << 1 << Sha256Kernel::Single << 0;
        QTest::newRow("one thread asked") << 1 << 100 << Sha256Kernel::Single << 0;
        QTest::newRow("as asked") << 4 << 100 << Sha256Kernel::Single << 4;
        QTest::newRow("no more than reads") << 8 << 3 << Sha256Kernel::Single << 3;
        QTest::newRow("lanes, as asked") << 6 << 100 << Sha256Kernel::Avx512 << 6;
        QTest::newRow("at most sixteen") << 64 << 1000 << Sha256Kernel::Single << 16;
    }
    void readers() {
        QFETCH(int, asked);
        QFETCH(int, reads);
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, expected);
        for (const std::uint64_t each : {std::uint64_t(4096), std::uint64_t(8) << 20}) {
            QCOMPARE(HashingPipeline::readers_for(asked, static_cast<std::size_t>(reads), kernel,
                                                  each * static_cast<std::uint64_t>(reads)),
                     expected);
        }
    }

    void automatic_readers_follow_the_reads_sizes() {
        // Large reads in lanes: half the processors, the hashing's share; small
        // ones: a reader per processor, their opening's (at most eight each way).
        const int processors = QThread::idealThreadCount();
        if (processors < 4) {
            QSKIP("needs four processors or more");
        }
        const std::size_t reads = 1000;
        const int small =
            HashingPipeline::readers_for(0, reads, Sha256Kernel::Avx512, reads * 4096);
        const int large =
            HashingPipeline::readers_for(0, reads, Sha256Kernel::Avx512, reads * (8u << 20));
        QCOMPARE(small, std::min(processors, 8));
        QCOMPARE(large, std::clamp(processors / 2, 2, 8));
        QCOMPARE(HashingPipeline::readers_for(0, reads, Sha256Kernel::Single, reads * 4096),
                 std::min(processors, 16));
    }
};

QTEST_GUILESS_MAIN(TestHashingPipeline)
#include "test_hashing_pipeline.moc"
