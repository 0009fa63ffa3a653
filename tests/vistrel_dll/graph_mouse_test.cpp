// The graph under real mouse input: zoom drags inside and beyond the plot
// area, clicks, double clicks, the right button during a drag, hit tests,
// the notification rules and the cursor read-out drawn over the picture.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>

#include "platform/core/plt_printf.h"

#include "tests/vistrel_dll/vistrel_test_support.h"

using namespace vtest_vsl;

namespace {

// Feeds mouse input to a graph window, as QTest events or as window messages sent straight to it,
// and compares the outcome in up to three places: the live GraphState, the view that
// VSLM_GRAPH_GETVIEW returns and the recorded notices. The tests start from Zoomable and take
// their pixel positions relative to the plot area in the returned view, so they don't depend on
// how wide the margins are. After a QTest event the test lets the event loop settle before it
// checks; a sent message has been handled by the time Send returns. Notices pile up during a test,
// so counts are totals since the list was last cleared.
class GraphMouseTest : public GraphTest {
protected:
    // Zoom frames are switched on before the window is first shown. Callers read the view only
    // after this, because their pixel positions are taken from the plot area it reports.
    HWND Zoomable(DWORD style = VSLS_NOTIFY) {
        HWND g = Graph(400, 300, style);
        Send(g, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
        Shown(g);
        return g;
    }
    static GraphView View(HWND g) {
        GraphView v{};
        SendP(g, VSLM_GRAPH_GETVIEW, 0, &v);
        return v;
    }
    static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
    // Adds up the comparison results, one for each match. The total covers the whole list, so a
    // second check of the same code in a test still includes the earlier notices.
    int Count(int code) const {
        int n = 0;
        for (const Notice& x : Notices()) n += static_cast<int>(x.code) == code;
        return n;
    }
    // Searches from the newest notice backwards and returns null if the code never came. The
    // pointer leads into the notice list itself, so read it before sending more input.
    const Notice* Last(int code) const {
        for (auto it = Notices().rbegin(); it != Notices().rend(); ++it)
            if (static_cast<int>(it->code) == code) return &*it;
        return nullptr;
    }
};

TEST_F(GraphMouseTest, ADragInsideThePlotZooms) {
    HWND g = Zoomable();
    const GraphView v = View(g);
    // The two corners lie 160 pixels apart across and 120 down, both counted from the plot's top
    // left corner.
    const QPoint from(v.left + 40, v.top + 30), to(v.left + 200, v.top + 150);
    QTest::mousePress(W(g), Qt::LeftButton, Qt::NoModifier, from);
    wtest::Settle(10);
    EXPECT_NE(State(g)->zoomActive, 0u);
    QTest::mouseMove(W(g), to);
    wtest::Settle(10);
    // The frame is drawn on the window, over the picture, not into it.
    QImage shown = Shown(g);
    SavePicture(shown, "graph_zoom_frame");
    // The bitmap behind the window is fetched while the drag is still running, so both pictures
    // show the same moment.
    QImage bitmap = *PLT_GetDCImage(State(g)->memDC);
    EXPECT_EQ(State(g)->zoomPx2, to.x());
    EXPECT_EQ(State(g)->zoomPy2, to.y());
    // The strip is the frame's top edge, 160 pixels wide and 2 high. The frame's grey must be
    // there on the window and practically absent from the bitmap.
    EXPECT_GT(CountColor(shown, 0x808080, QRect(from.x(), from.y(), to.x() - from.x(), 2)), 20);
    EXPECT_LT(CountColor(bitmap, 0x808080, QRect(from.x(), from.y(), to.x() - from.x(), 2)), 5);
    double x1, y1, x2, y2;
    // Pixel rows grow downwards and data values upwards, so the upper corner supplies y2 and the
    // lower one y1. Both conversions must come before the release, because the zoom changes the
    // view that the conversion depends on.
    GRAPH_PixelToData(State(g), from.x(), from.y(), &x1, &y2);
    GRAPH_PixelToData(State(g), to.x(), to.y(), &x2, &y1);
    QTest::mouseRelease(W(g), Qt::LeftButton, Qt::NoModifier, to);
    wtest::Settle(10);
    const Notice* zoomed = Last(VSLN_GRAPH_ZOOMED);
    ASSERT_NE(zoomed, nullptr);
    // The notice still says that a rectangle zoom was active, although the live state is back to 0
    // once the release has been handled. Handlers have to read the flag from the record.
    EXPECT_NE(zoomed->graph.zoomActive, 0u);
    EXPECT_DOUBLE_EQ(zoomed->graph.x1, x1);
    EXPECT_DOUBLE_EQ(zoomed->graph.x2, x2);
    EXPECT_DOUBLE_EQ(zoomed->graph.y1, y1);
    EXPECT_DOUBLE_EQ(zoomed->graph.y2, y2);
    EXPECT_EQ(State(g)->zoomActive, 0u);
    const GraphView after = View(g);
    EXPECT_DOUBLE_EQ(after.xMin, x1);
    EXPECT_DOUBLE_EQ(after.xMax, x2);
    EXPECT_DOUBLE_EQ(after.yMin, y1);
    EXPECT_DOUBLE_EQ(after.yMax, y2);
    // The order of the notifications: down, moves, zoomed before the button's own.
    std::vector<int> codes;
    // Focus notices are left out, since one may come before the button press and would then take
    // the front place checked below.
    for (const Notice& n : Notices())
        if (static_cast<int>(n.code) != VSLN_GRAPH_SETFOCUS) codes.push_back(static_cast<int>(n.code));
    // Stops the test here if too few codes came, because the checks below index from the end of
    // the list.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), VSLN_GRAPH_LBUTTONDOWN);
    EXPECT_EQ(codes[codes.size() - 2], VSLN_GRAPH_ZOOMED);
    EXPECT_EQ(codes.back(), VSLN_GRAPH_LBUTTONUP);
}

TEST_F(GraphMouseTest, DragsBeyondThePlotStopAtItsEdge) {
    HWND g = Zoomable();
    const GraphView v = View(g);
    Send(g, WM_LBUTTONDOWN, MK_LBUTTON, At(v.left + 50, v.top + 40));
    Send(g, WM_MOUSEMOVE, MK_LBUTTON, At(v.right + 30, v.bottom + 30));
    // The far corner is clamped to v.right and v.bottom themselves, not to the pixel before them.
    EXPECT_EQ(State(g)->zoomPx2, v.right);
    EXPECT_EQ(State(g)->zoomPy2, v.bottom);
    Send(g, WM_LBUTTONUP, 0, At(v.right + 30, v.bottom + 30));
    const GraphView after = View(g);
    // The right edge converts back to xMax and the bottom edge to yMin, so those two limits stay.
    // Only the sides set by the starting corner, 50 pixels in and 40 down, move inwards.
    EXPECT_DOUBLE_EQ(after.xMax, v.xMax);  // up to the edge
    EXPECT_DOUBLE_EQ(after.yMin, v.yMin);
    EXPECT_GT(after.xMin, v.xMin);
    EXPECT_NE(Last(VSLN_GRAPH_ZOOMED), nullptr);
}

TEST_F(GraphMouseTest, ClicksAndInterruptedDragsChangeNothing) {
    HWND g = Zoomable();
    const GraphView v = View(g);
    const QPoint p(v.left + 60, v.top + 60);
    // Press and release fall on the same pixel, so there is no rectangle to zoom to. The limits
    // are compared exactly, as the view must not even be recalculated with a rounding difference.
    QTest::mouseClick(W(g), Qt::LeftButton, Qt::NoModifier, p);
    wtest::Settle(10);
    GraphView after = View(g);
    EXPECT_EQ(after.xMin, v.xMin);
    EXPECT_EQ(after.xMax, v.xMax);
    EXPECT_EQ(Count(VSLN_GRAPH_ZOOMED), 0);
    EXPECT_EQ(Count(VSLN_GRAPH_LBUTTONDOWN), 1);
    EXPECT_EQ(Count(VSLN_GRAPH_LBUTTONUP), 1);
    // The right button during a drag ends it at the next move.
    Send(g, WM_LBUTTONDOWN, MK_LBUTTON, At(v.left + 20, v.top + 20));
    Send(g, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, At(v.left + 150, v.top + 120));
    EXPECT_EQ(State(g)->zoomActive, 0u);
    // The release comes 130 pixels right of and 100 below the press, far enough for a zoom. The
    // view stays only because the move before it has already ended the drag.
    Send(g, WM_LBUTTONUP, 0, At(v.left + 150, v.top + 120));
    after = View(g);
    EXPECT_EQ(after.xMin, v.xMin);
    EXPECT_EQ(Count(VSLN_GRAPH_ZOOMED), 0);
    // With zooming off a drag starts nothing.
    Send(g, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 0);
    Send(g, WM_LBUTTONDOWN, MK_LBUTTON, At(v.left + 20, v.top + 20));
    EXPECT_EQ(State(g)->zoomActive, 0u);
}

TEST_F(GraphMouseTest, DoubleClicksAutoscaleUnlessTold) {
    HWND g = Zoomable();
    double x[] = {0, 1, 2, 3}, y[] = {5, 6, 7, 8};
    Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    GraphPlotData data{1, 4, x, y};
    // The first field asks for a copy, the second gives the number of points. The data span 0 to 3
    // in x and 5 to 8 in y, which the autoscaled limits below are worked out from.
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &data);
    Shown(g);
    GraphView v = View(g);
    const QPoint p(v.left + 50, v.top + 50);
    // With the reset suppressed the double click is still reported to the parent, but the view
    // stays and no zoom notice is sent.
    Send(g, VSLM_SETPROP, VSLP_GRAPH_NODBLCLKRESET, 1);
    QTest::mouseDClick(W(g), Qt::LeftButton, Qt::NoModifier, p);
    wtest::Settle(10);
    EXPECT_EQ(View(g).xMax, v.xMax);
    EXPECT_EQ(Count(VSLN_GRAPH_ZOOMED), 0);
    EXPECT_EQ(Count(VSLN_GRAPH_LBUTTONDBLCLK), 1);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_NODBLCLKRESET, 0);
    QTest::mouseDClick(W(g), Qt::LeftButton, Qt::NoModifier, p);
    wtest::Settle(10);
    const GraphView after = View(g);
    // Margins from VSLP_GRAPH_ZOOMMARGINS: x 0 (low word), y 50 per mille (high word).
    EXPECT_DOUBLE_EQ(after.xMin, 0.0);
    EXPECT_DOUBLE_EQ(after.xMax, 3.0);
    // The y data span 8 - 5 = 3, and 50 per mille of that is 0.15, so the limits become 4.85 and
    // 8.15. The x margin is 0, so x runs exactly from 0 to 3.
    EXPECT_DOUBLE_EQ(after.yMin, 5.0 - 0.15);
    EXPECT_DOUBLE_EQ(after.yMax, 8.0 + 0.15);
    const Notice* zoomed = Last(VSLN_GRAPH_ZOOMED);
    ASSERT_NE(zoomed, nullptr);
    EXPECT_EQ(zoomed->graph.zoomActive, 0u);  // told apart from a rectangle zoom
}

