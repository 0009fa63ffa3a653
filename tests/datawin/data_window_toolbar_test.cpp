// The data window's children in their places, its toolbar and axis bar
// under real clicks and typing, the graph's pop-up menu, the graph's picture
// saved or told when it cannot be, and the plot dialogs of the Graph menu
// reaching the graph.
#include <QFileDialog>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "data_window_fixture.h"
#include "datawin/data_window_layout.h"
#include "datawin/data_window_view.h"
#include "datawin/info_tabs.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "foundation/ui/placement.h"
#include "platform/gui/winuser_dlg.h"
#include "support/picture_export.h"

namespace {

using dwtest::Record;

// What the hooked pop-up menu saw, and the command it answers.
struct PopupScript {
    UINT answer = 0;
    int shown = 0;
    std::vector<std::pair<UINT, UINT>> states;  // id, MF_GRAYED / MF_CHECKED bits
};
PopupScript g_popup;

UINT AnswerPopup(HMENU menu, UINT, int, int, HWND) {
    g_popup.shown++;
    g_popup.states.clear();
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        const UINT id = GetMenuItemID(menu, i);
        if (id != 0 && id != static_cast<UINT>(-1)) g_popup.states.emplace_back(id, GetMenuState(menu, id, MF_BYCOMMAND));
    }
    return g_popup.answer;
}

