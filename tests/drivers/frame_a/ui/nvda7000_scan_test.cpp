// The NVDA7000's scan window under offscreen Qt, fed spectrum packets as the
// receive thread would: made hidden by the panel and shown by its button or
// the station's spectrum event, the zoom steps, coded points shown twice,
// the lamp-off text, at most 16 labelled peaks by the chosen evaluation,
// the lists of spectrum types and filters with their records, run and stop, and
// a recording that the window stops after 100000 rows only while it shows.
// Its captions and list items show whole, and at its own size it holds its
// controls apart.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvda7000.h"
#include "foundation/bytes.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/message_box.h"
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
#include "support/window_fit.h"
#include <QComboBox>
#include <QFileDialog>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

constexpr int kRun = 11, kFixZoom = 14, kZoomIn = 15, kZoomOut = 16, kType = 17, kGraph = 20, kRecord = 23,
              kPeaks = 36, kHeight = 38, kMethod = 39, kFilter = 41, kStatus = 50;

std::vector<std::wstring> g_boxes;
int RecordBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    g_boxes.emplace_back(text);
    return IDOK;
}

class NvdaScan : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        for (uint32_t cls : {VSLR_TABLE, VSLR_GRAPH}) VSL_RegisterVistrelCtrls(nullptr, cls);
        // A stop waits for the receive thread's word; there is none here.
        DRV_SetTimeScale(0.001);
        dev.reset(DEV_Create(NVDA_Create));
        ASSERT_NE(dev, nullptr);
        DEV_BuildSignals(dev.get());
        ADET_SetRecordFolder((tmp.wfile(L"") + L"/").c_str());
        ASSERT_EQ(NVDA_PrepareRecording(dev.get()), 0);
        panel = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 250, 300, NVDA_PanelProc,
                                         reinterpret_cast<LPARAM>(dev.get()));
        ASSERT_NE(panel, nullptr);
        wtest::SettleShown(panel, 20);
        scan = reinterpret_cast<NvdaPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA))->scan;
        ASSERT_NE(scan, nullptr);
        graph = GetDlgItem(scan, kGraph);
    }
    void TearDown() override {
        if (IsWindow(panel)) DestroyWindow(panel);
        NVDA_EndRecording(dev.get());
        ADET_SetRecordFolder(nullptr);
        DRV_SetTimeScale(1.0);
        GuiTest::TearDown();
        dtest::StopDrivers();
        dev.reset();
    }
    NvdaState& S() { return *NVDA_State(dev.get()); }
    std::wstring Text(int id) {
        wchar_t text[128] = {};
        GetDlgItemTextW(scan, id, text, 128);
        return text;
    }
    std::wstring StatusPart(int part) {
        wchar_t text[128] = {};
        SendMessageW(GetDlgItem(scan, kStatus), SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
        return text;
    }
    // A spectrum packet of the values as floats or raw bits, first .. last.
    void Spectrum(uint8_t type, float first, const std::vector<uint32_t>& bits) {
        std::string d(16 + 4 * bits.size(), '\0');
        auto* p = reinterpret_cast<uint8_t*>(d.data());
        StoreLE32(p, counter++);
        StoreLE16(p + 4, 200);
        p[6] = type;
        StoreLE32(p + 8, std::bit_cast<uint32_t>(first));
        StoreLE32(p + 12, std::bit_cast<uint32_t>(first + static_cast<float>(bits.size()) - 1));
        for (size_t i = 0; i < bits.size(); ++i) StoreLE32(p + 16 + 4 * i, bits[i]);
        ASSERT_EQ(NVDA_OnSpectrumPacket(dev.get(), p, static_cast<uint32_t>(d.size()), 0), 0);
    }
    static uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }
    // 680 points from 200 with a Gaussian every 40 points, from 220 on.
    void Peaks(int count) {
        std::vector<uint32_t> v(680);
        for (int i = 0; i < 680; ++i) {
            double y = 50;
            for (int k = 0; k < count; ++k) y += 1000 * std::exp(-std::pow(i - 20 - 40 * k, 2) / 32.0);
            v[i] = F(static_cast<float>(y));
        }
        Spectrum(1, 200, v);
    }
    void ShowAndRefresh() {
        SendMessageW(panel, WM_COMMAND, NVDA_BTN_SCAN, 0);
        SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    }
    GraphPlotData Plot(int i) {
        GraphPlotInfo plot{};
        plot.mask = VSLGP_DATA;
        SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&plot));
        return plot.data;
    }
    std::pair<double, double> Axis(int axis) {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(graph, VSLM_GRAPH_GETAXIS, static_cast<WPARAM>(axis), reinterpret_cast<LPARAM>(&a));
        return {a.min, a.max};
    }
    // The visible texts of the graph (the lamp-off text first).
    std::vector<std::wstring> VisibleTexts() {
        std::vector<std::wstring> out;
        const auto n = SendMessageW(graph, VSLM_GRAPH_GETTEXTCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            wchar_t buf[128] = {};
            GraphTextInfo t{};
            t.mask = VSLGT_VISIBLE | VSLGT_DATA;
            t.data.text = buf;
            t.data.length = 128;
            SendMessageW(graph, VSLM_GRAPH_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&t));
            if (t.visible) out.emplace_back(buf);
        }
        return out;
    }
    std::wstring YLabel() {
        wchar_t buf[128] = {};
        SendMessageW(graph, VSLM_GETPROP, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(buf));
        return buf;
    }
    void Pick(int id, int item) {
        HWND c = GetDlgItem(scan, id);
        SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        SendMessageW(scan, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
    }
    void Click(int id) {
        SendMessageW(scan, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(scan, id)));
    }

    // Answers the next save dialog with path under filter.
    static void Choose(const std::wstring& path, int filter) {
        dtest::Drive([path, filter] {
            auto* fd = dtest::Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            const QStringList filters = fd->nameFilters();
            if (filters.size() <= filter) return false;
            fd->selectNameFilter(filters[filter]);
            fd->selectFile(QString::fromStdWString(path));
            static_cast<QDialog*>(fd)->accept();
            return !fd->isVisible();
        });
    }

    vtest::TempDir tmp;
    uint32_t counter = 0;
    HWND panel = nullptr, scan = nullptr, graph = nullptr;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(NvdaScan, HiddenUntilAskedAndClosingHides) {
    EXPECT_FALSE(IsWindowVisible(scan));
    EXPECT_EQ(Text(kRun), L"Stop");  // running from its creation
    SendMessageW(panel, WM_COMMAND, NVDA_BTN_SCAN, 0);
    EXPECT_TRUE(IsWindowVisible(scan));
    SendMessageW(scan, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(scan));
    EXPECT_TRUE(IsWindow(scan));
    // The station's spectrum event goes through the panel's button.
    EXPECT_EQ(NVDA_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    EXPECT_TRUE(IsWindowVisible(scan));
    Click(2);  // "Close"
    EXPECT_FALSE(IsWindowVisible(scan));
    DestroyWindow(panel);
    EXPECT_FALSE(IsWindow(scan));
    EXPECT_EQ(S().panelWnd, nullptr);
}

TEST_F(NvdaScan, RunStopAndZoomSteps) {
    SendMessageW(panel, WM_COMMAND, NVDA_BTN_SCAN, 0);
    Click(kRun);
    EXPECT_EQ(Text(kRun), L"Run");
    EXPECT_EQ(StatusPart(0), L"Scan stopped");
    Click(kRun);
    EXPECT_EQ(Text(kRun), L"Stop");
    EXPECT_EQ(StatusPart(0), L"Scan running");
    // Without a spectrum the whole index range.
    Click(kFixZoom);
    EXPECT_EQ(Axis(VSLG_AXIS_X), std::make_pair(0.0, 1023.0));
    EXPECT_EQ(Axis(VSLG_AXIS_Y), std::make_pair(-100.0, 3000.0));
    Click(kZoomIn);
    auto y = Axis(VSLG_AXIS_Y);
    EXPECT_NEAR(y.first, 411.5, 1e-9);
    EXPECT_NEAR(y.second, 2488.5, 1e-9);
    Click(kFixZoom);
    Click(kZoomOut);
    y = Axis(VSLG_AXIS_Y);
    EXPECT_NEAR(y.first, -875.0, 1e-9);
    EXPECT_NEAR(y.second, 3775.0, 1e-9);
}

TEST_F(NvdaScan, CodedPointsShowTwiceAndTheLabelFollowsTheType) {
    std::vector<uint32_t> v(100);
    for (int i = 0; i < 100; ++i) v[i] = F(10.0f * i);
    v[10] = 0x7FC00021;  // NaN codes: the point keeps its last value
    v[11] = F(INFINITY);
    Spectrum(1, 300, v);
    // Hidden: nothing is taken.
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(Plot(0).count, 0u);
    ShowAndRefresh();
    EXPECT_EQ(Plot(0).count, 100u);
    const GraphPlotData flagged = Plot(1);
    ASSERT_EQ(flagged.count, 2u);
    EXPECT_DOUBLE_EQ(flagged.x[0], 310.0);
    EXPECT_DOUBLE_EQ(flagged.x[1], 311.0);
    EXPECT_EQ(YLabel(), L"Absorbance [mAU]");
    // The first spectrum shown sets the zoom to its points.
    EXPECT_EQ(Axis(VSLG_AXIS_X), std::make_pair(300.0, 399.0));
    // No channels streamed: the lamps are off.
    EXPECT_EQ(VisibleTexts(), std::vector<std::wstring>{L"LAMP OFF"});
    S().subsEcho = 0x10101;
    v[10] = F(100.0f);
    v[11] = F(110.0f);
    Spectrum(4, 300, v);  // thousandths of a mV
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(Plot(1).count, 0u);
    EXPECT_DOUBLE_EQ(Plot(0).y[50], 0.5);
    EXPECT_EQ(YLabel(), L"CCDLS [mV]");
    EXPECT_TRUE(VisibleTexts().empty());
}

// Before the module streams a spectrum its type is 0, "None": the axis is
// not titled so, it keeps "Signal" until a spectrum brings its own type.
TEST_F(NvdaScan, WithoutASpectrumTheAxisIsTheSignal) {
    ShowAndRefresh();
    EXPECT_EQ(Plot(0).count, 0u);
    EXPECT_EQ(YLabel(), L"Signal");
    Spectrum(2, 300, std::vector<uint32_t>(10, F(1.0f)));
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(YLabel(), L"Intensity [%]");
}

// Every peak method's text shows whole in the list's field (the name is
// the only hint of what the evaluation does), at any size of the window.
TEST_F(NvdaScan, PeakMethodNamesShowWhole) {
    ShowAndRefresh();
    HWND list = GetDlgItem(scan, kMethod);
    QWidget* host = PLT_GetWindowWidget(list);
    ASSERT_NE(host, nullptr);
    auto* combo = qobject_cast<QComboBox*>(host);
    if (!combo) combo = host->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    for (const QSize size : {QSize(840, 420), QSize(1100, 500)}) {
        SetWindowPos(scan, nullptr, 0, 0, size.width(), size.height(), SWP_NOZORDER | SWP_NOMOVE);
        wtest::Settle(30);
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i)
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width())
                << combo->itemText(i).toStdString() << " in a field of " << field.width();
        RECT r{}, close{};
        GetWindowRect(list, &r);
        GetWindowRect(GetDlgItem(scan, 2), &close);
        EXPECT_LE(r.right, close.left) << "the list runs under \"Close\"";
    }
}

