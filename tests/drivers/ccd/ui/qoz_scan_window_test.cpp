// The QOZ detector's scan window under offscreen Qt on the simulated
// detector with the request worker running: opened by the panel's button
// and the show-spectrum event, a scan asked for and shown with its axes,
// flagged points, labels and MIN/MAX text, repeated scans that pause while
// the window is hidden, the typed range and band width, and the export as
// text (bytes) and as a metafile (read back), or told when the file
// cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "drivers/common/drv_stream.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "sim/ccd/ccd_sim.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/picture_export.h"
#include "support/reference_image.h"
#include "scan_graph_probe.h"
#include <QApplication>

namespace {

class QozScanWindow : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
        settings_ = std::make_unique<ProgramSettings>();
        std::wcscpy(settings_->Data, tmp_.wpath().c_str());
        oldSettings_ = SET_SetCurrent(settings_.get());
    }
    void TearDown() override {
        dtest::StopDrivers();
        if (IsWindow(scan_)) DestroyWindow(scan_);
        PanelFixture::TearDown();
        SET_SetCurrent(oldSettings_);
    }
    // A QOZ detector of the model, scanning 200..400 nm: a straight rise
    // from 0 mAU at 200 nm to 1000 mAU at 400 nm.
    void Start(uint32_t model, int flag = 0) {
        auto unit = std::make_unique<vsim::ccd::CcdSim>("QOZ");
        unit->Set("model", model);
        unit->Set("scan_from", 200);
        unit->Set("scan_to", 400);
        unit->Set("point_flag", flag);
        unit->SetShape(vsim::ccd::Shape::Absorbance, [](double x) { return (x - 200) * 5; });
        sim_ = StartOn(std::move(unit), QOZ_Create, [model](DeviceContext* d) {
            d->params[QOZ_P_MODEL].val.u = model;
            QOZ_Validate(d, -1);
        });
        ASSERT_NE(sim_, nullptr);
        static const wchar_t kId[] = L"QOZDAD400-S\0" L"2.0\0" L"1.10\0" L"0042\0";
        std::memcpy(dev->id, kId, sizeof kId);
        dev->params[QOZ_P_SCAN_RANGE].val.u = DPK_RANGE_MAKE(200, 400);
        dev->params[QOZ_P_AVAILABLE_RANGE].val.u = DPK_RANGE_MAKE(190, 410);
        for (int c = 0; c < 4; ++c) dev->params[QOZ_P_WAVELENGTH + c].val.d = 230 + 50 * c + (c == 3 ? 10 : 0);
        for (int c = 0; c < 4; ++c) dev->params[QOZ_P_INTENSITY + c].val.d = 80 + c;
    }
    void Make() {
        scan_ = QOZ_CreateScanWindow(dev.get(), nullptr);
        ASSERT_NE(scan_, nullptr);
        graph_ = GetDlgItem(scan_, MOLA_SCAN_GRAPH);
        view_ = CCDD_ScanWindowView(scan_);
        ASSERT_NE(view_, nullptr);
    }
    void Command(int id, int code = BN_CLICKED) {
        SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(scan_, id)));
    }
    void Choose(int list, int item) {
        SendDlgItemMessageW(scan_, list, CB_SETCURSEL, item, 0);
        Command(list, CBN_SELCHANGE);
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
        Command(MOLA_SCAN_MAKE);
        ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#SAr") + Sent("#SIr") > before; }, 5000));
        ASSERT_TRUE(wtest::RunUntil([&] { return view_->count > 0 || DRV_PeekStatus(&dev->params[QOZ_P_SCANDATA]); },
                                    5000));
        wtest::Settle(50);
    }
    void ExportTo(const std::wstring& path, int type, int* offered, std::wstring* proposed = nullptr) {
        EXPECT_TRUE(scanprobe::ExportTo(scan_, path, type, offered, proposed));
    }
    bool ShownWithTitle(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == title) return true;
        return false;
    }

    vsim::ccd::CcdSim* sim_ = nullptr;
    HWND scan_ = nullptr, graph_ = nullptr;
    ScanView* view_ = nullptr;
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* oldSettings_ = nullptr;
};

