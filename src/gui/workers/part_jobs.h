#pragma once

// The status reads of a large folder, handed out in parts to the threads of a
// walk: whichever thread is free takes the next part of the newest job, and the
// thread that spread a job waits until every part of it is read.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mervak {

class PartJobs {
public:
    struct Job {
        std::size_t parts = 0;
        const std::function<void(std::size_t)>* part = nullptr;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::exception_ptr failure; // under the mutex
    };

    // `mutex` is the walk's own, which guards the list of jobs.
    explicit PartJobs(std::mutex& mutex) : mutex_(mutex) {}

    // Under the mutex: whether a job has parts that a free thread may take.
    bool waiting() const { return !jobs_.empty(); }

    // Under the mutex: a new job of `parts` calls of `part` (which must outlive
    // the job's finish()).
    std::shared_ptr<Job> add(std::size_t parts, const std::function<void(std::size_t)>& part);

    // The spreading thread, without the mutex: reads parts of `job` until none is
    // left to take, then waits for the parts other threads read. A part's failure
    // passes on from here, once every part has returned.
    void finish(const std::shared_ptr<Job>& job);

    // A free thread, with the mutex held (and held again on return): reads parts
    // of the newest job until none is left to take.
    void take_newest(std::unique_lock<std::mutex>& lock);

private:
    void run(Job& job);

    std::mutex& mutex_;
    std::vector<std::shared_ptr<Job>> jobs_;
    std::condition_variable done_; // a spreading thread waits here for its parts
};

} // namespace mervak
