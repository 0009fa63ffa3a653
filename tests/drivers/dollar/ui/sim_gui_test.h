// A GUI test of a "$"-line driver's window on a simulated instrument: the
// simulator on a pty mapped to a COM number, the driver's device created and
// opened with its request worker, and all of it taken down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "foundation/clock.h"
#include "platform/gui/window_test_support.h"
#include "sim/dollar/dollar_sim.h"
#include "support/test_support.h"

namespace dollartest {

// Whether a device's signal is measured; Qt's "signals" keyword is put
// aside to reach the device context's member.
#pragma push_macro("signals")
#undef signals
inline void SetSignalMeasured(DeviceContext* dev, int signal, bool measured) {
    dev->signals[signal].disabled = measured ? 0u : 1u;
}
#pragma pop_macro("signals")

class SimGuiTest : public wtest::GuiTest {
protected:
    void TearDown() override {
        for (HWND h : windows_)
            if (IsWindow(h)) DestroyWindow(h);
        windows_.clear();
        if (dev_) {
            DEV_Close(dev_);
            DEV_Free(dev_);
        }
        if (sim_) sim_->Stop();
        COM_Shutdown();
        GuiTest::TearDown();
    }
    // The simulator of model and an open device of create on port comPort.
    void StartDevice(const char* model, DriverCreateFn create, int comPort) {
        CLK_Init();
        setenv("XDG_CONFIG_HOME", tmp_.file("config").c_str(), 1);
        COM_Startup();
        sim_ = std::make_unique<vsim::DollarSim>(model);
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{comPort, sim_->path()}});
        dev_ = DEV_Create(create);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = comPort;
        ASSERT_EQ(DEV_Open(dev_), 0);
    }
    vtest::TempDir tmp_;
    std::unique_ptr<vsim::DollarSim> sim_;
    DeviceContext* dev_ = nullptr;
};

}  // namespace dollartest
