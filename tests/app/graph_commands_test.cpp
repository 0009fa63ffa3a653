// The station graph's zoom history, axis modes, wheel and double click,
// and the cursor read-out, driven by real mouse input on the main window;
// the axes and plots the station window starts with, and its plots selection.
#include "app/graph_commands.h"

#include "app/main_layout.h"
#include "app/view_refresh.h"
#include "datawin/plot_helpers.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "drivers/virtual/demo_detector.h"
#include "app_test_support.h"
#include "model/station_commands.h"
#include "runtime/units.h"

#include <QApplication>
#include <QMenu>

#include <cwchar>
#include <string>

namespace {

using apptest::Inner;
using apptest::Pump;

class GraphCommands : public apptest::AppTest {
protected:
    HWND Graph() { return GetDlgItem(main_, IDC_GRAPH); }
    HWND Bar() { return APP_GetBarItem(main_, IDC_CONTROLBAR); }
    GraphView View() {
        GraphView v{};
        SendMessageW(Graph(), VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
        return v;
    }
    // A mouse drag over the plot from one fraction of its area to another.
    void Zoom(double fx1, double fy1, double fx2, double fy2) {
        const GraphView v = View();
        auto at = [&](double fx, double fy) {
            return QPoint(v.left + static_cast<int>((v.right - v.left) * fx),
                          v.top + static_cast<int>((v.bottom - v.top) * fy));
        };
        QWidget* w = Inner(Graph());
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at(fx1, fy1));
        Pump(5);
        QTest::mouseMove(w, at(fx2, fy2));
        Pump(5);
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at(fx2, fy2));
        Pump(10);
    }
    // The zoom items live in the graph's pop-up menu, greyed from the history.
    bool MenuEnabled(int id) {
        HMENU popup = CreatePopupMenu();
        for (int item : {IDM_ZOOMPREV, IDM_ZOOMDEFAULT, IDM_ZOOMNEXT}) AppendMenuW(popup, MF_STRING, item, L"z");
        APP_EnableZoomMenu(popup, &g_zoomHistory);
        const bool on = !(GetMenuState(popup, static_cast<UINT>(id), MF_BYCOMMAND) & MF_GRAYED);
        DestroyMenu(popup);
        return on && ButtonEnabled(id);
    }
    int ZoomFrame() {
        int32_t v = -1;
        SendMessageW(Graph(), VSLM_GETPROP, VSLP_GRAPH_ZOOMFRAME, reinterpret_cast<LPARAM>(&v));
        return v;
    }
    bool ButtonEnabled(int id) { return SendMessageW(Bar(), TB_ISBUTTONENABLED, id, 0) != 0; }
    void Command(int id) { SendMessageW(main_, WM_COMMAND, id, 0); }
    std::wstring EditText(int id) {
        wchar_t t[64] = {};
        GetWindowTextW(GetDlgItem(Bar(), id), t, 64);
        return t;
    }
    void SetUp() override {
        AppTest::SetUp();
        main_ = MakeMain();
        // Graph ranges known before any zoom: 0..10 minutes, -10..1000.
        g_settings.XAxisManual = 1;
        g_settings.YAxisManual = 1;
        APP_ShowAxisSettings(Bar(), &g_settings.Units.index[UNITQ_TIME], &g_settings);
        Command(IDM_ZOOMDEFAULT);
        Pump(10);
    }
    HWND main_ = nullptr;
};

