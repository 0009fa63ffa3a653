// The data window's zoom history, fixed axes and plot scaling under real
// mouse input on its graph: zoom frames drawn, walked back and forth with the
// commands and the wheel, the default view with and without XY-axes mode,
// double clicks with Ctrl and Shift, and a plot moved with the mouse.
#include <QTest>

#include <algorithm>

#include "data_window_fixture.h"
#include "datawin/data_window_view.h"

namespace {

using dwtest::Record;

class DataWindowViewTest : public dwtest::DataWindowFixture {
protected:
    void SetUp() override {
        DataWindowFixture::SetUp();
        ShowWindow(window_, SW_SHOW);
        Record run;
        dwtest::FillSample(run.get(), L"Run 1");
        Send(DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(run.get()));
        Pump(10);
    }
    // A left-button drag over the plot area between two fractions of it.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QWidget* w = GraphWidget();
        QTest::mousePress(w, Qt::LeftButton, keys, from);
        Pump(5);
        QTest::mouseEvent(QTest::MouseMove, w, Qt::NoButton, keys, to);
        Pump(5);
        QTest::mouseRelease(w, Qt::LeftButton, keys, to);
        Pump(10);
    }
    void Zoom(double f1, double f2) { Drag(At(f1, f1), At(f2, f2)); }
    void Command(int id) {
        SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(id), 0);
        Pump(5);
    }
    int Position() { return DW_GetZoomHistory()->position; }
    int Count() { return DW_GetZoomHistory()->count; }
    int ZoomFrame() {
        int32_t v = -1;
        SendMessageW(Graph(), VSLM_GETPROP, VSLP_GRAPH_ZOOMFRAME, reinterpret_cast<LPARAM>(&v));
        return v;
    }
    std::wstring Status(int part) {
        wchar_t text[200] = {};
        SendMessageW(GetDlgItem(window_, IDC_DW_STATUS), SB_GETTEXTW, static_cast<WPARAM>(part),
                     reinterpret_cast<LPARAM>(text));
        return text;
    }
    void Wheel(int delta) {
        POINT screen{(View().left + View().right) / 2, (View().top + View().bottom) / 2};
        ClientToScreen(Graph(), &screen);
        SendMessageW(Graph(), WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(screen.x, screen.y));
        Pump(5);
    }
};

// The sample's plots run from 0 to 6 minutes: the default view takes them
// whole in x and adds 2% of the y span above and below.
void ExpectDefaultView(const GraphView& v) {
    const MeasData* md = g_openDataFiles.current;
    ASSERT_NE(md, nullptr);
    double lo = 1e300, hi = -1e300;
    for (uint32_t i = 0; i < md->plotSet.plotCount; i++) {
        const PlotRecord& p = md->plotSet.plots[i];
        for (uint32_t k = 0; k < p.count; k++) {
            lo = std::min(lo, p.y[k]);
            hi = std::max(hi, p.y[k]);
        }
    }
    EXPECT_DOUBLE_EQ(v.xMin, 0.0);
    EXPECT_DOUBLE_EQ(v.xMax, 6.0);
    EXPECT_NEAR(v.yMin, lo - 0.02 * (hi - lo), 1e-6);
    EXPECT_NEAR(v.yMax, hi + 0.02 * (hi - lo), 1e-6);
}

