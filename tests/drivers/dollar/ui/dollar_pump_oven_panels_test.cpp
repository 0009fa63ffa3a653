// The on-line panels and pages of the ZANTO pump, the SKD3070 detector, the
// SKO202 oven and the SKP gradient pumps on their simulated units: which
// timer ticks reach the instrument, the texts of the status records, and the
// ranges a pump's model sets on its page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/skp.h"
#include "drivers/dollar/sko202.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QWidget>

namespace {

// Checks panels and settings pages of pumps, ovens and detectors, the panels against simulated
// units. Panel tests set the unit's state, send timer ticks, and compare the commands received
// with the ones expected, which separates ticks that ask from ticks that only redraw. Whether a
// signal is being measured changes that pattern, so tests set this flag before they tick. Page
// tests create a device without a unit, change a selection together with its notification, and
// read back what the edits accept. Those tests own the device and must destroy the page before
// freeing it.
constexpr int kComPort = 7;
using Cmds = std::vector<std::string>;

class PumpOvenPanelTest : public dollartest::SimPanelTest {
protected:
    HWND Open(const char* model, DriverCreateFn create) { return OpenPanel(model, create, kComPort); }
    // What an edit holds after being asked to hold `wanted`.
    static double Held(HWND page, int id, double wanted) {
        // The double is handed over as its two 32-bit halves in memory order, the form the setter
        // takes, and read back whole. Asking for far too much, such as 500, therefore reveals the
        // edit's current maximum.
        uint32_t words[2];
        std::memcpy(words, &wanted, sizeof words);
        EXPECT_EQ(UTL_SetValidatedValue(GetDlgItem(page, id), words[0], words[1]), 0);
        double held = 0;
        EXPECT_EQ(UTL_GetValidatedValue(GetDlgItem(page, id), &held), 0);
        return held;
    }
};

// Two phases on one panel: a full cycle with the pressure measured, then three ticks with it
// unmeasured.
TEST_F(PumpOvenPanelTest, ZantoReadsOnEvenTicksAndThePressureOnlyWhileUnmeasured) {
    HWND panel = Open("ZANTO", ZANTO_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("control", 1);
    ASSERT_GE(dev_->signalCount, 1);
    dollartest::SetSignalMeasured(dev_, 0, true);
    // Eighteen ticks hold nine even ones. Tick 0 and tick 2 send nothing while the pressure is
    // measured, which leaves the seven commands expected.
    Ticks(panel, 18);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?ER", "$?CM", "$?F", "$?PL", "$?PH", "$?MP", "$?SO"}))
        << "the status of tick 0 comes from the last pressure query, tick 2 only refreshes a measured pressure";
    EXPECT_EQ(dev_->panelTicks, 18);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 8) == L"RS232"; }));
    EXPECT_EQ(Text(panel, 6), L"No error");

    dollartest::SetSignalMeasured(dev_, 0, false);
    // Marks where the second phase begins in the command list, which keeps growing from the first
    // tick on.
    const size_t before = sim_->CommandCount();
    // The counter stands at 18, so these three ticks are positions 0, 1 and 2 of the next cycle,
    // just far enough to reach the pressure.
    Ticks(panel, 3);
    // Kept in one variable so that both iterators below belong to the same list.
    const Cmds all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"$?P"}))
        << "the unmeasured pressure is read on tick 2";
    // Error codes are written into record 6 directly, so the wording is tested without making the
    // unit fail.
    for (auto [value, shown] : {std::pair{2u, L"High press. limit"}, {3u, L"Purge press. limit"}}) {
        dev_->params[6].val.u = value;
        SendMessageW(panel, DUIM_UPDATECONTROL, 6, 0);
        EXPECT_EQ(Text(panel, 6), shown);
    }
    // Back to no error, so the picture does not depend on the last code tried.
    dev_->params[6].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, 6, 0);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_zanto",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// The page needs no simulated unit, so the test creates the device itself and has to free it at
