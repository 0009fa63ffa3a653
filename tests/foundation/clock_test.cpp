#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/core/win32.h"

TEST(Clock, WorksBeforeAndAfterInit) {
    // Whichever test runs first, a reading before CLK_Init is valid and a
    // later CLK_Init does not move the origin back under it.
    double before = CLK_NowMs();
    EXPECT_GE(before, 0.0);
    EXPECT_EQ(CLK_Init(), 1);
    EXPECT_EQ(CLK_Init(), 1);
    EXPECT_GE(CLK_NowMs(), before);
}

TEST(Clock, OriginIsProgramStart) {
    CLK_Init();
    // A test process is young: the counter reads minutes at most, not the
    // machine's uptime, so the 32-bit truncation has 49 days ahead of it.
    EXPECT_LT(CLK_NowMs(), 3600.0 * 1000.0);
    EXPECT_GE(CLK_NowMsInt(), 0);
}

TEST(Clock, ReadingsAgreeWithEachOther) {
    CLK_Init();
    LARGE_INTEGER f;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_DOUBLE_EQ(CLK_CountsToMs(f.QuadPart), 1000.0);
    EXPECT_DOUBLE_EQ(CLK_CountsToMs(-f.QuadPart / 2), -500.0);

    int64_t c0 = CLK_GetCounter();
    double ms = CLK_NowMs();
    double sec = CLK_NowSec();
    double rounded = CLK_NowMsRounded();
    int32_t whole = CLK_NowMsInt();
    int64_t c1 = CLK_GetCounter();
    double lo = CLK_CountsToMs(c0), hi = CLK_CountsToMs(c1);
    EXPECT_GE(ms, lo);
    EXPECT_LE(ms, hi);
    EXPECT_GE(sec * 1000.0, lo - 1e-6);
    EXPECT_LE(sec * 1000.0, hi + 1e-6);
    EXPECT_EQ(rounded, std::floor(rounded));
    EXPECT_GE(rounded, std::round(lo));
    EXPECT_LE(rounded, std::round(hi));
    EXPECT_GE(whole, static_cast<int32_t>(lo));
    EXPECT_LE(whole, static_cast<int32_t>(hi));
}

TEST(Clock, MeasuresLikeTheMonotonicClock) {
    CLK_Init();
    // The steady clock brackets the same interval, so the comparison does not
    // depend on how the scheduler treats the sleep.
    auto s0 = std::chrono::steady_clock::now();
    double c0 = CLK_NowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double c1 = CLK_NowMs();
    auto s1 = std::chrono::steady_clock::now();
    double outer = std::chrono::duration<double, std::milli>(s1 - s0).count();
    EXPECT_GE(c1 - c0, 20.0);
    EXPECT_LE(c1 - c0, outer + 0.01);
}

TEST(Clock, CeilingIsAheadOfTheClockByLittle) {
    CLK_Init();
    // Read before and after the ceiling, the clock brackets it: the ceiling
    // is not behind the first reading, and it is ahead of the second by the
    // coarse clock's tick or so, not by a unit mistaken for another.
    for (int i = 0; i < 10000; ++i) {
        double before = CLK_NowMs();
        double ceiling = CLK_NowMsCeiling();
        double after = CLK_NowMs();
        ASSERT_GE(ceiling, before) << "reading " << i;
        ASSERT_LE(ceiling - after, 100.0) << "reading " << i;
    }
}

TEST(Clock, MulDiv64) {
    struct Case {
        uint64_t x;
        uint32_t m, d;
        uint64_t expected;
    };
    const Case cases[] = {
        {1ull << 40, 3000, 1000, 3ull << 40},
        {0, 12345, 7, 0},
        {10, 1, 3, 3},
        {UINT64_MAX, 1, 1, UINT64_MAX},
        {UINT64_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu, UINT64_MAX},
        // (2^64 - 1) * 2 / 3: the product needs 65 bits.
        {UINT64_MAX, 2, 3, 12297829382473034410ull},
        // A 96-bit product whose quotient still fits.
        {0xFFFFFFFFFFFFull * 65536, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFFFFFull * 65536},
        {18446744073709551557ull, 4000000000u, 4000000001u, 18446744069097865539ull},
        {123456789012345678ull, 4294967295u, 4294967291u, 123456789127323772ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLK_MulDiv64(c.x, c.m, c.d), c.expected) << c.x << " * " << c.m << " / " << c.d;
    }
    EXPECT_EQ(CLK_MulDiv64(5, 1, 0), UINT64_MAX);
}

