// The recycle lines over the station graph: the marks made and removed,
// the hit test, dragging a line with the mouse into the method, and Esc.
#include "app/recycle_lines.h"

#include "app/graph_commands.h"
#include "app/main_layout.h"
#include "app_test_support.h"
#include "model/recycling.h"
#include "model/station_commands.h"
#include "runtime/units.h"

namespace {

using apptest::Inner;
using apptest::Pump;

// Tests the recycle lines at two levels: RCE_ calls on a local RecycleEdit, and commands and mouse
// events on the main window, which work on g_recycleEdit. The start line lies at RecycleTimeA and
// line Rn at RecycleTimeA + n * RecycleTimeB, here 1 + 2n minutes. Editing waits in mode 1, a drag
// is mode 2 for the start line or 3 for an R line, and the method changes only on release.
class RecycleLines : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        main_ = MakeMain();
        // Fixed graph ranges: 0..20 minutes.
        g_settings.XAxisManual = 1;
        g_settings.YAxisManual = 1;
        g_settings.XAxisMin = 0;
        g_settings.XAxisMax = 20;
        APP_ShowAxisSettings(APP_GetBarItem(main_, IDC_CONTROLBAR), &g_settings.Units.index[UNITQ_TIME], &g_settings);
        SendMessageW(main_, WM_COMMAND, IDM_ZOOMDEFAULT, 0);
        RCY_Init(&g_method.recycle);
        g_method.recycle.RecycleTimeA = 1.0;
        g_method.recycle.RecycleTimeB = 2.0;
        g_method.recycle.DeadVolume = 1.0;
        g_method.recycle.DeadVolumeLock = 0;
        g_method.recycle.BgLines = 5;
        // Cleared after the set-up so that the tests see only changes made by a drag.
        g_method.modified = 0;
        Pump(10);
    }
    HWND Graph() { return GetDlgItem(main_, IDC_GRAPH); }
    int Marks() { return static_cast<int>(SendMessageW(Graph(), VSLM_GRAPH_GETMARKCOUNT, 0, 0)); }
    // Reads the current view, so the point stays right when the graph is resized or zoomed. With
    // the view from pixel 50 to 450 over 0..20 minutes, minute 7 gives 50 + 400 * 7 / 20 = 190.
    QPoint At(double minutes) {
        GraphView v{};
        SendMessageW(Graph(), VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
        const int x = v.left + static_cast<int>(std::lround((v.right - v.left) * (minutes - v.xMin) / (v.xMax - v.xMin)));
        return QPoint(x, (v.top + v.bottom) / 2);
    }
    HWND main_ = nullptr;
};

TEST_F(RecycleLines, MarksFollowTheLineCountAndGoAway) {
    const int before = Marks();
    RecycleEdit e{};
    RCE_Init(&e);
    // The line count is held to 1..50: 0 becomes 1 and 80 becomes 50. Two more marks are made
    // besides the counted lines.
    for (const auto& c : {std::pair{0, 1}, std::pair{80, 50}, std::pair{5, 5}}) {
        g_method.recycle.BgLines = c.first;
        ASSERT_EQ(RCE_CreateMarks(Graph(), &e, &g_method.recycle), 0);
        EXPECT_EQ(e.count, c.second);
        EXPECT_EQ(Marks(), before + 2 + c.second);
        ASSERT_EQ(RCE_DeleteMarks(Graph(), &e), 0);
        EXPECT_EQ(Marks(), before);
        // -1 stands for no mark.
        EXPECT_EQ(e.startMark, -1);
    }
    EXPECT_EQ(RCE_CreateMarks(nullptr, &e, &g_method.recycle), ERROR_INVALID_HANDLE);
}

