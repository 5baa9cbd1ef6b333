// The update dialog end to end against a local HTTPS server, with the real
// workers, the real updates folder (under a temporary LOCALAPPDATA) and the
// real start of the installer down to a recording shell: run modally through
// its own buttons, as the main window runs it.

#include "gui/dialogs/update_copy.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/widgets/download_progress.h"
#include "gui/widgets/notice_row.h"
#include "updates/installer_download.h"
#include "updates/manifest.h"
#include "utils/animation.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/update_dialog_probe.h"
#include "support/https_server.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

} // namespace

class TestUpdateDialogFlow : public QObject {
    Q_OBJECT
    SettingsSandbox sandbox_;
    std::unique_ptr<TokenSigner> signer_;
    std::unique_ptr<KeyFiles> keys_;
    std::unique_ptr<HttpsServer> server_;

    // The real services, but for a check against the local server and short
    // display times.
    UpdateDialogServices services(const QString& manifest_path, QStringList* announced) {
        UpdateDialogServices s;
        const QUrl url = server_->url(manifest_path);
        s.check_worker_factory = [url] {
            return share_worker(new UpdateCheckWorker([url] { return fetch_manifest_from(url); }));
        };
        s.announce = [announced](QObject*, const QString& message) { *announced << message; };
        s.minimum_checking_ms = 0;
        s.minimum_verifying_ms = 0;
        s.closing_ms = 50;
        return s;
    }

    void serve_release(const QString& version, const QByteArray& installer,
                       const QByteArray& published) {
        const QString url = server_->url(QStringLiteral("/Mervak-Setup.exe")).toString();
        server_->serve(QStringLiteral("/Mervak-Setup.exe"), HttpsServer::Response::ok(installer));
        server_->serve(QStringLiteral("/updates/manifest.jwt"),
                       HttpsServer::Response::ok(
                           signer_->token(manifest_claims(version, url, published)).toLatin1()));
    }

private Q_SLOTS:
    void initTestCase() {
        start_like_the_program();
        set_animation_setting_query([]() -> std::optional<bool> { return false; });
        signer_ = std::make_unique<TokenSigner>();
        keys_ = std::make_unique<KeyFiles>(*signer_);
        server_ = std::make_unique<HttpsServer>();
    }
    void cleanupTestCase() {
        server_.reset();
        keys_.reset();
    }

    void check_offer_download_verify_and_start_the_installer() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray installer = pattern_bytes(3 * 65536 + 123);
        serve_release(QStringLiteral("1.2.0"), installer, installer);
        QStringList announced;
        CountingWindow window;
        window.show();
        UpdateDialog dialog(&window, std::nullopt,
                            services(QStringLiteral("/updates/manifest.jwt"), &announced));

