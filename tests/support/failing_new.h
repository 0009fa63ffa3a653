// Memory running out at one allocation: the next allocation through operator
// new of exactly vtest::g_failNextAllocationOf bytes, on whichever thread
// makes it, fails (std::bad_alloc, or null for the nothrow form). This
// replaces the operator new of the whole test program, so exactly one file
// of a program includes it; every other allocation takes its memory from
// malloc. ThreadSanitizer brings its own operator new, which a program
// cannot replace: there nothing fails, and vtest::kAllocationsCanFail is
// false.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/test_support.h"

namespace vtest {

inline std::atomic<size_t> g_failNextAllocationOf{0};
inline std::atomic<int> g_allocationsFailed{0};

#if defined(VTEST_TSAN)
inline constexpr bool kAllocationsCanFail = false;
#else
inline constexpr bool kAllocationsCanFail = true;
#endif

inline void* AllocateOrFailArmed(std::size_t size) {
    size_t armed = g_failNextAllocationOf.load(std::memory_order_relaxed);
    if (armed != 0 && armed == size && g_failNextAllocationOf.compare_exchange_strong(armed, 0)) {
        g_allocationsFailed.fetch_add(1);
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

}  // namespace vtest

#if !defined(VTEST_TSAN)
void* operator new(std::size_t size) {
    if (void* p = vtest::AllocateOrFailArmed(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return vtest::AllocateOrFailArmed(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
