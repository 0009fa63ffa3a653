// The LUMA20's windows on the simulated detector. The "Parameters" page:
// the wavelengths beside the model once the unit is identified, the I/O
// line's output and threshold enabled by its function, and the user's own
// text read, edited in the modal dialog and written back padded, or refused
// while the link is in use. The on-line panel, with the request worker
// running: one or two channels, the absorbance with its overflow mark, the
// absorbance stream asked for while the unit measures, the stale status
// stream subscribed again, the autozero at a run's start, "Clear errors",
// and the output level kept while the line is an input.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "platform/gui/dialog_driver.h"
#include "platform/gui/winuser_ctl.h"
#include "drivers/hash/ui/hash_window_test.h"

namespace {

using hashui::Cmds;

constexpr int kWavelengthText = 5120;
constexpr int kClearErrors = 5104;
constexpr int kReport = 5101;
constexpr UINT kWavelengths = WM_USER + 80;

class Luma20WindowsTest : public hashui::WindowTest {
protected:
    void Select(int id, int index) {
        HWND list = GetDlgItem(window_, id);
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    }
    void OpenPage() {
        Open(LUMA20_ParamPageProc, 262, 206);
        SendMessageW(window_, DUIM_SHOWSETTINGS, 0, 0);
        SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    }
    LumaState& state() { return *LUMA20_State(dev_.get()); }
};

TEST_F(Luma20WindowsTest, PageShowsWavelengthsAndEnablesTheLine) {
    Start("LUMA20", LUMA20_Create, [](DeviceContext* d) { d->params[LUMA20_MODEL].val.u = 1; }, false);
    OpenPage();
    EXPECT_EQ(Text(kWavelengthText), L"") << "never identified";
    const wchar_t id[] = L"LUMA20FIX-2\0" L"3\0" L"136\0" L"2004711\0";
    std::wmemcpy(dev_->id, id, std::size(id));
    SendMessageW(window_, kWavelengths, 0, 0);
    EXPECT_EQ(Text(kWavelengthText), L"(254 nm, 280 nm)");
    Select(LUMA20_MODEL, 0);
    EXPECT_EQ(Text(kWavelengthText), L"(254 nm)");
    Select(LUMA20_MODEL, 1);
    struct Case {
        int config;
        bool output, threshold;
    } cases[] = {{6, true, false}, {10, false, true}, {9, false, true}, {11, false, false}, {1, false, false}};
    for (const Case& c : cases) {
        Select(LUMA20_UIO_CONFIG, c.config);
        EXPECT_EQ(Enabled(LUMA20_DIGITAL_OUT), c.output) << c.config;
        EXPECT_EQ(Enabled(LUMA20_THRESHOLD), c.threshold) << c.config;
    }
    for (int i : {LUMA20_SAMPLE_RATE, LUMA20_DIN_ACTION, LUMA20_BRIGHTNESS, LUMA20_GRAPH_TIME, LUMA20_USER_SPEC})
        EXPECT_TRUE(Has(i)) << i;
    EXPECT_TRUE(Matches("hash_luma20_parameters_page"));
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(LUMA20_MODEL));
    EXPECT_FALSE(Enabled(LUMA20_USER_SPEC));
}