TEST(RingBuffer, Cases) {
    struct Case {
        uint32_t capacity;
        std::vector<double> pushes;
        uint32_t count;
        double first, last, span, mean, extrapolated;
    };
    const double kDefault = -7.0;
    const Case cases[] = {
        {3, {}, 0, 0, 0, 0, 0, kDefault},
        {3, {42}, 1, 42, 42, 0, 42, kDefault},
        {3, {1, 2}, 2, 1, 2, 1, 1.5, 3},
        {3, {1, 2, 3, 4}, 3, 2, 4, 2, 3, 5},
        {3, {1, 2, 3, 4, 5, 6, 7}, 3, 5, 7, 2, 6, 8},
        {1, {5, 9}, 1, 9, 9, 0, 9, kDefault},
        {4, {10, 10, 10, 10}, 4, 10, 10, 0, 10, 10},
        // Large, close values (millisecond stamps) keep their precision.
        {4, {1e12, 1e12 + 1, 1e12 + 2, 1e12 + 3}, 4, 1e12, 1e12 + 3, 3, 1e12 + 1.5, 1e12 + 4},
    };
    for (const Case& c : cases) {
        std::vector<double> store(c.capacity);
        RingBuffer r;
        ASSERT_EQ(RBUF_Init(&r, store.data(), c.capacity, 3.5), 0);
        for (double v : c.pushes) EXPECT_EQ(RBUF_Push(&r, v), 1);
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", " << c.pushes.size() << " pushes");
        EXPECT_EQ(RBUF_Capacity(&r), c.capacity);
        EXPECT_EQ(RBUF_Count(&r), c.count);
        EXPECT_EQ(RBUF_Space(&r), c.capacity - c.count);
        EXPECT_EQ(RBUF_IsEmpty(&r), c.count == 0 ? 1 : 0);
        EXPECT_DOUBLE_EQ(RBUF_First(&r), c.first);
        EXPECT_DOUBLE_EQ(RBUF_Last(&r), c.last);
        EXPECT_DOUBLE_EQ(RBUF_Span(&r), c.span);
        EXPECT_DOUBLE_EQ(RBUF_Mean(&r), c.mean);
        EXPECT_DOUBLE_EQ(RBUF_Extrapolate(&r, kDefault), c.extrapolated);
        EXPECT_EQ(r.value, 3.5);
        RBUF_Reset(&r);
        EXPECT_EQ(RBUF_Count(&r), 0u);
        EXPECT_EQ(RBUF_IsEmpty(&r), 1);
    }
}

TEST(RingBuffer, InitRejectsBadArguments) {
    double store[2];
    RingBuffer r{};
    EXPECT_EQ(RBUF_Init(nullptr, store, 2, 0), -1);
    EXPECT_EQ(RBUF_Init(&r, nullptr, 2, 0), -1);
    EXPECT_EQ(RBUF_Init(&r, store, 0, 0), -1);
    // A ring that was never bound takes no values instead of dividing by 0.
    EXPECT_EQ(RBUF_Push(&r, 1.0), 0);
    EXPECT_EQ(RBUF_Mean(&r), 0.0);
}

TEST(RingBuffer, CountersNearTheirLimitKeepTheOrder) {
    // After billions of readings the counters pass 2^32; with a capacity that
    // does not divide 2^32 the newest values must not land on places still
    // holding values of the ring.
    for (uint32_t capacity : {3u, 5u, 7u, 10u}) {
        std::vector<double> store(capacity);
        RingBuffer r;
        RBUF_Init(&r, store.data(), capacity, 0);
        r.start = 0xFFFFFFF0u;
        r.end = 0xFFFFFFF0u;
        for (int i = 0; i < 40; ++i) {
            RBUF_Push(&r, i);
            uint32_t n = i + 1 < static_cast<int>(capacity) ? i + 1 : capacity;
            ASSERT_EQ(RBUF_Count(&r), n) << capacity << " at " << i;
            ASSERT_EQ(RBUF_Last(&r), i) << capacity << " at " << i;
            ASSERT_EQ(RBUF_First(&r), i + 1.0 - n) << capacity << " at " << i;
            ASSERT_DOUBLE_EQ(RBUF_Mean(&r), i - (n - 1) / 2.0) << capacity << " at " << i;
        }
    }
}