TEST_F(QozScanWindow, PanelButtonAndShowSpectrumEventOpenIt) {
    Start(3);
    Open(QOZ_PanelProc, 520, 420);
    EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    Click(window_, 5101);
    wtest::Settle(30);
    EXPECT_TRUE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    // Closed, it is only hidden; the device's event shows it again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Scanning... (SN 0042)")) w->close();
    wtest::Settle(30);
    EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    EXPECT_EQ(QOZ_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    wtest::Settle(30);
    EXPECT_TRUE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    // The panel takes it down with itself.
    DestroyWindow(window_);
    wtest::Settle(30);
    EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
}

TEST_F(QozScanWindow, AxesAndTimerFollowTheModel) {
    struct Case {
        uint32_t model;
        double upper;
        uint32_t periodMs;
    } cases[] = {{0, 410, 350}, {3, 410, 350}, {5, 630, 650}, {11, 850, 850}, {16, 410, 850}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Start(c.model <= 15 ? c.model : 3);
        dev->params[QOZ_P_MODEL].val.u = c.model;
        EXPECT_EQ(QOZ_ScanPeriodMs(dev.get()), c.periodMs);
        Make();
        EXPECT_FALSE(IsWindowVisible(scan_));
        EXPECT_EQ(Axis(VSLG_AXIS_X), std::make_pair(190.0, c.upper));
        EXPECT_EQ(Axis(VSLG_AXIS_Y), std::make_pair(-100.0, 1200.0));
        DestroyWindow(scan_);
    }
    // The FIX models' periods and the one without a table.
    EXPECT_EQ(QOZ_ScanPeriodMs(nullptr), 333u);
    for (const auto& [model, period] : {std::pair{12u, 350u}, {13u, 350u}, {14u, 650u}, {15u, 650u}}) {
        dev->params[QOZ_P_MODEL].val.u = model;
        EXPECT_EQ(QOZ_ScanPeriodMs(dev.get()), period) << model;
    }
}

TEST_F(QozScanWindow, AScanShowsItsCurveMarksLabelsAndMinMax) {
    Start(3, 2);
    Make();
    wchar_t title[80] = {};
    GetWindowTextW(scan_, title, 80);
    EXPECT_STREQ(title, L"Scanning... (SN 0042)");
    EXPECT_EQ(GetDlgItem(scan_, MOLA_SCAN_STATUS), nullptr);
    EXPECT_EQ(Text(MOLA_SCAN_MIN), L"200");
    EXPECT_EQ(Text(MOLA_SCAN_MAX), L"400");
    EXPECT_EQ(Text(MOLA_SCAN_BAND), L"8");
    EXPECT_EQ(Text(MOLA_SCAN_AVAILABLE), L"Available range: 190 - 410 nm");
    SetWindowPos(scan_, nullptr, 0, 0, 820, 460, SWP_NOZORDER | SWP_SHOWWINDOW);
    ScanOnce();
    EXPECT_EQ(Sent("#SAr"), 1u);
    ASSERT_EQ(view_->count, 201);
    const GraphPlotData curve = Plot(view_->plotScan);
    ASSERT_EQ(curve.count, 201u);
    EXPECT_EQ(curve.x, QOZ_ScanData(dev.get())->x);  // the driver's block, not a copy
    EXPECT_DOUBLE_EQ(curve.y[100], 500.0);
    EXPECT_EQ(Plot(view_->plotFlag[0]).count, 0u);
    EXPECT_EQ(Plot(view_->plotFlag[1]).count, 201u);
    EXPECT_EQ(Plot(view_->plotFlag[2]).count, 0u);
    // "Value" labels at the channels' wavelengths; the one at 390 nm (over
    // 95 % of 410 nm) stands left of its point.
    const scanprobe::Label a = TextObject(view_->textChannel[0]);
    EXPECT_TRUE(a.visible);
    EXPECT_EQ(a.text, L"150.00");
    EXPECT_EQ(a.x, 230);
    EXPECT_EQ(a.align, 0);
    const scanprobe::Label d = TextObject(view_->textChannel[3]);
    EXPECT_EQ(d.text, L"950.00");
    EXPECT_EQ(d.align, 2);
    EXPECT_EQ(d.xOffset, -15);
    EXPECT_FALSE(TextObject(view_->textError).visible);
    Choose(MOLA_SCAN_TEXTS_BY, 3);
    Choose(MOLA_SCAN_GRIDS_BY, 3);
    EXPECT_EQ(dev->params[QOZ_P_SHOW_TEXT].val.u, 3u);
    EXPECT_EQ(dev->params[QOZ_P_SHOW_GRIDS].val.u, 3u);
    EXPECT_EQ(TextObject(view_->textChannel[1]).text, L"280; 400.00");
    // "YScale" fits y to the scan; "YFull" puts the preset back.
    Command(MOLA_SCAN_YSCALE);
    const auto fitted = Axis(VSLG_AXIS_Y);
    EXPECT_LT(fitted.first, 0.0);
    EXPECT_GT(fitted.first, -100.0);
    EXPECT_GT(fitted.second, 1000.0);
    EXPECT_LT(fitted.second, 1200.0);
    Command(MOLA_SCAN_YFULL);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(scan_)->grab().toImage(), "ccd_qoz_scan_window",
                                        {.perChannel = 24, .badFraction = 0.002}));

    // Intensity: the absorbance scan disappears, the labels show the
    // channels' current intensities, then an intensity scan is asked for.
    Choose(MOLA_SCAN_KIND, 1);
    EXPECT_EQ(Plot(view_->plotScan).count, 0u);
    EXPECT_EQ(TextObject(view_->textChannel[0]).text, L"230; 80.00");
    EXPECT_EQ(Axis(VSLG_AXIS_Y), std::make_pair(-10.0, 120.0));
    ScanOnce();
    EXPECT_EQ(Sent("#SIr"), 1u);
    EXPECT_EQ(QOZ_ScanData(dev.get())->storedKind, 1);
    EXPECT_EQ(Plot(view_->plotScan).count, 201u);

    // A refused scan shows "Error" over the points it keeps.
    sim_->SetFault("#SIr", vsim::DollarFault::Refused());
    ScanOnce();
    EXPECT_NE(DRV_PeekStatus(&dev->params[QOZ_P_SCANDATA]), 0u);
    EXPECT_TRUE(TextObject(view_->textError).visible);
    EXPECT_EQ(Plot(view_->plotScan).count, 201u);
    sim_->ClearFaults();
    ScanOnce();
    EXPECT_FALSE(TextObject(view_->textError).visible);
}

