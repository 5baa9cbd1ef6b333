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

} // namespace mervak
