// The SEPAR-T's and SEPAR-T2's pages and panel on the simulated units: the
// SEPAR-T's 55 bar bound on its two limits as the user leaves their edits
// (page and panel; the SEPAR-T2 has none), the nine-tick poll with the
// unmeasured signals read in turn, the unit's state and overpressure, and a
// picture of each.
#include "drivers/fluidics/separ_t.h"
#include "drivers/fluidics/ui/pump_page_fixture.h"

#include <utility>

namespace {

using namespace separ_t;
using fluidui::Cmds;

class SeparTPages : public fluidui::PumpPageTest {
protected:
    void StartT(bool t2 = false) {
        ASSERT_NE(Start(vsim::fluidics::SeparPumpModel(t2 ? 2 : 1), t2 ? SEPAR_T2_Create : SEPAR_T_Create), nullptr);
    }
};

TEST_F(SeparTPages, PagesHoldTheFlowsAndBothLimits) {
    StartT();
    Open(dev->ops.OpParamPage, 270, 90);
    for (int record : {MF_FLOW, SAMPLE_FLOW, PF_FLOW, HIGH_LIMIT, PISTON_LIMIT})
        EXPECT_NE(GetDlgItem(window_, record), nullptr) << record;
    for (int record : {TYPE, MF_STATE, MF_PRESSURE}) EXPECT_EQ(GetDlgItem(window_, record), nullptr) << record;
    EXPECT_TRUE(Matches("fluidics_separ_t_parameters_page"));
    OpenStateLists(INITIAL_STATE, FINAL_STATE, 2);
    EXPECT_TRUE(Matches("fluidics_separ_t_startup_page"));
}

// Typed into the limit edits in turn: what the high limit's edit shows after.
TEST_F(SeparTPages, PageHoldsTheSeparTsLimitsTo55Bar) {
    const struct {
        int edit;
        const char* typed;
        double t, t2;  // the high limit shown after, SEPAR-T and SEPAR-T2
    } steps[] = {
        {PISTON_LIMIT, "12", 35, 80},  // 35 + 12 = 47 stays
        {HIGH_LIMIT, "45", 43, 45},    // 45 + 12 = 57: lowered to 43
        {HIGH_LIMIT, "43", 43, 43},    // 55 itself is allowed
        {PISTON_LIMIT, "15", 40, 43},  // the piston's limit wins: 55 - 15
    };
    for (bool t2 : {false, true}) {
        StartT(t2);
        Open(dev->ops.OpParamPage, 270, 90);
        for (const auto& s : steps) {
            TypeAndLeave(s.edit, s.typed, MF_FLOW);
            EXPECT_EQ(Shown(HIGH_LIMIT), t2 ? s.t2 : s.t) << (t2 ? "SEPAR-T2 " : "SEPAR-T ") << s.typed;
        }
        EXPECT_EQ(Shown(PISTON_LIMIT), 15.0);
    }
}

TEST_F(SeparTPages, PanelWritesTheLimitsWithinTheirBound) {
    StartT();
    Open(dev->ops.OpPanel, 275, 170);
    // The piston's edit left: only its limit goes out (35 + 12 fits).
    EXPECT_EQ(During([&] { TypeAndLeave(PISTON_LIMIT, "12", MF_FLOW); }, 1), (Cmds{"$PD0C"}));
    // 45 + 12 does not: the high limit goes out lowered to 43.
    EXPECT_EQ(During([&] { TypeAndLeave(HIGH_LIMIT, "45", MF_FLOW); }, 1), (Cmds{"$P2B"}));
    EXPECT_EQ(Shown(HIGH_LIMIT), 43.0);
    // A higher piston limit lowers the high one: both go out, the high first.
    EXPECT_EQ(During([&] { TypeAndLeave(PISTON_LIMIT, "15", MF_FLOW); }, 2), (Cmds{"$P28", "$PD0F"}));
    EXPECT_EQ(sim->Int("limit"), 40);
    EXPECT_EQ(sim->Int("piston_limit"), 15);

    // The SEPAR-T2's limits take the common way: a changed value and its read-back.
    StartT(true);
    Open(dev->ops.OpPanel, 275, 170);
    EXPECT_EQ(During([&] { TypeAndLeave(HIGH_LIMIT, "95", MF_FLOW); }, 2), (Cmds{"$P5F", "$?P"}));
    EXPECT_EQ(Text(PISTON_LIMIT + DUI_LABEL_ID), L"Oil pressure [bar]:");
}

TEST_F(SeparTPages, PanelPollsNineRecordsAndTheUnmeasuredSignalsInTurn) {
    StartT();
    Open(dev->ops.OpPanel, 275, 170);
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(9, 17), (Cmds{"$?PA", "$?RA", "$?PPA", "$?FA", "$?TA", "$?RB", "$?PA", "$?FB", "$?PPA",
                                  "$?RC", "$?TA", "$?FC", "$?PA", "$?P", "$?PPA", "$?PP", "$?TA"}));
    for (int k = 0; k < 3; ++k) fluidui::SetMeasured(dev.get(), k, true);
    EXPECT_EQ(Ticks(3, 2), (Cmds{"$?RA", "$?FA"})) << "measured signals are only shown";
}

TEST_F(SeparTPages, PanelNamesTheStateOrTheOverpressure) {
    const struct {
        int a, b, over;
        const wchar_t *pressure, *state;
    } rows[] = {{0, 0, 0, L"7", L"Idle"},
                {1, 0, 0, L"7", L"Running"},
                {1, 1, 0, L"7", L"Sampling"},
                {1, 0, 1, L"OVER", L"Overpressure"}};
    StartT(true);
    sim->Set("pressure", 7);
    sim->Set("temperature", 24);
    Open(dev->ops.OpPanel, 275, 170);
    for (const auto& r : rows) {
        sim->Set("run_a", r.a);
        sim->Set("run_b", r.b);
        sim->Set("over_range", r.over);
        // Channel A's state, channel B's, then the pressure (with the signal
        // each tick reads in turn).
        for (auto [tick, commands] : {std::pair{1, 2}, {3, 2}, {0, 1}}) {
            dev->panelTicks = tick;
            Ticks(1, static_cast<size_t>(commands));
        }
        EXPECT_EQ(Text(MF_PRESSURE), r.pressure) << r.a << r.b << r.over;
        EXPECT_EQ(Text(60), r.state) << r.a << r.b << r.over;
    }
    dev->panelTicks = 2;
    Ticks(1, 2);
    EXPECT_EQ(Text(TEMPERATURE), L"24");
    EXPECT_TRUE(Matches("fluidics_separ_t2_panel"));
}

}  // namespace
