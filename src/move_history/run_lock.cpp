#include "move_history/run_lock.h"

#include "move_history/move_history.h"
#include "platform/path_rules.h"

#include <QLockFile>

#include <stdexcept>
#include <system_error>

namespace mervak {

const QString RunLock::HELD_ELSEWHERE =
    QStringLiteral("Another Mervak window is moving or reverting files. Try again when it has "
                   "finished.");
const QString RunLock::FILE_NAME = QStringLiteral("run.lock");

RunLock::RunLock() = default;

RunLock::~RunLock() {
    release();
}

RunLock::Outcome RunLock::take(QString* failure) {
    if (held()) {
        return Outcome::Taken;
    }
    QString dir;
    try {
        dir = history_dir();
    } catch (const std::system_error& e) {
        if (failure) {
            *failure = QString::fromUtf8(e.what());
        }
        return Outcome::Failed;
    }
    auto file = std::make_unique<QLockFile>(PathRules::native().join(dir, FILE_NAME));
    // A run may last for hours: only a holder that is gone makes a lock stale,
    // never its age.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        file_ = std::move(file);
        return Outcome::Taken;
    }
    if (file->error() == QLockFile::LockFailedError) {
        return Outcome::HeldElsewhere;
    }
    if (failure) {
        *failure = file->error() == QLockFile::PermissionError
                       ? QStringLiteral("permission denied in %1").arg(dir)
                       : QStringLiteral("the lock file cannot be made in %1").arg(dir);
    }
    return Outcome::Failed;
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
    return file_ && file_->isLocked();
}

void RunLock::release() {
    if (file_) {
        file_->unlock();
        file_.reset();
    }
}

} // namespace mervak
