/*
 * Turns exceptions into text for display and logs: a reason prefers the message over the demangled
 * type name, a detail line carries both.
 */
#include "utils/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

namespace mervak {

QString exception_type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler's result is malloc memory, hence std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
    // Keep the last scope only: "mervak::OsError" reads as "OsError".
    const qsizetype cut = name.lastIndexOf(QStringLiteral("::"));
    if (cut >= 0) {
        name = name.mid(cut + 2);
    }
    return name;
}

QString exception_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString failure_reason(const std::exception& e) {
    // Also matches derived types such as std::bad_array_new_length.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        return NOT_ENOUGH_MEMORY;
    }
    const QString text = exception_text(e);
    return text.isEmpty() ? exception_type_name(e) : text;
}

QString failure_reason(std::exception_ptr failure) {
    try {
        // Rethrowing null is undefined; a null failure ends at the foreign name instead.
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception& e) {
        return failure_reason(e);
    } catch (...) {
    }
    return FOREIGN_FAILURE_NAME;
}

QString failure_detail(const std::exception& e) {
    // One arg call fills both places, so a "%1" inside the message stays as written.
    return QStringLiteral("  %1: %2").arg(exception_type_name(e), exception_text(e));
}

} // namespace mervak
