// A driver's settings pages and on-line panel under offscreen Qt, with or
// without its simulated instrument: the device created (and, on a simulator,
// opened on a COM number mapped to the simulator's pty, with its request
// worker), its windows opened from the driver's dialog procedures, the
// commands a panel tick sends read from the simulator, message boxes
// recorded instead of shown, and all of it taken down after the test.
// Header only: the kit's library is built without the window layer.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_dlg.h"
#include "support/test_support.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QTest>
#include <QWidget>

namespace drvtest {

using Cmds = std::vector<std::string>;

// A message box the driver asked for.
struct Box {
    std::wstring text, caption;
    UINT type = 0;
};

// The message boxes recorded since the test began.
inline std::vector<Box>& Boxes() {
    static std::vector<Box> boxes;
    return boxes;
}

class PanelFixture : public wtest::GuiTest {
protected:
    // The COM number the simulator's pty is mapped to.
    static constexpr int kComPort = 3;

    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        COM_Startup();
    }
    void TearDown() override {
        Close();
        COM_Shutdown();
        GuiTest::TearDown();
        PLT_SetMessageBoxHandler(oldBox_);
        dtest::StopDrivers();
    }

    // The device of create with its signals, talking to no instrument.
    void Create(DriverCreateFn create) {
        Close();
        dev.reset(DEV_Create(create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
    }
    // sim started, the device of create set up by prepare (when given) and
    // opened on it with its request worker (unless open is false); the simulator stays the test's
    // to script through the pointer returned (null when it did not start).
    template <class Sim>
    Sim* StartOn(std::unique_ptr<Sim> sim, DriverCreateFn create,
                 const std::function<void(DeviceContext*)>& prepare = {}, bool open = true) {
        Close();
        Sim* raw = sim.get();
        held_ = std::make_unique<Held<Sim>>(std::move(sim));
        if (!raw->Start()) {
            ADD_FAILURE() << "the simulator did not start";
            return nullptr;
        }
        vtest::MapComPorts(tmp_, {{kComPort, raw->path()}});
        dev.reset(DEV_Create(create));
        if (!dev) {
            ADD_FAILURE() << "no device";
            return nullptr;
        }
        if (prepare) prepare(dev.get());
        dev->link.comPort = kComPort;
        if (open) {
            EXPECT_EQ(DEV_Open(dev.get()), 0);
        }
        return raw;
    }

    // A page or panel of the device from its dialog procedure. The panel's
    // own timers would add ticks of their own: the test gives every tick.
    HWND Open(DLGPROC proc, int cx, int cy) {
        dev->panelPeriod1 = dev->panelPeriod2 = 3600000;
        window_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                           reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(window_, nullptr);
        opened_.push_back(window_);
        wtest::SettleShown(window_, 20);
        return window_;
    }
    // n ticks of the panel's timer 1, then the commands they sent (waiting
    // for expected of them at least).
    Cmds Ticks(int n, size_t expected) {
        if (!held_) return {};
        const size_t before = held_->Commands().size();
        for (int i = 0; i < n; ++i) SendMessageW(window_, WM_TIMER, 1, 0);
        wtest::RunUntil([&] { return held_->Commands().size() >= before + expected; }, 4000);
        wtest::Settle(100);
        const Cmds all = held_->Commands();
        return Cmds(all.begin() + static_cast<long>(before), all.end());
    }
    void Click(HWND window, int id) {
        QWidget* w = W(GetDlgItem(window, id));
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    static std::wstring Text(HWND window, int id) {
        wchar_t text[256] = {};
        GetDlgItemTextW(window, id, text, 256);
        return text;
    }
    std::wstring Text(int id) const { return Text(window_, id); }
    static std::vector<Box>& Boxes() { return drvtest::Boxes(); }

    // Windows first, the last opened first (a window a panel opened goes
    // before the panel), then the device (its link closed when open), then
    // the simulator.
    void Close() {
        for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
            if (IsWindow(*it)) DestroyWindow(*it);
        opened_.clear();
        window_ = nullptr;
        if (dev && DEV_IsOpen(dev.get())) DEV_Close(dev.get());
        dev.reset();
        if (held_) held_->Stop();
        held_.reset();
    }

    vtest::TempDir tmp_;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
    HWND window_ = nullptr;  // the last window opened

private:
    struct Simulator {
        virtual ~Simulator() = default;
        virtual void Stop() = 0;
        virtual Cmds Commands() = 0;
    };
    template <class Sim>
    struct Held : Simulator {
        explicit Held(std::unique_ptr<Sim> s) : sim(std::move(s)) {}
        void Stop() override { sim->Stop(); }
        Cmds Commands() override { return sim->Commands(); }
        std::unique_ptr<Sim> sim;
    };
    static int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
        Boxes().push_back({text ? text : L"", caption ? caption : L"", type});
        return IDOK;
    }

    std::unique_ptr<Simulator> held_;
    std::vector<HWND> opened_;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

}  // namespace drvtest
