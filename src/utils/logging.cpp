/*
 * Sends Qt's log messages to stderr and, once open_log_file has succeeded, to a file as well.
 * After install_log_handler, handler formats each message with format_log_line and writes it under
 * g_mutex; the file may be opened before or after that. The handler escapes nothing, so text from
 * outside has to go through loggable before it is put into a message.
 */
#include "utils/logging.h"

#include "utils/errors.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>

namespace mervak {

namespace {

// Guards g_file and g_installed and keeps lines from several threads whole. It is not recursive,
// so code outside the handler must not log while holding it.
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
    QByteArray line;
    try {
        line = format_log_line(type, context.category, message, QDateTime::currentDateTime())
                   .toUtf8() +
               '\n';
    } catch (...) {
        // Out of memory even for the line: nothing may leave the handler, which
        // runs inside Qt's frames and the system's.
        static const char dropped[] = "a log line was dropped: no memory to write it\n";
        std::fwrite(dropped, 1, sizeof dropped - 1, stderr);
        return;
    }
    QMutexLocker lock(&g_mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (g_file) {
        g_file->write(line);
        // Qt ends the process once the handler returns from a fatal message, so no line may stay
        // in the buffer.
        g_file->flush();
    }
}

// Control characters, line and paragraph separators and the marks that change text direction could
// split a log line or reorder how it reads. Surrogates get here only when unpaired, as loggable
// takes whole pairs first.
bool needs_escape(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           (c >= 0xD800 && c <= 0xDFFF);
}

QString escape_of(char16_t c) {
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        return QStringLiteral("\\u") +
               QStringLiteral("%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    }
}

} // namespace

QString loggable(QStringView outside_input) {
    QString out;
    qsizetype i = 0;
    const qsizetype n = outside_input.size();
    while (i < n) {
        const QChar c = outside_input[i];
        QString piece;
        qsizetype used = 1;
        if (c.isHighSurrogate() && i + 1 < n && outside_input[i + 1].isLowSurrogate()) {
            piece = outside_input.mid(i, 2).toString(); // a pair is one character
            used = 2;
        } else if (needs_escape(c.unicode())) {
            piece = escape_of(c.unicode());
        } else {
            piece = c;
        }
        // The cap counts escaped output and drops a piece whole: with three units left, a six-unit
        // escape does not fit. The ellipsis comes on top, so a result can be one unit longer than
        // the cap.
        if (out.size() + piece.size() > LOGGED_INPUT_MAX_CHARS) {
            return out + QChar(0x2026);
        }
        out += piece;
        i += used;
    }
    return out;
}

QString loggable(std::string_view outside_utf8) {
    // A character takes at most four bytes, so this much holds more characters
    // than the cap keeps; one cut at its end lies past the cap.
    const std::size_t enough = 4 * static_cast<std::size_t>(LOGGED_INPUT_MAX_CHARS + 1);
    const std::size_t taken = std::min(outside_utf8.size(), enough);
    return loggable(
        QStringView(QString::fromUtf8(outside_utf8.data(), static_cast<qsizetype>(taken))));
}

QString loggable_failure_detail(const std::exception& failure) {
    return QStringLiteral("  ") + exception_type_name(failure) + QStringLiteral(": ") +
           loggable(QStringView(exception_text(failure)));
}

QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& when) {
    // A null or empty category and Qt's own "default" all read as root.
    const QString name =
        (category && *category) ? QString::fromUtf8(category) : QStringLiteral("root");
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" - ") +
           (name == QLatin1String("default") ? QStringLiteral("root") : name) +
           QStringLiteral(" - ") + QLatin1String(level_name(type)) + QStringLiteral(" - ") +
           message;
}

void install_log_handler() {
    QMutexLocker lock(&g_mutex);
    // A second call changes nothing, so filter rules set since the first one stay.
    if (g_installed) {
        return;
    }
    g_installed = true;
    qInstallMessageHandler(handler);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*.info=false"));
}

bool open_log_file(const QString& path, QString* error) {
    auto* file = new QFile(path);
    // Opened before the lock is taken: a failure leaves the current log file in use, and other
    // threads can log meanwhile.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) {
            *error = file->errorString();
        }
        delete file;
        return false;
    }
    QMutexLocker lock(&g_mutex);
    // Needs the lock, since a handler on another thread could still be writing to the old file.
    delete g_file;
    g_file = file; // stays open for the life of the process
    return true;
}

void log_failure(const QLoggingCategory& category, const QString& message,
                 const std::exception& failure) {
    // Without noquote, QDebug would put the text in quotes and escape the line break before the
    // detail.
    qCCritical(category).noquote() << message + u'\n' + failure_detail(failure);
}

void log_failure_as_warning(const QLoggingCategory& category, const QString& message,
                            const std::exception& failure) {
    qCWarning(category).noquote() << message + u'\n' + failure_detail(failure);
}

} // namespace mervak
