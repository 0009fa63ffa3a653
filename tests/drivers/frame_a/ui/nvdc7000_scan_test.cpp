// The NVDC7000's diagnostic scan window under offscreen Qt: made hidden by
// the panel and shown by its button or the station's spectrum event, the
// point range it keeps in order, the scan and record buttons that follow
// the requests of the actions, the plotted packet, a recording started
// and stopped from it, and an export that cannot be written told.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvdc7000.h"
#include "foundation/bytes.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include "support/picture_export.h"
#include "support/reference_image.h"

namespace {

class NvdcScan : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);  // 0 when registered before
        dev.reset(DEV_Create(NVDC_Create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
        ADET_SetRecordFolder((tmp.wfile(L"") + L"/").c_str());
        // The recording's events, as the initiation makes them.
        S().recording.onEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        S().recording.idleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        panel = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 420, 420, NVDC_PanelProc,
                                         reinterpret_cast<LPARAM>(dev.get()));
        ASSERT_NE(panel, nullptr);
        wtest::SettleShown(panel, 20);
        scan = S().scanWindow;
        ASSERT_NE(scan, nullptr);
    }
    void TearDown() override {
        if (IsWindow(panel)) DestroyWindow(panel);
        ADET_StopRecording(&S().recording);
        CloseHandle(S().recording.onEvent);
        CloseHandle(S().recording.idleEvent);
        ADET_SetRecordFolder(nullptr);
        GuiTest::TearDown();
        dtest::StopDrivers();
        dev.reset();
    }
    AdetState& S() { return *ADET_State(dev.get()); }
    std::wstring Text(int id) {
        wchar_t text[128] = {};
        GetDlgItemTextW(scan, id, text, 128);
        return text;
    }
    void Spectrum(uint16_t first, uint16_t n) {
        std::string d(12 + 2 * n, '\0');
        auto* p = reinterpret_cast<uint8_t*>(d.data());
        StoreLE16(p + 4, first);
        StoreLE16(p + 6, n);
        for (unsigned k = 0; k < n; ++k) StoreLE16(p + 12 + 2 * k, static_cast<uint16_t>(20000 + 30 * k));
        ASSERT_EQ(ADET_DispatchPacket(dev.get(), 0, ADET_PKT_SPECTRUM, static_cast<uint16_t>(d.size()), p, 0), 0);
    }

    vtest::TempDir tmp;
    HWND panel = nullptr, scan = nullptr;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(NvdcScan, HiddenUntilAskedAndClosingHides) {
    EXPECT_FALSE(IsWindowVisible(scan));
    SendMessageW(panel, WM_COMMAND, ADET_DIAG_SCAN_BUTTON, 0);
    EXPECT_TRUE(IsWindowVisible(scan));
    SendMessageW(scan, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(scan));
    EXPECT_TRUE(IsWindow(scan));
    // The station's spectrum event goes through the panel's button.
    EXPECT_EQ(ADET_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    EXPECT_TRUE(IsWindowVisible(scan));
    EXPECT_EQ(SendMessageW(scan, WM_USER + 100, 0, 0), 1);
    DestroyWindow(panel);
    EXPECT_EQ(S().scanWindow, nullptr);
}

TEST_F(NvdcScan, RangeKeepsItsOrder) {
    EXPECT_EQ(Text(39), L"0");
    EXPECT_EQ(Text(40), L"1023");
    SetDlgItemTextW(scan, 39, L"900");
    SetDlgItemTextW(scan, 40, L"100");
    SendMessageW(scan, WM_COMMAND, MAKEWPARAM(40, EN_KILLFOCUS), 0);
    EXPECT_EQ(Text(40), L"900");
    EXPECT_EQ(dev->params[NVDC_SCAN_RANGE].val.u, DPK_RANGE_MAKE(900, 900));
    SetDlgItemTextW(scan, 40, L"5000");
    SendMessageW(scan, WM_COMMAND, MAKEWPARAM(40, EN_KILLFOCUS), 0);
    EXPECT_EQ(dev->params[NVDC_SCAN_RANGE].val.u, DPK_RANGE_MAKE(900, 1023));
}

TEST_F(NvdcScan, ButtonsFollowTheActionsRequests) {
    EXPECT_EQ(Text(33), L"Run scanning");
    EXPECT_EQ(Text(45), L"Run recording");
    // "Start scan rec." while the window is hidden: scanning and a new file.
    ASSERT_EQ(dev->ops.OpAction(dev.get(), ADET_ACT_SCAN_START), 0);
    wtest::Settle(20);
    EXPECT_EQ(Text(33), L"Stop scanning");
    EXPECT_EQ(Text(45), L"Stop recording");
    ASSERT_EQ(S().recording.active, 1);
    const std::filesystem::path file(S().recording.fileName);
    EXPECT_EQ(file.extension(), ".asc");
    S().scanActive = 1;  // as the module's answer would set it
    Spectrum(200, 64);
    Spectrum(264, 64);
    EXPECT_EQ(S().recording.written, 2u);
    // "Stop scan rec." stops both.
    ASSERT_EQ(dev->ops.OpAction(dev.get(), ADET_ACT_SCAN_STOP), 0);
    wtest::Settle(20);
    EXPECT_EQ(Text(33), L"Run scanning");
    EXPECT_EQ(Text(45), L"Run recording");
    EXPECT_EQ(S().recording.active, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(NvdcScan, PlotsTheLastPacket) {
    SetWindowPos(scan, nullptr, 0, 0, 520, 360, SWP_NOZORDER | SWP_SHOWWINDOW);
    SendMessageW(scan, WM_COMMAND, 33, 0);  // scanning: the timer plots
    Spectrum(0, 64);
    Spectrum(64, 64);
    SendMessageW(scan, SCANWM_PLOT, 0, 0);
    wtest::Settle(30);
    HWND graph = GetDlgItem(scan, 11);
    GraphPlotInfo plot{};
    plot.mask = VSLGP_DATA;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&plot));
    EXPECT_EQ(plot.data.count, 64u);
    ASSERT_NE(plot.data.x, nullptr);
    EXPECT_DOUBLE_EQ(plot.data.x[0], 64.0);
    EXPECT_DOUBLE_EQ(plot.data.y[0], 20000.0);
    SendMessageW(scan, WM_COMMAND, 35, 0);  // "YScale"
    wtest::Settle(30);
    GraphAxisInfo axis{};
    axis.mask = VSLGA_MIN | VSLGA_MAX;
    SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
    EXPECT_DOUBLE_EQ(axis.min, 64.0);
    EXPECT_DOUBLE_EQ(axis.max, 127.0);
    EXPECT_TRUE(vtest::MatchesReference(W(scan)->grab().toImage(), "nvdc7000_scan"));
}

TEST_F(NvdcScan, AnExportThatCannotBeWrittenIsTold) {
    Spectrum(0, 50);
    SendMessageW(panel, WM_COMMAND, ADET_DIAG_SCAN_BUTTON, 0);
    const auto save = [&] { SendMessageW(scan, WM_COMMAND, 36, 0); };  // "Export"
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
}