// the end.
TEST_F(PumpOvenPanelTest, ZantoPageLimitsFlowAndPressuresToTheChosenType) {
    DeviceContext* dev = DEV_Create(ZANTO_Create);
    ASSERT_NE(dev, nullptr);
    HWND page = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 270, 120, dev->ops.OpParamPage,
                                         reinterpret_cast<LPARAM>(dev));
    ASSERT_NE(page, nullptr);
    windows_.push_back(page);
    wtest::SettleShown(page, 20);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "dollar_params_zanto"));
    // The page opens with limits already in force: flow 10 and upper pressure 40, the same values
    // that no selection gives later.
    EXPECT_EQ(Held(page, 3, 500.0), 10.0);
    EXPECT_EQ(Held(page, 5, 500.0), 40.0);
    struct Case {
        // The limits expected for edits 3, 4 and 5 once this list entry is chosen.
        int type;
        double flow, low, high;
    } cases[] = {{4, 250.0, 9.9, 7.5}, {2, 100.0, 14.9, 20.0}, {-1, 10.0, 39.9, 40.0}};
    HWND list = GetDlgItem(page, 0);
    // The order of the cases helps: -1 clears the selection after type 2, so flow must fall from
    // 100 back to 10 and cannot simply keep the previous type's limit.
    for (const Case& c : cases) {
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(c.type), 0);
        // CB_SETCURSEL sends no notification, so the page is told of the new type here.
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        EXPECT_EQ(Held(page, 3, 500.0), c.flow) << c.type;
        EXPECT_EQ(Held(page, 4, 500.0), c.low) << c.type;
        EXPECT_EQ(Held(page, 5, 500.0), c.high) << c.type;
    }
    // The page was given the device pointer, so it goes first.
    DestroyWindow(page);
    DEV_Free(dev);
}

// Record 0 is filled by hand in place of a measurement. Both timers redraw it and count on the
// same counter, which gives 4 after four ticks.
TEST_F(PumpOvenPanelTest, Skd3070OnlyRedisplaysWhatTheMeasurementRead) {
    HWND panel = Open("SKD3070", SKD3070_Create);
    ASSERT_NE(panel, nullptr);
    dev_->params[0].val.d = 1234;
    for (WPARAM timer : {1, 2, 1, 2}) SendMessageW(panel, WM_TIMER, timer, 0);
    EXPECT_EQ(dev_->panelTicks, 4);
    EXPECT_EQ(Text(panel, 0), L"1234");
    // Hiding must stop the panel from handling its timer: the fifth tick leaves the counter at 4.
    ShowWindow(panel, SW_HIDE);
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(dev_->panelTicks, 4) << "a hidden panel leaves its ticks alone";
    // Shown again for the picture; the pause that follows also gives a stray command time to
    // arrive before the list is checked for being empty.
    ShowWindow(panel, SW_SHOW);
    wtest::Settle(50);
    EXPECT_TRUE(sim_->Commands().empty()) << "the panel never asks the detector";
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_skd3070",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// The four-step cycle runs twice in eight ticks, and two of its steps send a query, hence four
// commands.
TEST_F(PumpOvenPanelTest, Sko202CyclesFourStepsAndNamesTheErrorByte) {
    HWND panel = Open("SKO202", SKO202_Create);
    ASSERT_NE(panel, nullptr);
    // Identification comes before the ticks because the firmware it finds decides what the panel
    // may ask; its own commands are then excluded by counting them.
    ASSERT_EQ(dev_->ops.OpIdentify(dev_, nullptr, nullptr, nullptr, nullptr), 1);  // firmware 41: a status query
    sim_->Set("error", 0x03);
    const size_t identified = sim_->CommandCount();
    Ticks(panel, 8, 1);
    const Cmds all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(identified), all.end()),
              (Cmds{"$?TS", "$?STA", "$?TS", "$?STA"}))
        << "the temperature and the error are redisplayed, not read";
    // Although the error has no query of its own in this cycle, the value 0x03 set in the unit
    // reaches record 3 and is shown by name.
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 3) == L"Sensor"; }));
    EXPECT_EQ(dev_->panelTicks, 8);

    const size_t before = sim_->CommandCount();
    // These ticks are sent without waiting for a command; the pause after the loop is what would
    // reveal one.
    for (int i = 0; i < 4; ++i) SendMessageW(panel, WM_TIMER, 2, 0);
    wtest::Settle(50);
    EXPECT_EQ(sim_->CommandCount(), before) << "the off-line timer only redisplays";

    // A byte without a name, such as 0x08, is shown as its decimal number, and 0 has a text of its
    // own.
    struct Case {
        uint32_t error;
        const wchar_t* shown;
    } cases[] = {{0x20, L"Calcul."}, {0x14, L"Range"}, {0x08, L"8"}, {0, L"No error"}};
    for (const Case& c : cases) {
        dev_->params[3].val.u = c.error;
        SendMessageW(panel, DUIM_UPDATECONTROL, 3, 0);
        EXPECT_EQ(Text(panel, 3), c.shown) << c.error;
    }
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_sko202",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(PumpOvenPanelTest, Sko202OnOldFirmwareGreysTheError) {
    HWND panel = Open("SKO202", SKO202_Create);
    ASSERT_NE(panel, nullptr);
    // Has to be set before identification, which is when the driver learns the firmware.
    sim_->Set("firmware", 39);
    ASSERT_EQ(dev_->ops.OpIdentify(dev_, nullptr, nullptr, nullptr, nullptr), 1);
    // Enabling the whole panel must not bring the error field back: with firmware 39 it stays grey
    // even though the request is to enable.
    SendMessageW(panel, OCM_ENABLE, 1, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, 3)));
}

