#pragma once

// The toolkit cannot unwind through its own frames: a failure thrown out of a
// paint, an event handler or a slot ends the process. Such code runs its body
// through `guarded`, which logs the failure under the module's category (or
// hands it to the caller's own handler) and returns normally. It is the one
// way the gui keeps an exception from leaving a slot.

#include "utils/errors.h"

#include <QLoggingCategory>

#include <exception>

namespace mervak {

using LogCategory = const QLoggingCategory& (*)();

// Logs "<where> failed: <type>: <text>" as critical.
void log_guarded_failure(LogCategory category, const char* where, const std::exception* e) noexcept;

// Runs `body`; returns false (after logging) when it threw.
template <typename Body>
bool guarded(LogCategory category, const char* where, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        log_guarded_failure(category, where, &e);
    } catch (...) {
        log_guarded_failure(category, where, nullptr);
    }
    return false;
}

// Runs `body`; when it throws, hands the failure to `on_failure` (null for one
// that is no std::exception). What `on_failure` throws in turn is logged under
// `where`. Returns false when `body` threw.
template <typename Body, typename OnFailure>
bool guarded(LogCategory category, const char* where, Body&& body,
             OnFailure&& on_failure) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        guarded(category, where, [&] { on_failure(&e); });
    } catch (...) {
        guarded(category, where, [&] { on_failure(nullptr); });
    }
    return false;
}

} // namespace mervak