TEST_F(Luma20WindowsTest, UserTextIsWrittenPaddedInCalibrationMode) {
    Start("LUMA20", LUMA20_Create, {}, false);
    OpenPage();
    std::wstring shown;
    dtest::Drive([&] {
        HWND dlg = GetActiveWindow();
        if (!dlg || !GetDlgItem(dlg, 11)) return false;
        wchar_t text[64] = {};
        GetDlgItemTextW(dlg, 11, text, 64);
        shown = text;
        SendDlgItemMessageW(dlg, 11, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abc"));
        SendMessageW(dlg, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
        return true;
    });
    EXPECT_EQ(LUMA20_SetupUserSpec(window_, dev_.get()), 0);
    EXPECT_EQ(shown, L"Prep line");
    const Cmds cmds = sim_->Commands();
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(Cmds(cmds.end() - 4, cmds.end()), (Cmds{"#USr", "#MCwT", "#USwabc             ", "#MCwF"}));
    EXPECT_EQ(sim_->Text("user"), "abc             ");
    EXPECT_FALSE(COM_IsOpen(&dev_->link)) << "closed again";
    // In use: the button says so and sends nothing.
    ASSERT_EQ(dev_->ops.OpOpen(dev_.get()), 0);
    const size_t before = sim_->CommandCount();
    HWND button = GetDlgItem(window_, LUMA20_USER_SPEC);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(LUMA20_USER_SPEC, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().text, L"Communication error!");
    EXPECT_EQ(sim_->CommandCount(), before);
}

TEST_F(Luma20WindowsTest, PanelOneChannelWithMarksAndStreams) {
    Start("LUMA20-1", LUMA20_Create, [](DeviceContext* d) { d->params[LUMA20_MODEL].val.u = 0; }, true);
    Open(LUMA20_PanelProc, 274, 170);
    EXPECT_TRUE(Has(LUMA20_ABS_A));
    EXPECT_FALSE(Has(LUMA20_ABS_B)) << "channel A only";
    EXPECT_FALSE(Has(LUMA20_WL_B));
    EXPECT_EQ(state().panelWindow, window_);
    // The absorbance with its channel's mark.
    dev_->params[LUMA20_ABS_A].val.d = 12.345;
    state().absFlags = 1;
    SendMessageW(window_, DUIM_UPDATECONTROL, LUMA20_ABS_A, 0);
    EXPECT_EQ(Text(LUMA20_ABS_A), L"12.345 OVF");
    state().absFlags = 0;
    SendMessageW(window_, DUIM_UPDATECONTROL, LUMA20_ABS_A, 0);
    EXPECT_EQ(Text(LUMA20_ABS_A), L"12.345");
    // Measuring, the absorbance stream off, status fresh: asked for on every tick.
    dev_->panelTicks = 1;
    dev_->params[LUMA20_STATUS].val.u = 2;
    state().statusBytes = 0;
    state().statusTime = CLK_NowMs();
    EXPECT_EQ(Ticks(1, 1), Cmds{"#MSwS1A1I0"});
    state().statusTime = CLK_NowMs();
    EXPECT_EQ(Ticks(1, 1), Cmds{"#MSwS1A1I0"});
    state().statusBytes = 0x100;  // running
    state().statusTime = CLK_NowMs();
    EXPECT_EQ(Ticks(1, 0), Cmds{});
    // No status block for 2.5 s: the status stream again.
    state().statusTime = CLK_NowMs() - 3000;
    EXPECT_EQ(Ticks(1, 1), Cmds{"#MSwS1A0I0"});
    EXPECT_EQ(Text(LUMA20_STATUS), L"Meas. mode");
    // The flags in hex.
    dev_->params[LUMA20_FLAGS].val.u = 0x13;
    SendMessageW(window_, DUIM_UPDATECONTROL, LUMA20_STATUS, 0);
    EXPECT_EQ(Text(LUMA20_FLAGS), L"0x0013");
}

TEST_F(Luma20WindowsTest, PanelTwoChannelsRunStartAndButtons) {
    Start("LUMA20", LUMA20_Create,
          [](DeviceContext* d) {
              d->params[LUMA20_MODEL].val.u = 1;
              d->params[LUMA20_AZ_INJECTION].val.u = 1;
              d->params[LUMA20_UIO_CONFIG].val.u = 1;
          },
          true);
    sim_->Set("lamp", 2);
    Open(LUMA20_PanelProc, 274, 198);
    for (int i : {int{LUMA20_WL_B}, int{LUMA20_ABS_B}, int{LUMA20_INT_BR}, int{LUMA20_INT_BM}, kClearErrors, DUI_OPSET_ID})
        EXPECT_TRUE(Has(i)) << i;
    dev_->params[LUMA20_ABS_A].val.d = 1.5;
    dev_->params[LUMA20_ABS_B].val.d = -0.25;
    state().absFlags = 3 << 2;
    SendMessageW(window_, DUIM_UPDATECONTROL, LUMA20_ABS_A, 0);
    EXPECT_EQ(Text(LUMA20_ABS_B), L"-0.250 ADC");
    EXPECT_EQ(Text(LUMA20_ERRORS), L"None");
    EXPECT_EQ(Text(LUMA20_FLAGS), L"0x0000");
    EXPECT_TRUE(Matches("hash_luma20_panel"));
    // A run's start: the autozero first, then the device time.
    sim_->WaitIdle(200);
    const size_t n = sim_->CommandCount();
    SendMessageW(window_, OCM_RUNSTARTED, 0, 0);
    wtest::RunUntil([&] { return sim_->CommandCount() >= n + 2; }, 4000);
    const Cmds all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(n), all.end()), (Cmds{"#ZRw", "#RTr"}));
    // "Clear errors" through the worker, once the panel is enabled.
    EXPECT_TRUE(Enabled(0 + 5102)) << "decoding needs no unit";
    EXPECT_FALSE(Enabled(kClearErrors));
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    const size_t m = sim_->CommandCount();
    Click(window_, kClearErrors);
    wtest::RunUntil([&] { return sim_->CommandCount() >= m + 1; }, 4000);
    EXPECT_EQ(sim_->Commands().back(), "#BEw");
    // The line is an input: a new output level is not written.
    const size_t k = sim_->CommandCount();
    HWND edit = GetDlgItem(window_, LUMA20_DIGITAL_OUT);
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, L"1");
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(LUMA20_DIGITAL_OUT, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
    wtest::Settle(200);
    EXPECT_EQ(sim_->CommandCount(), k);
}

// The device report window the panel makes hidden: shown by its button,
// refreshed by one whole read on the unit, its document with the unit's
// six-byte error set decoded.
TEST_F(Luma20WindowsTest, ReportWindowReadsTheWholeReport) {
    Start("LUMA20", LUMA20_Create, [](DeviceContext* d) { d->params[LUMA20_MODEL].val.u = 1; }, true);
    sim_->Set("errors", 8);
    Open(LUMA20_PanelProc, 274, 198);
    HWND report = LUMA20_PanelReportWindow(window_);
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(IsWindowVisible(report));
    auto text = [&] {
        wchar_t shown[4096] = {};
        GetDlgItemTextW(report, 20, shown, 4096);
        return std::wstring(shown);
    };
    EXPECT_EQ(text(), L"") << "no list before initiation";
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    Click(window_, kReport);
    EXPECT_TRUE(IsWindowVisible(report));
    ItemList* list = LST_Create(LUMA20_StoredRecordProc);
    state().storedRecords = list;
    SendMessageW(report, RPTM_REFRESH, 0, 0);
    EXPECT_TRUE(wtest::RunUntil([&] { return text().find(L"Decode actual errors") != std::wstring::npos; }, 4000));
    EXPECT_NE(text().find(L"LUMA20FIX-2"), std::wstring::npos);
    EXPECT_NE(text().find(L"   080000000000"), std::wstring::npos) << "twelve hex characters of errors";
    EXPECT_EQ(sim_->Commands().back(), "#ZIv");
    SendMessageW(report, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(report));
    Close();
    LST_Destroy(list);
}

}  // namespace