TEST_F(GraphCommands, ThreeZoomsBackTwiceAndAFourthReplacesTheSecond) {
    EXPECT_FALSE(MenuEnabled(IDM_ZOOMPREV));
    EXPECT_FALSE(MenuEnabled(IDM_ZOOMNEXT));
    Zoom(0.1, 0.1, 0.9, 0.9);
    const GraphView first = View();
    Zoom(0.2, 0.2, 0.8, 0.8);
    Zoom(0.3, 0.3, 0.7, 0.7);
    const GraphView third = View();
    EXPECT_EQ(g_zoomHistory.count, 3);
    EXPECT_EQ(g_zoomHistory.position, 3);
    EXPECT_LT(third.xMax - third.xMin, first.xMax - first.xMin);

    Command(IDM_ZOOMPREV);
    Command(IDM_ZOOMPREV);
    EXPECT_EQ(g_zoomHistory.position, 1);
    EXPECT_DOUBLE_EQ(View().xMin, first.xMin);
    EXPECT_DOUBLE_EQ(View().xMax, first.xMax);
    // A held zoom: Next enabled, the edits and mode buttons not.
    EXPECT_TRUE(MenuEnabled(IDM_ZOOMNEXT));
    EXPECT_TRUE(ButtonEnabled(IDM_ZOOMNEXT));
    EXPECT_FALSE(ButtonEnabled(IDM_XAXISMODE));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Bar(), IDC_BAR_XMIN)));

    Command(IDM_ZOOMNEXT);
    EXPECT_EQ(g_zoomHistory.position, 2);
    Zoom(0.4, 0.4, 0.6, 0.6);  // replaces view 3
    EXPECT_EQ(g_zoomHistory.position, 3);
    EXPECT_EQ(g_zoomHistory.count, 3);
    const GraphView replaced = View();
    EXPECT_LT(replaced.xMax - replaced.xMin, third.xMax - third.xMin);

    // Back to the default view: the manual ranges of the bar again.
    Command(IDM_ZOOMPREV);
    Command(IDM_ZOOMPREV);
    Command(IDM_ZOOMPREV);
    EXPECT_EQ(g_zoomHistory.position, 0);
    EXPECT_DOUBLE_EQ(View().xMin, 0.0);
    EXPECT_DOUBLE_EQ(View().xMax, 10.0);
    EXPECT_FALSE(MenuEnabled(IDM_ZOOMPREV));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Bar(), IDC_BAR_XMIN)));
    // Next still reaches the stored views.
    Command(IDM_ZOOMNEXT);
    EXPECT_DOUBLE_EQ(View().xMin, first.xMin);
}

TEST_F(GraphCommands, ThirtyZoomsFillTheHistoryAndStopZoomSelection) {
    for (int i = 0; i < ZOOM_HISTORY_MAX; ++i) Zoom(0.1, 0.1, 0.9, 0.9);
    EXPECT_EQ(g_zoomHistory.count, ZOOM_HISTORY_MAX);
    EXPECT_EQ(ZoomFrame(), 0);
    const GraphView held = View();
    Zoom(0.1, 0.1, 0.9, 0.9);  // no zoom frame: nothing happens
    EXPECT_EQ(g_zoomHistory.position, ZOOM_HISTORY_MAX);
    EXPECT_DOUBLE_EQ(View().xMax, held.xMax);
    Command(IDM_ZOOMPREV);
    EXPECT_EQ(ZoomFrame(), 1);
}

