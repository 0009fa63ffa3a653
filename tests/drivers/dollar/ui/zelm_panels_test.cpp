// The ZELM detector's on-line panel and its twins' (VORNATIN, ZELM-DEMO) on
// their simulated units with the request worker running: which ticks reach
// the instrument, on which timer, and whether the window shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "drivers/dollar/zelm.h"
#include "platform/gui/window_test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QWidget>

namespace {

constexpr int kComPort = 6;
using Cmds = std::vector<std::string>;

class ZelmPanelTest : public dollartest::SimPanelTest {
protected:
    HWND Open(const char* model, DriverCreateFn create) { return OpenPanel(model, create, kComPort); }
};

TEST_F(ZelmPanelTest, ZelmReadsOnEvenTicksOnlyAndShowsItsTexts) {
    HWND panel = Open("ZELM", ZELM_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("control", 1);
    // The signals the measurement timer fetches are not read by the panel's
    // table either: every entry is read, absorbance only refreshed.
    Ticks(panel, 18);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?STA", "$?L", "$?ERR", "$?CTRL", "$?STA", "$?DLI", "$?T", "$?DS", "$?DR"}))
        << "odd ticks post nothing; ticks 0 and 8 read the status";
    EXPECT_EQ(dev_->panelTicks, 18);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, ZELM_CONTROL) == L"RS232"; }));
    EXPECT_EQ(Text(panel, ZELM_STATUS), L"Lamp off");

    // Any status the panel has no text for shows as its number.
    for (auto [value, shown] : {std::pair{4u, L"Autozero"}, {7u, L"7"}, {5u, L"Error condition"}}) {
        dev_->params[ZELM_STATUS].val.u = value;
        SendMessageW(panel, DUIM_UPDATECONTROL, ZELM_STATUS, 0);
        EXPECT_EQ(Text(panel, ZELM_STATUS), shown) << value;
    }
    dev_->params[ZELM_CONTROL].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, ZELM_CONTROL, 0);
    EXPECT_EQ(Text(panel, ZELM_CONTROL), L"Keyboard");
    dev_->params[ZELM_CONTROL].val.u = 2;
    SendMessageW(panel, DUIM_UPDATECONTROL, ZELM_CONTROL, 0);
    EXPECT_EQ(Text(panel, ZELM_CONTROL), L"RS232") << "any non-zero source is the serial line";
    dev_->params[ZELM_STATUS].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, ZELM_STATUS, 0);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_zelm",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(ZelmPanelTest, VornatinPollsTenRecordsAndSparesAHiddenPanel) {
    HWND panel = Open("VORNATIN", VORNATIN_Create);
    ASSERT_NE(panel, nullptr);
    ASSERT_GE(dev_->signalCount, 3);
    dollartest::SetSignalMeasured(dev_, 1, true);   // sample: measured, only redisplayed
    dollartest::SetSignalMeasured(dev_, 2, false);  // reference: read by the panel
    Ticks(panel, 10, 1);
    EXPECT_EQ(sim_->Commands(),
              (Cmds{"$?L", "$?BP", "$?DLI", "$?STA", "$?ERR", "$?T", "$?CTRL", "$?DA", "$?DR"}));

    ShowWindow(panel, SW_HIDE);
    const size_t before = sim_->CommandCount();
    for (int i = 0; i < 10; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(50);
    EXPECT_EQ(sim_->CommandCount(), before) << "a hidden panel posts nothing on the first timer";
    EXPECT_EQ(dev_->panelTicks, 20) << "but its ticks go on";

    // The second timer reads only the status, the error code and the signals
    // nobody measures, hidden or not.
    Ticks(panel, 10, 2);
    const Cmds all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"$?STA", "$?ERR", "$?DR"}));
}

TEST_F(ZelmPanelTest, DemoStepsItsTenRecordsOnlyWhileShownOnTheFirstTimer) {
    HWND panel = OpenPanel("ZELM", ZELMDEMO_Create, kComPort, 0);
    ASSERT_NE(panel, nullptr);
    for (int i = 0; i < 5; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(dev_->panelTicks, 0) << "hidden: the first timer does nothing";
    for (int i = 0; i < 5; ++i) SendMessageW(panel, WM_TIMER, 2, 0);
    EXPECT_EQ(dev_->panelTicks, 5);
    ShowWindow(panel, SW_SHOW);
    for (int i = 0; i < 5; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(dev_->panelTicks, 10);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, ZELM_STATUS) == L"Lamp off"; }));
    EXPECT_TRUE(sim_->Commands().empty()) << "the demo never reaches a line";
}

}  // namespace
