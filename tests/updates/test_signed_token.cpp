#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/update_fixtures.h"
#include "updates/signed_token.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

const QByteArray RS256 = R"({"alg":"RS256","typ":"JWT"})";
const QByteArray CLAIMS = R"({"aud":"x","n":1})";

// The last log record of the token check, as "LEVEL message-first-line".
QString last_line(const LogCapture& log) {
    QString out;
    for (const LogRecord& r : log.records()) {
        if (r.category != QLatin1String("Mervak.updates.signed_token")) {
            continue;
        }
        const char* level = r.type == QtDebugMsg      ? "DEBUG"
                            : r.type == QtWarningMsg  ? "WARNING"
                            : r.type == QtCriticalMsg ? "ERROR"
                                                      : "INFO";
        out = QLatin1String(level) + u' ' + r.message.section(u'\n', 0, 0);
    }
    return out;
}

// An object holding `levels` levels of arrays and objects in all: {"key":[[…]]}
// with `inner` at the bottom.
QByteArray nested(int levels, const char* key, const QByteArray& inner = QByteArray()) {
    const int lists = levels - 1;
    return "{\"" + QByteArray(key) + "\":" + QByteArray(lists, '[') + inner +
           QByteArray(lists, ']') + '}';
}

// The token with the payload's last character changed in its unused low bit:
// the payload decodes to the same bytes, but the signed text differs.
QString same_json_other_text(const QString& token) {
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    QStringList parts = token.split(u'.');
    QString& payload = parts[1];
    const qsizetype i = alphabet.indexOf(payload.back());
    payload.back() = alphabet[i ^ 1];
    if (b64url_decode(payload) != b64url_decode(token.split(u'.')[1])) {
        return QString(); // the test below then fails loudly
    }
    return parts.join(u'.');
}

bool has_trace(const LogCapture& log) {
    const QList<LogRecord> records = log.records();
    return !records.isEmpty() && carries_trace(records.last().message);
}

QByteArray ec_public_pem() {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, n);
}

} // namespace

class TestSignedToken : public QObject {
    Q_OBJECT
    std::unique_ptr<TokenSigner> signer_;
    std::unique_ptr<TokenSigner> stranger_;

    QString signed_token(const QByteArray& header, const QByteArray& payload) const {
        return signer_->token(header, payload);
    }

private Q_SLOTS:
    void initTestCase() {
        signer_ = std::make_unique<TokenSigner>();
        stranger_ = std::make_unique<TokenSigner>();
    }

