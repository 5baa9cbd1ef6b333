#include "support/bench_run.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace mervak::test {

namespace {
constexpr int BENCH_LIMIT_MS = 120000;
}

nlohmann::json run_bench_program(const QString& program, const QStringList& args, int* exit_code) {
    const QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("LOCALAPPDATA"), home.path());
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + u'/' + program, args);
    *exit_code = -1;
    if (!p.waitForFinished(BENCH_LIMIT_MS)) {
        p.kill();
        p.waitForFinished();
        return nlohmann::json::object();
    }
    *exit_code = p.exitCode();
    if (p.exitStatus() != QProcess::NormalExit || *exit_code != 0) {
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
}

PausedBench::PausedBench(const QString& program, const QStringList& args,
                         const QString& data_folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("APPDATA"), data_folder + QStringLiteral("/roaming"));
    env.insert(QStringLiteral("LOCALAPPDATA"), data_folder + QStringLiteral("/local"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), data_folder + QStringLiteral("/config"));
    process_.setProcessEnvironment(env);
    process_.start(QCoreApplication::applicationDirPath() + u'/' + program, args);
}

PausedBench::~PausedBench() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool PausedBench::reached() {
    while (!seen_.contains("\"paused\"")) {
        if (!process_.waitForReadyRead(30000)) {
            return false;
        }
        seen_ += process_.readAllStandardOutput();
    }
    return true;
}

nlohmann::json PausedBench::go_on(int* exit_code) {
    process_.write("\n");
    process_.closeWriteChannel();
    *exit_code = -1;
    if (!process_.waitForFinished(BENCH_LIMIT_MS)) {
        return nlohmann::json::object();
    }
    seen_ += process_.readAllStandardOutput();
    *exit_code = process_.exitCode();
    const QList<QByteArray> lines = seen_.trimmed().split('\n');
    if (lines.isEmpty()) {
        return nlohmann::json::object();
    }
    nlohmann::json last = nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
    return last.is_discarded() ? nlohmann::json::object() : last;
}

} // namespace mervak::test
