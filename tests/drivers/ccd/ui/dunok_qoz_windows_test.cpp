// The DUNOK-QOZ test driver's windows under offscreen Qt on the simulated
// detector with the request worker running: the panel's layout, 21-tick
// rotation, signals, status and error numbers, its buttons and run start;
// the settings pages; the scan window over the last measured spectrum with
// its zones; and the report window that reads at every "Refresh".
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/ccd/ui/dunok_qoz_windows.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "drivers/common/drv_stream.h"
#include "foundation/item_list.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/ccd/ccd_sim.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include "scan_graph_probe.h"
#include <QApplication>

namespace {

using drvtest::Cmds;

// Each test calls Start() first, because the windows are built on the device and its serial number
// that it prepares. The windows then work on dev, while sim_ records the commands that reach the
// detector, so a test can check both what is shown and what was sent.
class DunokQozWindows : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // Registers the graph control class before any window that holds a graph is created.
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
    }
    void TearDown() override {
        // The scan window goes before the base fixture is torn down, because its graph points into
        // the driver's own spectrum array. In tests that create no scan window scan_ is still null
        // and is skipped.
        if (IsWindow(scan_)) DestroyWindow(scan_);
        PanelFixture::TearDown();
    }
    void Start() {
        auto unit = std::make_unique<vsim::ccd::CcdSim>("DUNOK-QOZ");
        // A straight line makes the spectrum predictable: 0 at x = 200, 500 at x = 300.
        unit->SetShape(vsim::ccd::Shape::Absorbance, [](double x) { return (x - 200) * 5; });
        unit->Set("point_flag", 1);
        sim_ = StartOn(std::move(unit), DUNOKQOZ_Create);
        ASSERT_NE(sim_, nullptr);
        // The id is a row of strings separated by nulls, the last being the serial number that
        // captions show as "SN 0042". The literals are split after each \0 because in one literal
        // the digits that follow would join the escape: \0 before 2.0 would be read as the single
        // character \02.
        static const wchar_t kId[] = L"DUNOKQOZ-S\0" L"2.0\0" L"1.10\0" L"0042\0";
        // A string copy would stop at the first embedded null. memcpy with the size in bytes
        // carries over all four fields and the closing nulls.
        std::memcpy(dev->id, kId, sizeof kId);
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    // Pending paints are given 50 ms to finish before the grab. The comparison allows small
    // differences per colour channel and a small share of differing pixels, so slight rendering
    // changes do not fail it.
    bool Matches(HWND w, const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(w)->grab().toImage(), reference, {.perChannel = 24, .badFraction = 0.002});
    }
    // Searches Qt's top-level widgets because the panel opens these windows itself and gives the
    // test no handle. Visibility has to be checked too, since a hidden window stays in that list.
    bool ShownWithTitle(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == title) return true;
        return false;
    }
    // The buffer starts zeroed and holds 159 characters and the terminator; a longer text would be
    // cut.
    std::wstring ScanText(int id) {
        wchar_t text[160] = {};
        GetDlgItemTextW(scan_, id, text, 160);
        return text;
    }

    // Only observes the simulator: Start() moves its ownership into StartOn().
    vsim::ccd::CcdSim* sim_ = nullptr;
    // Kept in the fixture so that TearDown() destroys the window even when an ASSERT ends the test
    // early.
    HWND scan_ = nullptr;
};