class DataWindowToolbarTest : public dwtest::DataWindowFixture {
protected:
    void SetUp() override {
        DataWindowFixture::SetUp();
        ShowWindow(window_, SW_SHOW);
        Pump(10);
        g_popup = PopupScript{};
        previousHook_ = PLT_SetPopupMenuHook(AnswerPopup);
    }
    void TearDown() override {
        PLT_SetPopupMenuHook(previousHook_);
        DataWindowFixture::TearDown();
    }
    void OpenSample() {
        Record run;
        dwtest::FillSample(run.get(), L"Run 1");
        Send(DWM_ADDDATA, 0x100, reinterpret_cast<LPARAM>(run.get()));
        Pump(10);
    }
    HWND Bar() { return GetDlgItem(window_, IDC_DW_TOOLBAR); }
    HWND BarItem(int id) { return GetDlgItem(Bar(), id); }
    RECT Place(int id) {
        RECT r{};
        UTL_GetChildRect(window_, GetDlgItem(window_, id), &r);
        return r;
    }
    bool Enabled(int command) { return SendMessageW(Bar(), TB_ISBUTTONENABLED, command, 0) != 0; }
    bool Checked(int command) { return SendMessageW(Bar(), TB_ISBUTTONCHECKED, command, 0) != 0; }
    // A real click in the middle of the button.
    void Press(int command) {
        const LRESULT index = SendMessageW(Bar(), TB_COMMANDTOINDEX, command, 0);
        ASSERT_GE(index, 0) << command;
        RECT r{};
        SendMessageW(Bar(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(W(Bar()), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        Pump(10);
    }
    void Zoom() {
        QTest::mousePress(GraphWidget(), Qt::LeftButton, {}, At(0.25, 0.25));
        Pump(5);
        QTest::mouseEvent(QTest::MouseMove, GraphWidget(), Qt::NoButton, {}, At(0.75, 0.75));
        Pump(5);
        QTest::mouseRelease(GraphWidget(), Qt::LeftButton, {}, At(0.75, 0.75));
        Pump(10);
    }
    // Replaces an axis edit's text by typing and moves the focus away.
    void TypeAxis(int id, const char* text) {
        HWND edit = BarItem(id);
        SetFocus(edit);
        Pump(5);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        Key(edit, Qt::Key_Delete);
        Type(edit, text);
        SetFocus(Graph());
        Pump(10);
    }
    double AxisMin(int axis) {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(Graph(), VSLM_GRAPH_GETAXIS, axis, reinterpret_cast<LPARAM>(&a));
        return a.min;
    }
    double AxisMax(int axis) {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(Graph(), VSLM_GRAPH_GETAXIS, axis, reinterpret_cast<LPARAM>(&a));
        return a.max;
    }
    PLT_PopupMenuHook previousHook_ = nullptr;
};

// The client is 820 - frame wide; the toolbar, tabs, graph, splitters and
// the right column are where the layout rules put them, and the right
// column keeps its stored size when the window grows.
TEST_F(DataWindowToolbarTest, ChildrenTakeTheirPlacesAtTwoSizes) {
    for (int size = 0; size < 2; size++) {
        if (size == 1) MoveWindow(window_, 0, 0, 1000, 700, TRUE);
        Pump(10);
        RECT client{};
        GetClientRect(window_, &client);
        const int w = client.right;
        EXPECT_EQ(Place(IDC_DW_TOOLBAR).top, 0);
        EXPECT_EQ(Place(IDC_DW_TOOLBAR).bottom, 22);
        EXPECT_EQ(Place(IDC_DW_TOOLBAR).right, w);
        EXPECT_EQ(Place(IDC_DW_FILETABS).top, 22);
        EXPECT_EQ(Place(IDC_DW_FILETABS).bottom, 47);
        EXPECT_EQ(Place(IDC_DW_PLOTTABS).bottom, Place(IDC_DW_STATUS).top) << size;
        const RECT graph = Place(IDC_DW_GRAPH), right1 = Place(IDC_DW_INFOTABS), right2 = Place(IDC_DW_MARKTABS);
        EXPECT_EQ(graph.left, 1);
        EXPECT_EQ(graph.top, 47);
        EXPECT_EQ(graph.bottom, Place(IDC_DW_PLOTTABS).top - 1);
        EXPECT_EQ(Place(IDC_DW_VSPLIT).left, graph.right);
        EXPECT_EQ(Place(IDC_DW_VSPLIT).right - Place(IDC_DW_VSPLIT).left, 5);
        EXPECT_EQ(right1.left, graph.right + 5);
        EXPECT_EQ(right1.right - right1.left, 300) << size;
        EXPECT_EQ(right1.bottom - right1.top, 200) << size;
        EXPECT_EQ(right1.right, w - 1);
        EXPECT_EQ(Place(IDC_DW_HSPLIT).top, right1.bottom);
        EXPECT_EQ(right2.top, right1.bottom + 5);
        EXPECT_EQ(right2.bottom, graph.bottom);
        EXPECT_EQ(settings_.DataTabRightWidth, 300);
        EXPECT_EQ(settings_.DataTabRightHeight, 200);
    }
    // The place of the window itself is kept unscaled, and never below the
    // smallest tracking size.
    EXPECT_EQ(settings_.DataWindowPosition.width, 1000);
    EXPECT_EQ(settings_.DataWindowPosition.height, 700);
    MoveWindow(window_, 30, 40, 300, 60, TRUE);
    Pump(5);
    RECT r{};
    GetWindowRect(window_, &r);
    EXPECT_EQ(r.right - r.left, DW_MIN_TRACK_WIDTH);
    EXPECT_EQ(r.bottom - r.top, DW_MIN_TRACK_HEIGHT);
    EXPECT_EQ(settings_.DataWindowPosition.x, 30);
    EXPECT_EQ(settings_.DataWindowPosition.width, DW_MIN_TRACK_WIDTH);
}

// Dragging the vertical splitter far to the left leaves a graph 217 wide.
TEST_F(DataWindowToolbarTest, TheGraphKeepsItsSmallestWidth) {
    HWND split = GetDlgItem(window_, IDC_DW_VSPLIT);
    QWidget* w = Inner(split) ? Inner(split) : W(split);
    const QPoint middle(2, 50);
    QTest::mousePress(w, Qt::LeftButton, {}, middle);
    Pump(5);
    QTest::mouseMove(w, QPoint(-600, 50));
    Pump(20);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(-600, 50));
    Pump(20);
    const RECT graph = Place(IDC_DW_GRAPH);
    EXPECT_EQ(graph.right - graph.left, 217);
    EXPECT_EQ(Place(IDC_DW_INFOTABS).left, graph.right + 5);
}

// Large toolbar images move the axis bar right and make the toolbar taller;
// a window made again takes the stored place.
TEST_F(DataWindowToolbarTest, LargeIconsAndTheStoredPlace) {
    MoveWindow(window_, 40, 30, 760, 500, TRUE);
    DestroyWindow(window_);
    settings_.IconSize = 2;
    window_ = DW_CreateDataWindow(nullptr);
    ASSERT_NE(window_, nullptr);
    RECT r{};
    GetWindowRect(window_, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, 760);
    EXPECT_EQ(r.bottom - r.top, 500);
    EXPECT_EQ(Place(IDC_DW_TOOLBAR).bottom, 38);
    RECT label{};
    UTL_GetChildRect(Bar(), BarItem(IDC_DW_XLABEL), &label);
    EXPECT_EQ(label.left, 335);
    RECT edit{};
    UTL_GetChildRect(Bar(), BarItem(IDC_DW_YMAX), &edit);
    EXPECT_EQ(edit.left, 750);
    EXPECT_EQ(edit.bottom - edit.top, 32);
}

// Without a record only the zoom and mode buttons work; with one, each
// button does its command and shows its state.
TEST_F(DataWindowToolbarTest, EachButtonDoesItsCommandAndFollowsItsState) {
    EXPECT_FALSE(Enabled(IDM_FILE_INFO));
    EXPECT_FALSE(Enabled(IDM_DW_SHOWALL));
    EXPECT_TRUE(Enabled(IDM_DW_OVERLAY));
    EXPECT_TRUE(Enabled(IDM_DW_PLOTSCALING));
    EXPECT_TRUE(Enabled(IDM_DW_XYAXES));
    EXPECT_FALSE(Enabled(IDM_DW_ZOOMPREV));
    EXPECT_FALSE(Enabled(IDM_DW_ZOOMDEFAULT));
    EXPECT_FALSE(Enabled(IDM_DW_ZOOMNEXT));
    OpenSample();
    EXPECT_TRUE(Enabled(IDM_FILE_INFO));
    EXPECT_FALSE(Enabled(IDM_DW_SHOWALL));

    bool info = false;
    dwtest::OnDialog(L"Data information", [&](HWND d) {
        info = true;
        EndDialog(d, IDOK);
    });
    Press(IDM_FILE_INFO);
    EXPECT_TRUE(info);

    Press(IDM_DW_OVERLAY);
    EXPECT_EQ(settings_.EnableOverlay, 1);
    EXPECT_TRUE(Checked(IDM_DW_OVERLAY));
    Press(IDM_DW_OVERLAY);
    EXPECT_EQ(settings_.EnableOverlay, 0);
    EXPECT_FALSE(Checked(IDM_DW_OVERLAY));

    Press(IDM_DW_PLOTSCALING);
    EXPECT_EQ(DW_GetPlotScaling(), PSM_ON);
    EXPECT_TRUE(Checked(IDM_DW_PLOTSCALING));
    Press(IDM_DW_PLOTSCALING);
    EXPECT_EQ(DW_GetPlotScaling(), PSM_OFF);
    EXPECT_FALSE(Checked(IDM_DW_PLOTSCALING));

    g_openDataFiles.current->plotSet.plots[1].hidden = 1;
    Send(DWM_REFRESH, 1, 0);
    EXPECT_TRUE(Enabled(IDM_DW_SHOWALL));
    Press(IDM_DW_SHOWALL);
    EXPECT_EQ(g_openDataFiles.current->plotSet.plots[1].hidden, 0u);
    EXPECT_FALSE(Enabled(IDM_DW_SHOWALL));

    // Zoom buttons walk the history; XY-axes only at the default view.
    Zoom();
    EXPECT_TRUE(Enabled(IDM_DW_ZOOMPREV));
    EXPECT_TRUE(Enabled(IDM_DW_ZOOMDEFAULT));
    EXPECT_FALSE(Enabled(IDM_DW_ZOOMNEXT));
    EXPECT_FALSE(Enabled(IDM_DW_XYAXES));
    const GraphView zoomed = View();
    Press(IDM_DW_ZOOMPREV);
    EXPECT_EQ(DW_GetZoomHistory()->position, 0);
    EXPECT_TRUE(Enabled(IDM_DW_ZOOMNEXT));
    EXPECT_TRUE(Enabled(IDM_DW_XYAXES));
    Press(IDM_DW_ZOOMNEXT);
    EXPECT_EQ(DW_GetZoomHistory()->position, 1);
    EXPECT_DOUBLE_EQ(View().xMin, zoomed.xMin);
    Press(IDM_DW_ZOOMDEFAULT);
    EXPECT_EQ(DW_GetZoomHistory()->position, 0);
    EXPECT_EQ(DW_GetZoomHistory()->count, 1);

    // Tool tips name the buttons.
    for (const auto& [id, text] : std::vector<std::pair<int, std::wstring>>{
             {IDM_DW_XYAXES, L"XY-axes mode"}, {IDM_DW_ZOOMPREV, L"Previous zoom"}, {IDM_FILE_INFO, L"Data information"}}) {
        NMTTDISPINFOW tip{};
        tip.hdr.hwndFrom = Bar();
        tip.hdr.idFrom = static_cast<UINT_PTR>(id);
        tip.hdr.code = TTN_GETDISPINFOW;
        SendMessageW(window_, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&tip));
        ASSERT_NE(tip.lpszText, nullptr) << id;
        EXPECT_EQ(std::wstring(tip.lpszText), text);
    }
}

// XY-axes mode from its button: the typed ranges reach the graph, letters
// are refused, an empty range is widened; leaving the mode autoscales.
TEST_F(DataWindowToolbarTest, TheAxisBarAppliesTypedRangesAndRefusesBadInput) {
    OpenSample();
    for (int id : {IDC_DW_XMIN, IDC_DW_XMAX, IDC_DW_YMIN, IDC_DW_YMAX}) EXPECT_FALSE(IsWindowEnabled(BarItem(id))) << id;
    Press(IDM_DW_XYAXES);
    EXPECT_TRUE(Checked(IDM_DW_XYAXES));
    EXPECT_EQ(DW_GetViewAxes()->xManual, 1);
    for (int id : {IDC_DW_XMIN, IDC_DW_XMAX, IDC_DW_YMIN, IDC_DW_YMAX}) EXPECT_TRUE(IsWindowEnabled(BarItem(id))) << id;

    TypeAxis(IDC_DW_XMIN, "1.5");
    TypeAxis(IDC_DW_XMAX, "4.25");
    TypeAxis(IDC_DW_YMIN, "-2");
    TypeAxis(IDC_DW_YMAX, "35.5");
    EXPECT_DOUBLE_EQ(AxisMin(VSLG_AXIS_X), 1.5);
    EXPECT_DOUBLE_EQ(AxisMax(VSLG_AXIS_X), 4.25);
    EXPECT_DOUBLE_EQ(AxisMin(VSLG_AXIS_Y), -2.0);
    EXPECT_DOUBLE_EQ(AxisMax(VSLG_AXIS_Y), 35.5);
    EXPECT_DOUBLE_EQ(DW_GetViewAxes()->yMax, 35.5);
    // The fixed ranges leave the axis titles alone.
    wchar_t title[64] = L"";
    GraphAxisInfo x{};
    x.label = title;
    x.labelLength = 64;
    SendMessageW(Graph(), VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
    EXPECT_STREQ(title, L"Time [min]");
    EXPECT_TRUE(vtest::MatchesReference(dwtest::Picture(window_), "datawin/data_window_xy_axes",
                                        {.perChannel = 40, .badFraction = 0.02}));

    // Letters never reach the field.
    HWND ymax = BarItem(IDC_DW_YMAX);
    SetFocus(ymax);
    Pump(5);
    Caret(ymax, 2);
    Type(ymax, "ab");
    SetFocus(Graph());
    Pump(10);
    EXPECT_EQ(Text(ymax), L"35.500");
    EXPECT_DOUBLE_EQ(AxisMax(VSLG_AXIS_Y), 35.5);
    // A maximum below the minimum leaves a narrow range at the old minimum.
    TypeAxis(IDC_DW_XMAX, "1");
    EXPECT_NEAR(AxisMin(VSLG_AXIS_X), 1.49, 1e-9);
    EXPECT_NEAR(AxisMax(VSLG_AXIS_X), 1.51, 1e-9);
    EXPECT_EQ(Text(BarItem(IDC_DW_XMAX)), L"1.510");

    // The fixed ranges are the default view after a zoom.
    Zoom();
    Press(IDM_DW_ZOOMDEFAULT);
    EXPECT_NEAR(View().xMin, 1.49, 1e-9);
    EXPECT_DOUBLE_EQ(View().yMax, 35.5);

    Press(IDM_DW_XYAXES);
    EXPECT_EQ(DW_GetViewAxes()->xManual, 0);
    EXPECT_FALSE(IsWindowEnabled(BarItem(IDC_DW_XMIN)));
    EXPECT_NEAR(View().xMin, 0.0, 1e-9);
    EXPECT_NEAR(View().xMax, 6.0, 1e-9);
}

// Outside XY-axes mode the greyed axis fields show the range the graph
// shows, not the fixed ranges kept for the mode: after a run's file opens,
// after a zoom and back, in the user's time unit. Switching the mode on
// keeps the view the fields showed; off again, they follow the graph.
TEST_F(DataWindowToolbarTest, TheAxisBarOfAnAutomaticViewShowsTheGraphsRange) {
    ASSERT_EQ(settings_.XAxisManual, 0);
    ASSERT_EQ(settings_.XAxisMax, 10.0);  // the kept fixed ranges differ from the run's
    ASSERT_EQ(settings_.YAxisMax, 1000.0);
    const std::wstring path = WriteSample(L"short_run.ch", [](MeasData* md) {
        dwtest::AddPlot(md, L"Absorbance", L"absorbance", L"mAU", 108, 0.0, 0.01,
                        [](double x) { return -10 + 1260 * std::exp(-std::pow((x - 0.5) / 0.08, 2)); });
    });
    Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(path.c_str()));
    Pump(10);
    ASSERT_NE(g_openDataFiles.current, nullptr);
    auto field = [&](int id) { return std::wcstod(Text(BarItem(id)).c_str(), nullptr); };
    auto showsView = [&](const char* when, double timeFactor = 1.0) {
        SCOPED_TRACE(when);
        const GraphView v = View();
        const double room = 0.0005 * timeFactor + 1e-9;  // three decimals in the fields
        EXPECT_NEAR(field(IDC_DW_XMIN), v.xMin * timeFactor, room);
        EXPECT_NEAR(field(IDC_DW_XMAX), v.xMax * timeFactor, room);
        EXPECT_NEAR(field(IDC_DW_YMIN), v.yMin, 0.0005 + 1e-9);
        EXPECT_NEAR(field(IDC_DW_YMAX), v.yMax, 0.0005 + 1e-9);
    };
    EXPECT_NEAR(View().xMax, 1.07, 1e-9);
    EXPECT_GT(View().yMax, 1250.0);
    showsView("opened");
    for (int id : {IDC_DW_XMIN, IDC_DW_XMAX, IDC_DW_YMIN, IDC_DW_YMAX}) EXPECT_FALSE(IsWindowEnabled(BarItem(id))) << id;

    Zoom();
    EXPECT_LT(View().xMax, 1.0);
    showsView("zoomed");
    Press(IDM_DW_ZOOMPREV);
    EXPECT_NEAR(View().xMax, 1.07, 1e-9);
    showsView("back at the default view");

    settings_.Units.index[UNITQ_TIME] = 1;  // seconds
    SendMessageW(window_, DWM_REFRESH, 1, 0);
    Pump(5);
    showsView("in seconds", 60.0);
    settings_.Units.index[UNITQ_TIME] = 0;
    SendMessageW(window_, DWM_REFRESH, 1, 0);
    Pump(5);

    const GraphView followed = View();
    Press(IDM_DW_XYAXES);
    ASSERT_EQ(DW_GetViewAxes()->xManual, 1);
    EXPECT_NEAR(View().xMin, followed.xMin, 0.0005 + 1e-9);
    EXPECT_NEAR(View().xMax, followed.xMax, 0.0005 + 1e-9);
    EXPECT_NEAR(View().yMin, followed.yMin, 0.0005 + 1e-9);
    EXPECT_NEAR(View().yMax, followed.yMax, 0.0005 + 1e-9);
    showsView("made fixed");

    TypeAxis(IDC_DW_YMAX, "600");
    EXPECT_DOUBLE_EQ(View().yMax, 600.0);
    Press(IDM_DW_XYAXES);
    EXPECT_EQ(DW_GetViewAxes()->xManual, 0);
    EXPECT_GT(View().yMax, 1250.0);
    showsView("automatic again");
    EXPECT_DOUBLE_EQ(DW_GetViewAxes()->yMax, 600.0);  // the fixed range is kept for the mode
}

// The graph's pop-up menu offers the zoom steps as the history allows and
// carries them out; a click on the frame lists the plots instead.
TEST_F(DataWindowToolbarTest, ThePopupMenuZoomsAndTheFrameListsThePlots) {
    OpenSample();
    auto state = [](UINT id) {
        for (const auto& [item, bits] : g_popup.states)
            if (item == id) return bits;
        return static_cast<UINT>(-1);
    };
    g_popup.answer = 0;
    QTest::mouseClick(GraphWidget(), Qt::RightButton, {}, At(0.5, 0.5));
    Pump(10);
    ASSERT_EQ(g_popup.shown, 1);
    EXPECT_TRUE(state(IDM_DW_ZOOMPREV) & MF_GRAYED);
    EXPECT_TRUE(state(IDM_DW_ZOOMNEXT) & MF_GRAYED);
    EXPECT_FALSE(state(IDM_DW_PROPERTIES) & MF_GRAYED);
    EXPECT_FALSE(state(IDM_DW_PLOTSCALING) & MF_CHECKED);

    Zoom();
    const GraphView zoomed = View();
    g_popup.answer = IDM_DW_ZOOMPREV;
    QTest::mouseClick(GraphWidget(), Qt::RightButton, {}, At(0.5, 0.5));
    Pump(20);
    EXPECT_FALSE(state(IDM_DW_ZOOMPREV) & MF_GRAYED);
    EXPECT_TRUE(state(IDM_DW_ZOOMNEXT) & MF_GRAYED);
    EXPECT_EQ(DW_GetZoomHistory()->position, 0);
    g_popup.answer = IDM_DW_ZOOMNEXT;
    QTest::mouseClick(GraphWidget(), Qt::RightButton, {}, At(0.5, 0.5));
    Pump(20);
    EXPECT_FALSE(state(IDM_DW_ZOOMNEXT) & MF_GRAYED);
    EXPECT_EQ(DW_GetZoomHistory()->position, 1);
    EXPECT_DOUBLE_EQ(View().xMin, zoomed.xMin);

    // Right click on the frame: the plots' menu; the first plot switched off.
    g_popup.answer = 1;
    const GraphView v = View();
    QTest::mouseClick(GraphWidget(), Qt::RightButton, {}, QPoint(v.left / 2, (v.top + v.bottom) / 2));
    Pump(20);
    EXPECT_EQ(g_popup.shown, 4);
    EXPECT_EQ(g_openDataFiles.current->plotSet.plots[0].hidden, 1u);
    EXPECT_TRUE(Enabled(IDM_DW_SHOWALL));
}

// "Save to EMF image..." from the pop-up menu proposes the sample ID and
// writes the graph's picture as a metafile.
TEST_F(DataWindowToolbarTest, TheGraphPictureIsSavedAsAMetafile) {
    OpenSample();
    QString proposed;
    const QString folder = QString::fromStdWString(dir_.wpath());
    auto seen = std::make_shared<int>(0);
    dtest::Drive([&, seen] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible() || ++*seen < 3) return false;
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) proposed = edit->text();
        fd->setDirectory(folder);
        fd->selectFile(QStringLiteral("graph.emf"));
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(QStringLiteral("graph.emf"));
        static_cast<QDialog*>(fd)->accept();
        return true;
    });
    g_popup.answer = IDM_DW_SAVEEMF;
    QTest::mouseClick(GraphWidget(), Qt::RightButton, {}, At(0.5, 0.5));
    Pump(40);
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("Run 1"))) << proposed.toStdString();
    const std::string bytes = dwtest::ReadBytes(dir_.file("graph.emf"));
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(40, 4), " EMF");
}

