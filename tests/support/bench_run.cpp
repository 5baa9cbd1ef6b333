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

} // namespace mervak::test
