// The PCPP2C's pages and panel on the simulated pump: the four inlet shares
// worked out anew as the user leaves one of their edits (page) or turned
// into the one write the pump takes (panel), the inlet buttons, the ten-tick
// poll, the limit state's texts, and a picture of each.
#include "drivers/fluidics/pcpp2c.h"
#include "drivers/fluidics/ui/pump_page_fixture.h"

namespace {

using namespace pcpp2c;
using fluidui::Cmds;

class Pcpp2cPages : public fluidui::PumpPageTest {
protected:
    void SetUp() override {
        PumpPageTest::SetUp();
        ASSERT_NE(Start(vsim::fluidics::Pcpp2cModel(), PCPP2C_Create), nullptr);
    }
};

TEST_F(Pcpp2cPages, PageWorksTheSharesOutFromTheEditLeft) {
    Open(dev->ops.OpParamPage, 270, 100);
    for (int record = SET_FLOW; record <= CONC_B; ++record) EXPECT_NE(GetDlgItem(window_, record), nullptr) << record;
    const struct {
        int edit;
        const char* typed;
        double w, s, a, b;
    } steps[] = {
        {CONC_A, "30", 0, 0, 30, 70},   // the gradient
        {CONC_W, "50", 100, 0, 0, 0},   // the wash line, all of it
        {CONC_S, "0", 0, 0, 0, 100},    // no sample line: the gradient with A's edit
        {CONC_B, "25", 0, 0, 75, 25},   // B sets A
        {CONC_S, "1", 0, 100, 0, 0},    // the sample line, all of it
        {CONC_W, "0", 0, 0, 0, 100},    // no wash line: A's edit holds 0
    };
    for (const auto& s : steps) {
        TypeAndLeave(s.edit, s.typed, SET_FLOW);
        EXPECT_EQ(Shown(CONC_W), s.w) << s.edit << " " << s.typed;
        EXPECT_EQ(Shown(CONC_S), s.s) << s.edit << " " << s.typed;
        EXPECT_EQ(Shown(CONC_A), s.a) << s.edit << " " << s.typed;
        EXPECT_EQ(Shown(CONC_B), s.b) << s.edit << " " << s.typed;
    }
    TypeAndLeave(CONC_A, "40", SET_FLOW);
    EXPECT_TRUE(Matches("fluidics_pcpp2c_parameters_page"));

    Open(dev->ops.OpStartStopPage, 270, 40);
    EXPECT_EQ(Text(I_PUMP), L"Pump on");
    EXPECT_EQ(Text(D_PUMP), L"Pump off");
    EXPECT_TRUE(Matches("fluidics_pcpp2c_startup_page"));
}

TEST_F(Pcpp2cPages, PanelButtonsChooseTheInlet) {
    Open(dev->ops.OpPanel, 275, 120);
    const struct {
        int button;
        const char* command;
        const wchar_t *w, *s, *a, *b;
    } buttons[] = {
        {5000, "$WASH", L"100", L"0", L"0", L"0"},
        {5001, "$SAMP", L"0", L"100", L"0", L"0"},
        {5002, "$G64", L"0", L"0", L"100", L"0"},
        {5003, "$G00", L"0", L"0", L"0", L"100"},
    };
    for (const auto& b : buttons) {
        // Each write is followed by the one read that brings all four shares.
        EXPECT_EQ(During([&] { Click(window_, b.button); }, 2), (Cmds{b.command, "$?V"})) << b.button;
        EXPECT_EQ(Text(CONC_W), b.w) << b.button;
        EXPECT_EQ(Text(CONC_S), b.s) << b.button;
        EXPECT_EQ(Text(CONC_A), b.a) << b.button;
        EXPECT_EQ(Text(CONC_B), b.b) << b.button;
    }
}

TEST_F(Pcpp2cPages, PanelShareEditsBecomeThePumpsWrite) {
    Open(dev->ops.OpPanel, 275, 120);
    const struct {
        int edit;
        const char* typed;
        Cmds sent;
    } steps[] = {
        {CONC_A, "30", {"$G1E", "$?V"}},
        {CONC_A, "30", {}},  // unchanged: nothing goes out
        {CONC_W, "50", {"$WASH", "$?V"}},
        {CONC_W, "0", {"$G00", "$?V"}},  // A's edit holds 0 after the wash
        {CONC_S, "7", {"$SAMP", "$?V"}},
    };
    for (const auto& s : steps)
        EXPECT_EQ(During([&] { TypeAndLeave(s.edit, s.typed, SET_FLOW); }, s.sent.size()), s.sent)
            << s.edit << " " << s.typed;
    EXPECT_EQ(sim->Int("inlet"), 2);
}

TEST_F(Pcpp2cPages, PanelPollsTenRecordsAndNamesTheLimitState) {
    sim->Set("pressure", 42);
    Open(dev->ops.OpPanel, 275, 120);
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(10, 8), (Cmds{"$?PU", "$?F", "$?P", "$?V", "$?V", "$?V", "$?V", "$?PA"}));
    EXPECT_EQ(Text(PRESSURE), L"4.2");
    EXPECT_EQ(Text(STATUS), L"No error");
    EXPECT_EQ(During([&] { SendMessageW(window_, WM_TIMER, 2, 0); }, 0), Cmds{}) << "the idle timer only shows";
    EXPECT_EQ(dev->panelTicks, 11);

    sim->Set("pressure", 200);  // above the limit of 15.0 MPa
    dev->panelTicks = 9;
    Ticks(1, 1);
    EXPECT_EQ(dev->params[STATUS].val.u, 1u);
    SendMessageW(window_, WM_TIMER, 2, 0);  // tick 10 shows record 0; the status is shown by its own refresh
    Refresh(STATUS);
    EXPECT_EQ(Text(STATUS), L"High press. limit");
    EXPECT_EQ(Text(PRESSURE), L"4.2") << "the last pressure stays";
    EXPECT_TRUE(Matches("fluidics_pcpp2c_panel"));

    ShowWindow(window_, SW_HIDE);
    EXPECT_EQ(Ticks(2, 0), Cmds{});
    EXPECT_EQ(dev->panelTicks, 11);
}

}  // namespace
