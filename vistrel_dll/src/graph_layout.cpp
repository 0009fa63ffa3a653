// Where everything of the graph goes: coordinate transforms, the layout of
// title, axes, legend and plot area with the tick rule and label formats,
// the data extent, autoscale and the range setter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/graph_internal.h"

namespace {

constexpr double kEpsilon = 2.220446e-16;
// A range whose ticks would outnumber this is no range to label.
constexpr double kMaxTicks = 10000;

// A font of a description selected into the DC for the scope's life.
class ScopedFont : public VslSelect {
public:
    ScopedFont(HDC dc, const FontSpec& spec) : VslSelect(dc, VSL_MakeScaledFont(dc, &spec, nullptr)) {}
};

SIZE Measure(HDC dc, const std::wstring& text) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &sz);
    return sz;
}

// Number formats come from settings the user edits: only a format with
// exactly one conversion of the expected kind is used, so a stray %s can
// never read a number as a pointer.
bool FormatFits(const wchar_t* f, bool integer) {
    int conversions = 0;
    for (const wchar_t* p = f; *p; ++p) {
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') continue;
        while (*p && wcschr(L"-+ #0", *p)) ++p;
        while (*p >= L'0' && *p <= L'9') ++p;
        if (*p == L'.') {
            ++p;
            while (*p >= L'0' && *p <= L'9') ++p;
        }
        while (*p && wcschr(L"hlLI", *p)) ++p;
        if (!*p) return false;
        const bool ok = integer ? wcschr(L"diuxXo", *p) != nullptr : wcschr(L"eEfFgGaA", *p) != nullptr;
        if (!ok || ++conversions > 1) return false;
    }
    return conversions == 1;
}

