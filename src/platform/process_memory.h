#pragma once

// How the process's heap serves its threads, and how many files it may hold open.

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

// Raises the process's soft limit on open files to its hard limit, as other
// tools do at start: a run holds folders open for its whole length. Called once,
// before the process starts its threads; where the system has no such limit it
// does nothing. Where the system's table of descriptors grows in steps, it is
// made as large as the limit (up to a bound) while the process has one thread.
void raise_open_file_limit();

// How many files the process may hold open now (the soft limit); a large
// number where the system sets no such limit.
long open_file_limit();

} // namespace mervak::platform