// The tests write line and status records themselves, as the measurement would, and expect the
// ticks to do no more than show them.
TEST_F(PumpOvenPanelTest, SkpPanelOnlyRedisplaysAndSetsTheRunFlag) {
    HWND panel = Open("SKP5050", SKP5050_Create);
    ASSERT_NE(panel, nullptr);
    dev_->params[SKP_LINE].val.u = 1;
    dev_->params[SKP_STATUS].val.u = 4;
    for (WPARAM timer : {1, 2, 1, 2}) SendMessageW(panel, WM_TIMER, timer, 0);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, SKP_STATUS) == L"Running"; }));
    EXPECT_EQ(Text(panel, SKP_LINE), L"On-Line");
    EXPECT_EQ(dev_->panelTicks, 4);
    wtest::Settle(50);
    EXPECT_TRUE(sim_->Commands().empty()) << "the measurement's status line keeps the panel current";
    // 12 has no name in the status table, so the number itself must appear.
    dev_->params[SKP_STATUS].val.u = 12;
    SendMessageW(panel, WM_TIMER, 2, 0);
    EXPECT_EQ(Text(panel, SKP_STATUS), L"12");

    // Starting a run sets the flag record and ending it clears it, with no timer tick in between.
    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    EXPECT_EQ(dev_->params[SKP_T_RUN].val.u, 1u);
    SendMessageW(panel, OCM_RUNENDED, 0, 0);
    EXPECT_EQ(dev_->params[SKP_T_RUN].val.u, 0u);
    for (int id : {5000, 5001, 5002, 5003}) EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    // A fixed status for the picture, replacing the unnamed 12.
    dev_->params[SKP_STATUS].val.u = 3;
    SendMessageW(panel, WM_TIMER, 2, 0);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_skp5050",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// Both pump variants go through the same steps, with pictures taken for SKP5050 alone. The
