#include "support/https_server.h"
#include "updates/https_client.h"
#include "updates/manifest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace mervak;
using namespace mervak::test;

namespace {

constexpr qint64 ENDLESS = 4LL * 1024 * 1048576;
constexpr qint64 PEAK_LIMIT_KB = 150 * 1024;

// Starts the process's peak resident size afresh, so that each case measures
// only what it itself made the process hold.
void reset_peak_memory() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    QVERIFY(refs.open(QIODevice::WriteOnly));
    QVERIFY(refs.write("5") == 1);
}

// VmHWM: the peak resident size since the last reset, in KiB.
qint64 peak_memory_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

struct Outcome {
    bool complete = false;
    bool stopped = false;
    QString error; // the HttpError's text
    int status = 0;
    qint64 body_bytes = 0;
    qint64 elapsed_ms = 0;
};

Outcome fetch(const QUrl& url, qint64 max_body, std::chrono::milliseconds timeout,
              std::function<bool()> should_stop = {}) {
    Outcome out;
    HttpsStreamHandlers handlers;
    handlers.on_chunk = [&](QByteArrayView chunk) {
        out.body_bytes += chunk.size();
        return true;
    };
    handlers.should_stop = std::move(should_stop);
    QElapsedTimer clock;
    clock.start();
    try {
        const StreamEnd end = https_stream(url, timeout, max_body, handlers);
        out.complete = end == StreamEnd::Complete;
        out.stopped = end == StreamEnd::Stopped;
    } catch (const HttpError& e) {
        out.error = QString::fromUtf8(e.what());
        out.status = e.status();
    }
    out.elapsed_ms = clock.elapsed();
    return out;
}

} // namespace

class TestHttpsClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { trust_test_ca(); }

    // A server that never ends a line (a header, a chunk size) is cut off by the
    // byte caps, long before the time-out, and the process stays small.
    void endless_answers_stay_small_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("piece");
        QTest::newRow("one header line without end")
            << QByteArray("X-Padding: ") << QByteArray("a");
        QTest::newRow("header lines without end")
            << QByteArray() << QByteArray("X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
        QTest::newRow("chunk-size line of zeros without end")
            << QByteArray("Transfer-Encoding: chunked\r\n\r\n") << QByteArray("0");
        QTest::newRow("chunk-size line without end after its size")
            << QByteArray("Transfer-Encoding: chunked\r\n\r\n1;") << QByteArray("a");
    }
    void endless_answers_stay_small() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, piece);
        HttpsServer server;
        HttpsServer::Response r;
        r.raw_size = ENDLESS;
        r.raw_head = head;
        r.raw_piece = piece;
        server.serve("/endless", r);
        reset_peak_memory();
        const Outcome o =
            fetch(server.url("/endless"), MANIFEST_MAX_BYTES, std::chrono::minutes(1));
        const qint64 peak = peak_memory_kb();
        qInfo("%s: peak %lld KiB, %lld bytes sent, %lld ms", QTest::currentDataTag(), peak,
              server.bytes_streamed("/endless"), o.elapsed_ms);
        QVERIFY2(!o.error.isEmpty(), "an endless answer was taken as complete");
        QCOMPARE(o.body_bytes, qint64(0));
        QVERIFY2(peak > 0 && peak < PEAK_LIMIT_KB, qPrintable(QString::number(peak)));
        QVERIFY2(server.bytes_streamed("/endless") < 16 * 1048576,
                 qPrintable(QString::number(server.bytes_streamed("/endless"))));
        QVERIFY2(!o.error.startsWith("Nothing came from "), qPrintable(o.error));
    }

    // Whatever the handler takes, the exchange as a whole is capped a little
    // above the body the caller asked for.
    void a_body_past_the_cap_ends_the_exchange() {
        HttpsServer server;
        HttpsServer::Response r;
        r.streamed_size = 256LL * 1048576;
        server.serve("/huge", r);
        reset_peak_memory();
        const Outcome o = fetch(server.url("/huge"), 1048576, std::chrono::minutes(1));
        QVERIFY2(o.error.contains(QStringLiteral("sent more than")), qPrintable(o.error));
        QVERIFY(o.body_bytes > 1048576);
        QVERIFY(o.body_bytes < 4 * 1048576);
        QVERIFY(peak_memory_kb() < PEAK_LIMIT_KB);
    }

    void redirects_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("followed");
        QTest::newRow("one") << 1 << true;
        QTest::newRow("five") << HTTPS_MAX_REDIRECTS << true;
        QTest::newRow("six") << HTTPS_MAX_REDIRECTS + 1 << false;
    }
    void redirects() {
        QFETCH(int, hops);
        QFETCH(bool, followed);
        HttpsServer server;
        for (int i = 0; i < hops; ++i) {
            const QString next =
                i + 1 < hops ? QStringLiteral("/hop%1").arg(i + 1) : QStringLiteral("/end");
            server.serve(QStringLiteral("/hop%1").arg(i),
                         HttpsServer::Response::redirect(server.url(next).toEncoded()));
        }
        server.serve("/end", HttpsServer::Response::ok("arrived"));
        const Outcome o = fetch(server.url("/hop0"), 1000, std::chrono::seconds(15));
        QCOMPARE(o.complete, followed);
        QCOMPARE(server.hits("/end"), followed ? 1 : 0);
        if (!followed) {
            QCOMPARE(o.status, 302);
            QCOMPARE(server.hits(QStringLiteral("/hop%1").arg(hops - 1)), 1);
        }
    }

    // Neither the request nor any redirect leaves https, also on a later hop.
    void a_redirect_to_http_is_refused() {
        HttpsServer server;
        HttpsServer plain(HttpsServer::Security::Plain);
        plain.serve("/m", HttpsServer::Response::ok("plain"));
        server.serve("/first", HttpsServer::Response::redirect(server.url("/second").toEncoded()));
        server.serve("/second", HttpsServer::Response::redirect(plain.url("/m").toEncoded()));
        const Outcome o = fetch(server.url("/first"), 1000, std::chrono::seconds(15));
        QVERIFY(!o.error.isEmpty());
        QCOMPARE(o.status, 302);
        QCOMPARE(plain.hits("/m"), 0);
        QCOMPARE(fetch(plain.url("/m"), 1000, std::chrono::seconds(15)).error.isEmpty(), false);
        QCOMPARE(plain.hits("/m"), 0);
    }

    // Bytes that keep coming, too slowly to matter, never hold the transfer for
    // as long as the server likes: the time-out never fires, the low-speed
    // limit does.
    void a_trickling_server_is_ended_by_the_low_speed_limit() {
        set_https_low_speed_for_testing(std::pair{1000L, std::chrono::seconds(1)});
        HttpsServer server;
        HttpsServer::Response r = HttpsServer::Response::ok(QByteArray(100000, 'x'));
        r.trickle_ms = 20;
        server.serve("/slow", r);
        const Outcome o = fetch(server.url("/slow"), 100000, std::chrono::seconds(15));
        set_https_low_speed_for_testing(std::nullopt);
        QVERIFY2(!o.error.isEmpty(), "the trickle was waited out");
        QVERIFY(o.body_bytes > 0);
        QVERIFY2(o.error.contains("too slow"), qPrintable(o.error)); // not the time-out
        QVERIFY(o.body_bytes < 100000);
    }

    // A cancel from another thread while the server is silent ends the transfer
    // at the next look, not at the time-out.
    void a_cancel_mid_transfer_ends_it_promptly() {
        HttpsServer server;
        HttpsServer::Response r = HttpsServer::Response::ok(QByteArray(500000, 'x'));
        r.stall_after = 70000;
        server.serve("/silent", r);

        std::mutex mutex;
        std::condition_variable seen;
        bool got_data = false;
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::unique_lock lock(mutex);
            seen.wait(lock, [&] { return got_data; });
            cancel = true;
        });
        HttpsStreamHandlers handlers;
        qint64 received = 0;
        handlers.on_chunk = [&](QByteArrayView chunk) {
            received += chunk.size();
            std::lock_guard lock(mutex);
            got_data = true;
            seen.notify_all();
            return true;
        };
        handlers.should_stop = [&] { return cancel.load(); };
        std::optional<StreamEnd> end;
        try {
            end = https_stream(server.url("/silent"), std::chrono::minutes(1), 500000, handlers);
        } catch (const HttpError&) {
        }
        const bool cancelled_first = cancel.load();
        {
            std::lock_guard lock(mutex);
            got_data = true; // lets the canceller go also when no data came
            seen.notify_all();
        }
        canceller.join();
        // Stopped, not the time-out's failure, and never more than the server
        // sent before its silence.
        QVERIFY(cancelled_first);
        QCOMPARE(end, std::optional(StreamEnd::Stopped));
        QVERIFY(received > 0 && received <= 70000);
    }
};

QTEST_GUILESS_MAIN(TestHttpsClient)
#include "test_https_client.moc"
