// The CCD testers' scan windows under offscreen Qt: created hidden and
// running, the first scan fitted once, zoom about the centre, the channel
// markers, the peak labels against values worked out here from the scan's
// own shape, the wavelength calibration in labels, record file and export,
// the raw frame going into the command record, the record button with its
// failure box and its stop after 99999 rows, and the ORVAN-KESTREL window's
// "NO DATA" sign and LED following the tester. Both are drawn against
// reference pictures; the panels show them with "Scan..." and destroy them.
// Their captions and list items show whole, and at their own size they hold
// their controls apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/ccd/ui/ccd_tester_scan_window.h"
#include "foundation/clock.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "platform/gui/gdi_internal.h"
#include "support/reference_image.h"
#include "support/window_fit.h"
#include "scan_graph_probe.h"
#include <QApplication>

namespace {

namespace fs = std::filesystem;

double Gauss(double x, double centre, double amplitude, double sigma) {
    return amplitude * std::exp(-(x - centre) * (x - centre) / (2 * sigma * sigma));
}

class CcdTesterScanWindow : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
        folder_ = fs::temp_directory_path() / ("ccdt_scan_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        const std::wstring f = folder_.wstring() + L"/";
        CCDT_SetRecordFolder(f.c_str());
    }
    void TearDown() override {
        if (IsWindow(scan_)) DestroyWindow(scan_);
        if (dev) {
            if (CcdTesterRecording* r = DUNOKCCD_Recording(dev.get())) CCDT_RecStop(r);
            if (CcdTesterRecording* r = ORVK_Recording(dev.get())) CCDT_RecStop(r);
        }
        CCDT_SetRecordFolder(nullptr);
        std::error_code ec;
        fs::remove_all(folder_, ec);
        PanelFixture::TearDown();
    }
    DunokScanState* Scan() {
        return static_cast<DunokScanState*>(dev->params[DUNOKCCD_T_SCAN].val.blob.data);
    }
    // count samples at x = 0, 1, ... of shape, as the receive thread leaves them.
    template <class F>
    void Fill(uint32_t count, F shape) {
        DunokScanState* s = Scan();
        ASSERT_NE(s, nullptr);
        s->count = count;
        s->sampleRate = 25;
        for (uint32_t i = 0; i < count; ++i) {
            s->x[i] = i;
            s->filtered[i] = shape(double(i));
        }
    }
    void OpenDunok() { OpenTester(DUNOKCCD_Create, DUNOKCCD_CreateScanWindow); }
    // Either tester's window, shown as the panel's "Scan..." shows it.
    void OpenShown(bool dunok) {
        if (dunok) OpenDunok();
        else OpenTester(ORVK_Create, ORVK_CreateScanWindow);
        ShowWindow(scan_, SW_SHOW);
        wtest::Settle(20);
    }
    void OpenTester(DriverCreateFn create, HWND (*window)(DeviceContext*, HINSTANCE)) {
        Create(create);
        scan_ = window(dev.get(), nullptr);
        ASSERT_NE(scan_, nullptr);
        view_ = CCDT_ScanWindowView(scan_);
        ASSERT_NE(view_, nullptr);
    }
    HWND Graph() const { return GetDlgItem(scan_, CCDT_SCAN_GRAPH); }
    std::wstring Status(int part) const {
        wchar_t text[128] = {};
        SendDlgItemMessageW(scan_, CCDT_SCAN_STATUS, SB_GETTEXTW, WPARAM(part), reinterpret_cast<LPARAM>(text));
        return text;
    }
    void Press(int id) { SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(scan_, id))); }
    void Tick(int id, bool on) {
        SendDlgItemMessageW(scan_, id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        Press(id);
    }
    void Pick(int id, int row) {
        SendDlgItemMessageW(scan_, id, CB_SETCURSEL, WPARAM(row), 0);
        SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(GetDlgItem(scan_, id)));
    }
    void Refresh() { SendMessageW(scan_, CCDT_SCAN_REFRESH, 0, 0); }
    scanprobe::Label Peak(int k) const { return scanprobe::TextObject(Graph(), view_->textIndex[k]); }
    bool Matches(const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(scan_)->grab().toImage(), reference, {.perChannel = 24, .badFraction = 0.002});
    }
    bool ShownWithTitle(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == title) return true;
        return false;
    }

    HWND scan_ = nullptr;
    CcdTesterScanView* view_ = nullptr;
    fs::path folder_;
};

