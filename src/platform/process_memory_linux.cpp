#include "platform/process_memory.h"

#include <malloc.h>

namespace mervak::platform {

void share_heap_arenas() {
#ifdef M_ARENA_MAX
    // Two: the job's own thread and the main thread need not wait on each other,
    // and what a lister or a reader frees serves the next allocation anywhere.
    ::mallopt(M_ARENA_MAX, 4);
#endif
}

void return_free_heap_pages() {
    ::malloc_trim(0);
}

} // namespace mervak::platform