// The filter kernels ("1-3-7-15-7-3-1" in a field of some 35 pixels) and the
// peak methods show whole in their lists' fields, and every caption in its
// control, in the default GUI font.
TEST_F(NvdaScan, CaptionsAndListItemsShowWhole) {
    ShowAndRefresh();
    wtest::Settle(20);
    EXPECT_EQ(vtest::CutCaptions(scan), std::vector<std::string>{});
    EXPECT_EQ(vtest::CutListItems(scan), std::vector<std::string>{});
}

// At the size it is made with (430 x 300 dialog units) the window holds all
// its controls, and the widened lists stop short of their neighbours and of
// "Close". The plain off-screen screen is narrower than the window, so this
// runs on a wider one.
TEST_F(NvdaScan, AtItsOwnSizeTheWindowHoldsItsControlsApart) {
    if (!vtest::OnWideDesktop()) return vtest::ExpectPassesOnWideDesktop();
    ShowAndRefresh();
    wtest::Settle(20);
    RECT client{};
    GetClientRect(scan, &client);
    EXPECT_GE(client.right, 800);
    EXPECT_EQ(vtest::ChildrenOutside(scan), std::vector<std::string>{});
    EXPECT_EQ(vtest::OverlappingControls(scan), std::vector<std::string>{});
    EXPECT_EQ(vtest::CutListItems(scan), std::vector<std::string>{});
    EXPECT_TRUE(vtest::MatchesReference(W(scan)->grab().toImage(), "nvda7000_scan_whole"));
}

