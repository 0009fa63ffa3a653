// Drawing helpers of every class: fonts from font descriptions, styled lines
// whose dots and dashes scale with the device, markers, text boxes, colours
// and value comparison.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <utility>
#include <vector>

#include "vistrel_dll/src/vsl_internal.h"

namespace {

// The pen record VSL_LineTo reads; one for the library, so the line
// helpers run on the thread that owns the windows only.
LOGPEN g_scratchPen;

int Sign(long v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Half extents of a marker: trunc(size / 2) in 96-dpi units, scaled to the
// device, at least 2 pixels each way.
void HalfExtents(HDC dc, double size, int* hx, int* hy) {
    const int half = static_cast<int>(size * 0.5);
    *hx = std::max(2, MulDiv(GetDeviceCaps(dc, LOGPIXELSX), half, 96));
    *hy = std::max(2, MulDiv(GetDeviceCaps(dc, LOGPIXELSY), half, 96));
}

void Segment(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

void Plus(HDC dc, int x, int y, int hx, int hy) {
    Segment(dc, x, y - hy, x, y + hy);
    Segment(dc, x - hx, y, x + hx, y);
}

void Cross(HDC dc, int x, int y, int hx, int hy) {
    Segment(dc, x - hx, y - hy, x + hx, y + hy);
    Segment(dc, x + hx, y - hy, x - hx, y + hy);
}

void Star(HDC dc, int x, int y, double size) {
    int hx, hy;
    HalfExtents(dc, size, &hx, &hy);
    Plus(dc, x, y, hx, hy);
    // The diagonals of the star are shorter, so its tips lie on a circle.
    const int half = static_cast<int>(size * 0.5 * 0.707);
    const int dx = std::max(2, MulDiv(GetDeviceCaps(dc, LOGPIXELSX), half, 96));
    const int dy = std::max(2, MulDiv(GetDeviceCaps(dc, LOGPIXELSY), half, 96));
    Cross(dc, x, y, dx, dy);
}

int HBar(HDC dc, int x, int y, double size) {
    const int half = static_cast<int>(size * 0.5);
    const int hx = std::max(2, MulDiv(GetDeviceCaps(dc, LOGPIXELSX), half, 96));
    Segment(dc, x - hx, y, x + hx, y);
    return 1;
}

int VBar(HDC dc, int x, int y, double size) {
    const int half = static_cast<int>(size * 0.5);
    const int hy = std::max(2, MulDiv(GetDeviceCaps(dc, LOGPIXELSY), half, 96));
    Segment(dc, x, y - hy, x, y + hy);
    return 1;
}

int Circle(HDC dc, int x, int y, double size) {
    int hx, hy;
    HalfExtents(dc, size, &hx, &hy);
    return Ellipse(dc, x - hx, y - hy, x + hx, y + hy);
}

int Pixel(HDC dc, int x, int y) {
    LOGPEN pen{};
    if (GetObjectW(GetCurrentObject(dc, OBJ_PEN), sizeof pen, &pen) == 0) return 0;
    return SetPixelV(dc, x, y, pen.lopnColor);
}

// An allocator that leaves the elements a resize adds unset: the dots of
// a grid line are written into place right after.
template <class T>
struct Unset : std::allocator<T> {
    using value_type = T;
    Unset() = default;
    template <class U>
    Unset(const Unset<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T, class U>
bool operator==(const Unset<T>&, const Unset<U>&) {
    return true;
}
using Points = std::vector<POINT, Unset<POINT>>;

// Counters of the styled-line walk.
struct Walk {
    HDC dc;
    int step;
    int ux, uy;
    long count;
    // Dots gathered for one PolyPolyline (two points each), or null: each
    // dot drawn at once.
    Points* dots;
};

void CALLBACK DotPoint(int x, int y, LPARAM data) {
    auto* w = reinterpret_cast<Walk*>(data);
    if (w->count % w->step == 0) {
        if (w->dots) {
            w->dots->push_back(POINT{x, y});
            w->dots->push_back(POINT{x + w->ux, y + w->uy});
        } else {
            MoveToEx(w->dc, x, y, nullptr);
            LineTo(w->dc, x + w->ux, y + w->uy);
        }
    }
    ++w->count;
}

// Whether the lines of a thin pen may go to the DC together: the dots of
// a line as one PolyPolyline, a solid run as one PolylineTo. On a picture
// that sets the same pixels as a move and a line each; printers, metafiles
// and wide pens get the single strokes as before.
bool DotsAtOnce(HDC dc, const LOGPEN& pen) {
    return pen.lopnWidth.x <= 1 && GetDeviceCaps(dc, TECHNOLOGY) == DT_RASDISPLAY &&
           GetObjectType(dc) != OBJ_ENHMETADC;
}

// The dots of a dotted line from `from` to (x, y) with the pen, its dots
// and dashes grown by grow: into dots (two points each) when given, else
// each stroked at once on dc.
void Dots(HDC dc, const LOGPEN& pen, int grow, POINT from, int x, int y, Points* dots) {
    Walk w{dc, std::max(2, static_cast<int>(pen.lopnWidth.x) + grow), 0, 0, 0, dots};
    const long dx = static_cast<long>(x) - from.x, dy = static_cast<long>(y) - from.y;
    const long q = (dx * dx + dy * dy) >> 2;
    w.ux = dx * dx > q ? Sign(dx) : 0;
    w.uy = dy * dy > q ? Sign(dy) : 0;
    if (dx == 0 && dy == 0) w.ux = 1;
    if (dots && (dx == 0) != (dy == 0)) {
        // A grid line: the walk's points are the pixels along the axis,
        // so its dots are every step-th of them, without visiting each.
        const long n = std::max(std::labs(dx), std::labs(dy));
        const int sx = Sign(dx), sy = Sign(dy);
        const size_t first = dots->size();
        dots->resize(first + static_cast<size_t>(2 * ((n + w.step - 1) / w.step)));
        POINT* out = dots->data() + first;
        for (long i = 0; i < n; i += w.step) {
            const int px = from.x + static_cast<int>(sx * i), py = from.y + static_cast<int>(sy * i);
            *out++ = POINT{px, py};
            *out++ = POINT{px + w.ux, py + w.uy};
        }
    } else {
        LineDDA(from.x, from.y, x, y, DotPoint, reinterpret_cast<LPARAM>(&w));
    }
}

// Strokes gathered dots, one PolyPolyline of two-point lines.
void DrawDots(HDC dc, const Points& dots) {
    if (dots.empty()) return;
    static std::vector<DWORD> twos;  // one thread draws (see g_scratchPen); all 2, only ever grown
    const size_t lines = dots.size() / 2;
    if (twos.size() < lines) twos.resize(lines, 2);
    PolyPolyline(dc, dots.data(), twos.data(), static_cast<DWORD>(lines));
}

// The selected pen into g_scratchPen and the current position, as
// VSL_LineTo asks them; false when either cannot be had.
bool ReadLine(HDC dc, POINT* from) {
    return GetCurrentPositionEx(dc, from) &&
           GetObjectW(GetCurrentObject(dc, OBJ_PEN), sizeof g_scratchPen, &g_scratchPen) != 0;
}

bool Dotted(const LOGPEN& pen) { return ((pen.lopnStyle & PS_STYLE_MASK) & 0x2) != 0; }
bool Dashed(const LOGPEN& pen) { return ((pen.lopnStyle & PS_STYLE_MASK) & 0x1) != 0; }

void CALLBACK DashPoint(int x, int y, LPARAM data) {
    auto* w = reinterpret_cast<Walk*>(data);
    if (w->count % w->step == 0) {
        if ((w->count / w->step) % 2 == 0)
            MoveToEx(w->dc, x, y, nullptr);
        else
            LineTo(w->dc, x, y);
    }
    ++w->count;
}

}  // namespace

// ---- Fonts -------------------------------------------------------------------------------------

void VSL_FontSpecToLogFont(HDC dc, const FontSpec* spec, LOGFONTW* lf) {
    *lf = LOGFONTW{};
    lf->lfHeight = dc ? MulDiv(spec->height, GetDeviceCaps(dc, LOGPIXELSY), 96) : spec->height;
    lf->lfEscapement = spec->angle;
    lf->lfOrientation = spec->angle;
    lf->lfWeight = static_cast<LONG>(spec->weight & 0xFFFF);
    lf->lfItalic = (spec->weight & VSLF_ITALIC) ? 1 : 0;
    lf->lfUnderline = (spec->weight & VSLF_UNDERLINE) ? 1 : 0;
    lf->lfStrikeOut = (spec->weight & VSLF_STRIKEOUT) ? 1 : 0;
    lf->lfCharSet = DEFAULT_CHARSET;
    for (int i = 0; i < LF_FACESIZE - 1 && spec->face[i]; ++i) lf->lfFaceName[i] = spec->face[i];
}

FontSpec VSL_Font(int height, uint32_t weight, int angle) {
    FontSpec f{};
    f.height = height;
    f.weight = weight;
    f.angle = angle;
    wcscpy(f.face, L"Arial");
    return f;
}

VSL_EXPORT HFONT VSL_MakeScaledFont(HDC dc, const FontSpec* spec, LOGFONTW* out) {
    if (!spec) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LOGFONTW lf;
    VSL_FontSpecToLogFont(dc, spec, &lf);
    if (out) *out = lf;
    return CreateFontIndirectW(&lf);
}

VSL_EXPORT HFONT VSL_MakeFont(HDC, const FontSpec* spec, LOGFONTW* out) {
    return VSL_MakeScaledFont(nullptr, spec, out);
}

// ---- Lines and text alignment ---------------------------------------------------------------

VSL_EXPORT int VSL_LineTo(HDC dc, int x, int y) {
    POINT from;
    if (!ReadLine(dc, &from)) return 0;
    const int grow = GetDeviceCaps(dc, LOGPIXELSX) / 96;
    if (Dotted(g_scratchPen)) {
        // Dotted: one dot of the pen's width every step pixels, each a
        // one-pixel stroke in the line's main direction.
        static Points dots;  // one thread draws (see g_scratchPen)
        dots.clear();
        Dots(dc, g_scratchPen, grow, from, x, y, DotsAtOnce(dc, g_scratchPen) ? &dots : nullptr);
        DrawDots(dc, dots);
        MoveToEx(dc, x, y, nullptr);
        return 1;
    }
    if (Dashed(g_scratchPen)) {
        // Dashed: dashes and gaps of step pixels, starting with a dash; the
        // piece after the last boundary is always drawn.
        Walk w{dc, std::max(3, static_cast<int>(g_scratchPen.lopnWidth.x) + grow), 0, 0, 0, nullptr};
        if ((x == from.x) != (y == from.y)) {
            // Along an axis the walk's points are the pixels in a row: the
            // boundaries are every step-th of them, without visiting each.
            const long n = std::max(std::labs(static_cast<long>(x) - from.x), std::labs(static_cast<long>(y) - from.y));
            const int sx = Sign(static_cast<long>(x) - from.x), sy = Sign(static_cast<long>(y) - from.y);
            for (long i = 0, k = 0; i < n; i += w.step, ++k) {
                const int px = from.x + static_cast<int>(sx * i), py = from.y + static_cast<int>(sy * i);
                if (k % 2 == 0)
                    MoveToEx(dc, px, py, nullptr);
                else
                    LineTo(dc, px, py);
            }
        } else {
            LineDDA(from.x, from.y, x, y, DashPoint, reinterpret_cast<LPARAM>(&w));
        }
        LineTo(dc, x, y);
        return 1;
    }
    return LineTo(dc, x, y);
}

VslLineProc VSL_LineProc(HDC dc) {
    POINT from;
    if (ReadLine(dc, &from) && !Dotted(g_scratchPen) && !Dashed(g_scratchPen)) return LineTo;
    return VSL_LineTo;
}

bool VSL_ThinSolidLines(HDC dc) {
    POINT from;
    // Only a solid pen: the GDI styles VSL_LineTo leaves to LineTo start
    // afresh at every line, and would run on along a polyline.
    return ReadLine(dc, &from) && (g_scratchPen.lopnStyle & PS_STYLE_MASK) == PS_SOLID && DotsAtOnce(dc, g_scratchPen);
}

int VSL_Polyline(HDC dc, const POINT* points, size_t count) {
    if (count == 0) return 1;
    MoveToEx(dc, points[0].x, points[0].y, nullptr);
    if (count == 1) return 1;
    if (count - 1 <= std::numeric_limits<DWORD>::max() && VSL_ThinSolidLines(dc))
        return PolylineTo(dc, points + 1, static_cast<DWORD>(count - 1));
    const VslLineProc line = VSL_LineProc(dc);
    int ok = 1;
    for (size_t i = 1; i < count; ++i) ok &= line(dc, points[i].x, points[i].y) != 0;
    return ok;
}

int VSL_Segments(HDC dc, const POINT* ends, size_t count) {
    if (count == 0) return 1;
    POINT from;
    if (!ReadLine(dc, &from) || !Dotted(g_scratchPen) || !DotsAtOnce(dc, g_scratchPen)) {
        int ok = 1;
        for (size_t i = 0; i < count; ++i) {
            MoveToEx(dc, ends[2 * i].x, ends[2 * i].y, nullptr);
            ok &= VSL_LineTo(dc, ends[2 * i + 1].x, ends[2 * i + 1].y) != 0;
        }
        return ok;
    }
    // Every segment's dots in one PolyPolyline: a line of its own each, as
    // VSL_LineTo sends them, so the pixels are the same.
    const int grow = GetDeviceCaps(dc, LOGPIXELSX) / 96;
    static Points dots;  // one thread draws (see g_scratchPen)
    dots.clear();
    for (size_t i = 0; i < count; ++i)
        Dots(dc, g_scratchPen, grow, ends[2 * i], ends[2 * i + 1].x, ends[2 * i + 1].y, &dots);
    DrawDots(dc, dots);
    MoveToEx(dc, ends[2 * count - 1].x, ends[2 * count - 1].y, nullptr);
    return 1;
}

VSL_EXPORT UINT VSL_SetTextAlign(HDC dc, int code) {
    UINT flags;
    switch (code) {
        case 1: flags = TA_BASELINE | TA_CENTER; break;
        case 2: flags = TA_BASELINE | TA_RIGHT; break;
        case 3: flags = TA_BOTTOM | TA_LEFT; break;
        case 4: flags = TA_BOTTOM | TA_CENTER; break;
        case 5: flags = TA_BOTTOM | TA_RIGHT; break;
        case 6:
        case 9: flags = TA_TOP | TA_LEFT; break;
        case 7:
        case 10: flags = TA_TOP | TA_CENTER; break;
        case 8:
        case 11: flags = TA_TOP | TA_RIGHT; break;
        default: flags = TA_BASELINE | TA_LEFT; break;
    }
    return SetTextAlign(dc, flags);
}

// ---- Markers --------------------------------------------------------------------------------------

int VSL_DrawMarker(HDC dc, int x, int y, double size, int type) {
    if (type == VSLMK_NONE) return 1;
    if (!dc) return 0;
    int hx, hy;
    switch (type) {
        case VSLMK_SQUARE:
        case VSLMK_FSQUARE: {
            HalfExtents(dc, size, &hx, &hy);
            RECT box{x - hx, y - hy, x + hx, y + hy};
            FillRect(dc, &box, static_cast<HBRUSH>(GetCurrentObject(dc, OBJ_BRUSH)));
            return Rectangle(dc, box.left, box.top, box.right, box.bottom);
        }
        case VSLMK_PLUS:
            HalfExtents(dc, size, &hx, &hy);
            Plus(dc, x, y, hx, hy);
            return 1;
        case VSLMK_CROSS:
            HalfExtents(dc, size, &hx, &hy);
            Cross(dc, x, y, hx, hy);
            return 1;
        case VSLMK_STAR: Star(dc, x, y, size); return 1;
        case VSLMK_PIXEL: return Pixel(dc, x, y);
        case VSLMK_HBAR: return HBar(dc, x, y, size);
        case VSLMK_VBAR: return VBar(dc, x, y, size);
        default: return Circle(dc, x, y, size);  // 1, 2 and anything above 10
    }
}

int VSL_DrawMarkers(HDC dc, const POINT* at, size_t count, double size, int type) {
    if (type == VSLMK_NONE || count == 0) return 1;
    if (!dc || !at) return 0;
    const bool round = type == VSLMK_CIRCLE || type == VSLMK_FCIRCLE || type > VSLMK_VBAR || type < VSLMK_NONE;
    if (!round || count == 1) {
        int result = 1;
        for (size_t i = 0; i < count; ++i) result = VSL_DrawMarker(dc, at[i].x, at[i].y, size, type);
        return result;
    }
    // Each marker opening a painter of its own cost more than its pixels.
    int hx, hy;
    HalfExtents(dc, size, &hx, &hy);
    static std::vector<RECT> boxes;  // one thread draws (see g_scratchPen)
    boxes.resize(count);
    for (size_t i = 0; i < count; ++i) boxes[i] = RECT{at[i].x - hx, at[i].y - hy, at[i].x + hx, at[i].y + hy};
    int result = 1;
    constexpr size_t kBatch = 1 << 20;  // PLT_Ellipses counts in int
    for (size_t i = 0; i < count; i += kBatch)
        result = PLT_Ellipses(dc, boxes.data() + i, static_cast<int>(std::min(kBatch, count - i)));
    return result;
}

int VSL_DrawMarkerSet(HDC dc, int x, int y, double size, uint32_t bits) {
    if (!dc) return 1;
    if (bits & VSLMS_HBAR) HBar(dc, x, y, size);
    if (bits & VSLMS_VBAR) VBar(dc, x, y, size);
    if (bits & VSLMS_CIRCLE) Circle(dc, x, y, size);
    if (bits & VSLMS_CROSS) {
        int hx, hy;
        HalfExtents(dc, size, &hx, &hy);
        Cross(dc, x, y, hx, hy);
    }
    if (bits & VSLMS_STAR) Star(dc, x, y, size);
    if ((bits & VSLMS_HBAR) && (bits & VSLMS_STAR)) Pixel(dc, x, y);
    return 1;
}

// ---- Text --------------------------------------------------------------------------------------------

int VSL_GetTextBox(HDC dc, LPCWSTR text, TextBox* box) {
    if (!dc || !text || !box) return ERROR_INVALID_HANDLE;
    LOGFONTW lf{};
    if (GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof lf, &lf) == 0) return ERROR_INVALID_HANDLE;
    const int a = ((lf.lfOrientation % 3600) + 3600) % 3600;
    SIZE sz{};
    if (!GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &sz)) return static_cast<int>(GetLastError());
    const double W = sz.cx, H = sz.cy;
    if (a == 0) {
        *box = TextBox{sz.cx, sz.cy, 0, 0};
        return 0;
    }
    const double t = a * 0.017453292519943295 / 10, c = std::cos(t), s = std::sin(t);
    auto I = [](double v) { return static_cast<int32_t>(v); };
    if (a <= 900)
        *box = TextBox{I(s * H + c * W), I(c * H + s * W), 0, I(s * W)};
    else if (a <= 1800) {
        const int32_t cy = I(s * W - c * H);
        *box = TextBox{I(s * H - c * W), cy, I(-c * W), cy};
    } else if (a <= 2700) {
        const int32_t cx = I(-s * H - c * W);
        *box = TextBox{cx, I(-s * W - c * H), cx, I(-c * H)};
    } else
        *box = TextBox{I(c * W - s * H), I(c * H - s * W), I(-s * H), 0};
    return 0;
}

int VSL_GetCharCellWidth(HDC dc, int n) {
    ABCFLOAT abc{};
    if (!GetCharABCWidthsFloatW(dc, L'M', L'M', &abc)) return 0;
    return static_cast<int>((abc.abcfA + abc.abcfB + abc.abcfC) * n);
}

int VSL_ClipToRect(HDC dc, const RECT* rect, int mode) {
    if (!rect) {
        SelectClipRgn(dc, nullptr);
        return 1;
    }
    HRGN rgn = CreateRectRgnIndirect(rect);
    if (!rgn) return 0;
    const int r = ExtSelectClipRgn(dc, rgn, mode);
    DeleteObject(rgn);
    return r == ERROR ? 0 : 1;
}

// ---- Colours -----------------------------------------------------------------------------------------

COLORREF VSL_DisabledColor(COLORREF color, BOOL disabled) {
    if (!disabled) return color;
    return RGB(GetRValue(color) / 2 + 0x76, GetGValue(color) / 2 + 0x76, GetBValue(color) / 2 + 0x76);
}

COLORREF VSL_DisabledTextColor(COLORREF color, BOOL disabled) { return disabled ? 0x92A1A1 : color; }

COLORREF VSL_InvertColor(COLORREF color) {
    return RGB(255 - GetRValue(color), 255 - GetGValue(color), 255 - GetBValue(color));
}

COLORREF VSL_AverageColor(COLORREF a, COLORREF b) {
    COLORREF out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) >> 1) << shift;
    return out;
}