TEST_F(DataWindowViewTest, FiveZoomsBackTwiceAndANewOneKeepsTheLaterViewsReachable) {
    ExpectDefaultView(View());
    EXPECT_EQ(Position(), 0);
    std::vector<GraphView> views;
    for (int i = 0; i < 5; i++) {
        Zoom(0.1, 0.9);
        views.push_back(View());
    }
    ASSERT_EQ(Position(), 5);
    EXPECT_LT(views[4].xMax - views[4].xMin, views[0].xMax - views[0].xMin);
    Command(IDM_DW_ZOOMPREV);
    Command(IDM_DW_ZOOMPREV);
    EXPECT_EQ(Position(), 3);
    EXPECT_DOUBLE_EQ(View().xMin, views[2].xMin);
    Zoom(0.2, 0.8);  // replaces the fourth view
    EXPECT_EQ(Position(), 4);
    EXPECT_EQ(Count(), 5);
    const GraphView fourth = View();
    EXPECT_NE(fourth.xMin, views[3].xMin);
    Command(IDM_DW_ZOOMNEXT);  // the old fifth view
    EXPECT_EQ(Position(), 5);
    EXPECT_DOUBLE_EQ(View().xMin, views[4].xMin);
    EXPECT_DOUBLE_EQ(View().yMax, views[4].yMax);
    Command(IDM_DW_ZOOMNEXT);  // at the end: nothing
    EXPECT_EQ(Position(), 5);

    // The wheel walks the history like the commands, down to the default view.
    Wheel(-120);
    EXPECT_EQ(Position(), 4);
    EXPECT_DOUBLE_EQ(View().xMin, fourth.xMin);
    Wheel(120);
    EXPECT_EQ(Position(), 5);
    for (int i = 0; i < 6; i++) Wheel(-120);
    EXPECT_EQ(Position(), 0);
    ExpectDefaultView(View());
    Command(IDM_DW_ZOOMPREV);  // at the start: nothing
    EXPECT_EQ(Position(), 0);

    // The history outlives a change of the current record; the read-out
    // shows the zoom position.
    Command(IDM_DW_ZOOMNEXT);
    SendMessageW(window_, DWM_REFRESH, 0, 0);
    EXPECT_EQ(Position(), 1);
    QTest::mouseMove(GraphWidget(), At(0.5, 0.5));
    Pump(5);
    EXPECT_NE(Status(1).find(L"[1]"), std::wstring::npos) << Status(1);
}

TEST_F(DataWindowViewTest, ThirtyZoomsFillTheHistoryAndStopTheZoomFrame) {
    for (int i = 0; i < DW_ZOOM_VIEWS; i++) Zoom(0.1, 0.9);
    EXPECT_EQ(Position(), DW_ZOOM_VIEWS);
    EXPECT_EQ(ZoomFrame(), 0);
    const GraphView full = View();
    Zoom(0.1, 0.9);  // no frame: the view stays
    EXPECT_DOUBLE_EQ(View().xMin, full.xMin);
    EXPECT_EQ(Count(), DW_ZOOM_VIEWS);
    Command(IDM_DW_ZOOMPREV);
    EXPECT_EQ(ZoomFrame(), 1);
}

TEST_F(DataWindowViewTest, FixedAxesAndDoubleClicks) {
    // Shift freezes the zoomed view as the fixed ranges and returns to
    // position 0, where the fixed ranges are the default view.
    Zoom(0.25, 0.75);
    const GraphView zoomed = View();
    QTest::mouseDClick(GraphWidget(), Qt::LeftButton, Qt::ShiftModifier, At(0.5, 0.5));
    Pump(10);
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(DW_GetViewAxes()->xManual, 1);
    EXPECT_EQ(DW_GetViewAxes()->yManual, 1);
    // The frozen ranges pass through the axis bar, which keeps 3 decimals.
    constexpr double kBar = 0.0005 + 1e-9;
    EXPECT_NEAR(View().xMin, zoomed.xMin, kBar);
    EXPECT_NEAR(View().yMax, zoomed.yMax, kBar);
    Zoom(0.1, 0.9);
    Command(IDM_DW_ZOOMPREV);
    EXPECT_NEAR(View().xMax, zoomed.xMax, kBar);
    SendMessageW(window_, DWM_REFRESH, 1, 0);  // a rebuild keeps them
    EXPECT_NEAR(View().xMax, zoomed.xMax, kBar);

    // Ctrl leaves XY-axes mode: autoscaled again.
    QTest::mouseDClick(GraphWidget(), Qt::LeftButton, Qt::ControlModifier, At(0.5, 0.5));
    Pump(10);
    EXPECT_EQ(DW_GetViewAxes()->xManual, 0);
    ExpectDefaultView(View());
}

