// What the meters' device tests share: a device initiated and released
// through the framework as the station does it, and waiting for what a
// reader thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"

namespace meterstest {

// Polls done every 5 ms for up to limitMs; its last answer.
template <typename F>
bool WaitFor(F done, int limitMs = 4000) {
    for (const double end = CLK_NowMs() + limitMs; CLK_NowMs() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The framework's initiation to its end.
inline void Initiate(DeviceContext* dev, HWND station = nullptr) {
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev, station, 0, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
}

// The driver's deinitiation, whose result the framework drops, checked to
// end its thread in time; then the framework's own.
inline void Deinitiate(DeviceContext* dev) {
    const DevProgressFn deinit = dev->ops.OpDeinit;
    dev->ops.OpDeinit = [](DeviceContext*, DeviceProgress*) { return 0; };
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(deinit(dev, &progress), 0);
    DEV_Deinit(dev, &progress);
    dev->ops.OpDeinit = deinit;
}

}  // namespace meterstest
