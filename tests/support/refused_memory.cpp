/*
 * Replaces the program's global new and delete, so that allocations on chosen threads fail while a
 * RefusedMemory is alive. The constructor notes its thread and sets the mode, operator new asks
 * refused_here() before it turns to malloc, and the destructor switches refusal off. There is one
 * mode for the process, so two such objects must not overlap. Direct malloc calls are not
 * affected.
 */
#include "support/refused_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace mervak::test {

namespace {

enum Mode : int { NONE, ELSEWHERE, EVERYWHERE, HERE_ALONE };

// Plain atomics: allocations on any thread read them, with no lock to take.
std::atomic<int> mode{NONE};
std::atomic<std::thread::id> maker{};
std::atomic<std::size_t> refusals{0};

// Runs inside operator new, so it must not allocate. The acquire load pairs with the constructor's
// release store, which makes maker visible along with the mode.
bool refused_here() noexcept {
    switch (mode.load(std::memory_order_acquire)) {
    case ELSEWHERE:
        return std::this_thread::get_id() != maker.load(std::memory_order_relaxed);
    case EVERYWHERE:
        return true;
    case HERE_ALONE:
        return std::this_thread::get_id() == maker.load(std::memory_order_relaxed);
    default:
        return false;
    }
}

} // namespace

RefusedMemory::RefusedMemory(Where where) {
    maker.store(std::this_thread::get_id(), std::memory_order_relaxed);
    mode.store(where == Where::Elsewhere    ? ELSEWHERE
               : where == Where::Everywhere ? EVERYWHERE
                                            : HERE_ALONE,
               std::memory_order_release);
}

RefusedMemory::~RefusedMemory() {
    mode.store(NONE, std::memory_order_release);
}

std::size_t RefusedMemory::refused() {
    // Runs on across objects and is never reset; take the difference to count one object's
    // refusals.
    return refusals.load(std::memory_order_relaxed);
}

} // namespace mervak::test

void* operator new(std::size_t size) {
    if (mervak::test::refused_here()) {
        mervak::test::refusals.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

// The other forms end in the ones above, so that every pair of new and delete
// meets the same heap, under a sanitizer's own replacements too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Goes through the throwing form, so that a refusal is counted here too before it becomes a
    // null pointer.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