TEST_F(GraphMouseTest, HitTestsAtTheRightEdge) {
    HWND g = Zoomable();
    const GraphView v = View(g);
    // The last argument of the hit test selects the region. Column v.right already counts as
    // outside region 1 and inside region 2, while v.right - 1 is the other way round, so the two
    // don't overlap at this edge. A drag, in contrast, may reach v.right itself.
    int32_t edge[2] = {v.right, v.top + 10};
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(edge), 0));  // the painting rectangle
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(edge), 1));
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(edge), 2));
    int32_t inside[2] = {v.right - 1, v.top};
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(inside), 1));
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(inside), 2));
    // The window is 400 pixels wide, so its last column is 399 and x = 400 is the first one
    // outside.
    int32_t outside[2] = {400, 10};
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(outside), 3));
    // A null point is answered with 0, a miss, instead of being read.
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_HITTEST, 0, 1));
    // The same point in screen coordinates must give the same answer as the client version of the
    // message.
    POINT screen{inside[0], inside[1]};
    ClientToScreen(g, &screen);
    int32_t sp[2] = {screen.x, screen.y};
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_HITTESTSCREEN, reinterpret_cast<WPARAM>(sp), 1));
}

TEST_F(GraphMouseTest, NotificationRulesFollowTheStyle) {
    struct Case {
        DWORD style;
        bool buttons, moves;
    };
    for (const Case& c : {Case{0, false, false}, Case{VSLS_NOTIFY, true, false}, Case{VSLS_NOTIFY | VSLS_NOTIFYMOVE, true, true}}) {
        HWND g = Zoomable(c.style);
        const GraphView v = View(g);
        // The notice list is shared by the windows of the three passes. Clearing it removes what
        // earlier passes and the showing of this window left behind, so the counts below cover
        // just the input that follows.
        Notices().clear();
        Send(g, WM_MOUSEMOVE, 0, At(v.left + 30, v.top + 30));
        Send(g, WM_RBUTTONDOWN, MK_RBUTTON, At(v.left + 30, v.top + 30));
        Send(g, WM_RBUTTONUP, 0, At(v.left + 30, v.top + 30));
        POINT screen{v.left + 30, v.top + 30};
        ClientToScreen(g, &screen);
        // The wheel distance travels in the high word as a signed 16-bit number: -240 is sent as
        // 0xFF10 and must come back as -240, not 65296. Wheel messages carry screen coordinates,
        // unlike the other mouse messages here, and the notice is expected to hold the client
        // position again.
        Send(g, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), MAKELPARAM(screen.x, screen.y));
        EXPECT_EQ(Count(VSLN_GRAPH_MOUSEMOVE), c.moves ? 1 : 0) << c.style;
        EXPECT_EQ(Count(VSLN_GRAPH_RBUTTONDOWN), c.buttons ? 1 : 0) << c.style;
        EXPECT_EQ(Count(VSLN_GRAPH_RBUTTONUP), c.buttons ? 1 : 0) << c.style;
        EXPECT_EQ(Count(VSLN_GRAPH_MOUSEWHEEL), c.buttons ? 1 : 0) << c.style;
        if (c.buttons) {
            const Notice* wheel = Last(VSLN_GRAPH_MOUSEWHEEL);
            EXPECT_EQ(wheel->graph.extra, -240);
            EXPECT_EQ(wheel->graph.x, v.left + 30);
        }
        if (c.moves) {
            // A move inside the plot carries the pointer's data position.
            const Notice* move = Last(VSLN_GRAPH_MOUSEMOVE);
            double dx, dy;
            GRAPH_PixelToData(State(g), v.left + 30, v.top + 30, &dx, &dy);
            EXPECT_DOUBLE_EQ(move->graph.x1, dx);
            EXPECT_DOUBLE_EQ(move->graph.y1, dy);
        }
        // Each pass creates its own window, so it is removed before the next style is tried.
        DestroyWindow(g);
    }
}