    void base64url_padding_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("length 10 gets ==") << "aGVsbG8tdw" << QByteArray("hello-w") << true;
        QTest::newRow("length 11 gets =") << "aGVsbG8td28" << QByteArray("hello-wo") << true;
        QTest::newRow("unpadded") << "aGk" << QByteArray("hi") << true;
        QTest::newRow("padded") << "aGk=" << QByteArray("hi") << true;
        QTest::newRow("url alphabet") << "-_8" << QByteArray("\xfb\xff", 2) << true;
        QTest::newRow("length 12 as is") << "aGVsbG8gd29y" << QByteArray("hello wor") << true;
        QTest::newRow("remainder 1 cannot decode") << "aGVsbG8gd" << QByteArray() << false;
        QTest::newRow("one letter cannot decode") << "a" << QByteArray() << false;
        QTest::newRow("foreign character") << "aG!k" << QByteArray() << false;
    }
    void base64url_padding() {
        QFETCH(QString, segment);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        try {
            const QByteArray got = b64url_decode(segment);
            QVERIFY(decodes);
            QCOMPARE(got, bytes);
        } catch (const std::invalid_argument&) {
            QVERIFY(!decodes);
        }
    }

    void a_valid_token_gives_its_payload_unchanged() {
        KeyFiles keys(*signer_);
        const auto payload = verify_token(signed_token(RS256, CLAIMS));
        QVERIFY(payload);
        QCOMPARE(QByteArray::fromStdString(payload->dump()), CLAIMS);
    }

    void padded_segments_verify_like_unpadded_ones() {
        KeyFiles keys(*signer_);
        // Header and payload carried with their "=" padding; the signature is over
        // the segments exactly as they stand.
        const QString header = QString::fromLatin1(
            QByteArray(R"({"alg":"RS256"})").toBase64(QByteArray::Base64UrlEncoding));
        const QString payload =
            QString::fromLatin1(QByteArray(R"({"a":12})").toBase64(QByteArray::Base64UrlEncoding));
        QVERIFY(header.endsWith(u'=') || payload.endsWith(u'='));
        const QString signed_text = header + u'.' + payload;
        const QString token = signed_text + u'.' + b64url(signer_->sign(signed_text.toLatin1()));
        QVERIFY(verify_token(token));
    }

    void refusals_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("trace");
        const QString good = signer_->token(RS256, CLAIMS);
        const QStringList parts = good.split(u'.');
        QTest::newRow("empty") << QString() << "DEBUG Token does not have 3 parts" << false;
        QTest::newRow("two parts")
            << parts[0] + u'.' + parts[1] << "DEBUG Token does not have 3 parts" << false;
        QTest::newRow("four parts")
            << good + QStringLiteral(".e30") << "DEBUG Token does not have 3 parts" << false;
        QTest::newRow("two dots in a row")
            << QStringLiteral("a..b") << "WARNING Failed to parse/verify JWT" << true;
        QTest::newRow("payload of remainder 1")
            << parts[0] + QStringLiteral(".aGVsbG8gd.") + parts[2]
            << "WARNING Failed to parse/verify JWT" << true;
        QTest::newRow("header not JSON") << b64url("{alg") + u'.' + parts[1] + u'.' + parts[2]
                                         << "WARNING Failed to parse/verify JWT" << true;
        QTest::newRow("payload not JSON")
            << signer_->token(RS256, "{nope") << "WARNING Failed to parse/verify JWT" << true;
        QTest::newRow("alg in small letters") << signer_->token(R"({"alg":"rs256"})", CLAIMS)
                                              << "WARNING Unexpected JWT algorithm: rs256" << false;
        QTest::newRow("shared secret") << signer_->token(R"({"alg":"HS256"})", CLAIMS)
                                       << "WARNING Unexpected JWT algorithm: HS256" << false;
        QTest::newRow("unsigned") << b64url(R"({"alg":"none"})") + u'.' + b64url(CLAIMS) + u'.'
                                  << "WARNING Unexpected JWT algorithm: none" << false;
        QTest::newRow("no alg") << signer_->token(R"({"typ":"JWT"})", CLAIMS)
                                << "WARNING Unexpected JWT algorithm: None" << false;
        QTest::newRow("alg a number") << signer_->token(R"({"alg":256})", CLAIMS)
                                      << "WARNING Unexpected JWT algorithm: (JSON number)" << false;
        QTest::newRow("alg an object")
            << signer_->token(R"({"alg":{"name":"RS256"}})", CLAIMS)
            << "WARNING Unexpected JWT algorithm: (JSON object)" << false;
        QTest::newRow("alg a list") << signer_->token(R"({"alg":["RS256"]})", CLAIMS)
                                    << "WARNING Unexpected JWT algorithm: (JSON array)" << false;
        QTest::newRow("alg true") << signer_->token(R"({"alg":true})", CLAIMS)
                                  << "WARNING Unexpected JWT algorithm: (JSON boolean)" << false;
        QTest::newRow("one payload character changed")
            << same_json_other_text(good) << "WARNING JWT signature verification failed" << false;
        QTest::newRow("signed with another key")
            << stranger_->token(RS256, CLAIMS) << "WARNING JWT signature verification failed"
            << false;
        QTest::newRow("signature cut short")
            << good.left(good.size() - 8) << "WARNING JWT signature verification failed" << false;
    }
    void refusals() {
        QFETCH(QString, token);
        QFETCH(QString, line);
        QFETCH(bool, trace);
        KeyFiles keys(*signer_);
        LogCapture log;
        QVERIFY(!verify_token(token));
        QCOMPARE(last_line(log), line);
        QCOMPARE(has_trace(log), trace);
    }

    // What a header says reaches the log escaped and capped: it can neither write
    // a line of its own nor make every start write a huge one.
    void outside_text_in_the_log_is_escaped_and_capped_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("first_line");
        const QByteArray forged =
            "none\n2031-01-01 10:00:00,000 - Mervak.updates.installer_download - INFO - "
            "Installer verified and started";
        QTest::newRow("a forged line in alg")
            << QByteArray(R"({"alg":")") + QByteArray(forged).replace("\n", "\\n") + "\"}"
            << QStringLiteral("WARNING Unexpected JWT algorithm: none\\n2031-01-01 10:00:00,000 - "
                              "Mervak.updates.installer_download - INFO - Installer verified and "
                              "started");
        QTest::newRow("a terminal escape in alg")
            << QByteArray("{\"alg\":\"\\u001b[2Jnone\"}")
            << QStringLiteral("WARNING Unexpected JWT algorithm: \\u001B[2Jnone");
        QTest::newRow("an alg of 700,000 characters")
            << QByteArray(R"({"alg":")") + QByteArray(700000, 'A') + "\"}"
            << QStringLiteral("WARNING Unexpected JWT algorithm: ") +
                   QString(LOGGED_INPUT_MAX_CHARS, u'A') + QChar(0x2026);
    }
    void outside_text_in_the_log_is_escaped_and_capped() {
        QFETCH(QByteArray, header);
        QFETCH(QString, first_line);
        KeyFiles keys(*signer_);
        LogCapture log;
        QVERIFY(!verify_token(b64url(header) + u'.' + b64url(CLAIMS) + u'.'));
        QCOMPARE(last_line(log), first_line);
        QCOMPARE(log.records().size(), 1);
        QVERIFY(!log.records().first().message.contains(u'\n'));
    }

    // A parse failure's text quotes what it read: that line is escaped and capped too.
    void a_parse_failure_quotes_the_token_escaped_and_capped() {
        KeyFiles keys(*signer_);
        LogCapture log;
        const QByteArray header =
            "{\"alg\":\"RS256\\n" + QByteArray(700000, 'A'); // no closing quote
        QVERIFY(!verify_token(b64url(header) + u'.' + b64url(CLAIMS) + u'.'));
        QCOMPARE(last_line(log), QStringLiteral("WARNING Failed to parse/verify JWT"));
        const QStringList lines = log.records().last().message.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(carries_trace(log.records().last().message));
        QVERIFY2(lines[1].size() < 2 * LOGGED_INPUT_MAX_CHARS, qPrintable(lines[1].left(300)));
        QVERIFY(lines[1].endsWith(QChar(0x2026)));
    }

    // A value sent by a server is named by its type, never written out whole: a
    // deep one once took the writer's stack with it.
    void an_alg_that_is_no_text_is_logged_by_its_type_alone() {
        KeyFiles keys(*signer_);
        LogCapture log;
        const QString token =
            b64url(nested(JSON_MAX_DEPTH, "alg", "\"RS256\"")) + u'.' + b64url(CLAIMS) + u'.';
        QVERIFY(!verify_token(token));
        QCOMPARE(last_line(log), QStringLiteral("WARNING Unexpected JWT algorithm: (JSON array)"));
        for (const LogRecord& r : log.records()) {
            QVERIFY2(!r.message.contains(QStringLiteral("[[")), qPrintable(r.message.left(80)));
        }
    }

    void nesting_past_the_limit_is_refused_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("accepted");
        const QByteArray deep_header = nested(JSON_MAX_DEPTH, "x");
        const QByteArray too_deep_header = nested(JSON_MAX_DEPTH + 1, "x");
        const auto header_with = [](QByteArray h) {
            return h.replace(R"({"x":)", R"({"alg":"RS256","x":)");
        };
        QTest::newRow("header at the limit")
            << signer_->token(header_with(deep_header), CLAIMS) << QString() << true;
        QTest::newRow("header one level past it")
            << signer_->token(header_with(too_deep_header), CLAIMS)
            << "WARNING Failed to parse/verify JWT" << false;
        QTest::newRow("payload at the limit")
            << signer_->token(RS256, nested(JSON_MAX_DEPTH, "n")) << QString() << true;
        QTest::newRow("payload one level past it")
            << signer_->token(RS256, nested(JSON_MAX_DEPTH + 1, "n"))
            << "WARNING Failed to parse/verify JWT" << false;
        // An unsigned header whose alg nests 60,000 levels deep.
        QTest::newRow("alg 60,000 levels deep")
            << b64url(nested(60000, "alg")) + u'.' + b64url(CLAIMS) + u'.'
            << "WARNING Failed to parse/verify JWT" << false;
        QTest::newRow("payload 60,000 levels deep")
            << signer_->token(RS256, nested(60000, "n")) << "WARNING Failed to parse/verify JWT"
            << false;
    }
    void nesting_past_the_limit_is_refused() {
        QFETCH(QString, token);
        QFETCH(QString, line);
        QFETCH(bool, accepted);
        KeyFiles keys(*signer_);
        LogCapture log;
        QCOMPARE(verify_token(token).has_value(), accepted);
        if (!accepted) {
            QCOMPARE(last_line(log), line);
            QVERIFY(log.contains(QStringLiteral("deeper than 64 levels")));
        }
    }

    void extra_header_members_and_any_payload_pass() {
        KeyFiles keys(*signer_);
        const auto payload =
            verify_token(signed_token(R"({"alg":"RS256","typ":"JWT","kid":"k1"})", "[1,2]"));
        QVERIFY(payload);
        QVERIFY(payload->is_array());
        QCOMPARE(payload->size(), size_t(2));
    }

    void a_header_that_is_no_object_reaches_the_caller_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("array") << QByteArray(R"(["RS256"])");
        QTest::newRow("number") << QByteArray("256");
        QTest::newRow("text") << QByteArray(R"("RS256")");
    }
    void a_header_that_is_no_object_reaches_the_caller() {
        QFETCH(QByteArray, header);
        KeyFiles keys(*signer_);
        QVERIFY_THROWS_EXCEPTION(TokenFormatError, verify_token(signed_token(header, CLAIMS)));
    }

    void without_a_key_file_every_well_formed_token_fails() {
        KeyFiles no_key;
        {
            LogCapture log;
            QVERIFY(!verify_token(signed_token(RS256, CLAIMS)));
            QCOMPARE(last_line(log), QStringLiteral("ERROR Public key not found"));
            QVERIFY(has_trace(log));
            QVERIFY(log.contains(QStringLiteral("public_key.pem not found")));
        }
        {
            // A malformed token is reported as malformed, key or no key.
            LogCapture log;
            QVERIFY(!verify_token(signed_token(RS256, "{nope")));
            QCOMPARE(last_line(log), QStringLiteral("WARNING Failed to parse/verify JWT"));
        }
    }

    void key_file_blank_lines_are_trimmed() {
        KeyFiles keys(*signer_);
        QFile::remove(keys.key_path());
        QFile f(keys.key_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\n\n  " + signer_->public_pem() + "\n\n\n");
        f.close();
        QVERIFY(verify_token(signed_token(RS256, CLAIMS)));
    }

    void a_key_that_is_not_rsa_is_refused() {
        KeyFiles keys(*signer_);
        QFile f(keys.key_path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ec_public_pem());
        f.close();
        LogCapture log;
        QVERIFY(!verify_token(signed_token(RS256, CLAIMS)));
        QCOMPARE(last_line(log), QStringLiteral("WARNING Failed to parse/verify JWT"));
        QVERIFY(has_trace(log));
    }

    void a_key_file_that_cannot_be_read_reaches_the_caller() {
        KeyFiles keys(*signer_);
        QFile::remove(keys.key_path());
        QVERIFY(QDir().mkpath(keys.key_path())); // a folder under the key's name
        QVERIFY_THROWS_EXCEPTION(OsError, verify_token(signed_token(RS256, CLAIMS)));
    }

    void candidates_by_kind_of_build() {
        const QStringList packaged =
            key_file_candidates(true, QStringLiteral("/opt/mervak"), QStringLiteral("/src/keys"));
        QCOMPARE(packaged, QStringList{QStringLiteral("/opt/mervak/keys/public_key.pem")});
        const QStringList development =
            key_file_candidates(false, QStringLiteral("/opt/mervak"), QStringLiteral("/src/keys"));
        QCOMPARE(development, (QStringList{QStringLiteral("/src/keys/dev_public_key.pem"),
                                           QStringLiteral("/src/keys/public_key.pem")}));
        // A build that knows no development key folder tries nothing at all.
        QVERIFY(key_file_candidates(false, QStringLiteral("/opt/mervak"), QString()).isEmpty());
    }

    void in_development_the_dev_key_wins() {
        TempTree t;
        t.write("keys/dev_public_key.pem", stranger_->public_pem());
        t.write("keys/public_key.pem", signer_->public_pem());
        set_key_files_for_testing(key_file_candidates(false, QString(), t.path("keys")));
        const bool by_dev_key = verify_token(stranger_->token(RS256, CLAIMS)).has_value();
        const bool by_release_key = verify_token(signer_->token(RS256, CLAIMS)).has_value();
        set_key_files_for_testing(std::nullopt);
        QVERIFY(by_dev_key);
        QVERIFY(!by_release_key);
    }

    void this_build_looks_beside_the_executable_when_packaged() {
        set_key_files_for_testing(std::nullopt);
        const QStringList candidates = key_file_candidates();
        QVERIFY(!candidates.isEmpty());
        for (const QString& c : candidates) {
            QVERIFY2(c.endsWith(QLatin1String("public_key.pem")), qPrintable(c));
        }
    }
};

QTEST_GUILESS_MAIN(TestSignedToken)
#include "test_signed_token.moc"