int VSL_Luminance(COLORREF color) {
    return static_cast<int>(0.30 * GetRValue(color) + 0.59 * GetGValue(color) + 0.11 * GetBValue(color));
}

// ---- Values, points, transforms ---------------------------------------------------------------------

int VSL_CompareValues(int type, const TableValue* a, const TableValue* b) {
    if (!a || !b) return 0;
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (type) {
        case 2:
        case 3:
        case 4: return order(a->v.u, b->v.u);
        case 5:
            if (std::isnan(a->v.d) || std::isnan(b->v.d)) return 0;
            return order(a->v.d, b->v.d);
        case 10:
        case 12: {
            if (!a->data || !b->data) return 0;
            const int r = wcscasecmp(static_cast<const wchar_t*>(a->data), static_cast<const wchar_t*>(b->data));
            return order(r, 0);
        }
        case 11: {
            if (!a->data || !b->data) return 0;
            if (a->v.u != b->v.u) return order(a->v.u, b->v.u);
            return order(std::memcmp(a->data, b->data, a->v.u), 0);
        }
        default: return order(a->v.i, b->v.i);
    }
}

int VSL_ScreenPointToClient(HWND hwnd, LPARAM packed, int* x, int* y) {
    POINT pt{static_cast<SHORT>(LOWORD(packed)), static_cast<SHORT>(HIWORD(packed))};
    if (!ScreenToClient(hwnd, &pt)) return 0;
    if (x) *x = pt.x;
    if (y) *y = pt.y;
    return 1;
}

ScaleOffset* VSL_ComposeScaleOffset(ScaleOffset* out, const ScaleOffset* inner, const ScaleOffset* outer) {
    const ScaleOffset in = inner ? *inner : ScaleOffset{1.0, 0.0, 1.0, 0.0};
    if (!outer) {
        *out = in;
        return out;
    }
    *out = ScaleOffset{in.xScale * outer->xScale, in.xOffset * outer->xScale + outer->xOffset,
                       in.yScale * outer->yScale, in.yOffset * outer->yScale + outer->yOffset};
    return out;
}
