// The ZEZ7000's settings pages and on-line panel under offscreen Qt: the
// pages as drawn, the limits shown for a rack pair and for the own rack's
// filled rows, the output switch that follows its configuration, the
// panel's state texts, manual buttons that follow the module's state, the
// valve readout, and its polling that only redraws while the worker waits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_b/zez7000.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QTest>

namespace {

std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
int RecordBox(HWND, LPCWSTR, LPCWSTR caption, UINT) {
    Boxes().push_back(caption ? caption : L"");
    return IDOK;
}

class ZezPages : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when another test registered it first
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        dev.reset(DEV_Create(NVF_Create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
    }
    void TearDown() override {
        for (HWND w : windows_)
            if (IsWindow(w)) DestroyWindow(w);
        GuiTest::TearDown();
        PLT_SetMessageBoxHandler(oldBox_);
        dtest::StopDrivers();
        dev.reset();
    }
    HWND Open(DLGPROC proc, int cx, int cy) {
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                          reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        wtest::SettleShown(w, 20);
        return w;
    }
    std::wstring Text(HWND window, int id) {
        wchar_t text[256] = {};
        GetDlgItemTextW(window, id, text, 256);
        return text;
    }
    void Select(HWND page, int id, int index) {
        SendMessageW(GetDlgItem(page, id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)) != FALSE; }

    PLT_MessageBoxHandler oldBox_ = nullptr;
    std::vector<HWND> windows_;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(ZezPages, ParametersPageShowsTheLimitsOfTheRackPair) {
    HWND page = Open(NVF_ParamPageProc, 385, 250);
    for (int id : {int(NVF_MODE), int(NVF_RACK_A), int(NVF_MAX_VOLUME), int(NVF_OWN_TABLE), int(NVF_FLOW), 20, int(NVF_WASTE_MOVE), int(NVF_CFG_DOUT), 26,
                   int(NVF_BRIGHTNESS), int(NVF_LEAKAGE), int(NVF_USER_SPEC), 5100, 5103, 5110, 5113})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);  // as the setup dialog does
    wtest::Settle(10);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "zez7000_page", {.badFraction = 0.001}));
    EXPECT_EQ(Text(page, NVF_MAX_TUBES), L"96");
    EXPECT_FALSE(Enabled(page, NVF_MAX_TUBES));
    EXPECT_FALSE(Enabled(page, NVF_OWN_TABLE));
    Select(page, NVF_RACK_A, 4);  // RK60
    Select(page, NVF_RACK_B, 3);  // RK40
    EXPECT_EQ(Text(page, NVF_MAX_TUBES), L"44");
    EXPECT_EQ(Text(page, NVF_MAX_VOLUME), L"40");
    Select(page, NVF_RACK_B, 0);  // None
    EXPECT_EQ(Text(page, NVF_MAX_TUBES), L"20");
    EXPECT_EQ(Text(page, NVF_MAX_VOLUME), L"60");
    // "Dig. outputs" only with the output under remote control.
    EXPECT_TRUE(Enabled(page, NVF_DIG_OUT));
    Select(page, NVF_CFG_DOUT, 3);
    EXPECT_FALSE(Enabled(page, NVF_DIG_OUT));
    Select(page, NVF_CFG_DOUT, 1);
    EXPECT_TRUE(Enabled(page, NVF_DIG_OUT));
    // The station locks the mode and the user's own text during a run.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(page, NVF_MODE));
    EXPECT_FALSE(Enabled(page, NVF_USER_SPEC));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    // Both bit sets go back into their records.
    SendMessageW(GetDlgItem(page, 5111), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(GetDlgItem(page, 5100), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[NVF_VALVES].val.u, 2u);
    EXPECT_EQ(dev->params[NVF_BEEP].val.u, 14u);
}

