// The NVDC7000's "Parameters" page and on-line panel under offscreen Qt: the
// page as drawn and the records its output function enables, the sound
// check boxes, the panel's state texts, bit lists and signal codes, and the
// buttons that stay usable during a run.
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
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvdc7000.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/netmod/adet_sim.h"
#include "support/test_support.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/frame_a/ui/module_page_fixture.h"
#include "support/reference_image.h"
#include <QTest>

namespace {

// Drives the NVDC parameter page and on-line panel by window messages and compares control texts,
// enable states and pictures with what the device records hold. SetUp creates the device; the
// window tests open a page or panel procedure on it, write straight into dev->params or the
// detector state, and then send the message that makes the window read them again. Without that
// message a changed record does not show. The last test lets a simulated detector on the loopback
// address supply the data, so there the link is set and the device initialised before the panel
// opens.
class NvdcPages : public frameaui::ModulePageTest {
protected:
    void SetUp() override { Make(NVDC_Create); }
    void SetBits(int record, uint32_t low) {
        auto* w = static_cast<uint32_t*>(dev->params[record].val.blob.data);
        w[0] = low;
        w[1] = 0;
    }
    // CB_SETCURSEL does not notify the parent window, so the CBN_SELCHANGE that a user's choice
    // would cause is sent by hand; without it the page would not learn of the new function.
    void SelectOutput(HWND page, int function) {
        HWND combo = GetDlgItem(page, NVDC_CFG_DOUT);
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(function), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(NVDC_CFG_DOUT, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        wtest::Settle(5);
    }
};

}  // namespace

TEST_F(NvdcPages, PageEnablesWhatTheOutputFunctionUses) {
    HWND page = Open(NVDC_ParamPageProc, 440, 470);
    for (int id : std::initializer_list<int>{NVDC_MODEL, NVDC_RATE, NVDC_TEMP_COEF, NVDC_BRIGHTNESS, NVDC_LEAKAGE2, NVDC_CFG_DOUT,
                   ADET_ACT_DIN2, NVDC_SCAN_RANGE, ADET_RECORD_FORMAT, ADET_USER_SPEC})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, ADET_STATUS), nullptr);
    // Sound 14: errors, warnings, operations.
    EXPECT_EQ(IsDlgButtonChecked(page, 5100), BST_UNCHECKED);
    // 14 is 2 + 4 + 8: bit 0 is clear, so box 5100 is off, and bit 1 is set, so box 5101 is on.
    EXPECT_EQ(IsDlgButtonChecked(page, 5101), BST_CHECKED);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    // The default "Remote (On/Off)": only the switched output.
    EXPECT_TRUE(Enabled(page, ADET_DIG_OUT));
    EXPECT_FALSE(Enabled(page, NVDC_THRESHOLD1));
    EXPECT_FALSE(Enabled(page, NVDC_THRESHOLD2));
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvdc7000_page"));
    struct Case {
        int function;
        bool out, s1, s2;
    };
    // The order makes the page disable fields as well as enable them: going from 4 to 2 must drop
    // the second threshold, 2 to 3 swaps the two, and 1 to 9 must drop the switched output.
    for (const Case& c : {Case{4, false, true, true}, Case{2, false, true, false}, Case{3, false, false, true},
                          Case{1, true, false, false}, Case{9, false, false, false}}) {
        SelectOutput(page, c.function);
        EXPECT_EQ(Enabled(page, ADET_DIG_OUT), c.out) << c.function;
        EXPECT_EQ(Enabled(page, NVDC_THRESHOLD1), c.s1) << c.function;
        EXPECT_EQ(Enabled(page, NVDC_THRESHOLD2), c.s2) << c.function;
    }
    // Level 0 locks by record, not the whole page: the model and the user text are closed while
    // NVDC_SET_TEMP stays usable.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(page, NVDC_MODEL));
    EXPECT_FALSE(Enabled(page, ADET_USER_SPEC));
    EXPECT_TRUE(Enabled(page, NVDC_SET_TEMP));
}

TEST_F(NvdcPages, StateTexts) {
    EXPECT_STREQ(NVDC_StateText(5), L"Ready");
    EXPECT_STREQ(NVDC_StateText(2), L"Self-test");
    EXPECT_STREQ(NVDC_StateText(3), L"Unknown (3)");
    EXPECT_STREQ(NVDC_StateText(255), L"---");
}

