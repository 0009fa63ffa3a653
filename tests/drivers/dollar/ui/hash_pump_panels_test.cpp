// The on-line panels and pages of the "#"-line pumps (and the SELKOTE
// detector's panel) on their simulated instruments with the request worker
// running: the reads each timer tick posts,
// the status word's texts and error readout, and the model-dependent page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/dollar/dollar_sim.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QPixmap>
#include <QWidget>

namespace {

using drvtest::Cmds;

// Drives the window procedures of three drivers' panels and pages against simulated units. Start
// pairs a simulator model with a driver, Open builds the panel or page in window_, and Ticks fires
// the timer and gives back the commands this caused. The poll position is kept in dev->panelTicks,
// so a test writes that counter to choose which read comes next. Forced replies are set on the
// simulator before the tick that asks for them, and the resulting texts are waited for because
// they arrive through the worker.
class HashPumpPanelTest : public drvtest::PanelFixture {
protected:
    // Returns void because ASSERT_NE needs that; a failure there leaves only this helper, not the
    // calling test.
    void Start(const char* model, DriverCreateFn create) {
        sim_ = StartOn(std::make_unique<vsim::DollarSim>(model), create);
        ASSERT_NE(sim_, nullptr);
    }
    // Not owned here: the simulator was handed to StartOn. Each Start replaces the pointer, so one
    // kept from an earlier Start must not be used.
    vsim::DollarSim* sim_ = nullptr;
};

TEST_F(HashPumpPanelTest, SolkaPollsFourValuesInTurnAndShowsTheStatusWord) {
    Start("SOLKA", SOLKA_Create);
    Open(SOLKA_PanelProc, 360, 200);
    dev->panelTicks = 0;
    // The turn is four reads long, so ticks 4 and 5 ask for #MRr and #FLr again while the counter
    // runs on to 6.
    EXPECT_EQ(Ticks(6, 6), (Cmds{"#MRr", "#FLr", "#AFr", "#STr", "#MRr", "#FLr"}));
    EXPECT_EQ(dev->panelTicks, 6);
    struct Case {
        const char* reply;
        const wchar_t *state, *error;
    } cases[] = {{"STr23", L"Normal run", L"03"}, {"STr95", L"9", L"05"}, {"STr70", L"Init motor", L"00"}};
    // The reply's first digit is the state and its second the error, shown with two digits: STr23
    // gives "Normal run" and 03. A state without a text shows as its digit, as STr95 gives "9".
    for (const Case& c : cases) {
        sim_->SetFault("#STr", vsim::DollarFault::Answer(c.reply).Times(1));
        // Position 3 in the turn is #STr, so the single tick below fetches the forced reply, which
        // is good for one answer.
        dev->panelTicks = 3;
        Ticks(1, 1);
        EXPECT_TRUE(wtest::RunUntil([&] { return Text(4) == c.state; }, 3000)) << c.reply;
        EXPECT_EQ(Text(HASH_ERROR_READOUT), c.error) << c.reply;
    }
    wtest::Settle(50);
    // The edit holding the focus may show its caret or not.
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "dollar_solka_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(HashPumpPanelTest, ColwashPollsSevenOrFourValuesByModel) {
    Start("RIZUVI_ZERE", COLWASH_Create);
    Open(COLWASH_PanelProc, 360, 240);
    dev->panelTicks = 0;
    // Positions 0 and 1 ask for #MRr and #FLr, 5 and 6 for #AFr and #STr. Unlike the SOLKA
    // panel's, this counter returns to 0 after the seventh tick.
    EXPECT_EQ(Ticks(7, 4), (Cmds{"#MRr", "#FLr", "#AFr", "#STr"})) << "the 10 skips ticks 2, 3 and 4";
    EXPECT_EQ(dev->panelTicks, 0);
    // Control 1 shows that the message did enable the panel; 2, 3 and 4 must stay disabled with
    // this model all the same.
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 2)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 3)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 4)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 1)));

    // The model is changed on both sides by hand, in the simulator and in the device's record. The
    // counter is back at 0 from the ticks above, so the next seven make one full turn.
    sim_->Set("model", 1);
    dev->params[8].val.u = 1;  // Model 10P
    EXPECT_EQ(Ticks(7, 7), (Cmds{"#MRr", "#FLr", "#PLr", "#PHr", "#PAr", "#AFr", "#STr"}));
    sim_->SetFault("#STr", vsim::DollarFault::Answer("STr85").Times(1));
    // Position 6 is the last of the seven, #STr.
    dev->panelTicks = 6;
    Ticks(1, 1);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(6) == L"Factory cal."; }, 3000));
    EXPECT_EQ(Text(HASH_ERROR_READOUT), L"05");
}

