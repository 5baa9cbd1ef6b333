#include "utils/logging.h"

#include "utils/errors.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace mervak {

namespace {

QMutex g_mutex;
QFile* g_file = nullptr;
bool g_installed = false;

const char* level_name(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "CRITICAL";
    }
    return "INFO";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line =
        format_log_line(type, context.category, message, QDateTime::currentDateTime()).toUtf8() +
        '\n';
    QMutexLocker lock(&g_mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (g_file) {
        g_file->write(line);
        g_file->flush();
    }
}

} // namespace

QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& when) {
    const QString name =
        (category && *category) ? QString::fromUtf8(category) : QStringLiteral("root");
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" - ") +
           (name == QLatin1String("default") ? QStringLiteral("root") : name) +
           QStringLiteral(" - ") + QLatin1String(level_name(type)) + QStringLiteral(" - ") +
           message;
}

void install_log_handler() {
    QMutexLocker lock(&g_mutex);
    if (g_installed) {
        return;
    }
    g_installed = true;
    qInstallMessageHandler(handler);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*.info=false"));
}

bool open_log_file(const QString& path, QString* error) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) {
            *error = file->errorString();
        }
        delete file;
        return false;
    }
    QMutexLocker lock(&g_mutex);
    delete g_file;
    g_file = file; // stays open for the life of the process
    return true;
}

void log_failure(const QLoggingCategory& category, const QString& message,
                 const std::exception& failure) {
    qCCritical(category).noquote() << message + u'\n' + failure_line(failure);
}

void log_warning_with_trace(const QLoggingCategory& category, const QString& message,
                            const std::exception& failure) {
    qCWarning(category).noquote() << message + u'\n' + failure_line(failure);
}

} // namespace mervak
