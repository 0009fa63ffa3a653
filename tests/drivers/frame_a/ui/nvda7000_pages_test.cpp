// The NVDA7000's "Parameters" and "Initiation" pages and its on-line panel
// under offscreen Qt: the pages as drawn, the model's wavelength limits on
// the tables and its lamps on an open initiation page, the controls the fan
// mode and the output configuration leave in use, the panel's lamp buttons
// by the installed lamps, its state, bit and channel readouts, the buttons
// that stay usable during a run, and the panel on a running module keeping
// the stream subscription and showing the windows it made.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvda7000.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/netmod/nvda7000_sim.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/frame_a/ui/module_page_fixture.h"
#include "support/reference_image.h"

namespace {

// The tests drive the pages as window procedures: they send messages, then read the controls, the
// records in dev or the module state. GoogleTest builds a new fixture for each test and SetUp
// makes the device anew, so a model or limit changed in one test does not carry over to the next.
class NvdaPages : public frameaui::ModulePageTest {
protected:
    void SetUp() override { Make(NVDA_Create); }
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would
    // raise is sent by hand. Without it the list would show the new item while the page's rules
    // stayed as they were.
    void Select(HWND page, int id, int item) {
        HWND combo = GetDlgItem(page, id);
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        wtest::Settle(5);
    }
    LRESULT Items(HWND page, int id) { return SendMessageW(GetDlgItem(page, id), CB_GETCOUNT, 0, 0); }
    // Asks the table control itself, so the result is the limit that applies to typing in that
    // column, not the one in a record. It reads the floating-point member of the limits and so
    // suits only columns of doubles.
    std::pair<double, double> ColumnRange(HWND page, int table, int column) {
        TableColumnInfo ci{};
        SendMessageW(GetDlgItem(page, table), VSLM_TABLE_GETCOL, static_cast<WPARAM>(column),
                     reinterpret_cast<LPARAM>(&ci));
        return {ci.spec.min.v.d, ci.spec.max.v.d};
    }
    // Returns the live state by reference, so a test can plant a value in it before a window is
    // opened or updated.
    NvdaState& S() { return *NVDA_State(dev.get()); }
    // Writes the record's blob in place, so the blob must already hold two 32-bit words. The upper
    // word is cleared to keep bits 32 to 63 out of the readout. No window is told; the caller
    // sends the update.
    void SetBits(int record, uint32_t low) {
        auto* w = static_cast<uint32_t*>(dev->params[record].val.blob.data);
        w[0] = low;
        w[1] = 0;
    }

};

}  // namespace

