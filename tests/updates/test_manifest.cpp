#include "gui/settings.h"
#include "support/https_server.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"
#include "updates/https_client.h"
#include "updates/manifest.h"
#include "updates/signed_token.h"

#include <QTest>

#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

const char* const DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

nlohmann::json valid_claims() {
    return nlohmann::json{{"aud", MANIFEST_AUDIENCE},
                          {"version", "1.2.0"},
                          {"url", "https://download.example/Mervak-1.2.0-Setup.exe"},
                          {"sha256", DIGEST},
                          {"size", 5},
                          {"notes", nlohmann::json::array()},
                          {"iat", 1700000000}};
}

// The failure text of parse_manifest, or empty when it accepts the token.
QString check_text(const QString& token) {
    try {
        parse_manifest(token);
        return QString();
    } catch (const UpdateCheckError& e) {
        return QString::fromUtf8(e.what());
    }
}

// The failure of a fetch, with the kind of its cause.
struct FetchFailure {
    QString text;
    bool http_cause = false;
    QString cause; // the HttpError's text
    int status = 0;
};

FetchFailure fetch_failure(const QUrl& url, double timeout = MANIFEST_TIMEOUT_S) {
    FetchFailure out;
    try {
        fetch_manifest_from(url, timeout);
        out.text = QStringLiteral("(accepted)");
    } catch (const UpdateCheckError& e) {
        out.text = QString::fromUtf8(e.what());
        if (e.cause()) {
            try {
                std::rethrow_exception(e.cause());
            } catch (const HttpError& cause) {
                out.http_cause = true;
                out.cause = QString::fromUtf8(cause.what());
                out.status = cause.status();
            } catch (...) {
            }
        }
    }
    return out;
}

} // namespace

class TestManifest : public QObject {
    Q_OBJECT
    SettingsSandbox sandbox_; // the download host is a setting
    std::unique_ptr<TokenSigner> signer_;
    std::unique_ptr<KeyFiles> keys_;

private Q_SLOTS:
    void initTestCase() {
        signer_ = std::make_unique<TokenSigner>();
        keys_ = std::make_unique<KeyFiles>(*signer_);
    }
    void cleanupTestCase() { keys_.reset(); }

