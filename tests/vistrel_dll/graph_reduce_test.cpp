// Point routines as plain functions: min/max reduction, points to pixels
// with clipping, area polygons, the clipped plot line, index search.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "vistrel_test_support.h"

namespace {

struct Reduced {
    int result;
    std::vector<double> x, y;
};

Reduced Reduce(const std::vector<double>& x, const std::vector<double>& y, uint32_t columns) {
    double* rx = nullptr;
    double* ry = nullptr;
    Reduced out;
    out.result = GRAPH_ReduceMinMax(static_cast<uint32_t>(x.size()), x.data(), y.data(), &columns, &rx, &ry);
    if (out.result == 0 && rx) {
        out.x.assign(rx, rx + columns);
        out.y.assign(ry, ry + columns);
    }
    GRAPH_Free(rx);
    GRAPH_Free(ry);
    return out;
}

TEST(GraphReduce, FewPointsPassUnchanged) {
    const std::vector<double> x{0, 1, 2}, y{5, 3, 4};
    Reduced r = Reduce(x, y, 2);  // 3 < 2 × 2
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
}

TEST(GraphReduce, ColumnsKeepTheirExtremesInTheDirectionOfTheData) {
    std::vector<double> x(1000), y(1000);
    for (int i = 0; i < 1000; ++i) {
        x[i] = i;
        y[i] = i + 10.0 * std::sin(i * 0.7);  // rising with wiggles
    }
    Reduced r = Reduce(x, y, 10);
    ASSERT_EQ(0, r.result);
    ASSERT_EQ(20u, r.x.size());
    // The first two points pass unchanged.
    EXPECT_EQ(0.0, r.x[0]);
    EXPECT_EQ(y[0], r.y[0]);
    EXPECT_EQ(1.0, r.x[1]);
    EXPECT_EQ(y[1], r.y[1]);
    // Every later column: its first x with its minimum, its last x with its
    // maximum; neighbouring columns share their boundary point.
    for (size_t c = 2; c + 1 < r.x.size(); c += 2) {
        const int from = static_cast<int>(r.x[c]), to = static_cast<int>(r.x[c + 1]);
        ASSERT_LT(from, to);
        EXPECT_EQ(r.x[c - 1], r.x[c]) << c;
        double lo = y[from], hi = y[from];
        for (int i = from; i <= to; ++i) {
            lo = std::min(lo, y[i]);
            hi = std::max(hi, y[i]);
        }
        EXPECT_EQ(lo, r.y[c]) << c;
        EXPECT_EQ(hi, r.y[c + 1]) << c;
    }
    EXPECT_EQ(999.0, r.x.back());
    // A falling run gives its maximum first.
    for (int i = 0; i < 1000; ++i) y[i] = -i;
    r = Reduce(x, y, 10);
    ASSERT_GE(r.y.size(), 4u);
    EXPECT_GT(r.y[2], r.y[3]);
}

TEST(GraphReduce, EdgeCasesGiveTheirResults) {
    std::vector<double> x(10, 4.0), y(10, 1.0);
    Reduced r = Reduce(x, y, 2);  // last x equals the first: nothing
    EXPECT_EQ(0, r.result);
    EXPECT_TRUE(r.x.empty());
    uint32_t columns = 0;
    double* rx;
    double* ry;
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_ReduceMinMax(10, x.data(), y.data(), &columns, &rx, &ry));
    columns = 2;
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_ReduceMinMax(10, nullptr, y.data(), &columns, &rx, &ry));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_ReduceMinMax(10, x.data(), y.data(), nullptr, &rx, &ry));
    // NaN values never stop the walk.
    std::vector<double> nx(100), ny(100, std::nan(""));
    for (int i = 0; i < 100; ++i) nx[i] = i;
    nx[50] = std::nan("");
    r = Reduce(nx, ny, 5);
    EXPECT_EQ(0, r.result);
    EXPECT_LE(r.x.size(), 10u);
}

struct Pixels {
    int result;
    std::vector<POINT> points;
};

Pixels ToPixels(const std::vector<double>& x, const std::vector<double>& y, RECT rect, bool polygon,
                ScaleOffset t = ScaleOffset{1, 0, 1, 0}) {
    POINT* pts = nullptr;
    uint32_t capacity = 0, count = 0;
    Pixels out;
    out.result = GRAPH_ToPixels(static_cast<uint32_t>(x.size()), x.data(), y.data(), &t, &rect, &capacity, &count,
                                &pts, polygon);
    if (pts) out.points.assign(pts, pts + count);
    GRAPH_Free(pts);
    return out;
}

