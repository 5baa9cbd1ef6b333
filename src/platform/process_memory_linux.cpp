#include "platform/process_memory.h"

#include <algorithm>
#include <malloc.h>
#include <sys/resource.h>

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
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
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
