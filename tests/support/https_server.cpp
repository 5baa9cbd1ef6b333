/*
 * Answers HTTP requests on the loopback address with responses a test sets beforehand, including
 * slow, endless and broken ones, and makes the keys, certificates and signed tokens such tests
 * need. OpenSSL generates the keys and certificates, which pass to Qt as PEM. The server object
 * starts a thread and runs its Core there; the test thread and Core meet only in Shared, whose
 * mutex guards the routes and the counters. A connection goes from accept(), which gathers the
 * request head, to answer(), which picks the response, and on to stream() for bodies or headers
 * made up on the way. Each connection gets at most one answer.
 */
#include "support/https_server.h"

#include "updates/https_client.h"

#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mervak::test {

namespace {

// These deleters let unique_ptr release OpenSSL objects with their own free functions, also when
// require() throws halfway through making a certificate.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Turns a failed OpenSSL step into an exception that names it, so that a test stops there and not
// later at a puzzling TLS error.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

Pkey rsa_key() {
    Pkey key(EVP_RSA_gen(2048));
    require(key != nullptr, "RSA key generation");
    return key;
}

QByteArray bio_bytes(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the bytes are copied here, before the caller
    // frees the BIO.
    return QByteArray(data, static_cast<qsizetype>(n));
}

// The context hands both certificates to OpenSSL because some values are worked out from them:
// "hash" from the subject's public key, "keyid" from the issuer's key identifier. The public key
// must therefore be set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the one made here is still ours to free.
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when `issuer` is null.
Cert make_certificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    // Counts up over the whole process, so that certificates from one issuer never share a serial
    // number.
    static long serial = 1;
    Cert cert(X509_new());
    require(cert != nullptr, "certificate");
    // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago, so that a small clock difference does no harm, until 30 days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // A self-signed certificate takes its issuer name from its own subject, which is why the
    // subject is filled in first.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // A CA may sign other certificates and nothing more; a server certificate may not sign any,
    // and carries the address and host name that a client compares with the URL.
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        // Copies the key identifier of the issuer, which has one because every certificate made
        // here gets its subject key identifier above.
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields and extensions set before it.
    // Without an issuer key the certificate is signed with its own.
    require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

QSslCertificate to_qt(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return QSslCertificate(bio_bytes(bio.get()), QSsl::Pem);
}

QSslKey to_qt(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return QSslKey(bio_bytes(bio.get()), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QString b64url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

struct TokenSigner::Key {
    Pkey pkey;
};

TokenSigner::TokenSigner() : key_(std::make_unique<Key>(Key{rsa_key()})) {}
// Defined here, where Key is a complete type; unique_ptr could not delete it from the header,
// which only declares it.
TokenSigner::~TokenSigner() = default;

QByteArray TokenSigner::public_pem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key_->pkey.get());
    return bio_bytes(bio.get());
}

QByteArray TokenSigner::sign(const QByteArray& data) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = 0;
    require(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) == 1,
            "sign init");
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    // The first call has no output buffer and only reports the greatest signature size, 256 bytes
    // for the 2048-bit key; the second call signs and sets the true length.
    require(EVP_DigestSign(ctx.get(), nullptr, &len, in, static_cast<std::size_t>(data.size())) ==
                1,
            "sign size");
    QByteArray out(static_cast<qsizetype>(len), '\0');
    require(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                           static_cast<std::size_t>(data.size())) == 1,
            "sign");
    out.resize(static_cast<qsizetype>(len));
    return out;
}

QString TokenSigner::token(const QByteArray& header_json, const QByteArray& payload_json) const {
    // The signature covers the encoded texts with the dot between them, not the raw JSON.
    // Base64url is plain ASCII, so toLatin1() loses nothing, and the 256 signature bytes become
    // 342 characters.
    const QString signed_text = b64url(header_json) + u'.' + b64url(payload_json);
    return signed_text + u'.' + b64url(sign(signed_text.toLatin1()));
}

QString TokenSigner::token(const nlohmann::json& claims) const {
    return token(QByteArrayLiteral(R"({"alg":"RS256","typ":"JWT"})"),
                 QByteArray::fromStdString(claims.dump()));
}

// The static local is built on the first call, and a second thread that arrives meanwhile waits
// for it. Generating three RSA keys is slow, so all servers of the process share the result.
const TestPki& TestPki::get() {
    static const TestPki pki = [] {
        TestPki p;
        Pkey ca_key = rsa_key();
        Cert ca = make_certificate(ca_key.get(), "Mervak Test CA", nullptr, nullptr, true);
        Pkey server_key = rsa_key();
        Cert server =
            make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
        Pkey stranger_ca_key = rsa_key();
        Cert stranger_ca =
            make_certificate(stranger_ca_key.get(), "Stranger CA", nullptr, nullptr, true);
        // Uses the same key and names as the real server certificate, so that the issuer is the
        // one thing a client can object to.
        Cert stranger = make_certificate(server_key.get(), "127.0.0.1", stranger_ca.get(),
                                         stranger_ca_key.get(), false);
        p.ca = to_qt(ca.get());
        p.server_certificate = to_qt(server.get());
        p.server_key = to_qt(server_key.get());
        p.stranger_certificate = to_qt(stranger.get());
        p.stranger_key = p.server_key;
        return p;
    }();
    return pki;
}

