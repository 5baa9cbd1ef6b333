#pragma once

// The signed update manifest: its fetch, the claim checks in their fixed order,
// the validated record, and the order of two version texts.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mervak {

// One line of the release notes.
struct ReleaseNote {
    QString lead; // the opening words, shown highlighted; may be empty
    QString text; // the rest; may be empty
    friend bool operator==(const ReleaseNote&, const ReleaseNote&) = default;
};

// A validated update offer, built by parse_manifest and never changed after.
struct UpdateManifest {
    QString version; // ASCII digits joined by single dots, exactly as written
    QString url;     // the installer's "https://" address
    QString sha256;  // 64 lower-case hexadecimal digits
    qint64 size = 0; // the installer's size in bytes, above 0
    QList<ReleaseNote> notes;
    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// The one failure kind of the fetch and the checks. A fetch failure keeps the
// transport failure that caused it.
class UpdateCheckError : public std::runtime_error {
public:
    explicit UpdateCheckError(const std::string& text, std::exception_ptr cause = nullptr)
        : std::runtime_error(text), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// A signed payload that holds no JSON object: no claims to read. Not an
// UpdateCheckError, so the check reports it as an unexpected failure.
class ManifestFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

QUrl update_manifest_url(); // the download host's "/updates/manifest.jwt"
inline constexpr const char MANIFEST_AUDIENCE[] = "mervak-update-manifest";
inline constexpr const char HTTPS_PREFIX[] = "https://";
inline constexpr double MANIFEST_TIMEOUT_S = 5.0;
// The largest manifest body read; a larger one fails the fetch. A real manifest
// is a few kilobytes.
inline constexpr qsizetype MANIFEST_MAX_BYTES = 1048576;
// The longest version text a manifest may offer; a longer one is malformed. It
// stands in the installer's file name, and a real one is a few characters.
inline constexpr qsizetype MANIFEST_VERSION_MAX_CHARS = 64;

// Fetches the manifest from `url` and checks it. `timeout` (seconds) bounds the
// connection and each wait for data; a body past MANIFEST_MAX_BYTES fails the
// fetch as soon as it is. Throws UpdateCheckError; failures of other
// kinds (ManifestFormatError, TokenFormatError, OsError) pass on unchanged.
UpdateManifest fetch_manifest(double timeout = MANIFEST_TIMEOUT_S);
UpdateManifest fetch_manifest_from(const QUrl& url, double timeout = MANIFEST_TIMEOUT_S);

// The signature check, then each claim check in order; the first failure ends it.
UpdateManifest parse_manifest(const QString& token);

// True when `candidate` is a later version than `current`; false when either is
// malformed.
bool is_newer(const QString& candidate, const QString& current);

// A version's numbers, each as decimal digits without leading zeros ("0" for
// zero), so that numbers of any length compare; none when malformed.
using VersionNumbers = std::vector<std::string>;
std::optional<VersionNumbers> version_tuple(const QString& version);

// The named claim as text; throws UpdateCheckError when absent or no string.
QString require_str(const nlohmann::json& claims, const char* name);

// The release notes of the claim (none when absent); throws UpdateCheckError.
QList<ReleaseNote> parse_notes(const nlohmann::json* raw_notes);

// The pieces of the record that the installer's file name and the download
// rely on, checked again where they are used.
bool is_plain_version(const QString& version);
// A plain version of at most MANIFEST_VERSION_MAX_CHARS characters.
bool is_offerable_version(const QString& version);
bool is_sha256_text(const QString& digest);
bool manifest_is_well_formed(const UpdateManifest& manifest);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::UpdateManifest)