TEST_F(GraphCommands, WheelWalksTheHistoryAndResetEmptiesIt) {
    Zoom(0.1, 0.1, 0.9, 0.9);
    Zoom(0.2, 0.2, 0.8, 0.8);
    const GraphView v = View();
    POINT screen{(v.left + v.right) / 2, (v.top + v.bottom) / 2};
    ClientToScreen(Graph(), &screen);
    SendMessageW(Graph(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(screen.x, screen.y));
    EXPECT_EQ(g_zoomHistory.position, 1);
    SendMessageW(Graph(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y));
    EXPECT_EQ(g_zoomHistory.position, 2);
    // A new run resets the history, and so does "Clear graph".
    Command(IDM_ZOOMRESET);
    EXPECT_EQ(g_zoomHistory.count, 0);
    Zoom(0.1, 0.1, 0.9, 0.9);
    EXPECT_EQ(g_zoomHistory.count, 1);
    Command(IDM_GRAPH_CLEAR);
    EXPECT_EQ(g_zoomHistory.count, 0);
    EXPECT_EQ(g_zoomHistory.position, 0);
    EXPECT_FALSE(MenuEnabled(IDM_ZOOMNEXT));
}

TEST_F(GraphCommands, AxisModesAndTheBarEdits) {
    // Automatic x: the bar's x edits are greyed; manual again reads them.
    SendMessageW(Bar(), TB_CHECKBUTTON, IDM_XAXISMODE, FALSE);
    SendMessageW(main_, WM_COMMAND, IDM_XAXISMODE, reinterpret_cast<LPARAM>(Bar()));
    EXPECT_EQ(g_settings.XAxisManual, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Bar(), IDC_BAR_XMIN)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Bar(), IDC_BAR_YMIN)));

    SetWindowTextW(GetDlgItem(Bar(), IDC_BAR_XMIN), L"2");
    SetWindowTextW(GetDlgItem(Bar(), IDC_BAR_XMAX), L"4");
    SendMessageW(Bar(), TB_CHECKBUTTON, IDM_XAXISMODE, TRUE);
    SendMessageW(main_, WM_COMMAND, IDM_XAXISMODE, reinterpret_cast<LPARAM>(Bar()));
    EXPECT_EQ(g_settings.XAxisManual, 1);
    EXPECT_DOUBLE_EQ(View().xMin, 2.0);
    EXPECT_DOUBLE_EQ(View().xMax, 4.0);

    // A zero-width range keeps its minimum in the middle.
    SetWindowTextW(GetDlgItem(Bar(), IDC_BAR_XMIN), L"5");
    SetWindowTextW(GetDlgItem(Bar(), IDC_BAR_XMAX), L"5");
    Command(IDM_ZOOMDEFAULT);
    EXPECT_NEAR(g_settings.XAxisMin, 4.99, 1e-9);
    EXPECT_NEAR(g_settings.XAxisMax, 5.01, 1e-9);
    EXPECT_NEAR(View().xMin, 4.99, 1e-9);
    EXPECT_EQ(EditText(IDC_BAR_XMIN).substr(0, 4), L"4.99");
}

