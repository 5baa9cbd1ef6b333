#pragma once

// Runs the body of a slot, an event handler or a paint so that no exception leaves
// it: a failure is logged with its trace and the caller learns that it failed.

#include "utils/logging.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <utility>

namespace mervak {

template <typename Body>
bool guarded(const QLoggingCategory& category, const char* what, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& failure) {
        try {
            log_failure(category, QString::fromUtf8(what), failure);
        } catch (...) {
        }
    } catch (...) {
        qCCritical(category, "%s: unknown failure", what);
    }
    return false;
}

} // namespace mervak
