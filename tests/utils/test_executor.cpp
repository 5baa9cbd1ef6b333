// The threads of one pool: every piece of work handed out under the pool's mutex
// is done once, stop() wakes and joins threads that wait, nothing starts after
// it, and threads let go of end on their own, even when the last of them takes
// the pool with it.

#include "utils/executor.h"

#include "support/refused_memory.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace mervak;
using mervak::test::RefusedMemory;

namespace {

// A pool in its simplest form: numbers handed out in order, each done once.
struct Counter {
    std::mutex mutex;
    std::deque<int> queue;
    std::vector<std::atomic<int>> done;
    std::atomic<int> told_of_failures{0};
    Executor threads{mutex, [this] { ++told_of_failures; }};

    explicit Counter(std::size_t n) : done(n) {}
    ~Counter() { threads.stop(); }

    void run() {
        std::unique_lock lock(mutex);
        while (threads.wait(lock, [&] { return !queue.empty(); })) {
            const int i = queue.front();
            queue.pop_front();
            lock.unlock();
            ++done[static_cast<std::size_t>(i)];
            lock.lock();
        }
    }
};

} // namespace

class TestExecutor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void every_piece_is_done_once_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("pieces");
        QTest::addRow("one thread") << 1 << 100;
        QTest::addRow("more threads than pieces") << 8 << 3;
        QTest::addRow("four threads, many pieces") << 4 << 5000;
    }
    void every_piece_is_done_once() {
        QFETCH(int, threads);
        QFETCH(int, pieces);
        Counter pool(static_cast<std::size_t>(pieces));
        QCOMPARE(pool.threads.start(static_cast<std::size_t>(threads), [&] { pool.run(); }),
                 static_cast<std::size_t>(threads));
        QCOMPARE(pool.threads.started(), static_cast<std::size_t>(threads));
        for (int i = 0; i < pieces; ++i) {
            {
                std::lock_guard lock(pool.mutex);
                pool.queue.push_back(i);
            }
            pool.threads.wake(1);
        }
        QTRY_VERIFY([&] {
            std::lock_guard lock(pool.mutex);
            return pool.queue.empty() && pool.threads.idle() == static_cast<std::size_t>(threads);
        }());
        pool.threads.stop();
        for (const std::atomic<int>& n : pool.done) {
            QCOMPARE(n.load(), 1);
        }
    }

    // Threads that wait for work that never comes are woken by stop(), which
    // returns once they have ended; a second stop() and a start() after it do
    // nothing.
    void stop_ends_waiting_threads_and_nothing_starts_after() {
        std::mutex mutex;
        std::atomic<int> ended{0};
        Executor pool(mutex);
        pool.start(3, [&] {
            std::unique_lock lock(mutex);
            QVERIFY(!pool.wait(lock, [] { return false; }));
            ++ended;
        });
        QTRY_VERIFY([&] {
            std::lock_guard lock(mutex);
            return pool.idle() == 3;
        }());
        QVERIFY(!pool.stopping());
        pool.stop();
        QCOMPARE(ended.load(), 3);
        QVERIFY(pool.stopping());
        QVERIFY(*pool.stop_flag());
        pool.stop();
        QCOMPARE(pool.start(2, [&] { ++ended; }), std::size_t(0));
        QCOMPARE(pool.started(), std::size_t(3));
        QCOMPARE(ended.load(), 3);
    }

    // A thread counts from before it runs: one that looks at once sees itself
    // (a pool that asks "are there threads to share with?" from its own
    // threads while more start).
    void a_running_thread_finds_itself_counted() {
        std::mutex mutex;
        std::atomic<int> unseen{0};
        Executor pool(mutex);
        for (int i = 0; i < 8; ++i) {
            pool.start(1, [&] {
                if (pool.started() == 0) {
                    ++unseen;
                }
            });
        }
        pool.stop();
        QCOMPARE(unseen.load(), 0);
    }

    // Threads that hold the pool themselves end on their own, let go of or not,
    // and the last one takes the pool (and its executor, which cannot join the
    // thread it runs on) with it.
    void the_last_thread_may_take_the_pool_with_it_data() {
        QTest::addColumn<bool>("let_go");
        QTest::addRow("let go of") << true;
        QTest::addRow("still held") << false;
    }
    void the_last_thread_may_take_the_pool_with_it() {
        QFETCH(bool, let_go);
        struct Owner {
            std::mutex mutex;
            std::counting_semaphore<2> go_on{0};
            Executor threads{mutex};
        };
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> seen = owner;
        owner->threads.start(2, [owner, let_go] {
            owner->go_on.acquire();
            if (let_go) {
                std::unique_lock lock(owner->mutex);
                QVERIFY(!owner->threads.wait(lock, [] { return false; }));
            }
        });
        if (let_go) {
            std::lock_guard lock(owner->mutex);
            owner->threads.let_go();
        }
        owner->go_on.release(2);
        owner.reset();
        QTRY_VERIFY(seen.expired());
    }

    // A body that lets a failure out ends its own thread alone: the process goes
    // on, the executor keeps the failure and tells the pool, and the pool's other
    // threads do all the work.
    void a_failing_body_ends_its_own_thread_alone_data() {
        QTest::addColumn<int>("kind");
        QTest::addRow("memory ran out") << 0;
        QTest::addRow("a runtime failure") << 1;
        QTest::addRow("no standard failure") << 2;
    }
    void a_failing_body_ends_its_own_thread_alone() {
        QFETCH(int, kind);
        constexpr int PIECES = 300;
        Counter pool(PIECES);
        std::atomic<bool> failed_once{false};
        QCOMPARE(pool.threads.start(3,
                                    [&] {
                                        if (!failed_once.exchange(true)) {
                                            if (kind == 0) {
                                                throw std::bad_alloc();
                                            }
                                            if (kind == 1) {
                                                throw std::runtime_error("broken");
                                            }
                                            throw 7;
                                        }
                                        pool.run();
                                    }),
                 std::size_t(3));
        QTRY_COMPARE(pool.told_of_failures.load(), 1);
        QVERIFY(pool.threads.has_failed());
        for (int i = 0; i < PIECES; ++i) {
            {
                std::lock_guard lock(pool.mutex);
                pool.queue.push_back(i);
            }
            pool.threads.wake(1);
        }
        QTRY_VERIFY([&] {
            std::lock_guard lock(pool.mutex);
            return pool.queue.empty() && pool.threads.idle() == 2;
        }());
        pool.threads.stop();
        for (const std::atomic<int>& n : pool.done) {
            QCOMPARE(n.load(), 1);
        }
        const std::exception_ptr kept = pool.threads.failure();
        QVERIFY(kept);
        int seen = -1;
        try {
            std::rethrow_exception(kept);
        } catch (const std::bad_alloc&) {
            seen = 0;
        } catch (const std::runtime_error& e) {
            seen = QByteArray(e.what()) == "broken" ? 1 : -1;
        } catch (int) {
            seen = 2;
        }
        QCOMPARE(seen, kind);
        QCOMPARE(pool.told_of_failures.load(), 1);
    }

    // Where there is no memory even for a thread (nor for the words that say so),
    // none starts, nothing is thrown at the caller, and threads start again once
    // there is.
    void no_memory_for_a_thread_starts_none() {
        Counter pool(1);
        std::size_t started = 99;
        {
            RefusedMemory none(RefusedMemory::Where::Everywhere);
            started = pool.threads.start(2, [&] { pool.run(); });
        }
        QCOMPARE(started, std::size_t(0));
        QCOMPARE(pool.threads.started(), std::size_t(0));
        QVERIFY(RefusedMemory::refused() > 0);
        QCOMPARE(pool.threads.start(1, [&] { pool.run(); }), std::size_t(1));
        {
            std::lock_guard lock(pool.mutex);
            pool.queue.push_back(0);
        }
        pool.threads.wake(1);
        QTRY_COMPARE(pool.done[0].load(), 1);
    }

    // The parts of one job: each read once, on this thread and the threads
    // started for them, all returned (and seen) before the call returns.
    void every_part_is_read_once_before_the_call_returns_data() {
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("threads");
        QTest::addRow("one part") << 1 << 4;
        QTest::addRow("this thread alone") << 9 << 1;
        QTest::addRow("more parts than threads") << 100 << 3;
        QTest::addRow("more threads than parts") << 3 << 16;
    }
    void every_part_is_read_once_before_the_call_returns() {
        QFETCH(int, parts);
        QFETCH(int, threads);
        std::vector<int> read(static_cast<std::size_t>(parts), 0); // plain memory, no lock
        std::atomic<int> inside{0};
        run_parts(static_cast<std::size_t>(parts), static_cast<std::size_t>(threads),
                  [&](std::size_t part) {
                      ++inside;
                      ++read[part];
                      --inside;
                  });
        QCOMPARE(inside.load(), 0);
        for (int n : read) {
            QCOMPARE(n, 1);
        }
    }

    // A part's failure passes on from the call, once no part runs any more.
    void a_parts_failure_passes_on_once_every_part_has_returned() {
        std::atomic<int> inside{0};
        std::atomic<int> after_return{0};
        std::atomic<bool> returned{false};
        bool caught = false;
        try {
            run_parts(64, 4, [&](std::size_t part) {
                ++inside;
                if (part == 5) {
                    --inside;
                    throw std::runtime_error("part 5 failed");
                }
                std::this_thread::yield();
                if (returned) {
                    ++after_return;
                }
                --inside;
            });
        } catch (const std::runtime_error& e) {
            caught = QByteArray(e.what()) == "part 5 failed";
        }
        returned = true;
        QVERIFY(caught);
        QCOMPARE(inside.load(), 0);
        QCOMPARE(after_return.load(), 0);
    }

    // Work run in the background goes to more than one thread: a job that waits
    // for a later one is not left waiting; and a failing job leaves the others.
    void background_jobs_run_side_by_side_and_fail_alone() {
        auto later_ran = std::make_shared<std::binary_semaphore>(0);
        auto first_ran = std::make_shared<std::atomic<bool>>(false);
        run_in_background([] { throw std::bad_alloc(); });
        run_in_background([later_ran, first_ran] {
            // Bounded: a single thread would wait here for good.
            if (later_ran->try_acquire_for(std::chrono::seconds(30))) {
                *first_ran = true;
            }
        });
        run_in_background([later_ran] { later_ran->release(); });
        wait_for_work_in_background();
        QVERIFY(*first_ran);
    }

    // Work left to run elsewhere runs off this thread and sees what was written
    // before it was left (plain memory, no lock: the sanitizer build checks it),
    // and a job that fails leaves the jobs after it to run.
    void work_left_elsewhere_runs_off_this_thread_and_sees_what_came_before() {
        constexpr int JOBS = 200;
        struct Shared {
            std::mutex mutex;
            std::vector<int> seen;
            int off_this_thread = 0;
        };
        auto shared = std::make_shared<Shared>();
        std::promise<void> all_done;
        std::future<void> done = all_done.get_future();
        const std::thread::id here = std::this_thread::get_id();
        run_elsewhere([] { throw std::runtime_error("a failing job"); });
        for (int i = 0; i < JOBS; ++i) {
            auto value = std::make_unique<int>(i); // plain memory, no lock
            run_elsewhere([shared, held = std::shared_ptr<int>(std::move(value)), here, &all_done] {
                std::lock_guard lock(shared->mutex);
                shared->seen.push_back(*held);
                shared->off_this_thread += std::this_thread::get_id() != here ? 1 : 0;
                if (shared->seen.size() == std::size_t(JOBS)) {
                    all_done.set_value();
                }
            });
        }
        done.wait();
        std::lock_guard lock(shared->mutex);
        std::vector<int> seen = shared->seen;
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < JOBS; ++i) {
            QCOMPARE(seen[std::size_t(i)], i);
        }
        QCOMPARE(shared->off_this_thread, JOBS);
    }
};

QTEST_GUILESS_MAIN(TestExecutor)
#include "test_executor.moc"
