#include "platform/process_memory.h"

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mervak::platform {

void share_heap_arenas() {
#ifdef M_ARENA_MAX
    // Eight: with four, a walk's listers (a folder's entries, its records'
    // texts) waited on one another for the heap's lock, and for each step by
    // which an arena's heap grows under it; what a lister or a reader frees still
    // serves later allocations (what stays free is handed back before the sets
    // are made).
    ::mallopt(M_ARENA_MAX, 8);
#endif
}

void return_free_heap_pages() {
    ::malloc_trim(0);
}

void raise_open_file_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        return;
    }
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    // The kernel's table of descriptors grows by doubling, and where several
    // threads share it each growth waits for every processor to pass a quiet
    // point while every thread that opens a file waits with it: a walk that holds
    // thousands of folders open stalled for tens of milliseconds at each of the
    // doublings. Grown here once, while the process has one thread, it never
    // shrinks. A descriptor is placed at the lowest free number at or past the
    // mark (never over one in use) and closed at once.
    constexpr rlim_t TABLE = rlim_t(1) << 15; // 256 KiB of kernel memory at most
    const rlim_t mark = std::min(rl.rlim_cur, TABLE);
    if (mark > 1024) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(mark - 1));
            if (high >= 0) {
                ::close(high);
            }
            ::close(fd);
        }
    }
}

long open_file_limit() {
    constexpr long unlimited = 1L << 30;
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
        return unlimited;
    }
    return static_cast<long>(std::min<rlim_t>(rl.rlim_cur, unlimited));
}

} // namespace mervak::platform
