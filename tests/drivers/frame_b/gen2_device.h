// A second-generation module on a loopback port and a device context whose
// link is open to it, for the library's commands and the FIFO test device.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/frame_b/dlb_frame.h"
#include "sim/netmod/gen2_module.h"

namespace gen2test {

using DevicePtr = std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>;

// The module first, so that it outlives the device's connection.
template <typename Sim>
struct OnLoopback {
    Sim module;
    DevicePtr dev{nullptr, DEV_Free};

    // A bare context (create null) or a driver's.
    explicit OnLoopback(DriverCreateFn create = nullptr) {
        module.UseManualClock(0);
        EXPECT_TRUE(module.Start("127.0.0.1", 0));
        dev.reset(create ? DEV_Create(create) : static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))));
        if (!create) DEV_InitContext(dev.get());
        CommLink& l = dev->link;
        l.type = COML_TCP;
        std::wcscpy(l.host, L"127.0.0.1");
        l.port = module.port();
        l.connectTimeout = 1000;
        l.timeout = 1000;
    }
    ~OnLoopback() {
        if (dev) COM_Close(&dev->link);
        // Before the model's own part is gone: its thread calls the model.
        module.Stop();
    }
    void Open() {
        DLB_InitLink(&dev->link);
        ASSERT_EQ(COM_Open(&dev->link), 0);
    }
    DeviceContext* operator->() { return dev.get(); }
    DeviceContext* get() { return dev.get(); }
};

}  // namespace gen2test
