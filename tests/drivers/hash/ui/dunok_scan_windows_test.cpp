// DUNOK02's pages, panel and scan window and DUNOK04's page and panel on
// their simulated units with the request worker running: the scan read and
// drawn with its cursors (moved by the buttons and by a click into the
// graph), continuous scanning only while shown, the scan exported as text
// and as a metafile and read back, an export that cannot be written told;
// DUNOK04's button table, typed commands and the controls kept usable in a
// run; each window pictured.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "drivers/hash/dunok.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel.h"
#include "drivers/hash/ui/hash_window_test.h"
#include "support/picture_export.h"
#include "platform/gui/dialog_driver.h"
#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

namespace {

enum { kGraph = 11, kTexts = 18, kMakeScan = 51, kRunScanning = 52, kYScale = 54, kSetCursor = 63, kRight = 65, kRight10 = 67,
       kExport = 68 };

class DunokScanTest : public hashui::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The scan's graph and DUNOK04's button table, one at a time: a call
        // stops at the first class another test registered before.
        for (uint32_t cls : {VSLR_TABLE, VSLR_GRAPH}) VSL_RegisterVistrelCtrls(nullptr, cls);
    }
    void StartDad(double peakValue, int peakAt) {
        Start("DUNOK02", DUNOK02_Create, [](DeviceContext*) {}, true);
        sim_->Set("lamp", 2);
        sim_->Set("scan_first", 0);
        sim_->Set("scan_last", 255);
        sim_->Set("scan_width", 4);
        sim_->Set("scan_max", peakValue);
        sim_->Set("scan_peak", peakAt);
    }
    // The panel with its scan window, once the window's first scan is in
    // and drawn: the worker's read ends before the window hears of it, and
    // on a loaded machine that can take a while.
    void OpenPanel() {
        Open(DUNOK02_PanelProc, 540, 170);
        scan_ = DUNOK02_ScanWindowOf(window_);
        ASSERT_NE(scan_, nullptr);
        ASSERT_TRUE(ScannedOnce(0));
        ASSERT_TRUE(wtest::RunUntil([&] { return Line(0).y != 0; }, 4000)) << "the maximum's cursor drawn";
    }
    HWND Graph() const { return GetDlgItem(scan_, kGraph); }
    GraphPoint Line(int line) const {
        GraphLineInfo info{};
        info.mask = VSLGL_POINT;
        SendMessageW(Graph(), VSLM_GRAPH_GETLINE, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(&info));
        return info.point;
    }
    GraphTextInfo TextObject(int text) const {
        GraphTextInfo info{};
        info.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN;
        SendMessageW(Graph(), VSLM_GRAPH_GETTEXT, static_cast<WPARAM>(text), reinterpret_cast<LPARAM>(&info));
        return info;
    }
    std::pair<double, double> Axis(int which) const {
        GraphAxisInfo axis{};
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(Graph(), VSLM_GRAPH_GETAXIS, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(&axis));
        return {axis.min, axis.max};
    }
    // Lines: 0 the maximum's, 1 the user cursor's; texts: 0 and 1 theirs, 2 "Error".
    double Scans() const { return sim_->Get("scans"); }
    bool ScannedOnce(double before) {
        return wtest::RunUntil([&] { return Scans() > before && dev_->params[DUNOK02_T_SCANSIZE].val.u > 0; }, 4000);
    }
    void Press(int id) {
        SendMessageW(scan_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(scan_, id)));
        wtest::Settle(20);
    }

    bool MatchesScan(const char* reference) {
        SetWindowPos(scan_, nullptr, 0, 0, 520, 380, SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
        wtest::Settle(50);
        return vtest::MatchesReference(W(scan_)->grab().toImage(), reference, {.perChannel = 24, .badFraction = 0.0005});
    }

    // Answers the next save dialog with path under filter `filter`.
    static void Choose(const std::wstring& path, int filter) {
        dtest::Drive([path, filter] {
            auto* fd = dtest::Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            const QStringList filters = fd->nameFilters();
            if (filters.size() <= filter) return false;
            fd->selectNameFilter(filters[filter]);
            dtest::TypeFileName(fd, QString::fromStdWString(path));
            static_cast<QDialog*>(fd)->accept();
            return !fd->isVisible();
        });
    }

    HWND scan_ = nullptr;
};