// Made narrower than its own size, the window brings "Close" nearer: the
// widened lists stop short of it instead of running under it.
TEST_F(NvdaScan, NarrowerTheListsStopShortOfClose) {
    ShowAndRefresh();
    SetWindowPos(scan, nullptr, 0, 0, 840, 420, SWP_NOZORDER | SWP_NOMOVE);
    wtest::Settle(30);
    EXPECT_EQ(vtest::OverlappingControls(scan), std::vector<std::string>{});
}

TEST_F(NvdaScan, AtMostSixteenPeaksByTheChosenEvaluation) {
    S().subsEcho = 0x10101;
    Peaks(17);
    ShowAndRefresh();
    EXPECT_TRUE(VisibleTexts().empty());  // peaks off by default
    CheckDlgButton(scan, kPeaks, BST_CHECKED);
    Click(kPeaks);
    auto texts = VisibleTexts();
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[0], L"A[220.00; 1000.0]");
    EXPECT_EQ(texts[15], L"P[820.00; 1000.0]");
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i][0], static_cast<wchar_t>(L'A' + i));
    // "By maximum" keeps the apex point itself.
    Pick(kMethod, 1);
    EXPECT_EQ(VisibleTexts()[1], L"B[260.00; 1000.0]");
    Pick(kMethod, 7);  // "By parafit-7"
    texts = VisibleTexts();
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[2].substr(0, 9), L"C[300.00;");
    // A threshold above every peak leaves none.
    SetDlgItemTextW(scan, kHeight, L"2000");
    EXPECT_TRUE(VisibleTexts().empty());
    SetDlgItemTextW(scan, kHeight, L"10");
    EXPECT_EQ(VisibleTexts().size(), 16u);
    Pick(kMethod, 0);
    SetWindowPos(scan, nullptr, 0, 0, 840, 420, SWP_NOZORDER | SWP_NOMOVE);
    wtest::Settle(30);
    EXPECT_TRUE(vtest::MatchesReference(W(scan)->grab().toImage(), "nvda7000_scan"));
    CheckDlgButton(scan, kPeaks, BST_UNCHECKED);
    Click(kPeaks);
    EXPECT_TRUE(VisibleTexts().empty());
}

