/*
 * Checks the platform layer's MulDiv and clock calls against a fixed table, against each other and
 * against the C library's calendar. Two clocks can't be read at the same instant, so the calendar
 * and zone tests repeat their readings until both fall in the same second or minute, and only then
 * compare fields. The tests share no data, but the zone test changes TZ for the whole process and
 * removes it at its end.
 */
#include "platform/core/win32.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

// The product needs 64 bits, and only the rounded quotient must fit an int: 100000 * 100000 / 7
// gives 1428571429, while the same product over 3 is about 3333333333, above INT_MAX, and yields
// -1.
TEST(MulDiv, Table) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {10, 3, 2, 15},
        {5, 1, 2, 3},           // 2.5 -> 3
        {-5, 1, 2, -3},         // -2.5 -> -3 (away from zero)
        {5, -1, 2, -3},
        {5, 1, -2, -3},
        {-5, -1, -2, -3},
        {7, 1, 3, 2},           // 2.33 -> 2
        {8, 1, 3, 3},           // 2.67 -> 3
        {-7, 1, 3, -2},
        {-8, 1, 3, -3},
        {0, 123, 7, 0},
        {1, 1, 0, -1},          // zero divisor
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // 64-bit intermediate
        {INT_MAX, 2, 1, -1},    // overflow
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, -1, 1, -1},   // 2^31 does not fit
        {INT_MIN, 1, -1, -1},
        {100000, 100000, 3, -1},
        {100000, 100000, 7, 1428571429},
        {1, 1, INT_MIN, 0},
        {INT_MIN, 1, INT_MIN, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Clocks, PerformanceCounterIsNanosecondsAndMonotonic) {
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart, a.QuadPart);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    const ULONGLONG t1 = GetTickCount64();
    const ULONGLONG t2 = GetTickCount64();
    EXPECT_GE(t2, t1);
}

TEST(Clocks, SystemTimeMatchesTheCalendar) {
    // Read again when a second turned between the two clocks: within a few
    // tries one reading falls inside a single second.
    SYSTEMTIME st;
    // Unequal start values let the loop run at least once.
    time_t before = 0, after = 1;
    for (int attempt = 0; attempt < 5 && before != after; ++attempt) {
        before = time(nullptr);
        GetSystemTime(&st);
        after = time(nullptr);
    }
    ASSERT_EQ(before, after) << "no reading inside one second";
    tm parts{};
    gmtime_r(&before, &parts);
    EXPECT_EQ(st.wYear, parts.tm_year + 1900);
    EXPECT_EQ(st.wMonth, parts.tm_mon + 1);
    EXPECT_EQ(st.wDay, parts.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, parts.tm_wday);
    EXPECT_EQ(st.wHour, parts.tm_hour);
    EXPECT_EQ(st.wMinute, parts.tm_min);
    EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Clocks, LocalTimeFollowsTheZone) {
    setenv("TZ", "UTC+5", 1);  // POSIX sign: five hours behind UTC
    tzset();
    SYSTEMTIME local, utc;
    for (int attempt = 0; attempt < 3; ++attempt) {
        GetLocalTime(&local);
        GetSystemTime(&utc);
        if (local.wMinute == utc.wMinute) break;
    }
    const int localMinutes = local.wHour * 60 + local.wMinute;
    const int utcMinutes = utc.wHour * 60 + utc.wMinute;
    // Adding a day keeps the difference positive across midnight: 02:10 UTC is 130 and 21:10 local
    // is 1270, so -1140 + 1440 = 300.
    EXPECT_EQ(((utcMinutes - localMinutes) + 24 * 60) % (24 * 60), 5 * 60);
    unsetenv("TZ");
    tzset();
}

}  // namespace
