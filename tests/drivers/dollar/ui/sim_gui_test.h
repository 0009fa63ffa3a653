// A GUI test of a "$"-line driver's window on a simulated instrument: the
// simulator on a pty mapped to a COM number, the driver's device created and
// opened with its request worker, and all of it taken down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_jobs.h"
#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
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
        StartDeviceOn(std::make_unique<vsim::DollarSim>(model), create, comPort);
    }
    // The same on a unit of another family's engine (a HashSim).
    void StartDeviceOn(std::unique_ptr<vsim::DollarSim> sim, DriverCreateFn create, int comPort) {
        CLK_Init();
        setenv("XDG_CONFIG_HOME", tmp_.file("config").c_str(), 1);
        COM_Startup();
        sim_ = std::move(sim);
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

// A driver's on-line panel on its simulated unit, driven tick by tick.
class SimPanelTest : public SimGuiTest {
protected:
    HWND OpenPanel(const char* model, DriverCreateFn create, int comPort, DWORD style = WS_VISIBLE) {
        StartDevice(model, create, comPort);
        return CreatePanel(style);
    }
    // The started device's panel.
    HWND CreatePanel(DWORD style = WS_VISIBLE) {
        if (!dev_ || !dev_->ops.OpPanel) return nullptr;
        HWND panel = UTL_CreateDialogTemplate(nullptr, nullptr, style, L"Panel", 0, 0, 280, 140, dev_->ops.OpPanel,
                                              reinterpret_cast<LPARAM>(dev_));
        EXPECT_NE(panel, nullptr);
        windows_.push_back(panel);
        wtest::SettleShown(panel, 20);
        return panel;
    }
    // n ticks of a timer; what a tick posted is done, and its results shown,
    // before the next tick.
    void Ticks(HWND panel, int n, WPARAM timer = 1) {
        for (int i = 0; i < n; ++i) {
            SendMessageW(panel, WM_TIMER, timer, 0);
            EXPECT_TRUE(AfterJobs()) << "tick " << i;
            wtest::Settle(5);
        }
    }
    // Until the device's worker has done every job posted so far (a mark
    // posted behind them), the panel's messages handled meanwhile.
    bool AfterJobs() {
        const std::function<bool()> reached = drvtest::MarkBehindJobs(dev_);
        return reached && wtest::RunUntil(reached, 10000);
    }
    static std::wstring Text(HWND panel, int id) {
        wchar_t text[128] = {};
        GetWindowTextW(GetDlgItem(panel, id), text, 128);
        return text;
    }
};

}  // namespace dollartest
