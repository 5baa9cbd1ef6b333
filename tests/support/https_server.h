#pragma once

// A local HTTPS server on 127.0.0.1 for the update tests, with the keys and
// certificates it needs made at run time: a test CA (added to the client's
// trust, checks stay on), a server certificate it signed, a certificate signed
// by a CA nobody trusts, and an RSA key that signs update tokens.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QThread;

namespace mervak::test {

// base64url without padding.
QString b64url(const QByteArray& bytes);

// An RSA key pair that signs RS256 tokens.
class TokenSigner {
public:
    TokenSigner();
    ~TokenSigner();
    TokenSigner(const TokenSigner&) = delete;
    TokenSigner& operator=(const TokenSigner&) = delete;

    QByteArray public_pem() const;
    // RSASSA-PKCS1-v1_5 with SHA-256.
    QByteArray sign(const QByteArray& data) const;
    // header.payload.signature over the two JSON texts as given.
    QString token(const QByteArray& header_json, const QByteArray& payload_json) const;
    // A token with the header {"alg":"RS256","typ":"JWT"}.
    QString token(const nlohmann::json& claims) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// The certificates of one test process, made once.
struct TestPki {
    QSslCertificate ca;
    QSslCertificate server_certificate; // for 127.0.0.1 and localhost, signed by `ca`
    QSslKey server_key;
    QSslCertificate stranger_certificate; // the same names, signed by an untrusted CA
    QSslKey stranger_key;
    static const TestPki& get();
};

// Makes the HTTPS client trust the test CA (once); its checks stay on.
void trust_test_ca();

class HttpsServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // The Content-Length sent: none for a body that ends when the server
        // closes; by default the body's size.
        std::optional<qint64> content_length;
        bool send_length = true;
        // Bytes of the body sent before the server goes silent (none: all).
        std::optional<qint64> stall_after;
        // Reads the request and never answers.
        bool stall = false;
        // Instead of `body`: this many bytes made up as the client takes them, so
        // that a huge body costs the server nothing (no Content-Length is sent).
        std::optional<qint64> streamed_size;
        // Instead of any answer: the status line, then this many bytes of one header
        // line that never ends, made up as the client takes them (bytes_streamed
        // counts them).
        std::optional<qint64> streamed_header_size;
        // Instead of any answer: the status line, `raw_head`, then `raw_piece` over
        // and over until `raw_size` bytes of it went (bytes_streamed counts them):
        // header lines without end, a chunk-size line without end.
        std::optional<qint64> raw_size;
        QByteArray raw_head;
        QByteArray raw_piece;
        // The body one byte at a time, this many milliseconds apart.
        std::optional<int> trickle_ms;

        static Response ok(const QByteArray& body);
        static Response with_status(int status, const QByteArray& body = {});
        static Response redirect(const QByteArray& location);
        static Response silent();
    };

    // Trusted: the certificate chains to the test CA; Stranger: to a CA nobody
    // trusts; Plain: no TLS at all (an http server, the target of a downgrade).
    enum class Security { Trusted, Stranger, Plain };
    explicit HttpsServer(Security security = Security::Trusted);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void serve(const QString& path, const Response& response);
    QUrl url(const QString& path) const;
    quint16 port() const { return port_; }
    int hits(const QString& path) const;
    // Body (or endless header) bytes of streamed answers handed to the connection
    // so far.
    qint64 bytes_streamed(const QString& path) const;

    struct Shared;

private:
    class Core;
    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    Core* core_ = nullptr;
    quint16 port_ = 0;
    bool plain_ = false;
};

} // namespace mervak::test
