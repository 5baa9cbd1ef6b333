#include "support/update_fixtures.h"

#include "platform/folder_handle.h"
#include "platform/path_rules.h"
#include "updates/installer_download.h"
#include "updates/signed_token.h"

#include <QCryptographicHash>

namespace mervak::test {

LocalAppDataSandbox::LocalAppDataSandbox() {
    qputenv("LOCALAPPDATA", root().toUtf8());
}

LocalAppDataSandbox::~LocalAppDataSandbox() {
    qunsetenv("LOCALAPPDATA");
}

QString LocalAppDataSandbox::updates() const {
    return path(QStringLiteral("Mervak/Updates"));
}

KeyFiles::KeyFiles(const TokenSigner& signer) {
    key_path_ = dir_.write(QStringLiteral("keys/public_key.pem"), signer.public_pem());
    set_key_files_for_testing(QStringList{key_path_});
}

KeyFiles::KeyFiles() {
    key_path_ = dir_.path(QStringLiteral("keys/public_key.pem"));
    set_key_files_for_testing(QStringList{key_path_});
}

KeyFiles::~KeyFiles() {
    set_key_files_for_testing(std::nullopt);
}

namespace {

class FakeOutputFile final : public platform::AppendFile {
public:
    FakeOutputFile(std::unique_ptr<platform::AppendFile> real, FakeDownloadStorage& owner,
                   std::filesystem::path p)
        : real_(std::move(real)), owner_(owner), path_(std::move(p)) {}

    void write(std::string_view bytes) override {
        const std::size_t n = bytes.size();
        if (owner_.write_error) {
            const std::int64_t room = std::max<std::int64_t>(0, owner_.fail_after_bytes - written_);
            if (static_cast<std::int64_t>(n) > room) {
                real_->write(bytes.substr(0, static_cast<std::size_t>(room)));
                written_ += room;
                owner_.bytes_written += room;
                throw OsError(owner_.write_error, path_);
            }
        }
        real_->write(bytes);
        written_ += static_cast<std::int64_t>(n);
        owner_.bytes_written += static_cast<std::int64_t>(n);
    }

    void close() override {
        real_->close();
        if (owner_.close_error) {
            throw OsError(owner_.close_error, path_);
        }
    }

private:
    std::unique_ptr<platform::AppendFile> real_;
    FakeDownloadStorage& owner_;
    std::filesystem::path path_;
    std::int64_t written_ = 0;
};

} // namespace

FakeDownloadStorage::FakeDownloadStorage() {
    platform::set_download_storage_for_testing(this);
}

FakeDownloadStorage::~FakeDownloadStorage() {
    platform::set_download_storage_for_testing(nullptr);
}

bool FakeDownloadStorage::free_space(const std::filesystem::path& folder, std::int64_t& bytes,
                                     std::error_code& ec) noexcept {
    if (free_space_error) {
        ec = free_space_error;
        return false;
    }
    if (free_bytes) {
        bytes = *free_bytes;
        ec.clear();
        return true;
    }
    return platform::native_download_storage().free_space(folder, bytes, ec);
}

std::unique_ptr<platform::AppendFile>
FakeDownloadStorage::create_output(const std::filesystem::path& p) {
    ++creates;
    return std::make_unique<FakeOutputFile>(platform::DownloadStorage::create_output(p), *this, p);
}

std::unique_ptr<platform::AppendFile>
FakeDownloadStorage::create_output_at(const platform::FolderHandle& dir,
                                      const std::filesystem::path& name) {
    ++creates;
    return std::make_unique<FakeOutputFile>(platform::DownloadStorage::create_output_at(dir, name),
                                            *this, dir.shown_path() / name);
}

FakeShellLauncher::FakeShellLauncher() {
    platform::set_shell_launcher_for_testing(this);
}

FakeShellLauncher::~FakeShellLauncher() {
    platform::set_shell_launcher_for_testing(nullptr);
}

bool FakeShellLauncher::open_file(const std::filesystem::path& file, std::error_code& ec) noexcept {
    const QString path = from_native_path(file);
    opened.append(path);
    if (on_open) {
        on_open(path);
    }
    if (refusal) {
        ec = refusal;
        return false;
    }
    ec.clear();
    return true;
}

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

nlohmann::json manifest_claims(const QString& version, const QString& url, const QByteArray& body) {
    return nlohmann::json{
        {"aud", MANIFEST_AUDIENCE},
        {"version", version.toStdString()},
        {"url", url.toStdString()},
        {"sha256", sha256_hex(body).toStdString()},
        {"size", body.size()},
        {"notes", nlohmann::json::array({{{"lead", "Faster"}, {"text", "scans."}}})}};
}

UpdateManifest manifest_for(const QString& version, const QString& url, const QByteArray& body) {
    return UpdateManifest{version, url, sha256_hex(body), body.size(), {{"Faster", "scans."}}};
}

QByteArray pattern_bytes(qint64 n) {
    QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xFF);
    }
    return out;
}

} // namespace mervak::test
