// The picture under a graph's objects, kept while the graph is redrawn whole
// scan after scan. A whole redraw fills the whole picture, draws the axes
// and then the objects; when the frame, the axes and their texts stay as
// they were, only the pixels the objects covered last time are put back
// from the kept picture and the objects are drawn again over them, which
// sets every pixel as the whole redraw would. What the objects may cover is
// worked out from their geometry with room to spare (pens, markers, texts
// of any angle): a pixel put back needlessly costs little, a pixel missed
// would keep a stale line.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "vistrel_dll/src/graph_internal.h"

namespace {

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
bool SameFont(const FontSpec& a, const FontSpec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameSize(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }

// The key against the graph as it is now, field by field: built anew at
// every scan, the tick values and labels cost allocations the comparison
// does not need.
bool SameAxis(const GraphUnderlayAxis& a, const GraphAxis& b) {
    return a.visible == b.visible && a.labelVisible == b.labelVisible && a.grid == b.grid && a.label == b.label &&
           a.labelColor == b.labelColor && a.color == b.color && a.gridColor == b.gridColor &&
           SameFont(a.labelFont, b.labelFont) && SameFont(a.numFont, b.numFont) && a.values == b.ticks.values &&
           a.labels == b.ticks.labels && SameSize(a.numBox, b.numBox) && a.labelOffset == b.labelOffset;
}

bool SameKey(const GraphUnderlayKey& a, const GraphState* s) {
    const GraphRanges r = GRAPH_DisplayRanges(s);
    const double ranges[4] = {r.xMin, r.xMax, r.yMin, r.yMax};
    return SameRect(a.plot, s->plot) && SameRect(a.legendBox, s->legendBox) && SameRect(a.titleBox, s->titleBox) &&
           a.left == s->left && a.top == s->top && a.width == s->width && a.height == s->height &&
           a.inset == s->inset && a.margin == s->margin && a.legendLeft == s->legendLeft &&
           a.monochrome == s->monochrome && a.disabled == s->disabled && a.border == s->border &&
           a.titleVisible == s->titleVisible && a.titleOffset == s->titleOffset &&
           a.dpi == GetDeviceCaps(s->memDC, LOGPIXELSX) && a.legendShown == GRAPH_LegendShown(s) &&
           a.borderColor == s->borderColor && a.bkColor == s->bkColor && a.areaColor == s->areaColor &&
           a.titleColor == s->titleColor && a.frameWidth == s->frameWidth && a.title == s->title &&
           SameFont(a.titleFont, s->titleFont) && SameAxis(a.x, s->x) && SameAxis(a.y, s->y) &&
           std::equal(std::begin(a.ranges), std::end(a.ranges), std::begin(ranges));
}

GraphUnderlayAxis AxisKey(const GraphAxis& a) {
    GraphUnderlayAxis k;
    k.visible = a.visible;
    k.labelVisible = a.labelVisible;
    k.grid = a.grid;
    k.label = a.label;
    k.labelColor = a.labelColor;
    k.color = a.color;
    k.gridColor = a.gridColor;
    k.labelFont = a.labelFont;
    k.numFont = a.numFont;
    k.values = a.ticks.values;
    k.labels = a.ticks.labels;
    k.numBox = a.numBox;
    k.labelOffset = a.labelOffset;
    return k;
}

// Markers, and a line its drawing did not reduce, are covered point by
// point: past this many points working that out costs more than the fill
// and axes it saves (1 M points: about 10 ms against 3 for the whole redraw).
constexpr uint64_t kCoveredPointsAtMost = 65536;

// Objects drawn under the axes (strips, areas) or on the background layer
// (texts) belong to what lies under the others: a graph showing any of them
// is redrawn whole.
bool Kept(const GraphState* s) {
    if (s->layoutResult != 0 || s->width <= 0 || s->height <= 0) return false;
    uint64_t points = 0;
    for (const auto& plot : s->plots)
        if (plot->visible && plot->points.Has()) points += plot->points.count;
    if (points > kCoveredPointsAtMost) return false;
    const GraphRanges r = GRAPH_DisplayRanges(s);
    const double xs = r.xMax - r.xMin, ys = r.yMax - r.yMin;
    if (!(std::isfinite(xs) && std::isfinite(ys) && xs != 0 && ys != 0)) return false;
    for (const auto& k : s->marks)
        if (k->visible || k->stripShown) return false;
    for (const auto& a : s->areas)
        if (a->visible && a->points.Has()) return false;
    for (const auto& t : s->texts)
        if (t->visible && t->text && (t->flags & VSLGTF_BACKGROUND)) return false;
    return true;
}

// Everything the frame, the backgrounds and the axes are drawn from; false
// when the graph keeps no picture under its objects.
bool KeyNow(const GraphState* s, GraphUnderlayKey* k) {
    if (!Kept(s)) return false;
    k->plot = s->plot;
    k->legendBox = s->legendBox;
    k->titleBox = s->titleBox;
    k->left = s->left;
    k->top = s->top;
    k->width = s->width;
    k->height = s->height;
    k->inset = s->inset;
    k->margin = s->margin;
    k->legendLeft = s->legendLeft;
    k->monochrome = s->monochrome;
    k->disabled = s->disabled;
    k->border = s->border;
    k->titleVisible = s->titleVisible;
    k->titleOffset = s->titleOffset;
    k->dpi = GetDeviceCaps(s->memDC, LOGPIXELSX);
    k->legendShown = GRAPH_LegendShown(s);
    k->borderColor = s->borderColor;
    k->bkColor = s->bkColor;
    k->areaColor = s->areaColor;
    k->titleColor = s->titleColor;
    k->frameWidth = s->frameWidth;
    k->title = s->title;
    k->titleFont = s->titleFont;
    k->x = AxisKey(s->x);
    k->y = AxisKey(s->y);
    const GraphRanges r = GRAPH_DisplayRanges(s);
    k->ranges[0] = r.xMin;
    k->ranges[1] = r.xMax;
    k->ranges[2] = r.yMin;
    k->ranges[3] = r.yMax;
    return true;
}

// The rectangles the objects may cover, in the memory picture's pixels.
class Coverage {
public:
    Coverage(HDC dc, const GraphState* s)
        : dc_(dc), s_(s), ranges_(GRAPH_DisplayRanges(s)),
          top_(static_cast<size_t>(std::max(0, s->width)), INT_MAX),
          bottom_(static_cast<size_t>(std::max(0, s->width)), INT_MIN), spanTop_(top_), spanBottom_(bottom_) {}

    std::vector<RECT> Take() {
        Plots();
        Texts();
        Lines();
        if (GRAPH_LegendShown(s_)) Add(Inflated(s_->legendBox, Pad(s_->frameWidth)));
        MergeColumns();
        return std::move(rects_);
    }

private:
    int Pad(double penWidth) const { return VSL_PenWidth(dc_, penWidth) + 3; }
    static RECT Inflated(const RECT& r, int by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }
    int PX(double x) const { return GRAPH_XToPixel(s_->plot, ranges_, x); }
    int PY(double y) const { return GRAPH_YToPixel(s_->plot, ranges_, y); }
    bool InX(double x) const { return x >= ranges_.xMin && x <= ranges_.xMax; }
    bool InY(double y) const { return y >= ranges_.yMin && y <= ranges_.yMax; }

    void Add(const RECT& r) {
        RECT in{std::max<LONG>(r.left, s_->left), std::max<LONG>(r.top, s_->top),
                std::min<LONG>(r.right, s_->left + s_->width), std::min<LONG>(r.bottom, s_->top + s_->height)};
        if (in.left < in.right && in.top < in.bottom) rects_.push_back(in);
    }

    // The pixels a plot's points and lines reach, per column, before the
    // room for pens and markers is added (Widen).
    void Reach(int x0, int x1, int y0, int y1) {
        x0 = std::max(x0 - s_->left, 0);
        x1 = std::min(x1 - s_->left, s_->width - 1);
        for (int c = x0; c <= x1; ++c) {
            top_[c] = std::min(top_[c], y0);
            bottom_[c] = std::max(bottom_[c], y1);
        }
    }

    // Each column's span grown by pad pixels every way, neighbours' too.
    void Widen(int pad) {
        const int n = s_->width;
        std::vector<int> top(top_.size(), INT_MAX), bottom(bottom_.size(), INT_MIN);
        for (int c = 0; c < n; ++c) {
            if (top_[c] > bottom_[c]) continue;
            for (int k = std::max(0, c - pad); k <= std::min(n - 1, c + pad); ++k) {
                top[k] = std::min(top[k], top_[c] - pad);
                bottom[k] = std::max(bottom[k], bottom_[c] + pad);
            }
        }
        for (int c = 0; c < n; ++c) {
            spanTop_[c] = std::min(spanTop_[c], top[c]);
            spanBottom_[c] = std::max(spanBottom_[c], bottom[c]);
        }
        std::fill(top_.begin(), top_.end(), INT_MAX);
        std::fill(bottom_.begin(), bottom_.end(), INT_MIN);
    }

    void Plots() {
        const RECT& p = s_->plot;
        for (const auto& plot : s_->plots) {
            if (!plot->visible || !plot->points.Has()) continue;
            ScaleOffset t;
            VSL_ComposeScaleOffset(&t, &plot->scale, &s_->display);
            const bool line = plot->lineStyle != PS_NULL, markers = plot->markerCode != VSLMK_NONE;
            const int pad = Pad(plot->lineWidth);
            const int reach = VSL_ScaleX(dc_, static_cast<int>(std::ceil(plot->markerSize)) * 2 + 4) + pad;
            // Lines are cut at the plot's edges; a point far outside stands
            // at the edge it goes out by. The points go to pixels in one
            // multiply and add each, which may land a pixel off the graph's
            // own rounding: the pens' room holds that.
            const double w = p.right - p.left, h = p.bottom - p.top;
            const double ax = t.xScale * w / (ranges_.xMax - ranges_.xMin);
            const double bx = p.left + (t.xOffset - ranges_.xMin) * w / (ranges_.xMax - ranges_.xMin);
            const double ay = -t.yScale * h / (ranges_.yMax - ranges_.yMin);
            const double by = p.bottom - (t.yOffset - ranges_.yMin) * h / (ranges_.yMax - ranges_.yMin);
            const double x0 = p.left - pad, x1 = p.right + pad, y0 = p.top - pad, y1 = p.bottom + pad;
            bool have = false;
            int lx = 0, ly = 0;
            const GraphPoints& pts = plot->points;
            // A dense line drawn through fewer points covers what they reach.
            const bool reduced = plot->lineReduced && !plot->lineX.empty();
            const double* px = reduced ? plot->lineX.data() : pts.x;
            const double* py = reduced ? plot->lineY.data() : pts.y;
            const size_t n = reduced ? plot->lineX.size() : pts.count;
            for (size_t i = 0; line && i < n; ++i) {
                const double fx = px[i] * ax + bx, fy = py[i] * ay + by;
                if (std::isnan(fx) || std::isnan(fy)) {
                    have = false;
                    continue;
                }
                const int x = static_cast<int>(std::clamp(fx, x0, x1)), y = static_cast<int>(std::clamp(fy, y0, y1));
                if (have)
                    Reach(std::min(x, lx), std::max(x, lx), std::min(y, ly), std::max(y, ly));
                else
                    Reach(x, x, y, y);
                have = true;
                lx = x;
                ly = y;
            }
            if (line) Widen(pad);
            if (!markers) continue;
            // Markers that would smear into a dense line: only the one drawn.
            uint32_t from = 0, to = pts.count;
            if (plot->markerFirstOnly) {
                from = std::min(plot->markerDrawn, pts.count);
                to = from < pts.count ? from + 1 : from;
            }
            for (uint32_t i = from; i < to; ++i) {
                const double dx = pts.x[i] * t.xScale + t.xOffset, dy = pts.y[i] * t.yScale + t.yOffset;
                if (InX(dx) && InY(dy)) Reach(PX(dx), PX(dx), PY(dy), PY(dy));
            }
            Widen(reach);
        }
    }

    void Texts() {
        const RECT& p = s_->plot;
        for (const auto& t : s_->texts) {
            if (!t->visible || !t->text || (t->flags & VSLGTF_BACKGROUND)) continue;
            const double dx = t->x * s_->display.xScale + s_->display.xOffset;
            const double dy = t->y * s_->display.yScale + s_->display.yOffset;
            if (!(t->flags & VSLGTF_CENTER) && !(InX(dx) && InY(dy))) continue;
            const int ax = (t->flags & VSLGTF_CENTER) ? p.left + (p.right - p.left) / 2 : PX(dx);
            const int ay = (t->flags & VSLGTF_CENTER) ? p.bottom - (p.bottom - p.top) / 2 : PY(dy);
            const int tx = ax + VSL_ScaleX(dc_, t->xOffset), ty = ay - VSL_ScaleY(dc_, t->yOffset);
            TextBox box{};
            {
                VslSelect font(dc_, VSL_MakeScaledFont(dc_, &t->font, nullptr));
                VSL_GetTextBox(dc_, t->text->c_str(), &box);
            }
            // Whatever its alignment and angle, the text lies within its
            // box's width and height of the point it is drawn at.
            const int r = box.cx + box.cy + Pad(t->lineWidth);
            Add(RECT{std::min(ax, tx) - r, std::min(ay, ty) - r, std::max(ax, tx) + r + 1, std::max(ay, ty) + r + 1});
        }
    }

    void Lines() {
        const RECT& p = s_->plot;
        for (const auto& l : s_->lines) {
            if (!l->visible) continue;
            const double dx = l->x * s_->display.xScale + s_->display.xOffset;
            const double dy = l->y * s_->display.yScale + s_->display.yOffset;
            const int x = PX(dx), y = PY(dy);
            const int pad = Pad(std::max({l->hWidth, l->vWidth, l->markerWidth}));
            // The lines across the plot; their ticks lie along them at its
            // edges, six units long.
            const int tick = VSL_ScaleX(dc_, 6) + pad;
            if (InY(dy) && l->hStyle != PS_NULL) Add(RECT{p.left - pad, y - pad, p.right + pad + 1, y + pad + 1});
            if (InY(dy) && l->ticksY) {
                Add(RECT{p.left - pad, y - pad, p.left + tick + 1, y + pad + 1});
                Add(RECT{p.right - tick, y - pad, p.right + pad + 1, y + pad + 1});
            }
            if (InX(dx) && l->vStyle != PS_NULL) Add(RECT{x - pad, p.top - pad, x + pad + 1, p.bottom + pad + 1});
            if (InX(dx) && l->ticksX) {
                Add(RECT{x - pad, p.top - pad, x + pad + 1, p.top + tick + 1});
                Add(RECT{x - pad, p.bottom - tick, x + pad + 1, p.bottom + pad + 1});
            }
            if (InX(dx) && InY(dy) && l->markerShapes) {
                const int reach = VSL_ScaleX(dc_, static_cast<int>(std::ceil(l->markerSize)) * 2 + 4) + pad;
                Add(RECT{x - reach, y - reach, x + reach + 1, y + reach + 1});
            }
        }
    }

    // The plots' columns in blocks of 16, each block's spans as one
    // rectangle, and neighbouring blocks of about the same span as one: a
    // few wide rectangles are put back and shown faster than many narrow
    // ones of fewer pixels.
    void MergeColumns() {
        constexpr int kBlock = 16, kSlack = 8;
        const int n = s_->width;
        bool open = false;
        RECT r{};
        for (int from = 0; from < n; from += kBlock) {
            int t = INT_MAX, b = INT_MIN;
            for (int c = from; c < std::min(n, from + kBlock); ++c) {
                t = std::min(t, spanTop_[c]);
                b = std::max(b, spanBottom_[c]);
            }
            if (t > b) {
                if (open) Add(r);
                open = false;
                continue;
            }
            const int to = std::min(n, from + kBlock);
            if (open) {
                const int nt = std::min<int>(t, r.top), nb = std::max<int>(b + 1, r.bottom);
                if (nb - nt <= std::min<int>(r.bottom - r.top, b + 1 - t) + kSlack) {
                    r = RECT{r.left, nt, s_->left + to, nb};
                    continue;
                }
                Add(r);
            }
            r = RECT{s_->left + from, t, s_->left + to, b + 1};
            open = true;
        }
        if (open) Add(r);
    }

    HDC dc_;
    const GraphState* s_;
    GraphRanges ranges_;
    std::vector<int> top_, bottom_;          // reached, per column
    std::vector<int> spanTop_, spanBottom_;  // covered, per column
    std::vector<RECT> rects_;
};

// What the objects cover now; its region is made when first asked for.
void SetCovered(GraphUnderlay& u, std::vector<RECT> covered, HRGN region) {
    if (u.coveredRgn) DeleteObject(u.coveredRgn);
    u.covered = std::move(covered);
    u.coveredRgn = region;
}

void AddRect(HRGN to, const RECT& r) {
    HRGN one = CreateRectRgnIndirect(&r);
    CombineRgn(to, to, one, RGN_OR);
    DeleteObject(one);
}

bool MakeBitmap(GraphState* s) {
    GraphUnderlay& u = s->underlay;
    if (u.bitmap) return true;
    u.dc = CreateCompatibleDC(s->memDC);
    BITMAP bm{};
    if (!u.dc || !GetObjectW(s->memBitmap, sizeof bm, &bm)) {
        GRAPH_FreeUnderlay(s);
        return false;
    }
    u.bitmap = CreateCompatibleBitmap(s->memDC, bm.bmWidth, bm.bmHeight);
    if (!u.bitmap) {
        GRAPH_FreeUnderlay(s);
        return false;
    }
    u.oldBitmap = SelectObject(u.dc, u.bitmap);
    return true;
}

}  // namespace

void GRAPH_UnderlayDrawn(GraphState* s, bool whole) {
    GraphUnderlay& u = s->underlay;
    if (!u.active || !whole) return;
    if (!Kept(s)) {
        u.keyKnown = u.held = false;
        return;
    }
    const bool same = u.keyKnown && SameKey(u.key, s);
    // Kept from the second whole redraw of the same look on: a graph whose
    // axes change at every redraw does not pay for a copy it never uses.
    if (same && !u.held && MakeBitmap(s)) {
        u.held = BitBlt(u.dc, s->left, s->top, s->width, s->height, s->memDC, s->left, s->top, SRCCOPY) != FALSE;
    } else if (!same) {
        u.held = false;
        u.keyKnown = KeyNow(s, &u.key);
    }
}

void GRAPH_ObjectsDrawn(GraphState* s, bool whole) {
    GraphUnderlay& u = s->underlay;
    if (!u.active) return;
    // Worked out only when a picture under the objects is kept to put it
    // back from: a graph whose axes move at every whole redraw pays nothing.
    u.coverageKnown = whole && u.held && Kept(s);
    SetCovered(u, u.coverageKnown ? Coverage(s->memDC, s).Take() : std::vector<RECT>{}, nullptr);
}

bool GRAPH_UnderlayWanted(GraphState* s) {
    GraphUnderlay& u = s->underlay;
    if (!u.active || !s->memDC) return false;
    if (!Kept(s)) {
        u.keyKnown = u.held = false;
        return false;
    }
    if (u.keyKnown && SameKey(u.key, s)) return true;
    u.keyKnown = KeyNow(s, &u.key);
    u.held = false;
    return false;
}

bool GRAPH_PaintOverUnderlay(GraphState* s, HRGN* changed) {
    GraphUnderlay& u = s->underlay;
    constexpr uint32_t kWhole = VSLGU_BACKGROUND | VSLGU_OBJECTS;
    // A caller's overlay and a zoom frame are drawn on the window over all
    // of it: the window shows them as they were drawn last.
    if (!u.active || !u.held || !u.coverageKnown || s->memBehind || !s->memDC || !s->memBitmap ||
        (s->update & kWhole) != kWhole || s->overlay.proc || (s->zoomFrame && s->zoomActive))
        return false;
    HGDIOBJ old = SelectObject(s->memDC, s->memBitmap);
    if (s->update & VSLGU_LAYOUT) {
        s->layoutResult = GRAPH_Layout(s->memDC, s);
        s->update &= ~static_cast<uint32_t>(VSLGU_LAYOUT);
    }
    if (!Kept(s) || !SameKey(u.key, s)) {
        SelectObject(s->memDC, old);
        return false;
    }
    // Put back in one copy under a clip of what the objects covered: each
    // copy of its own would cost more than its few pixels. The region of
    // what they covered serves again for what they cover now when that is
    // the same (a steady signal), and for what is shown again.
    std::vector<RECT> before = std::move(u.covered);
    HRGN back = u.coveredRgn ? u.coveredRgn : GRAPH_RegionOf(before);
    u.coveredRgn = nullptr;
    if (!before.empty()) {
        SelectClipRgn(s->memDC, back);
        BitBlt(s->memDC, s->left, s->top, s->width, s->height, u.dc, s->left, s->top, SRCCOPY);
        SelectClipRgn(s->memDC, nullptr);
    }
    s->update = (s->update & ~0xFFu) | VSLGU_OBJECTS;
    GRAPH_Paint(s->memDC, s, s->left, s->top, s->width, s->height);
    std::vector<RECT> now = Coverage(s->memDC, s).Take();
    u.coverageKnown = true;
    // The same picture as before (a steady signal) is shown again once.
    const bool same =
        before.size() == now.size() && std::equal(before.begin(), before.end(), now.begin(), SameRect);
    HRGN nowRgn = nullptr;
    if (same) {
        nowRgn = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(nowRgn, back, nullptr, RGN_COPY);
    } else {
        nowRgn = GRAPH_RegionOf(now);
        CombineRgn(back, back, nowRgn, RGN_OR);
    }
    SetCovered(u, std::move(now), nowRgn);
    // The read-out, at the plot's top right corner, may read otherwise now:
    // where it was and where it goes are shown again. Read as the window
    // shows it, it is drawn again only where the objects went.
    RECT was, goes;
    if (s->cursorText && GRAPH_ReadoutStale(s, s->memDC, &was, &goes)) {
        AddRect(back, was);
        AddRect(back, goes);
    }
    *changed = back;
    SelectObject(s->memDC, old);
    return true;
}

HRGN GRAPH_RegionOf(const std::vector<RECT>& rects) {
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : rects) AddRect(all, r);
    return all;
}

void GRAPH_FreeUnderlay(GraphState* s) {
    GraphUnderlay& u = s->underlay;
    if (u.dc && u.oldBitmap) SelectObject(u.dc, u.oldBitmap);
    if (u.bitmap) DeleteObject(u.bitmap);
    if (u.dc) DeleteDC(u.dc);
    u.dc = nullptr;
    u.bitmap = nullptr;
    u.oldBitmap = nullptr;
    u.held = u.coverageKnown = u.keyKnown = false;
    SetCovered(u, {}, nullptr);
}
