#include "support/bench_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/resource.h>

namespace mervak::test {

namespace {

constexpr int LIMIT_MS = 60000;

QString bench_path() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mervak-bench");
}

void use_profile(QProcess& p, const QString& profile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), profile + QStringLiteral("/roaming"));
    env.insert(QStringLiteral("LOCALAPPDATA"), profile + QStringLiteral("/local"));
    p.setProcessEnvironment(env);
}

nlohmann::json last_json_line(const QByteArray& out) {
    const QList<QByteArray> lines = out.trimmed().split('\n');
    return lines.isEmpty() ? nlohmann::json()
                           : nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
}

} // namespace

QString profile_history_dir(const QString& profile) {
    return profile + QStringLiteral("/roaming/Mervak/history");
}

QStringList profile_run_files(const QString& profile) {
    QDir dir(profile_history_dir(profile));
    QStringList out;
    for (const QString& name : dir.entryList({"*.jsonl"}, QDir::Files, QDir::Name)) {
        out << dir.filePath(name);
    }
    return out;
}

namespace {

BenchEnd run_to_end(QProcess& p, const QStringList& args, int limit_ms) {
    p.start(bench_path(), args);
    BenchEnd e;
    if (!p.waitForFinished(limit_ms)) {
        p.kill();
        p.waitForFinished();
        return e;
    }
    e.finished = true;
    e.killed = p.exitStatus() == QProcess::CrashExit;
    e.exit_code = p.exitCode();
    e.out = last_json_line(p.readAllStandardOutput());
    e.err = QString::fromUtf8(p.readAllStandardError());
    return e;
}

} // namespace

BenchEnd run_bench(const QStringList& args, const QString& profile) {
    QProcess p;
    use_profile(p, profile);
    return run_to_end(p, args, LIMIT_MS);
}

BenchEnd run_bench_capped(const QStringList& args, const QString& profile, qint64 address_space,
                          int limit_ms) {
    QProcess p;
    use_profile(p, profile);
    p.setChildProcessModifier([address_space] {
        const struct rlimit cap {
            static_cast<rlim_t>(address_space), static_cast<rlim_t>(address_space)
        };
        ::setrlimit(RLIMIT_AS, &cap);
    });
    return run_to_end(p, args, limit_ms);
}

BenchEnd run_bench_with_open_files(const QStringList& args, const QString& profile,
                                   int open_files) {
    QProcess p;
    use_profile(p, profile);
    p.setChildProcessModifier([open_files] {
        // What the test runner left open must not count against the child's
        // limit: everything past the standard three closes at exec.
        for (int fd = 3; fd < 1024; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        const struct rlimit cap {
            static_cast<rlim_t>(open_files), static_cast<rlim_t>(open_files)
        };
        ::setrlimit(RLIMIT_NOFILE, &cap);
    });
    return run_to_end(p, args, LIMIT_MS);
}

PausedBench::PausedBench(const QStringList& args, const QString& profile) {
    use_profile(process_, profile);
    process_.start(bench_path(), args);
}

PausedBench::~PausedBench() {
    if (process_.state() != QProcess::NotRunning) {
        kill_hard();
    }
}

bool PausedBench::reached() {
    while (!seen_.contains("\"paused\"")) {
        if (!process_.waitForReadyRead(LIMIT_MS / 2)) {
            return false;
        }
        seen_ += process_.readAllStandardOutput();
    }
    return true;
}

BenchEnd PausedBench::go_on() {
    process_.write("\n");
    process_.closeWriteChannel();
    BenchEnd e;
    if (!process_.waitForFinished(LIMIT_MS)) {
        return e;
    }
    seen_ += process_.readAllStandardOutput();
    e.finished = true;
    e.killed = process_.exitStatus() == QProcess::CrashExit;
    e.exit_code = process_.exitCode();
    e.out = last_json_line(seen_);
    e.err = QString::fromUtf8(process_.readAllStandardError());
    return e;
}

void PausedBench::kill_hard() {
    process_.kill(); // SIGKILL
    process_.waitForFinished(LIMIT_MS);
}

} // namespace mervak::test
