#include "platform/process_memory.h"

#include <malloc.h>

namespace mervak::platform {

void share_heap_arenas() {
#ifdef M_ARENA_MAX
    // Four: the job's own thread, the main thread and the listers wait little on
    // one another, and what a lister or a reader frees serves later allocations
    // (what stays free is handed back before the sets are made).
    ::mallopt(M_ARENA_MAX, 4);
#endif
}

void return_free_heap_pages() {
    ::malloc_trim(0);
}

} // namespace mervak::platform
