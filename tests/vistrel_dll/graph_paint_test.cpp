// Painting, checked by pixels of the window's picture and of memory DCs:
// the plot area, plots and markers, marks with flags and strips, texts and
// lines, monochrome, the message of a control too small, printer resolution,
// the incremental redraw of a live plot, and dense plots drawn from their
// pixel columns' extremes with the pixels of every point.
#include <cmath>
#include <functional>
#include <limits>

#include "platform/core/plt_printf.h"
#include "vistrel_test_support.h"

namespace {

using vtest_vsl::CountColor;
using vtest_vsl::GraphTest;

constexpr COLORREF kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00C000, kWhite = 0xFFFFFF;

// A graph without title, labels or legend, axes 0..100, for pixel checks.
HWND Bare(HWND g) {
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_TITLEVISIBLE, 0);
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_XLABELVISIBLE, 0);
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_YLABELVISIBLE, 0);
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_LEGEND, 0);
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_XGRID, 0);
    SendMessageW(g, VSLM_SETPROP, VSLP_GRAPH_YGRID, 0);
    return g;
}

int AddPlot(HWND g, std::vector<double>& x, std::vector<double>& y, uint32_t copy, int lineStyle, COLORREF color,
            int marker, COLORREF fill = kWhite, double markerSize = 4.0) {
    GraphPlotInfo pi{};
    pi.mask = VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
    pi.data = GraphPlotData{copy, static_cast<uint32_t>(x.size()), x.data(), y.data()};
    pi.lineStyle = lineStyle;
    pi.lineColor = color;
    pi.lineWidth = 0.6;
    pi.markerCode = marker;
    pi.markerLine = color;
    pi.markerFill = fill;
    pi.markerSize = markerSize;
    return static_cast<int>(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&pi)));
}

// A fixed y axis of 0..100, so that new data do not rescale the graph.
void FixYAxis(HWND g) {
    GraphAxisInfo axis{};
    axis.mask = VSLGA_MIN | VSLGA_MAX;
    axis.min = 0;
    axis.max = 100;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis));
}

QRect PlotRect(HWND g) {
    int32_t r[4];
    SendMessageW(g, VSLM_GETPROP, VSLP_GRAPH_PLOTRECT, reinterpret_cast<LPARAM>(r));
    return QRect(QPoint(r[0], r[1]), QPoint(r[2], r[3]));
}

COLORREF At(const QImage& img, int x, int y) { return plt_gdi::FromQRgb(img.pixel(x, y)); }

// Pixel of a data fraction of the plot area (the graph's rounding).
int PX(const QRect& plot, double f) { return plot.left() + static_cast<int>(f * (plot.width() - 1) + 0.5); }
int PY(const QRect& plot, double f) { return plot.bottom() - static_cast<int>(f * (plot.height() - 1) + 0.5); }

// Text is antialiased: its pixels are shades of its colour.
int CountShade(const QImage& img, int channel, const QRect& within) {
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            const int v[3] = {qRed(c), qGreen(c), qBlue(c)};
            if (v[channel] > 150 && v[(channel + 1) % 3] < 110 && v[(channel + 2) % 3] < 110) ++n;
        }
    return n;
}

template <class T>
void Insert(HWND g, UINT msg, T* object) {
    SendMessageW(g, msg, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(object));
}

// Two plots, a mark with its strip, a text with a pointer, a line and a
// hatched area, all copied into the graph.
void AddEveryObjectKind(HWND g) {
    std::vector<double> x(200), y(200);
    for (int i = 0; i < 200; ++i) {
        x[i] = i * 0.5;
        y[i] = 10 + 70 * std::exp(-std::pow((x[i] - 40) / 6, 2)) + 30 * std::exp(-std::pow((x[i] - 70) / 4, 2));
    }
    AddPlot(g, x, y, 1, PS_SOLID, kBlue, VSLMK_NONE);
    std::vector<double> x2{5, 25, 45, 65, 85}, y2{90, 70, 50, 30, 10};
    AddPlot(g, x2, y2, 1, PS_DASH, kGreen, VSLMK_FSQUARE, 0x00FFFF, 6);
    GraphMarkInfo mi{};
    mi.mask = VSLGM_DATA | VSLGM_LINE | VSLGM_STRIP;
    wcscpy(mi.data.label, L"Fraction 1");
    mi.data.position = 35;
    mi.data.relHeight = 0.9;
    mi.lineColor = kRed;
    mi.lineWidth = 0.6;
    mi.stripShown = 1;
    mi.stripColor = 0xC0C0FF;
    mi.stripStart = 35;
    mi.stripEnd = 47;
    mi.stripHeight = -10;
    Insert(g, VSLM_GRAPH_INSERTMARK, &mi);
    GraphTextInfo ti{};
    ti.mask = VSLGT_DATA | VSLGT_OFFSET | VSLGT_POINTER | VSLGT_ALIGN;
    wchar_t text[] = L"Peak 2";
    ti.data = GraphTextData{70, 40, text, -1};
    ti.xOffset = 20;
    ti.yOffset = 30;
    ti.lineStyle = PS_SOLID;
    ti.lineWidth = 0.6;
    ti.align = 3;
    Insert(g, VSLM_GRAPH_INSERTTEXT, &ti);
    GraphLineInfo li{};
    li.mask = VSLGL_POINT | VSLGL_HPEN;
    li.point = GraphPoint{90, 60};
    li.hStyle = PS_DOT;
    li.hColor = kRed;
    li.hWidth = 0.6;
    Insert(g, VSLM_GRAPH_INSERTLINE, &li);
    std::vector<double> ax{30, 40, 50}, ay{10, 60, 10};
    GraphAreaInfo ai{};
    ai.mask = VSLGR_DATA | VSLGR_KIND | VSLGR_BRUSH;
    ai.kind = VSLGK_BASELINE;
    ai.brushStyle = BS_HATCHED;
    ai.brushHatch = HS_BDIAGONAL;
    ai.brushColor = 0x808080;
    ai.data = GraphAreaData{1, 3, ax.data(), ay.data(), 10, 10, 0, 0, 0, 0};
    Insert(g, VSLM_GRAPH_INSERTAREA, &ai);
}

