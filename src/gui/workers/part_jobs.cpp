/*
 * Threads claim part indices through the atomic `next` and count finished ones in `done`, so the
 * mutex guards only the job list, the failure and the wake-up.
 */
#include "gui/workers/part_jobs.h"

#include <algorithm>

namespace mervak {

std::shared_ptr<PartJobs::Job> PartJobs::add(std::size_t parts,
                                             const std::function<void(std::size_t)>& part) {
    auto job = std::make_shared<Job>();
    job->parts = parts;
    job->part = &part;
    jobs_.push_back(job);
    return job;
}

void PartJobs::finish(const std::shared_ptr<Job>& job) {
    run(*job);
    std::unique_lock lock(mutex_);
    std::erase(jobs_, job);
    done_.wait(lock, [&] { return job->done.load() == job->parts; });
    if (job->failure) {
        std::rethrow_exception(job->failure);
    }
}

void PartJobs::take_newest(std::unique_lock<std::mutex>& lock) {
    // Needs a non-empty list. The copied pointer keeps the job alive while unlocked, even if
    // finish() erases it meanwhile.
    const std::shared_ptr<Job> job = jobs_.back();
    lock.unlock();
    run(*job);
    lock.lock();
    std::erase(jobs_, job); // none left to take: it goes from the list
}

void PartJobs::run(Job& job) {
    for (std::size_t i; (i = job.next.fetch_add(1)) < job.parts;) {
        try {
            (*job.part)(i);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!job.failure) {
                job.failure = std::current_exception();
            }
        }
        if (job.done.fetch_add(1) + 1 == job.parts) {
            // Taken so the notification cannot fall between finish() testing `done` and going to
            // sleep.
            std::lock_guard lock(mutex_);
            done_.notify_all();
        }
    }
}

} // namespace mervak