TEST_F(QozScanWindow, RepeatedScansPauseWhileHidden) {
    Start(3);
    Make();
    Command(MOLA_SCAN_RUN);
    EXPECT_EQ(Text(MOLA_SCAN_RUN), L"Stop scanning");
    EXPECT_EQ(view_->continuous, 1);
    // Hidden: the ticks ask for nothing.
    for (int i = 0; i < 3; ++i) SendMessageW(scan_, WM_TIMER, 1, 0);
    wtest::Settle(150);
    EXPECT_EQ(Sent("#SAr"), 0u);
    // Shown: every tick asks for a scan.
    ShowWindow(scan_, SW_SHOW);
    SendMessageW(scan_, WM_TIMER, 1, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#SAr") >= 1; }, 5000));
    ASSERT_TRUE(wtest::RunUntil([&] { return view_->count == 201; }, 5000));
    // The run message of the actions is not this window's.
    EXPECT_EQ(SendMessageW(scan_, SCANM_RUN, 0, 0), 0);
    EXPECT_EQ(view_->continuous, 1);
    // Hidden again, it keeps its state and stops asking.
    SendMessageW(scan_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(scan_));
    wtest::Settle(QOZ_ScanPeriodMs(dev.get()) + 100);
    const size_t hidden = Sent("#SAr");
    wtest::Settle(QOZ_ScanPeriodMs(dev.get()) * 2);
    EXPECT_EQ(Sent("#SAr"), hidden);
    EXPECT_EQ(view_->continuous, 1);
    ShowWindow(scan_, SW_SHOW);
    Command(MOLA_SCAN_RUN);
    EXPECT_EQ(Text(MOLA_SCAN_RUN), L"Run scanning");
    SendMessageW(scan_, WM_TIMER, 1, 0);
    wtest::Settle(150);
    EXPECT_EQ(Sent("#SAr"), hidden);
}

TEST_F(QozScanWindow, TypedRangesAndBandWidthReachTheDetector) {
    Start(3);
    Make();
    ShowWindow(scan_, SW_SHOW);
    struct Case {
        int edited;
        const wchar_t *min, *max;
        const wchar_t *wantMin, *wantMax;
        const char* write;
    } cases[] = {
        // Equal below the limit: the other end moves.
        {MOLA_SCAN_MIN, L"300", L"300", L"300", L"301", "#WSwX300Y301"},
        {MOLA_SCAN_MAX, L"320", L"320", L"319", L"320", "#WSwX319Y320"},
        // Both at the model's upper limit: the maximum stays.
        {MOLA_SCAN_MIN, L"410", L"410", L"409", L"410", "#WSwX409Y410"},
    };
    size_t writes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        SetDlgItemTextW(scan_, MOLA_SCAN_MIN, c.min);
        SetDlgItemTextW(scan_, MOLA_SCAN_MAX, c.max);
        Command(c.edited, EN_KILLFOCUS);
        EXPECT_EQ(Text(MOLA_SCAN_MIN), c.wantMin);
        EXPECT_EQ(Text(MOLA_SCAN_MAX), c.wantMax);
        ++writes;
        ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#WSr") == writes; }, 5000));
        wtest::Settle(50);
        EXPECT_EQ(Sent(c.write), 1u);
    }
    // The same pair again: nothing written.
    Command(MOLA_SCAN_MAX, EN_KILLFOCUS);
    wtest::Settle(100);
    EXPECT_EQ(Sent("#WSw"), writes);
    // The band width: written, then read back with the available range.
    SetDlgItemTextW(scan_, MOLA_SCAN_BAND, L"16");
    Command(MOLA_SCAN_BAND, EN_KILLFOCUS);
    ASSERT_TRUE(wtest::RunUntil([&] { return Sent("#WRr") == 1; }, 5000));
    wtest::Settle(50);
    EXPECT_EQ(Sent("#BWw16"), 1u);
    EXPECT_EQ(Sent("#BWr"), 1u);
    EXPECT_EQ(dev->params[QOZ_P_BAND_WIDTH].val.u, 16u);
}