TEST_F(NvdaPages, ParametersPageAsDrawnAndItsRules) {
    HWND page = Open(NVDA_ParamPageProc, 520, 270);
    for (int id : std::initializer_list<int>{NVDA_MODEL, NVDA_SPEED_MODE, NVDA_MATH2, NVDA_WL_TABLE, NVDA_SPEC_TABLE, NVDA_SPEC_TYPE,
                   NVDA_PREHEAT, NVDA_AO_TABLE, NVDA_ILLUM_TEMP, NVDA_RECORD_FORMAT, NVDA_ACT_DIN2,
                   NVDA_ABS_PRECISION, NVDA_USER_SPEC, 5100, 5103})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, NVDA_STATUS), nullptr);
    EXPECT_EQ(Text(page, NVDA_USER_SPEC), L"User specification");
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    wtest::Settle(10);
    // The default fan mode "Const. speed" and output "Remote (On/Off)".
    EXPECT_FALSE(Enabled(page, NVDA_FANS_VOLTAGE));
    EXPECT_TRUE(Enabled(page, NVDA_FANS_SPEED));
    EXPECT_FALSE(Enabled(page, NVDA_ILLUM_TEMP));
    EXPECT_TRUE(Enabled(page, NVDA_DIG_OUT));
    // These are the limits of item 0 in the model list; the next test moves to 190 to 820 with
    // item 1 and comes back.
    EXPECT_EQ(ColumnRange(page, NVDA_WL_TABLE, 0), std::make_pair(200.0, 800.0));
    EXPECT_EQ(ColumnRange(page, NVDA_AO_TABLE, 2), std::make_pair(-0.1, 0.5));
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvda7000_page"));
    struct Fan {
        int mode;
        bool voltage, speed, temperature;
    };
    // Each row changes at least one control from the row before, so a page that ignored the
    // selection would fail. Mode 2 comes last and leaves the three controls as they were at the
    // start.
    for (const Fan& f : {Fan{0, false, false, false}, Fan{1, true, false, false}, Fan{3, false, false, true},
                         Fan{2, false, true, false}}) {
        Select(page, NVDA_FAN_MODE, f.mode);
        EXPECT_EQ(Enabled(page, NVDA_FANS_VOLTAGE), f.voltage) << f.mode;
        EXPECT_EQ(Enabled(page, NVDA_FANS_SPEED), f.speed) << f.mode;
        EXPECT_EQ(Enabled(page, NVDA_ILLUM_TEMP), f.temperature) << f.mode;
    }
    struct Dout {
        int function;
        bool out, s1, s2;
    };
    // The digital output and the two thresholds are never usable together: function 1 frees only
    // the output, 2 and 3 one threshold each, 4 and 5 both, and 0 nothing.
    for (const Dout& d : {Dout{4, false, true, true}, Dout{2, false, true, false}, Dout{3, false, false, true},
                          Dout{5, false, true, true}, Dout{1, true, false, false}, Dout{0, false, false, false}}) {
        Select(page, NVDA_CFG_DOUT, d.function);
        EXPECT_EQ(Enabled(page, NVDA_DIG_OUT), d.out) << d.function;
        EXPECT_EQ(Enabled(page, NVDA_THRESHOLD1), d.s1) << d.function;
        EXPECT_EQ(Enabled(page, NVDA_THRESHOLD2), d.s2) << d.function;
    }
    // A run locks the model and the module's description only.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(page, NVDA_MODEL));
    EXPECT_FALSE(Enabled(page, NVDA_USER_SPEC));
    EXPECT_TRUE(Enabled(page, NVDA_SPEED_MODE));
    // Level 1 has to undo level 0 on the same open page, without the page being made again.
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(page, NVDA_MODEL));
}

TEST_F(NvdaPages, ModelLimitsReachTheTablesAndAnOpenInitiationPage) {
    // This page is opened before the model changes, so that the change has a window to reach. The
    // state keeps its handle while it is open.
    HWND init = Open(NVDA_StartStopPageProc, 260, 40);
    EXPECT_EQ(S().startStopPageWnd, init);
    HWND page = Open(NVDA_ParamPageProc, 520, 270);
    Select(page, NVDA_MODEL, 1);
    EXPECT_EQ(ColumnRange(page, NVDA_WL_TABLE, 0), std::make_pair(190.0, 820.0));
    EXPECT_EQ(ColumnRange(page, NVDA_WL_TABLE, 2), std::make_pair(190.0, 820.0));
    for (int c : {0, 1, 3}) EXPECT_EQ(ColumnRange(page, NVDA_SPEC_TABLE, c), std::make_pair(190.0, 820.0)) << c;
    EXPECT_EQ(Items(init, NVDA_INITIAL_LAMPS), 5);
    EXPECT_EQ(Items(init, NVDA_FINAL_LAMPS), 5);
    EXPECT_EQ(Items(page, NVDA_LAMP_PRESET), 3);
    // The record's own upper limit must move along with the lists, which only show what can be
    // picked.
    EXPECT_EQ(dev->params[NVDA_LAMPS].max.u, 3u);
    // A model past the list: deuterium only, both lamp lists of three.
    SendMessageW(init, NVDA_PAGE_LAMPLIMITS, 7, 0);
    EXPECT_EQ(Items(init, NVDA_INITIAL_LAMPS), 3);
    EXPECT_EQ(Items(init, NVDA_FINAL_LAMPS), 3);
    // The message above went straight to the initiation page. Picking a model must send it new
    // limits, which shows as the lists growing from three entries back to five.
    Select(page, NVDA_MODEL, 0);
    EXPECT_EQ(ColumnRange(page, NVDA_SPEC_TABLE, 3), std::make_pair(200.0, 800.0));
    EXPECT_EQ(Items(init, NVDA_INITIAL_LAMPS), 5);
    EXPECT_TRUE(vtest::MatchesReference(W(init)->grab().toImage(), "nvda7000_initiation"));
    DestroyWindow(init);
    // The page has to clear its handle when it is destroyed. The selection that follows has no
    // expectation of its own; it passes by running through with no page open.
    EXPECT_EQ(S().startStopPageWnd, nullptr);
    Select(page, NVDA_MODEL, 1);  // no initiation page to tell
}

