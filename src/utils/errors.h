#pragma once

// Failure kinds shared by the workers. Operating-system failures are OsError
// (platform/os_error.h); runtime ones std::runtime_error; invalid values
// std::invalid_argument.

#include "platform/os_error.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace mervak {

// A readable name of the failure's type ("OsError", "runtime_error").
QString exception_type_name(const std::exception& e);

// The failure's message text, unchanged (it may be empty).
QString exception_text(const std::exception& e);

// The trace lines written under a logged failure's own line: the failure's type
// and text, indented.
QString exception_trace(const std::exception& e);

} // namespace mervak
