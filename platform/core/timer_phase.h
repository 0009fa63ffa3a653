// When a periodic timer of the platform falls due next. Not for use outside platform/.
#pragma once

#include <chrono>
#include <cstdint>

namespace plt_timer {

// The next due time, in nanoseconds of CLOCK_MONOTONIC, of a periodic timer
// that fell due at `due` and was served at `now`: a fixed rate from `due`,
// the periods missed meanwhile merged into the first slot after `now`, and
// then moved later by at most `tolerance` toward the grid of the timer's own
// period counted from the clock's origin.
//
// A timer started at any moment thus settles, within period / tolerance
// periods, on instants that every timer of the same or a dividing period
// shares, in this thread or another: a window's 200 ms timer falls due with
// a device's 100 ms measuring timer, whose data then reaches the window's
// thread while it is awake anyway. Waking an idle thread costs far more here
// than most ticks' work. A timer is never served before its period is over;
// Windows serves window timers up to a clock tick (15.6 ms) late as a
// matter of course, and a multimedia timer's resolution is the lateness its
// caller allows.
int64_t NextPeriodicDue(int64_t due, int64_t period, int64_t now, int64_t tolerance);

// The lateness allowed to a window timer of the period (ns): a quarter of
// it, and no more than a clock tick of Windows.
int64_t WindowTimerTolerance(int64_t period);

// NextPeriodicDue for a window or thread timer on the message queue's clock
// (steady_clock, which is CLOCK_MONOTONIC here), with its allowed lateness.
std::chrono::steady_clock::time_point NextWindowTimerDue(std::chrono::steady_clock::time_point due,
                                                         std::chrono::milliseconds period,
                                                         std::chrono::steady_clock::time_point now);

// The lateness allowed to a multimedia timer of the period (ns): the
// resolution its caller asked for (ms; 0 keeps it where it started), and no
// more than a quarter of the period.
int64_t MultimediaTimerTolerance(int64_t period, unsigned resolutionMs);

}  // namespace plt_timer
