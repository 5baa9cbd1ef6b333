#pragma once

// One move or revert run at a time across every Mervak process of the user: a
// kernel lock on the file "run.lock" in the history folder, held for the whole
// run and let go by the kernel when the process ends, however it ends. What
// the file holds never matters, so one left behind by a power cut, a crash or
// another machine never blocks a run.

#include <QString>

#include <memory>

namespace mervak {

namespace platform {
class KernelLock;
}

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

    // Whether some RunLock of this process holds the lock now.
    static bool held_in_this_process();

private:
    std::unique_ptr<platform::KernelLock> lock_;
};

} // namespace mervak
