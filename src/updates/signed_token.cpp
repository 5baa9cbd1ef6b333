/*
 * Checks a compact token against an RSA public key read from disk and hands out its payload only
 * when the signature verifies. verify_token splits the text, decodes the header and insists on one
 * algorithm, decodes the payload and signature, then loads the key and verifies the first two
 * segments as received. Refusals it expects end in a log line and an empty result, while other
 * exceptions reach the caller. The key is looked up and read again for each token that gets that
 * far. The override list of key files is the shared state, guarded by a mutex.
 */
#include "updates/signed_token.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "utils/logging.h"
#include "utils/runtime.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.updates.signed_token")

const QString PARSE_FAILED = QStringLiteral("Failed to parse/verify JWT");

// No key file at any candidate: the file-not-found failure of the key lookup.
class KeyFileNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QMutex g_override_mutex;
// An empty list counts as an override too: it leaves no candidate, so the key lookup fails. Only
// the absence of a value selects the build's own files.
std::optional<QStringList> g_key_files_override;

// The folder is fixed when the program is built. Without the macro the result is empty, which
// key_file_candidates turns into an empty list for a development run.
QString dev_key_dir() {
#ifdef MERVAK_DEV_KEY_DIR
    return QStringLiteral(MERVAK_DEV_KEY_DIR);
#else
    return {};
#endif
}

nlohmann::json decode_json(const QString& segment) {
    return parse_json_capped(b64url_decode(segment));
}

// The "alg" value as the warning writes it: a text as loggable makes it, anything
// else by its JSON type alone (a value a server sends is never dumped whole).
QString alg_text(const nlohmann::json& header) {
    const auto it = header.find("alg");
    if (it == header.end() || it->is_null()) {
        return QStringLiteral("None");
    }
    if (it->is_string()) {
        return loggable(std::string_view(it->get_ref<const std::string&>()));
    }
    // A numeric value is written as "(JSON number)", for example.
    return QStringLiteral("(JSON ") + QLatin1String(it->type_name()) + u')';
}

QByteArray read_key_file(const QString& file) {
    platform::InputFile in(to_native_path(file));
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        // A short read does not end the loop, only a count of 0 does, and just the bytes received
        // are appended.
        const std::size_t got = in.read(buffer, sizeof(buffer));
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
}

// These deleters tie the OpenSSL handles to unique_ptr, so that early returns and exceptions
// release them as well.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The RSA public key of a PEM text (either the SubjectPublicKeyInfo or the
// PKCS #1 form). Throws std::invalid_argument for anything else.
Pkey rsa_public_key(const QByteArray& pem) {
    EVP_PKEY* raw = nullptr;
    // The decoder context keeps the address of `raw` and stores the key there while it decodes, so
    // `raw` may be read only after OSSL_DECODER_from_data has run.
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> decoder(OSSL_DECODER_CTX_new_for_pkey(
        &raw, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    const auto* data = reinterpret_cast<const unsigned char*>(pem.constData());
    std::size_t left = static_cast<std::size_t>(pem.size());
    const bool decoded = decoder && OSSL_DECODER_from_data(decoder.get(), &data, &left) == 1;
    // Takes ownership before the checks below, so that a key they refuse is freed when the
    // exception leaves.
    Pkey key(raw);
    ERR_clear_error();
    if (!decoded || !key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw std::invalid_argument("The key file holds no PEM RSA public key");
    }
    return key;
}

bool signature_verifies(EVP_PKEY* key, const QByteArray& signed_text, const QByteArray& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // The order matters: the initialisation fills `pctx`, which the padding call needs and which
    // `ctx` owns, so it is not freed here. Results are compared with 1 because OpenSSL can report
    // errors as negative numbers, which would count as true in a plain test.
    bool ok =
        ctx &&
        EVP_DigestVerifyInit_ex(ctx.get(), &pctx, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<std::size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(signed_text.constData()),
                         static_cast<std::size_t>(signed_text.size())) == 1;
    // The error queue is per thread and shared with the TLS code: leave it empty.
    ERR_clear_error();
    return ok;
}

// The token's own bytes may stand in a parse failure's text.
void log_parse_failure(const std::exception& e) {
    qCWarning(lc).noquote() << PARSE_FAILED + u'\n' + loggable_failure_detail(e);
}

} // namespace

nlohmann::json parse_json_capped(const QByteArray& bytes) {
    // The parser itself keeps its own stack; the callback sees each array and
    // object as it opens, with the number of levels already open around it.
    const nlohmann::json::parser_callback_t refuse_deep =
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            // The outermost array or object opens at depth 0, so 64 nested levels reach depth 63
            // and pass, while the 65th opens at depth 64 and is refused. Throwing at the opening
            // stops the parse before the deeper tree is built.
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= JSON_MAX_DEPTH) {
                throw std::invalid_argument("The JSON text nests deeper than " +
                                            std::to_string(JSON_MAX_DEPTH) + " levels");
            }
            // Returning false would make the parser silently drop the element instead of keeping
            // it.
            return true;
        };
    return nlohmann::json::parse(bytes.cbegin(), bytes.cend(), refuse_deep);
}

