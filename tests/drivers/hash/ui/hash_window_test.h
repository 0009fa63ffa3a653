// A "#" driver's page or panel on its simulated instrument: the unit of
// sim/hash on the pty mapped to COM3, the driver's context (opened with its
// request worker when asked), the window built from the driver's procedure,
// the panel's ticks given by the test, and the picture compared with its
// reference.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/window_test_support.h"
#include "sim/hash/hash_models.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QPixmap>
#include <QWidget>

namespace hashui {

using Cmds = std::vector<std::string>;

#pragma push_macro("signals")
#undef signals
// Signals of the device as the station's signal table holds them while a
// method runs: measured, or left to the panel.
struct MethodSignals {
    std::vector<SignalRecord> records;
    DeviceContext* dev;
    SignalRecord* kept;
    uint16_t keptCount;
    MethodSignals(DeviceContext* d, std::initializer_list<int> indexes, bool measured)
        : dev(d), kept(d->signals), keptCount(d->signalCount) {
        for (int i : indexes) {
            SignalRecord r{};
            r.pidx = static_cast<uint16_t>(i);
            r.disabled = measured ? 0u : 1u;
            records.push_back(r);
        }
        dev->signals = records.data();
        dev->signalCount = static_cast<uint16_t>(records.size());
    }
    ~MethodSignals() {
        dev->signals = kept;
        dev->signalCount = keptCount;
    }
};
#pragma pop_macro("signals")

class WindowTest : public wtest::GuiTest {
protected:
    static constexpr int kComPort = 3;
    struct DeviceDeleter {
        void operator()(DeviceContext* dev) const {
            DEV_Close(dev);
            DEV_Free(dev);
        }
    };

    void SetUp() override {
        GuiTest::SetUp();
        COM_Startup();
    }
    void TearDown() override {
        Close();
        COM_Shutdown();
        GuiTest::TearDown();
    }
    void Close() {
        if (IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        dev_.reset();
        if (sim_) sim_->Stop();
        sim_.reset();
    }
    // The unit and the driver's context on its port; configure (when given)
    // sets the records before the device is opened.
    void Start(const char* unit, DriverCreateFn create, const std::function<void(DeviceContext*)>& configure = {},
               bool open = true) {
        Close();
        sim_ = std::make_unique<vsim::HashSim>(unit);
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_.reset(DEV_Create(create));
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        if (configure) configure(dev_.get());
        if (open) {
            ASSERT_EQ(DEV_Open(dev_.get()), 0);
        }
    }
    void Open(DLGPROC proc, int cx, int cy) {
        if (IsWindow(window_)) DestroyWindow(window_);
        // The panel's own timers would add ticks of their own: the test
        // gives every tick itself.
        dev_->panelPeriod1 = dev_->panelPeriod2 = 3600000;
        window_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, cx, cy, proc,
                                           reinterpret_cast<LPARAM>(dev_.get()));
        ASSERT_NE(window_, nullptr);
    }
    // n ticks, then the commands they made the unit receive (expected at least).
    Cmds Ticks(int n, size_t expected) {
        const size_t before = sim_->Commands().size();
        for (int i = 0; i < n; ++i) SendMessageW(window_, WM_TIMER, 1, 0);
        wtest::RunUntil([&] { return sim_->Commands().size() >= before + expected; }, 4000);
        wtest::Settle(100);
        const Cmds all = sim_->Commands();
        return Cmds(all.begin() + static_cast<long>(before), all.end());
    }
    std::wstring Text(int id) {
        wchar_t text[128] = {};
        GetWindowTextW(GetDlgItem(window_, id), text, 128);
        return text;
    }
    bool Has(int id) { return GetDlgItem(window_, id) != nullptr; }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    bool Matches(const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::HashSim> sim_;
    std::unique_ptr<DeviceContext, DeviceDeleter> dev_;
    HWND window_ = nullptr;
};

}  // namespace hashui
