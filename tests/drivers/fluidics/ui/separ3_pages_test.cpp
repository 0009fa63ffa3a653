// The SEPAR3's pages and panel on the simulated unit: the records each page
// holds, a live panel that can only stop heads, its six-tick poll with the
// pressure read while it is not measured, the unit's state by its heads and
// "OVER" for a pressure over range, and a picture of each.
#include "drivers/fluidics/separ3.h"
#include "drivers/fluidics/ui/pump_page_fixture.h"

namespace {

using namespace separ3;
using fluidui::Cmds;

class Separ3Pages : public fluidui::PumpPageTest {
protected:
    void SetUp() override {
        PumpPageTest::SetUp();
        ASSERT_NE(Start(vsim::fluidics::SeparPumpModel(0), SEPAR3_Create), nullptr);
    }
};

TEST_F(Separ3Pages, PagesHoldTheFlowsTheLimitAndThePumpStates) {
    Open(dev->ops.OpParamPage, 270, 60);
    for (int record : {MF_FLOW, SAMPLE_FLOW, HIGH_LIMIT}) EXPECT_NE(GetDlgItem(window_, record), nullptr) << record;
    for (int record : {MF_STATE, STATUS, PRESSURE}) EXPECT_EQ(GetDlgItem(window_, record), nullptr) << record;
    EXPECT_TRUE(Matches("fluidics_separ3_parameters_page"));

    OpenStateLists(INITIAL_STATE, FINAL_STATE, 2);  // Don't change, Stop
    EXPECT_TRUE(Matches("fluidics_separ3_startup_page"));
}

TEST_F(Separ3Pages, LivePanelOnlyStopsHeads) {
    Open(dev->ops.OpPanel, 275, 122);
    for (int on : {2001, 2003}) EXPECT_TRUE(Visible(on)) << on;
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    for (int on : {2001, 2003}) {
        EXPECT_FALSE(Visible(on)) << on;
        EXPECT_FALSE(Enabled(on)) << on;
    }
    for (int off : {3001, 3003}) EXPECT_TRUE(Visible(off) && Enabled(off)) << off;
    sim->Set("run_c", 1);
    EXPECT_EQ(During([&] { Click(window_, 3003); }, 4), (Cmds{"$STOPA", "$STOPB", "$STOPC", "$?RC"}));
    EXPECT_EQ(sim->Int("run_c"), 0);
}

TEST_F(Separ3Pages, PanelPollsSixRecordsAndShowsTheUnitsState) {
    Open(dev->ops.OpPanel, 275, 122);
    dev->panelTicks = 0;
    // The pressure starts unmeasured: every tick reads it after its record.
    EXPECT_EQ(Ticks(6, 9), (Cmds{"$?PA", "$?RA", "$?RB", "$?PA", "$?FA", "$?FB", "$?PA", "$?RC", "$?PA", "$?FC",
                                 "$?PA", "$?P", "$?PA"}));
    fluidui::SetMeasured(dev.get(), 0, true);
    EXPECT_EQ(Ticks(2, 2), (Cmds{"$?RA", "$?RB"})) << "tick 6 is Type's, tick 7 the mobile phase's";

    // The head bits name the unit's state; another set of bits shows the number.
    const struct {
        int a, b, c;
        const wchar_t* text;
    } states[] = {{0, 0, 0, L"Idle"}, {1, 1, 0, L"Running"}, {0, 0, 1, L"Sampling"}, {1, 1, 1, L"----"},
                  {1, 0, 0, L"1"}};
    for (const auto& s : states) {
        sim->Set("run_a", s.a);
        sim->Set("run_b", s.b);
        sim->Set("run_c", s.c);
        dev->panelTicks = 1;
        Ticks(1, 2);
        dev->panelTicks = 3;
        Ticks(1, 1);
        dev->panelTicks = 0;
        Ticks(1, 0);
        EXPECT_EQ(Text(STATUS), s.text) << s.a << s.b << s.c;
    }

    sim->Set("pressure", 42);
    dev->panelTicks = 0;
    fluidui::SetMeasured(dev.get(), 0, false);
    Ticks(1, 1);
    EXPECT_EQ(Text(PRESSURE), L"42");
    sim->Set("over_range", 1);
    dev->panelTicks = 0;
    Ticks(1, 1);
    EXPECT_EQ(Text(PRESSURE), L"OVER");
    EXPECT_EQ(dev->params[PRESSURE].val.d, 42.0) << "the last pressure stays";
    sim->Set("over_range", 0);
    sim->Set("run_a", 1);
    sim->Set("run_b", 1);
    sim->Set("run_c", 0);
    sim->Set("flow_a", 0x3C);
    sim->Set("flow_b", 0x3E);
    dev->panelTicks = 1;
    Ticks(1, 3);
    Ticks(1, 3);
    EXPECT_EQ(Text(MF_FLOW), L"12.2");
    EXPECT_EQ(Text(STATUS), L"Running");
    EXPECT_TRUE(Matches("fluidics_separ3_panel"));
}

}  // namespace
