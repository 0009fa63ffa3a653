// Layout: the tick rule and label formats with real Liberation metrics, the
// smallest spans, a control too small for its contents, legend places, the
// data extent and autoscale.
#include <cmath>
#include <cwchar>

#include "vistrel_test_support.h"

namespace {

using vtest_vsl::GraphTest;

TEST(GraphTicks, NiceStepsAndTheirDecimals) {
    const struct {
        double raw, nice;
    } steps[] = {{7, 10}, {1, 1}, {1.1, 2}, {2.2, 2.5}, {3, 5}, {0.013, 0.02}, {0.00021, 0.00025}, {450, 500},
                 {12, 20}};
    for (const auto& row : steps) EXPECT_NEAR(row.nice, GRAPH_NiceStep(row.raw), row.nice * 1e-12) << row.raw;
    EXPECT_EQ(0.0, GRAPH_NiceStep(0.0));  // no endless loop on a zero range
    const struct {
        double step;
        int decimals;
    } decimals[] = {{0.2, 1}, {0.25, 2}, {0.05, 2}, {2.5, 1}, {10, 0}, {1, 0}, {0.0001, 4}, {0.0002, 4}, {1e8, 8}};
    for (const auto& row : decimals) EXPECT_EQ(row.decimals, GRAPH_StepDecimals(row.step)) << row.step;
    EXPECT_TRUE(GRAPH_IsHuge(33554432.0));
    EXPECT_TRUE(GRAPH_IsHuge(-1e8));
    EXPECT_FALSE(GRAPH_IsHuge(33554431.0));
    EXPECT_FALSE(GRAPH_IsHuge(0.0));
}

struct Ticks {
    std::vector<double> values;
    std::vector<std::wstring> labels;
};

Ticks YTicks(GraphState* s) { return Ticks{s->y.ticks.values, s->y.ticks.labels}; }

void SetRange(HWND g, WPARAM axis, double min, double max) {
    GraphAxisInfo ai{};
    ai.mask = VSLGA_MIN | VSLGA_MAX;
    ai.min = min;
    ai.max = max;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, axis, reinterpret_cast<LPARAM>(&ai));
}

TEST_F(GraphTest, TicksOfTypicalRangesWithRealFontMetrics) {
    HWND g = Graph(400, 300);
    GraphState* s = State(g);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    // 0 to 100: a nice step for about one tick per 1.7 label heights, whole
    // numbers without decimals.
    const int PH = s->plot.bottom - s->plot.top + 2 * s->inset;
    Ticks y = YTicks(s);
    ASSERT_GE(y.values.size(), 3u);
    const double step = y.values[1] - y.values[0];
    const int labelHeight = s->y.numBox.cy;
    EXPECT_GT(labelHeight, 10);
    EXPECT_LT(labelHeight, 20);
    const int n = static_cast<int>(PH / (labelHeight * 1.7) + 0.5);
    EXPECT_DOUBLE_EQ(GRAPH_NiceStep(100.0 / n), step);
    EXPECT_TRUE(step == 10 || step == 20) << step;
    EXPECT_EQ(L"0", y.labels.front());
    EXPECT_EQ(L"100", y.labels.back());
    EXPECT_EQ(std::to_wstring(static_cast<int>(step)), y.labels[1]);
    // x ticks fit side by side.
    ASSERT_GE(s->x.ticks.values.size(), 3u);
    EXPECT_EQ(L"0", s->x.ticks.labels.front());

    // 0 to 0.001: tenths of a thousandth, four decimals.
    SetRange(g, VSLG_AXIS_Y, 0, 0.001);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    y = YTicks(s);
    ASSERT_GE(y.values.size(), 3u);
    const double small = y.values[1] - y.values[0];
    EXPECT_TRUE(std::fabs(small - 0.0001) < 1e-12 || std::fabs(small - 0.0002) < 1e-12) << small;
    EXPECT_EQ(L"0.0000", y.labels[0]);
    EXPECT_EQ(6u, y.labels[1].size());  // "0.0001" or "0.0002"

    // 1e8 to 2e8: huge values print with %lg.
    SetRange(g, VSLG_AXIS_Y, 1e8, 2e8);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    y = YTicks(s);
    ASSERT_GE(y.values.size(), 3u);
    EXPECT_EQ(L"1e+08", y.labels.front());
    EXPECT_EQ(L"2e+08", y.labels.back());
    EXPECT_NE(std::wstring::npos, y.labels[1].find(L"e+08"));
    // The y number column is as wide as the widest label.
    SIZE widest{};
    HDC dc = GetDC(g);
    FontSpec f = s->y.numFont;
    {
        VslSelect font(dc, VSL_MakeScaledFont(dc, &f, nullptr));
        for (const auto& l : y.labels) {
            SIZE sz{};
            GetTextExtentPoint32W(dc, l.c_str(), static_cast<int>(l.size()), &sz);
            widest.cx = std::max(widest.cx, sz.cx);
        }
    }
    ReleaseDC(g, dc);
    EXPECT_EQ(widest.cx, s->y.numBox.cx);
}