TEST_F(DataWindowToolbarTest, AGraphPictureThatCannotBeSavedIsTold) {
    OpenSample();
    vtest::ExpectAPictureThatCannotBeSavedIsTold([&] { SendMessageW(window_, WM_COMMAND, IDM_DW_SAVEEMF, 0); }, 0);
}

// Plots selection from the menu and from a double click on the frame: what
// it applies reaches the record and the graph.
TEST_F(DataWindowToolbarTest, PlotsSelectionReachesTheGraph) {
    OpenSample();
    int opened = 0;
    dwtest::OnDialog(L"Plots selection", [&](HWND d) {
        opened++;
        dwtest::Click(d, PSEL_ID_PLOT + 2);  // the third plot off
        dwtest::Click(d, IDOK);
    });
    SendMessageW(window_, WM_COMMAND, IDM_DW_PLOTSSELECTION, 0);
    Pump(10);
    EXPECT_EQ(opened, 1);
    const MeasData* md = g_openDataFiles.current;
    EXPECT_EQ(md->plotSet.plots[2].hidden, 1u);
    GraphPlotInfo info{};
    const LRESULT index = SendMessageW(Graph(), VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, md->plotSet.plots[2].graphObject);
    ASSERT_GE(index, 0);
    SendMessageW(Graph(), VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.visible, 0);
    EXPECT_TRUE(Enabled(IDM_DW_SHOWALL));

    // A double click in the frame opens it too; Cancel changes nothing.
    dwtest::OnDialog(L"Plots selection", [&](HWND d) {
        opened++;
        dwtest::Click(d, IDCANCEL);
    });
    const GraphView v = View();
    QTest::mouseDClick(GraphWidget(), Qt::LeftButton, {}, QPoint(v.left / 2, (v.top + v.bottom) / 2));
    Pump(20);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(md->plotSet.plots[2].hidden, 1u);
    EXPECT_EQ(DW_GetViewAxes()->xManual, 0);  // not taken as a double click on the plot area
}

