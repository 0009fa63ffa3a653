// The MOLA detectors' scan window under offscreen Qt on a simulated
// detector: made hidden, its axes and texts, a scan asked for with the
// button and shown with its flagged points, labels and MIN/MAX, a failed
// scan marked "Error", the typed range written to the detector, repeated
// scans recorded, and the scan exported as text and as a metafile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_log.h"
#include "devices/device_params.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_record.h"
#include "drivers/ccd/ui/mola_scan_window.h"
#include "drivers/common/drv_describe.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "sim/ccd/ccd_sim.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include <QTest>
#include <QWidget>
#include "support/reference_image.h"
#include "scan_graph_probe.h"

namespace {

constexpr int kBandWidth = 6, kShowTextBy = 62, kShowGridsBy = 63, kAvailableRange = 80, kScanData = 98,
              kRecordFormat = 131;

class MolaScanWindow : public wtest::GuiTest {
protected:
    static constexpr int kComPort = 3;
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
        COM_Startup();
        sim_ = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
        sim_->Set("model", 2);
        // A straight absorbance rise: 0 mAU at 200 nm, 1000 mAU at 400 nm.
        sim_->SetShape(vsim::ccd::Shape::Absorbance, [](double x) { return (x - 200) * 5; });
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_ = DEV_Create(MOLA_Create);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        ASSERT_EQ(DEV_Open(dev_), 0);
        static const wchar_t kId[] = L"MOLA18\0DAD400-4\0" L"1.60\0" L"0042\0";
        std::memcpy(dev_->id, kId, sizeof kId);
        mp_ = MOLA_Private(dev_);
        mp_->firmware = 0x160;
        mp_->samplePeriod = 1000;
        dev_->params[MOLA_P_MODEL].val.u = 2;  // DAD400-4
        dev_->params[MOLA_P_BASE_MODEL].val.u = 1;
        dev_->params[kAvailableRange].val.u = DPK_RANGE_MAKE(200, 400);
        dev_->params[MOLA_P_SCAN_RANGE].val.u = DPK_RANGE_MAKE(200, 400);
        for (int c = 0; c < 4; ++c) dev_->params[2 + c].val.d = 230 + 50 * c + (c == 3 ? 10 : 0);  // 230 .. 390 nm
        for (int c = 0; c < 4; ++c) dev_->params[MOLA_P_INTENSITY + c].val.d = 80 + c;
        MOLA_RecCreateEvents(&mp_->recording);
        settings_.reset(new ProgramSettings());
        std::wcscpy(settings_->Data, tmp_.wpath().c_str());
        oldSettings_ = SET_SetCurrent(settings_.get());
        // Recordings go to the log folder; the test's own, not the folder the tests run in.
        DEV_SetLogDir(tmp_.wpath().c_str());
        scan_ = MOLA_CreateScanWindow(dev_, nullptr);
        ASSERT_NE(scan_, nullptr);
        graph_ = GetDlgItem(scan_, MOLA_SCAN_GRAPH);
    }
    void TearDown() override {
        DEV_SetLogDir(L"");
        if (IsWindow(scan_)) DestroyWindow(scan_);
        dtest::StopDrivers();
        if (dev_) {
            DEV_Close(dev_);
            MOLA_RecStopIfActive(dev_);
            MOLA_RecCloseEvents(&mp_->recording);
            DEV_Free(dev_);
        }
        if (sim_) sim_->Stop();
        COM_Shutdown();
        SET_SetCurrent(oldSettings_);
        GuiTest::TearDown();
    }
    void Click(int id) {
        QWidget* b = W(GetDlgItem(scan_, id));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->width() / 2, b->height() / 2));
        // The button's command arrives through the message queue.
        wtest::Settle(30);
    }
    std::wstring Text(int id) {
        wchar_t text[160] = {};
        GetDlgItemTextW(scan_, id, text, 160);
        return text;
    }
    size_t Sent(const std::string& command) {
        size_t n = 0;
        for (const std::string& c : sim_->Commands()) n += c.rfind(command, 0) == 0;
        return n;
    }
    GraphPlotData Plot(int index) { return scanprobe::Plot(graph_, index); }
    scanprobe::Label TextObject(int index) { return scanprobe::TextObject(graph_, index); }
    std::pair<double, double> Axis(int axis) { return scanprobe::Axis(graph_, axis); }
    // A scan asked for with the button and shown.
    void ScanOnce() {
        const size_t before = Sent("#SAr") + Sent("#SIr");
        Click(MOLA_SCAN_MAKE);
        ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#SAr") + Sent("#SIr") > before; }, 5000));
        wtest::Settle(80);
    }
    void ExportTo(const std::wstring& path, int type, int* offered) {
        EXPECT_TRUE(scanprobe::ExportTo(scan_, path, type, offered));
    }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::ccd::CcdSim> sim_;
    DeviceContext* dev_ = nullptr;
    MolaPrivate* mp_ = nullptr;
    HWND scan_ = nullptr, graph_ = nullptr;
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* oldSettings_ = nullptr;
};

