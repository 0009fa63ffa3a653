// The on-line panels of the "$" detectors on their simulated units with the
// request worker running: the poll pattern of the timer ticks as the
// commands the unit receives, the texts of the status and control records,
// and the panels' pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/dollar/dollar_drivers.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "platform/gui/window_test_support.h"
#include "sim/dollar/dollar_sim.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QWidget>

namespace {

// Runs the panels against simulated units and checks both directions of the traffic. A test starts
// a device, opens its panel, sets the state the simulated unit will report, and then sends
// WM_TIMER messages itself instead of waiting for real timers. Commands leave through the request
// worker, so the tests wait for the unit's command count or for a text to change before they
// compare. Other tests write dev_->params directly and send a refresh, which checks the wording
// without any traffic. Command lists are mostly compared from the start of the device, so extra
// ticks before a comparison change its result.
constexpr int kComPort = 5;
using Cmds = std::vector<std::string>;

class DollarPanelTest : public dollartest::SimGuiTest {
protected:
    // Returns nullptr when the device could not be started, so a test's assertion on the panel
    // covers both steps.
    HWND Open(const char* model, DriverCreateFn create) {
        StartDevice(model, create, kComPort);
        return dev_ ? OpenPanel() : nullptr;
    }
    // The panel of the started device.
    HWND OpenPanel() {
        // The panel gets the device through its creation parameter and reads records while it is
        // built; a record that decides the layout must be set before this call.
        HWND panel = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 280, 140,
                                              dev_->ops.OpPanel, reinterpret_cast<LPARAM>(dev_));
        EXPECT_NE(panel, nullptr);
        windows_.push_back(panel);
        wtest::SettleShown(panel, 20);
        return panel;
    }
    // n ticks of a timer, each answered before the next.
    void Ticks(HWND panel, int n, WPARAM timer = 1) {
        for (int i = 0; i < n; ++i) {
            // Counted before the message is sent, because the worker may deliver the command
            // before SendMessageW returns.
            const size_t before = sim_->CommandCount();
            SendMessageW(panel, WM_TIMER, timer, 0);
            // The result is ignored on purpose: some ticks only refresh the display, and for those
            // the wait simply runs out. The short settling time afterwards lets the answer be
            // handled before the next tick.
            wtest::RunUntil([&] { return sim_->CommandCount() > before; }, 300);
            wtest::Settle(5);
        }
    }
    std::wstring Text(HWND panel, int id) {
        // Zeroed first, so the result is an empty string if nothing is written.
        wchar_t text[128] = {};
        GetWindowTextW(GetDlgItem(panel, id), text, 128);
        return text;
    }
};

// One cycle has 21 positions but yields 12 commands, so nine ticks send nothing. The exact list
// also fixes the order and shows that the status is asked twice in a cycle.
TEST_F(DollarPanelTest, KranPollsItsTwentyOneTicks) {
    HWND panel = Open("KRAN", KRAN_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("control", 1);
    Ticks(panel, 21);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?STA", "$?H", "$?ST", "$?ERR", "$?DT", "$?PUR", "$?STA", "$?TPUR", "$?DPUR",
                                      "$?RFI", "$?CTRL", "$?AOFS"}));
    EXPECT_EQ(dev_->panelTicks, 21);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 11) == L"RS232"; }));
    // No wait is needed: both $?STA queries went out before the $?CTRL query, whose answer is
    // already on display.
    EXPECT_EQ(Text(panel, 9), L"Ready");

    // The panel cannot know of this change until it asks for the status again, which the next tick
    // does.
    sim_->Set("heat", 1);
    // Doubles as the index of the next command: the list holds this many entries, so at(before) is
    // the first new one.
    const size_t before = sim_->CommandCount();
    Ticks(panel, 1);  // tick 21: position 0, the status
    EXPECT_EQ(sim_->Commands().at(before), "$?STA");
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 9) == L"Heating"; }));
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_kran", {.perChannel = 24, .badFraction = 0.0005}))
        << "the caret of the focused field may blink";
}

