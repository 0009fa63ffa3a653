#include "drivers/common/drv_clock.h"

#include <atomic>
#include <cmath>

#include "foundation/clock.h"
#include "platform/core/win32.h"

namespace {

void RealSleep(uint32_t ms) { Sleep(ms); }

// Read on every driver thread while a test may swap them: atomics, not locks,
// so that a rule wait never contends.
std::atomic<DrvClockFn> g_now{CLK_NowMs};
std::atomic<DrvSleepFn> g_sleep{RealSleep};
std::atomic<double> g_scale{1.0};

}  // namespace

double DRV_NowMs() { return g_now.load(std::memory_order_relaxed)(); }

void DRV_Sleep(uint32_t ms) { g_sleep.load(std::memory_order_relaxed)(ms); }

uint32_t DRV_Ms(double ms) {
    if (!(ms > 0)) return 0;
    const double scaled = std::lround(ms * g_scale.load(std::memory_order_relaxed));
    if (!(scaled >= 1)) return 1;
    return scaled >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(scaled);
}

void DRV_SetTimeScale(double scale) { g_scale.store(scale > 0 ? scale : 1.0, std::memory_order_relaxed); }

double DRV_TimeScale() { return g_scale.load(std::memory_order_relaxed); }

void DRV_SetClock(DrvClockFn now, DrvSleepFn sleep) {
    g_now.store(now ? now : CLK_NowMs, std::memory_order_relaxed);
    g_sleep.store(sleep ? sleep : RealSleep, std::memory_order_relaxed);
}
