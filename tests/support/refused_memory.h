#pragma once

// Memory refused on purpose, as when the process's address space runs out: while
// a refusal stands, every allocation through operator new on the threads it
// names fails with std::bad_alloc. Linked only into the tests that use it (it
// replaces the program's operator new); without a refusal it only allocates.

#include <cstddef>

namespace mervak::test {

class RefusedMemory {
public:
    enum class Where {
        Elsewhere,  // on every thread but the one that made the refusal
        Everywhere, // on every thread
        HereAlone,  // on the thread that made the refusal alone, until it is lifted
    };

    explicit RefusedMemory(Where where);
    // Lifts the refusal (from any thread).
    ~RefusedMemory();
    RefusedMemory(const RefusedMemory&) = delete;
    RefusedMemory& operator=(const RefusedMemory&) = delete;

    // Allocations refused so far, over every refusal.
    static std::size_t refused();
};

} // namespace mervak::test
