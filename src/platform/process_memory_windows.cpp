#include "platform/process_memory.h"

namespace mervak::platform {

// The Windows heap serves every thread from one heap already.
void share_heap_arenas() {}

// The Windows heap decommits free pages on its own.
void return_free_heap_pages() {}

// Handles have no per-process limit to raise.
void raise_open_file_limit() {}

long open_file_limit() {
    return 1L << 30;
}

} // namespace mervak::platform
