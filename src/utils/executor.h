#pragma once

// The threads of one pool, written once: started (fewer where the system refuses
// some), waiting for work, woken, stopped and joined. What a free thread takes
// next, and in which order, stays the pool's own: each pool hands its work out in
// the order its job needs (the walk's order, the lowest free read, the newest
// task), under its own mutex, which the executor shares for its stop flag and its
// count of idle threads. The parts of a large folder's listing go to the same
// threads through `PartJobs`.
//
// Every thread of the program's own starts here, and runs its body inside one
// guard: a failure the body lets out (memory that ran short above all) ends that
// thread alone. The executor keeps the first such failure and tells the pool,
// whose job then ends through its own error path with it; the process goes on.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mervak {

// Test seam: while set, every Executor::start starts no thread, as where the
// system refuses each one.
void set_thread_starts_refused_for_testing(bool refused);

class Executor {
public:
    // `mutex` guards the pool's work; the executor's waits and its stop use it.
    // `failed`, when given, runs on a thread whose body let a failure out, once
    // the failure is kept (without the mutex; it must not throw): the pool wakes
    // whoever waits for that thread's work, to find failure().
    explicit Executor(std::mutex& mutex, std::function<void()> failed = nullptr)
        : mutex_(mutex), failed_(std::move(failed)) {}
    // Stops and joins the threads (the pool's work must still be there).
    ~Executor() { stop(); }
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Starts up to `count` more threads, each running `body` until it returns, and
    // answers how many started: fewer where the system refuses a thread (none
    // once stop was asked). Callable with or without the mutex.
    std::size_t start(std::size_t count, const std::function<void()>& body);

    // The first failure a body let out, or none; from any thread at any time.
    std::exception_ptr failure() const;
    bool has_failed() const { return has_failed_.load(std::memory_order_acquire); }

    // Threads started so far (a thread counts from just before it runs), from
    // any thread at any time.
    std::size_t started() const { return started_.load(std::memory_order_acquire); }

    // Whether stop was asked, from any thread at any time (a thread of the pool
    // looks between two pieces of work; a long read looks at `stop_flag()`).
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    const std::atomic<bool>* stop_flag() const { return &stopping_; }

    // A pool thread, with the mutex held: waits until `ready()` holds or stop was
    // asked, counted idle meanwhile; false when it is to stop.
    template <typename Ready> bool wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        ++idle_;
        work_.wait(lock, [&] { return stopping() || ready(); });
        --idle_;
        return !stopping();
    }

    // With the mutex held: threads waiting in wait().
    std::size_t idle() const { return idle_; }

    // Wakes `n` waiting threads (or all): with or without the mutex. A waker that
    // changed what `ready()` sees did so under the mutex, so no wake is lost.
    void wake(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            work_.notify_one();
        }
    }
    void wake_all() { work_.notify_all(); }

    // With the mutex held: asks every thread to stop and wakes them; none joined.
    void ask_stop();

    // Without the mutex: asks every thread to stop and joins them. Again: nothing.
    void stop();

    // With the mutex held: asks every thread to stop and lets them end on their
    // own (each holds what it still touches); none is joined.
    void let_go();

private:
    std::vector<std::thread> take_threads();
    // The guard every thread of ours runs in.
    void run_guarded(const std::function<void()>& body) noexcept;

    std::mutex& mutex_;
    // Written under `mutex_` (so that a wait sees it), read anywhere. A flag
    // only, yet acquire and release: a thread that sees it stops touching what
    // the stopping thread frees next.
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> started_{0};
    std::size_t idle_ = 0; // under `mutex_`
    const std::function<void()> failed_;
    mutable std::mutex failure_mutex_; // guards `failure_` alone
    std::exception_ptr failure_;
    // Set once `failure_` is: the failure itself is read under its mutex.
    std::atomic<bool> has_failed_{false};
    std::condition_variable work_;
    std::mutex threads_mutex_; // guards `threads_` alone: start() may run under `mutex_`
    std::vector<std::thread> threads_;
};

// Runs `job` on one of a few threads kept for work nobody waits for (freeing what
// a run or a view let go of, closing the folders a run kept), in the order asked.
// The job sees everything this thread did before the call, and so does the
// thread sanitizer: it is handed over under a std::mutex, never through Qt's
// pool, whose locks the sanitizer cannot see. Runs it here when no such thread
// can start. A job still queued when the process ends is dropped. A job's
// failure is logged and ends that job alone.
void run_elsewhere(std::function<void()> job);
// Waits until every job left to run elsewhere so far has run (for tests).
void wait_for_work_left_elsewhere();

// Runs `job` on one of the threads kept for work that a view or a dialog waits
// for without blocking (a sort, a filter, the order of a chooser's copies, a
// history read), one per processor at most, in the order asked; handed over as
// run_elsewhere's are. The job hands its answer back itself, by a queued call
// that the receiver's own lock or serial drops once the receiver is gone. Runs
// it here when no such thread can start. A job's failure is logged and ends that
// job alone (its receiver is then told nothing).
void run_in_background(std::function<void()> job);
// Waits until every job run in the background so far has run (for tests).
void wait_for_work_in_background();

// Runs `part(0)` … `part(parts - 1)`, the parts of one job, on this thread and
// on up to `threads - 1` threads started for them (fewer where the system
// refuses some: this thread reads the rest), and returns once every part has
// returned. The first part's failure passes on from here.
void run_parts(std::size_t parts, std::size_t threads,
               const std::function<void(std::size_t)>& part);

} // namespace mervak
