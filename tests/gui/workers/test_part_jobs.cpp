// A large folder's status reads in parts: every part is read once, by whichever
// thread is free, and the thread that spread them returns only once all are read.

#include "gui/workers/part_jobs.h"
#include "utils/executor.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace mervak;

namespace {

// Threads that take parts of the newest job whenever one waits, as a walk's
// listers do, until told to stop.
class Helpers {
public:
    Helpers(std::mutex& mutex, PartJobs& jobs, int count) : mutex_(mutex), jobs_(jobs) {
        threads_.start(static_cast<std::size_t>(count), [this] {
            std::unique_lock lock(mutex_);
            while (threads_.wait(lock, [&] { return jobs_.waiting(); })) {
                jobs_.take_newest(lock);
            }
        });
    }
    ~Helpers() { threads_.stop(); }
    // After a job is added.
    void wake() { threads_.wake_all(); }

private:
    std::mutex& mutex_;
    PartJobs& jobs_;
    Executor threads_{mutex_};
};

} // namespace

class TestPartJobs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void every_part_is_read_once_data() {
        QTest::addColumn<int>("helpers");
        QTest::addColumn<int>("parts");
        QTest::addRow("the spreading thread alone") << 0 << 40;
        QTest::addRow("one part, three helpers") << 3 << 1;
        QTest::addRow("many parts, three helpers") << 3 << 500;
    }
    void every_part_is_read_once() {
        QFETCH(int, helpers);
        QFETCH(int, parts);
        std::mutex mutex;
        PartJobs jobs(mutex);
        Helpers pool(mutex, jobs, helpers);
        std::vector<std::atomic<int>> read(static_cast<std::size_t>(parts));
        const std::function<void(std::size_t)> part = [&](std::size_t i) { ++read[i]; };
        std::shared_ptr<PartJobs::Job> job;
        {
            std::lock_guard lock(mutex);
            job = jobs.add(static_cast<std::size_t>(parts), part);
            QVERIFY(jobs.waiting());
            pool.wake();
        }
        jobs.finish(job);
        for (const std::atomic<int>& n : read) {
            QCOMPARE(n.load(), 1);
        }
        std::lock_guard lock(mutex);
        QVERIFY(!jobs.waiting());
    }

    // finish() waits for a part that another thread holds, and that part's
    // failure passes on from it, after every other part has been read.
    void finish_waits_for_parts_others_hold_and_passes_on_their_failure() {
        std::mutex mutex;
        PartJobs jobs(mutex);
        std::binary_semaphore taken(0);
        std::binary_semaphore go_on(0);
        std::atomic<int> read{0};
        std::atomic<bool> held_part_done{false};
        const std::function<void(std::size_t)> part = [&](std::size_t i) {
            if (i == 0) {
                taken.release();
                go_on.acquire();
                held_part_done = true;
                throw std::runtime_error("part 0 failed");
            }
            if (++read == 7) {
                go_on.release(); // the other parts are read: the held one may end
            }
        };
        std::shared_ptr<PartJobs::Job> job;
        {
            std::lock_guard lock(mutex);
            job = jobs.add(8, part);
        }
        std::thread helper([&] {
            std::unique_lock lock(mutex);
            jobs.take_newest(lock);
        });
        taken.acquire(); // the helper holds part 0
        bool thrown = false;
        try {
            jobs.finish(job);
        } catch (const std::runtime_error& e) {
            thrown = QByteArray(e.what()) == "part 0 failed";
        }
        QVERIFY(held_part_done.load());
        QVERIFY(thrown);
        QCOMPARE(read.load(), 7);
        helper.join();
    }
};

QTEST_GUILESS_MAIN(TestPartJobs)
#include "test_part_jobs.moc"