TEST_F(GraphTest, FullPictureOfEveryObjectKind) {
    HWND g = Graph(640, 480, 0, L"Chromatogram");
    AddEveryObjectKind(g);
    const QImage img = Shown(g);
    vtest_vsl::SavePicture(img, "graph_full");
    const QRect plot = PlotRect(g);
    // Background and plot area white; the frame drawn at the plot's edges.
    EXPECT_EQ(kWhite, At(img, plot.left() + 5, plot.bottom() - 5));
    EXPECT_EQ(0x000000u, At(img, plot.left(), plot.center().y()));
    EXPECT_EQ(0x000000u, At(img, plot.center().x(), plot.bottom()));
    // Every object shows in its colour.
    EXPECT_GT(CountColor(img, kBlue, plot), 100);
    EXPECT_GT(CountColor(img, kGreen, plot), 20);
    EXPECT_GT(CountColor(img, 0x00FFFF, plot), 20);  // marker fills
    EXPECT_GT(CountColor(img, 0xC0C0FF, plot), 50);  // the strip
    EXPECT_GT(CountColor(img, kRed, plot), 50);      // mark line, flag, dotted line
    EXPECT_GT(CountColor(img, 0x808080, plot), 20);  // the hatched area
    // The legend sits in the plot's top-left corner with both names.
    EXPECT_EQ(0x000000u, At(img, plot.left() + 2, plot.top() + 10));
}

TEST_F(GraphTest, TooSmallShowsTheMessageInRedOnWhite) {
    HWND g = Graph(150, 40);
    const QImage img = Shown(g);
    vtest_vsl::SavePicture(img, "enlarge");
    const QRect inside(1, 1, img.width() - 2, img.height() - 2);
    EXPECT_GT(CountShade(img, 0, inside), 20);
    // Nothing else: white and shades of red only.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            ASSERT_TRUE(qGreen(c) == qBlue(c) && qRed(c) >= qGreen(c)) << x << "," << y;
        }
    EXPECT_EQ(0x000000u, At(img, 0, 10));  // the rectangle's black outline
    EXPECT_EQ(VSL_ERROR_WINDOW_TOO_SMALL, State(g)->layoutResult);
}

TEST_F(GraphTest, MarkersOfLinelessPlotsAreHollowOrFilled) {
    HWND g = Bare(Graph(300, 300));
    std::vector<double> x{20, 50, 80}, y{50, 50, 50};
    AddPlot(g, x, y, 1, PS_NULL, kBlue, VSLMK_SQUARE, kRed, 8);
    const QImage hollow = Shown(g);
    const QRect plot = PlotRect(g);
    const int px = PX(plot, 0.5), py = PY(plot, 0.5);
    EXPECT_EQ(kWhite, At(hollow, px, py));
    EXPECT_EQ(kBlue, At(hollow, px - 4, py));
    EXPECT_EQ(0, CountColor(hollow, kRed, plot));
    EXPECT_EQ(3 * 2, CountColor(hollow, kBlue, QRect(plot.left(), py, plot.width(), 1)));  // the side edges
    GraphPlotInfo pi{};
    pi.mask = VSLGP_MARKER;
    pi.markerCode = VSLMK_FSQUARE;
    pi.markerLine = kBlue;
    pi.markerFill = kRed;
    pi.markerSize = 8;
    SendP(g, VSLM_GRAPH_SETPLOT, 0, &pi);
    const QImage filled = Shown(g);
    EXPECT_EQ(kRed, At(filled, px, py));
    EXPECT_GT(CountColor(filled, kRed, plot), 3 * 30);
}

TEST_F(GraphTest, OverlappingMarkersOfALineShowOnlyTheFirst) {
    HWND g = Bare(Graph(160, 160));
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    const QRect plot = PlotRect(g);
    // As many points as the plot area has pixel columns: markers would smear.
    std::vector<double> x(plot.width()), y(plot.width(), 30);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 100.0 * i / x.size();
    AddPlot(g, x, y, 1, PS_SOLID, kBlue, VSLMK_CIRCLE, kWhite, 4);
    GraphPlotInfo pi{};
    pi.mask = VSLGP_MARKER;
    pi.markerCode = VSLMK_CIRCLE;
    pi.markerLine = kRed;
    pi.markerSize = 4;
    SendP(g, VSLM_GRAPH_SETPLOT, 0, &pi);
    const QImage img = Shown(g);
    const int redColumns = [&] {
        int n = 0;
        for (int x0 = plot.left(); x0 <= plot.right(); ++x0)
            if (CountColor(img, kRed, QRect(x0, plot.top(), 1, plot.height()))) ++n;
        return n;
    }();
    EXPECT_GT(redColumns, 0);
    EXPECT_LE(redColumns, 5);  // one circle, at the first point
}

TEST_F(GraphTest, MarksPutTheirFlagsAndStripsWhereTheyBelong) {
    HWND g = Bare(Graph(400, 300));
    GraphMarkInfo mi{};
    mi.mask = VSLGM_DATA | VSLGM_LINE | VSLGM_STRIP;
    mi.lineColor = kRed;
    mi.lineWidth = 0.6;
    mi.stripShown = 1;
    mi.stripColor = kGreen;
    mi.stripStart = 10;
    mi.stripEnd = 30;
    mi.stripHeight = -50;
    wcscpy(mi.data.label, L"Top");
    mi.data.position = 20;
    mi.data.relHeight = 1.0;
    SendP(g, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), &mi);
    // Near the right edge: the label goes to the left of the line.
    mi.mask = VSLGM_DATA | VSLGM_LINE | VSLGM_STRIP;
    mi.lineColor = kBlue;
    mi.stripStart = 60;
    mi.stripEnd = 70;
    mi.stripHeight = 20;
    wcscpy(mi.data.label, L"Right side");
    mi.data.position = 98;
    mi.data.relHeight = 0.5;
    SendP(g, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), &mi);
    const QImage img = Shown(g);
    vtest_vsl::SavePicture(img, "marks");
    const QRect plot = PlotRect(g);
    const int xa = PX(plot, 0.15), xb = PX(plot, 0.65);
    // Strip -50: the lower half of the plot area; strip 20: the lowest 20 pixels.
    const int half = plot.bottom() - (plot.height() - 1) / 2;
    EXPECT_EQ(kGreen, At(img, xa, half + 3));
    EXPECT_EQ(kWhite, At(img, xa, half - 6));
    EXPECT_EQ(kGreen, At(img, xb, plot.bottom() - 15));
    EXPECT_EQ(kWhite, At(img, xb, plot.bottom() - 25));
    // The flag at relative height 1 sits at the top edge; its label stays inside.
    const int x20 = PX(plot, 0.2);
    EXPECT_EQ(kRed, At(img, x20 + 1, plot.top()));
    EXPECT_EQ(0, CountShade(img, 0, QRect(0, 0, img.width(), plot.top() - 4)));
    EXPECT_GT(CountShade(img, 0, QRect(x20 + 4, plot.top(), 40, 20)), 10);  // "Top" right of the line
    // The right-hand mark's label lies left of its line.
    const int x98 = PX(plot, 0.98);
    EXPECT_GT(CountShade(img, 2, QRect(x98 - 80, plot.top(), 70, plot.height())), 20);
    EXPECT_EQ(0, CountShade(img, 2, QRect(x98 + 4, plot.top(), plot.right() - x98 - 3, plot.height())));
}