TEST_F(GraphTest, EqualMinimumAndMaximumWidenToTheSmallestSpan) {
    HWND g = Graph();
    SetRange(g, VSLG_AXIS_X, 5, 5);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    GraphAxisInfo ai{};
    SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, &ai);
    EXPECT_NEAR(4.999995, ai.min, 1e-12);
    EXPECT_NEAR(5.000005, ai.max, 1e-12);
    // A reversed range is put right too.
    SetRange(g, VSLG_AXIS_Y, 10, 2);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, &ai);
    EXPECT_LT(ai.min, ai.max);
    // Not-a-number ranges lay out without ticks rather than crash.
    SetRange(g, VSLG_AXIS_Y, std::nan(""), std::nan(""));
    Send(g, VSLM_GRAPH_RENDER);
    SetRange(g, VSLG_AXIS_Y, -INFINITY, INFINITY);
    Send(g, VSLM_GRAPH_RENDER);
    EXPECT_TRUE(State(g)->y.ticks.values.empty());
}

TEST_F(GraphTest, TooSmallControlsReportItAndRecover) {
    HWND g = Graph(3, 100);  // narrower than twice its margin
    EXPECT_EQ(VSL_ERROR_WINDOW_TOO_SMALL, Send(g, VSLM_GRAPH_RENDER));
    HWND flat = Graph(300, 40);  // room for the title, none for the plot
    EXPECT_EQ(VSL_ERROR_WINDOW_TOO_SMALL, Send(flat, VSLM_GRAPH_RENDER));
    SetWindowPos(flat, nullptr, 0, 0, 300, 240, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(0, Send(flat, VSLM_GRAPH_RENDER));
}

TEST_F(GraphTest, LegendTakesItsPlace) {
    HWND g = Graph(500, 360);
    GraphState* s = State(g);
    for (int i = 0; i < 3; ++i) Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    // Default: inside the plot area, 2 pixels from its top-left corner.
    EXPECT_EQ(s->plot.left + 2, s->legendBox.left);
    EXPECT_EQ(s->plot.top + 2, s->legendBox.top);
    const int width = s->legendBox.right - s->legendBox.left;
    EXPECT_EQ(3 * s->legendRowHeight + 4, s->legendBox.bottom - s->legendBox.top);
    const RECT inside = s->plot;

    Send(g, VSLM_SETPROP, VSLP_GRAPH_LEGENDPOS, -3);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    EXPECT_EQ(s->plot.right - 2, s->legendBox.right);
    EXPECT_EQ(s->plot.bottom - 2, s->legendBox.bottom);

    // Position 2 reserves the box width and 4 pixels at the left.
    Send(g, VSLM_SETPROP, VSLP_GRAPH_LEGENDPOS, 2);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    EXPECT_EQ(width + 4, s->legendLeft);
    EXPECT_EQ(inside.left + width + 4, s->plot.left);
    EXPECT_LT(s->legendBox.right, s->plot.left);

    // Position 3: at the right, level with the plot area's top.
    Send(g, VSLM_SETPROP, VSLP_GRAPH_LEGENDPOS, 3);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    EXPECT_EQ(s->plot.top, s->legendBox.top);
    EXPECT_GT(s->legendBox.left, s->plot.right);

    // Position 1: below, centred; the plot area gives up the height.
    Send(g, VSLM_SETPROP, VSLP_GRAPH_LEGENDPOS, 1);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    EXPECT_GT(s->legendBox.top, s->plot.bottom);
    EXPECT_LT(s->plot.bottom, inside.bottom);

    // Hidden or excluded plots leave the legend out.
    GraphPlotInfo pi{};
    pi.mask = VSLGP_LEGENDEXCLUDE;
    pi.legendExclude = 1;
    for (WPARAM i = 0; i < 3; ++i) SendP(g, VSLM_GRAPH_SETPLOT, i, &pi);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    EXPECT_EQ(0, s->legendBottom);
}

TEST_F(GraphTest, DataRangeAndAutoscale) {
    HWND g = Graph(400, 300);
    double range[2];
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_Y, range));
    EXPECT_DOUBLE_EQ(-0.1, range[0]);
    EXPECT_DOUBLE_EQ(0.1, range[1]);
    EXPECT_EQ(ERROR_BAD_ARGUMENTS, SendP(g, VSLM_GRAPH_GETDATARANGE, 3, range));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_X, 0));

    // An empty graph autoscales around zero; y gets its 5 % margin.
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_AUTOSCALE, 3, 0x00320000));
    GraphAxisInfo ax{}, ay{};
    SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, &ax);
    SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, &ay);
    EXPECT_DOUBLE_EQ(-0.1, ax.min);
    EXPECT_DOUBLE_EQ(0.1, ax.max);
    EXPECT_NEAR(-0.11, ay.min, 1e-12);
    EXPECT_NEAR(0.11, ay.max, 1e-12);

    // A plot: y over the points the x range shows, one more each side.
    std::vector<double> x(40), y(40);
    for (int i = 0; i < 40; ++i) {
        x[i] = i;
        y[i] = i * i;
    }
    GraphPlotData d{0, 40, x.data(), y.data()};
    Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d);
    SetRange(g, VSLG_AXIS_X, 10, 20);
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_Y, range));
    EXPECT_DOUBLE_EQ(81.0, range[0]);   // point 9
    EXPECT_DOUBLE_EQ(441.0, range[1]);  // point 21
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_X, range));
    EXPECT_DOUBLE_EQ(0.0, range[0]);
    EXPECT_DOUBLE_EQ(39.0, range[1]);
    // Through the plot's own scale.
    GraphPlotInfo pi{};
    pi.mask = VSLGP_SCALE;
    pi.scale = ScaleOffset{-2, 1, 1, 0};
    SendP(g, VSLM_GRAPH_SETPLOT, 0, &pi);
    SendP(g, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_X, range);
    EXPECT_DOUBLE_EQ(-77.0, range[0]);
    EXPECT_DOUBLE_EQ(1.0, range[1]);
    pi.scale = ScaleOffset{1, 0, 1, 0};
    SendP(g, VSLM_GRAPH_SETPLOT, 0, &pi);

    // Autoscale twice: the second changes nothing and asks for no redraw.
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_AUTOSCALE, 3, MAKELPARAM(10, 50)));
    SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, &ax);
    EXPECT_NEAR(-0.39, ax.min, 1e-12);
    EXPECT_NEAR(39.39, ax.max, 1e-12);
    State(g)->update = 0;
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_AUTOSCALE, 3, MAKELPARAM(10, 50)));
    EXPECT_EQ(0u, State(g)->update);
    GraphAxisInfo again{};
    SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, &again);
    EXPECT_EQ(ax.min, again.min);
    EXPECT_EQ(ax.max, again.max);

    // Infinite data are held at ±1e307; NaN data are passed over.
    y[5] = INFINITY;
    y[6] = std::nan("");
    SetRange(g, VSLG_AXIS_X, 0, 39);
    SendP(g, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_Y, range);
    EXPECT_DOUBLE_EQ(1e307, range[1]);
    EXPECT_DOUBLE_EQ(0.0, range[0]);
}

