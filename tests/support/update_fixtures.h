#pragma once

// Fixtures of the update tests: a temporary LOCALAPPDATA, the public key file
// of a test signer, fakes of the download storage and the shell, and valid
// manifests for a body served by the test server.

#include "platform/download_storage.h"
#include "platform/installer_launch.h"
#include "support/fixtures.h"
#include "support/https_server.h"
#include "updates/manifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <system_error>

namespace mervak::test {

// A temporary LOCALAPPDATA (where the updates folder lives) while alive.
class LocalAppDataSandbox : public TempTree {
public:
    LocalAppDataSandbox();
    ~LocalAppDataSandbox();
    // The updates folder under it.
    QString updates() const;
};

// Both per-user folders in temporary places while alive: APPDATA (the move
// history) and LOCALAPPDATA (the log and the updates folder).
struct PerUserFolders {
    AppDataSandbox appdata;
    LocalAppDataSandbox local;
};

// The token check trusts `signer`'s public key while alive.
class KeyFiles {
public:
    explicit KeyFiles(const TokenSigner& signer);
    // No key file at all.
    KeyFiles();
    ~KeyFiles();
    QString key_path() const { return key_path_; }

private:
    TempTree dir_;
    QString key_path_;
};

// The real storage, with a volume of a chosen size and writes that fail on cue.
class FakeDownloadStorage : public platform::DownloadStorage {
public:
    FakeDownloadStorage();
    ~FakeDownloadStorage() override;

    std::optional<std::int64_t> free_bytes; // none: the real figure
    std::error_code free_space_error;       // set: the free space cannot be read
    std::error_code write_error;            // set: writes fail once the file holds...
    std::int64_t fail_after_bytes = 0;      // ...this many bytes
    std::error_code close_error;            // set: closing fails
    int creates = 0;                        // files created
    std::int64_t bytes_written = 0;         // bytes written, all files together

    bool free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                    std::error_code& ec) noexcept override;
    std::unique_ptr<platform::AppendFile> create_output(const std::filesystem::path& p) override;
    std::unique_ptr<platform::AppendFile>
    create_output_at(const platform::FolderHandle& dir, const std::filesystem::path& name) override;
};

// A shell that records what it was asked to start.
class FakeShellLauncher : public platform::ShellLauncher {
public:
    FakeShellLauncher();
    ~FakeShellLauncher() override;

    bool is_available = true;
    std::error_code refusal; // set: the shell refuses
    QStringList opened;
    std::function<void(const QString&)> on_open; // runs while the file is being started

    bool available() noexcept override { return is_available; }
    bool open_file(const std::filesystem::path& file, std::error_code& ec) noexcept override;
};

// Lower-case hex SHA-256 of bytes.
QString sha256_hex(const QByteArray& bytes);

// The claims of a valid manifest for an installer `body` served at `url`.
nlohmann::json manifest_claims(const QString& version, const QString& url, const QByteArray& body);

// A manifest record for `body` at `url`, as parse_manifest would build it.
UpdateManifest manifest_for(const QString& version, const QString& url, const QByteArray& body);

// `n` bytes of a repeating, position-dependent pattern.
QByteArray pattern_bytes(qint64 n);

} // namespace mervak::test