TEST_F(GraphTest, MonochromeTurnsColoursBlackAndWhite) {
    HWND g = Bare(Graph(300, 240));
    Send(g, VSLM_SETPROP, VSLP_GRAPH_AREACOLOR, 0xE0E0FF);
    std::vector<double> x{25, 75}, y{50, 50};
    AddPlot(g, x, y, 1, PS_NULL, kBlue, VSLMK_FSQUARE, 0x00FFFF, 10);  // yellow fill
    std::vector<double> x2{25, 75}, y2{20, 20};
    AddPlot(g, x2, y2, 1, PS_NULL, kBlue, VSLMK_FSQUARE, 0x800000, 10);  // dark blue fill
    Send(g, VSLM_SETPROP, VSLP_GRAPH_MONOCHROME, 1);
    const QImage img = Shown(g);
    vtest_vsl::SavePicture(img, "monochrome");
    const QRect plot = PlotRect(g);
    const int cx = PX(plot, 0.25), yellowY = PY(plot, 0.5), darkY = PY(plot, 0.2);
    EXPECT_EQ(kWhite, At(img, cx, yellowY));
    EXPECT_EQ(0x000000u, At(img, cx, darkY));
    // Nothing but black and white anywhere outside the antialiased text.
    for (int yy = plot.top(); yy <= plot.bottom(); ++yy)
        for (int xx = plot.left(); xx <= plot.right(); ++xx) {
            const COLORREF c = At(img, xx, yy);
            ASSERT_TRUE(c == kWhite || c == 0) << std::hex << c << " at " << std::dec << xx << "," << yy;
        }
}

TEST_F(GraphTest, DisabledGraphsPaleTheirColours) {
    HWND g = Bare(Graph(200, 200));
    std::vector<double> x{0, 100}, y{50, 50};
    AddPlot(g, x, y, 1, PS_SOLID, 0x000000, VSLMK_NONE);
    EnableWindow(g, FALSE);
    const QImage img = Shown(g);
    const QRect plot = PlotRect(g);
    EXPECT_GT(CountColor(img, VSL_DisabledColor(0x000000, TRUE), plot), 50);
    EXPECT_EQ(0, CountColor(img, 0x000000, plot.adjusted(2, 2, -2, -2)));
}

TEST_F(GraphTest, PaintsAtPrinterResolution) {
    HWND g = Graph(400, 300);
    std::vector<double> x{0, 50, 100}, y{0, 100, 0};
    AddPlot(g, x, y, 1, PS_SOLID, kBlue, VSLMK_CIRCLE);
    GraphState* s = State(g);
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    const QRect screenPlot = PlotRect(g);
    vtest_vsl::PrinterDc printer(600);
    vtest_vsl::MemoryPicture pic(2500, 1875, printer.dc);
    // The same picture at 600 dpi: the painting rectangle in device pixels.
    GraphState copy;
    copy.width = 2500;
    copy.height = 1875;
    copy.title = s->title;
    copy.x = s->x;
    copy.y = s->y;
    copy.plots.push_back(std::make_unique<GraphPlot>());
    copy.plots[0]->points.count = 3;
    copy.plots[0]->points.x = x.data();
    copy.plots[0]->points.y = y.data();
    copy.plots[0]->lineColor = kBlue;
    wcscpy(copy.plots[0]->name, L"Plot1");
    ASSERT_EQ(0, GRAPH_Paint(pic.dc, &copy, 0, 0, 2500, 1875));
    vtest_vsl::SavePicture(pic.Image(), "graph_600dpi");
    // Fonts and margins grew with the resolution, so the plot area keeps
    // about its share of the picture.
    EXPECT_NEAR(screenPlot.left() / 400.0, copy.plot.left / 2500.0, 0.03);
    EXPECT_NEAR(screenPlot.top() / 300.0, copy.plot.top / 1875.0, 0.03);
    // Line widths: 0.6/96 inch is 4 pixels at 600 dpi.
    const int mid = copy.plot.left + (copy.plot.right - copy.plot.left) / 4;
    int thickness = 0;
    for (int yy = copy.plot.top; yy <= copy.plot.bottom; ++yy) thickness += pic.At(mid, yy) == kBlue;
    EXPECT_GE(thickness, 4);
    copy.plots.clear();
}