TEST_F(NvdaScan, TypeAndFilterListsGoThroughTheirRecords) {
    ShowAndRefresh();
    Pick(kType, 2);
    EXPECT_EQ(dev->params[NVDA_SPEC_TYPE].val.u, 2u);
    Pick(kFilter, 11);
    EXPECT_EQ(dev->params[NVDA_FILTER].val.u, 11u);
    EXPECT_EQ(dev->params[NVDA_FILTER].status, 0u);
    EXPECT_GT(dev->params[NVDA_FILTER].time, 0.0);
    // A change elsewhere reaches the lists with the next refresh.
    dev->params[NVDA_SPEC_TYPE].val.u = 5;
    dev->params[NVDA_FILTER].val.u = 8;
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(SendMessageW(GetDlgItem(scan, kType), CB_GETCURSEL, 0, 0), 5);
    EXPECT_EQ(SendMessageW(GetDlgItem(scan, kFilter), CB_GETCURSEL, 0, 0), 8);
    wchar_t item[32] = {};
    SendMessageW(GetDlgItem(scan, kFilter), CB_GETLBTEXT, 8, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, L"1-2-1");
}

TEST_F(NvdaScan, RecordingStopsAfter100000RowsWhileShown) {
    NvdaRecording& rec = *NVDA_Recording(dev.get());
    // Nothing to record before a spectrum came.
    ShowAndRefresh();
    Click(kRecord);
    EXPECT_EQ(rec.active, 0u);
    Spectrum(1, 300, {F(1.0f)});
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    Click(kRecord);
    ASSERT_EQ(rec.active, 1u);
    EXPECT_EQ(Text(kRecord), L"Stop record");
    const std::filesystem::path file(rec.fileName);
    EXPECT_EQ(file.extension(), ".mat");
    const double value = 1.0;
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(NVDA_RecordSpectrum(dev.get(), 1, &value), 1);
    // Hidden, the window leaves the recording running.
    ShowWindow(scan, SW_HIDE);
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    wtest::Settle(20);
    EXPECT_EQ(rec.active, 1u);
    SendMessageW(panel, WM_COMMAND, NVDA_BTN_SCAN, 0);
    Click(kRun);  // stopped: only this refresh looks at the rows
    SendMessageW(scan, NVDA_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(StatusPart(1), L"Record 100000");
    for (int i = 0; i < 100 && rec.active; ++i) wtest::Settle(10);
    EXPECT_EQ(rec.active, 0u);
    EXPECT_EQ(rec.rows, 100000u);
    EXPECT_EQ(Text(kRecord), L"Record");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 800000u);
}

