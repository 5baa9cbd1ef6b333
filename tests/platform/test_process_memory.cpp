// The heap's arenas: threads that allocate at once share a few of them.

#include "platform/process_memory.h"

#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
        // Eight threads allocate (and keep) at the same moment: without the
        // limit, each gets an arena of its own.
        std::vector<std::thread> threads;
        std::vector<std::vector<std::unique_ptr<char[]>>> kept(8);
        std::atomic<int> ready{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 8) {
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
        QVERIFY2(arenas >= 1 && arenas <= 2, qPrintable(QString::number(arenas)));
#endif
    }
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "test_process_memory.moc"