// The live case: points appended in place and drawn incrementally must give
// the picture a full redraw gives, touching only the new run.
TEST_F(GraphTest, IncrementalRedrawOfAppendedPointsEqualsAFullRedraw) {
    HWND g = Graph(500, 360);
    std::vector<double> x(100), y(100);
    for (int i = 0; i < 100; ++i) {
        x[i] = i;
        y[i] = 50 + 30 * std::sin(i * 0.2);
    }
    AddPlot(g, x, y, 0, PS_SOLID, kBlue, VSLMK_NONE);
    GraphPlotData d{0, 60, x.data(), y.data()};
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d);
    const QImage before = Shown(g);
    EXPECT_EQ(60u, State(g)->plots[0]->drawnCount);

    d.count = 70;  // ten more points, same arrays
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d);
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_NEWOBJECTS);
    UpdateWindow(g);
    const QImage incremental = vtest_vsl::GraphTest::Shown(g);
    EXPECT_EQ(70u, State(g)->plots[0]->drawnCount);

    Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
    UpdateWindow(g);
    const QImage full = vtest_vsl::GraphTest::Shown(g);
    EXPECT_EQ(full, incremental);
    vtest_vsl::SavePicture(incremental, "incremental");

    // What changed lies between the last old point and the newest.
    const QRect plot = PlotRect(g);
    const int from = plot.left() + static_cast<int>(59.0 / 100 * plot.width()) - 1;
    const int to = plot.left() + static_cast<int>(69.0 / 100 * plot.width() + 1.5) + 1;
    int changedOutside = 0, changedInside = 0;
    for (int yy = 0; yy < before.height(); ++yy)
        for (int xx = 0; xx < before.width(); ++xx)
            if (before.pixel(xx, yy) != incremental.pixel(xx, yy)) (xx >= from && xx <= to ? changedInside : changedOutside)++;
    EXPECT_GT(changedInside, 10);
    EXPECT_EQ(0, changedOutside);

    // Copied data start over: the next incremental paint draws the whole plot.
    GraphPlotData copy{1, 70, x.data(), y.data()};
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &copy);
    EXPECT_EQ(0u, State(g)->plots[0]->drawnCount);
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_NEWOBJECTS);
    UpdateWindow(g);
    EXPECT_EQ(70u, State(g)->plots[0]->drawnCount);
}

// A live graph's new points are drawn as they come, and only where they went
// is shown again; the window then shows what a full redraw shows. Markers
// and wide lines are in the rectangle too. The legend is not drawn again:
// nothing else draws into its box, even a line that runs under it.
TEST_F(GraphTest, NewPointsAreShownAgainOnlyWhereTheyWent) {
    struct Case {
        const char* name;
        int marker;
        double width;
        bool legend;
        bool falling;  // a line from the top left, where the legend is, to the bottom right
        int from, to;
    };
    for (const Case& c : {Case{"thin line", VSLMK_NONE, 0.6, false, false, 60, 70},
                          Case{"markers", VSLMK_CIRCLE, 0.6, false, false, 60, 70},
                          Case{"wide line and legend", VSLMK_NONE, 4.0, true, false, 60, 70},
                          Case{"line under the legend", VSLMK_NONE, 4.0, true, true, 2, 15}}) {
        SCOPED_TRACE(c.name);
        HWND g = Graph(500, 360);
        std::vector<double> x(100), y(100);
        for (int i = 0; i < 100; ++i) {
            x[i] = i;
            y[i] = c.falling ? 100 - i : 50 + 30 * std::sin(i * 0.2);
        }
        AddPlot(g, x, y, 0, PS_SOLID, kBlue, c.marker);
        GraphPlotInfo pi{};
        pi.mask = VSLGP_LINE;
        pi.lineStyle = PS_SOLID;
        pi.lineColor = kBlue;
        pi.lineWidth = c.width;
        SendP(g, VSLM_GRAPH_SETPLOT, 0, &pi);
        Send(g, VSLM_SETPROP, VSLP_GRAPH_LEGEND, c.legend);
        GraphPlotData d{0, static_cast<uint32_t>(c.from), x.data(), y.data()};
        SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d);
        Shown(g);
        const RECT legend = State(g)->legendBox;
        EXPECT_EQ(c.legend, !IsRectEmpty(&legend));
        wtest::Settle(20);  // the screen shows the first picture
        wtest::PaintWatch painted;
        PLT_GetWindowWidget(g)->installEventFilter(&painted);

        d.count = static_cast<uint32_t>(c.to);
        SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d);
        Send(g, VSLM_GRAPH_REDRAW, VSLGU_NEWOBJECTS);
        RECT dirty{};
        ASSERT_TRUE(GetUpdateRect(g, &dirty, FALSE));
        const QRect plot = PlotRect(g);
        EXPECT_LT(dirty.right - dirty.left, plot.width() / 3) << "not the whole plot";
        if (c.legend) {
            // The falling line's new run passes under the legend; the other's
            // does not, and the legend is not part of what is shown again.
            RECT both{};
            EXPECT_EQ(c.falling, IntersectRect(&both, &dirty, &legend) != FALSE);
        }
        UpdateWindow(g);
        wtest::Settle(20);
        PLT_GetWindowWidget(g)->removeEventFilter(&painted);
        EXPECT_FALSE(painted.region.isEmpty());
        const QRect dirtyRect(dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top);
        EXPECT_TRUE(painted.region.subtracted(dirtyRect).isEmpty()) << "the screen is given only the new points";
        HDC dc = GetDC(g);
        const QImage partial = PLT_GetDCImage(dc)->copy(0, 0, 500, 360);
        ReleaseDC(g, dc);

        Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
        UpdateWindow(g);
        dc = GetDC(g);
        const QImage full = PLT_GetDCImage(dc)->copy(0, 0, 500, 360);
        ReleaseDC(g, dc);
        EXPECT_EQ(full, partial);
        DestroyWindow(g);
    }
}

