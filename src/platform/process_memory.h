#pragma once

// How the process's heap serves its threads.

namespace mervak::platform {

// Lets the threads share a few heap arenas instead of one each: a walk's listers
// and readers make records that the job's own thread keeps and frees, and memory
// freed in one thread's arena never serves another's, so with an arena per
// thread a run's peak holds every arena's leftovers. Called once, before the
// process starts its threads; where the system's heap has no such arenas it
// does nothing.
void share_heap_arenas();

// Hands the heap's wholly free pages back to the system, in every arena: after a
// run lets go of most of its records at once, their room (in the arenas of the
// threads that made them) would otherwise stay in the process beside what the
// run allocates next on its own thread.
void return_free_heap_pages();

} // namespace mervak::platform
