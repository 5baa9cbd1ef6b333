#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/update_fixtures.h"
#include "updates/update_workers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

// Every signal of an update worker, in the order sent, with its first argument.
class UpdateSignals {
public:
    QStringList names;
    QList<QVariant> values;

    template <typename Worker> explicit UpdateSignals(Worker* w) {
        on(w, &BaseWorker::error, "error");
        on(w, &BaseWorker::cancelled, "cancelled");
        if constexpr (std::is_same_v<Worker, UpdateCheckWorker>) {
            on(w, &UpdateCheckWorker::update_available, "update_available");
            on(w, &UpdateCheckWorker::up_to_date, "up_to_date");
            on(w, &UpdateCheckWorker::check_failed, "check_failed");
        } else if constexpr (std::is_same_v<Worker, UpdateDownloadWorker>) {
            QObject::connect(
                w, &UpdateDownloadWorker::download_progress, w,
                [this](qint64 done, qint64 total) {
                    add("download_progress",
                        QVariant::fromValue(QPair<qint64, qint64>(done, total)));
                },
                Qt::DirectConnection);
            on(w, &UpdateDownloadWorker::verifying, "verifying");
            on(w, &UpdateDownloadWorker::downloaded, "downloaded");
            on(w, &UpdateDownloadWorker::download_failed, "download_failed");
        } else {
            on(w, &InstallerVerifyWorker::verified, "verified");
            on(w, &InstallerVerifyWorker::unverified, "unverified");
        }
    }

    // The names with repeated progress folded into one.
    QStringList outline() const {
        QStringList out;
        for (const QString& n : names) {
            if (out.isEmpty() || out.last() != n) {
                out << n;
            }
        }
        return out;
    }
    QVariant value(const QString& name) const { return values.value(names.indexOf(name)); }

private:
    void add(const char* name, const QVariant& value) {
        names << QString::fromLatin1(name);
        values << value;
    }
    template <typename Sender, typename Class, typename... Args>
    void on(Sender* w, void (Class::*signal)(Args...), const char* name) {
        QObject::connect(
            w, signal, w,
            [this, name](Args... args) {
                if constexpr (sizeof...(Args) == 0) {
                    add(name, QVariant());
                } else {
                    add(name, QVariant::fromValue(std::get<0>(std::forward_as_tuple(args...))));
                }
            },
            Qt::DirectConnection);
    }
};

// A worker whose job waits until the test lets it go.
class LatchedWorker : public BaseWorker {
    Q_OBJECT
public:
    QSemaphore gate;
    void release() { gate.release(); }

protected:
    void execute() override { gate.acquire(); }
};

QString manifest_token(const TokenSigner& signer, const QString& version) {
    return signer.token(manifest_claims(version, QStringLiteral("https://127.0.0.1/x.exe"), "x"));
}

} // namespace

class TestUpdateWorkers : public QObject {
    Q_OBJECT
    std::unique_ptr<TokenSigner> signer_;
    std::unique_ptr<KeyFiles> keys_;
    std::unique_ptr<HttpsServer> server_;

    std::function<UpdateManifest()> fetch_from(const QString& path, double timeout = 5.0) {
        const QUrl url = server_->url(path);
        return [url, timeout] { return fetch_manifest_from(url, timeout); };
    }

private Q_SLOTS:
    void initTestCase() {
        signer_ = std::make_unique<TokenSigner>();
        keys_ = std::make_unique<KeyFiles>(*signer_);
        server_ = std::make_unique<HttpsServer>();
    }
    void cleanupTestCase() {
        server_.reset();
        keys_.reset();
    }

