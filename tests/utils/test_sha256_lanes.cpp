/*
 * Compares digests from the multi-lane SHA-256 code with OpenSSL's for the same bytes, and checks
 * how the process picks its fingerprint kernel. A lane's state tells which call is due: Idle takes
 * start, Hungry takes feed, Busy is left to step, and Done takes finish, which makes it Idle
 * again. The kernel choice goes from processor features and the MERVAK_SHA256_LANES variable,
 * through a timing where needed, to a self-check against OpenSSL. Forced kernels and injected
 * faults outlive a single call, so cleanup() resets them.
 */
#include "utils/file_content_hash.h"
#include "utils/sha256_lanes.h"

#include "support/fixtures.h"

#include <QTest>

#include <openssl/sha.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

using namespace mervak;
using namespace mervak::test;

// Lets the test tables carry the enum as a column. The macro has to stand at global scope with the
// full name, because it specialises a Qt template there.
Q_DECLARE_METATYPE(mervak::Sha256Kernel)

namespace {

using Bytes = std::vector<std::uint8_t>;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run and a failing length can be reproduced.
Bytes random_message(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(gen());
    }
    return b;
}

// The reference answer: OpenSSL's one-shot call over the whole message, independent of lanes,
// pieces and kernel choice.
Digest openssl_digest(const Bytes& b) {
    Digest d;
    SHA256(b.data(), b.size(), d.data());
    return d;
}

constexpr std::size_t MiB = 1048576;

// Every length from 0 to 300, then the edges of blocks and of 1 MiB reads.
std::vector<Bytes> edge_messages() {
    std::vector<Bytes> out;
    // SHA-256 pads with at least 9 bytes to a multiple of 64, so 55 bytes fit one block and 56
    // need two. Lengths up to 300 cross that edge several times. Together with the four long
    // messages the list holds 305.
    for (std::size_t n = 0; n <= 300; ++n) {
        out.push_back(random_message(n, static_cast<unsigned>(n)));
    }
    for (std::size_t n : {MiB - 1, MiB, MiB + 1, 3 * MiB + 7}) {
        out.push_back(random_message(n, static_cast<unsigned>(n)));
    }
    return out;
}

// Each lane hashes its own queue of messages, in pieces of `piece` bytes (the
// whole message when 0); a lane that finishes takes its next message at once.
// Answers every lane's digests in queue order.
std::vector<std::vector<Digest>> hash_queues(Sha256Kernel kernel,
                                             const std::vector<std::vector<const Bytes*>>& queues,
                                             std::size_t piece, Sha256Lanes::OneStream one) {
    Sha256Lanes lanes(kernel, one);
    const int n = lanes.lanes();
    std::vector<std::vector<Digest>> out(static_cast<std::size_t>(n));
    std::vector<std::size_t> next(static_cast<std::size_t>(n), 0);
    std::vector<std::size_t> fed(static_cast<std::size_t>(n), 0);
    for (;;) {
        // The three checks run in this order so that one pass can take a lane from Done through
        // Idle to Hungry and feed it its next message. In another order a finished lane would miss
        // a step and sit empty while the others work.
        for (int i = 0; i < n; ++i) {
            const auto li = static_cast<std::size_t>(i);
            if (lanes.state(i) == Sha256Lanes::State::Done) {
                out[li].push_back(lanes.finish(i));
                ++next[li];
            }
            if (lanes.state(i) == Sha256Lanes::State::Idle && next[li] < queues[li].size()) {
                lanes.start(i);
                fed[li] = 0;
            }
            if (lanes.state(i) == Sha256Lanes::State::Hungry) {
                const Bytes& m = *queues[li][next[li]];
                const std::size_t left = m.size() - fed[li];
                const std::size_t give = piece == 0 ? left : std::min(piece, left);
                // The last argument marks the end of the message. It is already true with the
                // final bytes, so a message of exactly 1 MiB in 1 MiB pieces takes one feed, and
                // an empty message is fed zero bytes with the mark set.
                lanes.feed(i, m.data() + fed[li], give, fed[li] + give == m.size());
                fed[li] += give;
            }
        }
        // A false answer means there was nothing to hash, not that all is over: a lane may still
        // be Done with a digest to collect. The loop ends only when every lane is Idle, which
        // after the pass above also means that its queue is used up.
        if (!lanes.step()) {
            bool idle = true;
            for (int i = 0; i < n; ++i) {
                idle = idle && lanes.state(i) == Sha256Lanes::State::Idle;
            }
            if (idle) {
                return out;
            }
        }
    }
}