// A plot far denser than the pixels is drawn from each pixel column's
// extremes; the window shows exactly the pixels that drawing every point
// shows. Scans of a CCD detector (8185 points across about 600 pixels):
// single-point spikes up and down, noise, a flat line, one running out of
// the plot at both ends, a slow curve, and one of fewer points than pixels.
TEST_F(GraphTest, ReducedPlotShowsThePixelsOfEveryPoint) {
    struct Shape {
        const char* name;
        uint32_t count;
        double (*y)(uint32_t i);
    };
    static const Shape kShapes[] = {
        {"spikes", 8185,
         [](uint32_t i) { return i % 997 == 3 ? 95.0 : i % 641 == 7 ? 2.0 : i % 89 == 0 ? 60.0 : 20.0; }},
        {"noise", 8185,
         [](uint32_t i) {
             // A fixed pseudo-random sequence: the same picture every run.
             uint32_t v = i * 2654435761u;
             v ^= v >> 15;
             v *= 2246822519u;
             v ^= v >> 13;
             return 30.0 + 40.0 * (v % 10007) / 10006.0;
         }},
        {"flat", 8185, [](uint32_t) { return 50.0; }},
        {"beyond the plot", 8185, [](uint32_t i) { return 50.0 + 80.0 * std::sin(i * 0.0011); }},
        {"slow curve", 8185, [](uint32_t i) { return 50.0 + 30.0 * std::sin(i * 0.0009) + (i % 2) * 0.4; }},
        {"fewer points than pixels", 300, [](uint32_t i) { return 50.0 + 40.0 * std::sin(i * 0.05); }},
        {"noise past both edges", 8185,
         [](uint32_t i) {
             uint32_t v = i * 2246822519u;
             v ^= v >> 13;
             return -40.0 + 180.0 * (v % 1009) / 1008.0;
         }},
        {"gaps and far values", 8185,
         [](uint32_t i) {
             return i % 499 == 5   ? std::numeric_limits<double>::quiet_NaN()
                    : i % 777 == 9 ? 1e6
                    : i % 901 == 4 ? std::numeric_limits<double>::infinity()
                                   : 50.0 + 30.0 * std::sin(i * 0.01) + (i % 3) * 2.0;
         }},
        {"few points, one infinite", 300,
         [](uint32_t i) { return i == 120 ? -std::numeric_limits<double>::infinity() : 50.0 + 40.0 * std::sin(i * 0.05); }},
    };
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        HWND g = Bare(Graph(640, 360));
        std::vector<double> x(shape.count), y(shape.count);
        for (uint32_t i = 0; i < shape.count; ++i) {
            x[i] = 100.0 * i / (shape.count - 1);
            y[i] = shape.y(i);
        }
        AddPlot(g, x, y, 0, PS_SOLID, kBlue, VSLMK_NONE);
        const QImage reduced = Shown(g);
        Send(g, VSLM_SETPROP, VSLP_GRAPH_NOREDUCE, 1);
        Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
        const QImage everyPoint = Shown(g);
        int differing = 0;
        QPoint first;
        for (int yy = 0; yy < reduced.height(); ++yy)
            for (int xx = 0; xx < reduced.width(); ++xx)
                if (reduced.pixel(xx, yy) != everyPoint.pixel(xx, yy) && differing++ == 0) first = QPoint(xx, yy);
        EXPECT_EQ(0, differing) << "first at " << first.x() << ", " << first.y();
        EXPECT_GT(CountColor(everyPoint, kBlue), 400);
        DestroyWindow(g);
    }
}

// The graph's own picture takes its frame and plot area as plain fills; a
// paint into any other DC draws them as rectangles. Both give the same
// pixels, for the frame widths, borders and colours a graph has.
TEST_F(GraphTest, FrameAndPlotAreaAsInAnyOtherDc) {
    struct Look {
        const char* name;
        double frameWidth;
        int border;
        COLORREF bk, area;
    };
    static const Look kLooks[] = {
        {"defaults", -1, -1, 0, 0},
        {"no frame", 0, 0, 0xC0C0C0, 0xFFFFFF},
        {"bordered", 1, 1, 0xE0E0E0, 0xFFFFF0},
        {"thin", 0.4, 1, 0x808080, 0xFFFFFF},
        {"wide frame", 3, 1, 0xD0D0D0, 0xF0F0F0},
    };
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        HWND g = Graph(420, 300);
        if (look.border >= 0) {
            GraphInfo info{};
            info.mask = VSLGI_FRAMEWIDTH;
            info.frameWidth = look.frameWidth;
            SendP(g, VSLM_SETINFO, 0, &info);
            Send(g, VSLM_SETPROP, VSLP_GRAPH_BORDER, look.border);
            Send(g, VSLM_SETPROP, VSLP_GRAPH_BORDERCOLOR, 0x0000C0);
            Send(g, VSLM_SETPROP, VSLP_GRAPH_BKCOLOR, look.bk);
            Send(g, VSLM_SETPROP, VSLP_GRAPH_AREACOLOR, look.area);
        }
        std::vector<double> x{0, 50, 100}, y{10, 90, 30};
        AddPlot(g, x, y, 1, PS_SOLID, kBlue, VSLMK_NONE);
        const QImage shown = Shown(g).convertToFormat(QImage::Format_RGB32);
        vtest_vsl::MemoryPicture other(420, 300);
        GraphState* s = State(g);
        s->update |= VSLGU_ALL;
        EXPECT_EQ(0, GRAPH_Paint(other.dc, s, s->left, s->top, s->width, s->height));
        EXPECT_EQ(shown, other.Image().convertToFormat(QImage::Format_RGB32));
        DestroyWindow(g);
    }
}

// A graph redrawn whole paint after paint, as a scan window redraws it for
// each new scan, draws the later redraws straight into its window. The
// window shows the picture the memory picture would hold, and what comes
// next (a part of the window shown again, new points of a live plot, a new
// layout) finds the memory picture drawn again: window and memory picture
// both show what a full redraw shows.
TEST_F(GraphTest, WholeRedrawsStraightIntoTheWindowShowTheSamePicture) {
    enum Next { kPart, kNewPoints, kLayout };
    for (const Next next : {kPart, kNewPoints, kLayout}) {
        SCOPED_TRACE(next);
        HWND g = Graph(640, 480, 0, L"Scan");
        AddEveryObjectKind(g);
        std::vector<double> x(100), y(100);
        for (int i = 0; i < 100; ++i) x[i] = i;
        // The live plot, held by reference.
        const WPARAM live = static_cast<WPARAM>(AddPlot(g, x, y, 0, PS_SOLID, kRed, VSLMK_CIRCLE));
        GraphPlotData d{0, 60, x.data(), y.data()};
        SendP(g, VSLM_GRAPH_SETPLOTDATA, live, &d);
        Shown(g);
        GraphState* s = State(g);
        auto scan = [&](int k) {
            for (int i = 0; i < 100; ++i) y[i] = 50 + 30 * std::sin(i * 0.2 + k);
            Send(g, VSLM_GRAPH_REDRAW, VSLGU_OBJECTS | VSLGU_BACKGROUND);
            UpdateWindow(g);
        };
        auto window = [&] {
            HDC dc = GetDC(g);
            const QImage image = PLT_GetDCImage(dc)->copy(0, 0, 640, 480);
            ReleaseDC(g, dc);
            return image;
        };
        auto memory = [&] {
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, s->memBitmap);
            const QImage image = PLT_GetDCImage(dc)->copy(0, 0, 640, 480);
            SelectObject(dc, old);
            DeleteDC(dc);
            return image;
        };
        // Everything drawn afresh into a bitmap of its own.
        auto full = [&] {
            vtest_vsl::MemoryPicture other(640, 480);
            s->update |= VSLGU_ALL;
            EXPECT_EQ(0, GRAPH_Paint(other.dc, s, s->left, s->top, s->width, s->height));
            return other.Image().copy();
        };
        scan(1);
        EXPECT_FALSE(s->memBehind) << "the first whole redraw goes through the memory picture";
        scan(2);
        EXPECT_TRUE(s->memBehind) << "the next goes straight to the window";
        const QImage straight = window();
        EXPECT_EQ(full(), straight);

        switch (next) {
            case kPart: {
                const RECT part{100, 80, 300, 200};
                InvalidateRect(g, &part, FALSE);
                break;
            }
            case kNewPoints:
                d.count = 70;
                SendP(g, VSLM_GRAPH_SETPLOTDATA, live, &d);
                Send(g, VSLM_GRAPH_REDRAW, VSLGU_NEWOBJECTS);
                break;
            case kLayout: Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL); break;
        }
        UpdateWindow(g);
        EXPECT_FALSE(s->memBehind);
        const QImage shown = window(), held = memory();
        const QImage reference = full();
        EXPECT_EQ(reference, shown);
        EXPECT_EQ(reference, held);
        if (next == kPart) EXPECT_EQ(straight, shown);
        DestroyWindow(g);
    }
}