// Properties: a changed line style reaches the plot, the graph and the
// record's modified flag; without a record nothing opens.
TEST_F(DataWindowToolbarTest, PropertiesChangeTheSelectedPlot) {
    // No record: the command returns at once (a dialog would wait here).
    SendMessageW(window_, WM_COMMAND, IDM_DW_PROPERTIES, 0);
    SendMessageW(window_, WM_COMMAND, IDM_DW_PLOTSSELECTION, 0);
    bool opened = false;

    OpenSample();
    MeasData* md = g_openDataFiles.current;
    md->currentPlot = 1;
    md->modified = 0;
    dwtest::OnDialog(L"Graph settings", [&](HWND d) {
        opened = true;
        HWND line = GetDlgItem(d, 44);
        SendMessageW(line, CB_SETCURSEL, 3, 0);  // "dot"
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(44, CBN_SELCHANGE), reinterpret_cast<LPARAM>(line));
        dwtest::Click(d, 61);
    });
    SendMessageW(window_, WM_COMMAND, IDM_DW_PROPERTIES, 0);
    Pump(10);
    EXPECT_TRUE(opened);
    EXPECT_EQ(md->plotSet.plots[1].style.lineStyle, 2);
    EXPECT_EQ(md->modified, 1u);
    GraphPlotInfo info{};
    const LRESULT index = SendMessageW(Graph(), VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, md->plotSet.plots[1].graphObject);
    ASSERT_GE(index, 0);
    SendMessageW(Graph(), VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.lineStyle, 2);
}

