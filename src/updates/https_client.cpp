#include "updates/https_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

namespace mervak {

namespace {

// How often a waiting transfer asks whether it should stop.
constexpr int STOP_POLL_MS = 100;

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

    if (failure) {
        std::rethrow_exception(failure);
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

} // namespace mervak