    void check_outcomes_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("1.0.1 is newer") << "1.0.1"
                                        << "update_available";
        QTest::newRow("1.0.0 is current") << "1.0.0"
                                          << "up_to_date";
        QTest::newRow("0.9 is older") << "0.9"
                                      << "up_to_date";
    }
    void check_outcomes() {
        QFETCH(QString, version);
        QFETCH(QString, outcome);
        server_->serve("/m-" + version,
                       HttpsServer::Response::ok(manifest_token(*signer_, version).toLatin1()));
        UpdateCheckWorker worker(fetch_from("/m-" + version));
        UpdateSignals log(&worker);
        run_to_end(&worker);
        QCOMPARE(log.names, QStringList{outcome});
        if (outcome == QLatin1String("update_available")) {
            QCOMPARE(log.value(outcome).value<UpdateManifest>().version, version);
        }
    }

    void failed_checks_are_logged_and_reported_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("line");
        QTest::newRow("host answers 404") << "/none" << int(QtInfoMsg) << "Update check failed";
        QTest::newRow("bad signature") << "/unsigned" << int(QtInfoMsg) << "Update check failed";
        QTest::newRow("signed array")
            << "/array" << int(QtCriticalMsg) << "Unexpected error in UpdateCheckWorker";
        // A hostile server: on the check's own thread, nothing may take it down.
        QTest::newRow("alg 60,000 levels deep")
            << "/deep" << int(QtInfoMsg) << "Update check failed";
        QTest::newRow("a body past the cap") << "/huge" << int(QtInfoMsg) << "Update check failed";
    }
    void failed_checks_are_logged_and_reported() {
        QFETCH(QString, route);
        QFETCH(int, level);
        QFETCH(QString, line);
        server_->serve(
            "/unsigned",
            HttpsServer::Response::ok(
                TokenSigner().token(manifest_claims("9.0", "https://a", "x")).toLatin1()));
        server_->serve("/array", HttpsServer::Response::ok(
                                     signer_->token(R"({"alg":"RS256"})", R"([1])").toLatin1()));
        const QByteArray deep =
            R"({"alg":)" + QByteArray(59999, '[') + QByteArray(59999, ']') + '}';
        server_->serve("/deep", HttpsServer::Response::ok((b64url(deep) + ".e30.").toLatin1()));
        HttpsServer::Response huge;
        huge.streamed_size = 16 * MANIFEST_MAX_BYTES;
        server_->serve("/huge", huge);
        UpdateCheckWorker worker(fetch_from(route));
        UpdateSignals log(&worker);
        LogCapture capture;
        run_to_end(&worker);
        QCOMPARE(log.names, QStringList{"check_failed"});
        bool found = false;
        for (const LogRecord& r : capture.records()) {
            if (r.category == QLatin1String("Mervak.updates.update_workers")) {
                QCOMPARE(int(r.type), level);
                QVERIFY(r.message.startsWith(line + u'\n'));
                QVERIFY(carries_trace(r.message));
                found = true;
            }
        }
        QVERIFY(found);
    }

    // The failure's own line, then its cause's: one record, no other sentence.
    void a_fetch_failure_logs_its_cause_too() {
        UpdateCheckWorker worker(fetch_from("/none"));
        LogCapture capture;
        run_to_end(&worker);
        QStringList lines;
        for (const LogRecord& r : capture.records()) {
            if (r.category == QLatin1String("Mervak.updates.update_workers")) {
                lines = r.message.split(u'\n');
            }
        }
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("Update check failed"));
        QCOMPARE(lines[1], QString("  UpdateCheckError: Could not fetch the update manifest"));
        QVERIFY2(lines[2].startsWith("  HttpError: "), qPrintable(lines[2]));
    }

    void a_check_cancelled_midway_still_reports_then_cancelled() {
        server_->serve("/cur",
                       HttpsServer::Response::ok(manifest_token(*signer_, "1.0.0").toLatin1()));
        UpdateCheckWorker* raw = nullptr;
        const auto fetch = fetch_from("/cur");
        UpdateCheckWorker worker([&raw, fetch] {
            raw->cancel(); // while the fetch is under way
            return fetch();
        });
        raw = &worker;
        UpdateSignals log(&worker);
        run_to_end(&worker);
        QCOMPARE(log.names, (QStringList{"up_to_date", "cancelled"}));
    }

    void the_offer_crosses_to_the_main_thread_whole() {
        server_->serve("/new",
                       HttpsServer::Response::ok(manifest_token(*signer_, "2.0").toLatin1()));
        auto worker = share_worker(new UpdateCheckWorker(fetch_from("/new")));
        QObject receiver;
        std::optional<UpdateManifest> got;
        QObject::connect(worker.get(), &UpdateCheckWorker::update_available, &receiver,
                         [&got](const UpdateManifest& m) { got = m; });
        worker->start();
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->version, QStringLiteral("2.0"));
        QCOMPARE(got->notes.size(), qsizetype(1));
        worker->wait();
    }

    void a_download_reports_progress_verifying_then_the_installer() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(300000);
        server_->serve("/setup", HttpsServer::Response::ok(body));
        UpdateDownloadWorker worker(manifest_for("2.0", server_->url("/setup").toString(), body));
        UpdateSignals log(&worker);
        run_to_end(&worker);
        QCOMPARE(log.outline(), (QStringList{"download_progress", "verifying", "downloaded"}));
        QCOMPARE(log.value("downloaded").toString(), local.updates() + "/Mervak-2.0-Setup.exe");
        const auto last =
            log.values[log.names.lastIndexOf("download_progress")].value<QPair<qint64, qint64>>();
        QCOMPARE(last, (QPair<qint64, qint64>(body.size(), body.size())));
    }

    void a_stopped_download_carries_its_record() {
        LocalAppDataSandbox local;
        FakeDownloadStorage storage;
        const QByteArray body = pattern_bytes(300000);
        storage.free_bytes = body.size(); // below size + margin
        server_->serve("/setup", HttpsServer::Response::ok(body));
        auto worker = share_worker(
            new UpdateDownloadWorker(manifest_for("2.0", server_->url("/setup").toString(), body)));
        QObject receiver;
        std::optional<DownloadFailure> failure;
        QObject::connect(worker.get(), &UpdateDownloadWorker::download_failed, &receiver,
                         [&failure](const DownloadFailure& f) { failure = f; });
        worker->start();
        QTRY_VERIFY(failure.has_value());
        QCOMPARE(*failure, (DownloadFailure{FailureKind::NO_SPACE, 0, body.size(), QString(),
                                            local.updates()}));
        worker->wait();
    }

    void a_download_cancelled_between_chunks_says_only_cancelled() {
        LocalAppDataSandbox local;
        const QByteArray body = pattern_bytes(2 * 1048576);
        server_->serve("/setup", HttpsServer::Response::ok(body));
        UpdateDownloadWorker worker(manifest_for("2.0", server_->url("/setup").toString(), body));
        QObject::connect(
            &worker, &UpdateDownloadWorker::download_progress, &worker,
            [&worker](qint64, qint64) { worker.cancel(); }, Qt::DirectConnection);
        UpdateSignals log(&worker);
        run_to_end(&worker);
        QCOMPARE(log.outline(), (QStringList{"download_progress", "cancelled"}));
        QCOMPARE(QDir(local.updates()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    void rechecks_of_a_kept_installer_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("signals_sent");
        QTest::newRow("intact") << "intact" << false << QStringList{"verified"};
        QTest::newRow("changed") << "changed" << false << QStringList{"unverified"};
        QTest::newRow("deleted") << "deleted" << false << QStringList{"unverified"};
        QTest::newRow("cancelled while hashing") << "intact" << true << QStringList{"cancelled"};
    }
    void rechecks_of_a_kept_installer() {
        QFETCH(QString, state);
        QFETCH(bool, cancel);
        QFETCH(QStringList, signals_sent);
        TempTree t;
        const QByteArray body = pattern_bytes(100000);
        const QString kept = t.write("Mervak-2.0-Setup.exe", body);
        if (state == QLatin1String("changed")) {
            t.write("Mervak-2.0-Setup.exe", body + "!");
        } else if (state == QLatin1String("deleted")) {
            QFile::remove(kept);
        }
        InstallerVerifyWorker worker(manifest_for("2.0", "https://a/b", body), kept);
        if (cancel) {
            worker.cancel();
        }
        UpdateSignals log(&worker);
        run_to_end(&worker);
        QCOMPARE(log.names, signals_sent);
        if (state == QLatin1String("intact") && !cancel) {
            QCOMPARE(log.value("verified").toString(), kept);
        }
        QCOMPARE(QFile::exists(kept), state != QLatin1String("deleted"));
    }

    void stopping_nothing_returns_at_once() {
        const std::size_t before = unfinished_workers().size();
        stop_workers({}, 3000);
        QCOMPARE(unfinished_workers().size(), before);
    }

    void no_budget_waits_for_nobody_data() {
        QTest::addColumn<qint64>("budget");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("below zero") << qint64(-1);
    }
    void no_budget_waits_for_nobody() {
        QFETCH(qint64, budget);
        auto a = share_worker(new LatchedWorker());
        auto b = share_worker(new LatchedWorker());
        a->start();
        b->start();
        const std::size_t before = unfinished_workers().size();
        stop_workers({a, b}, budget);
        // Latched workers never end on their own: both are still running, kept.
        QVERIFY(a->isRunning() && b->isRunning());
        QCOMPARE(unfinished_workers().size(), before + 2);
        QCOMPARE(unfinished_workers()[before], WorkerHandle(a));
        QCOMPARE(unfinished_workers()[before + 1], WorkerHandle(b));
        a->release();
        b->release();
        a->wait();
        b->wait();
    }

    void the_budget_is_shared_by_all() {
        std::vector<std::shared_ptr<LatchedWorker>> stuck;
        std::vector<WorkerHandle> handles;
        for (int i = 0; i < 10; ++i) {
            stuck.push_back(share_worker(new LatchedWorker()));
            stuck.back()->start();
            handles.push_back(stuck.back());
        }
        auto never_started = share_worker(new LatchedWorker());
        handles.push_back(never_started);
        const std::size_t before = unfinished_workers().size();
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        stop_workers(handles, 300);
        const qint64 took = clock.elapsed();
        // The budget was waited out: a floor, which no load on the machine breaks.
        QVERIFY2(took >= 290, qPrintable(QString::number(took)));
        QCOMPARE(log.count(QStringLiteral("Worker cancellation requested")), 11);
        QCOMPARE(unfinished_workers().size(), before + 10); // not the one never started
        for (auto& w : stuck) {
            w->release();
            w->wait();
        }
        // Ended since, still kept.
        QCOMPARE(unfinished_workers().size(), before + 10);
    }

    void a_worker_that_ends_within_the_budget_is_not_kept() {
        auto quick = share_worker(new LatchedWorker());
        quick->start();
        quick->release();
        const std::size_t before = unfinished_workers().size();
        stop_workers({quick}, 3000);
        QCOMPARE(unfinished_workers().size(), before);
        QVERIFY(!quick->isRunning());
    }

    void dropping_the_last_handle_of_a_running_worker_keeps_it_alive() {
        auto worker = share_worker(new LatchedWorker());
        worker->start();
        QPointer<LatchedWorker> watch(worker.get());
        worker.reset(); // would abort the process were the thread object destroyed
        QVERIFY(!watch.isNull());
        watch->release();
        watch->wait();
        // An ended worker's last handle destroys it.
        auto ended = share_worker(new LatchedWorker());
        ended->start();
        ended->release();
        ended->wait();
        QPointer<LatchedWorker> gone(ended.get());
        ended.reset();
        QVERIFY(gone.isNull());
    }
};

QTEST_GUILESS_MAIN(TestUpdateWorkers)
#include "test_update_workers.moc"