int32_t ToInt32(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

uint32_t ToLow32(double v) {
    if (!(v > -9.2e18)) return 0;
    if (v >= 9.2e18) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

// Plans the ticks of a range for n of them: values from the first multiple
// of the nice step at or above the minimum.
void PlanTicks(double min, double max, int n, GraphTicks* ticks) {
    ticks->Clear();
    if (n <= 0) return;
    double range = max - min;
    if (range <= kEpsilon) {
        range += 1;
        max += 1;
    }
    const double step = GRAPH_NiceStep(range / n);
    if (!std::isfinite(range) || !std::isfinite(step) || !(step > 0)) return;
    double first = std::ceil(min / step) * step;
    if (first == 0) first = 0;  // no "-0" label
    const double span = (max - first) / step;
    if (!(span >= 0) || span > kMaxTicks) return;
    const int count = static_cast<int>(span) + 1;
    const bool huge = GRAPH_IsHuge(min) || GRAPH_IsHuge(max);
    const int decimals = GRAPH_StepDecimals(step);
    double v = first;
    for (int i = 0; i < count; ++i) {
        // The repeated addition leaves a zero tick a rounding error off zero
        // (-0.1 + 0.05 + 0.05), which would read "-0.00".
        if (std::fabs(v) < step * 1e-9) v = 0;
        ticks->values.push_back(v);
        ticks->labels.push_back(huge ? PLT_FormatW(L"%lg", v) : PLT_FormatW(L"%.*lf", decimals, v));
        v += step;
    }
}

SIZE LargestLabel(HDC dc, const GraphTicks& ticks) {
    SIZE box{};
    for (const auto& label : ticks.labels) {
        SIZE sz = Measure(dc, label);
        box.cx = std::max(box.cx, sz.cx);
        box.cy = std::max(box.cy, sz.cy);
    }
    return box;
}

struct LegendSize {
    int entries = 0;
    int width = 0;
    int height = 0;
};

LegendSize MeasureLegend(HDC dc, GraphState* s) {
    LegendSize out;
    s->legendFont.angle = 0;
    ScopedFont font(dc, s->legendFont);
    int widest = 0, highest = 0;
    for (const auto& p : s->plots) {
        if (!p->visible || p->legendExclude) continue;
        ++out.entries;
        SIZE sz = Measure(dc, p->name);
        widest = std::max<int>(widest, sz.cx);
        highest = std::max<int>(highest, sz.cy);
    }
    s->legendRowHeight = std::max(highest, VSL_ScaleY(dc, 6));
    out.width = VSL_ScaleX(dc, 32) + widest + (widest > 0 ? VSL_ScaleX(dc, 8) : 0);
    out.height = out.entries * s->legendRowHeight + 2 * VSL_ScaleY(dc, 2);
    return out;
}

// The legend's corner inside the plot area (position codes below 0, and 3).
void PlaceInsideLegend(HDC dc, GraphState* s, const LegendSize& size) {
    RECT& box = s->legendBox;
    const int gx = VSL_ScaleX(dc, 2), gy = VSL_ScaleY(dc, 2);
    const RECT& p = s->plot;
    switch (s->legendPos) {
        case -2: box.left = p.right - gx - size.width; box.top = p.top + gy; break;
        case -3: box.left = p.right - gx - size.width; box.top = p.bottom - gy - size.height; break;
        case -4: box.left = p.left + gx; box.top = p.bottom - gy - size.height; break;
        case 3:
            box.top = p.top;
            box.bottom = box.top + size.height;
            return;
        default: box.left = p.left + gx; box.top = p.top + gy; break;
    }
    box.right = box.left + size.width;
    box.bottom = box.top + size.height;
}

}  // namespace

// ---- Numbers and ticks ---------------------------------------------------------------------------------

double GRAPH_NiceStep(double raw) {
    if (!(raw > 0) || !std::isfinite(raw)) return raw;
    double m = raw, p = 1.0;
    if (raw >= 1) {
        while (m > 10) {
            m /= 10;
            p *= 10;
        }
    } else {
        while (m < 1) {
            m *= 10;
            p /= 10;
        }
    }
    for (double nice : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (nice >= m) return p * nice;
    return p * 10;
}

int32_t GRAPH_StepDecimals(double step) {
    double whole;
    if (step >= 1 && std::modf(step, &whole) < 0.1) return GRAPH_IsHuge(step) ? 8 : 0;
    int32_t count = 0;
    double previous = 0, v = step;
    double f = std::modf(v, &whole);
    // Each pass moves one decimal into the integer part; a fraction that
    // stops growing has no more digits worth showing.
    while (f > previous && count < 20) {
        ++count;
        previous = f;
        v = f * 10;
        f = std::modf(v, &whole);
    }
    return count;
}

bool GRAPH_IsHuge(double value) {
    int exponent = 0;
    std::frexp(value, &exponent);
    return exponent > 25;
}

std::wstring GRAPH_FormatNumber(const GraphAxis& a, double value) {
    std::wstring text;
    switch (a.numKind) {
        case 0:
            if (FormatFits(a.format, true)) text = PLT_FormatW(a.format, ToInt32(value));
            break;
        case 1:
            if (FormatFits(a.format, true)) text = PLT_FormatW(a.format, ToLow32(value));
            break;
        case 10:
            if (a.numProc) {
                wchar_t buffer[256] = {};
                a.numProc(buffer, 256, value, a.numProcData);
                buffer[255] = 0;
                text = buffer;
            }
            break;
        default:
            if (FormatFits(a.format, false)) text = PLT_FormatW(a.format, value);
            break;
    }
    if (text.empty()) text = PLT_FormatW(L"%lg", value);
    return text;
}

// ---- Transforms ---------------------------------------------------------------------------------------------

GraphRanges GRAPH_DisplayRanges(const GraphState* s) {
    const ScaleOffset& d = s->display;
    return GraphRanges{s->x.min * d.xScale + d.xOffset, s->x.max * d.xScale + d.xOffset,
                       s->y.min * d.yScale + d.yOffset, s->y.max * d.yScale + d.yOffset};
}

bool GRAPH_PixelToData(const GraphState* s, int px, int py, double* x, double* y) {
    const RECT& p = s->plot;
    if (p.left == p.right || p.top == p.bottom) return false;
    if (px < p.left || px > p.right || py < p.top || py > p.bottom) return false;
    if (x) *x = s->x.min + (s->x.max - s->x.min) / (p.right - p.left) * (px - p.left);
    if (y) *y = s->y.min + (s->y.max - s->y.min) / (p.top - p.bottom) * (py - p.bottom);
    return true;
}

// ---- Layout -----------------------------------------------------------------------------------------------------

int GRAPH_Layout(HDC dc, GraphState* s) {
    if (!dc || !s) return ERROR_INVALID_HANDLE;
    auto X = [dc](int v) { return VSL_ScaleX(dc, v); };
    auto Y = [dc](int v) { return VSL_ScaleY(dc, v); };
    const int mx = X(s->margin), my = Y(s->margin);

    // 1. Room inside the margins.
    const int W = s->width - 2 * mx - s->left;
    const int H = s->height - 2 * my - s->top;
    if (W < 1 || H < 1) return VSL_ERROR_WINDOW_TOO_SMALL;

    // 2. Ranges narrower than the smallest spans widen around their middle.
    for (auto [axis, span] : {std::pair{&s->x, s->minXSpan}, std::pair{&s->y, s->minYSpan}}) {
        if (axis->max - axis->min < span) {
            const double mid = (axis->min + axis->max) / 2;
            axis->min = mid - span / 2;
            axis->max = mid + span / 2;
        }
    }

    // 3. Display ranges.
    const GraphRanges r = GRAPH_DisplayRanges(s);

    // 4. Legend beside the plot area.
    s->legendLeft = s->legendBottom = s->legendRight = 0;
    s->legendBox = RECT{};
    LegendSize legend;
    const bool legendShown = s->legend != 0;
    if (legendShown) legend = MeasureLegend(dc, s);
    if (legendShown && s->legendPos >= 0 && legend.entries > 0) {
        RECT& box = s->legendBox;
        switch (s->legendPos) {
            case 1:
                box.left = s->left + mx + (W - legend.width) / 2;
                box.bottom = s->height - Y(s->margin + 2);
                box.top = box.bottom - legend.height;
                s->legendBottom = legend.height + 2 * Y(2);
                break;
            case 2:
                box.left = s->left + X(s->margin + 2);
                box.top = s->top + my + (H - legend.height) / 2;
                s->legendLeft = legend.width + 2 * X(2);
                break;
            case 3:
                box.left = s->width - X(s->margin + 2) - legend.width;
                box.top = 0;
                s->legendRight = legend.width + 2 * X(2);
                break;
            default:
                box.left = s->width - X(s->margin + 2) - legend.width;
                box.top = s->top + my + (H - legend.height) / 2;
                s->legendRight = legend.width + 2 * X(2);
                break;
        }
        box.right = box.left + legend.width;
        box.bottom = box.top + legend.height;
    }

    // 5. Title, wrapped when wider than the room.
    int titleHeight = 0;
    s->titleOffset = 0;
    if (s->titleVisible) {
        s->titleFont.angle = 0;
        ScopedFont font(dc, s->titleFont);
        SIZE sz = Measure(dc, s->title ? *s->title : std::wstring());
        int h = sz.cy;
        if (sz.cx > W) h += (sz.cx / W) * sz.cy;
        titleHeight = h + Y(6);
        s->titleOffset = (Y(6) + 1) / 2;
    }
    s->titleBox = RECT{s->left + mx, s->top + my, s->left + mx + W, s->top + my + titleHeight};

    // 6. Number boxes from one sample: the displayed maximum. Of the y
    // sample only the height counts (the y box is its labels' below), and a
    // text's height is the font's whatever the text: the maximum is not
    // formatted and shaped afresh after every rescale to learn it.
    for (auto [axis, max] : {std::pair{&s->x, r.xMax}, std::pair{&s->y, r.yMax}}) {
        axis->numBox = SIZE{};
        if (!axis->visible) continue;
        ScopedFont font(dc, axis->numFont);
        axis->numBox = axis == &s->y ? SIZE{0, Measure(dc, std::wstring()).cy}
                                     : Measure(dc, GRAPH_FormatNumber(*axis, max));
    }

    // 7. Axis labels.
    const bool xLabel = s->x.visible && s->x.labelVisible && s->x.label;
    const bool yLabel = s->y.visible && s->y.labelVisible && s->y.label;
    s->x.labelBox = SIZE{};
    s->y.labelBox = SIZE{};
    s->x.labelOffset = s->y.labelOffset = 0;
    if (xLabel) {
        ScopedFont font(dc, s->x.labelFont);
        SIZE sz = Measure(dc, *s->x.label);
        s->x.labelBox = SIZE{sz.cx, sz.cy + Y(4)};
        s->x.labelOffset = (Y(4) + 1) / 2;
    }
    if (yLabel) {
        ScopedFont font(dc, s->y.labelFont);
        TextBox box{};
        VSL_GetTextBox(dc, s->y.label->c_str(), &box);
        s->y.labelBox = SIZE{box.cx + X(6), box.cy};
        s->y.labelOffset = X(4) / 2;
    }

    // 8. The plot area's room.
    const int PW = W - s->y.labelBox.cx - s->legendLeft - s->legendRight;
    const int PH = H - titleHeight - s->x.numBox.cy - s->x.labelBox.cy - s->legendBottom;
    s->x.labelBox.cx = PW;
    s->y.labelBox.cy = PH;
    if ((xLabel || yLabel) && (PW < 1 || PH < 1)) return VSL_ERROR_WINDOW_TOO_SMALL;

    // 9. Y ticks: one per 1.7 label heights.
    if (s->y.visible) {
        ScopedFont font(dc, s->y.numFont);
        if (!s->y.tickMode) {
            const int n = s->y.numBox.cy > 0 ? static_cast<int>(PH / (s->y.numBox.cy * 1.7) + 0.5) : 0;
            PlanTicks(r.yMin, r.yMax, n, &s->y.ticks);
        }
        s->y.numBox = LargestLabel(dc, s->y.ticks);
    } else {
        s->y.ticks.Clear();
    }

    // 10. X ticks: as many as fit side by side, measured twice.
    if (s->x.visible) {
        ScopedFont font(dc, s->x.numFont);
        if (!s->x.tickMode) {
            const int per = s->x.numBox.cx + s->x.numBox.cy;
            const int n = per > 0 ? PW / per : 0;
            PlanTicks(r.xMin, r.xMax, n, &s->x.ticks);
            if (!s->x.ticks.values.empty()) {
                const SIZE widest = LargestLabel(dc, s->x.ticks);
                const int per2 = s->x.numBox.cy + widest.cx;
                const int n2 = per2 > 0 ? PW / per2 : 0;
                if (n2 < static_cast<int>(s->x.ticks.values.size())) PlanTicks(r.xMin, r.xMax, n2, &s->x.ticks);
            }
        }
        s->x.numBox = LargestLabel(dc, s->x.ticks);
    } else {
        s->x.ticks.Clear();
    }

    // 11. The plot area's inset, so the outermost y labels fit.
    int T = s->y.numBox.cy / 2;
    if (s->y.visible) T = std::max(T, Y(5));
    s->inset = T;

    // 12. Overhang of the first and last x labels.
    int yNumWidth = s->y.numBox.cx;
    int rightOverhang = s->x.numBox.cx / 2;
    if (!s->x.ticks.values.empty()) {
        ScopedFont font(dc, s->x.numFont);
        const double xr = r.xMax - r.xMin;
        const int PW2 = s->width - mx - s->legendRight - s->x.numBox.cx / 2 - s->left - mx - s->legendLeft -
                        s->y.labelBox.cx - yNumWidth - T;
        const int firstHalf = Measure(dc, s->x.ticks.labels.front()).cx / 2;
        const int lastHalf = Measure(dc, s->x.ticks.labels.back()).cx / 2;
        const int firstOver =
            firstHalf - T - GRAPH_ToInt(PW2 * (s->x.ticks.values.front() - r.xMin) / xr + 0.5);
        if (firstOver > yNumWidth) yNumWidth = firstOver;
        rightOverhang = lastHalf - GRAPH_ToInt(PW2 * (r.xMax - s->x.ticks.values.back()) / xr + 0.5);
    }

    // 13. The plot rectangle.
    RECT& p = s->plot;
    p.left = s->left + mx + s->legendLeft + s->y.labelBox.cx + yNumWidth + T;
    p.top = s->top + my + titleHeight + T;
    p.right = s->width - mx - s->legendRight - std::max(rightOverhang, T);
    p.bottom = p.top + PH - 2 * T;
    s->yNumWidth = yNumWidth;
    if (p.left >= p.right || p.top >= p.bottom) return VSL_ERROR_WINDOW_TOO_SMALL;

    // 14. A legend inside the plot area takes its corner now.
    if (legendShown && legend.entries > 0 && (s->legendPos < 0 || s->legendPos == 3)) {
        legend = MeasureLegend(dc, s);
        PlaceInsideLegend(dc, s, legend);
    }
    return 0;
}

// ---- Data extent, autoscale, ranges ------------------------------------------------------------------------------

namespace {

struct Extent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    void Add(double lo, double hi) {
        if (lo < min) min = lo;
        if (hi > max) max = hi;
    }
    // v * scale + offset of an array's extremes, whichever end is lower.
    void AddScaled(double lo, double hi, double scale, double offset) {
        if (!(lo <= hi)) return;
        const double a = lo * scale + offset, b = hi * scale + offset;
        Add(std::min(a, b), std::max(a, b));
    }
};

// Indexes of the points that a range in data units shows, with one point
// more on each side (points in ascending x assumed).
bool VisibleSpan(const GraphPoints& pts, const ScaleOffset& scale, double xMin, double xMax, uint32_t* i0,
                 uint32_t* i1) {
    const uint32_t n = pts.count;
    if (!pts.x) {
        *i0 = *i1 = 0;
        return true;
    }
    double lo = xMin, hi = xMax;
    if (scale.xScale != 0) {
        lo = (xMin - scale.xOffset) / scale.xScale;
        hi = (xMax - scale.xOffset) / scale.xScale;
        if (scale.xScale < 0) std::swap(lo, hi);
    } else if (!(scale.xOffset >= xMin && scale.xOffset <= xMax)) {
        return false;
    } else {
        lo = -std::numeric_limits<double>::infinity();
        hi = std::numeric_limits<double>::infinity();
    }
    const double* first = std::lower_bound(pts.x, pts.x + n, lo);
    const double* last = std::upper_bound(pts.x, pts.x + n, hi);
    uint32_t a = static_cast<uint32_t>(first - pts.x), b = static_cast<uint32_t>(last - pts.x);
    if (a > 0) --a;
    if (b >= n) b = n - 1;
    if (b < a) return false;
    *i0 = a;
    *i1 = b;
    return true;
}

}  // namespace

int GRAPH_DataRange(const GraphState* s, int axis, double* min, double* max) {
    if (!s || !min || !max) return ERROR_INVALID_HANDLE;
    if (axis != VSLG_AXIS_X && axis != VSLG_AXIS_Y) return ERROR_BAD_ARGUMENTS;
    Extent e;
    auto points = [&](const GraphPoints& pts, const ScaleOffset& sc) {
        if (!pts.Has()) return;
        double lo, hi;
        if (axis == VSLG_AXIS_X) {
            GRAPH_MinMax(pts.count, pts.x, &lo, &hi);
            e.AddScaled(lo, hi, sc.xScale, sc.xOffset);
            return;
        }
        uint32_t i0, i1;
        if (!VisibleSpan(pts, sc, s->x.min, s->x.max, &i0, &i1)) return;
        GRAPH_MinMax(i1 - i0 + 1, pts.y + i0, &lo, &hi);
        e.AddScaled(lo, hi, sc.yScale, sc.yOffset);
    };
    for (const auto& p : s->plots)
        if (p->visible) points(p->points, p->scale);
    for (const auto& a : s->areas)
        if (a->visible) points(a->points, a->scale);
    if (axis == VSLG_AXIS_X)
        for (const auto& k : s->marks)
            if (k->visible && !std::isnan(k->position)) e.Add(k->position, k->position);
    double lo = e.min, hi = e.max;
    if (!(lo <= hi)) lo = hi = 0;  // nothing counted
    if (std::isinf(lo)) lo = lo < 0 ? -1e307 : 1e307;
    if (std::isinf(hi)) hi = hi < 0 ? -1e307 : 1e307;
    if (lo >= hi) {
        lo -= 0.1;
        hi += 0.1;
    }
    *min = lo;
    *max = hi;
    return 0;
}

int GRAPH_AutoScale(GraphState* s, uint32_t axes, uint32_t xMargin, uint32_t yMargin) {
    if (!s) return ERROR_INVALID_HANDLE;
    for (int axis : {VSLG_AXIS_X, VSLG_AXIS_Y}) {
        if (!(axes & axis)) continue;
        GraphAxis& a = axis == VSLG_AXIS_X ? s->x : s->y;
        double min, max;
        GRAPH_DataRange(s, axis, &min, &max);
        const double d = (axis == VSLG_AXIS_X ? xMargin : yMargin) / 1000.0 * (max - min);
        double lo = min - d, hi = max + d;
        if (std::fabs(hi - lo) <= kEpsilon) {
            const double widen = std::fabs(hi) / 100;
            lo -= widen;
            hi += widen;
        }
        // About half a pixel: a new range that differs by less keeps the old
        // one, so autoscaling unchanged data twice redraws nothing.
        const int pixels = axis == VSLG_AXIS_X ? s->width : s->height;
        const double g = pixels > 0 ? (a.max - a.min) * 0.5 / (0.8 * pixels) : 0.0;
        if (std::fabs(lo - a.min) > g || std::fabs(hi - a.max) > g || std::isnan(a.min) || std::isnan(a.max)) {
            a.min = lo;
            a.max = hi;
            s->update |= VSLGU_ALL;
        }
    }
    return 0;
}

int GRAPH_SetRange(GraphState* s, uint32_t flags, double a, double b) {
    if (!s) return ERROR_INVALID_HANDLE;
    GraphAxis& axis = (flags & 0x1) ? s->x : s->y;
    if (!(flags & 0x3)) return ERROR_BAD_ARGUMENTS;
    bool changed = false;
    if ((flags & 0x10) && axis.min != a) {
        axis.min = a;
        changed = true;
    }
    if ((flags & 0x20) && axis.max != b) {
        axis.max = b;
        changed = true;
    }
    if (changed) s->update |= VSLGU_ALL;
    return 0;
}
