/*
 * Fetches https addresses with libcurl and hands the answer to the caller's handlers piece by
 * piece. One call drives one transfer on the calling thread: libcurl's callbacks and the polling
 * loop share a Transfer, which records why the transfer must end. The callbacks only set flags or
 * keep an exception, and once the loop is over https_stream turns that record into a return value
 * or an HttpError. https_get is built on top of it and collects the body in memory under a size
 * cap.
 */
#include "updates/https_client.h"

#include <QMutex>
#include <QMutexLocker>

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>

namespace mervak {

namespace {

// How often a transfer that waits asks whether it should stop.
constexpr int STOP_POLL_MS = 100;

// Guards the two overrides below. https_stream copies both under the lock as it starts, so a
// change reaches only transfers begun later.
QMutex g_seams_mutex;
std::optional<QByteArray> g_trusted_ca;
std::optional<std::pair<long, std::chrono::seconds>> g_low_speed;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lower bound is 1 because libcurl reads a connect timeout of 0 as its own default, not as no
// wait; the upper bound matters where long has 32 bits. So 0 ms becomes 1 ms.
long clamp_ms(std::chrono::milliseconds ms) {
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, LONG_MAX));
}

struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// One transfer's state, shared by libcurl's callbacks on this thread.
struct Transfer {
    const HttpsStreamHandlers* handlers = nullptr;
    CURL* easy = nullptr;
    std::chrono::milliseconds timeout{0};
    qint64 raw_cap = 0;

    // An exception from a handler must not unwind through libcurl's C frames, so it is kept here
    // and rethrown after the loop.
    std::exception_ptr failure;
    bool stopped = false;
    bool responded = false;
    bool error_status = false;
    bool headers_too_large = false;
    bool too_much = false;
    bool timed_out = false;
    int status = 0;
    // The answer being read: its header bytes and whether it names a Location.
    qint64 header_bytes = 0;
    bool has_location = false;
    qint64 raw_bytes = 0;
    // Set at the start and moved on by on_debug with each header or body read. The timeout thus
    // limits the silence between bytes, not the length of the whole transfer.
    std::chrono::steady_clock::time_point last_data;

    bool ended() const {
        return failure || stopped || error_status || headers_too_large || too_much || timed_out;
    }

    // Gives 0 as long as no status line has been received.
    long response_code() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The handler hears of error statuses too, before error_status ends the transfer.
    void respond(int code) {
        responded = true;
        status = code;
        if (handlers->on_response) {
            handlers->on_response(status);
        }
        if (status >= 400) {
            error_status = true; // its body is not ours to read
        }
    }

    // The checks made between pieces of work: a stop asked for, a wait too long.
    void check() {
        // The first reason found stands: after it, the stop handler is not asked again.
        if (ended()) {
            return;
        }
        if (handlers->should_stop && handlers->should_stop()) {
            stopped = true;
            return;
        }
        if (std::chrono::steady_clock::now() - last_data > timeout) {
            timed_out = true;
        }
    }
};

// Gets one header line per call, for every answer in a redirect chain. Returning anything other
// than the line's length makes libcurl abort the transfer, which is how the 0 returns work.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        const QByteArrayView line(data, static_cast<qsizetype>(n));
        // A status line opens a new answer, so the header cap applies to each answer separately
        // and a Location from an earlier redirect is forgotten.
        if (line.startsWith("HTTP/")) {
            t->header_bytes = 0;
            t->has_location = false;
        }
        t->header_bytes += static_cast<qint64>(n);
        if (t->header_bytes > HTTPS_MAX_HEADER_BYTES) {
            t->headers_too_large = true;
            return 0;
        }
        if (line.size() >= 9 && line.first(9).toByteArray().toLower() == "location:") {
            t->has_location = true;
        }
        // The blank line closes the headers, and only now is it known whether this is the final
        // answer. A 100, or a 302 with a Location, is passed over; a 304, or a 302 without a
        // Location, is reported through respond().
        if (line == "\r\n" || line == "\n") {
            const long code = t->response_code();
            const bool interim = code < 200;
            const bool redirect = code >= 300 && code < 400 && t->has_location;
            if (!interim && !redirect) {
                t->respond(static_cast<int>(code));
                if (t->error_status) {
                    return 0;
                }
            }
        }
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        // Makes sure on_response comes before the first chunk even if the headers did not trigger
        // it.
        if (!t->responded) {
            t->respond(static_cast<int>(t->response_code()));
            if (t->error_status) {
                return 0;
            }
        }
        for (size_t at = 0; at < n;) {
            // No handler call gets more than HTTPS_CHUNK_SIZE bytes: a delivery of two and a half
            // chunks becomes three calls. Without an on_chunk handler the body is read and
            // dropped.
            const size_t piece = std::min(n - at, static_cast<size_t>(HTTPS_CHUNK_SIZE));
            if (t->handlers->on_chunk &&
                !t->handlers->on_chunk(QByteArrayView(data + at, static_cast<qsizetype>(piece)))) {
                t->stopped = true;
                return 0;
            }
            at += piece;
        }
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