TEST_F(CcdTesterScanWindow, DunokStartsHiddenRunningAndFitsTheFirstScanOnce) {
    OpenDunok();
    EXPECT_FALSE(IsWindowVisible(scan_));
    EXPECT_EQ(view_->running, 1);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_RUN_BUTTON), L"Stop");
    EXPECT_EQ(Status(0), L"Scan running");
    EXPECT_EQ(view_->scaleS, 1.315);
    EXPECT_EQ(view_->offsetO, 190.0);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_S_EDIT), L"1.315");
    // Before any scan: the whole CCD.
    EXPECT_EQ(scanprobe::Axis(Graph(), VSLG_AXIS_X), std::make_pair(0.0, 8191.0));
    EXPECT_EQ(scanprobe::Axis(Graph(), VSLG_AXIS_Y), std::make_pair(-100.0, 2000.0));
    EXPECT_EQ(view_->zoomFixed, 0);
    // The first scan with samples refits x to its own range, once.
    Fill(1000, [](double x) { return Gauss(x, 300, 1000, 20); });
    dev->params[DUNOKCCD_INDEX_A].val.u = 300;
    dev->params[DUNOKCCD_INDEX_A + 1].val.u = 5000;  // outside the scan
    Scan()->channel[0] = 1000;
    Scan()->channel[1] = DUNOKCCD_OUT_OF_RANGE;
    Refresh();
    EXPECT_EQ(view_->zoomFixed, 1);
    EXPECT_EQ(scanprobe::Plot(Graph(), view_->base.plotScan).count, 1000u);
    EXPECT_EQ(scanprobe::Axis(Graph(), VSLG_AXIS_X), std::make_pair(0.0, 999.0));
    EXPECT_EQ(view_->markerX[0], 300);
    EXPECT_EQ(view_->markerY[0], 1000);
    EXPECT_EQ(view_->markerX[1], 5000) << "an index outside the scan stands at itself";
    EXPECT_EQ(view_->markerY[1], DUNOKCCD_OUT_OF_RANGE);
    Fill(500, [](double) { return 1.0; });
    Refresh();
    EXPECT_EQ(scanprobe::Axis(Graph(), VSLG_AXIS_X), std::make_pair(0.0, 999.0)) << "fitted once only";
    Press(CCDT_SCAN_FIT);
    EXPECT_EQ(scanprobe::Axis(Graph(), VSLG_AXIS_X), std::make_pair(0.0, 499.0));
    // Zoom keeps the y centre: in twice, out once.
    Press(CCDT_SCAN_ZOOM_IN);
    Press(CCDT_SCAN_ZOOM_IN);
    auto [lo, hi] = scanprobe::Axis(Graph(), VSLG_AXIS_Y);
    EXPECT_NEAR((lo + hi) / 2, 950, 1e-9);
    EXPECT_NEAR(hi - lo, 2100 * 0.67 * 0.67, 1e-9);
    Press(CCDT_SCAN_ZOOM_OUT);
    std::tie(lo, hi) = scanprobe::Axis(Graph(), VSLG_AXIS_Y);
    EXPECT_NEAR(hi - lo, 2100 * 0.67 * 0.67 * 1.5, 1e-9);
    EXPECT_NEAR((lo + hi) / 2, 950, 1e-9);
    // The two rows under the graph, "Close" at the right end over both.
    SetWindowPos(scan_, nullptr, 0, 0, 700, 400, SWP_NOZORDER | SWP_NOMOVE);
    RECT client{}, status{};
    GetClientRect(scan_, &client);
    GetWindowRect(GetDlgItem(scan_, CCDT_SCAN_STATUS), &status);
    const int h = client.bottom - (status.bottom - status.top);
    auto at = [&](int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(scan_, id), &r);
        POINT p{r.left, r.top};
        ScreenToClient(scan_, &p);
        return std::make_tuple(int(p.x), int(p.y), int(r.right - r.left), int(r.bottom - r.top));
    };
    EXPECT_EQ(at(CCDT_SCAN_GRAPH), std::make_tuple(0, 0, int(client.right), h - 44));
    EXPECT_EQ(at(CCDT_SCAN_ZOOM_OUT), std::make_tuple(400, h - 44, 80, 22));
    EXPECT_EQ(at(CCDT_SCAN_RECORD), std::make_tuple(400, h - 22, 80, 22));
    EXPECT_EQ(at(CCDT_SCAN_H_EDIT), std::make_tuple(660, h - 22, 60, 22));
    EXPECT_EQ(at(CCDT_SCAN_CLOSE), std::make_tuple(int(client.right) - 80, h - 44, 80, 44));
    // Run toggles the 40 ms refresh; close only hides.
    Press(CCDT_SCAN_RUN_BUTTON);
    EXPECT_EQ(view_->running, 0);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_RUN_BUTTON), L"Run");
    EXPECT_EQ(Status(0), L"Scan stopped");
    ShowWindow(scan_, SW_SHOW);
    SendMessageW(scan_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(scan_));
    EXPECT_FALSE(IsWindowVisible(scan_));
}

