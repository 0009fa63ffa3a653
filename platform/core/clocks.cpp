// Performance counter, tick counts, wall-clock time, Sleep and MulDiv.
#include "platform/core/win32.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace {

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void FillSystemTime(LPSYSTEMTIME out, bool local) {
    if (!out) return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t seconds = ts.tv_sec;
    tm parts{};
    if (local)
        localtime_r(&seconds, &parts);
    else
        gmtime_r(&seconds, &parts);
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);  // 0 = Sunday on both sides
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    // A leap second (tm_sec 60) does not exist in SYSTEMTIME.
    out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    count->QuadPart = MonotonicNs();
    return TRUE;
}

LONGLONG PLT_PerformanceCounterCeiling() {
    // The coarse clock is CLOCK_MONOTONIC as of its last tick, so the fine
    // one is ahead of it by less than a tick; the second tick covers a tick
    // that came late.
    static const int64_t tickNs = [] {
        timespec res;
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return int64_t{1000000000};
        return static_cast<int64_t>(res.tv_sec) * 1000000000 + res.tv_nsec;
    }();
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return MonotonicNs() + 2 * tickNs;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec + 2 * tickNs;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = 1000000000;
    return TRUE;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(MonotonicNs() / 1000000); }

void GetLocalTime(LPSYSTEMTIME time) { FillSystemTime(time, true); }

void GetSystemTime(LPSYSTEMTIME time) { FillSystemTime(time, false); }

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    // A signal handler must not cut the sleep short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // Magnitudes fit in 63 bits (product) and 32 bits (divisor), so the
    // rounding test below cannot overflow.
    const uint64_t a = product < 0 ? uint64_t(0) - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
    const uint64_t d = denominator < 0 ? uint64_t(0) - static_cast<uint64_t>(static_cast<int64_t>(denominator))
                                       : static_cast<uint64_t>(denominator);
    uint64_t q = a / d;
    if (2 * (a % d) >= d) ++q;  // half away from zero
    if (negative) {
        if (q > static_cast<uint64_t>(INT_MAX) + 1) return -1;
        return static_cast<int>(-static_cast<int64_t>(q));
    }
    if (q > static_cast<uint64_t>(INT_MAX)) return -1;
    return static_cast<int>(q);
}