TEST_F(MolaScanWindow, MadeHiddenWithTheDevicesValues) {
    EXPECT_FALSE(IsWindowVisible(scan_));
    EXPECT_EQ(mp_->scanWindow, scan_);
    wchar_t title[80] = {};
    GetWindowTextW(scan_, title, 80);
    EXPECT_STREQ(title, L"Scanning... (SN 0042)");
    EXPECT_EQ(Text(MOLA_SCAN_MIN), L"200");
    EXPECT_EQ(Text(MOLA_SCAN_MAX), L"400");
    EXPECT_EQ(Text(MOLA_SCAN_BAND), L"8");
    EXPECT_EQ(Text(MOLA_SCAN_RUN), L"Run scanning");
    EXPECT_EQ(Text(MOLA_SCAN_RANGE_GROUP), L"Scan range [nm]");
    // "YFull" of an absorbance window on a DAD400 model.
    EXPECT_EQ(Axis(VSLG_AXIS_X), std::make_pair(200.0, 400.0));
    EXPECT_EQ(Axis(VSLG_AXIS_Y), std::make_pair(-100.0, 1200.0));
    // Closing hides; the window stays.
    ShowWindow(scan_, SW_SHOW);
    SendMessageW(scan_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(scan_));
    EXPECT_TRUE(IsWindow(scan_));
    // Without a scan window the scanning action has nowhere to go.
    DestroyWindow(scan_);
    EXPECT_EQ(mp_->scanWindow, nullptr);
    EXPECT_EQ(MOLA_PostScanCommand(dev_, 1), 6);
}