        QStringList offer;
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) {
                QTRY_COMPARE_WITH_TIMEOUT(state_of(dialog), QStringLiteral("AVAILABLE"), 10000);
                offer << dialog.notice()->heading()->text() << dialog.notice()->body()->text();
            },
            ModalAnswerer::click(update_copy::INSTALL_NOW)));
        const int result = dialog.exec();

        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(offer, (QStringList{QStringLiteral("Mervak 1.2.0 is available"),
                                     QStringLiteral("You have 1.0.0. The update is 0.2 MB.")}));
        const QString saved = local.updates() + QStringLiteral("/Mervak-1.2.0-Setup.exe");
        QCOMPARE(shell.opened, QStringList{saved});
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), installer);
        QCOMPARE(window.closes, 1);
        QCOMPARE(state_of(dialog), QStringLiteral("CLOSING"));
        QCOMPARE(dialog.workers().size(), std::size_t(2));
        QTRY_VERIFY(!dialog.has_running_workers());
        // The quarter marks depend on how the body arrives; the last one does not.
        announced.removeIf([](const QString& m) {
            return m.startsWith(QLatin1String("Downloaded ")) &&
                   m != QLatin1String("Downloaded 100%");
        });
        QCOMPARE(announced,
                 (QStringList{
                     update_copy::CHECKING_BODY, QStringLiteral("Mervak 1.2.0 is available"),
                     QStringLiteral("Downloading Mervak 1.2.0"), QStringLiteral("Downloaded 100%"),
                     update_copy::VERIFYING_HEADING, update_copy::CLOSING_HEADING}));
    }

    void a_download_that_does_not_match_is_deleted_unopened() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray published = pattern_bytes(100000);
        QByteArray tampered = published;
        tampered[5000] = static_cast<char>(tampered[5000] ^ 0x40);
        serve_release(QStringLiteral("1.3.0"), tampered, published);
        QStringList announced;
        UpdateDialog dialog(nullptr, std::nullopt,
                            services(QStringLiteral("/updates/manifest.jwt"), &announced));

        QString tone;
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) {
                QTRY_COMPARE_WITH_TIMEOUT(state_of(dialog), QStringLiteral("AVAILABLE"), 10000);
                dialog.primary_button()->click();
                QTRY_COMPARE_WITH_TIMEOUT(state_of(dialog), QStringLiteral("UNVERIFIED"), 10000);
                tone = dialog.frame()->property(TONE_PROPERTY).toString();
            },
            ModalAnswerer::click(update_copy::CLOSE)));
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(tone, QStringLiteral("danger"));
        QVERIFY(shell.opened.isEmpty());
        QVERIFY(entries(local.updates()).isEmpty());
    }

    void cancel_mid_download_empties_the_updates_folder() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray installer = pattern_bytes(8 * 65536);
        HttpsServer::Response stalling = HttpsServer::Response::ok(installer);
        stalling.stall_after = 2 * 65536;
        const QString url = server_->url(QStringLiteral("/slow.exe")).toString();
        server_->serve(QStringLiteral("/slow.exe"), stalling);
        UpdateManifest manifest = manifest_for(QStringLiteral("1.4.0"), url, installer);
        QStringList announced;
        UpdateDialog dialog(nullptr, manifest, services(QStringLiteral("/unused"), &announced));

        // The server goes silent part way through the body: the download is
        // under way, its partial file in the updates folder, when Cancel comes.
        QString state_when_cancelled;
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) {
                dialog.primary_button()->click();
                QTRY_VERIFY_WITH_TIMEOUT(!entries(local.updates()).isEmpty(), 10000);
                state_when_cancelled = state_of(dialog);
            },
            ModalAnswerer::click(update_copy::CANCEL)));
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(state_when_cancelled, QStringLiteral("DOWNLOADING"));
        QVERIFY(dialog.workers()[0]->is_cancelled());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.has_running_workers(), 20000);
        QVERIFY(entries(local.updates()).isEmpty());
        QVERIFY(shell.opened.isEmpty());
    }

    void a_disk_that_fills_up_shows_the_no_space_view_and_try_again_works() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        FakeDownloadStorage storage;
        storage.write_error = std::make_error_code(std::errc::no_space_on_device);
        storage.fail_after_bytes = 65536;
        const QByteArray installer = pattern_bytes(4 * 65536);
        const QString url = server_->url(QStringLiteral("/full.exe")).toString();
        server_->serve(QStringLiteral("/full.exe"), HttpsServer::Response::ok(installer));
        QStringList announced;
        UpdateDialog dialog(nullptr, manifest_for(QStringLiteral("1.5.0"), url, installer),
                            services(QStringLiteral("/unused"), &announced));

        QString body;
        QString folder_named;
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::with(
            [&](QWidget*) {
                dialog.primary_button()->click();
                QTRY_COMPARE_WITH_TIMEOUT(state_of(dialog), QStringLiteral("NO_SPACE"), 10000);
                body = dialog.notice()->body()->accessibleName();
                folder_named = dialog.notice()->body()->toolTip();
                // The disk has room again: "Try again" downloads from the first byte.
                storage.write_error = {};
                dialog.primary_button()->click();
                QTRY_COMPARE_WITH_TIMEOUT(state_of(dialog), QStringLiteral("CLOSING"), 10000);
            },
            [](QWidget*) {}));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // A Linux folder has no drive: the sentence names the folder instead.
        QCOMPARE(body, QStringLiteral("There isn\u2019t enough free space in ") + local.updates() +
                           QStringLiteral(" for the update (0.2 MB). Nothing was installed, and "
                                          "Mervak 1.0.0 still works. Free up some space, then "
                                          "try again."));
        QCOMPARE(folder_named, local.updates());
        QCOMPARE(shell.opened.size(), 1);
        QCOMPARE(dialog.workers().size(), std::size_t(2));
    }
};

QTEST_MAIN(TestUpdateDialogFlow)
#include "test_update_dialog_flow.moc"