// A graph redrawn whole scan after scan (a CCD scan window: a dense curve,
// a marker plot, texts with pointers, lines with markers, a legend) keeps
// the picture under its objects and puts back only what they covered: the
// window and the memory picture show what a whole redraw shows after every
// step, with changing data, data with gaps and far values, axes, labels,
// texts and lines that move, a part of the window exposed, new points, a
// resize; and once kept, the screen is given only what the objects covered.
TEST_F(GraphTest, WholeRedrawsOverTheKeptUnderlayShowTheSamePicture) {
    HWND g = Graph(640, 480, 0, L"Scan");
    constexpr uint32_t kPoints = 8185;
    std::vector<double> x(kPoints), y(kPoints);
    for (uint32_t i = 0; i < kPoints; ++i) x[i] = 100.0 * i / (kPoints - 1);
    auto shape = [&](int k) {
        for (uint32_t i = 0; i < kPoints; ++i) {
            uint32_t v = (i + 977u * k) * 2654435761u;
            v ^= v >> 15;
            y[i] = 12 + (v % 7) * 0.3 + 70 * std::exp(-std::pow((x[i] - 20 - 7 * k) / 3, 2));
        }
    };
    shape(0);
    AddPlot(g, x, y, 0, PS_SOLID, kBlue, VSLMK_NONE);
    std::vector<double> fx{10, 30, 50}, fy{40, 50, 60};
    AddPlot(g, fx, fy, 0, PS_NULL, kGreen, VSLMK_FSQUARE, 0x00FFFF, 6);
    GraphTextInfo ti{};
    ti.mask = VSLGT_DATA | VSLGT_OFFSET | VSLGT_POINTER | VSLGT_ALIGN;
    wchar_t text[] = L"A[20.00; 70.1]";
    ti.data = GraphTextData{20, 82, text, -1};
    ti.xOffset = 2;
    ti.yOffset = 3;
    ti.lineStyle = PS_DOT;
    ti.lineWidth = 0.4;
    ti.align = 3;
    Insert(g, VSLM_GRAPH_INSERTTEXT, &ti);
    GraphLineInfo li{};
    li.mask = VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
    li.point = GraphPoint{60, 12};
    li.hStyle = PS_NULL;
    li.vStyle = PS_DASH;
    li.vColor = 0x808080;
    li.vWidth = 0.5;
    li.markerShapes = 3;
    li.markerColor = 0x808080;
    li.markerSize = 8;
    Insert(g, VSLM_GRAPH_INSERTLINE, &li);
    GraphAxisInfo axis{};
    axis.mask = VSLGA_MIN | VSLGA_MAX;
    axis.min = 0;
    axis.max = 100;
    SendP(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, &axis);
    GraphState* s = State(g);
    auto image = [&](HDC dc) {
        RECT rc;
        GetClientRect(g, &rc);
        return PLT_GetDCImage(dc)->copy(0, 0, rc.right, rc.bottom);
    };
    auto window = [&] {
        HDC dc = GetDC(g);
        const QImage shown = image(dc);
        ReleaseDC(g, dc);
        return shown;
    };
    auto memory = [&] {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, s->memBitmap);
        const QImage held = image(dc);
        SelectObject(dc, old);
        DeleteDC(dc);
        return held;
    };
    auto full = [&] {
        vtest_vsl::MemoryPicture other(s->width, s->height);
        const uint32_t due = s->update;
        s->update |= VSLGU_ALL & ~static_cast<uint32_t>(VSLGU_LAYOUT);
        EXPECT_EQ(0, GRAPH_Paint(other.dc, s, s->left, s->top, s->width, s->height));
        s->update = due;
        return other.Image().copy();
    };
    auto scan = [&](uint32_t flags = VSLGU_ALL) {
        Send(g, VSLM_GRAPH_REDRAW, flags);
        UpdateWindow(g);
        const QImage reference = full();
        EXPECT_EQ(reference, window());
        if (!s->memBehind) EXPECT_EQ(reference, memory());
    };
    auto xRange = [&](double min, double max) {
        GraphAxisInfo x{};
        x.mask = VSLGA_MIN | VSLGA_MAX;
        x.min = min;
        x.max = max;
        SendP(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, &x);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first", [] {}},
        {"same look", [&] { shape(1); }},
        {"kept", [&] { shape(2); }},
        {"moving peak", [&] { shape(3); }},
        {"gaps and far values",
         [&] {
             for (uint32_t i = 0; i < kPoints; i += 499) y[i] = std::numeric_limits<double>::quiet_NaN();
             y[777] = 1e6;
             y[901] = -std::numeric_limits<double>::infinity();
             y[3000] = 160;
         }},
        {"back", [&] { shape(4); }},
        {"text and line move",
         [&] {
             ti.mask = VSLGT_DATA | VSLGT_ALIGN;
             ti.data = GraphTextData{75, 40, text, -1};
             ti.align = 5;
             SendP(g, VSLM_GRAPH_SETTEXT, 0, &ti);
             li.mask = VSLGL_POINT;
             li.point = GraphPoint{15, 30};
             SendP(g, VSLM_GRAPH_SETLINE, 0, &li);
         }},
        {"after the move", [&] { shape(5); }},
        {"y range",
         [&] {
             axis.max = 120;
             SendP(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, &axis);
         }},
        {"same range", [&] { shape(6); }},
        {"kept again", [&] { shape(7); }},
        {"label", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(L"Intensity [mV]")); }},
        {"same label", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(L"Intensity [mV]")); }},
        {"legend", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_LEGEND, 1); }},
        {"with the legend", [&] { shape(8); }},
        {"kept with the legend", [&] { shape(9); }},
        {"part exposed",
         [&] {
             const RECT part{100, 80, 300, 200};
             InvalidateRect(g, &part, FALSE);
             UpdateWindow(g);
         }},
        {"after the part", [&] { shape(10); }},
        {"resize", [&] { SetWindowPos(g, nullptr, 0, 0, 600, 440, SWP_NOZORDER | SWP_NOMOVE); }},
        {"after the resize", [&] { shape(11); }},
        {"kept after the resize", [&] { shape(12); }},
        {"x range", [&] { xRange(15, 45); }},
        {"same x range", [&] { shape(15); }},
        {"kept in the x range", [&] { shape(16); }},
        {"whole x range", [&] { xRange(0, 100); }},
        {"same whole x range", [&] { shape(17); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        scan();
    }
    EXPECT_TRUE(s->underlay.held);
    // The dense curve's cover is worked out from the few points per column
    // it was drawn through in the memory picture.
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
    UpdateWindow(g);
    EXPECT_TRUE(s->plots[0]->lineReduced);
    EXPECT_LT(s->plots[0]->lineX.size(), size_t{kPoints} / 2);

    // New points of the marker plot drawn alone, then a whole redraw.
    fx.push_back(70);
    fy.push_back(35);
    GraphPlotData more{0, 4, fx.data(), fy.data()};
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 1, &more);
    {
        SCOPED_TRACE("new points");
        scan(VSLGU_NEWOBJECTS);
    }
    {
        SCOPED_TRACE("whole after new points");
        scan();
    }
    {
        SCOPED_TRACE("kept after new points");
        shape(13);
        scan();
    }

    // Kept: a scan shows again only what the curve, the markers, the text,
    // the line and the legend covered, less than half of the graph.
    wtest::Settle(20);
    wtest::PaintWatch painted;
    PLT_GetWindowWidget(g)->installEventFilter(&painted);
    shape(14);
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
    UpdateWindow(g);
    wtest::Settle(20);
    PLT_GetWindowWidget(g)->removeEventFilter(&painted);
    long area = 0;
    for (const QRect& r : painted.region) area += long(r.width()) * r.height();
    EXPECT_GT(area, 0);
    EXPECT_LT(area, long(s->width) * s->height / 2);
    EXPECT_EQ(full(), window());
    DestroyWindow(g);
}