std::vector<std::pair<int, int>> Pairs(const std::vector<POINT>& pts) {
    std::vector<std::pair<int, int>> out;
    for (const POINT& p : pts) out.emplace_back(p.x, p.y);
    return out;
}

TEST(GraphPixels, SegmentsAreCutAtTheRectangle) {
    const RECT rect{10, 10, 50, 50};
    using P = std::vector<std::pair<int, int>>;
    // Across the whole rectangle: its two crossings.
    EXPECT_EQ((P{{10, 30}, {50, 30}}), Pairs(ToPixels({0, 100}, {30, 30}, rect, false).points));
    // Inside, on the same pixel twice: one point.
    EXPECT_EQ((P{{20, 20}, {30, 30}}), Pairs(ToPixels({20, 20.2, 30}, {20, 20.3, 30}, rect, false).points));
    // Leaving and coming back.
    EXPECT_EQ((P{{20, 20}, {20, 10}, {40, 10}, {40, 20}}),
              Pairs(ToPixels({20, 20, 40, 40}, {20, 0, 0, 20}, rect, false).points));
    // Wholly outside: nothing, and the buffer is given back.
    Pixels none = ToPixels({0, 5}, {0, 5}, rect, false);
    EXPECT_EQ(0, none.result);
    EXPECT_TRUE(none.points.empty());
    // Not a number: a gap, not a crash.
    EXPECT_EQ((P{{20, 20}, {30, 30}}),
              Pairs(ToPixels({20, std::nan(""), 30}, {20, 25, 30}, rect, false).points));
    // The transform rounds by adding a half.
    EXPECT_EQ((P{{21, 40}}), Pairs(ToPixels({10}, {-20}, rect, false, ScaleOffset{2, 0.5, -2, 0}).points));
    // Polygons run along the border instead of being cut open.
    EXPECT_EQ((P{{20, 20}, {26, 50}, {30, 50}, {34, 50}, {40, 20}}),
              Pairs(ToPixels({20, 30, 40}, {20, 70, 20}, rect, true).points));
    std::vector<double> x{1}, y{1};
    uint32_t cap = 0, count = 0;
    POINT* pts = nullptr;
    ScaleOffset t{1, 0, 1, 0};
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GRAPH_ToPixels(0, x.data(), y.data(), &t, &rect, &cap, &count, &pts, false));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_ToPixels(1, x.data(), y.data(), nullptr, &rect, &cap, &count, &pts, false));
    // Huge values stay far outside without overflowing.
    Pixels far = ToPixels({20, 1e300}, {20, 1e300}, rect, false);
    ASSERT_EQ(2u, far.points.size());
    EXPECT_EQ(50, far.points[1].x);
}

TEST(GraphPixels, PointBufferGrowsByDoubling) {
    std::vector<double> x(1000), y(1000);
    for (int i = 0; i < 1000; ++i) {
        x[i] = i;
        y[i] = i % 2;
    }
    const RECT rect{0, 0, 2000, 10};
    ScaleOffset t{1, 0, 1, 0};
    POINT* pts = nullptr;
    uint32_t capacity = 0, count = 0;
    ASSERT_EQ(0, GRAPH_ToPixels(1000, x.data(), y.data(), &t, &rect, &capacity, &count, &pts, false));
    EXPECT_EQ(1000u, count);
    EXPECT_EQ(1600u, capacity);  // 200, 400, 800, 1600
    GRAPH_Free(pts);
}

TEST(GraphAreas, PolygonsCloseAndStayInsideThePlot) {
    const RECT rect{0, 0, 100, 100};
    const ScaleOffset t{1, 0, 1, 0};
    GraphArea area;
    area.kind = VSLGK_POLYGON;
    // Partly below the plot area: the result follows the bottom edge.
    std::vector<POINT> poly{{10, 50}, {50, 150}, {90, 50}};
    ASSERT_EQ(0, GRAPH_CloseArea(&area, &t, &rect, &poly));
    int onBottom = 0;
    for (const POINT& p : poly) {
        EXPECT_LE(p.y, 100);
        onBottom += p.y == 100;
    }
    EXPECT_EQ(2, onBottom);
    // A baseline area goes down to the baseline and back.
    area.kind = VSLGK_BASELINE;
    area.baseStartY = 80;
    area.baseEndY = 90;
    poly = {{10, 20}, {50, 10}, {90, 20}};
    ASSERT_EQ(0, GRAPH_CloseArea(&area, &t, &rect, &poly));
    ASSERT_EQ(5u, poly.size());
    EXPECT_EQ(90, poly[3].x);
    EXPECT_EQ(90, poly[3].y);
    EXPECT_EQ(10, poly[4].x);
    EXPECT_EQ(80, poly[4].y);
    // A peak closes through its end, the baseline and its start.
    area.kind = VSLGK_PEAK;
    area.startX = 5;
    area.startY = 30;
    area.endX = 95;
    area.endY = 40;
    poly = {{10, 20}, {90, 20}};
    ASSERT_EQ(0, GRAPH_CloseArea(&area, &t, &rect, &poly));
    ASSERT_EQ(6u, poly.size());
    EXPECT_EQ(95, poly[2].x);
    EXPECT_EQ(40, poly[2].y);
    EXPECT_EQ(5, poly[5].x);
    EXPECT_EQ(30, poly[5].y);
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_CloseArea(nullptr, &t, &rect, &poly));
}