TEST_F(RecycleLines, HitTestFindsLinesWithinThreePixels) {
    RecycleEdit e{};
    RCE_Init(&e);
    g_method.recycle.BgLines = 20;  // R10 at 21 minutes lies beyond the view
    RCE_CreateMarks(Graph(), &e, &g_method.recycle);
    int index = -1;
    // The result is 1 for the start line, 2 for an R line and 0 for none.
    EXPECT_EQ(RCE_HitTest(Graph(), nullptr, At(1.0).x() + 2, &e, &index), 1);
    EXPECT_EQ(RCE_HitTest(Graph(), nullptr, At(7.0).x() - 2, &e, &index), 2);
    EXPECT_EQ(index, 2);  // R3
    // Minute 4 lies midway between R1 at 3 and R2 at 5.
    EXPECT_EQ(RCE_HitTest(Graph(), nullptr, At(4.0).x(), &e, &index), 0);
    RCE_DeleteMarks(Graph(), &e);
}

TEST_F(RecycleLines, DraggingR3ToMinute13SetsTheRetentionTime) {
    // The same command turns editing on and off.
    SendMessageW(main_, WM_COMMAND, IDM_RECYCLEEDIT, 0);
    EXPECT_EQ(g_recycleEdit.mode, 1);
    QWidget* w = Inner(Graph());
    QTest::mouseMove(w, At(7.0));
    Pump(10);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, At(7.0));
    Pump(10);
    EXPECT_EQ(g_recycleEdit.mode, 3);
    QTest::mouseMove(w, At(13.0));
    Pump(10);
    apptest::Shot(main_, "station_recycle_drag");
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, At(13.0));
    Pump(10);
    EXPECT_EQ(g_recycleEdit.mode, 1);
    // R3 at minute 13 gives (13 - 1) / 3 = 4. The tolerance covers the rounding of mouse positions
    // to whole pixels.
    EXPECT_NEAR(g_method.recycle.RecycleTimeB, 4.0, 0.05);
    EXPECT_DOUBLE_EQ(g_method.recycle.RecycleTimeA, 1.0);
    EXPECT_EQ(g_method.modified, 1);
    // "Clear graph" empties the graph's marks; the lines come back.
    const int shown = Marks();
    SendMessageW(main_, WM_COMMAND, IDM_GRAPH_CLEAR, 0);
    EXPECT_EQ(Marks(), shown);
    EXPECT_EQ(g_recycleEdit.mode, 1);
    // Off again: the lines are gone and zooming is back.
    SendMessageW(main_, WM_COMMAND, IDM_RECYCLEEDIT, 0);
    EXPECT_EQ(g_recycleEdit.mode, 0);
    EXPECT_EQ(g_recycleEdit.startMark, -1);
}

TEST_F(RecycleLines, EscDuringADragKeepsTheMethod) {
    SendMessageW(main_, WM_COMMAND, IDM_RECYCLEEDIT, 0);
    QWidget* w = Inner(Graph());
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, At(1.0));
    Pump(10);
    EXPECT_EQ(g_recycleEdit.mode, 2);
    QTest::mouseMove(w, At(5.0));
    Pump(10);
    // Sent while the mouse button is still down; the release that follows must not store the
    // dropped position.
    SendMessageW(main_, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(g_recycleEdit.mode, 1);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, At(5.0));
    Pump(10);
    EXPECT_DOUBLE_EQ(g_method.recycle.RecycleTimeA, 1.0);
    EXPECT_EQ(g_method.modified, 0);
    // Ends editing, since g_recycleEdit is global and would carry its mode into later tests.
    SendMessageW(main_, WM_COMMAND, IDM_RECYCLEEDIT, 0);
}

TEST(RecycleFinish, EqualValuesDoNotModifyTheMethod) {
    MethodRecord m{};
    RCY_Init(&m.recycle);
    m.recycle.RecycleTimeA = 1.0;
    m.recycle.RecycleTimeB = 2.0;
    m.recycle.DeadVolume = 1.0;
    RecycleEdit e{};
    RCE_Init(&e);
    // Sets up by hand a drag of the start line that is dropped where it began, which needs no
    // window.
    e.mode = 2;
    e.start = 1.0;
    e.period = 2.0;
    RCE_FinishDrag(&e, 1.0, &m);
    EXPECT_EQ(m.modified, 0);
    EXPECT_EQ(e.mode, 1);
}

}  // namespace
