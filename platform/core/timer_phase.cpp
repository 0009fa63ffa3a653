/*
 * Computes due times in integer nanoseconds: both tolerance functions cap lateness at a quarter
 * period, and NextPeriodicDue spends it moving toward the grid.
 */
#include "platform/core/timer_phase.h"

#include <algorithm>

namespace plt_timer {

int64_t NextPeriodicDue(int64_t due, int64_t period, int64_t now, int64_t tolerance) {
    // Also keeps zero out of the division and remainders below.
    if (period <= 0) return now;
    int64_t next = due + period;
    // A slot equal to now counts as missed: due 1030, period 200, now 1450 gives 1230, then 1630.
    if (next <= now) next += ((now - next) / period + 1) * period;
    // The monotonic clock counts from boot, so next is positive.
    const int64_t toGrid = (period - next % period) % period;
    // From 1630 the grid is 170 away, so tolerance 50 gives 1680; on the grid toGrid is 0 and
    // nothing moves.
    return next + std::clamp<int64_t>(tolerance, 0, toGrid);
}

int64_t WindowTimerTolerance(int64_t period) {
    constexpr int64_t kClockTick = 15'000'000;
    // The tick is the smaller from 60 ms upward.
    return std::min(period / 4, kClockTick);
}

std::chrono::steady_clock::time_point NextWindowTimerDue(std::chrono::steady_clock::time_point due,
                                                         std::chrono::milliseconds period,
                                                         std::chrono::steady_clock::time_point now) {
    using std::chrono::nanoseconds;
    auto ns = [](std::chrono::steady_clock::time_point at) { return nanoseconds(at.time_since_epoch()).count(); };
    const int64_t step = nanoseconds(period).count();
    const int64_t next = NextPeriodicDue(ns(due), step, ns(now), WindowTimerTolerance(step));
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        nanoseconds(next)));
}

int64_t MultimediaTimerTolerance(int64_t period, unsigned resolutionMs) {
    // Widened before multiplying, since 5000 ms in nanoseconds overflows 32 bits.
    return std::min(static_cast<int64_t>(resolutionMs) * 1'000'000, period / 4);
}

}  // namespace plt_timer