TEST(GraphSearch, FindIndexAndExtremes) {
    const double x[] = {0, 1, 2, 2, 5, 9};
    const struct {
        int32_t start;
        double value;
        int32_t expect;
    } table[] = {{0, 1.5, 1}, {0, 2, 3}, {2, 100, 5}, {0, -1, 0}, {5, 9, 5}, {6, 1, -1}, {-1, 1, -1}};
    for (const auto& row : table) EXPECT_EQ(row.expect, GRAPH_FindIndex(6, row.start, x, row.value)) << row.value;
    double lo, hi;
    const double v[] = {3, std::nan(""), -7, 12, 0};
    GRAPH_MinMax(5, v, &lo, &hi);
    EXPECT_EQ(-7, lo);
    EXPECT_EQ(12, hi);
    GRAPH_MinMax(0, v, &lo, &hi);
    EXPECT_GT(lo, hi);  // nothing counted
}

TEST(GraphPlotLine, SegmentsLeavingTheWindowAreCut) {
    wtest::StartGui();
    vtest_vsl::MemoryPicture pic(120, 120);
    HGDIOBJ old = SelectObject(pic.dc, GetStockObject(BLACK_PEN));
    const RECT plot{10, 10, 110, 110};
    const ScaleOffset t{1, 0, 1, 0};
    // Display window 0..100 both ways; the middle point lies far above it.
    const double x[] = {10, 50, 90}, y[] = {50, 500, 50};
    GRAPH_DrawPlotLine(pic.dc, &t, &plot, 0, 2, x, y, 0, 100, 0, 100);
    SelectObject(pic.dc, old);
    const QImage img = pic.Image();
    // Nothing above the plot's top edge, something at it.
    EXPECT_EQ(0, vtest_vsl::CountColor(img, 0x000000, QRect(0, 0, 120, 10)));
    EXPECT_GT(vtest_vsl::CountColor(img, 0x000000, QRect(0, 10, 120, 3)), 0);
    EXPECT_EQ(0x000000u, pic.At(20, 60));  // the line starts at (20, 60)
}