// A right click on a file tab offers Info, Close and Close all for that
// file; Close closes it and not the current one.
TEST_F(DataWindowToolbarTest, TheFileTabMenuActsOnTheTabUnderThePointer) {
    const std::wstring a = WriteSample(L"first.ch");
    const std::wstring b = WriteSample(L"second.ch");
    Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(a.c_str()));
    Send(DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(b.c_str()));
    ASSERT_EQ(CH_GetSetCount(&g_openDataFiles), 2u);
    const MeasData* current = g_openDataFiles.current;
    HWND tabs = GetDlgItem(window_, IDC_DW_FILETABS);
    auto rightClick = [&](int i) {
        RECT r{};
        SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(Inner(tabs) ? Inner(tabs) : W(tabs), Qt::RightButton, {}, QPoint(r.left + 8, r.top + 6));
        Pump(10);
    };
    g_popup.answer = 0;  // dismissed: nothing happens
    rightClick(0);
    EXPECT_EQ(g_popup.shown, 1);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 2u);
    g_popup.answer = IDM_FILE_CLOSE;
    rightClick(0);
    EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 1u);
    EXPECT_EQ(g_openDataFiles.current, current);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 1);
    // The next command from the menu bar takes the current record again.
    bool info = false;
    dwtest::OnDialog(L"Data information", [&](HWND d) {
        info = true;
        EndDialog(d, IDOK);
    });
    SendMessageW(window_, WM_COMMAND, IDM_FILE_INFO, 0);
    EXPECT_TRUE(info);
}