TEST_F(DunokScanTest, PanelShowsStateAndErrorAndOwnsTheScanWindow) {
    StartDad(40000, 100);
    Open(DUNOK02_PanelProc, 540, 170);
    scan_ = DUNOK02_ScanWindowOf(window_);
    ASSERT_NE(scan_, nullptr);
    EXPECT_TRUE(IsWindowVisible(scan_)) << "the panel shows it";
    for (int id : {int{DUNOK02_LAMP}, int{DUNOK02_STATUS}, int{DUNOK02_LIFE}, HASH_ERROR_READOUT, 61, DUI_OPSET_ID})
        EXPECT_TRUE(Has(id)) << id;
    dev_->params[DUNOK02_STATUS].val.u = 0x03000012;
    SendMessageW(window_, DUIM_UPDATECONTROL, DUNOK02_STATUS, 0);
    EXPECT_EQ(Text(DUNOK02_STATUS), L"Autozero");
    EXPECT_EQ(Text(HASH_ERROR_READOUT), L"000012");
    dev_->params[DUNOK02_STATUS].val.u = 0x0C0000AB;
    SendMessageW(window_, DUIM_UPDATECONTROL, DUNOK02_STATUS, 0);
    EXPECT_EQ(Text(DUNOK02_STATUS), L"171") << "a state above 8 shows the low byte";
    dev_->params[DUNOK02_STATUS].val.u = 0x02000000;
    SendMessageW(window_, DUIM_UPDATECONTROL, DUNOK02_STATUS, 0);
    // While the scan window is shown the panel reads on every other tick.
    ASSERT_TRUE(ScannedOnce(0));
    wtest::Settle(50);
    dev_->panelTicks = 0;
    EXPECT_EQ(Ticks(4, 1), (hashui::Cmds{"#LPr"})) << "index 0 reads nothing; ticks 0 and 2 post 0 and 1";
    ShowWindow(scan_, SW_HIDE);
    dev_->panelTicks = 1;
    EXPECT_EQ(Ticks(3, 3), (hashui::Cmds{"#LPr", "#STr", "#LLr"}));
    EXPECT_TRUE(Matches("hash_dunok02_panel"));
    // The button shows the window again; closing it only hides it.
    Click(window_, 61);
    EXPECT_TRUE(IsWindowVisible(scan_));
    SendMessageW(scan_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(scan_));
    EXPECT_FALSE(IsWindowVisible(scan_));
}

TEST_F(DunokScanTest, ScanWindowDrawsTheScanWithItsCursors) {
    StartDad(60000, 240);
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    wtest::Settle(50);
    EXPECT_EQ(dev_->params[DUNOK02_T_SCANSIZE].val.u, 256u);
    // Before any cursor was set both sit on the maximum.
    EXPECT_EQ(Line(0).x, 240);
    EXPECT_EQ(Line(0).y, 60000);
    EXPECT_EQ(Line(1).x, 240);
    // "t_config" 0x302: the value beside the cursors; above 52428 and past
    // index 230, the text hangs left of and below the point.
    GraphTextInfo t = TextObject(1);
    EXPECT_TRUE(t.visible);
    EXPECT_EQ(t.data.x, 235);
    EXPECT_EQ(t.data.y, 59995);
    EXPECT_EQ(t.align, 11);
    EXPECT_FALSE(TextObject(2).visible) << "no error";
    EXPECT_TRUE(MatchesScan("hash_dunok02_scan"));
    // "YFull" at the start: the whole index and value range.
    EXPECT_EQ(Axis(VSLG_AXIS_X), (std::pair<double, double>{0, 255}));
    EXPECT_EQ(Axis(VSLG_AXIS_Y), (std::pair<double, double>{0, 65535}));
    // "YScale": the y axis around the scan with its margin, x kept whole.
    Press(kYScale);
    EXPECT_EQ(Axis(VSLG_AXIS_X), (std::pair<double, double>{0, 255}));
    const auto [low, high] = Axis(VSLG_AXIS_Y);
    EXPECT_GT(low, 0);
    EXPECT_LT(low, 6000) << "the scan's floor is a tenth of its peak";
    EXPECT_GT(high, 60000);
    EXPECT_LT(high, 65535);

    // "10 >>" twice: 250, then nothing; ">>" 251.
    Press(kRight10);
    EXPECT_EQ(Line(1).x, 250);
    Press(kRight10);
    EXPECT_EQ(Line(1).x, 250);
    Press(kRight);
    EXPECT_EQ(Line(1).x, 251);
    EXPECT_EQ(Line(0).x, 240) << "the maximum's cursor stays";

    // Both texts by index and value, through the list.
    QWidget* w = W(GetDlgItem(scan_, kTexts));
    ASSERT_NE(w, nullptr);
    auto* list = qobject_cast<QComboBox*>(w->focusProxy() ? w->focusProxy() : w);
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list, Qt::LeftButton);
    ASSERT_TRUE(wtest::RunUntil([&] { return list->view()->isVisible(); }));
    wtest::Settle(30);
    QTest::keyClick(list->view(), Qt::Key_Down);
    QTest::keyClick(list->view(), Qt::Key_Return);
    wtest::Settle(30);
    EXPECT_EQ(dev_->params[DUNOK02_T_CONFIG].val.u, 0x303u);

    // "Set cursor", then a click into the middle of the plot area.
    Click(scan_, kSetCursor);
    EXPECT_EQ(PanelFixture::Text(scan_, kSetCursor), L"Set cursor now");
    QWidget* graph = W(Graph());
    ASSERT_NE(graph, nullptr);
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, QPoint(graph->width() / 2, graph->height() / 2));
    wtest::Settle(30);
    EXPECT_EQ(PanelFixture::Text(scan_, kSetCursor), L"Set cursor");
    EXPECT_GT(Line(1).x, 60);
    EXPECT_LT(Line(1).x, 200);

    // A failed scan keeps the points and shows "Error".
    sim_->Set("scan_bad_sums", 1);
    const double before = Scans();
    Press(kMakeScan);
    ASSERT_TRUE(wtest::RunUntil([&] { return dev_->params[DUNOK02_T_SCANDATA].status == 2; }, 4000));
    EXPECT_GT(Scans(), before);
    wtest::Settle(50);
    EXPECT_TRUE(TextObject(2).visible);
    EXPECT_EQ(Line(0).x, 240);
}

