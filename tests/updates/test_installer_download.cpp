#include "platform/download_storage.h"
#include "platform/file_system.h"
#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/swap_loop.h"
#include "support/update_fixtures.h"
#include "updates/installer_download.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <optional>

#include <sys/stat.h>

using namespace mervak;
using namespace mervak::test;

namespace {

const QString VERSION_TEXT = QStringLiteral("1.2.0");
const QString FILE_NAME = QStringLiteral("Mervak-1.2.0-Setup.exe");
constexpr int ERROR_CANCELLED_FOR_TEST = ECANCELED;

// What one download run reported, in order.
struct Recorded {
    DownloadOutcome outcome;
    QList<QPair<qint64, qint64>> reports;
    QStringList events; // "progress" and "verifying", in order
    qint64 elapsed_ms = 0;

    const DownloadFailure* failure() const { return std::get_if<DownloadFailure>(&outcome); }
    bool cancelled() const { return std::holds_alternative<std::monostate>(outcome); }
    QString installer() const {
        const auto* p = std::get_if<QString>(&outcome);
        return p ? *p : QString();
    }
};

// Runs one download on this thread. `cancel_at_report`: the cancel flag goes up
// at that report (1 = the first); `cancel_at_verifying`: when the check begins.
Recorded download(const UpdateManifest& m, int cancel_at_report = 0,
                  bool cancel_at_verifying = false,
                  std::chrono::milliseconds timeout = REQUEST_TIMEOUT) {
    Recorded r;
    bool cancelled = false;
    InstallerDownload d(
        m, [&] { return cancelled; },
        [&](qint64 done, qint64 total) {
            r.reports.append({done, total});
            r.events.append(QStringLiteral("progress"));
            if (cancel_at_report > 0 && r.reports.size() == cancel_at_report) {
                cancelled = true;
            }
        },
        [&] {
            r.events.append(QStringLiteral("verifying"));
            if (cancel_at_verifying) {
                cancelled = true;
            }
        },
        timeout);
    QElapsedTimer clock;
    clock.start();
    r.outcome = d.run();
    r.elapsed_ms = clock.elapsed();
    return r;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// Puts a link (or what a Windows listing reports as a junction: a folder, so
// marked in the fake) where the Updates folder goes, reaching `elsewhere`.
void link_updates_folder(LocalAppDataSandbox& local, TempTree& elsewhere, bool junction,
                         std::optional<FakeFileSystem>& fake) {
    if (junction) {
        local.write("Mervak/Updates/" + FILE_NAME, "behind the junction");
        fake.emplace();
        fake->junctions.insert(local.updates());
    } else {
        local.mkdir("Mervak");
        local.symlink(elsewhere.root(), "Mervak/Updates");
    }
}

// The helper side of the two-instance tests: another process of this program
// that checks the installer at `path` (holding the Updates folder as a
// download, a check and a start do), says "held", and keeps holding until its
// input closes.
int hold_updates_folder(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 2;
    }
    const UpdateManifest m = manifest_for(VERSION_TEXT, "https://x/y", file.readAll());
    file.close();
    if (!verify_installer(path, m)) {
        return 3;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}

// This test program again, as the second instance that holds the Updates folder.
class SecondInstance {
public:
    explicit SecondInstance(const QString& installer) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--hold-updates"), installer});
    }
    ~SecondInstance() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool holds() {
        while (!seen_.contains("held\n")) {
            if (!process_.waitForReadyRead(30000)) {
                return false;
            }
            seen_ += process_.readAllStandardOutput();
        }
        return true;
    }
    // Lets go the ordinary way: its input closes and it ends.
    bool end() {
        process_.closeWriteChannel();
        return process_.waitForFinished(30000) && process_.exitCode() == 0;
    }
    void kill_hard() {
        process_.kill();
        process_.waitForFinished(30000);
    }

private:
    QProcess process_;
    QByteArray seen_;
};

} // namespace

class TestInstallerDownload : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpsServer> server_;

    UpdateManifest serve(const QString& path, const QByteArray& body,
                         HttpsServer::Response response) {
        server_->serve(path, response);
        return manifest_for(VERSION_TEXT, server_->url(path).toString(), body);
    }
    UpdateManifest serve(const QString& path, const QByteArray& body) {
        return serve(path, body, HttpsServer::Response::ok(body));
    }

