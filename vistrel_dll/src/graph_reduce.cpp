// Point routines behind the graph's painting: min/max reduction per pixel
// column of areas, points to pixels with clipping, the clipped plot line and
// the points of it that set the same pixels as all of them, and the closing
// and clipping of area polygons. Plain arrays in, plain arrays out; no state.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "vistrel_dll/src/graph_internal.h"

namespace {

// Pixel coordinates stay far inside int, whatever the data: far-away
// points only need to lie beyond every edge.
constexpr double kFar = 1e9;

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Pt {
    double x, y;
};

// Liang-Barsky: the part of the segment a-b inside the closed box, as the
// parameters t0 <= t1; false when nothing of it is inside (or a coordinate
// is not a number).
bool ClipSegment(Pt a, Pt b, double l, double t, double r, double btm, double* t0, double* t1) {
    if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y)) return false;
    double lo = 0.0, hi = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - l, r - a.x, a.y - t, btm - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double u = q[i] / p[i];
        if (p[i] < 0) {
            if (u > hi) return false;
            if (u > lo) lo = u;
        } else {
            if (u < lo) return false;
            if (u < hi) hi = u;
        }
    }
    *t0 = lo;
    *t1 = hi;
    return true;
}

Pt At(Pt a, Pt b, double t) { return Pt{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

int Round(double v) { return GRAPH_ToInt(v + 0.5); }

// A growing point buffer of malloc'd memory, as the caller frees it.
struct PointBuffer {
    POINT* data;
    uint32_t capacity;
    uint32_t count;
    bool failed = false;

    void Add(int x, int y) {
        if (failed) return;
        if (count && data[count - 1].x == x && data[count - 1].y == y) return;
        if (count == capacity) {
            const uint32_t grown = capacity ? capacity * 2 : 200;
            auto* p = static_cast<POINT*>(std::realloc(data, static_cast<size_t>(grown) * sizeof(POINT)));
            if (!p) {
                failed = true;
                return;
            }
            data = p;
            capacity = grown;
        }
        data[count++] = POINT{x, y};
    }
};

Pt Transform(const ScaleOffset& t, double x, double y) {
    return Pt{Clamp(x * t.xScale + t.xOffset, -kFar, kFar), Clamp(y * t.yScale + t.yOffset, -kFar, kFar)};
}

// One edge of the polygon clipper: keeps the side where inside() holds.
template <class Inside, class Cross>
std::vector<Pt> ClipEdge(const std::vector<Pt>& in, Inside inside, Cross cross) {
    std::vector<Pt> out;
    if (in.empty()) return out;
    out.reserve(in.size() + 4);
    Pt prev = in.back();
    bool prevIn = inside(prev);
    for (const Pt& cur : in) {
        const bool curIn = inside(cur);
        if (curIn != prevIn) out.push_back(cross(prev, cur));
        if (curIn) out.push_back(cur);
        prev = cur;
        prevIn = curIn;
    }
    return out;
}

}  // namespace

void GRAPH_Free(void* block) { std::free(block); }

int GRAPH_ReduceMinMax(uint32_t n, const double* x, const double* y, uint32_t* columns, double** xOut,
                       double** yOut) {
    if (!x || !y || !columns || !xOut || !yOut || *columns == 0) return ERROR_INVALID_HANDLE;
    *xOut = *yOut = nullptr;
    const uint32_t c = *columns;
    if (n < 2ull * c) {
        if (n) {
            *xOut = static_cast<double*>(std::malloc(n * sizeof(double)));
            *yOut = static_cast<double*>(std::malloc(n * sizeof(double)));
            if (!*xOut || !*yOut) {
                std::free(*xOut);
                std::free(*yOut);
                *xOut = *yOut = nullptr;
                return ERROR_OUTOFMEMORY;
            }
            std::memcpy(*xOut, x, n * sizeof(double));
            std::memcpy(*yOut, y, n * sizeof(double));
        }
        *columns = n;
        return 0;
    }
    if (!(x[n - 1] > x[0])) {
        *columns = 0;
        return 0;
    }
    auto* xs = static_cast<double*>(std::malloc(2ull * c * sizeof(double)));
    auto* ys = static_cast<double*>(std::malloc(2ull * c * sizeof(double)));
    if (!xs || !ys) {
        std::free(xs);
        std::free(ys);
        return ERROR_OUTOFMEMORY;
    }
    const double width = (x[n - 1] - x[0]) / c;
    double boundary = x[0];
    uint32_t i = 0, out = 0;
    for (uint32_t j = 0; j < c; ++j) {
        // The column's last point h and its lowest and highest values, in
        // one pass over it.
        uint32_t h = i;
        double lo = y[i], hi = y[i];
        const bool rest = j == c - 1;  // the last column takes the rest
        while (h + 1 < n && (rest || x[h + 1] < boundary)) {
            ++h;
            if (y[h] < lo) lo = y[h];
            if (y[h] > hi) hi = y[h];
        }
        if (h == i && i < n - 1) {
            // A column with one point: it and its neighbour pass unchanged.
            xs[out] = x[i];
            ys[out++] = y[i];
            xs[out] = x[i + 1];
            ys[out++] = y[i + 1];
            ++i;
            boundary = x[i] + width;
        } else {
            // The column's line runs the way its data run: a rising column
            // goes from its minimum to its maximum.
            const bool rising = y[h] >= y[i];
            xs[out] = x[i];
            ys[out++] = rising ? lo : hi;
            xs[out] = x[h];
            ys[out++] = rising ? hi : lo;
            i = h;
            boundary += width;
        }
        if (!(x[n - 1] > boundary)) break;
    }
    *xOut = xs;
    *yOut = ys;
    *columns = out;
    return 0;
}

int GRAPH_ToPixels(uint32_t n, const double* x, const double* y, const ScaleOffset* transform, const RECT* rect,
                   uint32_t* capacity, uint32_t* count, POINT** points, bool polygon) {
    if (!x || !y || !transform || !rect || !capacity || !count || !points) return ERROR_INVALID_HANDLE;
    if (n == 0) return ERROR_INVALID_PARAMETER;
    PointBuffer buf{*points, *points ? *capacity : 0, 0};
    if (!buf.data) {
        buf.capacity = std::min<uint32_t>(n, 200);
        buf.data = static_cast<POINT*>(std::malloc(buf.capacity * sizeof(POINT)));
        if (!buf.data) {
            *capacity = 0;
            *count = 0;
            return ERROR_OUTOFMEMORY;
        }
    }
    const double l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
    auto add = [&](Pt p) { buf.Add(Round(p.x), Round(p.y)); };
    auto clamped = [&](Pt p) { return Pt{Clamp(p.x, l, r), Clamp(p.y, t, b)}; };
    bool havePrev = false;
    Pt prev{};
    for (uint32_t i = 0; i < n; ++i) {
        Pt cur = Transform(*transform, x[i], y[i]);
        if (std::isnan(cur.x) || std::isnan(cur.y)) continue;  // a gap in the data draws nothing
        if (polygon) {
            if (havePrev) {
                // Crossings with the lines through the four edges, in order
                // along the segment, each kept on the border.
                double ts[4];
                int k = 0;
                const double dx = cur.x - prev.x, dy = cur.y - prev.y;
                for (double edge : {l, r})
                    if (dx != 0) {
                        const double u = (edge - prev.x) / dx;
                        if (u > 0 && u < 1) ts[k++] = u;
                    }
                for (double edge : {t, b})
                    if (dy != 0) {
                        const double u = (edge - prev.y) / dy;
                        if (u > 0 && u < 1) ts[k++] = u;
                    }
                std::sort(ts, ts + k);
                for (int j = 0; j < k; ++j) add(clamped(At(prev, cur, ts[j])));
            }
            add(clamped(cur));
        } else if (!havePrev) {
            if (cur.x >= l && cur.x <= r && cur.y >= t && cur.y <= b) add(cur);
        } else if (cur.x >= l && cur.x <= r && cur.y >= t && cur.y <= b && prev.x >= l && prev.x <= r &&
                   prev.y >= t && prev.y <= b) {
            // Both ends inside: the clip would keep the whole segment.
            add(cur);
        } else {
            double t0, t1;
            if (ClipSegment(prev, cur, l, t, r, b, &t0, &t1)) {
                if (t0 > 0) add(At(prev, cur, t0));
                add(t1 < 1 ? At(prev, cur, t1) : cur);
            }
        }
        prev = cur;
        havePrev = true;
    }
    if (buf.failed) {
        std::free(buf.data);
        *points = nullptr;
        *capacity = *count = 0;
        return ERROR_OUTOFMEMORY;
    }
    if (buf.count == 0) {
        std::free(buf.data);
        buf.data = nullptr;
        buf.capacity = 0;
    }
    *points = buf.data;
    *capacity = buf.capacity;
    *count = buf.count;
    return 0;
}

namespace {

// Where a plot's line puts its points: the data through the plot's transform
// into display units, inside the visible ranges or not, and on which pixel.
// The line and its reduction must agree on every one of these.
struct LineSpace {
    const ScaleOffset& t;
    const RECT& plot;
    GraphRanges r;

    // Far beyond every edge is far enough: an infinite value cut at the
    // plot's edge would put its end at no number.
    Pt Display(double x, double y) const {
        return Pt{Clamp(x * t.xScale + t.xOffset, -kFar, kFar), Clamp(y * t.yScale + t.yOffset, -kFar, kFar)};
    }
    bool StrictlyInside(Pt p) const { return p.x > r.xMin && p.x < r.xMax && p.y > r.yMin && p.y < r.yMax; }
    POINT Pixel(Pt p) const { return POINT{Column(p), GRAPH_YToPixel(plot, r, p.y)}; }
    int Column(Pt p) const { return GRAPH_XToPixel(plot, r, p.x); }
};

// The plot line as moves and lines in pixels: a segment with both ends
// inside the ranges whole, any other cut at them, nothing of a segment
// outside or with an end at no number.
template <class Move, class Line>
void TracePlotLine(const LineSpace& space, uint32_t first, uint32_t last, const double* x, const double* y,
                   Move&& move, Line&& line) {
    const GraphRanges& r = space.r;
    Pt prev = space.Display(x[first], y[first]);
    bool prevInside = space.StrictlyInside(prev);
    if (prevInside) move(space.Pixel(prev));
    for (uint32_t i = first + 1; i <= last; ++i) {
        const Pt cur = space.Display(x[i], y[i]);
        const bool curInside = space.StrictlyInside(cur);
        if (prevInside && curInside) {
            line(space.Pixel(cur));
        } else {
            double t0, t1;
            if (ClipSegment(prev, cur, r.xMin, r.yMin, r.xMax, r.yMax, &t0, &t1)) {
                if (!prevInside) move(space.Pixel(At(prev, cur, t0)));
                line(space.Pixel(t1 < 1 ? At(prev, cur, t1) : cur));
            }
        }
        prev = cur;
        prevInside = curInside;
    }
}

// The runs of a thin solid line gathered for one PolyPolyline: points, and
// the number of each run's points. Kept for the next line, and bounded: a
// line of millions of points goes out in parts, each part's last point
// starting the next.
struct PolylineRuns {
    static constexpr size_t kPart = 1 << 16;
    std::vector<POINT> points;
    std::vector<DWORD> counts;
    size_t runStart = 0;
    // The runs as drawn when each pixel is to be set once (see Straighten).
    std::vector<POINT> straight;
    std::vector<DWORD> straightCounts;

    // Ends the run of pts from start on; a run of one point draws nothing.
    static void CloseRun(std::vector<POINT>& pts, std::vector<DWORD>& runCounts, size_t& start) {
        const size_t n = pts.size() - start;
        if (n >= 2)
            runCounts.push_back(static_cast<DWORD>(n));
        else
            pts.resize(start);
        start = pts.size();
    }
    void Close() { CloseRun(points, counts, runStart); }
    void Draw(HDC dc, bool once) {
        Close();
        if (once && !counts.empty()) {
            straight.clear();
            straightCounts.clear();
            size_t at = 0;
            for (DWORD n : counts) {
                Straighten(points.data() + at, n);
                at += n;
            }
            PolyPolyline(dc, straight.data(), straightCounts.data(), static_cast<DWORD>(straightCounts.size()));
        } else if (!counts.empty()) {
            PolyPolyline(dc, points.data(), counts.data(), static_cast<DWORD>(counts.size()));
        }
        points.clear();
        counts.clear();
        runStart = 0;
    }

    // A pen that sets each pixel once however often it is drawn there:
    // three or more points of a run on one pixel column, with a point after
    // them, set the column's pixels from their highest to their lowest and,
    // with the segment leaving the last, that one's pixels. Drawn as the
    // line into the first, the column's span, and the run on from the last:
    // the same pixels, each once, not the line's ups and downs over them.
    void Straighten(const POINT* p, size_t n) {
        size_t start = straight.size();
        auto close = [&] { CloseRun(straight, straightCounts, start); };
        for (size_t a = 0; a < n;) {
            size_t b = a;
            int lo = p[a].y, hi = p[a].y;
            while (b + 1 < n && p[b + 1].x == p[a].x) {
                ++b;
                lo = std::min(lo, p[b].y);
                hi = std::max(hi, p[b].y);
            }
            if (b - a >= 2 && b + 1 < n) {
                straight.push_back(p[a]);
                close();
                straight.push_back(POINT{p[a].x, lo});
                straight.push_back(POINT{p[a].x, hi + 1});  // a line's end is left out
                close();
                straight.push_back(p[b]);
            } else {
                straight.insert(straight.end(), p + a, p + b + 1);
            }
            a = b + 1;
        }
        close();
    }
};

thread_local PolylineRuns t_runs;  // a window's paint draws on its own thread

}  // namespace

void GRAPH_DrawPlotLineEach(HDC dc, const ScaleOffset* transform, const RECT* plot, uint32_t first, uint32_t last,
                            const double* x, const double* y, double xMin, double xMax, double yMin, double yMax) {
    if (!dc || !transform || !plot || !x || !y || first > last) return;
    const LineSpace space{*transform, *plot, GraphRanges{xMin, xMax, yMin, yMax}};
    // The pen stays for the whole line: asked once, not at every point.
    const VslLineProc line = VSL_LineProc(dc);
    TracePlotLine(
        space, first, last, x, y, [&](POINT p) { MoveToEx(dc, p.x, p.y, nullptr); },
        [&](POINT p) { line(dc, p.x, p.y); });
}

void GRAPH_DrawPlotLine(HDC dc, const ScaleOffset* transform, const RECT* plot, uint32_t first, uint32_t last,
                        const double* x, const double* y, double xMin, double xMax, double yMin, double yMax) {
    if (!dc || !transform || !plot || !x || !y || first > last) return;
    const LineSpace space{*transform, *plot, GraphRanges{xMin, xMax, yMin, yMax}};
    PolylineRuns& runs = t_runs;
    bool together = VSL_ThinSolidLines(dc);
    if (together) {
        try {
            // A point gives a move and a line at most; a part ends past kPart.
            // Room for all at once: drawing allocates nothing.
            const size_t need = std::min<size_t>(PolylineRuns::kPart, 2 * (size_t{last} - first + 1)) + 1;
            runs.points.reserve(need);
            runs.counts.reserve(need / 2 + 1);
            // Each point at most twice, each run at most three ways.
            runs.straight.reserve(2 * need);
            runs.straightCounts.reserve(3 * (need / 2 + 1));
        } catch (const std::bad_alloc&) {
            together = false;
        }
    }
    if (!together) {
        GRAPH_DrawPlotLineEach(dc, transform, plot, first, last, x, y, xMin, xMax, yMin, yMax);
        return;
    }
    // A thin solid line on a picture: every run in one call, not a call a
    // point; the same pixels. A copy pen sets a pixel once for all.
    const bool once = GetROP2(dc) == R2_COPYPEN;
    runs.points.clear();
    runs.counts.clear();
    runs.runStart = 0;
    bool moved = false;
    TracePlotLine(
        space, first, last, x, y,
        [&](POINT p) {
            runs.Close();
            runs.points.push_back(p);
            moved = true;
        },
        [&](POINT p) {
            runs.points.push_back(p);
            if (runs.points.size() >= PolylineRuns::kPart) {
                runs.Draw(dc, once);
                runs.points.push_back(p);
            }
        });
    const POINT end = moved ? runs.points.back() : POINT{};
    runs.Draw(dc, once);
    // Where the LineTo calls would have left the current position.
    if (moved) MoveToEx(dc, end.x, end.y, nullptr);
}

int GRAPH_ReducePlotLine(const ScaleOffset* transform, const RECT* plot, uint32_t first, uint32_t last,
                         const double* x, const double* y, double xMin, double xMax, double yMin, double yMax,
                         std::vector<double>* xOut, std::vector<double>* yOut) {
    if (!transform || !plot || !x || !y || !xOut || !yOut || first > last) return ERROR_INVALID_HANDLE;
    const LineSpace space{*transform, *plot, GraphRanges{xMin, xMax, yMin, yMax}};
    try {
        xOut->clear();
        yOut->clear();
        // Four points a column at most, unless many pass whole.
        const size_t columns = static_cast<size_t>(std::max(0L, static_cast<long>(plot->right) - plot->left)) + 2;
        const size_t room = std::min<size_t>(size_t{last} - first + 1, 4 * columns + 16);
        xOut->reserve(room);
        yOut->reserve(room);
        auto keep = [&](uint32_t i) {
            xOut->push_back(x[i]);
            yOut->push_back(y[i]);
        };
        // A first guess of a run's end in data units, checked exactly after
        // (the mappings to display units and pixels never reverse order):
        // no division or transform for most points of a dense plot. Being a
        // guess, it may multiply by reciprocals.
        const double perUnit = (plot->right - plot->left) / (xMax - xMin);
        const bool guess = transform->xScale > 0 && perUnit > 0;
        const double unitsPerPixel = 1 / perUnit, dataPerUnit = 1 / transform->xScale;
        // The point after a run was placed when the run ended: its display
        // place and, when asked, its column are not asked again.
        uint64_t placed = uint64_t{last} + 1;  // none yet
        Pt placedAt{};
        int placedColumn = 0;
        bool placedHasColumn = false;
        bool gapBefore = false;  // whether the point before i is at no number
        uint32_t i = first;
        while (i <= last) {
            const Pt p = i == placed ? placedAt : space.Display(x[i], y[i]);
            // A run starts and ends at points inside the ranges; the points
            // of a column outside pass whole. So does a point after a gap (a
            // coordinate not a number): the line does not start there but
            // goes on from before the gap to the next point.
            if (!space.StrictlyInside(p) || gapBefore) {
                gapBefore = std::isnan(p.x) || std::isnan(p.y);
                keep(i++);
                continue;
            }
            // The run of points on this pixel column, from a point inside to
            // the last one inside. Its segments are vertical: clipped at the
            // plot's top or bottom, each sets the pixels from its start up to
            // (not including) its end, with the points beyond the edge held
            // at the edge. Walked from the run's first point past its lowest
            // and highest to its last, they set the same pixels; the
            // segments joining it to its neighbours stay as they are. Lowest
            // and highest in data units: display units keep their order, or
            // reverse it.
            const int column = i == placed && placedHasColumn ? placedColumn : space.Column(p);
            uint32_t k = i, end = i, low = i, high = i;
            double lowY = y[i], highY = y[i];
            auto extremes = [&](uint32_t j) {
                if (y[j] < lowY) {
                    lowY = y[j];
                    low = j;
                } else if (y[j] > highY) {
                    highY = y[j];
                    high = j;
                }
            };
            if (guess) {
                // A hair short of where the next column begins: the few points
                // in the hair are the exact loop's.
                const double edge = xMin + (column - plot->left + 0.5 - 1e-6) * unitsPerPixel;
                const double below = (edge - transform->xOffset) * dataPerUnit;
                double before = x[i], lo = lowY, hi = highY;
                uint32_t l = low, h = high;
                while (k < last) {
                    const double xv = x[k + 1], yv = y[k + 1];
                    if (!(xv >= before && xv < below) || yv != yv) break;  // a gap is the exact loop's
                    before = xv;
                    ++k;
                    if (yv < lo) {
                        lo = yv;
                        l = k;
                    } else if (yv > hi) {
                        hi = yv;
                        h = k;
                    }
                }
                // Rising x: the last point's column and place stand for every
                // point between; an infinite value is one of the extremes.
                const Pt e = k == i ? p : space.Display(x[k], y[k]);
                if (k == i || (space.StrictlyInside(e) && space.Column(e) == column && lo - lo == 0 && hi - hi == 0)) {
                    end = k;
                    lowY = lo;
                    highY = hi;
                    low = l;
                    high = h;
                } else {
                    k = i;
                }
            }
            placed = uint64_t{last} + 1;
            while (k < last) {
                const Pt q = space.Display(x[k + 1], y[k + 1]);
                placed = k + 1;
                placedAt = q;
                placedHasColumn = false;
                if (!(q.x > xMin && q.x < xMax) || !(q.y - q.y == 0)) break;
                placedColumn = space.Column(q);
                placedHasColumn = true;
                if (placedColumn != column) break;
                extremes(++k);
                if (space.StrictlyInside(q)) end = k;
            }
            if (end < k && (low > end || high > end)) {
                // Points past the last one inside do not belong to the run.
                low = high = i;
                lowY = highY = y[i];
                for (uint32_t j = i + 1; j <= end; ++j) extremes(j);
            }
            if (end == last) {
                // The line's last pixel is left out, as every segment's end;
                // only the points themselves say whether another covers it.
                for (uint32_t j = i; j <= end; ++j) keep(j);
            } else {
                uint32_t kept[4] = {i, low < high ? low : high, low < high ? high : low, end};
                for (int j = 0; j < 4; ++j)
                    if (j == 0 || kept[j] != kept[j - 1]) keep(kept[j]);
            }
            i = end + 1;
            gapBefore = false;  // the run ends at a point inside
        }
    } catch (const std::bad_alloc&) {
        xOut->clear();
        yOut->clear();
        return ERROR_OUTOFMEMORY;
    }
    return 0;
}

int GRAPH_CloseArea(const GraphArea* area, const ScaleOffset* transform, const RECT* rect,
                    std::vector<POINT>* polygon) {
    if (!area || !transform || !rect || !polygon) return ERROR_INVALID_HANDLE;
    if (polygon->empty()) return 0;
    try {
        std::vector<Pt> poly;
        poly.reserve(polygon->size() + 4);
        for (const POINT& p : *polygon) poly.push_back(Pt{static_cast<double>(p.x), static_cast<double>(p.y)});
        auto tx = [&](double v) { return Clamp(v * transform->xScale + transform->xOffset, -kFar, kFar); };
        auto ty = [&](double v) { return Clamp(v * transform->yScale + transform->yOffset, -kFar, kFar); };
        const Pt firstPt = poly.front(), lastPt = poly.back();
        if (area->kind == VSLGK_BASELINE) {
            poly.push_back(Pt{lastPt.x, static_cast<double>(Round(ty(area->baseEndY)))});
            poly.push_back(Pt{firstPt.x, static_cast<double>(Round(ty(area->baseStartY)))});
        } else if (area->kind == VSLGK_PEAK) {
            const double ex = Round(tx(area->endX)), sx = Round(tx(area->startX));
            poly.push_back(Pt{ex, static_cast<double>(Round(ty(area->endY)))});
            poly.push_back(Pt{ex, static_cast<double>(Round(ty(area->baseEndY)))});
            poly.push_back(Pt{sx, static_cast<double>(Round(ty(area->baseStartY)))});
            poly.push_back(Pt{sx, static_cast<double>(Round(ty(area->startY)))});
        }
        // Sutherland-Hodgman against the four edges in turn: the result stays
        // one closed polygon inside the rectangle.
        const double l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
        auto crossX = [](double edge) {
            return [edge](Pt a, Pt c) { return Pt{edge, a.y + (c.y - a.y) * (edge - a.x) / (c.x - a.x)}; };
        };
        auto crossY = [](double edge) {
            return [edge](Pt a, Pt c) { return Pt{a.x + (c.x - a.x) * (edge - a.y) / (c.y - a.y), edge}; };
        };
        poly = ClipEdge(poly, [l](Pt p) { return p.x >= l; }, crossX(l));
        poly = ClipEdge(poly, [t](Pt p) { return p.y >= t; }, crossY(t));
        poly = ClipEdge(poly, [r](Pt p) { return p.x <= r; }, crossX(r));
        poly = ClipEdge(poly, [b](Pt p) { return p.y <= b; }, crossY(b));
        polygon->clear();
        for (const Pt& p : poly) {
            const POINT q{Round(p.x), Round(p.y)};
            if (polygon->empty() || polygon->back().x != q.x || polygon->back().y != q.y) polygon->push_back(q);
        }
    } catch (const std::bad_alloc&) {
        polygon->clear();
        return ERROR_OUTOFMEMORY;
    }
    return 0;
}

int32_t GRAPH_FindIndex(uint32_t n, int32_t start, const double* x, double value) {
    if (!x || start < 0 || static_cast<uint32_t>(start) >= n) return -1;
    uint32_t i = static_cast<uint32_t>(start);
    while (i + 1 < n && x[i + 1] <= value) ++i;
    return static_cast<int32_t>(i);
}

void GRAPH_MinMax(uint32_t n, const double* values, double* min, double* max) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (uint32_t i = 0; values && i < n; ++i) {
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
    if (min) *min = lo;
    if (max) *max = hi;
}