TEST_F(NvdaScan, RecordFileThatCannotBeCreated) {
    ADET_SetRecordFolder((tmp.wfile(L"missing") + L"/").c_str());
    Spectrum(2, 300, {F(1.0f), F(2.0f)});
    ShowAndRefresh();
    g_boxes.clear();
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(RecordBox);
    Click(kRecord);
    PLT_SetMessageBoxHandler(old);
    EXPECT_EQ(NVDA_Recording(dev.get())->active, 0u);
    EXPECT_EQ(Text(kRecord), L"Record");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find(L"The record file cannot be created!"), std::wstring::npos);
}

TEST_F(NvdaScan, SavesTheShownSpectrumAsText) {
    Spectrum(1, 300, {F(1.5f), F(-2.25f), F(1000.0f)});
    ShowAndRefresh();
    const std::wstring text = tmp.wfile(L"shown.txt");
    Choose(text, 0);
    Click(13);  // "Save to file"
    EXPECT_EQ(vtest::ReadFileBytes(std::filesystem::path(text).string()),
              "Index\tSignal\r\n300\t1.50\r\n301\t-2.25\r\n302\t1000.00\r\n");
}

TEST_F(NvdaScan, AnExportThatCannotBeWrittenIsTold) {
    Spectrum(1, 300, {F(1.5f), F(-2.25f), F(1000.0f)});
    ShowAndRefresh();
    const auto save = [&] { Click(13); };  // "Save to file"
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
}