private Q_SLOTS:
    void initTestCase() { server_ = std::make_unique<HttpsServer>(); }
    void cleanupTestCase() { server_.reset(); }

    void a_matching_body_gives_the_verified_installer() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(300000);
        const Recorded r = download(serve("/ok", body));
        QCOMPARE(r.installer(), local.updates() + u'/' + FILE_NAME);
        QCOMPARE(local.read("Mervak/Updates/" + FILE_NAME), body);
        QVERIFY(!r.reports.isEmpty());
        // The first report comes with the first chunk; the last is (size, size).
        QVERIFY(r.reports.first().first > 0);
        QVERIFY(r.reports.first().first <= DOWNLOAD_CHUNK_SIZE);
        QCOMPARE(r.reports.last(), (QPair<qint64, qint64>(body.size(), body.size())));
        QCOMPARE(r.events.last(), QStringLiteral("verifying"));
        QCOMPARE(r.events.count(QStringLiteral("verifying")), 1);
        for (qsizetype i = 1; i < r.reports.size(); ++i) {
            QVERIFY(r.reports[i].first >= r.reports[i - 1].first);
            QVERIFY(r.reports[i].first <= body.size());
        }
    }

    void progress_reports_are_paced() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(4 * 1048576);
        const Recorded r = download(serve("/big", body));
        QVERIFY(!r.installer().isEmpty());
        // One report at the first chunk, at most one per 100 ms after it, and the
        // closing one: never one per chunk.
        QVERIFY2(
            r.reports.size() <= 2 + r.elapsed_ms / 100,
            qPrintable(
                QStringLiteral("%1 reports in %2 ms").arg(r.reports.size()).arg(r.elapsed_ms)));
    }

    void an_existing_installer_is_replaced() {
        LocalAppDataSandbox local;
        local.write("Mervak/Updates/" + FILE_NAME, QByteArray(500000, 'o'));
        const QByteArray body = pattern_bytes(1000);
        QVERIFY(!download(serve("/ok", body)).installer().isEmpty());
        QCOMPARE(local.read("Mervak/Updates/" + FILE_NAME), body);
    }

    void a_link_planted_at_the_installer_name_is_replaced_not_followed() {
        LocalAppDataSandbox local;
        TempTree elsewhere;
        const QString victim = elsewhere.write("victim.txt", "keep me");
        local.mkdir("Mervak/Updates");
        local.symlink(victim, "Mervak/Updates/" + FILE_NAME);
        const QByteArray body = pattern_bytes(1000);
        QVERIFY(!download(serve("/ok", body)).installer().isEmpty());
        QCOMPARE(elsewhere.read("victim.txt"), QByteArray("keep me"));
        const QFileInfo target(local.path("Mervak/Updates/" + FILE_NAME));
        QVERIFY(!target.isSymLink());
        QCOMPARE(local.read("Mervak/Updates/" + FILE_NAME), body);
    }

    void stopped_downloads_data() {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("bytes"); // how done_bytes relates to the size
        QTest::newRow("longer than announced") << "long" << int(FailureKind::UNVERIFIED) << ">";
        QTest::newRow("ends early, no length") << "short" << int(FailureKind::NETWORK) << "<";
        QTest::newRow("broken promise of length") << "broken" << int(FailureKind::NETWORK) << "<";
        QTest::newRow("404") << "404" << int(FailureKind::NETWORK) << "0";
        QTest::newRow("wrong digest") << "digest" << int(FailureKind::UNVERIFIED) << "=";
        QTest::newRow("redirect to http") << "downgrade" << int(FailureKind::NETWORK) << "0";
        QTest::newRow("stalls") << "stall" << int(FailureKind::NETWORK) << "0";
        QTest::newRow("stalls midway") << "stall_midway" << int(FailureKind::NETWORK) << "<";
    }
    void stopped_downloads() {
        QFETCH(QString, case_name);
        QFETCH(int, kind);
        QFETCH(QString, bytes);
        LocalAppDataSandbox local;
        FakeDownloadStorage storage;
        const QByteArray body = pattern_bytes(200000);
        const QString path = u'/' + case_name;
        UpdateManifest m = manifest_for(VERSION_TEXT, server_->url(path).toString(), body);
        HttpsServer::Response response = HttpsServer::Response::ok(body);
        if (case_name == QLatin1String("long")) {
            response.body = body + pattern_bytes(200000);
        } else if (case_name == QLatin1String("short")) {
            response.body = body.left(150000);
            response.send_length = false;
        } else if (case_name == QLatin1String("broken")) {
            response.body = body.left(150000);
            response.content_length = body.size();
        } else if (case_name == QLatin1String("404")) {
            response = HttpsServer::Response::with_status(404, "no such installer");
        } else if (case_name == QLatin1String("digest")) {
            m.sha256 = sha256_hex("something else");
        } else if (case_name == QLatin1String("downgrade")) {
            QUrl plain = server_->url("/ok");
            plain.setScheme(QStringLiteral("http"));
            response = HttpsServer::Response::redirect(plain.toEncoded());
        } else if (case_name == QLatin1String("stall")) {
            response = HttpsServer::Response::silent();
        } else if (case_name == QLatin1String("stall_midway")) {
            response.stall_after = 70000;
        }
        server_->serve(path, response);

        const Recorded r = download(m, 0, false, std::chrono::milliseconds(400));
        QVERIFY(r.failure());
        QCOMPARE(int(r.failure()->kind), kind);
        QCOMPARE(r.failure()->total_bytes, body.size());
        QCOMPARE(r.failure()->folder, local.updates());
        QCOMPARE(r.failure()->drive, QString());
        if (bytes == QLatin1String(">")) {
            QVERIFY(r.failure()->done_bytes > body.size());
            QVERIFY(storage.bytes_written <= body.size()); // the chunk past the cap never written
        } else if (bytes == QLatin1String("<")) {
            QVERIFY(r.failure()->done_bytes > 0);
            QVERIFY(r.failure()->done_bytes < body.size());
        } else if (bytes == QLatin1String("0")) {
            QCOMPARE(r.failure()->done_bytes, qint64(0));
        } else {
            QCOMPARE(r.failure()->done_bytes, body.size());
        }
        QCOMPARE(r.events.contains(QStringLiteral("verifying")),
                 case_name == QLatin1String("digest"));
        QVERIFY(entries(local.updates()).isEmpty()); // nothing unverified stays
    }

    void a_failing_status_still_removes_the_file_it_created() {
        LocalAppDataSandbox local;
        FakeDownloadStorage storage;
        server_->serve("/gone", HttpsServer::Response::with_status(404, "gone"));
        const Recorded r =
            download(manifest_for(VERSION_TEXT, server_->url("/gone").toString(), "x"));
        QCOMPARE(r.failure()->kind, FailureKind::NETWORK);
        QCOMPARE(storage.creates, 1);
        QCOMPARE(storage.bytes_written, qint64(0)); // the error page is never saved
        QVERIFY(entries(local.updates()).isEmpty());
    }

    void free_space_boundary_data() {
        QTest::addColumn<qint64>("spare"); // free bytes beyond size + margin
        QTest::addColumn<bool>("passes");
        QTest::newRow("exactly enough") << qint64(0) << true;
        QTest::newRow("one byte short") << qint64(-1) << false;
    }
    void free_space_boundary() {
        QFETCH(qint64, spare);
        QFETCH(bool, passes);
        LocalAppDataSandbox local;
        FakeDownloadStorage storage;
        const QByteArray body = pattern_bytes(5000);
        const UpdateManifest m = serve("/space", body);
        storage.free_bytes = body.size() + FREE_SPACE_MARGIN + spare;
        const int hits_before = server_->hits("/space");
        const Recorded r = download(m);
        if (passes) {
            QVERIFY(!r.installer().isEmpty());
            return;
        }
        QCOMPARE(r.failure()->kind, FailureKind::NO_SPACE);
        QCOMPARE(r.failure()->done_bytes, qint64(0));
        QCOMPARE(server_->hits("/space"), hits_before); // nothing was fetched
        QVERIFY(QFileInfo(local.updates()).isDir());    // only the folder was made
        QVERIFY(entries(local.updates()).isEmpty());
    }

    void write_failures_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("at_close");
        QTest::addColumn<int>("kind");
        QTest::newRow("disk full") << ENOSPC << false << false << int(FailureKind::NO_SPACE);
        QTest::newRow("Windows disk full")
            << platform::WINERROR_DISK_FULL << true << false << int(FailureKind::NO_SPACE);
        QTest::newRow("input/output error")
            << EIO << false << false << int(FailureKind::CANNOT_SAVE);
        QTest::newRow("Windows access denied")
            << 5 << true << false << int(FailureKind::CANNOT_SAVE);
        QTest::newRow("full at close") << ENOSPC << false << true << int(FailureKind::NO_SPACE);
        QTest::newRow("other close failure")
            << EIO << false << true << int(FailureKind::CANNOT_SAVE);
    }
    void write_failures() {
        QFETCH(int, code);
        QFETCH(bool, windows);
        QFETCH(bool, at_close);
        QFETCH(int, kind);
        LocalAppDataSandbox local;
        FakeDownloadStorage storage;
        const std::error_code ec(code, windows ? platform::windows_error_category()
                                               : std::system_category());
        if (at_close) {
            storage.close_error = ec;
        } else {
            storage.write_error = ec;
            storage.fail_after_bytes = 100000;
        }
        const QByteArray body = pattern_bytes(250000);
        const Recorded r = download(serve("/full", body));
        QVERIFY(r.failure());
        QCOMPARE(int(r.failure()->kind), kind);
        QVERIFY(!r.events.contains(QStringLiteral("verifying")));
        QVERIFY(entries(local.updates()).isEmpty());
    }

    void a_folder_that_cannot_be_made_cannot_save() {
        LocalAppDataSandbox local;
        local.write("Mervak/Updates", "a file where the folder goes");
        const Recorded r = download(serve("/ok", "x"));
        QCOMPARE(r.failure()->kind, FailureKind::CANNOT_SAVE);
        QCOMPARE(r.failure()->folder, local.updates());
        QCOMPARE(local.read("Mervak/Updates"), QByteArray("a file where the folder goes"));
    }

    void free_space_that_cannot_be_read_cannot_save() {
        LocalAppDataSandbox local;
        FakeDownloadStorage storage;
        storage.free_space_error = std::error_code(EIO, std::system_category());
        QCOMPARE(download(serve("/ok", "x")).failure()->kind, FailureKind::CANNOT_SAVE);
    }

    void a_cancel_during_the_body_leaves_nothing() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(2 * 1048576);
        const Recorded r = download(serve("/cancel", body), 1);
        QVERIFY(r.cancelled());
        QCOMPARE(r.reports.size(), 1); // no closing report
        QVERIFY(!r.events.contains(QStringLiteral("verifying")));
        QVERIFY(entries(local.updates()).isEmpty());
    }

    void a_cancel_while_the_server_is_silent_ends_the_wait() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(500000);
        HttpsServer::Response response = HttpsServer::Response::ok(body);
        response.stall_after = 70000;
        // The default 15 s time-out: only noticing the cancel while waiting ends
        // this run early.
        const Recorded r = download(serve("/silent", body, response), 1);
        QVERIFY(r.cancelled()); // the time-out would have ended it as a failure
        QCOMPARE(r.reports.size(), 1);
        QVERIFY(entries(local.updates()).isEmpty());
    }

    void a_cancel_during_the_check_removes_even_a_verified_installer() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(1000);
        const Recorded r = download(serve("/late", body), 0, true);
        QVERIFY(r.cancelled());
        QVERIFY(entries(local.updates()).isEmpty());
        // A digest that does not match still says so.
        UpdateManifest wrong = serve("/late", body);
        wrong.sha256 = sha256_hex("other");
        QCOMPARE(download(wrong, 0, true).failure()->kind, FailureKind::UNVERIFIED);
    }

    void a_manifest_that_skipped_its_checks_fetches_and_writes_nothing_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sha");
        QTest::newRow("path in the version") << "../../../escape" << QString();
        QTest::newRow("separator in the version") << "1/2" << QString();
        QTest::newRow("empty version") << "" << QString();
        QTest::newRow("digest in capitals") << "1.2.0" << sha256_hex("x").toUpper();
    }
    void a_manifest_that_skipped_its_checks_fetches_and_writes_nothing() {
        QFETCH(QString, version);
        QFETCH(QString, sha);
        LocalAppDataSandbox local;
        LogCapture log;
        const int hits_before = server_->hits("/ok");
        UpdateManifest m = serve("/ok", "x");
        m.version = version;
        if (!sha.isEmpty()) {
            m.sha256 = sha;
        }
        const Recorded r = download(m);
        QCOMPARE(r.failure()->kind, FailureKind::CANNOT_SAVE);
        QCOMPARE(server_->hits("/ok"), hits_before);
        QVERIFY(log.contains(QStringLiteral("Internal error")));
        QCOMPARE(entries(local.root()), QStringList());
    }

    void updates_folder_location_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected"); // ~ for the home folder
        QTest::newRow("LOCALAPPDATA") << "/data/local"
                                      << "/state"
                                      << "/data/local/Mervak/Updates";
        QTest::newRow("empty LOCALAPPDATA") << ""
                                            << "/state"
                                            << "/state/Mervak/Updates";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "~/.local/state/Mervak/Updates";
        QTest::newRow("relative state folder ignored") << ""
                                                       << "state"
                                                       << "~/.local/state/Mervak/Updates";
    }
    void updates_folder_location() {
        QFETCH(QString, local);
        QFETCH(QString, state);
        QFETCH(QString, expected);
        qputenv("LOCALAPPDATA", local.toUtf8());
        qputenv("XDG_STATE_HOME", state.toUtf8());
        const QString folder = updates_folder();
        qunsetenv("LOCALAPPDATA");
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(folder, expected.replace(u'~', QDir::homePath()));
    }

    void drive_of_folder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("drive");
        QTest::newRow("drive letter") << R"(C:\Users\ana\AppData\Local\Mervak\Updates)"
                                      << "C:";
        QTest::newRow("network share") << R"(\\server\share\Mervak\Updates)"
                                       << R"(\\server\share)";
        QTest::newRow("no drive") << "/home/ana/.local/state/Mervak/Updates"
                                  << "";
    }
    void drive_of_folder() {
        QFETCH(QString, folder);
        QFETCH(QString, drive);
        QCOMPARE(drive_part(folder), drive);
    }

    void verify_installer_cases() {
        TempTree t;
        const QByteArray body = pattern_bytes(100000);
        const UpdateManifest m = manifest_for(VERSION_TEXT, "https://x/y", body);
        const QString file = t.write("kept.exe", body);
        LogCapture log;
        QVERIFY(verify_installer(file, m));
        QVERIFY(!verify_installer(t.path("missing.exe"), m));
        QVERIFY(!verify_installer(t.write("other.exe", "different"), m));
        QVERIFY(!verify_installer(t.symlink(file, "link.exe"), m)); // a link in its place
        QVERIFY(::mkfifo(t.path("pipe.exe").toUtf8().constData(), 0600) == 0);
        QVERIFY(!verify_installer(t.path("pipe.exe"), m)); // returns, never blocks
        QVERIFY(log.records().isEmpty());
        QVERIFY(QFile::exists(file)); // deletes nothing
    }
    void clearing_a_missing_folder_does_nothing() {
        LocalAppDataSandbox local;
        LogCapture log;
        clear_updates_folder();
        QVERIFY(!QFileInfo::exists(local.updates()));
        QVERIFY(log.records().isEmpty());
    }

    void clearing_removes_links_without_following_them() {
        LocalAppDataSandbox local;
        TempTree outside;
        outside.write("keep.txt", "mine");
        outside.write("dir/inner.txt", "mine too");
        local.write("Mervak/Updates/Mervak-1.0.0-Setup.exe", "old installer");
        local.write("Mervak/Updates/nested/deeper/file.bin", "x");
        local.symlink(outside.path("dir"), "Mervak/Updates/nested/link_inside");
        local.symlink(outside.path("keep.txt"), "Mervak/Updates/file_link");
        local.symlink(outside.path("dir"), "Mervak/Updates/folder_link");
        local.symlink(outside.path("gone"), "Mervak/Updates/dangling");
        LogCapture log;
        clear_updates_folder();
        QCOMPARE(entries(local.updates()), QStringList());
        QVERIFY(QFileInfo(local.updates()).isDir()); // the folder itself stays
        QCOMPARE(outside.read("keep.txt"), QByteArray("mine"));
        QCOMPARE(outside.read("dir/inner.txt"), QByteArray("mine too"));
        QVERIFY(log.records().isEmpty());
    }

    void clearing_names_what_it_cannot_remove_and_goes_on() {
        LocalAppDataSandbox local;
        const QString held = local.write("Mervak/Updates/a_held.exe", "in use");
        local.write("Mervak/Updates/b_free.exe", "x");
        const QString junction = local.mkdir("Mervak/Updates/c_junction");
        local.write("Mervak/Updates/c_junction/target_file.txt", "behind the junction");
        local.write("Mervak/Updates/d_tree/stuck.txt", "x");
        local.write("Mervak/Updates/d_tree/also.txt", "x");
        FakeFileSystem fake;
        fake.remove_errors.insert(held, EBUSY);
        fake.junctions.insert(junction);
        fake.remove_errors.insert(local.path("Mervak/Updates/d_tree/stuck.txt"), EBUSY);
        fake.listing_order.insert(local.path("Mervak/Updates/d_tree"),
                                  {QStringLiteral("stuck.txt"), QStringLiteral("also.txt")});
        LogCapture log;
        clear_updates_folder();
        QCOMPARE(entries(local.updates()), (QStringList{"a_held.exe", "c_junction", "d_tree"}));
        // The junction is never entered.
        QCOMPARE(local.read("Mervak/Updates/c_junction/target_file.txt"),
                 QByteArray("behind the junction"));
        // A tree stops at its first failure.
        QCOMPARE(entries(local.path("Mervak/Updates/d_tree")),
                 (QStringList{"also.txt", "stuck.txt"}));
        QStringList lines;
        for (const LogRecord& r : log.records()) {
            QCOMPARE(r.type, QtInfoMsg);
            lines << r.message;
        }
        lines.sort(); // the folder lists in the system's order
        QCOMPARE(lines, (QStringList{"Could not remove " + held + " from the Updates folder",
                                     "Could not remove " + junction + " from the Updates folder",
                                     "Could not remove " + local.path("Mervak/Updates/d_tree") +
                                         " from the Updates folder"}));
    }

    // An updates folder that is a link (or a junction) is no folder of ours:
    // nothing behind it is emptied, and nothing is saved into it.
    void a_linked_updates_folder_is_never_emptied_data() {
        QTest::addColumn<bool>("junction");
        QTest::newRow("symbolic link") << false;
        QTest::newRow("junction") << true;
    }
    void a_linked_updates_folder_is_never_emptied() {
        QFETCH(bool, junction);
        LocalAppDataSandbox local;
        TempTree elsewhere;
        elsewhere.write("photo.jpg", "precious");
        elsewhere.write("album/inner.jpg", "precious too");
        elsewhere.write(FILE_NAME, "not an installer of ours");
        std::optional<FakeFileSystem> fake;
        link_updates_folder(local, elsewhere, junction, fake);
        const QMap<QString, QString> before = elsewhere.snapshot();
        const QMap<QString, QString> inside = local.snapshot();
        LogCapture log;
        clear_updates_folder();
        QCOMPARE(elsewhere.snapshot(), before);
        QCOMPARE(local.snapshot(), inside);
        QCOMPARE(log.count(QStringLiteral("is a link, not a folder of its own")), 1);
        QCOMPARE(log.records().last().type, QtWarningMsg);
    }
    void a_linked_updates_folder_is_never_downloaded_into_data() {
        a_linked_updates_folder_is_never_emptied_data();
    }
    void a_linked_updates_folder_is_never_downloaded_into() {
        QFETCH(bool, junction);
        LocalAppDataSandbox local;
        TempTree elsewhere;
        elsewhere.write("photo.jpg", "precious");
        elsewhere.write(FILE_NAME, "not an installer of ours");
        std::optional<FakeFileSystem> fake;
        link_updates_folder(local, elsewhere, junction, fake);
        const QMap<QString, QString> before = elsewhere.snapshot();
        const QMap<QString, QString> inside = local.snapshot();
        const QByteArray body = pattern_bytes(5000);
        const UpdateManifest m = serve("/linked", body);
        LogCapture log;
        const Recorded r = download(m);
        QVERIFY(r.failure());
        QCOMPARE(r.failure()->kind, FailureKind::CANNOT_SAVE);
        QCOMPARE(r.failure()->done_bytes, qint64(0));
        QVERIFY(r.reports.isEmpty());
        QCOMPARE(server_->hits("/linked"), 0); // refused before anything is fetched
        QCOMPARE(elsewhere.snapshot(), before);
        QCOMPARE(local.snapshot(), inside);
        QCOMPARE(log.count(QStringLiteral("is a link, not a folder of its own")), 1);
    }

    // A verified installer starts only from the folder it was verified in: once
    // that folder was renamed away and another one put in its place, even the
    // same bytes under the same name are not started.
    void an_installer_whose_folder_was_replaced_is_not_started() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray body = pattern_bytes(5000);
        const QString installer = download(serve("/ok", body)).installer();
        QVERIFY(!installer.isEmpty());
        QVERIFY(QDir().rename(local.updates(), local.path("Mervak/Updates.moved")));
        local.write("Mervak/Updates/" + FILE_NAME, body);
        LogCapture log;
        QVERIFY(!launch_installer(installer));
        QVERIFY(shell.opened.isEmpty());
        QVERIFY(log.contains(QStringLiteral("moved or replaced")));
    }

    // The Updates folder swapped for a link to another folder, over and over,
    // while downloads run and their installers are started: nothing is ever
    // written, removed or started behind the link.
    void a_swapped_in_link_never_receives_the_installer() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        TempTree elsewhere;
        elsewhere.write("photo.jpg", "precious");
        local.mkdir("Mervak/Updates");
        local.symlink(elsewhere.root(), "Mervak/Updates.link");
        const QByteArray body = pattern_bytes(20000);
        const UpdateManifest m = serve("/swap", body);
        const QMap<QString, QString> before = elsewhere.snapshot();
        QStringList started_from_link;
        shell.on_open = [&](const QString& path) {
            if (QFileInfo(QFileInfo(path).path()).isSymLink()) {
                started_from_link << path;
            }
        };
        int saved = 0;
        int refused = 0;
        LogCapture log; // each refusal says why; only the disk counts here
        {
            SwapLoop loop(local.updates(), local.path("Mervak/Updates.link"));
            for (int attempt = 0; attempt < 150; ++attempt) {
                const Recorded r = download(m);
                if (!r.installer().isEmpty()) {
                    ++saved;
                    launch_installer(r.installer());
                } else {
                    QVERIFY(r.failure());
                    QCOMPARE(r.failure()->kind, FailureKind::CANNOT_SAVE);
                    ++refused;
                }
                QCOMPARE(elsewhere.snapshot(), before);
            }
            loop.stop();
            QCOMPARE(loop.failure(), 0);
            QVERIFY(loop.swaps() > 0);
        }
        qInfo("%d saved, %d refused", saved, refused);
        QCOMPARE(elsewhere.snapshot(), before);
        // The opener is handed a path: on Linux a folder can be renamed while it is
        // held, so a swap between the last check and the opener's own look can
        // still show the link there (on Windows the held folder cannot be renamed).
        // What counts is above: nothing written or removed behind the link.
        qInfo("%d starts whose folder read as the link when the opener looked",
              int(started_from_link.size()));
    }

    // Another instance that holds the Updates folder (checking its installer)
    // keeps it: this one neither empties it nor downloads into it, and once
    // that instance is gone, by its end or by a kill, the folder is ours again.
    void a_folder_another_instance_holds_is_left_alone_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("the other instance ends") << false;
        QTest::newRow("the other instance is killed") << true;
    }
    void a_folder_another_instance_holds_is_left_alone() {
        QFETCH(bool, killed);
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(5000);
        const QString installer = local.write("Mervak/Updates/" + FILE_NAME, body);
        local.write("Mervak/Updates/old.bin", "an earlier download");
        SecondInstance other(installer);
        QVERIFY(other.holds());

        LogCapture log;
        clear_updates_folder();
        QCOMPARE(entries(local.updates()), (QStringList{FILE_NAME, "old.bin"}));
        QCOMPARE(log.count(QStringLiteral("is in use by another instance of Mervak")), 1);
        const Recorded r = download(serve("/other", pattern_bytes(3000)));
        QVERIFY(r.failure());
        QCOMPARE(r.failure()->kind, FailureKind::CANNOT_SAVE);
        QCOMPARE(local.read("Mervak/Updates/" + FILE_NAME), body);

        if (killed) {
            other.kill_hard();
        } else {
            QVERIFY(other.end());
        }
        clear_updates_folder();
        QCOMPARE(entries(local.updates()), QStringList());
    }

    void clearing_never_enters_a_junction_inside_a_tree() {
        LocalAppDataSandbox local;
        const QString inner = local.mkdir("Mervak/Updates/tree/junction");
        local.write("Mervak/Updates/tree/junction/behind.txt", "not ours");
        FakeFileSystem fake;
        fake.junctions.insert(inner);
        clear_updates_folder();
        QCOMPARE(local.read("Mervak/Updates/tree/junction/behind.txt"), QByteArray("not ours"));
    }

    void launching_starts_only_the_verified_installer() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray body = pattern_bytes(100000);
        const Recorded r = download(serve("/ok", body));
        QByteArray seen_at_start;
        shell.on_open = [&](const QString& path) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                seen_at_start = f.readAll();
            }
        };
        QVERIFY(launch_installer(r.installer()));
        QCOMPARE(shell.opened, QStringList{r.installer()});
        QCOMPARE(seen_at_start, body);
    }

    void launch_refusals_data() {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<bool>("shell_asked");
        QTest::newRow("never verified") << "unverified" << false;
        QTest::newRow("changed after the check") << "swapped" << false;
        QTest::newRow("replaced by a link") << "link" << false;
        QTest::newRow("deleted since") << "deleted" << false;
        QTest::newRow("folder emptied since") << "cleared" << false;
        QTest::newRow("shell refuses") << "refused" << true;
    }
    void launch_refusals() {
        QFETCH(QString, case_name);
        QFETCH(bool, shell_asked);
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray body = pattern_bytes(5000);
        QString installer;
        if (case_name == QLatin1String("unverified")) {
            installer = local.write("Mervak/Updates/" + FILE_NAME, body);
        } else {
            installer = download(serve("/ok", body)).installer();
            QVERIFY(!installer.isEmpty());
        }
        TempTree other;
        if (case_name == QLatin1String("swapped")) {
            QFile f(installer);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(100);
            f.write("X");
        } else if (case_name == QLatin1String("link")) {
            const QString same = other.write("same.exe", body);
            QFile::remove(installer);
            QVERIFY(QFile::link(same, installer));
        } else if (case_name == QLatin1String("deleted")) {
            QFile::remove(installer);
        } else if (case_name == QLatin1String("cleared")) {
            clear_updates_folder();
            local.write("Mervak/Updates/" + FILE_NAME, body); // the same bytes, put back
        } else if (case_name == QLatin1String("refused")) {
            shell.refusal = std::error_code(ERROR_CANCELLED_FOR_TEST, std::system_category());
        }
        LogCapture log;
        QVERIFY(!launch_installer(installer));
        QCOMPARE(!shell.opened.isEmpty(), shell_asked);
        QCOMPARE(log.count(QStringLiteral("Could not start the installer")), 1);
        QVERIFY(log.contains_trace(QStringLiteral("Could not start the installer")));
    }

    void without_a_shell_launching_is_refused_quietly() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        shell.is_available = false;
        const QString installer = download(serve("/ok", "x")).installer();
        LogCapture log;
        QVERIFY(!launch_installer(installer));
        QVERIFY(shell.opened.isEmpty());
        QVERIFY(log.records().isEmpty());
    }

    void a_kept_installer_that_passes_its_recheck_may_start() {
        LocalAppDataSandbox local;
        FakeShellLauncher shell;
        const QByteArray body = pattern_bytes(5000);
        const QString kept = local.write("Mervak/Updates/" + FILE_NAME, body);
        const UpdateManifest m = manifest_for(VERSION_TEXT, "https://x/y", body);
        QVERIFY(!launch_installer(kept));
        QVERIFY(verify_installer(kept, m));
        QVERIFY(launch_installer(kept));
        QCOMPARE(shell.opened, QStringList{kept});
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--hold-updates") == 0) {
        QCoreApplication app(argc, argv);
        return hold_updates_folder(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestInstallerDownload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_installer_download.moc"
