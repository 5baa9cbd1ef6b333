#pragma once

// One message handler for the whole process: every line reads
// "time - logger - LEVEL - message", with a failure's type and text on the line
// after it.

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <string_view>

namespace mervak {

// Installs the handler (console) and the INFO level. Safe to call twice.
void install_log_handler();

// Also appends every line to `path`, kept open for the life of the process.
// Returns false with the reason when the file cannot be opened.
bool open_log_file(const QString& path, QString* error = nullptr);

// One formatted line (without its newline).
QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& when);

// The characters of outside input (what a server, a manifest or a token header
// says) that a log line may carry of it.
inline constexpr qsizetype LOGGED_INPUT_MAX_CHARS = 200;

// Outside input as a log line may carry it: every control character (C0, DEL,
// C1, line and paragraph separators, direction overrides, a lone surrogate)
// written as an escape ("\n", "\r", "\t", "\u001B"), so that it can neither
// start a line of its own nor steer a terminal, and at most
// LOGGED_INPUT_MAX_CHARS characters of the result, then "…". Only what the cap
// keeps is looked at, however long the input.
QString loggable(QStringView outside_input);
// The same for UTF-8 bytes (invalid sequences read as U+FFFD).
QString loggable(std::string_view outside_utf8);

// A failure's line (as failure_detail writes it) whose text may carry outside
// input: that text as loggable makes it.
QString loggable_failure_detail(const std::exception& failure);

// Logs `message` at error level with the failure's line (failure_detail) under it.
void log_failure(const QLoggingCategory& category, const QString& message,
                 const std::exception& failure);
// The same at warning level.
void log_failure_as_warning(const QLoggingCategory& category, const QString& message,
                            const std::exception& failure);

} // namespace mervak
