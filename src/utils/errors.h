#pragma once

// Failure kinds shared by the workers. Operating-system failures are OsError
// (platform/os_error.h); runtime ones std::runtime_error; invalid values
// std::invalid_argument. Anything else that is thrown counts as a runtime one.

#include "platform/os_error.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace mervak {

// What is shown of a failure that is no std::exception: it counts as a runtime
// failure without a text, so its readable type name.
inline const QString FOREIGN_FAILURE_NAME = QStringLiteral("runtime_error");
// What is shown of a failure for lack of memory (std::bad_alloc's own text
// names no cause a user can act on).
inline const QString NOT_ENOUGH_MEMORY = QStringLiteral("Not enough memory");

// A readable name of the failure's type ("OsError", "runtime_error").
QString exception_type_name(const std::exception& e);

// The failure's message text, unchanged (it may be empty).
QString exception_text(const std::exception& e);

// What a failed run shows of its failure: its text, or the name of its type
// when the text is empty.
QString failure_reason(const std::exception& e);
// The same for whatever a catch-all caught: a failure that is no std::exception
// reads as the runtime kind's name, "runtime_error".
QString failure_reason(std::exception_ptr failure);

// The line written under a logged failure's own message: its type name and its
// text, indented ("  OsError: No such file or directory").
QString failure_detail(const std::exception& e);

} // namespace mervak