TEST_F(MolaScanWindow, AScanShowsItsCurveMarksAndLabels) {
    sim_->Set("point_flag", 2);
    SetWindowPos(scan_, nullptr, 0, 0, 820, 460, SWP_NOZORDER | SWP_SHOWWINDOW);
    ScanOnce();
    const ScanView& v = mp_->scanView;
    ASSERT_EQ(v.count, 201);
    const GraphPlotData curve = Plot(v.plotScan);
    ASSERT_EQ(curve.count, 201u);
    EXPECT_EQ(curve.x, mp_->scanX);  // the driver's buffer, not a copy
    EXPECT_DOUBLE_EQ(curve.y[100], 500.0);
    EXPECT_EQ(Plot(v.plotFlag[0]).count, 0u);
    EXPECT_EQ(Plot(v.plotFlag[1]).count, 201u);
    EXPECT_EQ(Plot(v.plotFlag[2]).count, 0u);
    // "Value" labels at the channels' wavelengths; the one at 390 nm (over
    // 95 % of 400 nm) stands left of its point.
    const scanprobe::Label a = TextObject(v.textChannel[0]);
    EXPECT_TRUE(a.visible);
    EXPECT_EQ(a.text, L"150.00");
    EXPECT_EQ(a.x, 230);
    EXPECT_EQ(a.align, 0);
    const scanprobe::Label d = TextObject(v.textChannel[3]);
    EXPECT_EQ(d.text, L"950.00");
    EXPECT_EQ(d.align, 2);
    EXPECT_EQ(d.xOffset, -15);
    EXPECT_FALSE(TextObject(v.textError).visible);
    // "Both" texts and both grids, chosen in the lists.
    SendDlgItemMessageW(scan_, MOLA_SCAN_TEXTS_BY, CB_SETCURSEL, 3, 0);
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(MOLA_SCAN_TEXTS_BY, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(scan_, MOLA_SCAN_TEXTS_BY)));
    SendDlgItemMessageW(scan_, MOLA_SCAN_GRIDS_BY, CB_SETCURSEL, 3, 0);
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(MOLA_SCAN_GRIDS_BY, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(scan_, MOLA_SCAN_GRIDS_BY)));
    EXPECT_EQ(dev_->params[kShowTextBy].val.u, 3u);
    EXPECT_EQ(dev_->params[kShowGridsBy].val.u, 3u);
    EXPECT_EQ(TextObject(v.textChannel[1]).text, L"280; 400.00");
    for (int grid : {VSLP_GRAPH_XGRID, VSLP_GRAPH_YGRID}) {
        int32_t on = 0;
        SendMessageW(graph_, VSLM_GETPROP, WPARAM(grid), reinterpret_cast<LPARAM>(&on));
        EXPECT_EQ(on, 1);
    }
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(scan_)->grab().toImage(), "ccd_mola_scan_window",
                                        {.perChannel = 24, .badFraction = 0.002}));

    // The intensity kind: the absorbance scan disappears, the labels show the
    // channels' current intensities, the axes follow.
    SendDlgItemMessageW(scan_, MOLA_SCAN_KIND, CB_SETCURSEL, 1, 0);
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(MOLA_SCAN_KIND, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(scan_, MOLA_SCAN_KIND)));
    EXPECT_EQ(Plot(v.plotScan).count, 0u);
    EXPECT_EQ(TextObject(v.textChannel[0]).text, L"230; 80.00");
    EXPECT_EQ(Axis(VSLG_AXIS_Y), std::make_pair(-10.0, 120.0));
    ScanOnce();
    EXPECT_EQ(Sent("#SIr"), 1u);
    EXPECT_EQ(mp_->scanKind, 1);
    EXPECT_EQ(Plot(v.plotScan).count, 201u);
}

TEST_F(MolaScanWindow, AFailedScanShowsErrorUntilOneSucceeds) {
    ScanOnce();
    const ScanView& v = mp_->scanView;
    ASSERT_EQ(v.count, 201);
    sim_->SetFault("#SAr", vsim::DollarFault::Refused());
    ScanOnce();
    EXPECT_EQ(dev_->params[kScanData].status, 1u);
    EXPECT_TRUE(TextObject(v.textError).visible);
    EXPECT_EQ(Plot(v.plotScan).count, 201u);  // the previous points stay
    sim_->ClearFaults();
    ScanOnce();
    EXPECT_FALSE(TextObject(v.textError).visible);
}

TEST_F(MolaScanWindow, TypedRangesAndBandWidthReachTheDetector) {
    ShowWindow(scan_, SW_SHOW);
    // Minimum typed equal to the maximum below the limit: the maximum moves.
    SetDlgItemTextW(scan_, MOLA_SCAN_MIN, L"300");
    SetDlgItemTextW(scan_, MOLA_SCAN_MAX, L"300");
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(MOLA_SCAN_MIN, EN_KILLFOCUS), 0);
    EXPECT_EQ(Text(MOLA_SCAN_MAX), L"301");
    ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#WSr") == 1; }, 5000));
    wtest::Settle(50);
    EXPECT_EQ(Sent("#WSwX300Y301"), 1u);
    EXPECT_EQ(dev_->params[MOLA_P_SCAN_RANGE].val.u, DPK_RANGE_MAKE(300, 301));
    // The same pair again: nothing written.
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(MOLA_SCAN_MAX, EN_KILLFOCUS), 0);
    wtest::Settle(100);
    EXPECT_EQ(Sent("#WSw"), 1u);
    // The band width: written, then read back with the available range.
    SetDlgItemTextW(scan_, MOLA_SCAN_BAND, L"6");
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(MOLA_SCAN_BAND, EN_KILLFOCUS), 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#WRr") == 1; }, 5000));
    wtest::Settle(50);
    EXPECT_EQ(Sent("#BWw06"), 1u);
    EXPECT_EQ(Sent("#BWr"), 1u);
    EXPECT_EQ(dev_->params[kBandWidth].val.u, 6u);
    EXPECT_NE(Text(MOLA_SCAN_AVAILABLE).find(L"200 - 400"), std::wstring::npos);
}