// Covers a six-step cycle with one silent tick, then the wording of status record 1, which depends
// on the line form in record 6.
TEST_F(DollarPanelTest, ZovPollsSixStepsAndShowsItsStateByLineForm) {
    HWND panel = Open("ZOV-ARORUZ", AAASAMPLE_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("control", 1);
    sim_->Set("lamp", 2);
    Ticks(panel, 6);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?L", "$?STA", "$?T", "$?CTRL", "$?DR"})) << "tick 4 only refreshes";
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 0) == L"Running"; }));
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 1) == L"ABS mode"; }));
    EXPECT_EQ(Text(panel, 3), L"RS232");

    // The "#" form's status word: the state in the top byte.
    struct Case {
        // With form 1, 0x04000012 has 4 in its top byte, which has a name. 0x05000012 has 5 there,
        // which has none, so the remaining 0x12 is shown in decimal as 18. Form 2 treats
        // 0x0A000007 likewise and shows 7, while form 0 has no state byte and shows the 9 as it
        // is.
        uint32_t form, value;
        const wchar_t* shown;
    } cases[] = {{1, 0x04000012u, L"TEST mode"}, {1, 0x05000012u, L"18"}, {2, 0x0A000007u, L"7"}, {0, 9, L"9"}};
    for (const Case& c : cases) {
        dev_->params[6].val.u = c.form;
        dev_->params[1].val.u = c.value;
        // The refresh runs inside SendMessageW and asks the unit for nothing, so the text can be
        // read at once.
        SendMessageW(panel, DUIM_UPDATECONTROL, 1, 0);
        EXPECT_EQ(Text(panel, 1), c.shown) << c.value;
    }
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_zov_aroruz", {.perChannel = 24, .badFraction = 0.0005}));
}

// Sixteen ticks give sixteen commands: eight $?DA on the odd ones, and on the even ones a walk
// through mode, lamp, wavelengths, temperature, mode again, sample and reference.
TEST_F(DollarPanelTest, GreskReadsTheAbsorbancesOnOddTicksOnlyWhileNotMeasured) {
    HWND panel = Open("GRESK", GRESK_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("lamp", 2);
    sim_->Set("mode", 1);
    // Guards the signal indexes used below, where 0 is absorbance A and 1 is absorbance B.
    ASSERT_GE(dev_->signalCount, 4);
    // Absorbance B is measured; A, sample and reference are not.
    dollartest::SetSignalMeasured(dev_, 0, false);
    dollartest::SetSignalMeasured(dev_, 1, true);
    Ticks(panel, 16);
    // Odd ticks read only absorbance A; B comes from the measurement.
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?M", "$?DA", "$?L", "$?DA", "$?WA", "$?DA", "$?WB", "$?DA", "$?T", "$?DA",
                                      "$?M", "$?DA", "$?DS", "$?DA", "$?DR", "$?DA"}));
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 3) == L"ABS mode"; }));
}

// No signal is marked as measured or unmeasured here. Ten ticks produce seven commands, the other
// three being refreshes.
TEST_F(DollarPanelTest, Z3150AsksItsTenStepsWhateverIsMeasured) {
    HWND panel = Open("Z3150", Z3150_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("lamp", 2);
    sim_->Set("mode", 1);
    Ticks(panel, 10);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?L", "$?WA", "$?WB", "$?M", "$?T", "$?DS", "$?DR"}));
    SendMessageW(panel, WM_CLOSE, 0, 0);
    // Gives a close that is carried out later the time to happen, so that the check below would
    // catch it.
    wtest::Settle(20);
    EXPECT_TRUE(IsWindow(panel) && IsWindowVisible(panel)) << "the twin's panel ignores a close";
}

// Both timers advance the same tick counter, but only timer 1 leads to queries.
TEST_F(DollarPanelTest, Skd3071ReadsOnTimerOneAndRefreshesOnTimerTwo) {
    HWND panel = Open("SKD3071.x", SKD3071_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("lamp", 2);
    sim_->Set("mode", 2);
    Ticks(panel, 6, 1);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?L", "$?M", "$?T", "$?D", "$?D", "$?D"}));
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 1) == L"SAM mode"; }));
    const size_t before = sim_->CommandCount();
    // Sent directly rather than through Ticks, which would wait out its limit on each of these six
    // silent ticks.
    for (int i = 0; i < 6; ++i) SendMessageW(panel, WM_TIMER, 2, 0);
    // A command sent by mistake would come from the worker a little later; this pause gives it
    // time to show up in the count.
    wtest::Settle(50);
    EXPECT_EQ(sim_->CommandCount(), before) << "timer 2 only refreshes";
    // Six ticks of timer 1 plus six of timer 2.
    EXPECT_EQ(dev_->panelTicks, 12);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_skd3071",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// Fourteen commands in 21 ticks with the secondary lamp present, whose two queries are $?AS and