// Keeps the x value that Readout last received, so the test can see what the graph passed to its
// callback.
double g_readoutX = 0;
// Writes only x, limited to the given buffer size, and ignores y and the last argument. The text,
// and with it the width of the read-out, therefore depends on x alone.
int Readout(wchar_t* buffer, int size, double x, double, LPARAM) {
    g_readoutX = x;
    PLT_swprintf(buffer, static_cast<size_t>(size), L"%g", x);
    return 1;
}

TEST_F(GraphMouseTest, ReadOutShowsDisplayUnits) {
    HWND g = Zoomable();
    // Factor and offset for x, then for y. An x of 0.5 is shown as 0.5 * 60 + 0 = 30, while y
    // stays as it is.
    const ScaleOffset minutesAsSeconds{60.0, 0.0, 1.0, 0.0};
    SendP(g, VSLM_SETPROP, VSLP_GRAPH_DISPLAYSCALE, &minutesAsSeconds);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORPROC, reinterpret_cast<LPARAM>(&Readout));
    Shown(g);
    const GraphView v = View(g);
    QTest::mouseMove(W(g), QPoint(v.left + 100, v.top + 80));
    wtest::Settle(10);
    QImage shown = Shown(g);
    SavePicture(shown, "graph_readout");
    // The callback gets the scaled value, but mouseDataX in the state remains in the data's own
    // units.
    EXPECT_DOUBLE_EQ(g_readoutX, 60.0 * State(g)->mouseDataX);
    // The check above would also hold if both values were still 0. A pointer 100 pixels inside the
    // plot must lie above xMin, which shows that the move arrived.
    EXPECT_GT(State(g)->mouseDataX, v.xMin);
    // Without the callback the format writes it; the bitmap itself stays clean.
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORPROC, 0);
    shown = Shown(g);
    const QRect corner(v.right - 120, v.top, 120, 30);
    EXPECT_GT(CountColor(shown, 0, corner), 5);
    // The area is reduced by three rows at the top and six columns at the right, leaving out the
    // pixels next to the plot's edge. In what remains not one black pixel is allowed, since the
    // read-out belongs on the window only.
    EXPECT_EQ(CountColor(*PLT_GetDCImage(State(g)->memDC), 0, corner.adjusted(0, 3, -6, 0)), 0);
}