TEST_F(MolaScanWindow, RepeatedScansAreRecordedUntilScanningStops) {
    dev_->params[kRecordFormat].val.u = 1;  // CSV
    ShowWindow(scan_, SW_SHOW);
    SendMessageW(scan_, SCANM_RUN, 0, 1);
    EXPECT_EQ(Text(MOLA_SCAN_RUN), L"Stop scanning");
    EXPECT_EQ(mp_->scanView.continuous, 1);
    ASSERT_TRUE(wtest::RunUntil([&] { return mp_->recording.rows >= 3; }, 10000));
    const std::wstring file = mp_->recording.fileName;
    wchar_t status[64] = {};
    SendDlgItemMessageW(scan_, MOLA_SCAN_STATUS, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(status));
    EXPECT_EQ(std::wstring(status).rfind(L"Record ", 0), 0u);
    // Paused runs neither append nor stop.
    mp_->runPaused = 1;
    const uint32_t rows = mp_->recording.rows;
    const size_t scans = Sent("#SAr");
    ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#SAr") >= scans + 2; }, 10000));
    wtest::Settle(50);
    EXPECT_EQ(mp_->recording.rows, rows);
    mp_->runPaused = 0;
    // Off: the button, no more scans, the file closed.
    Click(MOLA_SCAN_RUN);
    EXPECT_EQ(Text(MOLA_SCAN_RUN), L"Run scanning");
    EXPECT_EQ(mp_->recording.active, 0);
    wtest::Settle(100);
    const size_t after = Sent("#SAr");
    wtest::Settle(int(MOLA_SpectrumPeriodMs(dev_)) * 2 + 100);
    EXPECT_EQ(Sent("#SAr"), after);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(file)));
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(file)), 0u);
    // The same request again changes nothing.
    SendMessageW(scan_, SCANM_RUN, 0, 0);
    EXPECT_EQ(mp_->scanView.continuous, 0);
}

TEST_F(MolaScanWindow, ExportsTheScanAsTextOrMetafile) {
    sim_->Set("point_flag", 1);
    SetWindowPos(scan_, nullptr, 0, 0, 820, 460, SWP_NOZORDER | SWP_SHOWWINDOW);
    ScanOnce();
    int offered = -1;
    ExportTo(tmp_.wfile(L"scan.txt"), 0, &offered);
    EXPECT_EQ(offered, 0);
    const std::string text = vtest::ReadFileBytes(tmp_.file("scan.txt"));
    EXPECT_EQ(text.rfind("Wavelength [nm]\tAbsorbance [mV]\terror\r\n200\t0.000000000000\t1\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n400\t1000.000000000000\t1\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 202);

    ExportTo(tmp_.wfile(L"scan.emf"), 1, &offered);
    EXPECT_EQ(offered, 0);
    const std::string emf = vtest::ReadFileBytes(tmp_.file("scan.emf"));
    if (emf.empty()) GTEST_SKIP() << "unavailable here: no metafiles in this build";
    ASSERT_GT(emf.size(), 88u);
    EXPECT_EQ(emf.substr(40, 4), " EMF");
    // The picture carries the MIN/MAX text of the paint hook.
    const std::u16string minmax = u"MIN: 0.00, MAX: 1000.00";
    const std::string wide(reinterpret_cast<const char*>(minmax.data()), minmax.size() * 2);
    EXPECT_NE(emf.find(wide), std::string::npos);
    // The next export offers the metafile again.
    ExportTo(tmp_.wfile(L"again.txt"), 0, &offered);
    EXPECT_EQ(offered, 1);
}

}  // namespace