// A thin solid line on a picture goes out in one call, with a copy pen a
// pixel column's stretch of points as one span: exactly the pixels of the
// same line drawn a MoveToEx and a LineTo a point, and the same position
// after it. Columns of one, two, three and many points, a line leaving and
// entering the plot, gaps and infinite values, a stretch at the line's end,
// a line longer than one call takes; copy and XOR pens, as it comes and
// reduced.
TEST(GraphPlotLine, ThinLineInOneGoSetsThePixelsOfEachLineTo) {
    wtest::StartGui();
    struct Shape {
        const char* name;
        uint32_t count;
        double (*y)(uint32_t i);
    };
    auto noise = [](uint32_t i) {
        uint32_t v = i * 2654435761u;
        v ^= v >> 15;
        return static_cast<double>(v % 1000) / 10.0;
    };
    const Shape kShapes[] = {
        {"one point a column", 90, [](uint32_t i) { return 50 + 40 * std::sin(i * 0.3); }},
        {"two a column", 200, [](uint32_t i) { return 50 + 40 * std::sin(i * 0.3) + (i % 2) * 9; }},
        {"three a column", 300, [](uint32_t i) { return 50 + 30 * std::sin(i * 0.1) + (i % 3) * 5; }},
        {"many a column", 5000, noise},
        {"leaving and entering", 3000, [](uint32_t i) { return 50 + 70 * std::sin(i * 0.01) + (i % 7) * 3; }},
        {"gaps and infinities", 3000,
         [](uint32_t i) {
             return i % 97 == 5    ? std::numeric_limits<double>::quiet_NaN()
                    : i % 131 == 7 ? std::numeric_limits<double>::infinity()
                    : i % 173 == 9 ? -std::numeric_limits<double>::infinity()
                                   : 50 + 45 * std::sin(i * 0.05) + (i % 5);
         }},
        {"ends in a stretch", 1003, [](uint32_t i) { return i > 995 ? 20.0 + (i % 3) * 30 : 50 + 20 * std::sin(i * 0.02); }},
        {"longer than one call", 150000, noise},
    };
    const RECT plot{10, 10, 110, 90};
    const ScaleOffset t{1, 0, 1, 0};
    for (const Shape& shape : kShapes)
        for (int rop : {R2_COPYPEN, R2_XORPEN})
            for (bool reduced : {false, true}) {
                SCOPED_TRACE(testing::Message() << shape.name << (rop == R2_XORPEN ? ", xor" : "") << (reduced ? ", reduced" : ""));
                std::vector<double> x(shape.count), y(shape.count);
                for (uint32_t i = 0; i < shape.count; ++i) {
                    x[i] = 100.0 * i / (shape.count - 1);
                    y[i] = shape.y(i);
                }
                if (reduced) {
                    std::vector<double> rx, ry;
                    ASSERT_EQ(0, GRAPH_ReducePlotLine(&t, &plot, 0, shape.count - 1, x.data(), y.data(), 0, 100, 0, 100,
                                                      &rx, &ry));
                    x.swap(rx);
                    y.swap(ry);
                }
                QImage drawn[2];
                for (int each = 0; each < 2; ++each) {
                    vtest_vsl::MemoryPicture pic(120, 100);
                    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
                    HGDIOBJ old = SelectObject(pic.dc, pen);
                    SetROP2(pic.dc, rop);
                    const uint32_t last = static_cast<uint32_t>(x.size() - 1);
                    (each ? GRAPH_DrawPlotLineEach : GRAPH_DrawPlotLine)(pic.dc, &t, &plot, 0, last, x.data(), y.data(),
                                                                         0, 100, 0, 100);
                    LineTo(pic.dc, 0, 0);  // from where the line left the position
                    SelectObject(pic.dc, old);
                    DeleteObject(pen);
                    drawn[each] = pic.Image().copy();
                }
                EXPECT_TRUE(drawn[0] == drawn[1]);
                if (rop == R2_COPYPEN) EXPECT_GT(vtest_vsl::CountColor(drawn[1], RGB(0, 0, 255)), 60);
            }
}

// A line far denser than the pixels keeps, of each pixel column, its first,
// lowest, highest and last point in their order; points outside the ranges
// and the final column pass whole.
TEST(GraphPlotLine, ReductionKeepsEachColumnsEndsAndExtremes) {
    const RECT plot{0, 0, 100, 100};
    const ScaleOffset t{1, 0, 1, 0};
    // Ten points a pixel over x 0..100, y a saw inside 10..90; one point far
    // above at 40.05 (index 400).
    std::vector<double> x(1001), y(1001);
    for (int i = 0; i <= 1000; ++i) {
        x[i] = i / 10.0;
        y[i] = 10 + (i * 37 % 81);
    }
    y[400] = 500;
    std::vector<double> rx, ry;
    ASSERT_EQ(0, GRAPH_ReducePlotLine(&t, &plot, 0, 1000, x.data(), y.data(), 0, 100, 0, 100, &rx, &ry));
    ASSERT_EQ(rx.size(), ry.size());
    EXPECT_LT(rx.size(), 4u * 101 + 20);
    EXPECT_GT(rx.size(), 2u * 100);
    // Kept points are points of the data, in their order.
    for (size_t k = 1; k < rx.size(); ++k) EXPECT_LT(rx[k - 1], rx[k]);
    // The point outside is kept; so is each column's highest and lowest.
    EXPECT_NE(std::find(ry.begin(), ry.end(), 500.0), ry.end());
    // Pixel column 20 holds x 19.5 .. 20.4 (indexes 195..204): its extremes
    // and both ends.
    auto kept = [&](int i) { return std::find(rx.begin(), rx.end(), x[i]) != rx.end(); };
    int lowest = 195, highest = 195;
    for (int i = 195; i <= 204; ++i) {
        if (y[i] < y[lowest]) lowest = i;
        if (y[i] > y[highest]) highest = i;
    }
    for (int i : {195, lowest, highest, 204}) EXPECT_TRUE(kept(i)) << i;
    // Nothing to keep, a backward range and missing arrays.
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_ReducePlotLine(&t, &plot, 5, 4, x.data(), y.data(), 0, 100, 0, 100, &rx, &ry));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GRAPH_ReducePlotLine(&t, &plot, 0, 4, nullptr, y.data(), 0, 100, 0, 100, &rx, &ry));
}

}  // namespace
