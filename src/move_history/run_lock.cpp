/*
 * Lets one run at a time work on the history by holding an exclusive kernel lock on a file in the
 * history folder. Each RunLock owns its lock from a successful `take` until `release` or
 * destruction, and a process-wide count tells whether any object here holds one.
 */
#include "move_history/run_lock.h"

#include "move_history/move_history.h"
#include "platform/kernel_lock.h"
#include "platform/path_rules.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace mervak {

namespace {

// Changes only when an object gains or drops its lock, so repeated calls to `take` or `release`
// cannot unbalance it.
std::atomic<int> g_held{0};

} // namespace

const QString RunLock::HELD_ELSEWHERE =
    QStringLiteral("Another Mervak window is moving or reverting files. Try again when it has "
                   "finished.");
const QString RunLock::FILE_NAME = QStringLiteral("run.lock");

RunLock::RunLock() = default;

RunLock::~RunLock() {
    release();
}

// Calls do not stack: taking a held lock succeeds at once, and a single release frees it.
// `failure` may be null and is filled only for Failed.
RunLock::Outcome RunLock::take(QString* failure) {
    if (held()) {
        return Outcome::Taken;
    }
    auto fail = [failure](const QString& reason) {
        if (failure) {
            *failure = reason;
        }
        return Outcome::Failed;
    };
    QString dir;
    try {
        dir = history_dir();
    } catch (const std::system_error& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    const QString file = PathRules::native().join(dir, FILE_NAME);
    std::error_code ec;
    // The file stays when the lock goes: removing it could let a second run
    // lock a new file while a first one still holds the old.
    std::unique_ptr<platform::KernelLock> lock =
        platform::KernelLock::open_file(to_native_path(file), ec);
    if (!lock) {
        return fail(QStringLiteral("%1: %2").arg(file, QString::fromStdString(ec.message())));
    }
    switch (lock->lock(platform::LockMode::Exclusive, ec)) {
    case platform::KernelLock::Result::Taken:
        lock_ = std::move(lock);
        ++g_held;
        return Outcome::Taken;
    case platform::KernelLock::Result::Busy:
        return Outcome::HeldElsewhere;
    // A drive without lock support counts as a failure, so no run goes ahead unlocked.
    case platform::KernelLock::Result::Unsupported:
    case platform::KernelLock::Result::Failed:
        break;
    }
    return fail(QStringLiteral("%1: %2").arg(file, QString::fromStdString(ec.message())));
}

void RunLock::take_or_throw() {
    QString failure;
    switch (take(&failure)) {
    case Outcome::Taken:
        return;
    case Outcome::HeldElsewhere:
        throw std::runtime_error(HELD_ELSEWHERE.toStdString());
    case Outcome::Failed:
        throw std::runtime_error(
            QStringLiteral("The move history cannot be locked: %1").arg(failure).toStdString());
    }
}

bool RunLock::held() const {
    return lock_ != nullptr;
}

// Destroying the lock object gives the lock up. Without one this does nothing, so the destructor
// may follow an explicit release.
void RunLock::release() {
    if (lock_) {
        lock_.reset();
        --g_held;
    }
}

bool RunLock::held_in_this_process() {
    return g_held.load() > 0;
}

} // namespace mervak
