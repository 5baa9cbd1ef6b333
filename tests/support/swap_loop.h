#pragma once

// A real race: two entries of one file system swapped over and over, each swap
// one atomic renameat2(RENAME_EXCHANGE), on a thread of its own, while a run
// works beside them (a co-user's folder swapped for a link, or for another
// folder).

#include <QString>

#include <atomic>
#include <thread>

namespace mervak::test {

class SwapLoop {
public:
    // Starts swapping `a` and `b` at once.
    SwapLoop(QString a, QString b);
    // Stops, with both back where they were.
    ~SwapLoop();
    SwapLoop(const SwapLoop&) = delete;
    SwapLoop& operator=(const SwapLoop&) = delete;

    // Stops the loop and puts both entries back where they were when it started.
    void stop();
    // Swaps made so far; a swap that failed ends the loop (see failure()).
    long long swaps() const { return swaps_.load(); }
    // The errno of a swap that failed, 0 when none did.
    int failure() const { return failure_.load(); }

private:
    QString a_;
    QString b_;
    std::atomic<bool> stopping_{false};
    std::atomic<long long> swaps_{0};
    std::atomic<int> failure_{0};
    std::thread thread_;
};

} // namespace mervak::test