void trust_test_ca() {
    static const bool done = [] {
        set_https_trusted_ca_for_testing(TestPki::get().ca.toPem());
        return true;
    }();
    (void)done;
}

HttpsServer::Response HttpsServer::Response::ok(const QByteArray& body) {
    Response r;
    r.body = body;
    return r;
}

HttpsServer::Response HttpsServer::Response::with_status(int status, const QByteArray& body) {
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

// Keeps the empty default body, so the answer carries Content-Length 0 next to its Location.
HttpsServer::Response HttpsServer::Response::redirect(const QByteArray& location) {
    Response r;
    r.status = 302;
    r.headers.append({QByteArrayLiteral("Location"), location});
    return r;
}

HttpsServer::Response HttpsServer::Response::silent() {
    Response r;
    r.stall = true;
    return r;
}

// Written from two threads: the test thread sets routes, the server's thread counts hits and
// streamed bytes. Hold the mutex for every access.
struct HttpsServer::Shared {
    QMutex mutex;
    QHash<QString, Response> routes;
    QHash<QString, int> hits;
    QHash<QString, qint64> streamed;
};

// Lives on the server's own thread, so that a test thread that blocks (waiting
// for a worker, say) never stops the server.
class HttpsServer::Core : public QObject {
public:
    Core(std::shared_ptr<Shared> shared, Security security) : shared_(std::move(shared)) {
        if (security == Security::Plain) {
            // Being a child of Core, the server moves along when Core is moved to its thread, and
            // is deleted with it.
            server_ = new QTcpServer(this);
        } else {
            const bool trusted = security == Security::Trusted;
            const TestPki& pki = TestPki::get();
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(trusted ? pki.server_certificate : pki.stranger_certificate);
            config.setPrivateKey(trusted ? pki.server_key : pki.stranger_key);
            config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
            auto* tls = new QSslServer(this);
            tls->setSslConfiguration(config);
            server_ = tls;
        }
        QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server_->nextPendingConnection()) {
                accept(socket);
            }
        });
    }

    quint16 listen() {
        // Port 0 lets the system pick a free port, so servers can run side by side; a returned 0
        // means that listening failed.
        return server_->listen(QHostAddress::LocalHost, 0) ? server_->serverPort() : 0;
    }

