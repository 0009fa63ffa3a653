// The NVDR7000's "Parameters" page, on-line panel and diagnostic scan window
// under offscreen Qt: the page as drawn with its LED current, the panel with
// the purge switch that follows the status flags, the signals with their
// module codes, and the scan window over the module's 4096 points.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvdr7000.h"
#include "foundation/bytes.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/frame_a/ui/module_page_fixture.h"
#include "support/reference_image.h"

namespace {

class NvdrPages : public frameaui::ModulePageTest {
protected:
    void SetUp() override { Make(NVDR_Create); }
    AdetState& S() { return *ADET_State(dev.get()); }
};

}  // namespace

TEST_F(NvdrPages, PageShowsTheDetectorsRecords) {
    HWND page = Open(NVDR_ParamPageProc, 440, 470);
    for (int id : std::initializer_list<int>{NVDR_MODEL, NVDR_RATE, NVDR_LED_CURRENT, NVDR_AUTOZERO_INJ,
                                             NVDR_BRIGHTNESS, NVDR_LEAKAGE2, NVDR_CFG_DOUT, ADET_ACT_DIN2,
                                             NVDR_SCAN_RANGE, ADET_RECORD_FORMAT, ADET_USER_SPEC})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, NVDR_PURGE), nullptr);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_TRUE(Enabled(page, ADET_DIG_OUT));
    EXPECT_FALSE(Enabled(page, NVDR_THRESHOLD1));
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvdr7000_page"));
}

TEST_F(NvdrPages, PanelShowsPurgeStatesAndSignalCodes) {
    HWND panel = Open(NVDR_PanelProc, 420, 440);
    EXPECT_EQ(S().panel, panel);
    for (int id : std::initializer_list<int>{NVDR_RATE, NVDR_PURGE, ADET_DIG_OUT, ADET_STATUS, NVDR_REF_INDEX,
                                             NVDR_LED_VOLTAGE, ADET_FREQ_CH, 5104, 5107, 5108, 5110})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    // The status packet's purge bit reaches the switch.
    std::string d(40, '\0');
    d[1] = 5;
    d[10] = 0;
    d[11] = 4;  // bit 10 of the flags
    ASSERT_EQ(ADET_OnStatusPacket(dev.get(), reinterpret_cast<const uint8_t*>(d.data()), 100), 0);
    SendMessageW(panel, DUIM_UPDATECONTROL, ADET_STATUS, 0);
    EXPECT_EQ(Text(panel, ADET_STATUS), L"Ready");
    EXPECT_EQ(dev->params[NVDR_PURGE].val.u, 1u);
    dev->params[NVDR_REF_INDEX].val.d = -12.25;
    S().sigStatus[0] = 0x0123;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVDR_REF_INDEX, 0);
    EXPECT_EQ(Text(panel, NVDR_REF_INDEX), L"-12.250 (0x123)");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvdr7000_panel"));
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5104, 5107, 5108, 5110}) EXPECT_TRUE(Enabled(panel, id)) << id;
    DestroyWindow(panel);
    EXPECT_EQ(S().panel, nullptr);
}

TEST_F(NvdrPages, ScanWindowCoversTheFullLine) {
    HWND panel = Open(NVDR_PanelProc, 420, 440);
    HWND scan = S().scanWindow;
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(IsWindowVisible(scan));
    EXPECT_EQ(ADET_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    wtest::Settle(10);
    EXPECT_TRUE(IsWindowVisible(scan));
    EXPECT_EQ(Text(scan, 40), L"4095");
    // A range past the line's end is cut to its last point.
    SetDlgItemTextW(scan, 39, L"4000");
    SetDlgItemTextW(scan, 40, L"5000");
    SendMessageW(scan, WM_COMMAND, MAKEWPARAM(40, EN_KILLFOCUS), reinterpret_cast<LPARAM>(GetDlgItem(scan, 40)));
    EXPECT_EQ(dev->params[NVDR_SCAN_RANGE].val.u, DPK_RANGE_MAKE(4000, 4095));
    // The last packet's points at the end of the line.
    std::string p(12 + 2 * 64, '\0');
    auto* b = reinterpret_cast<uint8_t*>(p.data());
    StoreLE16(b + 4, 4032);
    StoreLE16(b + 6, 64);
    for (unsigned k = 0; k < 64; ++k) StoreLE16(b + 12 + 2 * k, static_cast<uint16_t>(1000 + k));
    ASSERT_EQ(ADET_DispatchPacket(dev.get(), 0, ADET_PKT_SPECTRUM, static_cast<uint16_t>(p.size()), b, 0), 0);
    SendMessageW(scan, SCANWM_PLOT, 0, 0);
    wtest::Settle(10);
    GraphPlotInfo plot{};
    plot.mask = VSLGP_DATA;
    SendMessageW(GetDlgItem(scan, 11), VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&plot));
    EXPECT_EQ(plot.data.count, 64u);
    ASSERT_NE(plot.data.x, nullptr);
    EXPECT_DOUBLE_EQ(plot.data.x[63], 4095.0);
    DestroyWindow(panel);
}