// The fields of an automatic axis show the graph's range, and are left
// alone while it stays; whatever else wrote them in between, the next
// follow shows the range again.
TEST_F(GraphCommands, FollowedFieldsShowTheRangeWhateverWroteThemBefore) {
    auto setX = [&](double mn, double mx) {
        GraphAxisInfo axis{};
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        axis.min = mn;
        axis.max = mx;
        SendMessageW(Graph(), VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
    };
    auto shows = [&](double mn, double mx) {
        EXPECT_DOUBLE_EQ(std::wcstod(EditText(IDC_BAR_XMIN).c_str(), nullptr), mn);
        EXPECT_DOUBLE_EQ(std::wcstod(EditText(IDC_BAR_XMAX).c_str(), nullptr), mx);
    };
    SendMessageW(Bar(), TB_CHECKBUTTON, IDM_XAXISMODE, FALSE);
    SendMessageW(main_, WM_COMMAND, IDM_XAXISMODE, reinterpret_cast<LPARAM>(Bar()));
    setX(1.5, 3);
    APP_ShowFollowedRanges(main_);
    shows(1.5, 3);
    setX(0.5, 3);  // a new range is shown
    APP_ShowFollowedRanges(main_);
    shows(0.5, 3);
    APP_ShowFollowedRanges(main_);  // the same range again
    shows(0.5, 3);

    // The settings' ranges written over them, the range is back at the next follow.
    g_settings.XAxisMin = 7;
    g_settings.XAxisMax = 8;
    APP_ShowAxisSettings(Bar(), &g_settings.Units.index[UNITQ_TIME], &g_settings);
    shows(7, 8);
    APP_ShowFollowedRanges(main_);
    shows(0.5, 3);

    // Typed in while manual and left unapplied: automatic again, the fields
    // show the range the graph follows to (no data: the one it had).
    SendMessageW(Bar(), TB_CHECKBUTTON, IDM_XAXISMODE, TRUE);
    SendMessageW(main_, WM_COMMAND, IDM_XAXISMODE, reinterpret_cast<LPARAM>(Bar()));
    SetWindowTextW(GetDlgItem(Bar(), IDC_BAR_XMIN), L"2");
    SetWindowTextW(GetDlgItem(Bar(), IDC_BAR_XMAX), L"4");
    APP_ShowFollowedRanges(main_);
    EXPECT_EQ(EditText(IDC_BAR_XMIN), L"2");  // a manual axis's fields are not followed
    SendMessageW(Bar(), TB_CHECKBUTTON, IDM_XAXISMODE, FALSE);
    SendMessageW(main_, WM_COMMAND, IDM_XAXISMODE, reinterpret_cast<LPARAM>(Bar()));
    shows(0.5, 3);
}

TEST_F(GraphCommands, DoubleClickWithCtrlMakesBothAxesAutomatic) {
    Zoom(0.1, 0.1, 0.9, 0.9);
    const GraphView v = View();
    const QPoint mid((v.left + v.right) / 2, (v.top + v.bottom) / 2);
    QTest::mouseDClick(Inner(Graph()), Qt::LeftButton, Qt::ControlModifier, mid);
    Pump(10);
    EXPECT_EQ(g_settings.XAxisManual, 0);
    EXPECT_EQ(g_settings.YAxisManual, 0);
    EXPECT_EQ(g_zoomHistory.position, 0);
}

TEST_F(GraphCommands, DoubleClickWithShiftFreezesTheViewAsManualRanges) {
    g_settings.XAxisManual = 0;
    g_settings.YAxisManual = 0;
    Zoom(0.25, 0.25, 0.75, 0.75);
    const GraphView zoomed = View();
    const QPoint mid((zoomed.left + zoomed.right) / 2, (zoomed.top + zoomed.bottom) / 2);
    QTest::mouseDClick(Inner(Graph()), Qt::LeftButton, Qt::ShiftModifier, mid);
    Pump(10);
    EXPECT_EQ(g_settings.XAxisManual, 1);
    EXPECT_EQ(g_settings.YAxisManual, 1);
    EXPECT_NEAR(g_settings.XAxisMin, zoomed.xMin, 1e-3);
    EXPECT_NEAR(g_settings.XAxisMax, zoomed.xMax, 1e-3);
    EXPECT_EQ(SendMessageW(Bar(), TB_ISBUTTONCHECKED, IDM_XAXISMODE, 0) != 0, true);
}

TEST_F(GraphCommands, CursorReadoutInTheStatusBar) {
    const GraphView v = View();
    QTest::mouseMove(Inner(Graph()), QPoint((v.left + v.right) / 2, (v.top + v.bottom) / 2));
    Pump(10);
    wchar_t text[128] = {};
    SendMessageW(GetDlgItem(main_, IDC_STATUSBAR), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    const std::wstring t = text;
    EXPECT_NE(t.find(L" min; "), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"[0]"), std::wstring::npos) << t;
    apptest::Shot(main_, "station_graph_readout");
}

TEST(CursorReadout, SecondsAndExponentForm) {
    // 12.5 minutes in seconds, a y that needs the exponent form.
    wtest::StartGui();
    // Run alone, this test is the first to need the status bar's class.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0x41F};
    InitCommonControlsEx(&icc);
    CursorReadout c{0, 12.5, 1.5e-12, 0, 0};
    int seconds = UNIT_FindTimeUnit(L"s");
    ASSERT_GE(seconds, 0);
    HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    HWND status = CreateWindowExW(0, L"msctls_statusbar32", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, owner,
                                  reinterpret_cast<HMENU>(IDC_STATUSBAR), nullptr, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(APP_ShowCursorReadout(owner, 0, &c, &seconds, L"AU", 2), 1);
    wchar_t text[128] = {};
    SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::wstring(text), L"750.000 s; 1.500e-12 AU   [2]");
    c.difference = 1;
    c.x2 = 13.0;
    c.y2 = 2.0;
    c.y = 1.0;
    APP_ShowCursorReadout(owner, 0, &c, &seconds, L"AU", 2);
    SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::wstring(text), L"780.000 (30.000) s; 2.000 (1.000) AU");
    EXPECT_EQ(APP_ShowCursorReadout(nullptr, 0, &c, &seconds, L"AU", 2), 0);
    DestroyWindow(owner);
}

}  // namespace

