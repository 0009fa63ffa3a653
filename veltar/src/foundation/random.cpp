/*
 * Draws numbers by advancing one shared state with a lock-free exchange.
 */
#include "foundation/random.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_state{1};
}

int UTL_Rand() {
    uint32_t old = g_state.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        // A failed exchange reloads old, so next is recomputed.
        next = old * 214013u + 2531011u;
    } while (!g_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
    // From seed 1, next is 2745024, giving 41.
    return static_cast<int>((next >> 16) & 0x7FFFu);
}

void UTL_Srand(uint32_t seed) { g_state.store(seed, std::memory_order_relaxed); }