QByteArray b64url_decode(const QString& segment) {
    QByteArray text = segment.toUtf8();
    text.replace('-', '+').replace('_', '/');
    // Fills the text up to a multiple of four: 10 characters leave a remainder of 2 and get two
    // "=", while 12 give a padding of 4, which means none is needed. A segment that already
    // carries its padding is left alone for the same reason.
    const qsizetype padding = PAD_MODULUS - text.size() % PAD_MODULUS;
    if (padding != PAD_MODULUS) {
        text.append(padding, '=');
    }
    // Without the abort flag Qt skips characters outside the alphabet, and a damaged segment would
    // decode to something else instead of failing.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        throw std::invalid_argument("The segment is not valid base64url");
    }
    return std::move(result.decoded);
}

QStringList key_file_candidates(bool frozen, const QString& base_dir, const QString& dev_key_dir) {
    const PathRules& rules = PathRules::native();
    if (frozen) {
        return {rules.join(rules.join(base_dir, QStringLiteral("keys")),
                           QStringLiteral("public_key.pem"))};
    }
    if (dev_key_dir.isEmpty()) {
        return {};
    }
    // The order is the preference: load_public_key_pem takes the first file that exists, so the
    // development key wins when both are present.
    return {rules.join(dev_key_dir, QStringLiteral("dev_public_key.pem")),
            rules.join(dev_key_dir, QStringLiteral("public_key.pem"))};
}

QStringList key_file_candidates() {
    {
        // The lock covers only the copying of the list, so a later change of the override does not
        // affect a caller already working through its copy.
        QMutexLocker lock(&g_override_mutex);
        if (g_key_files_override) {
            return *g_key_files_override;
        }
    }
    const bool frozen = is_frozen();
    return key_file_candidates(frozen, frozen ? app_base_dir() : QString(), dev_key_dir());
}

void set_key_files_for_testing(const std::optional<QStringList>& files) {
    QMutexLocker lock(&g_override_mutex);
    g_key_files_override = files;
}

QString load_public_key_pem() {
    // Existence alone decides. When the first existing file holds no usable key, the later
    // candidates are not tried.
    for (const QString& file : key_file_candidates()) {
        if (platform::fs().exists(to_native_path(file), true)) {
            return QString::fromUtf8(read_key_file(file)).trimmed();
        }
    }
    throw KeyFileNotFound("public_key.pem not found; update tokens cannot be verified");
}

std::optional<nlohmann::json> verify_token(const QString& token) {
    // Empty pieces are kept, so "a..b" counts as three parts and is refused later, when its empty
    // payload fails to parse as JSON.
    const QStringList parts = token.split(u'.');
    if (parts.size() != JWT_PARTS) {
        qCDebug(lc, "Token does not have 3 parts");
        return std::nullopt;
    }

    nlohmann::json header;
    try {
        header = decode_json(parts[0]);
    } catch (const std::exception& e) {
        log_parse_failure(e);
        return std::nullopt;
    }
    // Stands outside the try block above because TokenFormatError is itself a std::exception:
    // thrown inside, it would be logged and turned into an empty result.
    if (!header.is_object()) {
        throw TokenFormatError("The token header is not a JSON object");
    }
    const auto alg = header.find("alg");
    // The header does not choose how the token is verified. It must name the one method that
    // signature_verifies carries out, and the comparison is case-sensitive.
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "RS256") {
        qCWarning(lc).noquote() << QStringLiteral("Unexpected JWT algorithm: ") + alg_text(header);
        return std::nullopt;
    }

    nlohmann::json payload;
    QByteArray signature;
    try {
        // The payload is decoded before its signature is checked, so nothing may act on it until
        // the last line returns it. The depth limit matters here for that reason.
        payload = decode_json(parts[1]);
        signature = b64url_decode(parts[2]);
    } catch (const std::exception& e) {
        log_parse_failure(e);
        return std::nullopt;
    }
    // The signature covers the encoded text, not the decoded JSON. Serialising the payload again
    // could change spacing or key order and break the match.
    const QByteArray signed_text = (parts[0] + u'.' + parts[1]).toUtf8();

    QString pem;
    try {
        pem = load_public_key_pem();
    } catch (const KeyFileNotFound& e) {
        log_failure(lc(), QStringLiteral("Public key not found"), e);
        return std::nullopt;
    }
    Pkey key;
    try {
        key = rsa_public_key(pem.toUtf8());
    } catch (const std::invalid_argument& e) {
        log_failure_as_warning(lc(), PARSE_FAILED, e);
        return std::nullopt;
    }
    if (!signature_verifies(key.get(), signed_text, signature)) {
        qCWarning(lc, "JWT signature verification failed");
        return std::nullopt;
    }
    return payload;
}

} // namespace mervak