// A kernel run on a processor without its instructions would end the process, so tests ask this
// before they use one.
bool runs_here(Sha256Kernel kernel) {
    return cpu_runs(detected_cpu_features(), kernel);
}

} // namespace

class TestSha256Lanes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every row, also after a failed one. Without it, a faulty lane or a
    // forced kernel would carry over into the tests that follow.
    void cleanup() {
        set_sha256_lane_fault_for_testing(-1);
        set_fingerprint_kernel_for_testing(std::nullopt);
    }

    void digests_equal_openssl_in_every_lane_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<qint64>("piece");
        // How a lane with little company is hashed: OpenSSL from the lane's state,
        // or the plain one-stream code.
        QTest::addColumn<bool>("openssl");
        // The 4,099-byte pieces are 64 blocks and 3 bytes, so the leftover grows by 3 with each
        // piece and the joins fall at many places within a block.
        for (Sha256Kernel k : {Sha256Kernel::Avx512, Sha256Kernel::Avx2}) {
            const QByteArray name = sha256_kernel_name(k);
            QTest::newRow(name + ", whole messages") << k << qint64(0) << true;
            QTest::newRow(name + ", 1 MiB pieces") << k << qint64(MiB) << false;
            // Pieces that end inside a block: the block is completed from the next.
            QTest::newRow(name + ", 4,099-byte pieces") << k << qint64(4099) << true;
        }
    }
    void digests_equal_openssl_in_every_lane() {
        QFETCH(Sha256Kernel, kernel);
        QFETCH(qint64, piece);
        QFETCH(bool, openssl);
        if (!runs_here(kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        const std::vector<Bytes> messages = edge_messages();
        std::vector<Digest> expected;
        for (const Bytes& m : messages) {
            expected.push_back(openssl_digest(m));
        }
        // Every lane hashes every message, each lane starting elsewhere in the list:
        // lengths meet in every lane position, lanes finish at different times and
        // take their next message while the others are still busy.
        const int n = sha256_lane_count(kernel);
        std::vector<std::vector<const Bytes*>> queues(static_cast<std::size_t>(n));
        std::vector<std::vector<std::size_t>> which(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < messages.size(); ++k) {
                // Lane i starts 23 * i places into the list and wraps round: lane 1 begins with
                // message 23, and lane 14 with 322 % 305 = 17. As 23 and 305 share no factor, no
                // two lanes hold the same message at the same queue position.
                const std::size_t m = (k + static_cast<std::size_t>(i) * 23) % messages.size();
                queues[static_cast<std::size_t>(i)].push_back(&messages[m]);
                // Digests come back in queue order, so this records which message stands at each
                // place and finds its expected digest later.
                which[static_cast<std::size_t>(i)].push_back(m);
            }
        }
        const auto got = hash_queues(kernel, queues, static_cast<std::size_t>(piece),
                                     openssl ? openssl_sha256_blocks : nullptr);
        for (int i = 0; i < n; ++i) {
            const auto li = static_cast<std::size_t>(i);
            QCOMPARE(got[li].size(), messages.size());
            for (std::size_t k = 0; k < messages.size(); ++k) {
                const std::size_t m = which[li][k];
                // The message names the lane and the length, since a bare mismatch of digests
                // would not tell which edge failed.
                QVERIFY2(
                    got[li][k] == expected[m],
                    qPrintable(QStringLiteral("lane %1, %2 bytes").arg(i).arg(messages[m].size())));
            }
        }
    }

    void a_finished_lane_takes_the_next_message_while_the_others_hash_on_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::newRow("avx512") << Sha256Kernel::Avx512;
        QTest::newRow("avx2") << Sha256Kernel::Avx2;
    }
    void a_finished_lane_takes_the_next_message_while_the_others_hash_on() {
        QFETCH(Sha256Kernel, kernel);
        if (!runs_here(kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        Sha256Lanes lanes(kernel, openssl_sha256_blocks);
        // More busy lanes than hashing one after the other would take.
        const int longs = lanes.few_lanes() + 1;
        // The lengths differ by 1000 bytes so that the long messages end one after another. Even
        // the shortest takes over 3000 blocks, against 2 for the 70-byte message and 79 for the
        // refill.
        std::vector<Bytes> long_ones;
        for (int i = 0; i < longs; ++i) {
            long_ones.push_back(random_message(200000 + 1000 * static_cast<std::size_t>(i),
                                               static_cast<unsigned>(10 + i)));
        }
        const Bytes short_one = random_message(70, 2);
        const Bytes refill = random_message(5000, 3);
        lanes.start(0);
        lanes.feed(0, short_one.data(), short_one.size(), true);
        for (int i = 0; i < longs; ++i) {
            lanes.start(1 + i);
            lanes.feed(1 + i, long_ones[static_cast<std::size_t>(i)].data(),
                       long_ones[static_cast<std::size_t>(i)].size(), true);
        }
        // One step has to return once the short message is through, not when all lanes are:
        // otherwise the freed lane could not be refilled while the rest go on.
        QVERIFY(lanes.step());
        // The short message is done first; the long ones are still under way.
        QCOMPARE(lanes.state(0), Sha256Lanes::State::Done);
        for (int i = 0; i < longs; ++i) {
            QCOMPARE(lanes.state(1 + i), Sha256Lanes::State::Busy);
        }
        QVERIFY(lanes.finish(0) == openssl_digest(short_one));
        QCOMPARE(lanes.state(0), Sha256Lanes::State::Idle);
        // The lane is reused in the middle of the others' work. Its new digest comes out right
        // only if start() clears what the first message left, and theirs only if the refill leaves
        // their state alone.
        lanes.start(0);
        lanes.feed(0, refill.data(), refill.size(), true);
        bool refill_done = false;
        int done = 0;
        // As the long messages finish, the number of busy lanes falls to few_lanes() and below, so
        // the last ones are completed one after the other from a state the lanes began. A finished
        // lane turns Idle, so none is counted twice.
        while (done < longs) {
            QVERIFY(lanes.step());
            if (lanes.state(0) == Sha256Lanes::State::Done) {
                QVERIFY(lanes.finish(0) == openssl_digest(refill));
                refill_done = true;
            }
            for (int i = 0; i < longs; ++i) {
                if (lanes.state(1 + i) == Sha256Lanes::State::Done) {
                    QVERIFY(lanes.finish(1 + i) ==
                            openssl_digest(long_ones[static_cast<std::size_t>(i)]));
                    ++done;
                }
            }
        }
        QVERIFY(refill_done);
        // With every lane Idle there is nothing left to hash, and step() says so.
        QVERIFY(!lanes.step());
    }

    // Where the processor has SHA extensions too, the lanes are only the
    // candidate: they are timed against OpenSSL first. A kernel forced is never
    // timed.
    void the_choice_follows_the_processor_and_the_variable_data() {
        QTest::addColumn<bool>("sha");
        QTest::addColumn<bool>("avx512");
        QTest::addColumn<bool>("avx2");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<bool>("warns");
        using K = Sha256Kernel;
        QTest::newRow("SHA extensions: the lanes, timed against OpenSSL")
            << true << true << true << "" << K::Avx512 << true << false;
        QTest::newRow("SHA extensions and AVX2: timed")
            << true << false << true << "" << K::Avx2 << true << false;
        // With no vector kernel to try there is only one candidate, so nothing is timed.
        QTest::newRow("SHA extensions alone: OpenSSL")
            << true << false << false << "" << K::Single << false << false;
        QTest::newRow("AVX-512, no SHA")
            << false << true << true << "" << K::Avx512 << false << false;
        QTest::newRow("AVX2 only") << false << false << true << "" << K::Avx2 << false << false;
        QTest::newRow("neither") << false << false << false << "" << K::Single << false << false;
        QTest::newRow("auto") << false << true << true << "auto" << K::Avx512 << false << false;
        QTest::newRow("auto with SHA")
            << true << true << true << "auto" << K::Avx512 << true << false;
        QTest::newRow("forced avx2") << true << true << true << "avx2" << K::Avx2 << false << false;
        QTest::newRow("forced avx512")
            << true << true << true << "avx512" << K::Avx512 << false << false;
        QTest::newRow("forced single")
            << true << true << true << "single" << K::Single << false << false;
        // A kernel the processor lacks is not used: the choice falls back to what the features
        // allow, here AVX2, and a warning is given.
        QTest::newRow("forced beyond the processor")
            << false << false << true << "avx512" << K::Avx2 << false << true;
        // An unknown name is treated like "auto", timing included, apart from the warning.
        QTest::newRow("no such kernel")
            << true << true << true << "sse9" << K::Avx512 << true << true;
    }
    void the_choice_follows_the_processor_and_the_variable() {
        QFETCH(bool, sha);
        QFETCH(bool, avx512);
        QFETCH(bool, avx2);
        QFETCH(QString, forced);
        QFETCH(Sha256Kernel, kernel);
        QFETCH(bool, timed);
        QFETCH(bool, warns);
        const CpuFeatures cpu{.avx2 = avx2, .avx512f = avx512, .sha = sha};
        std::string warning;
        // Starts as the opposite of the expected answer, so the check fails if the function leaves
        // the flag unwritten.
        bool to_time = !timed;
        const Sha256Kernel got =
            choose_sha256_kernel(cpu, forced.toStdString(), &warning, &to_time);
#if defined(__x86_64__)
        QCOMPARE(got, kernel);
        QCOMPARE(to_time, timed);
#else
        QCOMPARE(got, Sha256Kernel::Single); // no vector kernels in this build
        QVERIFY(!to_time);
#endif
        QCOMPARE(!warning.empty(), warns);
        if (warns) {
            // rfind with position 0 is a starts-with test: the warning has to open with the
            // variable and the value that was given.
            QVERIFY(warning.rfind("MERVAK_SHA256_LANES=" + forced.toStdString(), 0) == 0);
        }
    }

    // The faster of the two by their times; a tie keeps OpenSSL's stream.
    void the_faster_by_its_time_is_kept_data() {
        QTest::addColumn<qint64>("lanes_ns");
        QTest::addColumn<qint64>("single_ns");
        QTest::addColumn<Sha256Kernel>("kept");
        QTest::newRow("lanes faster") << qint64(20000) << qint64(40000) << Sha256Kernel::Avx512;
        QTest::newRow("OpenSSL faster") << qint64(40000) << qint64(20000) << Sha256Kernel::Single;
        QTest::newRow("a tie") << qint64(30000) << qint64(30000) << Sha256Kernel::Single;
    }
    void the_faster_by_its_time_is_kept() {
        QFETCH(qint64, lanes_ns);
        QFETCH(qint64, single_ns);
        QFETCH(Sha256Kernel, kept);
        QCOMPARE(faster_sha256_kernel(Sha256Kernel::Avx512, KernelTiming{lanes_ns, single_ns}),
                 kept);
    }

    // Here: where the choice is timed, the kernel kept is one of the two, the
    // times are real, and the same answer stands for the whole process.
    void this_machine_times_the_lanes_where_it_has_sha_extensions() {
        // A forced kernel is never timed, so there would be no log line with times to look for.
        if (std::getenv("MERVAK_SHA256_LANES")) {
            QSKIP("a kernel is forced for this run");
        }
        bool timed = false;
        const Sha256Kernel candidate = chosen_sha256_kernel(nullptr, &timed);
        if (!timed) {
            QSKIP("this processor's choice needs no timing");
        }
        // This is a measurement of its own, apart from the one fingerprint_kernel() makes. Two
        // runs may differ, so the test asks only that the times are positive and that the kernel
        // kept is one of the two.
        const KernelTiming timing = time_sha256_kernels(candidate);
        QVERIFY(timing.lanes_ns > 0);
        QVERIFY(timing.single_ns > 0);
        // The capture has to begin before fingerprint_kernel() is first called, because the times
        // are logged on that call and not on the next.
        LogCapture log;
        const Sha256Kernel kept = fingerprint_kernel();
        QVERIFY(kept == candidate || kept == Sha256Kernel::Single);
        QVERIFY(log.contains(QString("SHA-256: %1 lanes took").arg(sha256_kernel_name(candidate))));
        QCOMPARE(fingerprint_kernel(), kept);
        // Still one line after the second call: the answer was remembered, not measured again.
        QCOMPARE(log.count("SHA-256: "), 1);
    }

    void the_self_check_passes_for_every_kernel_here() {
        for (Sha256Kernel k : {Sha256Kernel::Avx512, Sha256Kernel::Avx2}) {
            if (!runs_here(k)) {
                continue;
            }
            // An empty result means that all lanes agreed with OpenSSL; otherwise it holds the
            // number of a lane that did not.
            QCOMPARE(lane_disagreeing_with_openssl(k), std::nullopt);
            // Forcing the kernel passes over the choice and its timing, but not the self-check, as
            // the fault test below shows.
            set_fingerprint_kernel_for_testing(k);
            QCOMPARE(fingerprint_kernel(), k);
        }
    }

    void a_lane_that_differs_from_openssl_leaves_openssl_for_good_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("lane");
        QTest::newRow("avx512, first lane") << Sha256Kernel::Avx512 << 0;
        // The AVX-512 kernel has 16 lanes, numbered 0 to 15. The first and last are tried so that
        // a check which stops a lane short is noticed.
        QTest::newRow("avx512, last lane") << Sha256Kernel::Avx512 << 15;
        QTest::newRow("avx2, a middle lane") << Sha256Kernel::Avx2 << 5;
    }
    void a_lane_that_differs_from_openssl_leaves_openssl_for_good() {
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, lane);
        if (!runs_here(kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        set_sha256_lane_fault_for_testing(lane);
        // The check has to name the very lane that was made faulty, not just report that something
        // differs.
        QCOMPARE(lane_disagreeing_with_openssl(kernel), std::optional<int>(lane));
        // The fault has to be in place before fingerprint_kernel() is called, since that call runs
        // the check and settles the answer.
        set_fingerprint_kernel_for_testing(kernel);
        LogCapture log;
        QCOMPARE(fingerprint_kernel(), Sha256Kernel::Single);
        const QString warning =
            QStringLiteral("SHA-256 lanes (%1) gave a digest other than OpenSSL's in lane %2; "
                           "fingerprints use OpenSSL's single stream from now on")
                .arg(QLatin1String(sha256_kernel_name(kernel)))
                .arg(lane);
        QVERIFY(log.contains(warning));
        // Mended or not, the process stays with OpenSSL, and says so once.
        set_sha256_lane_fault_for_testing(-1);
        // The fault is gone, but the earlier verdict stands: a kernel that has once given a wrong
        // digest is not tried again, and the warning is not repeated.
        QCOMPARE(fingerprint_kernel(), Sha256Kernel::Single);
        QCOMPARE(log.messages().count(warning), 1);
    }
};

QTEST_GUILESS_MAIN(TestSha256Lanes)
#include "test_sha256_lanes.moc"