TEST_F(DunokQozWindows, PanelRotationSignalsAndStatus) {
    Start();
    Open(DUNOKQOZ_Panel, 520, 360);
    EXPECT_EQ(reinterpret_cast<HWND>(DEV_GetHandleParam(&dev->params[DUNOKQOZ_P_ONLINE])), window_);
    for (int id : std::initializer_list<int>{int(DUNOKQOZ_P_LAMP), int(DUNOKQOZ_P_TIME_CONSTANT), DUNOKQOZ_P_ZONE, DUNOKQOZ_P_ZONE + 1, DUNOKQOZ_P_STATUS,
                   DUNOKQOZ_P_ERROR, DUNOKQOZ_P_LIFE_TIME, DUNOKQOZ_P_LAMPS, DUNOKQOZ_P_BAND_WIDTH, DUNOKQOZ_P_SIGNAL,
                   DUNOKQOZ_P_SIGNAL + 1, 5101, 5102, 5103})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // The counter selects the step of the rotation, so it is set to 0 to start from a known place.
    // Only seven of the 21 ticks send a command, and the status request "#SXr" comes three times
    // among them.
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(21, 7), (Cmds{"#SXr", "#LPr", "#SXr", "#LLr", "#BWr", "#SXr", "#TCr"}));
    EXPECT_EQ(dev->panelTicks, 21);
    // Even ticks draw both signals from the stored values.
    dev->params[DUNOKQOZ_P_SIGNAL].val.d = 12.345;
    dev->params[DUNOKQOZ_P_SIGNAL + 1].val.d = -5;
    // The tick is judged by the counter before it is raised. The first timer message sees 1, which
    // is odd, and leaves the old text; the second sees 2 and draws 12.345 as "12.35".
    dev->panelTicks = 1;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_NE(Text(DUNOKQOZ_P_SIGNAL), L"12.35");
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(DUNOKQOZ_P_SIGNAL), L"12.35");
    EXPECT_EQ(Text(DUNOKQOZ_P_SIGNAL + 1), L"-5.00");
    // The status: the state's name and at most five error numbers.
    struct Case {
        // Bit n of the word stands for error number n + 1, so bits 9 and 31 read "10,32". The dots
        // appear as soon as five numbers are listed: 0x1F with exactly five bits and 0x3F with six
        // give the same text. A state without a name shows its number.
        uint32_t state, word;
        const wchar_t *stateText, *errors;
    } cases[] = {
        {3, 0x1F, L"Autozero", L"1,2,3,4,5,..."},
        {2, 0x3F, L"Meas. mode", L"1,2,3,4,5,..."},
        {1, 1u << 9 | 1u << 31, L"Init lamp", L"10,32"},
        {12, 0, L"Unknown 12", L"None"},
    };
    for (const Case& c : cases) {
        dev->params[DUNOKQOZ_P_STATUS].val.u = c.state;
        dev->params[DUNOKQOZ_P_ERROR].val.u = c.word;
        // One update of the status control redraws the error text as well.
        SendMessageW(window_, DUIM_UPDATECONTROL, DUNOKQOZ_P_STATUS, 0);
        EXPECT_EQ(Text(DUNOKQOZ_P_STATUS), c.stateText);
        EXPECT_EQ(Text(DUNOKQOZ_P_ERROR), c.errors);
    }
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    EXPECT_TRUE(Enabled(5101));
    // The picture depends on the steps above: it holds the two signals, the last case's "Unknown
    // 12" and "None", and the enabled buttons.
    EXPECT_TRUE(Matches(window_, "ccd_dunok_qoz_panel"));
    DestroyWindow(window_);
    // Destroying the panel must clear the handle it stored in the parameter, or the driver would
    // keep a dead window.
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[DUNOKQOZ_P_ONLINE]), nullptr);
}

TEST_F(DunokQozWindows, ButtonsEventAndRunStart) {
    Start();
    Open(DUNOKQOZ_Panel, 520, 360);
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    // Bits 0 and 9 are errors 1 and 10. The box pads numbers to two places, hence the leading
    // space in " 1", and names bit 9 as bit 1 of ERR1, as 9 = 8 + 1.
    dev->params[DUNOKQOZ_P_ERROR].val.u = 1u | 1u << 9;
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5103, BN_CLICKED), LPARAM(GetDlgItem(window_, 5103)));
    ASSERT_EQ(drvtest::Boxes().size(), 1u);
    EXPECT_EQ(drvtest::Boxes()[0].caption, L"Errors (SN 0042)");
    EXPECT_EQ(drvtest::Boxes()[0].text.substr(0, 8), L" 1 - ERR");
    EXPECT_NE(drvtest::Boxes()[0].text.find(L"\r\n10 - ERR1 bit1"), std::wstring::npos);
    // Checked before the click, so that the window found afterwards is known to come from the
    // button.
    EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    Click(window_, 5101);
    wtest::Settle(30);
    EXPECT_TRUE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    // The window is closed again so that its next appearance can only come from the spectrum
    // event.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Scanning... (SN 0042)")) w->close();
    wtest::Settle(30);
    EXPECT_FALSE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    EXPECT_EQ(DUNOKQOZ_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    wtest::Settle(30);
    EXPECT_TRUE(ShownWithTitle(QStringLiteral("Scanning... (SN 0042)")));
    Click(window_, 5102);
    wtest::Settle(30);
    EXPECT_TRUE(ShownWithTitle(QStringLiteral("Device report (SN 0042)")));
    // A run start posts the autozero when asked for, and the device time.
    dev->params[DUNOKQOZ_P_AUTOZERO_AT_INJECTION].val.u = 1;
    // Remembers how many commands were sent before the run start, so that the comparison below
    // covers only what follows.
    const size_t n = sim_->Commands().size();
    SendMessageW(window_, OCM_RUNSTARTED, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Commands().size() >= n + 2; }, 4000));
    // The wait ends at two commands; the extra 50 ms lets a surplus one arrive and fail the exact
    // comparison. The order counts as well: autozero first, then the time.
    wtest::Settle(50);
    const auto all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + long(n), all.end()), (Cmds{"#ZRw", "#RTr"}));
}

