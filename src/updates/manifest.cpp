/*
 * Fetches a signed update token over https, turns it into a checked record and compares version
 * texts. fetch_manifest builds the address and hands over to fetch_manifest_from, which downloads
 * the token and passes it to parse_manifest. There the signature is checked before a claim is
 * read, and the first claim that fails throws, so a caller gets a complete record or an exception.
 * The text predicates serve both the parser and manifest_is_well_formed, which keeps their rules
 * the same.
 */
#include "updates/manifest.h"

#include "gui/settings.h"
#include "updates/https_client.h"
#include "updates/signed_token.h"

#include <chrono>
#include <cmath>

namespace mervak {

namespace {

bool is_ascii_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

const nlohmann::json* member(const nlohmann::json& claims, const char* name) {
    const auto it = claims.find(name);
    return it == claims.end() ? nullptr : &*it;
}

// Rounds up so that a tiny positive time-out never becomes 0: 0.0004 s is 0.4 ms and gives 1 ms.
// NaN, infinity, zero and negative values also give 1 ms, since a non-finite double has no defined
// conversion to an integer.
std::chrono::milliseconds to_ms(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return std::chrono::milliseconds(1);
    }
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

} // namespace

QUrl update_manifest_url() {
    return QUrl(QLatin1String(HTTPS_PREFIX) + download_host() +
                QStringLiteral("/updates/manifest.jwt"));
}

bool is_plain_version(const QString& version) {
    // [0-9]+(?:[.][0-9]+)* over the whole text, ASCII digits only.
    if (version.isEmpty()) {
        return false;
    }
    // True just when the last character read was a digit, so a dot is accepted only after a digit
    // and the text must end in one. "1..2" fails at its second dot, and "1." ends with false.
    bool digit_before = false;
    for (const QChar c : version) {
        if (is_ascii_digit(c.unicode())) {
            digit_before = true;
        } else if (c == u'.' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    return digit_before;
}

bool is_offerable_version(const QString& version) {
    // The length is tested first, so an overlong text is refused without being scanned.
    return version.size() <= MANIFEST_VERSION_MAX_CHARS && is_plain_version(version);
}

bool is_sha256_text(const QString& digest) {
    if (digest.size() != 64) {
        return false;
    }
    for (const QChar c : digest) {
        const char16_t u = c.unicode();
        if (!is_ascii_digit(u) && !(u >= u'a' && u <= u'f')) {
            return false;
        }
    }
    return true;
}

bool manifest_is_well_formed(const UpdateManifest& manifest) {
    const QLatin1String prefix(HTTPS_PREFIX);
    return is_offerable_version(manifest.version) && manifest.url.startsWith(prefix) &&
           manifest.url.size() > prefix.size() && is_sha256_text(manifest.sha256) &&
           manifest.size > 0;
}

std::optional<VersionNumbers> version_tuple(const QString& version) {
    if (!is_plain_version(version)) {
        return std::nullopt;
    }
    VersionNumbers numbers;
    for (const QString& piece : version.split(u'.')) {
        qsizetype first = 0;
        // Stops before the last digit so that a zero keeps one: "007" becomes "7" and "000"
        // becomes "0". The check above has ruled out empty pieces.
        while (first + 1 < piece.size() && piece[first] == u'0') {
            ++first;
        }
        numbers.push_back(piece.mid(first).toStdString());
    }
    return numbers;
}

// Asks whether `current` sorts before `candidate`, so equal versions give false. "1.10" is newer
// than "1.9", and "1.2.0" is newer than "1.2".
bool is_newer(const QString& candidate, const QString& current) {
    const auto a = version_tuple(candidate);
    const auto b = version_tuple(current);
    if (!a || !b) {
        return false;
    }
    // Without leading zeros the longer digit text is the larger number, and texts of equal length
    // compare digit by digit. "10" therefore beats "9", and no number can overflow.
    const auto number_less = [](const std::string& x, const std::string& y) {
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    };
    // Lexicographic, number by number; a longer sequence wins over its prefix.
    return std::lexicographical_compare(b->begin(), b->end(), a->begin(), a->end(), number_less);
}

QString require_str(const nlohmann::json& claims, const char* name) {
    const nlohmann::json* value = member(claims, name);
    if (!value || !value->is_string()) {
        throw UpdateCheckError(std::string("Manifest field '") + name +
                               "' is missing or not a string");
    }
    return QString::fromStdString(value->get<std::string>());
}

// A null pointer, which is what member returns for an absent claim, is refused like a value of the
// wrong type. An empty array is accepted and gives an empty list.
QList<ReleaseNote> parse_notes(const nlohmann::json* raw_notes) {
    if (!raw_notes || !raw_notes->is_array()) {
        throw UpdateCheckError("Manifest notes must be a list");
    }
    QList<ReleaseNote> notes;
    notes.reserve(static_cast<qsizetype>(raw_notes->size()));
    for (const nlohmann::json& item : *raw_notes) {
        // An item that is no object leaves both pointers null and meets the same refusal as a
        // missing field. One bad note refuses the whole manifest.
        const nlohmann::json* lead = item.is_object() ? member(item, "lead") : nullptr;
        const nlohmann::json* text = item.is_object() ? member(item, "text") : nullptr;
        if (!lead || !lead->is_string() || !text || !text->is_string()) {
            throw UpdateCheckError("Manifest note must have string 'lead' and 'text'");
        }
        notes.append({QString::fromStdString(lead->get<std::string>()),
                      QString::fromStdString(text->get<std::string>())});
    }
    return notes;
}

UpdateManifest parse_manifest(const QString& token) {
    const std::optional<nlohmann::json> verified = verify_token(token);
    if (!verified) {
        throw UpdateCheckError("Manifest signature is invalid");
    }
    const nlohmann::json& claims = *verified;
    if (!claims.is_object()) {
        throw ManifestFormatError("The manifest's claims are not a JSON object");
    }

    const nlohmann::json* aud = member(claims, "aud");
    // Keeps out a token that was validly signed for another purpose. A list of audiences is
    // refused even when it contains the right one.
    if (!aud || !aud->is_string() || aud->get<std::string>() != MANIFEST_AUDIENCE) {
        throw UpdateCheckError("Manifest audience is wrong");
    }

    UpdateManifest m;
    m.version = require_str(claims, "version");
    if (!is_offerable_version(m.version)) {
        throw UpdateCheckError("Manifest version is malformed");
    }

    m.url = require_str(claims, "url");
    const QLatin1String prefix(HTTPS_PREFIX);
    if (!m.url.startsWith(prefix) || m.url.size() == prefix.size()) {
        throw UpdateCheckError("Manifest URL must use https");
    }

    m.sha256 = require_str(claims, "sha256");
    if (!is_sha256_text(m.sha256)) {
        throw UpdateCheckError("Manifest sha256 must be 64 lowercase hex characters");
    }

    // An integer written without fraction or exponent; booleans are their own
    // type here, and a size past 64 bits is refused with the same text.
    const nlohmann::json* size = member(claims, "size");
    // The parser stores non-negative integers as unsigned, so the upper bound is tested before the
    // conversion to a signed type: 9223372036854775808 would otherwise turn negative.
    const bool fits =
        size && (size->is_number_integer() &&
                 (!size->is_number_unsigned() ||
                  size->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)));
    // `fits` is false for an absent claim, so testing it first keeps the null pointer from being
    // read.
    if (!fits || size->get<std::int64_t>() <= 0) {
        throw UpdateCheckError("Manifest size must be a positive integer");
    }
    m.size = size->get<std::int64_t>();

    m.notes = parse_notes(member(claims, "notes"));
    return m;
}

UpdateManifest fetch_manifest_from(const QUrl& url, double timeout) {
    QString token;
    try {
        // Trimming removes a final line break, which would otherwise belong to the signature
        // segment and make its decoding fail.
        token = QString::fromUtf8(https_get(url, to_ms(timeout), MANIFEST_MAX_BYTES)).trimmed();
    } catch (...) {
        throw UpdateCheckError("Could not fetch the update manifest", std::current_exception());
    }
    // Stands outside the try block so that failures of the checks keep their own type and text
    // instead of being reported as a failed fetch.
    return parse_manifest(token);
}

UpdateManifest fetch_manifest(double timeout) {
    return fetch_manifest_from(update_manifest_url(), timeout);
}

} // namespace mervak