// The refresh ticks every 40 ms, faster than the unit scans: a tick that
// brings no new scan and changes nothing shown leaves the graph alone; a new
// scan (even with the same samples), changed samples, a channel's value or
// index are drawn again.
TEST_F(CcdTesterScanWindow, DunokDrawsAgainOnlyWhatIsNew) {
    OpenDunok();
    ShowWindow(scan_, SW_SHOW);
    Fill(1000, [](double x) { return Gauss(x, 300, 1000, 20); });
    Scan()->scans = 7;
    auto drawnAgain = [&](const std::function<void()>& change) {
        UpdateWindow(Graph());
        change();
        SendMessageW(scan_, WM_TIMER, 1, 0);
        RECT dirty{};
        return GetUpdateRect(Graph(), &dirty, FALSE) != FALSE;
    };
    EXPECT_TRUE(drawnAgain([] {}));
    EXPECT_FALSE(drawnAgain([] {})) << "no new scan";
    EXPECT_FALSE(drawnAgain([] {})) << "still none";
    EXPECT_TRUE(drawnAgain([&] { ++Scan()->scans; })) << "a new scan with the same samples";
    EXPECT_TRUE(drawnAgain([&] { Scan()->filtered[10] += 1; })) << "a sample changed";
    EXPECT_TRUE(drawnAgain([&] { Scan()->count = 999; })) << "one sample fewer";
    EXPECT_TRUE(drawnAgain([&] { Scan()->channel[2] = 5; })) << "a channel's value";
    EXPECT_TRUE(drawnAgain([&] { dev->params[DUNOKCCD_INDEX_A + 3].val.u = 42; })) << "a channel's index";
    EXPECT_FALSE(drawnAgain([] {}));
    // What a new scan draws is what a whole new picture shows.
    auto picture = [&] {
        UpdateWindow(Graph());
        HDC dc = GetDC(Graph());
        const QImage image = PLT_GetDCImage(dc)->copy();
        ReleaseDC(Graph(), dc);
        return image;
    };
    EXPECT_TRUE(drawnAgain([&] { Fill(1000, [](double x) { return Gauss(x, 600, 1500, 40); }); }));
    const QImage fromScan = picture();
    SendMessageW(Graph(), VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
    EXPECT_EQ(fromScan, picture());
    EXPECT_EQ(scanprobe::Plot(Graph(), view_->base.plotScan).count, 1000u);
    Scan()->count = 999;
    Refresh();
    EXPECT_EQ(view_->markerX[3], 42);
    EXPECT_EQ(view_->markerY[2], 5);
}

TEST_F(CcdTesterScanWindow, DunokPeaksAgainstTheScansShape) {
    OpenDunok();
    // Two Gaussians on a zero baseline: their tops at 300 and 650, their
    // half heights half their amplitudes.
    Fill(1000, [](double x) { return Gauss(x, 300, 1000, 20) + Gauss(x, 650, 600, 15); });
    Refresh();
    EXPECT_EQ(view_->peakCount, 0) << "peaks are off at first";
    EXPECT_FALSE(Peak(0).visible);
    Tick(CCDT_SCAN_PEAKS_CHECK, true);
    ASSERT_EQ(view_->peakCount, 2);
    struct Expect {
        double centre, amplitude;
    } tops[] = {{300, 1000}, {650, 600}};
    for (int k = 0; k < 2; ++k) {
        // By half width: the half-height centre of a symmetric peak is its top.
        EXPECT_NEAR(view_->peakX[k], tops[k].centre, 0.05) << k;
        EXPECT_NEAR(view_->peakY[k], tops[k].amplitude / 2, tops[k].amplitude * 0.01) << k;
        EXPECT_NEAR(view_->peakHeight[k], tops[k].amplitude, tops[k].amplitude * 0.01) << k;
        EXPECT_LT(view_->peakFrom[k], int(tops[k].centre));
        EXPECT_GT(view_->peakTo[k], int(tops[k].centre));
        const scanprobe::Label label = Peak(k);
        EXPECT_TRUE(label.visible);
        EXPECT_EQ(label.align, 3);
        EXPECT_EQ(label.y, tops[k].amplitude) << "the label stands on the sample at the peak's index";
        wchar_t letter = 0;
        double at = 0, height = 0;
        ASSERT_EQ(std::swscanf(label.text.c_str(), L"%lc[%lf; %lf]", &letter, &at, &height), 3) << label.text;
        EXPECT_EQ(letter, L"AB"[k]);
        EXPECT_NEAR(at, tops[k].centre, 0.01);
        EXPECT_NEAR(height, tops[k].amplitude, tops[k].amplitude * 0.01);
        // The area refers to the window's own arrays.
        GraphAreaInfo a{};
        a.mask = VSLGR_VISIBLE | VSLGR_DATA;
        SendMessageW(Graph(), VSLM_GRAPH_GETAREA, WPARAM(view_->areaIndex[k]), reinterpret_cast<LPARAM>(&a));
        EXPECT_TRUE(a.visible);
        EXPECT_EQ(a.data.x, view_->x + view_->peakFrom[k]);
        EXPECT_EQ(a.data.count, uint32_t(view_->peakTo[k] - view_->peakFrom[k] + 1));
    }
    EXPECT_FALSE(Peak(2).visible);
    // By maximum: the sample at the top, its own value.
    Pick(CCDT_SCAN_METHOD, 1);
    EXPECT_EQ(view_->peakX[0], 300);
    EXPECT_EQ(view_->peakY[0], 1000);
    EXPECT_EQ(view_->peakX[1], 650);
    // A higher minimum height leaves only the first.
    SetDlgItemTextW(scan_, CCDT_SCAN_H_EDIT, L"700");
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(CCDT_SCAN_H_EDIT, EN_KILLFOCUS), LPARAM(GetDlgItem(scan_, CCDT_SCAN_H_EDIT)));
    EXPECT_EQ(view_->minHeight, 700);
    EXPECT_EQ(view_->peakCount, 1);
    SetDlgItemTextW(scan_, CCDT_SCAN_H_EDIT, L"10");
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(CCDT_SCAN_H_EDIT, EN_KILLFOCUS), LPARAM(GetDlgItem(scan_, CCDT_SCAN_H_EDIT)));
    // A peak in the last tenth turns its label the other way.
    Fill(1000, [](double x) { return Gauss(x, 300, 1000, 20) + Gauss(x, 950, 800, 10); });
    Refresh();
    ASSERT_EQ(view_->peakCount, 2);
    EXPECT_EQ(Peak(0).align, 3);
    EXPECT_EQ(Peak(1).align, 5);
    SetWindowPos(scan_, nullptr, 0, 0, 900, 460, SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    Press(CCDT_SCAN_FIT);
    EXPECT_TRUE(Matches("ccd_dunok_ccd_scan_window"));
    // A flat scan has none; a scan of twenty spikes labels sixteen, A to P.
    Fill(1000, [](double) { return 5.0; });
    Refresh();
    EXPECT_EQ(view_->peakCount, 0);
    EXPECT_FALSE(Peak(0).visible);
    Fill(1000, [](double x) { return int(x) % 50 == 25 ? 100.0 : 0.0; });
    Refresh();
    EXPECT_EQ(view_->peakCount, 16);
    EXPECT_EQ(Peak(15).text.substr(0, 2), L"P[");
    Tick(CCDT_SCAN_PEAKS_CHECK, false);
    EXPECT_EQ(view_->peakCount, 0);
    EXPECT_FALSE(Peak(15).visible);
}