TEST_F(QozScanWindow, ExportsTheScanAsTextOrMetafile) {
    Start(3, 1);
    Make();
    SetWindowPos(scan_, nullptr, 0, 0, 820, 460, SWP_NOZORDER | SWP_SHOWWINDOW);
    ScanOnce();
    int offered = -1;
    std::wstring proposed;
    ExportTo(tmp_.wfile(L"scan.txt"), 0, &offered, &proposed);
    EXPECT_EQ(offered, 0);
    EXPECT_NE(proposed.find(L"s06scan_abs"), std::wstring::npos) << proposed;
    const std::string text = vtest::ReadFileBytes(tmp_.file("scan.txt"));
    EXPECT_EQ(text.rfind("Wavelength [nm]\tAbsorbance [mV]\terror\r\n200\t0.000000000000\t1\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n300\t500.000000000000\t1\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n400\t1000.000000000000\t1\r\n"));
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
    // The next export offers the metafile again, and an intensity window
    // proposes its own name.
    Choose(MOLA_SCAN_KIND, 1);
    ExportTo(tmp_.wfile(L"empty.txt"), 0, &offered, &proposed);
    EXPECT_EQ(offered, 1);
    EXPECT_NE(proposed.find(L"s06scan_int"), std::wstring::npos) << proposed;
    // No intensity scan yet: the header alone.
    EXPECT_EQ(vtest::ReadFileBytes(tmp_.file("empty.txt")), "Wavelength [nm]\tIntensity [%]\terror\r\n");
}

TEST_F(QozScanWindow, AnExportThatCannotBeWrittenIsTold) {
    Start(3, 1);
    Make();
    ScanOnce();
    const auto save = [&] { Command(MOLA_SCAN_EXPORT); };
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
}

TEST(QozScanExport, WritesTheFamilysFileOrNothing) {
    vtest::TempDir tmp;
    const double x[2] = {250, 251};
    const double y[2] = {-1.5, 2.25};
    const uint8_t flags[2] = {0, 3};
    EXPECT_EQ(QOZ_ExportScanText(tmp.wfile(L"a.txt").c_str(), 2, x, y, flags, 0), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("a.txt")),
              "Wavelength [nm]\tAbsorbance [mV]\terror\r\n250\t-1.500000000000\t0\r\n251\t2.250000000000\t3\r\n");
    EXPECT_EQ(QOZ_ExportScanText((tmp.wpath() + L"/missing/b.txt").c_str(), 2, x, y, flags, 1), 2);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("missing")));
}

}  // namespace
