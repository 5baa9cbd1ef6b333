#include "platform/process_memory.h"

#include <malloc.h>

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

} // namespace mervak::platform