TEST_F(DunokQozWindows, SettingsPages) {
    Start();
    Open(DUNOKQOZ_ParamPage, 520, 260);
    for (int id : std::initializer_list<int>{int(DUNOKQOZ_P_BAND_WIDTH), int(DUNOKQOZ_P_TIME_CONSTANT), DUNOKQOZ_P_AUTOZERO_AT_INJECTION,
                   DUNOKQOZ_P_LAMP_AT_POWER_ON, DUNOKQOZ_P_SHOW_TEXT, DUNOKQOZ_P_SHOW_GRIDS, DUNOKQOZ_P_ZONE,
                   DUNOKQOZ_P_ZONE + 1, 4000, 4006, 4025})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // The scan range is a parameter of the device, but this page must not offer it.
    EXPECT_EQ(GetDlgItem(window_, DUNOKQOZ_P_SCAN_RANGE), nullptr);
    EXPECT_TRUE(Matches(window_, "ccd_dunok_qoz_parameters_page"));
    // The page handles the close message itself and answers TRUE.
    EXPECT_EQ(SendMessageW(window_, WM_CLOSE, 0, 0), TRUE);
    Open(DUNOKQOZ_StartStopPage, 520, 120);
    EXPECT_NE(GetDlgItem(window_, DUNOKQOZ_P_INITIAL_LAMP), nullptr);
    EXPECT_NE(GetDlgItem(window_, DUNOKQOZ_P_FINAL_LAMP), nullptr);
}

