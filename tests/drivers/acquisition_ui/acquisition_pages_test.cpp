// The acquisition units' settings pages and on-line panels under offscreen
// Qt: each built from its driver's own table, drawn and compared with its
// reference picture, and the controls the drivers handle themselves driven
// by real clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/virtual/ethernet_adc.h"
#include "drivers/virtual/resistor_tester.h"
#include "drivers/virtual/usb_adc.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "vistrel_dll/src/vistrel.h"

namespace {
// Qt's "signals" keyword would clash with the device context's member.
#pragma push_macro("signals")
#undef signals
// These tests open a driver's page or panel as a window on a device from the same driver, then
// look at control states, texts, stored parameters and a picture. A page shows the parameters as
// they stand when it opens, and its edits are read back into the device by DUIM_READSETTINGS. A
// panel goes the other way: the test changes a parameter and sends DUIM_UPDATECONTROL with the
// control's id to have it shown. The windows work on plain pointers to devices that the fixture
// owns, so a device must outlive its windows.
void DisableSignal(DeviceContext* dev, int s) { dev->signals[s].disabled = 1; }
#pragma pop_macro("signals")
}  // namespace

// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QPixmap>
#include <QTest>

namespace {

using Device = std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>;

class AcquisitionPages : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Both sets of control classes are registered before a test opens its first page, because
        // windows are created by class name.
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when another test registered it first
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
    }
    // The pages and panels go before their devices.
    void TearDown() override {
        GuiTest::TearDown();
        devices_.clear();
    }
    DeviceContext* Make(DriverCreateFn create) {
        devices_.emplace_back(DEV_Create(create), DEV_Free);
        DeviceContext* dev = devices_.back().get();
        EXPECT_NE(dev, nullptr);
        // Built here so that a test can switch a signal off before its panel is opened.
        if (dev) DEV_BuildSignals(dev);
        return dev;
    }
    // The pointers returned by Make stay valid when this vector grows: only the owning pointers
    // move, not the contexts.
    std::vector<Device> devices_;
    // The device reaches the dialog procedure as the creation parameter, so whatever a test sets
    // before this call is what the window shows first.
    HWND Open(DLGPROC proc, DeviceContext* dev, int cx, int cy) {
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                          reinterpret_cast<LPARAM>(dev));
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        wtest::SettleShown(w, 20);
        return w;
    }
    void Click(HWND page, int id) {
        QWidget* w = W(GetDlgItem(page, id));
        ASSERT_NE(w, nullptr);
        // Six pixels from the left edge at mid height lands on the check mark's box. The middle of
        // a wide control could lie beyond its label, where a check box does not react.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
        wtest::Settle(10);
    }
    std::wstring Text(HWND page, int id) {
        // Zeroed first, so a control that yields no text reads as an empty string.
        wchar_t text[256] = {};
        GetDlgItemTextW(page, id, text, 256);
        return text;
    }
};

}  // namespace

TEST_F(AcquisitionPages, EthernetConverterPageSetsTheOutputWordFromItsBits) {
    DeviceContext* dev = Make(W28_Create);
    // 5 is binary 101, so the boxes of bits 0 and 2 (5004 and 5006) are on and that of bit 1
    // (5005) is off. The click below adds 2 and makes the word 7.
    dev->params[W28_DIG_OUT].val.u = 5;
    HWND page = Open(W28_ParamPageProc, dev, 350, 300);
    EXPECT_EQ(IsDlgButtonChecked(page, 5004), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, 5005), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, 5006), BST_CHECKED);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "acquisition_w28_page"));
    Click(page, 5005);  // "ACB": bit 1 on
    EXPECT_EQ(Text(page, W28_DIG_OUT), L"7");
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[W28_DIG_OUT].val.u, 7u);
    EXPECT_EQ(dev->params[W28_CONFI0].val.u, 0x12821u);  // the trigger rows come back as they were
}

TEST_F(AcquisitionPages, EthernetConverterPanelFollowsTheEnabledChannels) {
    DeviceContext* dev = Make(W28_Create);
    // Must come before the panel opens, which creates controls for the enabled channels. Signal 1
    // belongs to channel B, so its range control is then absent.
    DisableSignal(dev, 1);
    dev->params[W28_SIGNAL_A].val.d = 12.3456;
    // 9 is binary 1001: bits 0 and 3, the boxes 5034 and 5037.
    dev->params[W28_DIG_IN].val.d = 9;
    HWND panel = Open(W28_PanelProc, dev, 370, 260);
    EXPECT_EQ(GetDlgItem(panel, W28_RANGE_B), nullptr);
    EXPECT_NE(GetDlgItem(panel, W28_RANGE_A), nullptr);
    EXPECT_EQ(IsDlgButtonChecked(panel, 5034), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(panel, 5037), BST_CHECKED);
    dev->params[W28_STATUS_A].val.u = 2;
    // The message names the signal's control although the status changed: a status of 2 puts
    // "Overflow" in place of the value. The value itself is kept and returns with five decimals
    // once the status is 0 again.
    SendMessageW(panel, DUIM_UPDATECONTROL, W28_SIGNAL_A, 0);
    EXPECT_EQ(Text(panel, W28_SIGNAL_A), L"Overflow");
    dev->params[W28_STATUS_A].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, W28_SIGNAL_A, 0);
    EXPECT_EQ(Text(panel, W28_SIGNAL_A), L"12.34560");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "acquisition_w28_panel"));
}

TEST_F(AcquisitionPages, UsbConverterThresholdFollowsItsSwitch) {
    DeviceContext* dev = Make(G1K_Create);
    HWND page = Open(G1K_ParamPageProc, dev, 350, 160);
    // A new device has the external start switched off, so its threshold cannot be edited until
    // the click.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, G1K_THRESHOLD)));
    Click(page, G1K_EXSTART);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, G1K_THRESHOLD)));
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "acquisition_g1k_page"));
    HWND panel = Open(G1K_PanelProc, dev, 370, 120);
    dev->params[G1K_STATUS].val.u = 1;
    SendMessageW(panel, DUIM_UPDATECONTROL, G1K_STATUS, 0);
    EXPECT_EQ(Text(panel, G1K_STATUS), L"Overrange");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "acquisition_g1k_panel"));
}

TEST_F(AcquisitionPages, ResistorTesterPageAndPanel) {
    DeviceContext* dev = Make(RTST_Create);
    HWND page = Open(RTST_ParamPageProc, dev, 350, 180);
    EXPECT_EQ(Text(page, RTST_NOMINALS).substr(0, 8), L"1R, 2R2,");
    SetDlgItemTextW(page, RTST_NOMINALS, L"1k, 2k2");
    // The typed list reaches the device with this message, stored as wide text in the parameter's
    // blob.
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RTST_NOMINALS].val.blob.data), L"1k, 2k2");
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "acquisition_rtst_page"));
    // Only the second nominal is set. The panel writes 2200 as "2k2", with the letter in place of
    // the decimal point, and shows dashes for the first, which has no value yet.
    dev->params[RTST_NOMINAL_A + 1].val.d = 2200;
    HWND panel = Open(RTST_PanelProc, dev, 370, 200);
    EXPECT_EQ(Text(panel, RTST_NOMINAL_A + 1), L"2k2");
    EXPECT_EQ(Text(panel, RTST_NOMINAL_A), L"---");
    // The focused output edit's caret blinks: a picture may catch it on or off.
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "acquisition_rtst_panel", {.badFraction = 0.0005}));
}
