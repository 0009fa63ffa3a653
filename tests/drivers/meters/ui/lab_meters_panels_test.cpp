// The balances' pages and panel, and the sound level meter's and the force
// gauge's panels, under offscreen Qt: their controls, what a panel tick
// sends (nothing: the measurement fills the records), the balance's buttons
// reaching the simulated balance through the request worker, the meter's
// state words, and a picture of each.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/meters/balance.h"
#include "drivers/meters/centor.h"
#include "drivers/meters/dt8852.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/balance_model.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QWidget>

namespace {

using drvtest::Cmds;

// Both kinds of device run through this fixture: the balance talks to a simulator, while the sound
// level meter and the force gauge are made with Create and get their values written straight into
// dev->params.
class LabMetersPanels : public drvtest::PanelFixture {
protected:
    // ASSERT_NE needs a function returning void, so the simulator is handed on through the member
    // sim instead of a return value. The unique_ptr is moved into StartOn, which leaves sim as a
    // plain pointer that must not be deleted here.
    void StartBalance() {
        sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::BalanceModel(0)), PB3002_Create);
        ASSERT_NE(sim, nullptr);
    }
    // Pictures window_, the window opened last, so a test that opens two pages has to call this
    // before it opens the next one.
    bool Matches(const char* name) {
        return vtest::MatchesReference(W(window_)->grab().toImage(), name, {.perChannel = 24, .badFraction = 0.0005});
    }
    vsim::DollarSim* sim = nullptr;
};

TEST_F(LabMetersPanels, BalancePanelShowsTheReadingsAndItsButtonsAct) {
    StartBalance();
    // The values are written before the panel opens and no command is expected to fetch them. The
    // two decimals of the display turn 12.345 into "12.35", and a state of 1 reads as "Stable".
    dev->params[0].val.d = 12.345;
    dev->params[1].val.d = 1.5;
    dev->params[2].val.u = 1;
    Open(PB3002_PanelProc, 520, 300);
    for (int id : {0, 1, 2, PB3002_ID_ZERO, PB3002_ID_TARE, PB3002_ID_CLEAR_TARE, DUI_OPLIST_ID})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // The second argument is the number of commands waited for, here none in three ticks.
    EXPECT_EQ(Ticks(3, 0), Cmds{}) << "the panel reads nothing itself";
    EXPECT_EQ(Text(0), L"12.35");
    EXPECT_EQ(Text(2), L"Stable");

    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(PB3002_ID_ZERO, BN_CLICKED), 0);
    // The click returns before the request worker has sent anything, so the test keeps messages
    // running until the first command arrives, for 3000 ms at the longest.
    ASSERT_TRUE(wtest::RunUntil([&] { return !sim->Commands().empty(); }, 3000));
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(PB3002_ID_TARE, BN_CLICKED), 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(PB3002_ID_CLEAR_TARE, BN_CLICKED), 0);
    // Waiting for three commands keeps the comparison below from running while the two tare
    // requests are still on their way. The comparison then checks their order as well as their
    // text.
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Commands().size() >= 3; }, 3000));
    EXPECT_EQ(sim->Commands(), (Cmds{"ZI\r", "TI\r", "TAC\r"}));
    EXPECT_TRUE(Matches("meters_balance_panel"));
}

TEST_F(LabMetersPanels, BalancePages) {
    StartBalance();
    Open(PB3002_ParamPageProc, 520, 120);
    for (int id : {3, 4, 5}) EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // The procedure is called directly here, so the 1 is its own answer to the message.
    EXPECT_EQ(PB3002_ParamPageProc(window_, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_TRUE(Matches("meters_balance_parameters_page"));
    Open(PB3002_StartStopPageProc, 520, 80);
    for (int id : {10, 11}) {
        ASSERT_NE(GetDlgItem(window_, id), nullptr) << id;
        // The test sets neither parameter, so the checks show that a newly created balance starts
        // with both boxes ticked.
        EXPECT_EQ(SendMessageW(GetDlgItem(window_, id), BM_GETCHECK, 0, 0), BST_CHECKED) << id;
    }
    EXPECT_TRUE(Matches("meters_balance_startup_page"));
}

TEST_F(LabMetersPanels, SoundLevelMeterPanelShowsItsStateInWords) {
    Create(DT8852_Create);
    // Parameter 4 is left as Create made it, and the panel shows that as "Ready". Parameter 1 set
    // to 1 reads as "dBC".
    dev->params[0].val.d = 65.2;
    dev->params[1].val.u = 1;
    dev->params[3].val.u = 2;
    Open(DT8852_PanelProc, 520, 200);
    for (int id : {0, 1, 2, 3, 4}) EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(4), L"Ready");
    EXPECT_EQ(Text(1), L"dBC");
    EXPECT_EQ(Text(0), L"65.2");
    dev->params[4].val.u = 1;
    // This message names control 4 and refreshes it without a timer tick.
    SendMessageW(window_, DUIM_UPDATECONTROL, 4, 0);
    EXPECT_EQ(Text(4), L"Overrange");
    // The state goes back to 0 and a tick redraws it, so that the picture shows the panel without
    // the overrange.
    dev->params[4].val.u = 0;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_TRUE(Matches("meters_dt8852_panel"));
}

TEST_F(LabMetersPanels, ForceGaugePanel) {
    Create(CENTOR_Create);
    // Three decimals are shown, so 98.0665 appears as "98.067".
    dev->params[0].val.d = 98.0665;
    Open(CENTOR_PanelProc, 520, 100);
    ASSERT_NE(GetDlgItem(window_, 0), nullptr);
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(0), L"98.067");
    EXPECT_TRUE(Matches("meters_centor_panel"));
}

}  // namespace
