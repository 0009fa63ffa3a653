#include "foundation/clock.h"

#include <cmath>

#include "platform/core/win32.h"

namespace {

struct ClockState {
    double countsPerSecond;
    double countsPerMs;
    int64_t origin;
};

int64_t ReadCounter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// A function-local static so that a clock reading taken before start-up
// (a static initialiser, a test) still gets a valid state, and so that a
// second CLK_Init cannot move the origin under stamps already taken.
const ClockState& State() {
    static const ClockState state = [] {
        LARGE_INTEGER f;
        ClockState s{};
        if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) f.QuadPart = 1000000000;
        s.countsPerSecond = static_cast<double>(f.QuadPart);
        s.countsPerMs = s.countsPerSecond / 1000.0;
        s.origin = ReadCounter();
        return s;
    }();
    return state;
}

}  // namespace

int CLK_Init() {
    State();
    return 1;
}

int64_t CLK_GetCounter() {
    const ClockState& s = State();
    return ReadCounter() - s.origin;
}

double CLK_CountsToMs(int64_t counts) { return static_cast<double>(counts) / State().countsPerMs; }

double CLK_NowMs() { return CLK_CountsToMs(CLK_GetCounter()); }

double CLK_NowMsCeiling() { return CLK_CountsToMs(PLT_PerformanceCounterCeiling() - State().origin); }

double CLK_NowMsRounded() { return std::round(CLK_NowMs()); }

double CLK_NowSec() {
    int64_t c = CLK_GetCounter();
    return static_cast<double>(c) / State().countsPerSecond;
}

int32_t CLK_NowMsInt() {
    int64_t ms = static_cast<int64_t>(CLK_NowMs());
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

uint64_t CLK_MulDiv64(uint64_t x, uint32_t m, uint32_t d) {
    if (d == 0) return UINT64_MAX;
    unsigned __int128 p = static_cast<unsigned __int128>(x) * m;
    // The 96-bit product divided by a 32-bit divisor; a quotient beyond 64
    // bits keeps its low word, as the two-step division would.
    return static_cast<uint64_t>(p / d);
}

// ---- Ring buffer ------------------------------------------------------------

namespace {

bool Bound(const RingBuffer* r) { return r && r->items && r->capacity; }

double At(const RingBuffer* r, uint32_t n) { return r->items[n % r->capacity]; }

}  // namespace

int RBUF_Init(RingBuffer* ring, double* items, uint32_t capacity, double value) {
    if (!ring || !items || capacity == 0) return -1;
    ring->items = items;
    ring->capacity = capacity;
    ring->start = 0;
    ring->end = 0;
    ring->value = value;
    return 0;
}

void RBUF_Reset(RingBuffer* ring) {
    if (!ring) return;
    ring->start = 0;
    ring->end = 0;
}

uint32_t RBUF_Capacity(const RingBuffer* ring) { return ring ? ring->capacity : 0; }

uint32_t RBUF_Count(const RingBuffer* ring) { return ring ? ring->end - ring->start : 0; }

uint32_t RBUF_Space(const RingBuffer* ring) { return ring ? ring->capacity - RBUF_Count(ring) : 0; }

int RBUF_IsEmpty(const RingBuffer* ring) { return !ring || ring->start == ring->end; }

int RBUF_Push(RingBuffer* ring, double v) {
    if (!Bound(ring)) return 0;
    // The positions are the counters modulo the capacity. Left alone, the
    // counters would pass 2^32 after a few weeks of fast readings, and unless
    // the capacity divides 2^32 every position would then jump. Moving both
    // back by whole turns of the ring keeps positions and count unchanged.
    if (ring->end >= 0x80000000u) {
        uint32_t turns = ring->start / ring->capacity;
        ring->start -= turns * ring->capacity;
        ring->end -= turns * ring->capacity;
    }
    ring->items[ring->end % ring->capacity] = v;
    ring->end++;
    if (ring->end - ring->start > ring->capacity) ring->start++;
    return 1;
}

double RBUF_First(const RingBuffer* ring) {
    if (!Bound(ring) || RBUF_IsEmpty(ring)) return 0.0;
    return At(ring, ring->start);
}

double RBUF_Last(const RingBuffer* ring) {
    if (!Bound(ring) || RBUF_IsEmpty(ring)) return 0.0;
    return At(ring, ring->end - 1);
}

double RBUF_Span(const RingBuffer* ring) {
    if (!Bound(ring) || RBUF_IsEmpty(ring)) return 0.0;
    return RBUF_Last(ring) - RBUF_First(ring);
}

double RBUF_Mean(const RingBuffer* ring) {
    if (!Bound(ring) || RBUF_IsEmpty(ring)) return 0.0;
    uint32_t n = RBUF_Count(ring);
    double f = At(ring, ring->start);
    // Differences from the oldest value keep the sum small for large, close
    // values such as millisecond stamps.
    double sum = 0.0;
    for (uint32_t i = 1; i < n; ++i) sum += At(ring, ring->start + i) - f;
    return f + sum / n;
}

double RBUF_Extrapolate(const RingBuffer* ring, double defaultValue) {
    if (!Bound(ring)) return defaultValue;
    uint32_t n = RBUF_Count(ring);
    if (n < 2) return defaultValue;
    double dn = n;
    return RBUF_Mean(ring) + (dn + 1.0) * RBUF_Span(ring) / (2.0 * dn - 2.0);
}