    void claim_checks_data() {
        QTest::addColumn<QByteArray>("patch"); // merged into valid claims; null removes
        QTest::addColumn<QString>("failure");  // empty: accepted
        const QString aud = QStringLiteral("Manifest audience is wrong");
        const QString version_field =
            QStringLiteral("Manifest field 'version' is missing or not a string");
        const QString version = QStringLiteral("Manifest version is malformed");
        const QString url_field = QStringLiteral("Manifest field 'url' is missing or not a string");
        const QString url = QStringLiteral("Manifest URL must use https");
        const QString sha_field =
            QStringLiteral("Manifest field 'sha256' is missing or not a string");
        const QString sha = QStringLiteral("Manifest sha256 must be 64 lowercase hex characters");
        const QString size = QStringLiteral("Manifest size must be a positive integer");
        const QString notes = QStringLiteral("Manifest notes must be a list");
        const QString note = QStringLiteral("Manifest note must have string 'lead' and 'text'");

        QTest::newRow("valid") << QByteArray("{}") << QString();
        QTest::newRow("an expiry long past") << QByteArray(R"({"exp":1})") << QString();
        QTest::newRow("no aud") << QByteArray(R"({"aud":null})") << aud;
        QTest::newRow("other aud") << QByteArray(R"({"aud":"another-token"})") << aud;
        QTest::newRow("aud in an array")
            << QByteArray(R"({"aud":["mervak-update-manifest"]})") << aud;
        QTest::newRow("aud wrong and version malformed")
            << QByteArray(R"({"aud":"x","version":"v1"})") << aud;
        QTest::newRow("version 1") << QByteArray(R"({"version":"1"})") << QString();
        QTest::newRow("version 01.2") << QByteArray(R"({"version":"01.2"})") << QString();
        QTest::newRow("no version") << QByteArray(R"({"version":null})") << version_field;
        QTest::newRow("version a number") << QByteArray(R"({"version":1.2})") << version_field;
        QTest::newRow("version empty") << QByteArray(R"({"version":""})") << version;
        QTest::newRow("leading dot") << QByteArray(R"({"version":".1"})") << version;
        QTest::newRow("trailing dot") << QByteArray(R"({"version":"1."})") << version;
        QTest::newRow("two dots") << QByteArray(R"({"version":"1..2"})") << version;
        QTest::newRow("leading letter") << QByteArray(R"({"version":"v1.2"})") << version;
        QTest::newRow("suffix") << QByteArray(R"({"version":"1.2-beta"})") << version;
        QTest::newRow("trailing space") << QByteArray(R"({"version":"1.2 "})") << version;
        QTest::newRow("path in version") << QByteArray(R"({"version":"1/../../x"})") << version;
        // The version stands in the installer's file name: a long one could never be
        // saved, and laying it out froze the window.
        const auto version_of = [](qsizetype digits) {
            QByteArray text(digits, '1');
            if (digits > 2) {
                text[1] = '.';
            }
            return "{\"version\":\"" + text + "\"}";
        };
        QTest::newRow("version of 64 characters") << version_of(64) << QString();
        QTest::newRow("version of 65 characters") << version_of(65) << version;
        QTest::newRow("version of 750,000 digits") << version_of(750000) << version;
        QTest::newRow("digits of another script")
            << QByteArray("{\"version\":\"1.\xd9\xa3\"}") << version;
        QTest::newRow("url of one character") << QByteArray("{\"url\":\"https://a\"}") << QString();
        QTest::newRow("no url") << QByteArray("{\"url\":null}") << url_field;
        QTest::newRow("http url") << QByteArray("{\"url\":\"http://a/b\"}") << url;
        QTest::newRow("upper-case scheme") << QByteArray("{\"url\":\"HTTPS://a/b\"}") << url;
        QTest::newRow("prefix alone") << QByteArray("{\"url\":\"https://\"}") << url;
        QTest::newRow("no sha256") << QByteArray(R"({"sha256":null})") << sha_field;
        QTest::newRow("sha256 upper case")
            << QByteArray(
                   R"({"sha256":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"})")
            << sha;
        QTest::newRow("sha256 of 63")
            << QByteArray(
                   R"({"sha256":"123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})")
            << sha;
        QTest::newRow("sha256 of 65")
            << QByteArray(
                   R"({"sha256":"00123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})")
            << sha;
        QTest::newRow("size 1") << QByteArray(R"({"size":1})") << QString();
        QTest::newRow("no size") << QByteArray(R"({"size":null})") << size;
        QTest::newRow("size 0") << QByteArray(R"({"size":0})") << size;
        QTest::newRow("size -5") << QByteArray(R"({"size":-5})") << size;
        QTest::newRow("size 1.0") << QByteArray(R"({"size":1.0})") << size;
        QTest::newRow("size 1e3") << QByteArray(R"({"size":1e3})") << size;
        QTest::newRow("size true") << QByteArray(R"({"size":true})") << size;
        QTest::newRow("size in digits") << QByteArray(R"({"size":"12"})") << size;
        QTest::newRow("size past 64 bits")
            << QByteArray(R"({"size":18446744073709551615})") << size;
        QTest::newRow("no notes") << QByteArray(R"({"notes":null})") << notes;
        QTest::newRow("notes a text") << QByteArray(R"({"notes":"new"})") << notes;
        QTest::newRow("notes an object") << QByteArray(R"({"notes":{"lead":"a"}})") << notes;
        QTest::newRow("empty lead, extra members")
            << QByteArray(R"({"notes":[{"lead":"","text":"t","icon":"x"}]})") << QString();
        QTest::newRow("note a text") << QByteArray(R"({"notes":["new"]})") << note;
        QTest::newRow("note text null")
            << QByteArray(R"({"notes":[{"lead":"a","text":null}]})") << note;
        QTest::newRow("note without lead") << QByteArray(R"({"notes":[{"text":"a"}]})") << note;
        QTest::newRow("second note bad")
            << QByteArray(R"({"notes":[{"lead":"a","text":"b"},{"lead":1,"text":"b"}]})") << note;
    }
    void claim_checks() {
        QFETCH(QByteArray, patch);
        QFETCH(QString, failure);
        nlohmann::json claims = valid_claims();
        claims.merge_patch(nlohmann::json::parse(patch.toStdString()));
        QCOMPARE(check_text(signer_->token(claims)), failure);
    }

    void the_record_keeps_the_texts_as_written() {
        nlohmann::json claims = valid_claims();
        claims["version"] = "01.20.003";
        claims["notes"] = nlohmann::json::parse(
            R"([{"lead":"Faster","text":" scans."},{"lead":"","text":"Fixes <b>&amp;"}])");
        const UpdateManifest m = parse_manifest(signer_->token(claims));
        QCOMPARE(m.version, QStringLiteral("01.20.003"));
        QCOMPARE(m.url, QStringLiteral("https://download.example/Mervak-1.2.0-Setup.exe"));
        QCOMPARE(m.sha256, QString::fromLatin1(DIGEST));
        QCOMPARE(m.size, qint64(5));
        QCOMPARE(m.notes, (QList<ReleaseNote>{{QStringLiteral("Faster"), QStringLiteral(" scans.")},
                                              {QString(), QStringLiteral("Fixes <b>&amp;")}}));
        QVERIFY(manifest_is_well_formed(m));
    }

    void empty_and_unsigned_bodies_fail_the_signature_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space") << QStringLiteral(" \n\t ");
        nlohmann::json claims = valid_claims();
        QTest::newRow("claims of another signer") << TokenSigner().token(claims);
    }
    void empty_and_unsigned_bodies_fail_the_signature() {
        QFETCH(QString, token);
        QCOMPARE(check_text(token.trimmed()), QStringLiteral("Manifest signature is invalid"));
    }

    void signed_claims_that_are_no_object_are_another_kind_of_failure() {
        const QString token = signer_->token(R"({"alg":"RS256"})", R"(["aud"])");
        QVERIFY_THROWS_EXCEPTION(ManifestFormatError, parse_manifest(token));
        try {
            parse_manifest(token);
        } catch (const UpdateCheckError&) {
            QFAIL("must not read as a failed check of a claim");
        } catch (const std::exception&) {
        }
    }

    void version_order_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.10 over 1.9") << "1.10"
                                       << "1.9" << true;
        QTest::newRow("2 over 1.9.9") << "2"
                                      << "1.9.9" << true;
        QTest::newRow("1.0.0 over 1.0") << "1.0.0"
                                        << "1.0" << true;
        QTest::newRow("1.0 not over 1.0.0") << "1.0"
                                            << "1.0.0" << false;
        QTest::newRow("equal") << "1.2"
                               << "1.2" << false;
        QTest::newRow("1.01 equals 1.1") << "1.01"
                                         << "1.1" << false;
        QTest::newRow("older") << "0.9"
                               << "1.0.0" << false;
        QTest::newRow("patch newer") << "1.0.1"
                                     << "1.0.0" << true;
        QTest::newRow("candidate suffix") << "2.0-beta"
                                          << "1.0" << false;
        QTest::newRow("current suffix") << "2.0"
                                        << "1.0-beta" << false;
        QTest::newRow("numbers past 64 bits") << "1.184467440737095516160"
                                              << "1.18446744073709551615" << true;
        QTest::newRow("leading zeros past 64 bits") << "1.0000000000000000000000000002"
                                                    << "1.3" << false;
    }
    void version_order() {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(is_newer(candidate, current), newer);
    }

    void a_served_manifest_is_fetched_and_checked() {
        HttpsServer server;
        const QString token = signer_->token(valid_claims());
        server.serve("/updates/manifest.jwt", HttpsServer::Response::ok(token.toLatin1() + "\r\n"));
        const UpdateManifest m = fetch_manifest_from(server.url("/updates/manifest.jwt"));
        QCOMPARE(m.version, QStringLiteral("1.2.0"));
        QCOMPARE(server.hits("/updates/manifest.jwt"), 1);
    }

    void a_redirect_within_https_is_followed() {
        HttpsServer server;
        server.serve("/old", HttpsServer::Response::redirect(server.url("/new").toEncoded()));
        server.serve("/new", HttpsServer::Response::ok(signer_->token(valid_claims()).toLatin1()));
        QCOMPARE(fetch_manifest_from(server.url("/old")).size, qint64(5));
        QCOMPARE(server.hits("/new"), 1);
    }

    void fetch_failures_keep_their_cause_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::newRow("404") << "/missing" << 404;
        QTest::newRow("503") << "/busy" << 503;
        QTest::newRow("redirect to http") << "/downgrade" << 302;
        QTest::newRow("redirect loop") << "/loop" << 302;
    }
    void fetch_failures_keep_their_cause() {
        QFETCH(QString, route);
        QFETCH(int, status);
        HttpsServer server;
        // The http side would serve a valid manifest: only refusing the
        // downgrade keeps it from being read.
        HttpsServer plain(HttpsServer::Security::Plain);
        plain.serve("/m", HttpsServer::Response::ok(signer_->token(valid_claims()).toLatin1()));
        server.serve("/busy", HttpsServer::Response::with_status(503, "later"));
        server.serve("/downgrade", HttpsServer::Response::redirect(plain.url("/m").toEncoded()));
        server.serve("/loop", HttpsServer::Response::redirect(server.url("/loop").toEncoded()));
        const FetchFailure f = fetch_failure(server.url(route));
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
        QCOMPARE(f.status, status);
        QCOMPARE(plain.hits("/m"), 0);
    }

    void a_server_that_stalls_times_out() {
        HttpsServer server;
        server.serve("/stall", HttpsServer::Response::silent());
        const FetchFailure f = fetch_failure(server.url("/stall"), 0.3);
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
        QCOMPARE(server.hits("/stall"), 1);
        // The time-out ended it (a wait it did not end runs into the test's own).
        QVERIFY2(f.cause.startsWith("Nothing came from ") && f.cause.endsWith(" for 300 ms"),
                 qPrintable(f.cause));
    }

    void a_body_that_stalls_midway_times_out() {
        HttpsServer server;
        HttpsServer::Response r =
            HttpsServer::Response::ok(signer_->token(valid_claims()).toLatin1());
        r.stall_after = 20;
        server.serve("/half", r);
        const FetchFailure f = fetch_failure(server.url("/half"), 0.3);
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
    }

    // A token padded with white space to a body of a chosen size: the cap is on
    // the body as it arrives, before anything is trimmed or checked.
    void the_body_is_capped_as_it_streams_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("send_length");
        QTest::addColumn<QString>("text");
        const QString fetch_failed = QStringLiteral("Could not fetch the update manifest");
        QTest::newRow("at the cap") << qint64(MANIFEST_MAX_BYTES) << true << QString();
        QTest::newRow("at the cap, no length") << qint64(MANIFEST_MAX_BYTES) << false << QString();
        QTest::newRow("one byte past it") << qint64(MANIFEST_MAX_BYTES) + 1 << true << fetch_failed;
        QTest::newRow("one byte past it, no length")
            << qint64(MANIFEST_MAX_BYTES) + 1 << false << fetch_failed;
    }
    void the_body_is_capped_as_it_streams() {
        QFETCH(qint64, size);
        QFETCH(bool, send_length);
        QFETCH(QString, text);
        QByteArray body = signer_->token(valid_claims()).toLatin1();
        body.append(QByteArray(static_cast<qsizetype>(size) - body.size(), '\n'));
        HttpsServer server;
        HttpsServer::Response r = HttpsServer::Response::ok(body);
        r.send_length = send_length;
        server.serve("/m", r);
        const FetchFailure f = fetch_failure(server.url("/m"));
        if (text.isEmpty()) {
            QCOMPARE(f.text, QStringLiteral("(accepted)"));
        } else {
            QCOMPARE(f.text, text);
            QVERIFY(f.http_cause);
        }
    }

    // A server that never stops sending: the fetch ends at the cap, and the
    // server gets to send only what the connection's buffers take beyond it.
    void a_huge_body_is_cut_off_at_the_cap() {
        constexpr qint64 HUGE_BODY = 64LL * 1048576;
        HttpsServer server;
        HttpsServer::Response r;
        r.streamed_size = HUGE_BODY;
        server.serve("/huge", r);
        const FetchFailure f = fetch_failure(server.url("/huge"));
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
        QVERIFY(server.bytes_streamed("/huge") > MANIFEST_MAX_BYTES);
        QVERIFY2(server.bytes_streamed("/huge") < HUGE_BODY / 2,
                 qPrintable(QString::number(server.bytes_streamed("/huge"))));
    }

    // A server that sends one header line without end: the fetch ends at the
    // header cap, long before its time-out, and the server gets to send only a
    // small part of it.
    void headers_without_end_are_cut_off() {
        constexpr qint64 ENDLESS = 4LL * 1024 * 1048576;
        HttpsServer server;
        HttpsServer::Response r;
        r.streamed_header_size = ENDLESS;
        server.serve("/endless", r);
        const FetchFailure f = fetch_failure(server.url("/endless"), 60.0);
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
        QVERIFY2(!f.cause.startsWith("Nothing came from "), qPrintable(f.cause));
        QVERIFY2(server.bytes_streamed("/endless") < 16 * 1048576,
                 qPrintable(QString::number(server.bytes_streamed("/endless"))));
    }

    // Depth is capped in the payload as in the header: a note with a deep extra
    // member passes at the limit and fails the signature check one level past it.
    void nesting_in_the_claims_is_capped_data() {
        QTest::addColumn<int>("levels");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the limit") << JSON_MAX_DEPTH << QString();
        QTest::newRow("one level past it")
            << JSON_MAX_DEPTH + 1 << QStringLiteral("Manifest signature is invalid");
        QTest::newRow("60,000 levels") << 60000 << QStringLiteral("Manifest signature is invalid");
    }
    void nesting_in_the_claims_is_capped() {
        QFETCH(int, levels);
        QFETCH(QString, text);
        // claims {…, "notes":[{"lead":"","text":"","more":[[…]]}]}: three levels
        // above the innermost lists.
        const int lists = levels - 3;
        QByteArray claims = QByteArray::fromStdString(valid_claims().dump());
        claims.replace(R"("notes":[])", R"("notes":[{"lead":"","text":"","more":)" +
                                            QByteArray(lists, '[') + QByteArray(lists, ']') + "}]");
        const QString token = signer_->token(R"({"alg":"RS256"})", claims);
        QCOMPARE(check_text(token), text);
    }

    void a_deep_unsigned_header_fails_the_signature() {
        const QByteArray header =
            R"({"alg":)" + QByteArray(59999, '[') + QByteArray(59999, ']') + '}';
        const QString token = b64url(header) + QStringLiteral(".e30.");
        QCOMPARE(check_text(token), QStringLiteral("Manifest signature is invalid"));
    }

    void a_certificate_nobody_trusts_is_refused() {
        HttpsServer stranger(HttpsServer::Security::Stranger);
        stranger.serve("/m", HttpsServer::Response::ok(signer_->token(valid_claims()).toLatin1()));
        const FetchFailure f = fetch_failure(stranger.url("/m"));
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
    }

    void only_https_is_fetched() {
        const FetchFailure f = fetch_failure(QUrl(QStringLiteral("http://127.0.0.1:9/m")));
        QCOMPARE(f.text, QStringLiteral("Could not fetch the update manifest"));
        QVERIFY(f.http_cause);
    }

    void check_failures_of_a_fetched_token_pass_unchanged() {
        HttpsServer server;
        server.serve("/bad", HttpsServer::Response::ok("not.a.token"));
        nlohmann::json claims = valid_claims();
        claims["aud"] = "other";
        server.serve("/aud", HttpsServer::Response::ok(signer_->token(claims).toLatin1()));
        QCOMPARE(fetch_failure(server.url("/bad")).text,
                 QStringLiteral("Manifest signature is invalid"));
        QCOMPARE(fetch_failure(server.url("/aud")).text,
                 QStringLiteral("Manifest audience is wrong"));
    }

    void the_vendor_address_is_https() {
        const QUrl url = update_manifest_url();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), download_host());
        QCOMPARE(url.path(), QStringLiteral("/updates/manifest.jwt"));
    }

    void the_manifest_comes_from_the_download_host_setting() {
        QCOMPARE(update_manifest_url(),
                 QUrl(QStringLiteral("https://download.mervak.example/updates/manifest.jwt")));
        settings().setValue(DOWNLOAD_HOST_KEY, QStringLiteral("updates.tools.test"));
        QCOMPARE(update_manifest_url(),
                 QUrl(QStringLiteral("https://updates.tools.test/updates/manifest.jwt")));
        settings().remove(DOWNLOAD_HOST_KEY);
    }
};

QTEST_GUILESS_MAIN(TestManifest)
#include "test_manifest.moc"
