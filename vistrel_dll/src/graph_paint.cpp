// Painting of the graph: layered and incremental. The update flags say which
// layers are drawn again; with only VSLGU_NEWOBJECTS set, what is already in
// the picture is not drawn twice, so a live graph pays for its new points
// only. A line far denser than the pixels is drawn through each pixel
// column's first, lowest, highest and last point, which set the pixels all
// its points set.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vistrel_dll/src/graph_internal.h"

namespace {

constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kWhite = 0xFFFFFF;

using Selected = VslSelect;

struct Painter {
    HDC dc;
    GraphState* s;
    RECT area;          // the paint rectangle
    GraphRanges r;      // display ranges
    bool incremental;   // only what is not drawn yet
    bool legendShown;   // the legend is drawn and its box kept free
    int dpiX;
    bool ownPicture = false;  // the graph's memory picture, or its window's in place of it

    int X(int v) const { return VSL_ScaleX(dc, v); }
    int Y(int v) const { return VSL_ScaleY(dc, v); }

    // Colours at paint time: monochrome, then the disabled look.
    COLORREF Line(COLORREF c) const {
        if (s->monochrome) return kBlack;
        return VSL_DisabledColor(c, s->disabled);
    }
    COLORREF Fill(COLORREF c) const {
        if (s->monochrome) return VSL_Luminance(c) > 150 ? kWhite : kBlack;
        return VSL_DisabledColor(c, s->disabled);
    }
    COLORREF Background(COLORREF c) const {
        if (s->monochrome) return kWhite;
        return VSL_DisabledColor(c, s->disabled);
    }
    COLORREF Text(COLORREF c) const {
        if (s->monochrome) return kBlack;
        return VSL_DisabledTextColor(c, s->disabled);
    }

    HPEN Pen(int style, double width, COLORREF color) const {
        return CreatePen(style, VSL_PenWidth(dc, width), color);
    }

    int PX(double x) const { return GRAPH_XToPixel(s->plot, r, x); }
    int PY(double y) const { return GRAPH_YToPixel(s->plot, r, y); }
    double DX(double x) const { return x * s->display.xScale + s->display.xOffset; }
    double DY(double y) const { return y * s->display.yScale + s->display.yOffset; }
    bool InX(double dx) const { return dx >= r.xMin && dx <= r.xMax; }
    bool InY(double dy) const { return dy >= r.yMin && dy <= r.yMax; }

    // The clip of the object layers: the paint rectangle less the legend.
    void ClipPaintArea() const {
        VSL_ClipToRect(dc, &area, RGN_COPY);
        if (legendShown) ExcludeClipRect(dc, s->legendBox.left, s->legendBox.top, s->legendBox.right, s->legendBox.bottom);
    }

    void Segment(int x1, int y1, int x2, int y2) const {
        MoveToEx(dc, x1, y1, nullptr);
        VSL_LineTo(dc, x2, y2);
    }

    // Display units to pixels in one mapping, after a plot's own transform.
    ScaleOffset PixelTransform(const ScaleOffset& toDisplay) const {
        const double w = s->plot.right - s->plot.left, h = s->plot.bottom - s->plot.top;
        const ScaleOffset toPixel{w / (r.xMax - r.xMin), s->plot.left - r.xMin * w / (r.xMax - r.xMin),
                                  -h / (r.yMax - r.yMin), s->plot.bottom + r.yMin * h / (r.yMax - r.yMin)};
        ScaleOffset out;
        VSL_ComposeScaleOffset(&out, &toDisplay, &toPixel);
        return out;
    }