TEST_F(DunokScanTest, ContinuousScanningOnlyWhileShown) {
    StartDad(30000, 10);
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    Press(kRunScanning);
    EXPECT_EQ(PanelFixture::Text(scan_, kRunScanning), L"Stop scanning");
    ShowWindow(scan_, SW_HIDE);
    wtest::Settle(50);
    double before = Scans();
    for (int i = 0; i < 3; ++i) SendMessageW(scan_, WM_TIMER, 1, 0);
    wtest::Settle(200);
    EXPECT_EQ(Scans(), before) << "hidden: no scans";
    ShowWindow(scan_, SW_SHOW);
    before = Scans();
    for (int i = 0; i < 3; ++i) SendMessageW(scan_, WM_TIMER, 1, 0);
    EXPECT_TRUE(wtest::RunUntil([&] { return Scans() >= before + 3; }, 4000));
    Press(kRunScanning);
    EXPECT_EQ(PanelFixture::Text(scan_, kRunScanning), L"Run scanning");
}

TEST_F(DunokScanTest, ScanExportedAsTextAndAsMetafile) {
    StartDad(1000, 3);
    sim_->Set("scan_last", 4);
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    wtest::Settle(50);
    ASSERT_EQ(dev_->params[DUNOK02_T_SCANSIZE].val.u, 5u);
    const std::wstring text = tmp_.wfile(L"scan.txt");
    // The window remembers the filter last chosen: the text one is chosen.
    Choose(text, 0);
    Press(kExport);
    std::ifstream in(tmp_.file("scan.txt"), std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    std::string expected = "Index\tTransmition\r\n";
    for (int k = 0; k < 5; ++k) {
        double value = 0;
        ASSERT_TRUE(DUNOK02_ScanPoint(dev_.get(), static_cast<uint32_t>(k), nullptr, &value, nullptr));
        char line[64];
        std::snprintf(line, sizeof line, "%d\t%.12f\r\n", k, value);
        expected += line;
    }
    ASSERT_EQ(got.str().substr(0, 5), "Index");
    EXPECT_EQ(got.str(), expected);
    EXPECT_NE(expected.find("3\t1000.000000000000"), std::string::npos) << "the peak";

    // The metafile through the context menu's command, its filter chosen.
    const std::wstring emf = tmp_.wfile(L"scan.emf");
    Choose(emf, 1);
    SendMessageW(scan_, WM_COMMAND, 10001, 0);
    std::ifstream meta(tmp_.file("scan.emf"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 88u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 1) << "EMR_HEADER";
    EXPECT_EQ(bytes.substr(40, 4), " EMF");
}

TEST_F(DunokScanTest, AnExportThatCannotBeWrittenIsTold) {
    StartDad(1000, 3);
    sim_->Set("scan_last", 4);
    ASSERT_NO_FATAL_FAILURE(OpenPanel());
    const auto save = [&] { Press(kExport); };
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
}

// ---- DUNOK02's pages and DUNOK04 --------------------------------------------------------------------

TEST_F(DunokScanTest, Dunok02PagesStoreTheirChoices) {
    Start("DUNOK02", DUNOK02_Create, {}, false);
    Open(DUNOK02_ScanParamPageProc, 300, 100);
    for (int id : {101, 16, 17, 18, 19}) EXPECT_TRUE(Has(id)) << id;
    EXPECT_EQ(SendDlgItemMessageW(window_, 17, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessageW(window_, 19, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(Text(16), L"Show texts by:");
    SendDlgItemMessageW(window_, 17, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageW(window_, 19, CB_SETCURSEL, 0, 0);
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev_->params[DUNOK02_T_CONFIG].val.u, 0x001u);
    EXPECT_TRUE(Matches("hash_dunok02_page"));

    Open(DUNOK02_StartStopPageProc, 540, 130);
    for (int id : {10, 11, 12, 13, 14}) EXPECT_TRUE(Has(id)) << id;
    EXPECT_TRUE(Enabled(11));
    EXPECT_FALSE(Enabled(13)) << "no autozero asked for";
    EXPECT_TRUE(Matches("hash_dunok02_startstop"));
}

TEST_F(DunokScanTest, Dunok04PageEditsScalingUnitAndButtons) {
    Start("DUNOK04", DUNOK04_Create, {}, false);
    Open(DUNOK04_ParamPageProc, 540, 470);
    for (int id : {4000, 4006, 4013, 4025, 1010, 0, 1, 2, 3, 9, 12}) EXPECT_TRUE(Has(id)) << id;
    EXPECT_EQ(Text(1010).substr(0, 38), L"Protocol format: #<F><TIME><DATA><E>, ");
    EXPECT_NE(Text(1010).find(L"'C'=4x float32, 'D'=2x double\n"), std::wstring::npos);
    SetWindowTextW(GetDlgItem(window_, DUNOK04_UNIT), L"uS/cm");
    SetWindowTextW(GetDlgItem(window_, DUNOK04_MULTIPLIER), L"2.5");
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev_->params[DUNOK04_UNIT].val.blob.data), L"uS/cm");
    EXPECT_EQ(dev_->params[DUNOK04_UNIT].val.blob.len, 6 * sizeof(wchar_t));
    EXPECT_EQ(dev_->params[DUNOK04_MULTIPLIER].val.d, 2.5);
    std::wstring name;
    ASSERT_TRUE(DUNOK04_ButtonRow(dev_.get(), 1, &name, nullptr));
    EXPECT_EQ(name, L"Lamp ON") << "the table reads back as it was";
    EXPECT_EQ(SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(Enabled(DUNOK04_UNIT));
    EXPECT_FALSE(Enabled(DUNOK04_DECIMALS));
    EXPECT_TRUE(Enabled(DUNOK04_MULTIPLIER));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Matches("hash_dunok04_page"));
}

TEST_F(DunokScanTest, Dunok04PanelSendsButtonsAndTypedCommands) {
    Start("DUNOK04", DUNOK04_Create, {}, true);
    Open(DUNOK04_PanelProc, 540, 440);
    EXPECT_EQ(Text(5100), L"Autozero");
    EXPECT_EQ(Text(5104), L"Info");
    EXPECT_EQ(Text(5105), L"<EMPTY>");
    for (int id : {11, 20, 5110, 5111, 14, 15, 16, 17, 18, 19, int{DUNOK04_MFUNCTION}}) EXPECT_TRUE(Has(id)) << id;
    Click(window_, 5102);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Get("commands") >= 1; }, 4000));
    EXPECT_EQ(sim_->Text("last_command"), "#LPwF");
    // An empty row still posts its action, which sends nothing.
    Click(window_, 5109);
    // 80 characters and more grow the command's buffer before it is sent.
    const std::wstring typed = L"#AB" + std::wstring(84, L'w') + L"\\n";
    SetWindowTextW(GetDlgItem(window_, 11), typed.c_str());
    Click(window_, 5110);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Get("commands") >= 2; }, 4000));
    EXPECT_EQ(sim_->Text("last_command"), "#AB" + std::string(84, 'w'));
    EXPECT_EQ(dev_->params[DUNOK04_COMMAND].val.blob.len, 2 * (typed.size() + 1));
    EXPECT_EQ(DUNOK04_CommandText(dev_.get()), typed);
    EXPECT_EQ(sim_->Get("commands"), 2);
    // The response as the reader keeps it, refreshed by the panel's timer.
    ParamRecord& response = dev_->params[DUNOK04_RESPONSE];
    std::wcscpy(static_cast<wchar_t*>(response.val.blob.data), L"OK\\r\\n");
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(20), L"OK\\r\\n");
    Click(window_, 5111);
    ASSERT_TRUE(wtest::RunUntil([&] { return DUNOK04_Response(dev_.get()).empty(); }, 4000));
    // Disabled in a run: the buttons, the math function and the operation box stay usable.
    SendMessageW(window_, OCM_ENABLE, 0, 0);
    for (int id : {5100, 5105, 5109, int{DUNOK04_MFUNCTION}, DUI_OPLIST_ID, DUI_OPSET_ID})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(11));
    EXPECT_FALSE(Enabled(5110));
    SendMessageW(window_, OCM_ENABLE, 1, 0);
    EXPECT_TRUE(Matches("hash_dunok04_panel"));
}

}  // namespace
