// The LINAR1000's pages and panel on the simulated pump: the records each
// page holds, the panel's poll cycle, its control button and the remote
// control a run asks for, and a picture of each.
#include "drivers/fluidics/linar1000.h"
#include "drivers/fluidics/ui/pump_page_fixture.h"

namespace {

using namespace linar1000;
using fluidui::Cmds;

class Linar1000Pages : public fluidui::PumpPageTest {
protected:
    void SetUp() override {
        PumpPageTest::SetUp();
        ASSERT_NE(Start(vsim::fluidics::Linar1000Model(), LINAR1000_Create), nullptr);
    }
};

TEST_F(Linar1000Pages, PagesHoldTheSetPointsAndThePumpStates) {
    Open(dev->ops.OpParamPage, 270, 60);
    for (int record : {SET_FLOW, HIGH_LIMIT, HYSTERESIS}) EXPECT_NE(GetDlgItem(window_, record), nullptr) << record;
    for (int record : {TYPE, PUMP, VOLUME, INITIAL_STATE}) EXPECT_EQ(GetDlgItem(window_, record), nullptr) << record;
    EXPECT_NE(GetDlgItem(window_, 4000), nullptr);
    EXPECT_EQ(Text(HIGH_LIMIT), L"100.0");
    EXPECT_TRUE(Matches("fluidics_linar1000_parameters_page"));

    OpenStateLists(INITIAL_STATE, FINAL_STATE, 3);  // Don't change, Run, Stop
    EXPECT_TRUE(Matches("fluidics_linar1000_startup_page"));
}

TEST_F(Linar1000Pages, PanelPollsSevenRecordsAndReadsUnmeasuredSignals) {
    Open(dev->ops.OpPanel, 275, 110);
    dev->panelTicks = 0;
    // Type and Status are not asked of the pump; the measured signals are only shown.
    EXPECT_EQ(Ticks(7, 5), (Cmds{"P02", "P60", "P61", "P62", "P53"}));
    EXPECT_EQ(dev->panelTicks, 7);
    fluidui::SetMeasured(dev.get(), 1, false);
    EXPECT_EQ(Ticks(1, 1), (Cmds{"P50"})) << "tick 7 is Type's again";
    // The idle timer shows what the records hold and asks nothing.
    EXPECT_EQ(During([&] { SendMessageW(window_, WM_TIMER, 2, 0); }, 1), (Cmds{"P50"}));
    fluidui::SetMeasured(dev.get(), 1, true);
    EXPECT_EQ(During([&] { SendMessageW(window_, WM_TIMER, 2, 0); }, 0), Cmds{});
    // A hidden panel does nothing at all.
    ShowWindow(window_, SW_HIDE);
    const int ticks = dev->panelTicks;
    EXPECT_EQ(Ticks(3, 0), Cmds{});
    EXPECT_EQ(dev->panelTicks, ticks);
}

TEST_F(Linar1000Pages, ButtonSwitchesControlAndARunAsksForRemote) {
    sim->Set("pressure10", 1234);
    Open(dev->ops.OpPanel, 275, 110);
    EXPECT_EQ(Text(CONTROL), L"Local");
    EXPECT_EQ(Text(5001), L"Set remote control");

    EXPECT_EQ(During([&] { Click(window_, 5001); }, 1), (Cmds{"P03"}));
    EXPECT_EQ(sim->Int("control"), 1);
    Refresh(CONTROL);
    EXPECT_EQ(Text(CONTROL), L"Remote");
    EXPECT_EQ(Text(5001), L"Set local control");
    EXPECT_EQ(During([&] { Click(window_, 5001); }, 1), (Cmds{"P04"}));
    EXPECT_EQ(sim->Int("control"), 0);

    EXPECT_EQ(During([&] { SendMessageW(window_, OCM_RUNSTARTED, 0, 0); }, 1), (Cmds{"P03"}));
    EXPECT_EQ(sim->Int("control"), 1);
    fluidui::SetMeasured(dev.get(), 0, false);
    dev->panelTicks = 5;
    Ticks(1, 1);
    EXPECT_EQ(Text(PRESSURE), L"123.4");
    EXPECT_EQ(Text(CONTROL), L"Remote");
    EXPECT_TRUE(Matches("fluidics_linar1000_panel"));
}

}  // namespace