    void Box(const RECT& box, int penWidth, COLORREF edge, COLORREF inside) const;
    void Background();
    void Axes();
    void Strips();
    void Areas();
    void Plots();
    void Plot(GraphPlot& p);
    void MarkLines();
    void Texts(int layer);
    void Lines();
    void Legend();
};

// Pen and brush of a plot's markers: solid 0.6 pen in the marker line
// colour; filled in the fill colour for the filled codes, hollow otherwise.
class MarkerTools {
public:
    MarkerTools(const Painter& painter, const GraphPlot& p)
        : dc_(painter.dc),
          filled_(p.markerCode == VSLMK_FCIRCLE || p.markerCode == VSLMK_FSQUARE),
          pen_(dc_, painter.Pen(PS_SOLID, 0.6, painter.Line(p.markerLine))),
          brush_(dc_, filled_ ? CreateSolidBrush(painter.Fill(p.markerFill)) : nullptr),
          old_(filled_ ? nullptr : SelectObject(dc_, GetStockObject(NULL_BRUSH))) {}
    ~MarkerTools() {
        if (old_) SelectObject(dc_, old_);
    }
    MarkerTools(const MarkerTools&) = delete;
    MarkerTools& operator=(const MarkerTools&) = delete;

private:
    HDC dc_;
    bool filled_;
    Selected pen_;
    Selected brush_;
    HGDIOBJ old_;
};

// Draws a text whose (possibly rotated) box has its top-left corner at
// (left, top), with the font already selected.
void DrawBoxText(HDC dc, const std::wstring& text, int left, int top) {
    TextBox box{};
    if (VSL_GetTextBox(dc, text.c_str(), &box) != 0) return;
    const UINT old = SetTextAlign(dc, TA_LEFT | TA_TOP);
    TextOutW(dc, left + box.dx, top + box.dy, text.c_str(), static_cast<int>(text.size()));
    SetTextAlign(dc, old);
}

TextBox BoxOf(HDC dc, const std::wstring& text) {
    TextBox box{};
    VSL_GetTextBox(dc, text.c_str(), &box);
    return box;
}

// Index range of the points a display x range shows, one more on each side:
// i0 the point before the first at or above the minimum, i1 the point after
// the last at or below the maximum (points in ascending x).
void VisibleRange(const GraphPoints& pts, const ScaleOffset& t, double xMin, double xMax, uint32_t* i0,
                  uint32_t* i1) {
    const uint32_t n = pts.count;
    auto tx = [&](uint32_t i) { return pts.x[i] * t.xScale + t.xOffset; };
    uint32_t first = n, last = n;  // first at or above min; last at or below max (n: none)
    if (t.xScale > 0) {
        const double lo = (xMin - t.xOffset) / t.xScale, hi = (xMax - t.xOffset) / t.xScale;
        first = static_cast<uint32_t>(std::lower_bound(pts.x, pts.x + n, lo) - pts.x);
        const uint32_t ub = static_cast<uint32_t>(std::upper_bound(pts.x, pts.x + n, hi) - pts.x);
        last = ub == 0 ? n : ub - 1;
    } else {
        for (uint32_t i = 0; i < n; ++i)
            if (tx(i) >= xMin) {
                first = i;
                break;
            }
        for (uint32_t i = n; i-- > 0;)
            if (tx(i) <= xMax) {
                last = i;
                break;
            }
    }
    *i0 = first == 0 ? 0 : first == n ? n - 1 : first - 1;
    *i1 = last == n ? 0 : last == n - 1 ? n - 1 : last + 1;
    if (*i1 < *i0) *i1 = *i0;
}

// A rectangle outlined with a solid pen and filled, as Rectangle draws it.
// In the graph's own picture, with a pen of one pixel, the outline and the
// inside are plain fills of the same pixels: a live graph fills its whole
// picture on every redraw, and the painter's rasterised rectangle costs
// several times a fill.
void Painter::Box(const RECT& b, int penWidth, COLORREF edge, COLORREF inside) const {
    if (!ownPicture || penWidth > 1 || b.right - b.left < 2 || b.bottom - b.top < 2) {
        Selected pen(dc, CreatePen(PS_SOLID, penWidth, edge));
        Selected brush(dc, CreateSolidBrush(inside));
        Rectangle(dc, b.left, b.top, b.right, b.bottom);
        return;
    }
    HBRUSH edgeBrush = CreateSolidBrush(edge), insideBrush = CreateSolidBrush(inside);
    const RECT edges[4] = {{b.left, b.top, b.right, b.top + 1},
                           {b.left, b.bottom - 1, b.right, b.bottom},
                           {b.left, b.top + 1, b.left + 1, b.bottom - 1},
                           {b.right - 1, b.top + 1, b.right, b.bottom - 1}};
    for (const RECT& e : edges) FillRect(dc, &e, edgeBrush);
    const RECT in{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
    FillRect(dc, &in, insideBrush);
    DeleteObject(edgeBrush);
    DeleteObject(insideBrush);
}

void Painter::Background() {
    const RECT& p = s->plot;
    // The frame and background around the plot area, then the area itself.
    ExcludeClipRect(dc, p.left, p.top, p.right + 1, p.bottom + 1);
    const COLORREF frame = s->monochrome ? (s->border ? kBlack : kWhite)
                                         : VSL_DisabledColor(s->border ? s->borderColor : s->bkColor, s->disabled);
    const int penWidth = VSL_PenWidth(dc, s->frameWidth);
    Box(area, penWidth, frame, Background(s->bkColor));
    VSL_ClipToRect(dc, &area, RGN_COPY);
    Box(RECT{p.left, p.top, p.right + 1, p.bottom + 1}, penWidth, frame, Background(s->areaColor));
    Texts(VSLGTF_BACKGROUND);
}

void Painter::Axes() {
    const RECT& p = s->plot;
    const int T = s->inset;
    SelectClipRgn(dc, nullptr);
    if (legendShown) ExcludeClipRect(dc, s->legendBox.left, s->legendBox.top, s->legendBox.right, s->legendBox.bottom);

    if (s->titleVisible && s->title) {
        SetTextColor(dc, Text(s->titleColor));
        Selected font(dc, VSL_MakeScaledFont(dc, &s->titleFont, nullptr));
        RECT box = s->titleBox;
        box.top += s->titleOffset;
        DrawTextW(dc, s->title->c_str(), -1, &box, DT_CENTER | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
    }

    const int xMidPlot = p.left + (p.right - p.left) / 2, yMidPlot = p.top + (p.bottom - p.top) / 2;
    if (s->y.visible && s->y.labelVisible && s->y.label) {
        SetTextColor(dc, Text(s->y.labelColor));
        Selected font(dc, VSL_MakeScaledFont(dc, &s->y.labelFont, nullptr));
        const TextBox box = BoxOf(dc, *s->y.label);
        DrawBoxText(dc, *s->y.label, s->left + X(s->margin) + s->legendLeft + s->y.labelOffset, yMidPlot - box.cy / 2);
    }

    if (s->y.visible) {
        Selected pen(dc, Pen(PS_SOLID, s->frameWidth, Line(s->y.color)));
        Selected font(dc, VSL_MakeScaledFont(dc, &s->y.numFont, nullptr));
        SetTextColor(dc, Text(s->y.color));
        const UINT old = SetTextAlign(dc, TA_RIGHT | TA_TOP);
        // A text's height is the font's whatever the text: measured once.
        SIZE sz{};
        if (!s->y.ticks.labels.empty()) {
            const std::wstring& first = s->y.ticks.labels.front();
            GetTextExtentPoint32W(dc, first.c_str(), static_cast<int>(first.size()), &sz);
        }
        for (size_t i = 0; i < s->y.ticks.values.size(); ++i) {
            const int y = PY(s->y.ticks.values[i]);
            MoveToEx(dc, p.left - X(3), y, nullptr);
            LineTo(dc, p.left, y);
            MoveToEx(dc, p.right - X(3), y, nullptr);
            LineTo(dc, p.right, y);
            const std::wstring& label = s->y.ticks.labels[i];
            TextOutW(dc, p.left - T, y - sz.cy / 2, label.c_str(), static_cast<int>(label.size()));
        }
        SetTextAlign(dc, old);
        if (s->y.grid) {
            Selected grid(dc, CreatePen(PS_DOT, 0, Line(s->y.gridColor)));
            std::vector<POINT> ends;
            ends.reserve(2 * s->y.ticks.values.size());
            for (double v : s->y.ticks.values) {
                const int y = PY(v);
                ends.push_back(POINT{p.left, y});
                ends.push_back(POINT{p.right, y});
            }
            VSL_Segments(dc, ends.data(), ends.size() / 2);
        }
    }

    if (s->x.visible && s->x.labelVisible && s->x.label) {
        SetTextColor(dc, Text(s->x.labelColor));
        Selected font(dc, VSL_MakeScaledFont(dc, &s->x.labelFont, nullptr));
        const TextBox box = BoxOf(dc, *s->x.label);
        DrawBoxText(dc, *s->x.label, xMidPlot - box.cx / 2, p.bottom + T + s->x.numBox.cy + s->x.labelOffset);
    }

    if (s->x.visible) {
        Selected pen(dc, Pen(PS_SOLID, s->frameWidth, Line(s->x.color)));
        Selected font(dc, VSL_MakeScaledFont(dc, &s->x.numFont, nullptr));
        SetTextColor(dc, Text(s->x.color));
        const UINT old = SetTextAlign(dc, TA_CENTER | TA_TOP);
        for (size_t i = 0; i < s->x.ticks.values.size(); ++i) {
            const int x = PX(s->x.ticks.values[i]);
            MoveToEx(dc, x, p.bottom + Y(3), nullptr);
            LineTo(dc, x, p.bottom);
            MoveToEx(dc, x, p.top + Y(3), nullptr);
            LineTo(dc, x, p.top);
            const std::wstring& label = s->x.ticks.labels[i];
            TextOutW(dc, x, p.bottom + T, label.c_str(), static_cast<int>(label.size()));
        }
        SetTextAlign(dc, old);
        if (s->x.grid) {
            Selected grid(dc, CreatePen(PS_DOT, 0, Line(s->x.gridColor)));
            std::vector<POINT> ends;
            ends.reserve(2 * s->x.ticks.values.size());
            for (double v : s->x.ticks.values) {
                const int x = PX(v);
                ends.push_back(POINT{x, p.bottom});
                ends.push_back(POINT{x, p.top});
            }
            VSL_Segments(dc, ends.data(), ends.size() / 2);
        }
    }

    // The plot frame: the edges along an axis in that axis's colour.
    {
        Selected pen(dc, Pen(PS_SOLID, s->frameWidth, Line(s->y.color)));
        Segment(p.left, p.top, p.left, p.bottom + 1);
        Segment(p.right, p.top, p.right, p.bottom + 1);
    }
    {
        Selected pen(dc, Pen(PS_SOLID, s->frameWidth, Line(s->x.color)));
        Segment(p.left, p.top, p.right + 1, p.top);
        Segment(p.left, p.bottom, p.right + 1, p.bottom);
    }
}

void Painter::Strips() {
    const RECT& p = s->plot;
    for (auto& k : s->marks) {
        if (!k->stripShown || (incremental && (k->drawn & 1))) continue;
        double a = DX(k->stripStart), b = DX(k->stripEnd);
        if (a > b) std::swap(a, b);
        if (b < r.xMin || a > r.xMax || std::isnan(a) || std::isnan(b)) continue;
        a = std::max(a, r.xMin);
        b = std::min(b, r.xMax);
        const int left = PX(a), right = PX(b);
        int top = k->stripHeight < 0
                      ? p.bottom - GRAPH_ToInt((p.bottom - p.top) * std::fabs(static_cast<double>(k->stripHeight)) / 100)
                      : p.bottom - Y(k->stripHeight);
        top = std::max<int>(top, p.top);
        // Strips keep their colours in monochrome: they tell fractions apart.
        LOGBRUSH lb{k->stripStyle, VSL_DisabledColor(k->stripColor, s->disabled), k->stripHatch};
        Selected pen(dc, CreatePen(PS_SOLID, 1, VSL_DisabledColor(k->stripColor, s->disabled)));
        Selected brush(dc, CreateBrushIndirect(&lb));
        Rectangle(dc, left, top, right + 1, p.bottom);
        k->drawn |= 1;
    }
}

void Painter::Areas() {
    const int plotWidth = s->plot.right - s->plot.left;
    const double xr = r.xMax - r.xMin;
    for (auto& a : s->areas) {
        if (!a->visible || !a->points.Has() || (incremental && a->drawn)) continue;
        a->drawn = 1;
        ScaleOffset t;
        VSL_ComposeScaleOffset(&t, &a->scale, &s->display);
        uint32_t i0, i1;
        VisibleRange(a->points, t, r.xMin, r.xMax, &i0, &i1);
        const double* x = a->points.x + i0;
        const double* y = a->points.y + i0;
        uint32_t n = i1 - i0 + 1;
        double* rx = nullptr;
        double* ry = nullptr;
        const double d0 = x[0] * t.xScale + t.xOffset, d1 = x[n - 1] * t.xScale + t.xOffset;
        if (d1 != d0 && plotWidth > 0 && !s->noReduce && !a->noReduce) {
            const int density = GRAPH_ToInt(n * (xr / (d1 - d0)) / plotWidth);
            uint32_t columns = static_cast<uint32_t>(std::max(1, plotWidth));
            if (density >= 3 && GRAPH_ReduceMinMax(n, x, y, &columns, &rx, &ry) == 0) {
                x = rx;
                y = ry;
                n = columns;
            }
        }
        const ScaleOffset px = PixelTransform(t);
        POINT* pts = nullptr;
        uint32_t capacity = 0, count = 0;
        if (n) GRAPH_ToPixels(n, x, y, &px, &s->plot, &capacity, &count, &pts, true);
        GRAPH_Free(rx);
        GRAPH_Free(ry);
        std::vector<POINT> poly(pts, pts + count);
        GRAPH_Free(pts);
        if (poly.empty()) continue;
        if (a->kind >= VSLGK_POLYGON && a->kind <= VSLGK_PEAK) GRAPH_CloseArea(a.get(), &px, &s->plot, &poly);
        if (poly.empty()) continue;
        const bool pattern = a->brushStyle == BS_DIBPATTERN || a->brushStyle == BS_DIBPATTERNPT;
        LOGBRUSH lb{a->brushStyle, pattern ? a->brushColor : Fill(a->brushColor), a->brushHatch};
        const COLORREF penColor = Line(a->penColor);
        Selected pen(dc, Pen(a->penStyle, a->penWidth, penColor));
        Selected brush(dc, CreateBrushIndirect(&lb));
        switch (a->kind) {
            case VSLGK_POLYLINE: VSL_Polyline(dc, poly.data(), poly.size()); break;
            case VSLGK_PIXELS:
                for (const POINT& q : poly) SetPixelV(dc, q.x, q.y, penColor);
                break;
            case VSLGK_BEZIER: {
                // A Bezier run is one point and three per curve.
                const DWORD usable = poly.size() >= 4 ? static_cast<DWORD>((poly.size() - 1) / 3 * 3 + 1) : 0;
                if (usable) PolyBezier(dc, poly.data(), usable);
                break;
            }
            default: Polygon(dc, poly.data(), static_cast<int>(poly.size())); break;
        }
    }
}

void Painter::Plot(GraphPlot& p) {
    ScaleOffset t;
    VSL_ComposeScaleOffset(&t, &p.scale, &s->display);
    uint32_t i0, i1;
    VisibleRange(p.points, t, r.xMin, r.xMax, &i0, &i1);
    uint32_t start = i0;
    if (incremental && p.drawnCount != 0) {
        if (p.drawnCount > i1) return;
        start = p.drawnCount - 1;  // the new segment joins the old line
    }
    p.drawnCount = i1 + 1;
    const double* x = p.points.x;
    const double* y = p.points.y;
    auto dx = [&](uint32_t i) { return x[i] * t.xScale + t.xOffset; };
    const int plotWidth = s->plot.right - s->plot.left;
    const double xr = r.xMax - r.xMin;

    bool reduce = false;
    if (dx(start) != dx(i1) && plotWidth > 0 && dx(i1) != dx(i0)) {
        const int density = GRAPH_ToInt((i1 + 1.0 - i0) * (xr / (dx(i1) - dx(i0))) / plotWidth);
        reduce = density >= 3 && !s->noReduce && p.lineStyle != PS_NULL;
    }

    p.lineReduced = false;
    p.markerFirstOnly = false;
    if (p.lineStyle != PS_NULL) {
        Selected pen(dc, Pen(p.lineStyle, p.lineWidth, Line(p.lineColor)));
        // A line denser than the pixels is drawn through the few points that
        // set the same pixels.
        std::vector<double>& rx = p.lineX;
        std::vector<double>& ry = p.lineY;
        if (reduce && GRAPH_ReducePlotLine(&t, &s->plot, start, i1, x, y, r.xMin, r.xMax, r.yMin, r.yMax, &rx, &ry) == 0 &&
            !rx.empty()) {
            GRAPH_DrawPlotLine(dc, &t, &s->plot, 0, static_cast<uint32_t>(rx.size() - 1), rx.data(), ry.data(), r.xMin,
                               r.xMax, r.yMin, r.yMax);
            p.lineReduced = dc == s->memDC && !incremental;
        } else {
            GRAPH_DrawPlotLine(dc, &t, &s->plot, start, i1, x, y, r.xMin, r.xMax, r.yMin, r.yMax);
        }
    }
    if (p.markerCode == VSLMK_NONE) return;
    auto inside = [&](uint32_t i) {
        const double ux = dx(i), uy = y[i] * t.yScale + t.yOffset;
        return InX(ux) && InY(uy);
    };
    bool onlyFirst = false;
    if (p.lineStyle != PS_NULL && xr != 0) {
        const int size = static_cast<int>((p.markerSize + 1) * dpiX / 96 + 0.5);
        const int span = GRAPH_ToInt((dx(i1) - dx(start)) * plotWidth / xr);
        if (span - static_cast<double>(i1 + 1 - start) * size < 0) {
            // Markers would overlap into a smear.
            if (incremental) return;
            onlyFirst = true;
        }
    }
    MarkerTools tools(*this, p);
    uint32_t drawn = UINT32_MAX;
    static std::vector<POINT> at;  // the markers, to go to the DC together; one thread paints
    at.clear();
    for (uint32_t i = start; i <= i1; ++i) {
        if (!inside(i)) continue;
        at.push_back(POINT{PX(dx(i)), PY(y[i] * t.yScale + t.yOffset)});
        if (onlyFirst) {
            drawn = i;
            break;
        }
    }
    VSL_DrawMarkers(dc, at.data(), at.size(), p.markerSize, p.markerCode);
    p.markerFirstOnly = onlyFirst && dc == s->memDC;
    p.markerDrawn = drawn;
}

void Painter::Plots() {
    for (auto& p : s->plots)
        if (p->visible && p->points.Has()) Plot(*p);
}

void Painter::MarkLines() {
    const RECT& p = s->plot;
    for (auto& k : s->marks) {
        if (!k->visible || (incremental && (k->drawn & 2))) continue;
        const double d = DX(k->position);
        if (!InX(d)) continue;
        k->drawn |= 2;
        const int x = PX(d);
        const COLORREF color = Line(k->lineColor);
        {
            Selected pen(dc, Pen(k->lineStyle, k->lineWidth, color));
            if (k->lineStyle != PS_NULL) Segment(x, p.top, x, p.bottom);
            Segment(x, p.top, x, p.top + Y(6));
            Segment(x, p.bottom, x, p.bottom - Y(6));
        }
        if (!k->label[0]) continue;
        FontSpec spec = s->markFont;
        spec.angle = k->verticalLabel ? 900 : 0;
        Selected font(dc, VSL_MakeScaledFont(dc, &spec, nullptr));
        SetTextColor(dc, Text(k->lineColor));
        const std::wstring label = k->label;
        const TextBox box = BoxOf(dc, label);
        const int y = p.bottom - GRAPH_ToInt((p.bottom - p.top) * k->relHeight + 0.5);
        int top = y - box.cy / 2;
        if (top + box.cy > p.bottom) top = p.bottom - box.cy;
        if (top < p.top) top = p.top;
        const int dist = X(k->flagSize + 1), size = X(k->flagSize);
        const bool left = x + dist + box.cx > p.right;
        POINT flag[3] = {{x, y + size}, {left ? x - size : x + size, y}, {x, y - size}};
        VSL_SetTextAlign(dc, left ? (k->verticalLabel ? 5 : 8) : (k->verticalLabel ? 8 : 6));
        const std::wstring& t = label;
        TextOutW(dc, left ? x - dist : x + dist, top, t.c_str(), static_cast<int>(t.size()));
        SetTextAlign(dc, TA_LEFT | TA_TOP);
        // The flag keeps the mark's colour even in monochrome.
        Selected pen(dc, Pen(k->lineStyle, 0.6, color));
        Selected brush(dc, CreateSolidBrush(VSL_DisabledColor(k->lineColor, s->disabled)));
        Polygon(dc, flag, 3);
    }
}

void Painter::Texts(int layer) {
    const RECT& p = s->plot;
    for (auto& t : s->texts) {
        const int kind = t->flags & VSLGTF_BACKGROUND ? VSLGTF_BACKGROUND : t->flags & VSLGTF_TOP ? VSLGTF_TOP : 0;
        if (kind != layer || !t->visible || !t->text) continue;
        if (layer == 0 && incremental && t->drawn) continue;
        const double dx = DX(t->x), dy = DY(t->y);
        if (!(t->flags & VSLGTF_CENTER) && !(InX(dx) && InY(dy))) continue;
        t->drawn = 1;
        SetTextColor(dc, Text(t->color));
        Selected font(dc, VSL_MakeScaledFont(dc, &t->font, nullptr));
        int ax, ay;
        if (t->flags & VSLGTF_CENTER) {
            ax = p.left + (p.right - p.left) / 2;
            ay = p.bottom - (p.bottom - p.top) / 2;
            if (t->align >= 9 && t->align <= 11) {
                SIZE sz{};
                GetTextExtentPoint32W(dc, t->text->c_str(), static_cast<int>(t->text->size()), &sz);
                ay -= sz.cy / 2;
            }
        } else {
            ax = PX(dx);
            ay = PY(dy);
        }
        int tx = ax, ty = ay;
        if (layer == 0) {
            tx += X(t->xOffset);
            ty -= Y(t->yOffset);
            if (t->lineStyle != PS_NULL && (t->xOffset || t->yOffset)) {
                Selected pen(dc, Pen(t->lineStyle, t->lineWidth, Line(t->lineColor)));
                Segment(ax, ay, tx, ty);
            }
        }
        const UINT old = VSL_SetTextAlign(dc, t->align);
        TextOutW(dc, tx, ty, t->text->c_str(), static_cast<int>(t->text->size()));
        SetTextAlign(dc, old);
    }
}

void Painter::Lines() {
    const RECT& p = s->plot;
    for (auto& l : s->lines) {
        if (!l->visible || (incremental && l->drawn)) continue;
        l->drawn = 1;
        const double dx = DX(l->x), dy = DY(l->y);
        const int x = PX(dx), y = PY(dy);
        const bool inX = InX(dx), inY = InY(dy);
        if (inY && (l->hStyle != PS_NULL || l->ticksY)) {
            Selected pen(dc, Pen(l->hStyle, l->hWidth, Line(l->hColor)));
            if (l->hStyle != PS_NULL) Segment(p.left, y, p.right, y);
        }
        if (inX && l->vStyle != PS_NULL) {
            Selected pen(dc, Pen(l->vStyle, l->vWidth, Line(l->vColor)));
            Segment(x, p.top, x, p.bottom);
        }
        if (inY && l->ticksY) {
            Selected pen(dc, Pen(PS_SOLID, l->hWidth, Line(l->hColor)));
            Segment(p.left, y, p.left + X(6), y);
            Segment(p.right, y, p.right - X(6), y);
        }
        if (inX && l->ticksX) {
            Selected pen(dc, Pen(PS_SOLID, l->vWidth, Line(l->vColor)));
            Segment(x, p.top, x, p.top + Y(6));
            Segment(x, p.bottom, x, p.bottom - Y(6));
        }
        if (l->markerShapes && inX && inY) {
            Selected pen(dc, Pen(l->markerStyle, l->markerWidth, Line(l->markerColor)));
            HGDIOBJ old = SelectObject(dc, GetStockObject(NULL_BRUSH));
            VSL_DrawMarkerSet(dc, x, y, l->markerSize, l->markerShapes);
            SelectObject(dc, old);
        }
    }
}

void Painter::Legend() {
    if (!legendShown) return;
    const RECT& box = s->legendBox;
    // Everything else kept out of the box; the legend draws only inside it,
    // from a fresh background each time.
    VSL_ClipToRect(dc, &box, RGN_COPY);
    {
        Selected pen(dc, Pen(PS_SOLID, s->frameWidth, Line(s->legendColor)));
        Selected brush(dc, CreateSolidBrush(Background(s->legendBkColor)));
        Rectangle(dc, box.left, box.top, box.right, box.bottom);
    }
    SetTextColor(dc, Text(s->legendColor));
    int row = 0;
    for (auto& p : s->plots) {
        if (!p->visible || p->legendExclude) continue;
        const int y = box.top + Y(2) + row * s->legendRowHeight;
        ++row;
        FontSpec spec = s->legendFont;
        if (p->highlight) spec.weight |= VSLF_UNDERLINE;
        {
            Selected font(dc, VSL_MakeScaledFont(dc, &spec, nullptr));
            TextOutW(dc, box.left + X(32), y, p->name, static_cast<int>(wcslen(p->name)));
        }
        const int mid = y + s->legendRowHeight / 2;
        if (p->lineStyle != PS_NULL) {
            Selected pen(dc, Pen(p->lineStyle, p->lineWidth, Line(p->lineColor)));
            Segment(box.left + X(8), mid, box.left + X(24), mid);
        }
        if (p->markerCode != VSLMK_NONE) {
            MarkerTools tools(*this, *p);
            VSL_DrawMarker(dc, box.left + X(16), mid, p->markerSize, p->markerCode);
        }
    }
}

// ownPicture: dc draws the graph's own picture (its memory picture, or its
// window's when drawn straight there) at one pixel per unit.
int Paint(HDC dc, GraphState* s, int left, int top, int right, int bottom, bool ownPicture) {
    if (!dc || !s) return ERROR_INVALID_HANDLE;
    HGDIOBJ oldPen = GetCurrentObject(dc, OBJ_PEN);
    HGDIOBJ oldBrush = GetCurrentObject(dc, OBJ_BRUSH);
    HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
    const UINT oldAlign = SetTextAlign(dc, TA_LEFT | TA_TOP);
    auto finish = [&](int result) {
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldFont);
        SetTextAlign(dc, oldAlign);
        SelectClipRgn(dc, nullptr);
        s->update &= ~0xFFu;
        return result;
    };

    const bool onlyNew = (s->update & 0xFFu) == VSLGU_NEWOBJECTS;
    // What the objects covered in the memory picture is known again only
    // when it is drawn afresh.
    const bool drawsMemory = dc == s->memDC && (s->update & 0xFFu) != 0;
    if (drawsMemory) s->underlay.coverageKnown = false;
    if (s->update & VSLGU_LAYOUT) {
        s->layoutResult = GRAPH_Layout(dc, s);
        s->update &= ~static_cast<uint32_t>(VSLGU_LAYOUT);
    }
    const int result = s->layoutResult;
    if (result == VSL_ERROR_WINDOW_TOO_SMALL) {
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        SelectObject(dc, GetStockObject(BLACK_PEN));
        Rectangle(dc, left, top, right, bottom);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetTextColor(dc, VSL_DisabledTextColor(0x0000FF, s->disabled));
        SetBkMode(dc, TRANSPARENT);
        RECT box{left, top, right, bottom};
        DrawTextW(dc, L"Enlarge window!", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
        return finish(result);
    }
    if (result != 0) return finish(result);

    Painter p{dc, s, RECT{left, top, right, bottom}, GRAPH_DisplayRanges(s), false, false, GetDeviceCaps(dc, LOGPIXELSX)};
    p.ownPicture = ownPicture;
    p.incremental = (s->update & VSLGU_NEWOBJECTS) && !(s->update & VSLGU_OBJECTS);
    SetBkMode(dc, TRANSPARENT);
    p.legendShown = GRAPH_LegendShown(s);
    const bool objects = (s->update & (VSLGU_OBJECTS | VSLGU_NEWOBJECTS)) != 0;

    p.ClipPaintArea();
    if (s->update & VSLGU_BACKGROUND) p.Background();
    p.ClipPaintArea();
    if (objects) {
        p.Strips();
        p.Areas();
    }
    if (s->update & VSLGU_BACKGROUND) p.Axes();
    // The memory picture, all of the graph, drawn afresh: what lies under
    // the objects may be kept, and what the objects cover is noted.
    const bool whole = (s->update & (VSLGU_BACKGROUND | VSLGU_OBJECTS)) == (VSLGU_BACKGROUND | VSLGU_OBJECTS);
    const bool memoryPicture =
        drawsMemory && left == s->left && top == s->top && right == s->width && bottom == s->height;
    if (memoryPicture) GRAPH_UnderlayDrawn(s, whole);
    p.ClipPaintArea();
    if (objects) {
        p.Plots();
        p.MarkLines();
        p.Texts(0);
        p.Texts(VSLGTF_TOP);
        p.Lines();
        // Everything above is drawn with the legend's box kept out, and what
        // the legend shows changes only with a full redraw: a picture that
        // only gains new objects still holds it where it was drawn.
        const bool inPicture = dc == s->memDC;
        if (!onlyNew || !inPicture || !EqualRect(&s->legendInPicture, &s->legendBox)) p.Legend();
        if (inPicture) s->legendInPicture = p.legendShown ? s->legendBox : RECT{};
    }
    if (memoryPicture) GRAPH_ObjectsDrawn(s, whole);
    return finish(0);
}

// A paint that draws the whole picture afresh from the graph's state, with
// its layout as it is: the picture is the same whatever it is drawn on.
bool RedrawsAll(const GraphState* s) {
    return (s->update & (VSLGU_BACKGROUND | VSLGU_OBJECTS)) == (VSLGU_BACKGROUND | VSLGU_OBJECTS) &&
           !(s->update & VSLGU_LAYOUT) && s->layoutResult == 0;
}

// Whether the window's update region holds all of the graph's picture.
bool UpdateHoldsPicture(HWND hwnd, const GraphState* s) {
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    RECT box{};
    const bool simple = GetUpdateRgn(hwnd, update, FALSE) == SIMPLEREGION && GetRgnBox(update, &box) != ERROR;
    DeleteObject(update);
    const RECT all{s->left, s->top, s->left + s->width, s->top + s->height};
    RECT both{};
    return simple && IntersectRect(&both, &box, &all) && EqualRect(&both, &all);
}

}  // namespace

int GRAPH_Paint(HDC dc, GraphState* s, int left, int top, int right, int bottom) {
    return Paint(dc, s, left, top, right, bottom, s && dc == s->memDC);
}

int GRAPH_OnPaint(HWND hwnd, GraphState* s) {
    // A graph drawn whole again and again (a scan a paint) is drawn straight
    // into the window, not into the memory picture and then copied over:
    // the copy costs as much as the drawing. The first whole redraw after
    // any other paint still goes through the memory picture, so a live
    // graph that gains points between its whole redraws keeps adding them
    // to an up-to-date picture.
    // A graph that keeps what lies under its objects is drawn in the memory
    // picture, where the next whole redraw puts back only what they covered.
    const bool whole = RedrawsAll(s);
    const bool straight =
        whole && s->lastPaintWhole && UpdateHoldsPicture(hwnd, s) && !(s->memDC && GRAPH_UnderlayWanted(s));
    // What this paint reaches, for the read-out drawn over it.
    HRGN painted = s->cursorText ? CreateRectRgn(0, 0, 0, 0) : nullptr;
    if (painted && GetUpdateRgn(hwnd, painted, FALSE) == ERROR) {
        DeleteObject(painted);
        painted = nullptr;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    const int fresh = SaveDC(dc);
    int result = ERROR_INVALID_HANDLE;
    if (GRAPH_EnsureBitmap(s)) {
        if (straight && PLT_DrawsScreenPixels(dc)) {
            result = Paint(dc, s, s->left, s->top, s->width, s->height, true);
            s->memBehind = true;
        } else {
            // The memory picture misses what went straight to the window:
            // drawn whole again, it holds the same picture.
            if (s->memBehind) s->update |= VSLGU_BACKGROUND | VSLGU_OBJECTS;
            s->memBehind = false;
            // With nothing left to draw, the picture is up to date and only
            // the part asked for goes to the window.
            const bool drawing = (s->update & 0xFFu) != 0;
            HGDIOBJ old = SelectObject(s->memDC, s->memBitmap);
            result = GRAPH_Paint(s->memDC, s, s->left, s->top, s->width, s->height);
            RECT copy{s->left, s->top, s->left + s->width, s->top + s->height};
            if (drawing || IntersectRect(&copy, &copy, &ps.rcPaint))
                BitBlt(dc, copy.left, copy.top, copy.right - copy.left, copy.bottom - copy.top, s->memDC, copy.left,
                       copy.top, SRCCOPY);
            SelectObject(s->memDC, old);
        }
        s->lastPaintWhole = whole;
    }
    // The graph's own read-out and zoom frame go on in the paint, over the
    // part it drew, on the DC as BeginPaint gave it: what lies outside still
    // shows them as the last paint drew them, and only the part painted goes
    // to the screen. A caller's overlay may draw anywhere, at any time, and
    // keeps the window DC of its own.
    if (!s->overlay.proc) {
        RestoreDC(dc, fresh);
        GRAPH_DrawOverlay(s, dc, painted);
    }
    if (painted) DeleteObject(painted);
    EndPaint(hwnd, &ps);
    return result;
}

bool GRAPH_PaintNewObjects(GraphState* s, RECT* changed) {
    if (!s || !changed || (s->update & 0xFFu) != VSLGU_NEWOBJECTS || !s->memDC || !s->memBitmap ||
        s->layoutResult != 0 || s->memBehind)
        return false;
    // What the picture holds now: which points of each plot and which other
    // objects are drawn. A text kept on top is drawn again every time.
    const GraphDrawn before = GRAPH_TakeDrawn(s);
    const RECT legendBefore = s->legendInPicture;
    bool onTop = false;
    for (const auto& t : s->texts)
        onTop = onTop || (t->visible && t->text && (t->flags & VSLGTF_TOP) && !(t->flags & VSLGTF_BACKGROUND));

    HGDIOBJ old = SelectObject(s->memDC, s->memBitmap);
    GRAPH_Paint(s->memDC, s, s->left, s->top, s->width, s->height);

    const RECT all{s->left, s->top, s->left + s->width, s->top + s->height};
    if (onTop || GRAPH_OthersDrawnSince(s, before) || !EqualRect(&legendBefore, &s->legendInPicture)) {
        SelectObject(s->memDC, old);
        *changed = all;
        return true;
    }
    // Each plot's new points, from the last one drawn before (the new line
    // starts there), with room for the pen and the markers.
    RECT r{0, 0, 0, 0};
    const GraphRanges ranges = GRAPH_DisplayRanges(s);
    const RECT& plot = s->plot;
    size_t i = 0;
    for (const auto& p : s->plots) {
        const uint32_t from = before.plotCounts[i++];
        const uint32_t now = std::max(p->drawnCount, from);
        if (!p->visible || now == 0 || !p->points.Has() || ranges.xMax == ranges.xMin || ranges.yMax == ranges.yMin)
            continue;
        ScaleOffset t;
        VSL_ComposeScaleOffset(&t, &p->scale, &s->display);
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        const uint32_t last = std::min(now, p->points.count) - 1;
        for (uint32_t k = from ? from - 1 : 0; k <= last && k < p->points.count; ++k) {
            const double dx = p->points.x[k] * t.xScale + t.xOffset, dy = p->points.y[k] * t.yScale + t.yOffset;
            if (std::isnan(dx) || std::isnan(dy)) continue;
            x0 = std::min(x0, dx);
            x1 = std::max(x1, dx);
            y0 = std::min(y0, dy);
            y1 = std::max(y1, dy);
        }
        if (!(x0 <= x1 && y0 <= y1)) continue;
        // The pixels as the plot's points land, rounded; one more on the far
        // sides for the rounding.
        const int pad = static_cast<int>(std::ceil(VSL_PenWidth(s->memDC, p->lineWidth) + p->markerSize * 2 + 4));
        auto px = [&](double v) { return std::clamp(GRAPH_XToPixel(plot, ranges, v), plot.left - pad, plot.right + pad); };
        auto py = [&](double v) { return std::clamp(GRAPH_YToPixel(plot, ranges, v), plot.top - pad, plot.bottom + pad); };
        const RECT box{px(x0) - pad, py(y1) - pad, px(x1) + pad + 1, py(y0) + pad + 1};
        UnionRect(&r, &r, &box);
    }
    SelectObject(s->memDC, old);
    if (!IntersectRect(changed, &r, &all)) *changed = RECT{0, 0, 0, 0};
    return true;
}
