#pragma once

// One HTTPS GET at a time through libcurl, run on the calling thread (an update
// worker's). The server's certificate is always checked; the request and every
// redirect are https only; what the server sends is capped in bytes (headers,
// the whole exchange) as well as in time, so that no answer can grow the
// process beyond a bound.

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
inline constexpr int HTTPS_MAX_REDIRECTS = 5;
// All header lines of one answer together (a single line is bounded below that
// by libcurl itself).
inline constexpr qint64 HTTPS_MAX_HEADER_BYTES = 65536;
// A transfer that averages less than this many bytes a second over
// HTTPS_LOW_SPEED_TIME ends: a server that trickles never holds a worker.
inline constexpr long HTTPS_LOW_SPEED_BYTES = 1024;
inline constexpr std::chrono::seconds HTTPS_LOW_SPEED_TIME{30};

// Any failure of the exchange itself: connection, name look-up, TLS or
// certificate, time-out, redirects, a final status from 400 to 599, a broken
// body, an answer past its byte caps.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString& text, int status = 0)
        : std::runtime_error(text.toStdString()), status_(status) {}
    // The last status that came, else 0.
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
    // Asked while the transfer goes on and while it waits; true stops it.
    std::function<bool()> should_stop;
};

enum class StreamEnd { Complete, Stopped };

// GETs `url`; `timeout` bounds making the connection and each wait for data,
// not the whole exchange. `max_body_bytes` is the most body the caller will
// take: everything the server sends (headers, framing and body of every answer
// together) is capped a little above it, whatever the handlers do. Throws
// HttpError for the failures above. A failure a handler throws ends the
// transfer and passes on unchanged.
StreamEnd https_stream(const QUrl& url, std::chrono::milliseconds timeout, qint64 max_body_bytes,
                       const HttpsStreamHandlers& handlers);

// The whole body of a GET, with the same rules; a body that grows past
// `max_bytes` ends the transfer at once, as an HttpError.
QByteArray https_get(const QUrl& url, std::chrono::milliseconds timeout, qsizetype max_bytes);

// Test seams. The certificate authority (PEM) trusted instead of the system's;
// none: the system's again. Checks are never switched off.
void set_https_trusted_ca_for_testing(std::optional<QByteArray> pem);
// Another low-speed limit (none: HTTPS_LOW_SPEED_BYTES over HTTPS_LOW_SPEED_TIME).
void set_https_low_speed_for_testing(std::optional<std::pair<long, std::chrono::seconds>> limit);

} // namespace mervak