TEST_F(CcdTesterScanWindow, DunokCalibrationReachesLabelsRecordAndExport) {
    OpenDunok();
    Fill(1000, [](double x) { return Gauss(x, 300, 1000, 20); });
    Tick(CCDT_SCAN_PEAKS_CHECK, true);
    Pick(CCDT_SCAN_METHOD, 1);
    Refresh();
    EXPECT_EQ(Peak(0).text.substr(0, 9), L"A[300.00;");
    Tick(CCDT_SCAN_CALIBRATE, true);
    EXPECT_EQ(view_->calibrated, 1);
    ScaleOffset display{};
    SendMessageW(Graph(), VSLM_GETPROP, VSLP_GRAPH_DISPLAYSCALE, reinterpret_cast<LPARAM>(&display));
    EXPECT_EQ(display.xScale, 1.315);
    EXPECT_EQ(display.xOffset, 190.0);
    EXPECT_EQ(Peak(0).text.substr(0, 9), L"A[584.50;") << "1.315 * 300 + 190";
    EXPECT_EQ(Peak(0).x, 300) << "the curve keeps its x; the graph applies the scale";
    // A new offset applies when its edit is left.
    SetDlgItemTextW(scan_, CCDT_SCAN_O_EDIT, L"200");
    SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(CCDT_SCAN_O_EDIT, EN_KILLFOCUS), LPARAM(GetDlgItem(scan_, CCDT_SCAN_O_EDIT)));
    EXPECT_EQ(view_->offsetO, 200.0);
    EXPECT_EQ(Peak(0).text.substr(0, 9), L"A[594.50;");
    // The record file's range in wavelengths.
    Press(CCDT_SCAN_RECORD);
    const CcdTesterRecording* rec = DUNOKCCD_Recording(dev.get());
    ASSERT_TRUE(rec && rec->active);
    EXPECT_EQ(rec->from, 200.0);
    EXPECT_NEAR(rec->to, 1.315 * 999 + 200, 1e-9);
    EXPECT_EQ(rec->channels, 1000);
    EXPECT_EQ(rec->rate, 25.0);
    Press(CCDT_SCAN_RECORD);
    // The text export names its scale and offset.
    const std::wstring path = (folder_ / "scan.txt").wstring();
    int offered = -1;
    std::wstring proposed;
    ASSERT_TRUE(scanprobe::ExportTo(scan_, path, 0, &offered, &proposed, CCDT_SCAN_SAVE_BUTTON));
    EXPECT_EQ(offered, 1) << "the metafile is offered first";
    EXPECT_NE(proposed.find(L"dunokccd_scan"), std::wstring::npos);
    std::ifstream in{fs::path(path)};
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().substr(0, 55), "#X-scale: 1.315\r\n#X-offset: 200\r\nIndex\tSignal\r\n0\t0.00\r\n");
    // Off again: plain indexes.
    Tick(CCDT_SCAN_CALIBRATE, false);
    SendMessageW(Graph(), VSLM_GETPROP, VSLP_GRAPH_DISPLAYSCALE, reinterpret_cast<LPARAM>(&display));
    EXPECT_EQ(display.xScale, 1.0);
    EXPECT_EQ(display.xOffset, 0.0);
}

