#include "utils/executor.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.utils.executor")

// The failure's own words, or none; read while `failure` is held.
const char* words_of(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an unknown failure";
}

// Logged where memory may have run out: a line that cannot be made is left out.
void log_quietly(const char* sentence, const std::exception_ptr& failure) noexcept {
    try {
        qCWarning(lc, "%s: %s", sentence, words_of(failure));
    } catch (...) {
    }
}

std::atomic<bool> thread_starts_refused{false};

} // namespace

void set_thread_starts_refused_for_testing(bool refused) {
    thread_starts_refused.store(refused);
}

std::size_t Executor::start(std::size_t count, const std::function<void()>& body) {
    std::lock_guard lock(threads_mutex_);
    std::size_t started = 0;
    for (; started < count; ++started) {
        // Seen by stop() before it takes the threads, or this sees the flag.
        if (stopping()) {
            break;
        }
        // Counted first: a thread that runs already finds itself counted.
        started_.fetch_add(1, std::memory_order_acq_rel);
        try {
            if (thread_starts_refused.load()) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            threads_.emplace_back([this, body] { run_guarded(body); });
        } catch (const std::system_error&) {
            started_.fetch_sub(1, std::memory_order_acq_rel);
            // Fewer threads do the same work, more slowly.
            log_quietly("Could not start a thread", std::current_exception());
            break;
        } catch (const std::bad_alloc&) {
            started_.fetch_sub(1, std::memory_order_acq_rel);
            log_quietly("Could not start a thread", std::current_exception());
            break;
        }
    }
    return started;
}

void Executor::run_guarded(const std::function<void()>& body) noexcept {
    try {
        body();
        return;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        std::lock_guard lock(failure_mutex_);
        if (!failure_) {
            failure_ = std::move(failure);
        }
    }
    has_failed_.store(true, std::memory_order_release);
    log_quietly("A thread stopped on a failure", failure());
    if (failed_) {
        try {
            failed_();
        } catch (...) {
        }
    }
}

std::exception_ptr Executor::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

void Executor::ask_stop() {
    stopping_.store(true, std::memory_order_release);
    work_.notify_all();
}

std::vector<std::thread> Executor::take_threads() {
    std::lock_guard lock(threads_mutex_);
    return std::exchange(threads_, {});
}

void Executor::stop() {
    {
        std::lock_guard lock(mutex_);
        ask_stop();
    }
    for (std::thread& t : take_threads()) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach(); // the pool's last owner let go on one of its own threads
        } else {
            t.join();
        }
    }
}

void Executor::let_go() {
    ask_stop();
    for (std::thread& t : take_threads()) {
        t.detach();
    }
}

namespace {

// A few threads kept for jobs handed to them one by one, taken in the order
// given. Never destroyed: its threads may still run while the process ends.
struct KeptThreads {
    explicit KeptThreads(std::size_t most) : most(most) {}

    const std::size_t most;
    std::mutex mutex;
    std::deque<std::function<void()>> jobs; // under `mutex`
    std::size_t unfinished = 0;             // under `mutex`: queued or running
    std::condition_variable all_done;
    Executor threads{mutex};

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!threads.wait(lock, [this] { return !jobs.empty(); })) {
                return;
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            run_one(job);
            lock.lock();
            if (--unfinished == 0) {
                all_done.notify_all();
            }
        }
    }

    static void run_one(std::function<void()>& job) noexcept {
        try {
            job();
            job = nullptr; // what it held goes here too
        } catch (...) {
            log_quietly("Work left to a thread failed", std::current_exception());
        }
        try {
            job = nullptr; // after a failure
        } catch (...) {
            log_quietly("Work left to a thread failed", std::current_exception());
        }
    }

    void give(std::function<void()> job) {
        std::unique_lock lock(mutex);
        // An idle thread that has not woken yet is already owed to a job that
        // waits: this one gets a thread of its own unless one is left over.
        if (threads.idle() <= jobs.size() && threads.started() < most) {
            threads.start(1, [this] { run(); });
        }
        if (threads.started() == 0) {
            lock.unlock();
            run_one(job); // no thread at all
            return;
        }
        jobs.push_back(std::move(job));
        ++unfinished;
        lock.unlock();
        threads.wake(1);
    }

    void wait_for_all() {
        std::unique_lock lock(mutex);
        all_done.wait(lock, [this] { return unfinished == 0; });
    }
};

constexpr std::size_t ELSEWHERE_THREADS = 2;

KeptThreads& elsewhere() {
    static KeptThreads* const one = new KeptThreads(ELSEWHERE_THREADS);
    return *one;
}

KeptThreads& background() {
    static KeptThreads* const one =
        new KeptThreads(static_cast<std::size_t>(std::max(2, QThread::idealThreadCount())));
    return *one;
}

} // namespace

void run_elsewhere(std::function<void()> job) {
    elsewhere().give(std::move(job));
}

void wait_for_work_left_elsewhere() {
    elsewhere().wait_for_all();
}

void run_in_background(std::function<void()> job) {
    background().give(std::move(job));
}

void wait_for_work_in_background() {
    background().wait_for_all();
}

void run_parts(std::size_t parts, std::size_t threads,
               const std::function<void(std::size_t)>& part) {
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure; // under `mutex`
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            try {
                part(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                // The parts left are not worth reading: the job fails.
                next.store(parts, std::memory_order_relaxed);
            }
        }
    };
    {
        Executor helpers(mutex);
        if (parts > 1 && threads > 1) {
            helpers.start(std::min(parts, threads) - 1, work);
        }
        work();
        helpers.stop(); // joined: what they wrote is seen from here on
        if (!failure && helpers.has_failed()) {
            failure = helpers.failure();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace mervak