// A dense line whose markers would smear into it draws only its first
// marker: what the markers cover is that one, not a marker's reach all
// along the line, and every scan shows what a whole redraw shows.
TEST_F(GraphTest, SmearedMarkersOfAKeptGraphCoverOnlyTheOneDrawn) {
    constexpr int kPoints = 4000;
    std::vector<double> x(kPoints), y(kPoints);
    auto shape = [&](int k) {
        for (int i = 0; i < kPoints; ++i) {
            x[i] = 100.0 * i / (kPoints - 1);
            y[i] = 50 + ((i * 7 + k) % 5) * 0.2;
        }
    };
    auto covered = [&](int marker) {
        HWND g = Graph(640, 480, 0, L"Scan");
        shape(0);
        AddPlot(g, x, y, 0, PS_SOLID, kBlue, marker);
        FixYAxis(g);
        GraphState* s = State(g);
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE(k);
            shape(k);
            Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
            UpdateWindow(g);
            EXPECT_EQ(marker != VSLMK_NONE, s->plots[0]->markerFirstOnly);
            vtest_vsl::MemoryPicture whole(s->width, s->height);
            const uint32_t due = s->update;
            s->update |= VSLGU_ALL & ~static_cast<uint32_t>(VSLGU_LAYOUT);
            EXPECT_EQ(0, GRAPH_Paint(whole.dc, s, s->left, s->top, s->width, s->height));
            s->update = due;
            EXPECT_EQ(whole.Image().copy(0, 0, s->width, s->height), Shown(g).copy(0, 0, s->width, s->height));
        }
        EXPECT_TRUE(s->underlay.held && s->underlay.coverageKnown);
        long area = 0;
        for (const RECT& r : s->underlay.covered) area += long(r.right - r.left) * (r.bottom - r.top);
        DestroyWindow(g);
        return area;
    };
    const long line = covered(VSLMK_NONE), withMarkers = covered(VSLMK_CIRCLE);
    EXPECT_GT(withMarkers, line);
    // At most three blocks of columns around the one marker drawn.
    EXPECT_LE(withMarkers, line + 48 * 48);
}