TEST_F(DunokQozWindows, ScanWindowShowsTheLastMeasuredSpectrumAndItsZones) {
    Start();
    scan_ = DUNOKQOZ_CreateScanWindow(dev.get(), nullptr);
    ASSERT_NE(scan_, nullptr);
    HWND graph = GetDlgItem(scan_, MOLA_SCAN_GRAPH);
    const DunokQozScanView* z = DUNOKQOZ_ScanWindowZones(scan_);
    ASSERT_NE(z, nullptr);
    // A reference into the window's own state, not a copy, so later checks of v see what the
    // window has changed since.
    const ScanView& v = z->view;
    EXPECT_FALSE(IsWindowVisible(scan_));
    // Scanning starts on; no range edits; absorbance only.
    EXPECT_EQ(v.continuous, 1);
    // The button names what it will do next, so it reads "Stop scanning" while scanning is on.
    EXPECT_EQ(ScanText(MOLA_SCAN_RUN), L"Stop scanning");
    EXPECT_EQ(GetDlgItem(scan_, MOLA_SCAN_MIN), nullptr);
    EXPECT_EQ(GetDlgItem(scan_, MOLA_SCAN_MAX), nullptr);
    EXPECT_EQ(GetDlgItem(scan_, MOLA_SCAN_STATUS), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(scan_, MOLA_SCAN_KIND, CB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(ScanText(MOLA_SCAN_AVAILABLE), L"Available range: 190 - 410 nm");
    EXPECT_EQ(ScanText(MOLA_SCAN_BAND), L"8");
    EXPECT_EQ(scanprobe::Axis(graph, VSLG_AXIS_X), std::make_pair(190.0, 410.0));
    EXPECT_EQ(scanprobe::Axis(graph, VSLG_AXIS_Y), std::make_pair(-100.0, 1200.0));
    // Before any measurement: an empty graph without "Error", and no traffic.
    SendMessageW(scan_, WM_COMMAND, MOLA_SCAN_MAKE, 0);
    EXPECT_EQ(scanprobe::Plot(graph, v.plotScan).count, 0u);
    EXPECT_FALSE(scanprobe::TextObject(graph, v.textError).visible);
    // One measurement of the driver; the window shows it when refreshed.
    double value = 0;
    // The measurement is made by the driver, not by the window; it sends the first of the two
    // "#SAr" counted at the end.
    ASSERT_EQ(DUNOKQOZ_GetSignal(dev.get(), 1, 0, &value, nullptr, nullptr), 0);
    SetWindowPos(scan_, nullptr, 0, 0, 820, 440, SWP_NOZORDER | SWP_SHOWWINDOW);
    SendMessageW(scan_, WM_TIMER, 1, 0);
    EXPECT_EQ(scanprobe::Plot(graph, v.plotScan).count, 161u);
    // Compares addresses, not values: the graph plots the driver's own array, which must therefore
    // outlive the window.
    EXPECT_EQ(scanprobe::Plot(graph, v.plotScan).x, DUNOKQOZ_Scan(dev.get())->x);
    EXPECT_EQ(scanprobe::Plot(graph, v.plotFlag[0]).count, 161u);
    // A zone is drawn as a horizontal bar of two points, here from 200 to 300 at the measured
    // height of 300. Its label sits at the middle, (200 + 300) / 2 = 250, at the same height.
    const GraphPlotData bar = scanprobe::Plot(graph, z->plotZone[0]);
    ASSERT_EQ(bar.count, 2u);
    EXPECT_EQ(bar.x[0], 200);
    EXPECT_EQ(bar.x[1], 300);
    EXPECT_EQ(bar.y[0], 300);
    const scanprobe::Label zone1 = scanprobe::TextObject(graph, z->textZone[0]);
    EXPECT_EQ(zone1.text, L"300.00 mV");
    EXPECT_EQ(zone1.x, 250);
    EXPECT_EQ(zone1.y, 300);
    EXPECT_EQ(scanprobe::TextObject(graph, z->textZone[1]).text, L"700.00 mV");
    // The zone's bar moves with the zone at once; its height waits for a measurement.
    dev->params[DUNOKQOZ_P_ZONE].val.u = DPK_RANGE_MAKE(350, 320);
    // The refresh takes the zone's ends from the parameter, so the bar now starts at 320, the
    // smaller of the two.
    SendMessageW(scan_, WM_TIMER, 1, 0);
    EXPECT_EQ(scanprobe::Plot(graph, z->plotZone[0]).x[0], 320);
    EXPECT_EQ(scanprobe::Plot(graph, z->plotZone[0]).y[0], 300);
    EXPECT_TRUE(Matches(scan_, "ccd_dunok_qoz_scan_window"));
    // A refused spectrum shows "Error" over the points it keeps.
    sim_->SetFault("#SAr", vsim::DollarFault::Answer("SArERR"));
    // The faulty answer makes the driver return 1 instead of 0, and the next refresh picks up the
    // failure.
    EXPECT_EQ(DUNOKQOZ_GetSignal(dev.get(), 1, 0, &value, nullptr, nullptr), 1);
    SendMessageW(scan_, WM_TIMER, 1, 0);
    EXPECT_TRUE(scanprobe::TextObject(graph, v.textError).visible);
    EXPECT_EQ(scanprobe::Plot(graph, v.plotScan).count, 161u);
    // The window itself never asked the detector for anything.
    size_t spectra = 0;
    // Two spectra match the two GetSignal calls, the good one and the refused one. The timer
    // messages and the early "make" command added none.
    for (const std::string& c : sim_->Commands()) spectra += c == "#SAr";
    EXPECT_EQ(spectra, 2u);
    // The run message belongs to other windows; scanning stops by the button.
    EXPECT_EQ(SendMessageW(scan_, SCANM_RUN, 0, 0), 0);
    SendMessageW(scan_, WM_COMMAND, MOLA_SCAN_RUN, 0);
    EXPECT_EQ(v.continuous, 0);
}

TEST_F(DunokQozWindows, ReportWindowReadsAtEveryRefresh) {
    Start();
    // The test supplies the report list itself, so it also has to destroy it at the end.
    DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_REPORT], LST_Create(DUNOKQOZ_ReportEntryProc));
    HWND report = DUNOKQOZ_CreateReportWindow(dev.get(), nullptr);
    ASSERT_NE(report, nullptr);
    const size_t before = sim_->Commands().size();
    // Two refreshes in a row must lead to two reads; the second may not be merged into the first.
    SendMessageW(report, MOLA_REPORT_REFRESH, 0, 0);
    SendMessageW(report, MOLA_REPORT_REFRESH, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Commands().size() >= before + 2; }, 5000));
    wtest::Settle(100);
    const auto all = sim_->Commands();
    EXPECT_EQ(Cmds(all.begin() + long(before), all.end()), (Cmds{"#ZIv", "#ZIv"}));
    HWND edit = GetDlgItem(report, MOLA_REPORT_EDIT);
    // The buffer needs one place more than the text for the terminator. The second resize cuts it
    // to the number of characters copied.
    std::wstring text(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
    EXPECT_NE(text.find(L"Device report"), std::wstring::npos);
    EXPECT_NE(text.find(L"General"), std::wstring::npos);
    // The window goes first, then the list it shows, and last the parameter is cleared so that
    // nothing finds the destroyed list through it.
    DestroyWindow(report);
    LST_Destroy(DUNOKQOZ_ReportList(dev.get()));
    DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_REPORT], nullptr);
}

}  // namespace