// parameter page is closed before the start-up/stop page is opened on the same device.
TEST_F(PumpOvenPanelTest, SkpPagesFollowTheModelTheCompositionAndTheOnlineBox) {
    for (DriverCreateFn create : {SKP5050_Create, SKP5100_Create}) {
        DeviceContext* dev = DEV_Create(create);
        ASSERT_NE(dev, nullptr);
        HWND page = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 270, 160,
                                             dev->ops.OpParamPage, reinterpret_cast<LPARAM>(dev));
        ASSERT_NE(page, nullptr);
        // Solvent C starts out greyed on both variants.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, SKP_CONC_C)));
        HWND list = GetDlgItem(page, SKP_TYPE);
        // The 50 ml/min model (the first entry of one list, the second of the
        // other) has its own row; no selection takes the variant's fallback,
        // the 10 ml/min row for both pumps.
        const int fifty = create == SKP5050_Create ? 0 : 1;
        // The expected limits come from the driver's own rows, so a change there moves both sides
        // of the comparison. The second pass clears the selection and must replace the 50 ml/min
        // limits of the first.
        for (auto [selection, row] : {std::pair{fifty, &kSkpRow50}, {-1, &kSkpRow10}}) {
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(SKP_TYPE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
            // This works while the row's maximum is below 500; a larger one would make the edit
            // keep 500 and the test fail.
            EXPECT_EQ(Held(page, SKP_FLOW, 500.0), row->flowMax) << selection;
            EXPECT_EQ(Held(page, SKP_HIGH, 500.0), row->highMax) << selection;
        }

        // Solvent A at 70 %: the rule fills up with the others.
        Held(page, SKP_CONC_A, 70.0);
        // The rule that completes the mixture runs when the field loses the focus, so that
        // notification is sent by hand after the value is set.
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(SKP_CONC_A, EN_KILLFOCUS),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, SKP_CONC_A)));
        double a = 0, b = 0, c = 0;
        UTL_GetValidatedValue(GetDlgItem(page, SKP_CONC_A), &a);
        UTL_GetValidatedValue(GetDlgItem(page, SKP_CONC_B), &b);
        UTL_GetValidatedValue(GetDlgItem(page, SKP_CONC_C), &c);
        // The field just edited keeps its value and the others give way: with A at 70, B and C
        // must share the remaining 30.
        EXPECT_EQ(a, 70.0);
        // A small tolerance, because the sum of three doubles need not be exactly 100.
        EXPECT_NEAR(a + b + c, 100.0, 1e-9);
        if (create == SKP5050_Create) {
            EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "dollar_params_skp5050"));
        }
        DestroyWindow(page);

        HWND start = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 270, 120,
                                              dev->ops.OpStartStopPage, reinterpret_cast<LPARAM>(dev));
        ASSERT_NE(start, nullptr);
        // The default is read from the record instead of being written into the test, so the first
        // check compares the page with its own device.
        const bool online = dev->params[SKP_I_ONLINE].val.u != 0;
        for (int id : {SKP_I_PUMP, SKP_D_PUMP, SKP_D_BACK}) EXPECT_EQ(IsWindowEnabled(GetDlgItem(start, id)) != 0, online);
        HWND box = GetDlgItem(start, SKP_I_ONLINE);
        // BM_SETCHECK changes the box without raising BN_CLICKED, so the click notification has to
        // follow for the page to apply its rule.
        SendMessageW(box, BM_SETCHECK, online ? BST_UNCHECKED : BST_CHECKED, 0);
        SendMessageW(start, WM_COMMAND, MAKEWPARAM(SKP_I_ONLINE, BN_CLICKED), reinterpret_cast<LPARAM>(box));
        // Read back from the box, so the three dependent boxes are compared with what it really
        // shows. If it was on by default it is now off, and all three must be grey.
        const bool now = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        for (int id : {SKP_I_PUMP, SKP_D_PUMP, SKP_D_BACK}) EXPECT_EQ(IsWindowEnabled(GetDlgItem(start, id)) != 0, now);
        if (create == SKP5050_Create) {
            EXPECT_TRUE(vtest::MatchesReference(W(start)->grab().toImage(), "dollar_start_stop_skp5050"));
        }
        // The page goes before the device it was given, and the device is freed inside the loop
        // because each pass creates its own.
        DestroyWindow(start);
        DEV_Free(dev);
    }
}

// Two cycles of six ticks, the second hidden and on the other timer, to show that neither stops
// the polling. This differs from the SKD3070 panel, which ignores ticks while hidden.
TEST_F(PumpOvenPanelTest, Rq10CyclesSixStepsOnEitherTimerShownOrNot) {
    HWND panel = Open("RQ10+", RQ10_Create);
    ASSERT_NE(panel, nullptr);
    ASSERT_GE(dev_->signalCount, 1);
    sim_->Set("error", 0x02);
    dollartest::SetSignalMeasured(dev_, 0, true);
    // With the temperature measured, two of the six ticks send a command.
    Ticks(panel, 6, 1);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?STA", "$?TS"})) << "a measured temperature is only redisplayed";
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 3) == L"EEPROM"; })) << "the status query names the error";
    ShowWindow(panel, SW_HIDE);
    // Cleared so that the second cycle has to read the temperature: it adds $?TA ahead of the two
    // queries seen before.
    dollartest::SetSignalMeasured(dev_, 0, false);
    Ticks(panel, 6, 2);
    // The list is cumulative: the first two entries belong to the shown cycle, the last three to
    // the hidden one.
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?STA", "$?TS", "$?TA", "$?STA", "$?TS"})) << "hidden, on the off-line timer";
    // Hidden ticks count as well: six from timer 1 and six from timer 2.
    EXPECT_EQ(dev_->panelTicks, 12);
}

// Ten ticks give ten commands, so this cycle has no silent step; $?DA is the eighth, sent on tick
// 7 counting from 0.
TEST_F(PumpOvenPanelTest, BraskonPollsTenRecordsOneATick) {
    HWND panel = Open("BRASKON", BRASKON_Create);
    ASSERT_NE(panel, nullptr);
    Ticks(panel, 10, 1);
    EXPECT_EQ(sim_->Commands(),
              (Cmds{"$?L", "$?BP", "$?DLI", "$?STA", "$?ERR", "$?T", "$?CTRL", "$?DA", "$?DS", "$?DR"}))
        << "the absorbance is read on its tick, not refreshed on the even ones";
    // Only the presence of the two pages is checked; they are not opened here.
    ASSERT_NE(dev_->ops.OpStartStopPage, nullptr);
    ASSERT_NE(dev_->ops.OpParamPage, nullptr);
}

}  // namespace
