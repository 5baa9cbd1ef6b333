#pragma once

// The check of a compact signed token (header.payload.signature, base64url,
// RS256) against the program's public key file.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace mervak {

inline constexpr int JWT_PARTS = 3;
inline constexpr int PAD_MODULUS = 4;
// The deepest nesting of arrays and objects read in a header or a payload: the
// tree built from it is walked by recursive code, whose stack a hostile server
// must not be able to exhaust.
inline constexpr int JSON_MAX_DEPTH = 64;

// A token whose decoded header is valid JSON but no object: not a failure this
// check expects, so it reaches the caller.
class TokenFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The decoded payload when the token is three parts, its header's "alg" is
// exactly "RS256" and its RSASSA-PKCS1-v1_5 SHA-256 signature verifies over the
// first two parts with the key file's RSA public key; otherwise none, after one
// log line. Throws TokenFormatError for a header that is no JSON object, and
// OsError for a key file that exists but cannot be read.
std::optional<nlohmann::json> verify_token(const QString& token);

// The JSON text of `bytes`, refused (std::invalid_argument) when arrays and
// objects nest deeper than JSON_MAX_DEPTH; nlohmann's parse errors pass on.
nlohmann::json parse_json_capped(const QByteArray& bytes);

// The bytes a base64url segment encodes ("=" padding optional). Throws
// std::invalid_argument when it cannot be decoded.
QByteArray b64url_decode(const QString& segment);

// The key file's text, trimmed, from the first candidate that exists. Throws
// std::runtime_error (naming "public_key.pem") when none does.
QString load_public_key_pem();

// The key files tried, in order, for this build.
QStringList key_file_candidates();
// The same for a packaged run (`frozen`) or a development one; a development
// run looks in `dev_key_dir` and nowhere else, and with no such folder at all.
QStringList key_file_candidates(bool frozen, const QString& base_dir, const QString& dev_key_dir);

// Tests: the key files to try instead; none restores this build's own.
void set_key_files_for_testing(const std::optional<QStringList>& files);

} // namespace mervak