// The y axis's number sample gives the layout only its height, which is the
// font's: the laid-out graph is the same whatever the sample's text, and the
// axis's own formatting is not asked for one on each layout.
int g_wideSamples = 0;
int WideNumber(wchar_t* buffer, int size, double, LPARAM) {
    ++g_wideSamples;
    std::wcsncpy(buffer, L"888888888888888.888888", static_cast<size_t>(size));
    return 1;
}

TEST_F(GraphTest, YNumberSampleGivesOnlyItsHeight) {
    HWND plain = Graph(400, 300), wide = Graph(400, 300);
    GraphAxisInfo ai{};
    ai.mask = VSLGA_NUMKIND | VSLGA_NUMPROC;
    ai.numKind = 10;
    ai.numProc = WideNumber;
    SendMessageW(wide, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&ai));
    g_wideSamples = 0;
    for (const auto& [min, max] : {std::pair{0.0, 100.0}, std::pair{-0.0123, 0.0456}, std::pair{1e6, 3.5e7}}) {
        for (HWND g : {plain, wide}) {
            SetRange(g, VSLG_AXIS_Y, min, max);
            ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
        }
        const GraphState *a = State(plain), *b = State(wide);
        EXPECT_TRUE(EqualRect(&a->plot, &b->plot)) << max;
        EXPECT_EQ(a->y.numBox.cx, b->y.numBox.cx) << max;
        EXPECT_EQ(a->y.numBox.cy, b->y.numBox.cy) << max;
        EXPECT_EQ(a->y.ticks.labels, b->y.ticks.labels) << max;
    }
    EXPECT_EQ(0, g_wideSamples);
}