// $?LSEC.
TEST_F(DollarPanelTest, MorvelinPollsTwentyOneTicksAndMarksOverRange) {
    HWND panel = Open("MORVELIN", MORVELIN_Create);
    ASSERT_NE(panel, nullptr);
    sim_->Set("control", 1);
    sim_->Set("lamp", 2);
    Ticks(panel, 21);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$?STA", "$?L", "$?ERR", "$?WLG", "$?CTRL", "$?DLI", "$?STA", "$?T", "$?AOFS",
                                      "$?AS", "$?RFI", "$?DS", "$?LSEC", "$?DR"}))
        << "sample and reference are read while not measured";
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 2) == L"Auto" && Text(panel, 12) == L"RS232"; }));
    EXPECT_EQ(Text(panel, 9), L"ABS mode");

    // The value and its range flag are separate records: 13 holds the number, 16 decides whether "
    // RNG" is appended to its text.
    dev_->params[13].val.d = 12.345;
    dev_->params[16].val.u = 1;  // the last absorbance reply was "$RNG"
    Ticks(panel, 2);  // ticks 21 and 22: the even one refreshes the absorbance
    EXPECT_EQ(Text(panel, 13), L"12.345 RNG");
    // Clearing the flag does not redraw the value by itself, so record 13 is refreshed explicitly
    // and must show the same number without the mark.
    dev_->params[16].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, 13, 0);
    EXPECT_EQ(Text(panel, 13), L"12.345");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_morvelin",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// The panel is built by hand because Open would create it before the model could be changed.
TEST_F(DollarPanelTest, MorvelinModelBHasNoSecondaryLamp) {
    HWND panel = nullptr;
    StartDevice("MORVELIN", MORVELIN_Create, kComPort);
    ASSERT_NE(dev_, nullptr);
    // Must precede the creation of the panel: the model decides whether controls 2 and 3 exist at
    // all.
    dev_->params[0].val.u = 1;
    panel = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 280, 140, dev_->ops.OpPanel,
                                     reinterpret_cast<LPARAM>(dev_));
    ASSERT_NE(panel, nullptr);
    windows_.push_back(panel);
    EXPECT_EQ(GetDlgItem(panel, 2), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 3), nullptr);
    Ticks(panel, 21);
    const Cmds c = sim_->Commands();
    // The two lamp queries vanish from the cycle and nothing takes their place: 14 commands less 2
    // leaves 12.
    EXPECT_EQ(std::count(c.begin(), c.end(), "$?AS"), 0);
    EXPECT_EQ(std::count(c.begin(), c.end(), "$?LSEC"), 0);
    EXPECT_EQ(c.size(), 12u);
}