TEST_F(NvdcPages, PanelShowsStatesBitsAndSignalCodes) {
    HWND panel = Open(NVDC_PanelProc, 420, 420);
    EXPECT_EQ(ADET_State(dev.get())->panel, panel);
    for (int id : std::initializer_list<int>{NVDC_RATE, ADET_DIG_OUT, ADET_STATUS, ADET_ANALOG_IN, NVDC_CONDUCTIVITY, ADET_FREQ_CH, 5104, 5107,
                   5108, 5110})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    dev->params[ADET_STATUS].val.u = 3;
    SendMessageW(panel, DUIM_UPDATECONTROL, ADET_STATUS, 0);
    EXPECT_EQ(Text(panel, ADET_STATUS), L"Unknown (3)");
    dev->params[ADET_STATUS].val.u = 255;
    SetBits(ADET_ERRORS, (1u << 1) | (1u << 3) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 16));
    SetBits(ADET_WARNINGS, 0);
    // One update for ADET_STATUS also refreshes the error and warning lists; no message of their
    // own is sent for them.
    SendMessageW(panel, DUIM_UPDATECONTROL, ADET_STATUS, 0);
    EXPECT_EQ(Text(panel, ADET_STATUS), L"---");
    // Bit numbers are listed from the highest down and cut after five. Six bits are set here, so
    // bit 1 is the one the dots stand for; an empty set reads "None".
    EXPECT_EQ(Text(panel, ADET_ERRORS), L"16,9,8,7,3,...");
    EXPECT_EQ(Text(panel, ADET_WARNINGS), L"None");
    // A NaN with code 0x21: the last value and the code.
    dev->params[NVDC_CONDUCTIVITY].val.d = 12.5;
    ADET_State(dev.get())->sigStatus[0] = 0x21;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVDC_CONDUCTIVITY, 0);
    EXPECT_EQ(Text(panel, NVDC_CONDUCTIVITY), L"12.500 (0x21)");
    // The record still holds 12.5, so only the code decides about the suffix: 0 must remove it
    // again.
    ADET_State(dev.get())->sigStatus[0] = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVDC_CONDUCTIVITY, 0);
    EXPECT_EQ(Text(panel, NVDC_CONDUCTIVITY), L"12.500");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvdc7000_panel"));
    // During a run the station disables the panel; the buttons stay usable.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5104, 5107, 5108, 5110}) EXPECT_TRUE(Enabled(panel, id)) << id;
    DestroyWindow(panel);
    // The state keeps the panel's handle, so destroying the window has to clear it, or later users
    // of the state would address a dead window.
    EXPECT_EQ(ADET_State(dev.get())->panel, nullptr);
}

TEST_F(NvdcPages, PanelOnARunningDetector) {
    vsim::netmod::AdetSim cd(vsim::netmod::AdetKind::Conductivity);
    cd.SetReport({"Gen:CD;"});
    ASSERT_TRUE(cd.Start("127.0.0.1", 0));
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    // The simulator was started with port 0, so the port to connect to is known only after Start.
    dev->link.port = cd.port();
    dev->link.connectTimeout = 1000;
    dev->link.timeout = 1000;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    HWND panel = Open(NVDC_PanelProc, 420, 420);
    // A run start with "Autozero at injection" enabled posts one autozero.
    dev->params[NVDC_AUTOZERO_INJ].val.u = 1;
    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    // The autozero is posted and carried out later, so the test polls the simulator's counter, and
    // gives up after 200 rounds.
    for (int i = 0; i < 200 && cd.Autozeros() < 1; ++i) wtest::Settle(10);
    EXPECT_EQ(cd.Autozeros(), 1);
    SendMessageW(panel, WM_COMMAND, 5110, 0);  // "Stop error sound"
    for (int i = 0; i < 200 && cd.StopSounds() < 1; ++i) wtest::Settle(10);
    EXPECT_EQ(cd.StopSounds(), 1);
    // "Info...": the device-info window with the module's report.
    SendMessageW(panel, WM_COMMAND, 5104, 0);
    wtest::Settle(20);
    HWND info = FindWindowExW(nullptr, nullptr, nullptr, L"Info dialog");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(IsWindowVisible(info));
    // The timer keeps the packet readouts current.
    for (int i = 0; i < 300 && dev->params[ADET_STATUS].time == 0; ++i) wtest::Settle(10);
    // The timer message is sent by hand once a status packet has stamped the record, so the
    // readout is fresh without waiting for the real timer.
    for (int t = 0; t < 3; ++t) SendMessageW(panel, WM_TIMER, 0, 0);
    EXPECT_EQ(Text(panel, ADET_STATUS), std::wstring(NVDC_StateText(cd.StateByte())));
    // The panel goes first, while the device it reads from is still initialised and open.
    DestroyWindow(panel);
    DEV_Deinit(dev.get(), &progress);
    dev->ops.OpClose(dev.get());
}
