/*
 * Turns a failure caught by `guarded` into one critical log line and swallows whatever is thrown
 * while writing it, since leaving a noexcept function would end the process.
 */
#include "utils/guarded.h"

namespace mervak {

void log_guarded_failure(LogCategory category, const char* where,
                         const std::exception* e) noexcept {
    try {
        if (e != nullptr) {
            qCCritical(category).noquote().nospace()
                << where << " failed: " << exception_type_name(*e) << ": " << exception_text(*e);
        } else {
            qCCritical(category).noquote().nospace() << where << " failed: unknown failure";
        }
    } catch (...) {
        // Nothing is left to report with.
    }
}

} // namespace mervak
