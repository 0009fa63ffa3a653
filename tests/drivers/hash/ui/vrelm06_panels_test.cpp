// The on-line panels of the VRELM06 detectors and lamp tester on their
// simulated units with the request worker running: each model's tick
// pattern as the commands the unit receives, the formatted readouts (state
// name and error code, over-range marks), the firmware-gated control and
// the panels' pictures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "drivers/hash/vrelm06.h"
#include "platform/gui/window_test_support.h"
#include "sim/hash/hash_models.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QWidget>

namespace {

constexpr int kComPort = 6;
using Cmds = std::vector<std::string>;
enum { D_FILTER = 3, D_STATUS = 4, D_ABS_A = 7, D_ABS_B = 8, D_INT_A = 9, D_INT_B = 10, D_EDAT = 13, D_SW = 14 };
enum { S_FILTER = 3, S_STATUS = 5, S_SW = 12 };

class Vrelm06PanelTest : public dollartest::SimPanelTest {
protected:
    // The unit and its device, not initiated; firmware as init would store it.
    // The unit and its device, not initiated; firmware as init would store it.
    HWND Open(const char* model, DriverCreateFn create, int firmwareRecord, uint32_t firmware) {
        StartDeviceOn(std::make_unique<vsim::HashSim>(model), create, kComPort);
        if (!dev_) return nullptr;
        if (firmwareRecord >= 0) dev_->params[firmwareRecord].val.u = firmware;
        return CreatePanel();
    }
    // Until the unit has heard n commands in all (a loaded machine answers
    // late), and their read-backs are shown.
    void Heard(size_t n) {
        EXPECT_TRUE(wtest::RunUntil([&] { return sim_->CommandCount() >= n; }, 5000)) << n;
        wtest::Settle(50);
    }
    // n ticks of a timer that posts nothing the unit hears.
    void QuietTicks(HWND panel, int n, WPARAM timer) {
        for (int i = 0; i < n; ++i) SendMessageW(panel, WM_TIMER, timer, 0);
        wtest::Settle(30);
    }
};

TEST_F(Vrelm06PanelTest, DualCyclesItsReadsAndSkipsTheAbsorbances) {
    HWND panel = Open("VRELM06DUAL", VRELM06DUAL_Create, D_SW, 202);
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(GetDlgItem(panel, D_FILTER), nullptr);
    // Ticks 0-6, then 7 taken as 9, then past 9 back to 0; index 6 reads nothing.
    Ticks(panel, 10);
    Heard(9);
    EXPECT_EQ(sim_->Commands(), (Cmds{"#LPr", "#SOr", "#DLr", "#TCr", "#STr", "#LLr", "#ITr", "#LPr", "#SOr"}));
    EXPECT_EQ(dev_->panelTicks, 2);

    // Disabled: five reads in sixteen ticks, the rest redraws.
    const size_t before = sim_->CommandCount();
    dev_->panelTicks = 0;
    Ticks(panel, 16, 2);
    Heard(before + 5);
    const Cmds all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"#STr", "#LPr", "#DLr", "#LLr", "#ITr"}));
    EXPECT_EQ(dev_->panelTicks, 16);
}

TEST_F(Vrelm06PanelTest, DualWithOlderFirmwareHasNoFilter) {
    HWND panel = Open("VRELM06DUAL", VRELM06DUAL_Create, D_SW, 201);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(GetDlgItem(panel, D_FILTER), nullptr);
}

TEST_F(Vrelm06PanelTest, DualShowsStateErrorAndOverRange) {
    HWND panel = Open("VRELM06DUAL", VRELM06DUAL_Create, D_SW, 202);
    ASSERT_NE(panel, nullptr);
    struct Case {
        uint32_t word;
        const wchar_t* state;
        const wchar_t* error;
    } cases[] = {{0x02000000u, L"ABS mode", L"000000"}, {0x05000012u, L"18", L"000012"}, {0x0A0000FFu, L"255", L"0000FF"}};
    for (const Case& c : cases) {
        dev_->params[D_STATUS].val.u = c.word;
        SendMessageW(panel, DUIM_UPDATECONTROL, D_STATUS, 0);
        EXPECT_EQ(Text(panel, D_STATUS), c.state) << c.word;
        EXPECT_EQ(Text(panel, HASH_ERROR_READOUT), c.error) << c.word;
    }
    dev_->params[D_ABS_A].val.d = 12.345;
    dev_->params[D_ABS_B].val.d = -3.5;
    dev_->params[D_INT_A].val.d = 80;
    dev_->params[D_INT_B].val.d = 70.126;
    dev_->params[D_EDAT].val.u = 0x2 | 0x20;
    SendMessageW(panel, DUIM_UPDATECONTROL, D_ABS_A, 0);
    SendMessageW(panel, DUIM_UPDATECONTROL, D_INT_A, 0);
    EXPECT_EQ(Text(panel, D_ABS_A), L"12.35");
    EXPECT_EQ(Text(panel, D_ABS_B), L"-3.50 OVF");
    EXPECT_EQ(Text(panel, D_INT_A), L"80.00");
    EXPECT_EQ(Text(panel, D_INT_B), L"70.13 OVF");
    dev_->params[D_STATUS].val.u = 0x02000000u;
    SendMessageW(panel, DUIM_UPDATECONTROL, D_STATUS, 0);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hash_panel_vrelm06dual",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(Vrelm06PanelTest, SingleReadsTenStepsOnlyWhileShown) {
    HWND panel = Open("VRELM06SINGLE", VRELM06SINGLE_Create, S_SW, 121);
    ASSERT_NE(panel, nullptr);
    ShowWindow(panel, SW_HIDE);
    QuietTicks(panel, 3, 1);
    EXPECT_TRUE(sim_->Commands().empty());
    EXPECT_EQ(dev_->panelTicks, 0) << "hidden, the count stays";
    ShowWindow(panel, SW_SHOW);
    wtest::Settle(10);
    Ticks(panel, 10);
    Heard(9);
    EXPECT_EQ(sim_->Commands(), (Cmds{"#LPr", "#SOr", "#DLr", "#TCr", "#ALr", "#STr", "#LLr", "#ABr", "#ITr"}))
        << "index 7 reads nothing";
    EXPECT_NE(GetDlgItem(panel, S_FILTER), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hash_panel_vrelm06single",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(Vrelm06PanelTest, LampTesterCyclesSevenTicks) {
    HWND panel = Open("VRELM06LAMPTEST", VRELM06LAMPTEST_Create, -1, 0);
    ASSERT_NE(panel, nullptr);
    Ticks(panel, 7);
    Heard(6);
    EXPECT_EQ(sim_->Commands(), (Cmds{"#LPr", "#SOr", "#STr", "#LLr", "#ITr", "#LUr"})) << "index 4 reads nothing";
    EXPECT_EQ(dev_->panelTicks, 0);
    const size_t before = sim_->CommandCount();
    Ticks(panel, 7, 2);
    Heard(before + 2);
    const Cmds all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"#LPr", "#STr"}));
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hash_panel_vrelm06lamptest",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

}  // namespace
