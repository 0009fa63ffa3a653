// Periodic timers settle on the grid of their period: the rule itself, and
// a window timer and a multimedia timer started off the grid that end up
// falling due on it.
#include "platform/core/timer_phase.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/mmsystem.h"
#include "platform/core/winuser.h"

namespace {

constexpr int64_t kMs = 1'000'000;

int64_t MonoNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TEST(TimerPhase, NextDueKeepsTheRateMergesMissedPeriodsAndMovesOnlyLater) {
    struct Case {
        const char* what;
        int64_t due, period, now, tolerance, next;
    } cases[] = {
        {"on the grid: a fixed rate", 1000 * kMs, 100 * kMs, 1003 * kMs, 5 * kMs, 1100 * kMs},
        {"served late: still from the due time", 1000 * kMs, 100 * kMs, 1090 * kMs, 5 * kMs, 1100 * kMs},
        {"off the grid: later by the tolerance", 1030 * kMs, 100 * kMs, 1031 * kMs, 5 * kMs, 1135 * kMs},
        {"nearly on it: onto the grid", 1097 * kMs, 100 * kMs, 1098 * kMs, 5 * kMs, 1200 * kMs},
        {"periods missed: one slot after now", 1000 * kMs, 100 * kMs, 1350 * kMs, 5 * kMs, 1400 * kMs},
        {"missed, off the grid", 1030 * kMs, 100 * kMs, 1350 * kMs, 5 * kMs, 1435 * kMs},
        {"no tolerance: the phase stays", 1030 * kMs, 100 * kMs, 1031 * kMs, 0, 1130 * kMs},
        {"a tolerance beyond the period", 1030 * kMs, 100 * kMs, 1031 * kMs, 500 * kMs, 1200 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plt_timer::NextPeriodicDue(c.due, c.period, c.now, c.tolerance), c.next);
    }
}

// The message queue's form takes its clock's time points and a period in
// milliseconds; a unit slip there would put every window timer off by 10^3.
TEST(TimerPhase, WindowTimerFormIsTheRuleOnTheQueueClock) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point due{std::chrono::nanoseconds(1030 * kMs)}, now{std::chrono::nanoseconds(1031 * kMs)};
    EXPECT_EQ(plt_timer::NextWindowTimerDue(due, std::chrono::milliseconds(100), now).time_since_epoch(),
              std::chrono::nanoseconds(plt_timer::NextPeriodicDue(1030 * kMs, 100 * kMs, 1031 * kMs,
                                                                  plt_timer::WindowTimerTolerance(100 * kMs))));
    EXPECT_EQ(plt_timer::NextWindowTimerDue(due, std::chrono::milliseconds(100), now).time_since_epoch(),
              std::chrono::nanoseconds(1145 * kMs));
}

TEST(TimerPhase, AnyStartSettlesOnTheGridWithinPeriodOverTolerancePeriods) {
    const int64_t period = 200 * kMs, tolerance = plt_timer::WindowTimerTolerance(period);
    EXPECT_EQ(tolerance, 15 * kMs);
    EXPECT_EQ(plt_timer::WindowTimerTolerance(20 * kMs), 5 * kMs);
    EXPECT_EQ(plt_timer::MultimediaTimerTolerance(100 * kMs, 5), 5 * kMs);  // a device's measuring timer
    EXPECT_EQ(plt_timer::MultimediaTimerTolerance(20 * kMs, 50), 5 * kMs);
    EXPECT_EQ(plt_timer::MultimediaTimerTolerance(1 * kMs, 0), 0);  // the most precise stays put
    for (int64_t start = 7'000 * kMs; start < 7'000 * kMs + period; start += 13 * kMs + 1) {
        int64_t due = start;
        int periods = 0;
        while (due % period != 0) {
            const int64_t next = plt_timer::NextPeriodicDue(due, period, due + kMs, tolerance);
            ASSERT_GE(next - due, period);
            ASSERT_LE(next - due, period + tolerance);
            due = next;
            ASSERT_LE(++periods, period / tolerance + 1) << start;
        }
        EXPECT_EQ(plt_timer::NextPeriodicDue(due, period, due + kMs, tolerance), due + period);
    }
}

// How many of the last `count` times lie within `slack` after a multiple of
// the period.
int OnGrid(const std::vector<int64_t>& times, int64_t period, int64_t slack, size_t count) {
    int n = 0;
    for (size_t i = times.size() > count ? times.size() - count : 0; i < times.size(); ++i)
        if (times[i] % period < slack) ++n;
    return n;
}

struct Firings {
    std::mutex lock;
    std::vector<int64_t> at;
};

void CALLBACK Record(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* f = reinterpret_cast<Firings*>(user);
    std::lock_guard<std::mutex> hold(f->lock);
    f->at.push_back(MonoNs());
}

// Starts both half a period off their grids: without the settling neither
// would come near it. Late wake-ups of a loaded machine may put one firing
// off; most land on the grid.
TEST(TimerPhase, WindowAndMultimediaTimersStartedOffTheGridFallDueOnIt) {
    const int64_t mmPeriod = 40 * kMs, windowPeriod = 80 * kMs;
    auto startAt = [](int64_t period, int64_t phase) {
        const int64_t now = MonoNs();
        const int64_t at = now - now % period + phase + (now % period < phase ? 0 : period);
        std::this_thread::sleep_for(std::chrono::nanoseconds(at - MonoNs()));
    };
    Firings mm;
    startAt(mmPeriod, mmPeriod / 2);
    const UINT mmId = timeSetEvent(40, 10, Record, reinterpret_cast<DWORD_PTR>(&mm), TIME_PERIODIC);
    ASSERT_NE(mmId, 0u);
    startAt(windowPeriod, windowPeriod / 2);
    const UINT_PTR windowId = SetTimer(nullptr, 0, 80, nullptr);
    ASSERT_NE(windowId, UINT_PTR(0));
    // The window timer may move 15 ms a period: 40 ms take three periods,
    // the multimedia timer's 20 ms two; then six more of each.
    std::vector<int64_t> window;
    MSG m;
    while (window.size() < 10 && GetMessageW(&m, nullptr, 0, 0) > 0)
        if (m.message == WM_TIMER && m.wParam == windowId) window.push_back(MonoNs());
    KillTimer(nullptr, windowId);
    timeKillEvent(mmId);
    std::lock_guard<std::mutex> hold(mm.lock);
    ASSERT_GE(mm.at.size(), 12u);
    EXPECT_GE(OnGrid(mm.at, mmPeriod, 4 * kMs, 6), 4);
    EXPECT_GE(OnGrid(window, windowPeriod, 4 * kMs, 6), 4);
}

}  // namespace
