#pragma once

// One message handler for the whole process: every line reads
// "time - logger - LEVEL - message", with a failure's type and text on the line
// after it.

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace mervak {

// Installs the handler (console) and the INFO level. Safe to call twice.
void install_log_handler();

// Also appends every line to `path`, kept open for the life of the process.
// Returns false with the reason when the file cannot be opened.
bool open_log_file(const QString& path, QString* error = nullptr);

// One formatted line (without its newline).
QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& when);

// Logs `message` at error level with the failure's line (failure_detail) under it.
void log_failure(const QLoggingCategory& category, const QString& message,
                 const std::exception& failure);
// The same at warning level.
void log_failure_as_warning(const QLoggingCategory& category, const QString& message,
                            const std::exception& failure);

} // namespace mervak