TEST_F(ZezPages, TheOwnRackCountsTheGridsFilledRows) {
    dev->params[NVF_OWN_RACK].val.u = 1;
    dev->params[NVF_MAX_VOLUME].val.d = 5;
    HWND page = Open(NVF_ParamPageProc, 385, 250);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);  // as the setup dialog does
    EXPECT_TRUE(Enabled(page, NVF_OWN_TABLE));
    EXPECT_EQ(Text(page, NVF_MAX_TUBES), L"24");
    EXPECT_FALSE(Enabled(page, NVF_MAX_TUBES));
    EXPECT_TRUE(Enabled(page, NVF_MAX_VOLUME));
    // Position 10 emptied: the rows before it count.
    std::memset(static_cast<uint8_t*>(dev->params[NVF_OWN_TABLE].val.blob.data) + 8 * 9, 0, 8);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_EQ(Text(page, NVF_MAX_TUBES), L"9");
    EXPECT_EQ(NVF_CountTableRows(GetDlgItem(page, NVF_OWN_TABLE)), 9);
    // Unchecked: the racks count again and the grid is off.
    SendMessageW(GetDlgItem(page, NVF_OWN_RACK), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(NVF_OWN_RACK, BN_CLICKED), 0);
    EXPECT_FALSE(Enabled(page, NVF_OWN_TABLE));
    EXPECT_EQ(Text(page, NVF_MAX_TUBES), L"96");
    EXPECT_EQ(NVF_CountTableRows(nullptr), 0);
}

TEST_F(ZezPages, InitiationPageHasTheStartStateAndHomeDuringPause) {
    HWND page = Open(NVF_StartStopPageProc, 260, 70);
    EXPECT_NE(GetDlgItem(page, NVF_INIT_FC), nullptr);
    EXPECT_NE(GetDlgItem(page, NVF_HOME_PAUSE), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "zez7000_initiation"));
}

TEST_F(ZezPages, PanelStatesButtonsAndValves) {
    HWND panel = Open(NVF_PanelProc, 275, 200);
    dev->params[NVF_STATUS].val.u = NVFST_IDLE;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVF_STATUS, 0);
    EXPECT_EQ(Text(panel, NVF_STATUS), L"Idle");
    EXPECT_TRUE(Enabled(panel, 5106));
    EXPECT_FALSE(Enabled(panel, 5108));
    EXPECT_FALSE(Enabled(panel, 5109));
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "zez7000_panel", {.badFraction = 0.001}));
    for (uint32_t s : {uint32_t(NVFST_BUSY), uint32_t(NVFST_RUNNING), uint32_t(NVFST_PAUSED)}) {
        dev->params[NVF_STATUS].val.u = s;
        SendMessageW(panel, DUIM_UPDATECONTROL, NVF_STATUS, 0);
        EXPECT_TRUE(Enabled(panel, 5108)) << s;
        EXPECT_TRUE(Enabled(panel, 5109)) << s;
    }
    dev->params[NVF_STATUS].val.u = 9;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVF_STATUS, 0);
    EXPECT_EQ(Text(panel, NVF_STATUS), L"Unknown (9)");
    // The valves: buttons checked by their bits, the readout joined by ",".
    dev->params[NVF_VALVES].val.u = 0x15;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVF_STATUS, 0);
    EXPECT_EQ(Text(panel, NVF_VALVES), L"1,3,C");
    EXPECT_EQ(IsDlgButtonChecked(panel, 5121), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(panel, 5122), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(panel, 5123), BST_CHECKED);
    // During a run the info and decode buttons stay usable.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5110, 5114, 5115, 5120}) EXPECT_TRUE(Enabled(panel, id)) << id;
    EXPECT_FALSE(Enabled(panel, NVF_FLOW));
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    uint32_t* errors = static_cast<uint32_t*>(dev->params[NVF_ERRORS].val.blob.data);
    errors[0] = 1u << 19;
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(5114, BN_CLICKED), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], L"ZEZ7000 - Errors");
}

TEST_F(ZezPages, WhileTheWorkerWaitsThePanelOnlyRedraws) {
    HWND panel = Open(NVF_PanelProc, 275, 200);
    // Without a worker a posted read never comes back: the text stays.
    dev->params[NVF_STATUS].val.u = NVFST_RUNNING;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_NE(Text(panel, NVF_STATUS), L"Running");
    NVF_State(dev.get())->waiting = 1;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, NVF_STATUS), L"Running");
    EXPECT_EQ(dev->panelTicks, 2);
}
