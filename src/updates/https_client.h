#pragma once

// One HTTPS GET at a time, run on the calling thread (an update worker's) with
// an event loop of its own. The server's certificate is always checked against
// the trust of Qt's default TLS configuration; redirects are followed but never
// from https to http; only https addresses are fetched.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace mervak {

// Largest piece of a body handed on at a time.
inline constexpr qsizetype HTTPS_CHUNK_SIZE = 65536;
inline constexpr int HTTPS_MAX_REDIRECTS = 10;
// Once a request is sent, its answer's headers must be in within this time,
// whatever the time-out: Qt Network sets no bound on their size and holds them
// whole, so a server that sends headers without end would otherwise grow the
// process for as long as it sends.
inline constexpr std::chrono::milliseconds HTTPS_HEADERS_TIME_LIMIT{3000};

// Any failure of the exchange itself: connection, name look-up, TLS or
// certificate, time-out, redirects, a final status from 400 to 599, a broken body.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString& text, int status = 0)
        : std::runtime_error(text.toStdString()), status_(status) {}
    // The final status when an answer came, else 0.
    int status() const { return status_; }

private:
    int status_;
};

struct HttpsStreamHandlers {
    // Once, when the final answer's headers are in and before any body byte; it
    // comes also for an error status, before that status ends the transfer.
    std::function<void(int status)> on_response;
    // Each body piece, in order, at most HTTPS_CHUNK_SIZE bytes; false stops.
    std::function<bool(QByteArrayView chunk)> on_chunk;
    // Asked while waiting for data; true stops the transfer.
    std::function<bool()> should_stop;
};

enum class StreamEnd { Complete, Stopped };

// GETs `url`; `timeout` bounds making the connection and each wait for data,
// not the whole exchange, and the answer's headers must come within
// HTTPS_HEADERS_TIME_LIMIT of each request sent. Throws HttpError for the
// failures above. A failure a
// handler throws ends the transfer and passes on unchanged.
StreamEnd https_stream(const QUrl& url, std::chrono::milliseconds timeout,
                       const HttpsStreamHandlers& handlers);

// The whole body of a GET, with the same rules; a body that grows past
// `max_bytes` ends the transfer at once, as an HttpError.
QByteArray https_get(const QUrl& url, std::chrono::milliseconds timeout, qsizetype max_bytes);

// Test seam: another headers time limit (none: HTTPS_HEADERS_TIME_LIMIT again).
void set_https_headers_time_limit_for_testing(std::optional<std::chrono::milliseconds> limit);

} // namespace mervak