// The read-out's box is measured once and kept while its text, font and the
// DC's resolution stay the same: after each change the kept box is the one a
// fresh measure gives, and the changes that move it do move it.
TEST_F(GraphMouseTest, ReadOutBoxFollowsItsTextFontAndResolution) {
    HWND g = Zoomable();
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
    Shown(g);
    GraphState* s = State(g);
    MemoryPicture screen(40, 40);
    PrinterDc printer(600);
    // A memory picture compatible with the 600 dpi printer, so text measured on it uses the
    // printer's resolution rather than the screen's.
    MemoryPicture fine(40, 40, printer.dc);
    // The steps capture this variable by reference, so a step can switch the device that later
    // measurements use.
    HDC dc = screen.dc;
    // One change and whether it should alter the box. The comparison is with the step before, not
    // with the starting state.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool moves;
    };
    // The changes build on each other, so the order matters. Replacing 123.456 by 654.321 changes
    // the text but not its number of characters, and the box is expected to stay. The callback
    // step then works on 654.321 with the large, bold, turned font still set.
    const Step steps[] = {
        {"first", [&] { s->mouseDataX = 1; }, true},
        {"unchanged", [] {}, false},
        {"longer text", [&] { s->mouseDataX = 123.456; }, true},
        {"same length", [&] { s->mouseDataX = 654.321; }, false},
        {"taller font", [&] { s->cursorFont.height = 20; }, true},
        {"bold", [&] { s->cursorFont.weight = FW_BOLD; }, true},
        {"turned", [&] { s->cursorFont.angle = 900; }, true},
        {"printer resolution", [&] { dc = fine.dc; }, true},
        {"screen again", [&] { dc = screen.dc; }, true},
        {"callback text", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORPROC, reinterpret_cast<LPARAM>(&Readout)); }, true},
    };
    // Starts out empty, so the first measured box counts as a move.
    RECT before{};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const RECT kept = GRAPH_ReadoutBox(s, dc);
        // Forgetting the kept measure forces the second call to measure again. If a change did not
        // invalidate the kept box, the first call would return the old one and the two would
        // differ.
        s->readoutMeasure.known = false;
        const RECT fresh = GRAPH_ReadoutBox(s, dc);
        EXPECT_TRUE(EqualRect(&fresh, &kept));
        EXPECT_EQ(step.moves, !EqualRect(&before, &kept));
        before = kept;
    }
    DestroyWindow(g);
}

}  // namespace