TEST_F(NvdaPages, LampButtonsFollowTheInstalledLamps) {
    HWND panel = Open(NVDA_PanelProc, 250, 300);
    EXPECT_EQ(S().panelWnd, panel);
    EXPECT_NE(GetDlgItem(panel, 5100), nullptr);
    EXPECT_NE(GetDlgItem(panel, 5101), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 5102), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 5103), nullptr);
    DestroyWindow(panel);
    EXPECT_EQ(S().panelWnd, nullptr);
    // The flag is set between two panels, so the test covers the choice of buttons made while a
    // panel is created, not a change on an open one.
    S().limits[60] = 1;  // the tungsten lamp installed
    panel = Open(NVDA_PanelProc, 250, 300);
    EXPECT_EQ(Text(panel, 5102), L"W");
    EXPECT_EQ(Text(panel, 5103), L"D2+W");
}

TEST_F(NvdaPages, PanelShowsStatesBitsAndChannelCodes) {
    HWND panel = Open(NVDA_PanelProc, 250, 300);
    for (int id : std::initializer_list<int>{NVDA_CHAN_RATE, NVDA_DIG_OUT, NVDA_WAVELENGTH_A + 7, NVDA_MATH2, NVDA_FREQ_SP, NVDA_STATUS,
                   NVDA_ERRORS, NVDA_ABS_A, NVDA_MATH_M2, NVDA_SYNC, 5104, 5105, 5106, 5108, 5109, 5110})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    dev->params[NVDA_STATUS].val.u = 6;
    SetBits(NVDA_ERRORS, (1u << 1) | (1u << 3) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 16));
    SetBits(NVDA_WARNINGS, 1u << 2);
    // This one update, sent for the status record, must refresh the error and warning texts as
    // well; no message is sent for those two.
    SendMessageW(panel, DUIM_UPDATECONTROL, NVDA_STATUS, 0);
    EXPECT_EQ(Text(panel, NVDA_STATUS), L"Measure");
    // Set bits are listed by number, counted from 0, highest first and five at most. Of 1, 3, 7,
    // 8, 9 and 16 the last to come is 1, which the dots replace.
    EXPECT_EQ(Text(panel, NVDA_ERRORS), L"16,9,8,7,3,...");
    EXPECT_EQ(Text(panel, NVDA_WARNINGS), L"2");
    // A state without a name shows its number instead of an empty or stale text.
    dev->params[NVDA_STATUS].val.u = 42;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVDA_STATUS, 0);
    EXPECT_EQ(Text(panel, NVDA_STATUS), L"Unknown (42)");
    struct Channel {
        int index;
        double value;
        uint32_t code;
        const wchar_t* text;
    };
    // Values show three decimals, and a nonzero code follows in hexadecimal. The second row
    // repeats the first with code 0, so it also proves that the old "(0x123)" goes away.
    for (const Channel& c : {Channel{NVDA_ABS_A, 12.5, 0x123, L"12.500 (0x123)"},
                             Channel{NVDA_ABS_A, 12.5, 0, L"12.500"},
                             Channel{NVDA_ABS_A + 7, -3.25, 3, L"-3.250 (0x3)"},
                             Channel{NVDA_MATH_M1, 100.0, 0, L"100.000"},
                             Channel{NVDA_MATH_M2, 7.0, 0x7FC1, L"7.000 (0x7FC1)"}}) {
        dev->params[c.index].val.d = c.value;
        // Codes are indexed from NVDA_ABS_A, so the math records share the array and their indices
        // must lie above it.
        S().chanCodes[c.index - NVDA_ABS_A] = c.code;
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(c.index), 0);
        EXPECT_EQ(Text(panel, c.index), c.text) << c.index;
    }
    // The picture includes what the steps above left behind, such as "Unknown (42)" and the last
    // channel values, so changing a row can change the picture too.
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvda7000_panel"));
    // During a run the station disables the panel; the windows and the
    // decoders stay usable.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5104, 5105, 5108, 5109, 5110}) EXPECT_TRUE(Enabled(panel, id)) << id;
    EXPECT_FALSE(Enabled(panel, 5100));
}

