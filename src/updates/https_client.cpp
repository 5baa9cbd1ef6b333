#include "updates/https_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <memory>

namespace mervak {

namespace {

// How often a waiting transfer asks whether it should stop.
constexpr int STOP_POLL_MS = 100;

std::atomic<long long> g_headers_limit_ms{-1};

std::chrono::milliseconds headers_time_limit() {
    const long long set = g_headers_limit_ms.load();
    return set >= 0 ? std::chrono::milliseconds(set) : HTTPS_HEADERS_TIME_LIMIT;
}

int timeout_ms(std::chrono::milliseconds timeout) {
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, INT_MAX));
}

} // namespace

StreamEnd https_stream(const QUrl& url, std::chrono::milliseconds timeout,
                       const HttpsStreamHandlers& handlers) {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        throw HttpError(QStringLiteral("Only https addresses are fetched: ") +
                        url.toDisplayString());
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(HTTPS_MAX_REDIRECTS);
    request.setTransferTimeout(timeout_ms(timeout));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Backpressure: the socket is read no further ahead than one chunk.
    reply->setReadBufferSize(HTTPS_CHUNK_SIZE);

    QEventLoop loop;
    std::exception_ptr failure;
    bool ended = false;
    bool stopped = false;
    bool responded = false;
    int status = 0;

    const auto end = [&] {
        if (ended) {
            return;
        }
        ended = true;
        if (!reply->isFinished()) {
            reply->abort();
        }
        loop.quit();
    };
    // Nothing thrown by a handler may cross the event loop: it is kept and
    // thrown again once the transfer is closed.
    const auto guarded = [&](const auto& body) {
        try {
            body();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
            end();
        }
    };
    // True once the final answer is in and its body may be read.
    const auto respond = [&] {
        if (!responded) {
            const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!code.isValid()) {
                return false;
            }
            responded = true;
            status = code.toInt();
            if (handlers.on_response) {
                handlers.on_response(status);
            }
        }
        return status < 400;
    };
    const auto drain = [&] {
        while (!ended && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(HTTPS_CHUNK_SIZE);
            if (chunk.isEmpty()) {
                break;
            }
            if (handlers.on_chunk && !handlers.on_chunk(chunk)) {
                stopped = true;
                end();
            }
        }
    };

    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        guarded([&] {
            if (ended) {
                return;
            }
            if (respond()) {
                drain();
            } else if (responded) {
                end(); // an error status: its body is not ours to read
            }
        });
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] {
        guarded([&] {
            if (ended) {
                return;
            }
            if (respond() && reply->error() == QNetworkReply::NoError) {
                drain();
            }
            ended = true;
            loop.quit();
        });
    });
    // The headers' own clock: started as each request goes out (a redirect sends
    // another), stopped once the final answer's status is in.
    bool headers_too_slow = false;
    QTimer headers_clock;
    headers_clock.setSingleShot(true);
    headers_clock.setInterval(timeout_ms(headers_time_limit()));
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] {
        if (!responded && !ended) {
            headers_clock.start();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            headers_clock.stop();
        }
    });
    QObject::connect(&headers_clock, &QTimer::timeout, &loop, [&] {
        if (!responded && !ended) {
            headers_too_slow = true;
            end();
        }
    });
    QTimer poll;
    poll.setInterval(STOP_POLL_MS);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        guarded([&] {
            if (!ended && handlers.should_stop && handlers.should_stop()) {
                stopped = true;
                end();
            }
        });
    });
    poll.start();

    if (!ended) {
        loop.exec();
    }
    poll.stop();
    headers_clock.stop();

    if (failure) {
        std::rethrow_exception(failure);
    }
    if (headers_too_slow) {
        throw HttpError(QStringLiteral("The answer's headers from %1 did not end within %2 ms")
                            .arg(url.toDisplayString())
                            .arg(headers_clock.interval()));
    }
    if (responded && status >= 400) {
        throw HttpError(
            QStringLiteral("The server answered %1 for %2").arg(status).arg(url.toDisplayString()),
            status);
    }
    if (stopped) {
        return StreamEnd::Stopped;
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw HttpError(reply->errorString(), status);
    }
    return StreamEnd::Complete;
}

QByteArray https_get(const QUrl& url, std::chrono::milliseconds timeout, qsizetype max_bytes) {
    QByteArray body;
    HttpsStreamHandlers handlers;
    handlers.on_chunk = [&](QByteArrayView chunk) {
        // Counted as it streams: what a server sends is never held beyond the cap.
        if (chunk.size() > max_bytes - body.size()) {
            throw HttpError(QStringLiteral("The answer from %1 is larger than %2 bytes")
                                .arg(url.toDisplayString())
                                .arg(max_bytes));
        }
        body.append(chunk);
        return true;
    };
    https_stream(url, timeout, handlers);
    return body;
}

void set_https_headers_time_limit_for_testing(std::optional<std::chrono::milliseconds> limit) {
    g_headers_limit_ms.store(limit ? limit->count() : -1);
}

} // namespace mervak