TEST_F(DataWindowViewTest, PlotScalingModeMovesTheSelectedPlotWithTheMouse) {
    HMENU menu = GetMenu(window_);
    const std::wstring title = Status(0);
    Command(IDM_DW_PLOTSCALING);
    EXPECT_EQ(DW_GetPlotScaling(), PSM_ON);
    EXPECT_TRUE(GetMenuState(menu, IDM_DW_PLOTSCALING, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(Status(0), L"Offset and scale: Press LMB to move a plot. Scale by SHIFT. CTRL locks a dimension.");
    EXPECT_EQ(Status(2), L"SC");
    EXPECT_EQ(ZoomFrame(), 0);

    MeasData* md = g_openDataFiles.current;
    md->modified = 0;
    const GraphView v = View();
    const double perPixelX = (v.xMax - v.xMin) / (v.right - v.left);
    const double perPixelY = (v.yMax - v.yMin) / (v.bottom - v.top);
    Drag(At(0.5, 0.5), At(0.5, 0.5) + QPoint(40, -30));
    EXPECT_EQ(DW_GetPlotScaling(), PSM_ON);
    EXPECT_EQ(Position(), 0);  // no zoom
    const PlotRecord& p = md->plotSet.plots[0];
    EXPECT_NEAR(p.sc_xo, 40 * perPixelX, 1.5 * perPixelX);
    EXPECT_NEAR(p.sc_yo, 30 * perPixelY, 1.5 * perPixelY);
    EXPECT_EQ(p.sc_xm, 1.0);
    EXPECT_EQ(p.sc_ym, 1.0);
    EXPECT_EQ(md->modified, 1);
    EXPECT_EQ(md->plotSet.plots[1].sc_xo, 0.0);  // only the selected plot
    // The grey copy is gone again: the graph holds the record's three plots.
    EXPECT_EQ(SendMessageW(Graph(), VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 3);

    // Shift stretches, Ctrl keeps to the dimension moved further (here x).
    const double xo = p.sc_xo, yo = p.sc_yo;
    Drag(At(0.6, 0.5), At(0.6, 0.5) + QPoint(50, 10), Qt::ControlModifier);
    EXPECT_GT(p.sc_xo, xo);
    EXPECT_EQ(p.sc_yo, yo);

    Command(IDM_DW_PLOTSCALING);
    EXPECT_EQ(DW_GetPlotScaling(), PSM_OFF);
    EXPECT_FALSE(GetMenuState(menu, IDM_DW_PLOTSCALING, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(Status(0), title);
    EXPECT_EQ(Status(2), L"");
    EXPECT_EQ(ZoomFrame(), 1);
    // Without scaling mode a drag zooms and leaves the plot alone.
    const double after = p.sc_xo;
    Zoom(0.2, 0.8);
    EXPECT_EQ(Position(), 1);
    EXPECT_EQ(p.sc_xo, after);
}

TEST_F(DataWindowViewTest, EscHeldAtTheEndOfADragKeepsTheScale) {
    Command(IDM_DW_PLOTSCALING);
    MeasData* md = g_openDataFiles.current;
    md->modified = 0;
    QWidget* w = GraphWidget();
    const QPoint from = At(0.5, 0.5), to = from + QPoint(40, 0);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    Pump(5);
    QTest::mouseMove(w, to);
    Pump(5);
    QTest::keyPress(W(Graph()), Qt::Key_Escape);  // keys reach the program through its window
    Pump(5);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    Pump(5);
    QTest::keyRelease(W(Graph()), Qt::Key_Escape);
    Pump(10);
    EXPECT_EQ(md->plotSet.plots[0].sc_xo, 0.0);
    EXPECT_EQ(md->modified, 0);
    EXPECT_EQ(DW_GetPlotScaling(), PSM_ON);
    Command(IDM_DW_PLOTSCALING);
}

TEST_F(DataWindowViewTest, OverlayModeIsASettingShownInTheStatusBar) {
    settings_.EnableOverlay = 0;
    Command(IDM_DW_OVERLAY);
    EXPECT_EQ(settings_.EnableOverlay, 1);
    EXPECT_EQ(Status(2), L"OV");
    Command(IDM_DW_PLOTSCALING);
    EXPECT_EQ(Status(2), L"OV, SC");
    Command(IDM_DW_PLOTSCALING);
    Command(IDM_DW_OVERLAY);
    EXPECT_EQ(settings_.EnableOverlay, 0);
    EXPECT_EQ(Status(2), L"");
}

}  // namespace