namespace {

TEST_F(GraphCommands, PlotsScaledToZeroDrawTheirNewestPointAtZero) {
    HWND graph = Graph();
    GraphPlotInfo add{};
    add.mask = VSLGP_SCALE;
    add.scale = ScaleOffset{1.0, 0.0, 2.0, 0.0};
    const LRESULT index = SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&add));
    ASSERT_GE(index, 0);
    double xy[6] = {0, 1, 2, 5, 6, 7};  // x then y
    PlotRecord plots[2]{};
    plots[0].type = ACQ_PLOT_SIGNAL;
    plots[0].graphObject = static_cast<uint32_t>(SendMessageW(graph, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, index));
    plots[0].count = 3;
    plots[0].x = xy;
    plots[0].y = xy + 3;
    plots[1] = plots[0];
    plots[1].type = ACQ_PLOT_CURVE;  // curves keep their offset
    EXPECT_EQ(APP_ScalePlotsToZero(graph, 2, plots), 1);
    GraphPlotInfo back{};
    back.mask = VSLGP_SCALE;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&back));
    EXPECT_DOUBLE_EQ(back.scale.yOffset, -14.0);
    EXPECT_EQ(APP_ScalePlotsToZero(nullptr, 0, nullptr), 0);
    EXPECT_EQ(APP_ScalePlotsToZero(graph, 1, nullptr), 0);
}

}  // namespace

namespace {

// Chooses the pop-up menu's item with the given text when the menu shows.
void ChooseFromPopup(const QString& text) {
    dtest::Drive([text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        for (QAction* a : menu->actions())
            if (a->text().startsWith(text)) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return true;
            }
        menu->close();
        return true;
    });
}

TEST_F(GraphCommands, PlotsMenuTogglesAndHidesPlots) {
    PlotRecord plots[2]{};
    UTL_CopyTextW(plots[0].legend, CH_LEGEND_LEN, L"UV 254");
    UTL_CopyTextW(plots[1].legend, CH_LEGEND_LEN, L"Pressure");
    plots[1].hidden = 1;
    ChooseFromPopup(QStringLiteral("Pressure"));
    EXPECT_EQ(APP_TrackPlotsMenu(main_, 100, 100, 2, plots), 1);
    EXPECT_EQ(plots[1].hidden, 0u);
    ChooseFromPopup(QStringLiteral("Hide all plots"));
    EXPECT_EQ(APP_TrackPlotsMenu(main_, 100, 100, 2, plots), 1);
    EXPECT_EQ(plots[0].hidden, 1u);
    EXPECT_EQ(plots[1].hidden, 1u);
    ChooseFromPopup(QStringLiteral("hide menu"));
    EXPECT_EQ(APP_TrackPlotsMenu(main_, 100, 100, 2, plots), 0);
    // Without plots the menu still has its four fixed items.
    ChooseFromPopup(QStringLiteral("Show all plots"));
    EXPECT_EQ(APP_TrackPlotsMenu(main_, 100, 100, 0, nullptr), 1);
    EXPECT_EQ(APP_TrackPlotsMenu(nullptr, 100, 100, 0, nullptr), 0);
}

}  // namespace