TEST_F(HashPumpPanelTest, SelkotePollsEighteenTicksWithTheWavelengthEveryOtherCycle) {
    Start("SELKOTE", SELKOTE_Create);
    Open(SELKOTE_PanelProc, 560, 260);
    ASSERT_NE(GetDlgItem(window_, 10), nullptr) << "the wavelength among the status parameters";
    dev->panelTicks = 0;
    // Nine reads fall on the even ticks 0 to 16, with $?STA asked twice, at 0 and 8.
    EXPECT_EQ(Ticks(18, 9), (Cmds{"$?STA", "$?L", "$?ERR", "$?CTRL", "$?STA", "$?DLI", "$?T", "$?DS", "$?DR"}))
        << "odd ticks post nothing";
    EXPECT_EQ(dev->panelTicks, 18);
    // These are the same place in three successive cycles of 18: 6, 18 + 6 and 36 + 6. Only the
    // middle one asks for the wavelength instead of $?CTRL.
    for (int32_t tick : {6, 24, 42}) {
        dev->panelTicks = tick;
        EXPECT_EQ(Ticks(1, 1), Cmds{tick == 24 ? "$?WLFLT" : "$?CTRL"}) << tick;
    }
    dev->panelTicks = 7;
    EXPECT_TRUE(Ticks(1, 0).empty());
}

TEST_F(HashPumpPanelTest, PagesLimitTheFlowEditByTheChosenModel) {
    Start("SOLKA", SOLKA_Create);
    Open(SOLKA_ParamPageProc, 300, 80);
    HWND model = GetDlgItem(window_, 0);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(GetDlgItem(window_, 2), nullptr);
    EXPECT_EQ(SendMessageW(model, CB_GETCOUNT, 0, 0), 4);
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(model));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(model));
    // The page built on the first device goes before the second Start.
    DestroyWindow(window_);

    Start("RIZUVI_ZERE", COLWASH_Create);
    Open(COLWASH_ParamPageProc, 300, 140);
    HWND list = GetDlgItem(window_, 8);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 2))) << "the limits only for the 10P";
    // CB_SETCURSEL does not notify the parent, so the selection change is sent by hand below;
    // without it the page would not learn of the new model.
    SendMessageW(list, CB_SETCURSEL, 1, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(8, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 2)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 3)));
}

TEST_F(HashPumpPanelTest, StartUpPagesBindTheirRecords) {
    Start("SOLKA", SOLKA_Create);
    Open(SOLKA_StartStopPageProc, 560, 80);
    EXPECT_EQ(Text(8), L"Pump on");
    EXPECT_EQ(Text(9), L"Pump off");
    DestroyWindow(window_);
    Start("RIZUVI_ZERE", COLWASH_Create);
    Open(COLWASH_StartStopPageProc, 560, 80);
    // Control numbers belong to each page: 9 is the "Pump off" text on the SOLKA page but a list
    // here.
    HWND initial = GetDlgItem(window_, 9);
    ASSERT_NE(initial, nullptr);
    EXPECT_EQ(SendMessageW(initial, CB_GETCOUNT, 0, 0), 3) << "Don't change, Run, Stop";
    EXPECT_NE(GetDlgItem(window_, 10), nullptr);
}

}  // namespace