// The twin's layout follows "Type" the other way round, its wavelength and
// offset records trade places, and its sample and reference are read on
// every cycle since they are no signals.
class Drav2600PanelTest : public DollarPanelTest {
protected:
    // Type 1 has the secondary lamp and type 0 lacks it, whereas MORVELIN lacks it at 1. The type
    // is written between starting the device and opening the panel, since the layout is fixed at
    // creation.
    HWND OpenWithType(uint32_t type) {
        StartDevice("DRAV2600", DRAV2600_Create, kComPort);
        if (!dev_) return nullptr;
        EXPECT_EQ(dev_->ops.OpPanel, DRAV2600_PanelProc);
        dev_->params[0].val.u = type;
        return OpenPanel();
    }
    // The wavelength (record 7) above the offset (record 8), as on the
    // other detector's panel, and the secondary lamp's rows present or not.
    void ExpectRows(HWND panel, bool secondary) {
        // One comparison covers both layouts: the control must exist exactly when the lamp is
        // expected.
        EXPECT_EQ(GetDlgItem(panel, 2) != nullptr, secondary);
        EXPECT_EQ(GetDlgItem(panel, 3) != nullptr, secondary);
        HWND wavelength = GetDlgItem(panel, 7), offset = GetDlgItem(panel, 8);
        ASSERT_NE(wavelength, nullptr);
        ASSERT_NE(offset, nullptr);
        RECT w{}, o{};
        GetWindowRect(wavelength, &w);
        GetWindowRect(offset, &o);
        // Screen coordinates grow downwards, so the smaller top is the higher row.
        EXPECT_LT(w.top, o.top);
    }
    // One whole poll cycle under remote control as the unit receives it.
    void ExpectCycle(HWND panel, const Cmds& commands) {
        // Call this once on a freshly opened panel: the full command list and the tick counter are
        // compared from the start, so earlier ticks would make both checks fail.
        sim_->Set("control", 1);
        Ticks(panel, 21);
        EXPECT_EQ(sim_->Commands(), commands);
        EXPECT_EQ(dev_->panelTicks, 21);
    }
};

TEST_F(Drav2600PanelTest, WithTheSecondaryLampPollsItAndSampleAndReference) {
    HWND panel = OpenWithType(1);
    ASSERT_NE(panel, nullptr);
    ExpectRows(panel, true);
    ExpectCycle(panel, {"$?STA", "$?L", "$?ERR", "$?WLG", "$?CTRL", "$?DLI", "$?STA", "$?T", "$?AOFS", "$?AS", "$?RFI",
                        "$?DS", "$?LSEC", "$?DR"});
}

// Compared with type 1, $?AS and $?LSEC are gone while $?DS and $?DR remain, which leaves 12
// commands.
TEST_F(Drav2600PanelTest, WithoutTheSecondaryLampShowsFiveRowsAndSkipsItsQueries) {
    HWND panel = OpenWithType(0);
    ASSERT_NE(panel, nullptr);
    ExpectRows(panel, false);
    ExpectCycle(panel,
                {"$?STA", "$?L", "$?ERR", "$?WLG", "$?CTRL", "$?DLI", "$?STA", "$?T", "$?AOFS", "$?RFI", "$?DS", "$?DR"});
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, 12) == L"RS232"; }));
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_drav2600",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// The records are written as if a reader had filled them, and a timer tick is enough to bring them
// on screen.
TEST_F(DollarPanelTest, StreamingPanelsShowWhatTheReaderStored) {
    HWND panel = Open("SKD3083.7", SKD3083_Create7);
    ASSERT_NE(panel, nullptr);
    dev_->params[0].val.u = 2;  // TEST mode
    dev_->params[3].val.d = 123;
    dev_->params[5].val.d = 512.5;
    // Counts what the unit received, so it would also notice traffic outside the timer's usual
    // queries.
    const size_t before = sim_->Received().size();
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, 0), L"TEST mode");
    // Controls numbered 1000 plus the record hold the labels, and these change with the mode: in
    // TEST mode record 3 is labelled as an illumination.
    EXPECT_EQ(Text(panel, 1003), L"Illumination C [mV]");
    EXPECT_EQ(Text(panel, 3), L"123");
    EXPECT_EQ(sim_->Received().size(), before) << "nothing is ever sent to a streaming detector";
    dev_->params[0].val.u = 1;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, 0), L"ABS mode");
    EXPECT_EQ(Text(panel, 1001), L"Absorbance A [mAU]");
    // A mode without a name is shown as its number.
    dev_->params[0].val.u = 7;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, 0), L"7");
}

// The state codes are this panel's own: here 4 is TEST mode and 7 is Autozero, while on the
// streaming panel 2 is TEST mode and 7 has no name.
TEST_F(DollarPanelTest, StarterBoxPanelShowsItsDetectorsState) {
    HWND panel = Open("SKD3083.x-SM", SKD3083SM_Create);
    ASSERT_NE(panel, nullptr);
    dev_->params[5].val.u = 4;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, 5), L"TEST mode");
    dev_->params[5].val.u = 7;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, 5), L"Autozero");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "dollar_panel_skd3083sm",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

}  // namespace