// Sees every byte the server sent, headers and body framing included, once TLS
// is taken off: the cap on the whole exchange counts here.
int on_debug(CURL*, curl_infotype type, char*, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) {
        t->raw_bytes += static_cast<qint64>(n);
        t->last_data = std::chrono::steady_clock::now();
        // Only the flag is set, as this hook's return value cannot end a transfer; on_progress or
        // the loop's check acts on it.
        if (t->raw_bytes > t->raw_cap) {
            t->too_much = true;
        }
    }
    return 0;
}

// A non-zero return makes libcurl abort, so a stop or a timeout also takes effect while
// curl_multi_perform is still busy.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    try {
        t->check();
    } catch (...) {
        t->failure = std::current_exception();
    }
    return t->ended() ? 1 : 0;
}

// The display form leaves out a password held in the address, which keeps it out of error
// messages.
QString shown(const QUrl& url) {
    return url.toDisplayString();
}

} // namespace

// Returns Stopped when a handler asked for the end and Complete when the whole answer arrived;
// other endings throw. Exceptions from the handlers reach the caller unchanged. The handlers are
// used by pointer, but only until this call returns.
StreamEnd https_stream(const QUrl& url, std::chrono::milliseconds timeout, qint64 max_body_bytes,
                       const HttpsStreamHandlers& handlers) {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        throw HttpError(QStringLiteral("Only https addresses are fetched: ") + shown(url));
    }
    global_init();
    std::optional<QByteArray> trusted_ca;
    long low_speed_bytes = HTTPS_LOW_SPEED_BYTES;
    long low_speed_seconds = static_cast<long>(HTTPS_LOW_SPEED_TIME.count());
    {
        QMutexLocker lock(&g_seams_mutex);
        trusted_ca = g_trusted_ca;
        if (g_low_speed) {
            low_speed_bytes = g_low_speed->first;
            low_speed_seconds = static_cast<long>(g_low_speed->second.count());
        }
    }

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi) {
        throw HttpError(QStringLiteral("The HTTPS client could not start"));
    }
    Transfer t;
    t.handlers = &handlers;
    t.easy = easy.get();
    t.timeout = timeout;
    // A negative limit counts as 0. With a limit of 1000 the raw cap is 1000 + 250, plus the
    // header room for each allowed answer and one chunk.
    const qint64 body_cap = std::max<qint64>(0, max_body_bytes);
    // Room for every answer's headers and for chunk framing, and no more.
    t.raw_cap = body_cap + body_cap / 4 + (HTTPS_MAX_REDIRECTS + 1) * HTTPS_MAX_HEADER_BYTES +
                HTTPS_CHUNK_SIZE;
    t.last_data = std::chrono::steady_clock::now();

    char error_text[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toEncoded();
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are held to https as well, so an answer pointing to plain http fails instead of
    // being followed.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(HTTPS_MAX_REDIRECTS));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (trusted_ca) {
        // CURL_BLOB_COPY makes libcurl take its own copy, so the blob may go out of scope right
        // after the call.
        curl_blob blob{const_cast<char*>(trusted_ca->constData()),
                       static_cast<size_t>(trusted_ca->size()), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
#ifdef _WIN32
    else {
        // The machine's own certificate store, as every Windows program trusts.
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(timeout));
    // Ends a transfer that trickles: its bytes keep resetting last_data, so the silence timeout
    // would not catch it. It comes back as a libcurl error code.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, low_speed_seconds);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(HTTPS_CHUNK_SIZE));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Despite its name this switches progress calls on; without it on_progress would not run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // The debug hook is the one place that sees every received byte; nothing is
    // printed, the bytes are only counted.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &t);
    // libcurl calls the debug hook only in verbose mode, so the raw cap and last_data both depend
    // on this line.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    curl_multi_add_handle(multi.get(), h);
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            // A failure of the multi handle itself has no CURLcode, so this one stands in to reach
            // the error branch below.
            code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    code = msg->data.result;
                }
            }
            break;
        }
        try {
            t.check();
        } catch (...) {
            t.failure = std::current_exception();
        }
        if (t.ended()) {
            // Leaves code at CURLE_OK, so the flags, not the code, must tell how the transfer
            // ended.
            break;
        }
        // Wakes on network activity or after STOP_POLL_MS, so a silent server does not delay the
        // next check for long.
        curl_multi_poll(multi.get(), nullptr, 0, STOP_POLL_MS, nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    const int last_status = static_cast<int>(t.response_code());

    // The transfer's own record is read before libcurl's code, because an abort from a callback
    // shows there only as a general write or callback error.
    if (t.failure) {
        std::rethrow_exception(t.failure);
    }
    if (t.headers_too_large) {
        throw HttpError(QStringLiteral("The answer's headers from %1 passed %2 bytes")
                            .arg(shown(url))
                            .arg(HTTPS_MAX_HEADER_BYTES),
                        last_status);
    }
    if (t.too_much) {
        throw HttpError(QStringLiteral("%1 sent more than %2 bytes").arg(shown(url)).arg(t.raw_cap),
                        last_status);
    }
    if (t.error_status) {
        throw HttpError(
            QStringLiteral("The server answered %1 for %2").arg(t.status).arg(shown(url)),
            t.status);
    }
    if (t.stopped) {
        return StreamEnd::Stopped;
    }
    if (t.timed_out) {
        throw HttpError(
            QStringLiteral("Nothing came from %1 for %2 ms").arg(shown(url)).arg(timeout.count()),
            last_status);
    }
    if (code != CURLE_OK) {
        // The buffer starts empty and may stay so; then the code's general text is used.
        const QString detail = error_text[0] != '\0' ? QString::fromUtf8(error_text)
                                                     : QString::fromUtf8(curl_easy_strerror(code));
        throw HttpError(QStringLiteral("%1 (%2)").arg(detail, shown(url)), last_status);
    }
    if (!t.responded) {
        t.respond(last_status); // an answer without a body
        if (t.error_status) {
            throw HttpError(
                QStringLiteral("The server answered %1 for %2").arg(t.status).arg(shown(url)),
                t.status);
        }
    }
    return StreamEnd::Complete;
}

QByteArray https_get(const QUrl& url, std::chrono::milliseconds timeout, qsizetype max_bytes) {
    QByteArray body;
    HttpsStreamHandlers handlers;
    // Subtracting avoids overflow, since body never grows past max_bytes. With a cap of 100 and 90
    // held, 10 more fit and 11 throw; on_body catches that and https_stream rethrows it.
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
    // The result can be ignored: on_chunk does not return false and no should_stop is set, so
    // Stopped cannot occur.
    https_stream(url, timeout, max_bytes, handlers);
    return body;
}

// An empty optional brings back the default certificates.
void set_https_trusted_ca_for_testing(std::optional<QByteArray> pem) {
    QMutexLocker lock(&g_seams_mutex);
    g_trusted_ca = std::move(pem);
}

void set_https_low_speed_for_testing(std::optional<std::pair<long, std::chrono::seconds>> limit) {
    QMutexLocker lock(&g_seams_mutex);
    g_low_speed = limit;
}

} // namespace mervak
