// The heap's arenas: threads that allocate at once share a few of them, and
// what they free goes back to the system when asked.

#include "platform/process_memory.h"

#include <QTest>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

class TestProcessMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { mervak::platform::share_heap_arenas(); }

    void threads_allocating_at_once_share_few_arenas() {
#ifndef __GLIBC__
        QSKIP("only the GNU C library's heap has arenas to count");
#else
        // Sixteen threads allocate (and keep) at the same moment: without the
        // limit, each gets an arena of its own.
        constexpr int THREADS = 16;
        std::vector<std::thread> threads;
        std::vector<std::vector<std::unique_ptr<char[]>>> kept(THREADS);
        std::atomic<int> ready{0};
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < THREADS) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < 2000; ++i) {
                    kept[static_cast<std::size_t>(t)].push_back(std::make_unique<char[]>(200));
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        char* text = nullptr;
        std::size_t size = 0;
        FILE* out = ::open_memstream(&text, &size);
        QVERIFY(out);
        ::malloc_info(0, out);
        std::fclose(out);
        const std::string info(text, size);
        std::free(text);
        int arenas = 0;
        for (std::size_t at = info.find("<heap nr="); at != std::string::npos;
             at = info.find("<heap nr=", at + 1)) {
            ++arenas;
        }
        QVERIFY2(arenas >= 1 && arenas <= 8, qPrintable(QString::number(arenas)));
#endif
    }

    void room_freed_in_other_threads_arenas_goes_back() {
#if !defined(__linux__)
        QSKIP("the resident size is read from /proc");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's heap stands in for the system's, and keeps what is freed");
#else
        // As a run's listers make records and its own thread lets go of most:
        // the room stays in the listers' arenas, between the few kept.
        constexpr int THREADS = 8;
        constexpr int BLOCKS = 20000;
        std::vector<std::vector<std::unique_ptr<char[]>>> made(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                auto& mine = made[static_cast<std::size_t>(t)];
                for (int i = 0; i < BLOCKS; ++i) {
                    mine.push_back(std::make_unique<char[]>(200));
                    mine.back()[0] = 1; // touched: resident
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        std::vector<std::unique_ptr<char[]>> kept;
        for (auto& mine : made) {
            for (std::size_t i = 0; i < mine.size(); i += 64) {
                kept.push_back(std::move(mine[i]));
            }
            mine.clear();
        }
        const long before = resident_bytes();
        mervak::platform::return_free_heap_pages();
        const long after = resident_bytes();
        // About 32 MB was made; most pages hold none of the kept blocks.
        QVERIFY2(before - after > 10L << 20,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
#endif
    }

    void raising_the_limit_leaves_every_open_descriptor_as_it_was() {
#ifndef __linux__
        QSKIP("the table of descriptors is made room in on Linux only");
#else
        // A descriptor the process was handed, just where the table is grown to:
        // still open and still the same file afterwards, and nothing else left open.
        mervak::platform::raise_open_file_limit();
        const long limit = mervak::platform::open_file_limit();
        if (limit < 2048) {
            QSKIP("the limit is too low to make room for");
        }
        const int mark = static_cast<int>(std::min<long>(limit, 1L << 15)) - 1;
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::dup2(fd, mark), mark);
        struct stat before {};
        QCOMPARE(::fstat(mark, &before), 0);
        const auto open_now = [] {
            int n = 0;
            for (int d = 0; d < (1 << 15); ++d) {
                n += ::fcntl(d, F_GETFD) != -1 ? 1 : 0;
            }
            return n;
        };
        const int open_before = open_now();
        mervak::platform::raise_open_file_limit();
        struct stat after {};
        QCOMPARE(::fstat(mark, &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_dev, before.st_dev);
        QCOMPARE(open_now(), open_before);
        ::close(mark);
        ::close(fd);
#endif
    }

private:
    static long resident_bytes() {
        long pages = 0;
        long resident = 0;
        FILE* f = std::fopen("/proc/self/statm", "r");
        if (!f) {
            return -1;
        }
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = -1;
        }
        std::fclose(f);
        return resident * ::sysconf(_SC_PAGESIZE);
    }
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "test_process_memory.moc"