namespace {

class StationAxes : public apptest::AppTest {};

// Offline, before anything was measured, with the axes on automatic: the
// graph shows the ranges the axis bar shows (the settings' 0..10 min and
// -10..1000), not the -0.1..0.1 of an empty graph; the bar's y title names
// the signals' quantity and unit.
TEST_F(StationAxes, OfflineTheGraphShowsTheAxisBarsRangesAndTheSignalsTitle) {
    g_settings.XAxisManual = 0;
    g_settings.YAxisManual = 0;
    DEV_AddToList(DEV_Create(DEMO_Create), &g_method.devices);
    HWND main = MakeMain();
    APP_RefreshMainView(main, &g_method);
    Pump(20);
    HWND bar = APP_GetBarItem(main, IDC_CONTROLBAR);
    auto text = [&](int id) {
        wchar_t t[64] = {};
        GetWindowTextW(GetDlgItem(bar, id), t, 64);
        return std::wstring(t);
    };
    GraphView v{};
    SendMessageW(GetDlgItem(main, IDC_GRAPH), VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
    EXPECT_DOUBLE_EQ(v.xMin, std::wcstod(text(IDC_BAR_XMIN).c_str(), nullptr));
    EXPECT_DOUBLE_EQ(v.xMax, std::wcstod(text(IDC_BAR_XMAX).c_str(), nullptr));
    EXPECT_DOUBLE_EQ(v.yMin, std::wcstod(text(IDC_BAR_YMIN).c_str(), nullptr));
    EXPECT_DOUBLE_EQ(v.yMax, std::wcstod(text(IDC_BAR_YMAX).c_str(), nullptr));
    EXPECT_GE(v.xMin, 0.0) << "a time axis before the start";
    const std::wstring title = text(IDC_BAR_YLABEL);
    EXPECT_NE(title.find(L"[mAU]"), std::wstring::npos) << std::string(title.begin(), title.end());
}

// The live graph moves or grows its time axis by the user's graph settings
// from the station window's creation on, not only after the graph settings
// dialog was applied once.
TEST_F(StationAxes, TheLiveGraphTakesTheUsersAxisMovingFromTheStart) {
    g_settings.MoveMode = 1;
    g_settings.ResizeParam = 3;
    g_settings.MoveStepParam = 1;
    g_settings.MoveMinParam = 5;
    MakeMain();
    EXPECT_EQ(g_acqView.moveMode, 1);
    EXPECT_DOUBLE_EQ(g_acqView.resizeParam, 3.0);
    EXPECT_DOUBLE_EQ(g_acqView.moveStep, 1.0);
    EXPECT_DOUBLE_EQ(g_acqView.moveMin, 5.0);
}

// "Plots selection..." of the station's graph (Ctrl+P, the Graph menu, a
// double click on the graph's frame) opens the selection on the live plots:
// a signal switched off there is hidden in the graph and stays hidden.
TEST_F(StationAxes, PlotsSelectionHidesTheSignalSwitchedOff) {
    DEV_AddToList(DEV_Create(DEMO_Create), &g_method.devices);
    HWND main = MakeMain();
    APP_RefreshMainView(main, &g_method);
    ASSERT_EQ(g_acqView.plotCount, 2u);
    bool shown = false;
    apptest::WhenDialog([&](HWND d) {
        shown = GetDlgItem(d, PSEL_ID_PLOT + 1) != nullptr;
        if (shown) apptest::Click(d, PSEL_ID_PLOT + 1);  // "Signal B" off
        Pump(20);
        apptest::Click(d, IDOK);
    });
    SendMessageW(main, WM_COMMAND, IDM_GRAPH_PLOTS, 0);
    Pump(20);
    EXPECT_TRUE(shown) << "no plots selection opened";
    EXPECT_EQ(g_acqView.plots[0].hidden, 0u);
    EXPECT_EQ(g_acqView.plots[1].hidden, 1u);
    HWND graph = GetDlgItem(main, IDC_GRAPH);
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE;
    const LRESULT index =
        SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, static_cast<LPARAM>(g_acqView.plots[1].graphObject));
    ASSERT_GE(index, 0);
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.visible, 0);
    // The y label still names the signal left shown.
    wchar_t title[64] = {};
    GetWindowTextW(GetDlgItem(APP_GetBarItem(main, IDC_CONTROLBAR), IDC_BAR_YLABEL), title, 64);
    EXPECT_STREQ(title, L"Absorbance [mAU]");
}

}  // namespace