// A window the user left maximised comes back maximised with new data, and
// while maximised its stored place stays.
TEST_F(DataWindowToolbarTest, TheStoredShowStateComesBackWithNewData) {
    ShowWindow(window_, SW_HIDE);
    settings_.DataWindowPosition.state = 1;
    const WindowPosition before = settings_.DataWindowPosition;
    OpenSample();
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_TRUE(IsZoomed(window_));
    EXPECT_EQ(settings_.DataWindowPosition.state, 1);
    EXPECT_EQ(settings_.DataWindowPosition.width, before.width);
    EXPECT_EQ(settings_.DataWindowPosition.x, before.x);
    ShowWindow(window_, SW_RESTORE);
    Pump(10);
    EXPECT_EQ(settings_.DataWindowPosition.state, 0);
}

// Print setup keeps the margins and takes the orientation the user chose.
TEST_F(DataWindowToolbarTest, PrintSetupStoresTheOrientationAndMargins) {
    settings_.Landscape = 1;
    settings_.MarginsMM[0] = 1500;
    settings_.MarginsMM[3] = 2500;
    bool landscapeShown = false;
    dtest::Drive([&] {
        auto* d = dtest::Modal<QPageSetupDialog>();
        if (!d) return false;
        landscapeShown = d->printer()->pageLayout().orientation() == QPageLayout::Landscape;
        // The dialog's own button, as a user picks it.
        auto* portrait = d->findChild<QRadioButton*>(QStringLiteral("portrait"));
        if (portrait) portrait->click();
        EXPECT_NE(portrait, nullptr);
        static_cast<QDialog*>(d)->accept();
        return true;
    });
    SendMessageW(window_, WM_COMMAND, IDM_DW_PAGESETUP, 0);
    Pump(10);
    EXPECT_TRUE(landscapeShown);
    EXPECT_EQ(settings_.Landscape, 0);
    EXPECT_EQ(settings_.MarginsMM[0], 1500);
    EXPECT_EQ(settings_.MarginsMM[1], 1000);
    EXPECT_EQ(settings_.MarginsMM[3], 2500);

    // Cancel changes nothing.
    dtest::Drive([&] {
        auto* d = dtest::Modal<QPageSetupDialog>();
        if (!d) return false;
        d->printer()->setPageOrientation(QPageLayout::Landscape);
        static_cast<QDialog*>(d)->reject();
        return true;
    });
    SendMessageW(window_, WM_COMMAND, IDM_DW_PAGESETUP, 0);
    Pump(10);
    EXPECT_EQ(settings_.Landscape, 0);
}

}  // namespace
