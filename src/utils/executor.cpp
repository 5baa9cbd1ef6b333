#include "utils/executor.h"

#include <QLoggingCategory>

#include <new>
#include <system_error>
#include <utility>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.utils.executor")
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
            threads_.emplace_back(body);
        } catch (const std::system_error& e) {
            started_.fetch_sub(1, std::memory_order_acq_rel);
            // Fewer threads do the same work, more slowly.
            qCWarning(lc, "Could not start a thread: %s", e.what());
            break;
        } catch (const std::bad_alloc&) {
            started_.fetch_sub(1, std::memory_order_acq_rel);
            qCWarning(lc, "Could not start a thread: no memory for it");
            break;
        }
    }
    return started;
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

constexpr std::size_t ELSEWHERE_THREADS = 2;

struct Elsewhere {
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
            try {
                job();
                job = nullptr; // what it held goes here too
            } catch (const std::exception& e) {
                qCWarning(lc, "Work left to a thread failed: %s", e.what());
            } catch (...) {
                qCWarning(lc, "Work left to a thread failed");
            }
            lock.lock();
            if (--unfinished == 0) {
                all_done.notify_all();
            }
        }
    }
};

// Never destroyed: its threads may still run while the process ends.
Elsewhere& elsewhere() {
    static Elsewhere* const one = new Elsewhere;
    return *one;
}

} // namespace

void run_elsewhere(std::function<void()> job) {
    Elsewhere& e = elsewhere();
    std::unique_lock lock(e.mutex);
    if (e.threads.idle() == 0 && e.threads.started() < ELSEWHERE_THREADS) {
        e.threads.start(1, [&e] { e.run(); });
    }
    if (e.threads.started() == 0) {
        lock.unlock();
        job(); // no thread at all
        return;
    }
    e.jobs.push_back(std::move(job));
    ++e.unfinished;
    lock.unlock();
    e.threads.wake(1);
}

void wait_for_work_left_elsewhere() {
    Elsewhere& e = elsewhere();
    std::unique_lock lock(e.mutex);
    e.all_done.wait(lock, [&e] { return e.unfinished == 0; });
}

} // namespace mervak
