#include "platform/process_memory.h"

namespace mervak::platform {

// The Windows heap serves every thread from one heap already.
void share_heap_arenas() {}

} // namespace mervak::platform
