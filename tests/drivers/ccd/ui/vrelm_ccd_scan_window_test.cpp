// The VRELM-CCD scan viewer over a spectrum and peak the test stores as the
// measurement would: where the four CCD-index labels stand and how they are
// aligned at the right end and at the top, labels switched off, the peak's
// label turned in the last tenth of the range, the "Error" watermark after a
// failed read, its picture, the panel showing it, and an export that
// cannot be written told.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/ccd/ui/vrelm_ccd_scan_window.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/common/drv_stream.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/picture_export.h"
#include "support/reference_image.h"
#include "scan_graph_probe.h"
#include <QWidget>

namespace {

class VrelmCcdViewer : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        static const int registered = VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_GRAPH);
        (void)registered;
        Create(VRELMCCD_Create);
        // A base of 1000 with a peak of 64000 at pixel 240, as the
        // measurement stores a spectrum and its peak.
        VrelmCcdScan* scan = VRELMCCD_Scan(dev.get());
        ASSERT_NE(scan, nullptr);
        for (int i = 0; i < 256; ++i) {
            scan->x[i] = i;
            scan->y[i] = std::round(1000 + 63000 * std::exp(-std::pow((i - 240) / 5.0, 2)));
        }
        dev->params[VRELMCCD_P_SCANSIZE].val.u = 256;
        VrelmCcdPeak* p = VRELMCCD_Peak(dev.get());
        *p = VrelmCcdPeak{1, 240, 240.0, 32500, 63000, 230, 250, 230, 250, 1000, 1000};
        dev->params[VRELMCCD_P_SHOW_TEXT].val.u = 3;
        dev->params[VRELMCCD_P_INDEX_A].val.u = 300;
        dev->params[VRELMCCD_P_INDEX_A + 1].val.u = 240;
        window_ = VRELMCCD_CreateScanWindow(dev.get(), nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // The window before its device.
        if (IsWindow(window_)) DestroyWindow(window_);
        PanelFixture::TearDown();
    }
    GraphTextInfo Text(int index) {
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN | VSLGT_OFFSET;
        static wchar_t buffer[128];
        t.data.text = buffer;
        t.data.length = 128;
        SendMessageW(GetDlgItem(window_, 11), VSLM_GRAPH_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&t));
        return t;
    }
};

TEST_F(VrelmCcdViewer, LabelsStandAtTheirPixelsAndTurnAtTheEdges) {
    EXPECT_FALSE(IsWindowVisible(window_));
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_SCANDATA, 0);
    const GraphTextInfo a = Text(0);
    EXPECT_EQ(a.visible, 1);
    EXPECT_EQ(a.data.x, 255) << "an index beyond the spectrum stands at its last pixel";
    EXPECT_EQ(a.align, 2);
    EXPECT_EQ(a.xOffset, -15);
    EXPECT_EQ(a.yOffset, 15);
    EXPECT_EQ(std::wstring(a.data.text), L"255; 1008.00") << "the value at pixel 255";
    const GraphTextInfo b = Text(1);
    EXPECT_EQ(b.data.y, 64000);
    EXPECT_EQ(b.align, 0 + 6) << "a value above 52428 turns the label downwards";
    EXPECT_EQ(b.yOffset, -15);
    const GraphTextInfo c = Text(2);
    EXPECT_EQ(c.align, 0);
    EXPECT_EQ(std::wstring(c.data.text), L"130; 1000.00");
    const GraphTextInfo peak = Text(5);
    EXPECT_EQ(peak.visible, 1);
    EXPECT_EQ(peak.align, 3) << "(255 - 240) / 255 lies in the last tenth";
    EXPECT_EQ(std::wstring(peak.data.text), L"P[240.0000; 63000.0]");
    EXPECT_EQ(Text(4).visible, 0) << "no watermark after a good read";

    dev->params[VRELMCCD_P_SHOW_TEXT].val.u = 0;
    dev->params[VRELMCCD_P_SCANDATA].status = 1460;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_SCANDATA, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Text(k).visible, 0) << k;
    EXPECT_EQ(Text(4).visible, 1) << "the watermark over the last good spectrum";
    VRELMCCD_Peak(dev.get())->count = 0;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_SCANDATA, 0);
    EXPECT_EQ(Text(5).visible, 0);
}

TEST_F(VrelmCcdViewer, PictureOfTheSpectrumWithItsPeak) {
    dev->params[VRELMCCD_P_SHOW_TEXT].val.u = 2;
    ShowWindow(window_, SW_SHOW);
    MoveWindow(window_, 0, 0, 800, 420, TRUE);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_vrelm_ccd_scan_window",
                                        {.perChannel = 24, .badFraction = 0.002}));
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_)) << "closing only hides it";
    // Below its least size the window does not go.
    ShowWindow(window_, SW_SHOW);
    MoveWindow(window_, 0, 0, 100, 100, TRUE);
    RECT r{};
    GetWindowRect(window_, &r);
    EXPECT_GE(r.right - r.left, 340);
    EXPECT_GE(r.bottom - r.top, 230);
}

TEST_F(VrelmCcdViewer, ExportsTheStoredSpectrumAsTextOrPicture) {
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_SCANDATA, 0);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vrelmccd_export_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int offered = -1;
    std::wstring proposed;
    ASSERT_TRUE(scanprobe::ExportTo(window_, (folder / "scan.txt").wstring(), 0, &offered, &proposed));
    EXPECT_NE(proposed.find(L"s06scan_ccd"), std::wstring::npos);
    std::ifstream in{folder / "scan.txt"};
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("Wavelength [nm]\tAbsorbance [mV]\terror\r\n0\t1000.000000000000\t", 0), 0u);
    // The picture, then the type it was saved as is offered first.
    ASSERT_TRUE(scanprobe::ExportTo(window_, (folder / "scan.emf").wstring(), 1, nullptr));
    EXPECT_GT(std::filesystem::file_size(folder / "scan.emf"), 0u);
    ASSERT_TRUE(scanprobe::ExportTo(window_, (folder / "again.txt").wstring(), 0, &offered));
    EXPECT_EQ(offered, 1);
    std::filesystem::remove_all(folder);
}

// The viewer writes its text through its own export, beside the family's.
TEST_F(VrelmCcdViewer, AnExportThatCannotBeWrittenIsTold) {
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_SCANDATA, 0);
    const auto save = [&] { SendMessageW(window_, WM_COMMAND, MOLA_SCAN_EXPORT, 0); };
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
}

}  // namespace