private:
    struct Connection {
        QByteArray request;
        bool answered = false;
    };

    void accept(QTcpSocket* socket) {
        auto* connection = new Connection();
        // The connection state lives as long as the socket, not just until it disconnects, because
        // the readyRead handler below holds a bare pointer to it.
        QObject::connect(socket, &QObject::destroyed, [connection] { delete connection; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            // Read even after the answer, so that late bytes are dropped and do not pile up in the
            // socket.
            const QByteArray bytes = socket->readAll();
            if (connection->answered) {
                return;
            }
            connection->request.append(bytes);
            // A request may arrive in pieces; it is answered once the blank line that ends its
            // head is there. A request body is not waited for.
            const qsizetype end = connection->request.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            connection->answered = true;
            const QByteArray line = connection->request.left(connection->request.indexOf("\r\n"));
            const QList<QByteArray> words = line.split(' ');
            // The second word of a line such as "GET /a?v=1 HTTP/1.1" is the whole key, here
            // "/a?v=1", so a route must include the query. A line without a second word gives a
            // null path.
            answer(socket, words.size() >= 2 ? QString::fromLatin1(words[1]) : QString());
        });
    }

    void answer(QTcpSocket* socket, const QString& path) {
        Response r;
        {
            // The response is copied under the lock, which is then released, so serve() can
            // replace a route while an older answer is still going out. The hit counts before
            // anything is sent, for stalled and unknown paths too.
            QMutexLocker lock(&shared_->mutex);
            shared_->hits[path] += 1;
            r = shared_->routes.value(path, Response::with_status(404));
        }
        if (r.stall) {
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) +
                          "\r\nConnection: close\r\n";
        // This and the raw form leave before the blank line below is written, so the client never
        // sees the end of the headers unless raw_head or raw_piece holds it.
        if (r.streamed_header_size) {
            socket->write(head + "X-Padding: ");
            stream(socket, path, *r.streamed_header_size, "a");
            return;
        }
        if (r.raw_size) {
            socket->write(head + r.raw_head);
            stream(socket, path, *r.raw_size, r.raw_piece);
            return;
        }
        // A set content_length may disagree with the body: 20 with a body of 10 bytes makes the
        // client see the connection close 10 bytes early.
        if (r.send_length && !r.streamed_size) {
            head +=
                "Content-Length: " + QByteArray::number(r.content_length.value_or(r.body.size())) +
                "\r\n";
        }
        for (const auto& [name, value] : r.headers) {
            head += name + ": " + value + "\r\n";
        }
        head += "\r\n";
        socket->write(head);
        if (r.streamed_size) {
            stream(socket, path, *r.streamed_size);
            return;
        }
        if (r.trickle_ms) {
            // A child of the socket, so it stops when the client goes away. Three bytes at 100 ms
            // leave at 100, 200 and 300 ms, and the tick at 400 ms closes the connection.
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(0);
            const QByteArray body = r.body;
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
                if (*sent >= body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(body.mid(*sent, 1));
                *sent += 1;
            });
            timer->start(*r.trickle_ms);
            return;
        }
        // The Content-Length above still names the whole body, so with 4 of 10 bytes sent the
        // client goes on waiting for 6.
        if (r.stall_after) {
            socket->write(r.body.left(static_cast<qsizetype>(*r.stall_after)));
            return; // silent from here on
        }
        socket->write(r.body);
        // Closes only after the bytes already written have gone out.
        socket->disconnectFromHost();
    }

    // Keeps a little ahead of what the client has taken, and no more.
    void stream(QTcpSocket* socket, const QString& path, qint64 size,
                const QByteArray& piece = " ") {
        static constexpr qint64 PIECE = 65536;
        auto left = std::make_shared<qint64>(size);
        auto* tls = qobject_cast<QSslSocket*>(socket);
        // With TLS, written data waits in two places, first as plain text and then encrypted;
        // counting only the first would let the second grow without bound.
        const auto pending = [socket, tls] {
            return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
        };
        // Repeats the piece to at least 65536 bytes, so it must not be empty. Each write starts
        // again at the front of the pattern, which cuts a piece short where its length does not
        // divide 65536.
        QByteArray pattern;
        while (pattern.size() < PIECE) {
            pattern.append(piece);
        }
        // Adds pieces while fewer than 262144 bytes wait, then returns until a written signal
        // calls it again. A size of 150000 goes out as 65536, 65536 and 18928 bytes, after which
        // the connection closes.
        const auto top_up = [this, socket, path, left, pending, pattern] {
            while (*left > 0 && pending() < 4 * PIECE &&
                   socket->state() == QAbstractSocket::ConnectedState) {
                const qint64 n = std::min(PIECE, *left);
                socket->write(pattern.left(static_cast<qsizetype>(n)));
                *left -= n;
                QMutexLocker lock(&shared_->mutex);
                shared_->streamed[path] += n;
            }
            if (*left == 0) {
                socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, top_up);
        if (tls) {
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, top_up);
        }
        // Nothing has been written by stream() yet, so the first round is started by hand.
        top_up();
    }

    std::shared_ptr<Shared> shared_;
    QTcpServer* server_ = nullptr;
};

HttpsServer::HttpsServer(Security security) : shared_(std::make_shared<Shared>()) {
    // Checked for a plain server too, since trust_test_ca() needs the test certificates in every
    // mode.
    if (!QSslSocket::supportsSsl()) {
        throw std::runtime_error("Qt has no TLS backend here: the openssl plug-in of Qt Network "
                                 "and the OpenSSL 3 library are needed");
    }
    trust_test_ca();
    plain_ = security == Security::Plain;
    thread_ = new QThread();
    thread_->start();
    core_ = new Core(shared_, security);
    core_->moveToThread(thread_);
    // Listening has to happen on the thread that will serve the sockets. The call blocks, so port_
    // is set before it is read below.
    QMetaObject::invokeMethod(
        core_, [this] { port_ = core_->listen(); }, Qt::BlockingQueuedConnection);
    if (port_ == 0) {
        throw std::runtime_error("test HTTPS server: cannot listen on 127.0.0.1");
    }
}

HttpsServer::~HttpsServer() {
    // Core and its sockets must be deleted on their own thread, and while its event loop still
    // runs: after quit() nothing would carry out this blocking call.
    QMetaObject::invokeMethod(
        core_, [this] { delete core_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void HttpsServer::serve(const QString& path, const Response& response) {
    QMutexLocker lock(&shared_->mutex);
    shared_->routes.insert(path, response);
}

// The path follows the port directly, so it needs its leading slash.
QUrl HttpsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(plain_ ? QStringLiteral("http") : QStringLiteral("https"))
                    .arg(port_)
                    .arg(path));
}

int HttpsServer::hits(const QString& path) const {
    QMutexLocker lock(&shared_->mutex);
    // A path nobody asked for gives 0 and adds no entry.
    return shared_->hits.value(path);
}

qint64 HttpsServer::bytes_streamed(const QString& path) const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->streamed.value(path);
}

} // namespace mervak::test