TEST_F(GraphTest, PixelsAndDataMapBothWays) {
    HWND g = Graph(400, 300);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    GraphState* s = State(g);
    const RECT& p = s->plot;
    double x = 0, y = 0;
    ASSERT_TRUE(GRAPH_PixelToData(s, p.left, p.bottom, &x, &y));
    EXPECT_DOUBLE_EQ(0.0, x);
    EXPECT_DOUBLE_EQ(0.0, y);
    ASSERT_TRUE(GRAPH_PixelToData(s, p.right, p.top, &x, &y));
    EXPECT_DOUBLE_EQ(100.0, x);
    EXPECT_DOUBLE_EQ(100.0, y);
    EXPECT_FALSE(GRAPH_PixelToData(s, p.right + 1, p.top, &x, &y));
    const GraphRanges r = GRAPH_DisplayRanges(s);
    EXPECT_EQ(p.left, GRAPH_XToPixel(p, r, 0.0));
    EXPECT_EQ(p.top, GRAPH_YToPixel(p, r, 100.0));
    EXPECT_EQ(p.left + (p.right - p.left + 1) / 2, GRAPH_XToPixel(p, r, 50.0));
    // The display scale moves ticks, not the stored ranges.
    ScaleOffset minutesToSeconds{60, 0, 1, 0};
    SendP(g, VSLM_SETPROP, VSLP_GRAPH_DISPLAYSCALE, &minutesToSeconds);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    EXPECT_EQ(L"6000", s->x.ticks.labels.back());
    EXPECT_DOUBLE_EQ(100.0, s->x.max);
}

}  // namespace