// The read-out of the cursor is drawn in the paint, over what the paint
// drew: a graph kept under its objects shows it as a whole redraw does, and
// gives the screen no more than what changed.
TEST_F(GraphTest, TheReadOutStaysOverAGraphRedrawnOverItsKeptUnderlay) {
    HWND g = Graph(500, 360, 0, L"Scan");
    std::vector<double> x(600), y(600);
    auto shape = [&](int k) {
        for (int i = 0; i < 600; ++i) {
            x[i] = i / 6.0;
            y[i] = 20 + 60 * std::exp(-std::pow((x[i] - 30 - 5 * k) / 4, 2));
        }
    };
    shape(0);
    AddPlot(g, x, y, 0, PS_SOLID, kBlue, VSLMK_NONE);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
    GraphState* s = State(g);
    for (int k = 1; k <= 4; ++k) {
        shape(k);
        Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
        UpdateWindow(g);
    }
    ASSERT_TRUE(s->underlay.held);
    // The read-out changes with the format alone: the band that holds it is
    // shown again.
    wtest::Settle(20);
    wtest::PaintWatch painted;
    PLT_GetWindowWidget(g)->installEventFilter(&painted);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORFORMAT, reinterpret_cast<LPARAM>(L"x %.2lf y %.2lf"));
    shape(5);
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
    UpdateWindow(g);
    wtest::Settle(20);
    PLT_GetWindowWidget(g)->removeEventFilter(&painted);
    long area = 0;
    for (const QRect& r : painted.region) area += long(r.width()) * r.height();
    EXPECT_LT(area, 500L * 360 / 2);
    const QImage kept = Shown(g);
    // The same state painted whole, the memory picture and the read-out
    // afresh.
    GRAPH_FreeUnderlay(s);
    s->memBehind = false;
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
    InvalidateRect(g, nullptr, FALSE);
    UpdateWindow(g);
    EXPECT_EQ(Shown(g), kept);
    DestroyWindow(g);
}

const wchar_t* g_readoutText = L"";
int TextReadout(wchar_t* buffer, int size, double, double, LPARAM) {
    PLT_swprintf(buffer, static_cast<size_t>(size), L"%ls", g_readoutText);
    return 1;
}

// A kept graph's read-out that reads and stands as the window shows it is
// not shown again by a scan whose objects stay away from it; whatever
// changes (its text, its colour, a part of it painted after its text
// changed, the curve going under it), the window shows what a whole paint
// shows after every scan.
TEST_F(GraphTest, AReadOutAsTheWindowShowsItIsLeftOutOfAKeptGraphsScans) {
    HWND g = Graph(500, 360, 0, L"Scan");
    std::vector<double> x(600), y(600);
    double peak = 30, height = 60;
    auto shape = [&](int k) {
        for (int i = 0; i < 600; ++i) {
            x[i] = i / 6.0;
            y[i] = 20 + (k % 3) + height * std::exp(-std::pow((x[i] - peak) / 4, 2));
        }
    };
    shape(0);
    AddPlot(g, x, y, 0, PS_SOLID, kBlue, VSLMK_NONE);
    FixYAxis(g);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
    GraphState* s = State(g);
    auto window = [&] {
        HDC dc = GetDC(g);
        const QImage image = PLT_GetDCImage(dc)->copy(0, 0, 500, 360);
        ReleaseDC(g, dc);
        return image;
    };
    int k = 0;
    // A scan; whether it showed the read-out's box again.
    auto scan = [&] {
        shape(++k);
        Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
        HRGN due = CreateRectRgn(0, 0, 0, 0);
        GetUpdateRgn(g, due, FALSE);
        const bool readout = RectInRegion(due, &s->readoutBox) != FALSE;
        DeleteObject(due);
        UpdateWindow(g);
        return readout;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        bool shownAgain;
    };
    const Step steps[] = {
        {"unchanged", [] {}, false},
        {"format", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORFORMAT, reinterpret_cast<LPARAM>(L"x %.2lf")); }, true},
        {"same format", [] {}, false},
        {"colour", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORCOLOR, 0x0000FF); }, true},
        {"the caller's text, part painted",
         [&] {
             g_readoutText = L"the caller's read-out";
             Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORPROC, reinterpret_cast<LPARAM>(&TextReadout));
             const RECT box = s->readoutBox;
             const RECT part{box.left, box.top, (box.left + box.right) / 2, box.bottom};
             InvalidateRect(g, &part, FALSE);
             UpdateWindow(g);
         },
         true},
        {"fixed text again", [&] { Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORPROC, 0); }, true},
        {"still", [] {}, false},
        {"curve under it",
         [&] {
             peak = 95;
             height = 78;
         },
         true},
        {"curve away", [&] { peak = 30; }, true},
        {"away still", [] {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Kept again after the whole paint of the last step's check.
        scan();
        scan();
        ASSERT_TRUE(s->underlay.held);
        step.change();
        EXPECT_EQ(step.shownAgain, scan());
        const QImage kept = window();
        EXPECT_EQ(Shown(g), kept);
    }
    DestroyWindow(g);
}

int g_readoutCalls = 0;
int CountedReadout(wchar_t* buffer, int size, double x, double y, LPARAM) {
    ++g_readoutCalls;
    PLT_swprintf(buffer, static_cast<size_t>(size), L"%.3f; %.3f", x, y);
    return 1;
}

// A live graph's read-out is formatted once each time it is looked at: once
// when a scan asks whether it changed, once when the window is painted, the
// box measured from the text just formatted.
TEST_F(GraphTest, AKeptGraphsScanFormatsTheReadOutOncePerLook) {
    HWND g = Graph(500, 360, 0, L"Scan");
    std::vector<double> x(600), y(600);
    for (int i = 0; i < 600; ++i) {
        x[i] = i / 6.0;
        y[i] = 20 + 60 * std::exp(-std::pow((x[i] - 30) / 4, 2));
    }
    AddPlot(g, x, y, 0, PS_SOLID, kBlue, VSLMK_NONE);
    FixYAxis(g);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
    Send(g, VSLM_SETPROP, VSLP_GRAPH_CURSORPROC, reinterpret_cast<LPARAM>(&CountedReadout));
    GraphState* s = State(g);
    for (int i = 0; i < 3; ++i) {
        Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
        UpdateWindow(g);
    }
    ASSERT_TRUE(s->underlay.held);
    g_readoutCalls = 0;
    Send(g, VSLM_GRAPH_REDRAW, VSLGU_ALL);
    EXPECT_EQ(g_readoutCalls, 1) << "asked whether it changed";
    UpdateWindow(g);
    EXPECT_EQ(g_readoutCalls, 2) << "and painted";
    EXPECT_EQ(Shown(g), [&] {
        HDC dc = GetDC(g);
        const QImage image = PLT_GetDCImage(dc)->copy(0, 0, 500, 360);
        ReleaseDC(g, dc);
        return image;
    }());
    DestroyWindow(g);
}

}  // namespace