TEST_F(CcdTesterScanWindow, DunokSendRecordAndFilter) {
    OpenDunok();
    // The typed frame goes into "Command" for the request worker.
    SetDlgItemTextW(scan_, CCDT_SCAN_FRAME_EDIT, L"0A0B0C0D");
    Press(CCDT_SCAN_SEND_BUTTON);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[DUNOKCCD_COMMAND].val.blob.data), L"0A0B0C0D");
    // No scan shown: "Record" does nothing.
    Press(CCDT_SCAN_RECORD);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_RECORD), L"Record");
    EXPECT_TRUE(Boxes().empty());
    Fill(100, [](double x) { return x; });
    Refresh();
    // A file that cannot be made: the box, nothing recorded.
    CCDT_SetRecordFolder(L"/nonexistent/folder/");
    Press(CCDT_SCAN_RECORD);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"The record file cannot be created!");
    EXPECT_EQ(Boxes()[0].caption, L"Error");
    EXPECT_EQ(Text(scan_, CCDT_SCAN_RECORD), L"Record");
    const std::wstring f = folder_.wstring() + L"/";
    CCDT_SetRecordFolder(f.c_str());
    Press(CCDT_SCAN_RECORD);
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev.get());
    ASSERT_TRUE(rec->active);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_RECORD), L"Stop record");
    Refresh();
    EXPECT_EQ(Status(1), L"Record 0");
    // Past 99999 rows the window stops the recording itself.
    rec->rows = 100000;
    Refresh();
    wtest::Settle(30);
    EXPECT_EQ(rec->active, 0u);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_RECORD), L"Record");
    // The filter list stores the row and follows the record.
    Pick(CCDT_SCAN_FILTER, 3);
    EXPECT_EQ(dev->params[DUNOKCCD_FILTER].val.u, 3u);
    dev->params[DUNOKCCD_FILTER].val.u = 5;
    Refresh();
    EXPECT_EQ(SendDlgItemMessageW(scan_, CCDT_SCAN_FILTER, CB_GETCURSEL, 0, 0), 5);
}

