#pragma once

// One move or revert run at a time across every Mervak process of the user: an
// exclusive lock file in the history folder, held for the whole run. A lock
// whose holder died (killed, crashed) is taken over by the next run.

#include <QString>

#include <memory>

class QLockFile;

namespace mervak {

class RunLock {
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    // The text a run ends with when another one holds the lock.
    static const QString HELD_ELSEWHERE;
    // The lock file's name in the history folder.
    static const QString FILE_NAME;

    RunLock();
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock at once or not at all; taking a held lock again is fine.
    // `failure` gets the reason of a Failed outcome.
    Outcome take(QString* failure = nullptr);
    // Takes the lock or throws std::runtime_error with the text the run ends with.
    void take_or_throw();
    bool held() const;
    void release();

private:
    std::unique_ptr<QLockFile> file_;
};

} // namespace mervak
