#pragma once

// Failure kinds shared by the workers. Operating-system failures are OsError
// (platform/os_error.h); runtime ones std::runtime_error; invalid values
// std::invalid_argument.

#include "platform/os_error.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace mervak {

// What is shown of a failure that is no std::exception: it counts as a runtime
// failure without a text, so its readable type name.
inline const QString FOREIGN_FAILURE_NAME = QStringLiteral("runtime_error");

// A readable name of the failure's type ("OsError", "runtime_error").
QString exception_type_name(const std::exception& e);

// The failure's message text, unchanged (it may be empty).
QString exception_text(const std::exception& e);

// The line written under a logged failure's own line: the failure's type and
// text, indented.
QString failure_line(const std::exception& e);

} // namespace mervak