TEST_F(NvdaPages, PanelOnAMeasuringModuleKeepsItsSubscription) {
    vsim::netmod::Nvda7000Sim pda;
    // With no preheating the module can reach the measuring state within the waiting loops below.
    pda.SetPreheatMs(0);
    pda.SetChannel(0, [](double) { return 250.0; });
    // Port 0 lets the system pick a free port, so the real number can be read only after the
    // start. The link must be filled in before DEV_Init, which uses it.
    ASSERT_TRUE(pda.Start("127.0.0.1", 0));
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = pda.port();
    dev->link.connectTimeout = 1000;
    dev->link.timeout = 1000;
    dev->params[NVDA_INITIAL_LAMPS].val.u = 2;  // D2 on at initiation
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    HWND panel = Open(NVDA_PanelProc, 250, 300);
    // The panel's timer asks for the channels and the type's spectra once
    // the module measures.
    auto channels = [&] {
        const std::string word = pda.Subscription();
        // The size is tested first, so a word that is still empty is never indexed.
        return word.size() == 4 && word[2] == 1;
    };
    // The loop sends the timer message itself and gives up after 300 rounds. Running out is not a
    // failure here; the size assertion after it catches that and guards the indexing.
    for (int i = 0; i < 300 && !channels(); ++i) {
        SendMessageW(panel, WM_TIMER, 0, 0);
        wtest::Settle(10);
    }
    ASSERT_EQ(pda.Subscription().size(), 4u);
    EXPECT_EQ(pda.Subscription()[0], 1);
    EXPECT_EQ(pda.Subscription()[1], 1);
    EXPECT_EQ(pda.Subscription()[2], 1);
    for (int i = 0; i < 300 && dev->params[NVDA_ABS_A].val.d == 0; ++i) wtest::Settle(10);
    // The wait above watches only the record. These timer messages let the panel bring its texts
    // up to date before they are read.
    for (int t = 0; t < 3; ++t) SendMessageW(panel, WM_TIMER, 0, 0);
    EXPECT_EQ(Text(panel, NVDA_STATUS), L"Measure");
    EXPECT_EQ(Text(panel, NVDA_ABS_A), L"250.000");
    // "Stop error sound" goes to the module through the worker.
    SendMessageW(panel, WM_COMMAND, 5110, 0);
    for (int i = 0; i < 200 && pda.Count(0x0053) < 1; ++i) wtest::Settle(10);
    EXPECT_EQ(pda.Count(0x0053), 1u);
    // "Off" turns the lamps off.
    SendMessageW(panel, WM_COMMAND, 5100, 0);
    // The wait ends early only when the whole value is 0, while the check looks at the low four
    // bits. The lamp switched on at initiation gives "Off" something to turn off.
    for (int i = 0; i < 200 && pda.LampStates() != 0; ++i) wtest::Settle(10);
    EXPECT_EQ(pda.LampStates() & 0x0F, 0);
    // "Info..." shows the report window; "Log..." the log window.
    SendMessageW(panel, WM_COMMAND, 5104, 0);
    SendMessageW(panel, WM_COMMAND, 5106, 0);
    wtest::Settle(20);
    HWND info = FindWindowExW(nullptr, nullptr, nullptr, L"Info dialog");
    HWND log = FindWindowExW(nullptr, nullptr, nullptr, L"Log dialog");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(log, nullptr);
    // FindWindowExW finds hidden windows too, so finding them by title does not yet prove that the
    // buttons showed them.
    EXPECT_TRUE(IsWindowVisible(info));
    EXPECT_TRUE(IsWindowVisible(log));
    // The panel goes first, while the device is still up, and must take its info window with it.
    // The simulator is a local object, so it outlives both the deinitialization and the closing of
    // the link.
    DestroyWindow(panel);
    EXPECT_FALSE(IsWindow(info));
    DEV_Deinit(dev.get(), &progress);
    dev->ops.OpClose(dev.get());
}