TEST_F(CcdTesterScanWindow, OrvkNoDataAndTheLedFollowTheTester) {
    Create(ORVK_Create);
    OrvkState* s = ORVK_State(dev.get());
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < ORVK_SAMPLES; ++i) s->y[i] = 200 + Gauss(i, 256, 1200, 30);
    s->channel[0] = 777;
    s->scanTime = CLK_NowMs() - 1000;
    s->ledState = 1;
    dev->params[ORVK_INDEX_A].val.u = 256;
    scan_ = ORVK_CreateScanWindow(dev.get(), nullptr);
    ASSERT_NE(scan_, nullptr);
    view_ = CCDT_ScanWindowView(scan_);
    ASSERT_NE(view_, nullptr);
    for (int id : {CCDT_SCAN_CALIBRATE, CCDT_SCAN_PEAKS_CHECK, CCDT_SCAN_FILTER, CCDT_SCAN_S_EDIT})
        EXPECT_EQ(GetDlgItem(scan_, id), nullptr) << id;
    EXPECT_EQ(Text(scan_, CCDT_SCAN_LED_BUTTON), L"Set LED On");
    // Hidden, it does not refresh.
    Refresh();
    EXPECT_EQ(scanprobe::Plot(Graph(), view_->base.plotScan).count, 0u);
    SetWindowPos(scan_, nullptr, 0, 0, 760, 420, SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    Refresh();
    EXPECT_EQ(scanprobe::Plot(Graph(), view_->base.plotScan).count, 512u);
    EXPECT_EQ(scanprobe::Axis(Graph(), VSLG_AXIS_X), std::make_pair(0.0, 511.0));
    EXPECT_EQ(view_->markerX[0], 256) << "the CCD index itself";
    EXPECT_EQ(view_->markerY[0], 777);
    EXPECT_TRUE(scanprobe::TextObject(Graph(), view_->textNoData).visible) << "a second without scans";
    EXPECT_EQ(SendDlgItemMessageW(scan_, CCDT_SCAN_LED_BUTTON, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_LED_BUTTON), L"Set LED Off");
    EXPECT_TRUE(Matches("ccd_orvk_scan_window"));
    s->scanTime = CLK_NowMs();
    s->ledState = 0;
    Refresh();
    EXPECT_FALSE(scanprobe::TextObject(Graph(), view_->textNoData).visible);
    EXPECT_EQ(SendDlgItemMessageW(scan_, CCDT_SCAN_LED_BUTTON, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(Text(scan_, CCDT_SCAN_LED_BUTTON), L"Set LED On");
    // A click leaves the check to the tester's word.
    Press(CCDT_SCAN_LED_BUTTON);
    EXPECT_EQ(SendDlgItemMessageW(scan_, CCDT_SCAN_LED_BUTTON, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The record file: the tester's rate and the full index range.
    Press(CCDT_SCAN_RECORD);
    const CcdTesterRecording* rec = ORVK_Recording(dev.get());
    ASSERT_TRUE(rec && rec->active);
    EXPECT_EQ(rec->rate, ORVK_RECORD_RATE);
    EXPECT_EQ(rec->from, 0.0);
    EXPECT_EQ(rec->to, 511.0);
    EXPECT_EQ(rec->channels, 512);
    Press(CCDT_SCAN_RECORD);
    EXPECT_EQ(rec->active, 0u);
}

TEST_F(CcdTesterScanWindow, PanelsShowTheirWindowAndTakeItAlong) {
    struct Case {
        DriverCreateFn create;
        DLGPROC panel;
    } cases[] = {{DUNOKCCD_Create, DUNOKCCD_PanelProc}, {ORVK_Create, ORVK_PanelProc}};
    for (const Case& c : cases) {
        Create(c.create);
        Open(c.panel, 540, 440);
        wtest::Settle(20);
        EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scan dialog")));
        Click(window_, 5101);
        wtest::Settle(30);
        EXPECT_TRUE(ShownWithTitle(QStringLiteral("Scan dialog")));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Scan dialog")) w->close();
        wtest::Settle(30);
        EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scan dialog")));
        SendMessageW(window_, WM_COMMAND, 5101, 0);
        wtest::Settle(30);
        EXPECT_TRUE(ShownWithTitle(QStringLiteral("Scan dialog"))) << "the spectrum event's command";
        DestroyWindow(window_);
        wtest::Settle(30);
        int left = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) left += w->windowTitle() == QStringLiteral("Scan dialog");
        EXPECT_EQ(left, 0);
    }
}

// The controls of both testers' windows show their captions and every
// chosen list item whole in the default GUI font ("WL=S*idx+O" read
// "WL=S*idx+C", "By halfwidth" "By halfwidt").
TEST_F(CcdTesterScanWindow, CaptionsAndListItemsShowWhole) {
    for (bool dunok : {true, false}) {
        SCOPED_TRACE(dunok ? "DUNOK-CCD" : "ORVAN-KESTREL");
        OpenShown(dunok);
        EXPECT_EQ(vtest::CutCaptions(scan_), std::vector<std::string>{});
        EXPECT_EQ(vtest::CutListItems(scan_), std::vector<std::string>{});
        DestroyWindow(scan_);
    }
}

// At the size it is made with (500 x 300 dialog units) each window holds
// all its controls, and no two that a user works with overlap: the widened
// check box and lists stop short of their neighbours and of "Close". The
// plain off-screen screen is narrower than the window, so this runs on a
// wider one.
TEST_F(CcdTesterScanWindow, AtItsOwnSizeTheWindowHoldsItsControlsApart) {
    if (!vtest::OnWideDesktop()) return vtest::ExpectPassesOnWideDesktop();
    for (bool dunok : {true, false}) {
        SCOPED_TRACE(dunok ? "DUNOK-CCD" : "ORVAN-KESTREL");
        OpenShown(dunok);
        RECT client{};
        GetClientRect(scan_, &client);
        EXPECT_EQ(client.right, 1000);
        EXPECT_EQ(client.bottom, 600);
        EXPECT_EQ(vtest::ChildrenOutside(scan_), std::vector<std::string>{});
        EXPECT_EQ(vtest::OverlappingControls(scan_), std::vector<std::string>{});
        if (dunok) EXPECT_TRUE(Matches("ccd_dunok_ccd_scan_window_whole"));
        DestroyWindow(scan_);
    }
}

}  // namespace
