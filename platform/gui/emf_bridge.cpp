// See emf_bridge.h: libEMF's headers are seen here and nowhere else.
#include "platform/gui/emf_bridge.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <libEMF/emf.h>
// Its headers define min and max as macros.
#undef min
#undef max

#include "platform/core/shared_object.h"

namespace plt_emf_bridge {
namespace {

// libEMF is mapped when the first metafile is made: most starts make none.
// Its functions are reached by their C names through this table, never
// linked, so they cannot meet our GDI functions of the same names.
#define VELTAR_EMF_CALLS(X)                                                                                        \
    X(CreateEnhMetaFileWithFILEW) X(CloseEnhMetaFileWithFILE) X(DeleteEnhMetaFile) X(GetDeviceCaps) X(CreatePen)  \
    X(CreateBrushIndirect) X(CreateFontIndirectW) X(GetStockObject) X(SelectObject) X(DeleteObject) X(MoveToEx)   \
    X(LineTo) X(Polyline) X(Polygon) X(PolyBezier) X(PolyBezierTo) X(Rectangle) X(Ellipse) X(BeginPath)          \
    X(EndPath) X(CloseFigure) X(StrokeAndFillPath) X(SetPixel) X(SetTextColor) X(SetBkColor) X(SetBkMode)         \
    X(SetTextAlign) X(SetPolyFillMode) X(ExtTextOutW) X(StretchDIBits)

struct EmfLib {
#define VELTAR_EMF_FIELD(name) decltype(&::name) name;
    VELTAR_EMF_CALLS(VELTAR_EMF_FIELD)
#undef VELTAR_EMF_FIELD
};

const EmfLib* Emf() {
    static const EmfLib* const lib = []() -> const EmfLib* {
        void* so = PLT_OpenSharedObject(VELTAR_EMF_SONAME);
        if (!so) return nullptr;
        static EmfLib l;
        bool all = true;
#define VELTAR_EMF_BIND(name) all = all && PLT_BindSymbol(so, #name, l.name);
        VELTAR_EMF_CALLS(VELTAR_EMF_BIND)
#undef VELTAR_EMF_BIND
        return all ? &l : nullptr;
    }();
    return lib;
}

// Every call but Begin's comes with a DC or an object that Begin's library made.
const EmfLib& E() { return *Emf(); }

// libEMF reports a write of its file that failed (a full disk) by throwing
// from its close, and memory it could not get from any call. No exception
// may leave the bridge: its callers draw and save inside window procedures.
// A DC one of whose records was lost is remembered, so that its End fails
// too: a picture with a record missing is no picture.
std::mutex g_lostLock;
std::set<Handle> g_lost;

void MarkLost(Handle dc) {
    if (!dc) return;
    std::lock_guard<std::mutex> lock(g_lostLock);
    g_lost.insert(dc);
}

bool TakeLost(Handle dc) {
    std::lock_guard<std::mutex> lock(g_lostLock);
    return g_lost.erase(dc) != 0;
}

// The call's result, or fallback when the library threw; errno stays as the
// failure left it, for the caller to tell a full disk from other faults.
template <typename Result, typename Call>
Result Guarded(Handle dc, Result fallback, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        const int err = errno;
        MarkLost(dc);
        errno = err;
        return fallback;
    }
}

template <typename Call>
void Guarded(Handle dc, Call&& call) noexcept {
    Guarded(dc, 0, [&] {
        call();
        return 0;
    });
}

HDC AsDc(Handle h) { return (HDC)(uintptr_t)h; }
HGDIOBJ AsObj(Handle h) { return (HGDIOBJ)(uintptr_t)h; }
Handle Of(HGDIOBJ o) { return (Handle)(uintptr_t)o; }

// libEMF's WCHAR is 16-bit; its strings end with a 0 unit.
std::vector<WCHAR> Units(const std::u16string& s) {
    std::vector<WCHAR> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

std::vector<POINT> Points(const int32_t* xy, int count) {
    std::vector<POINT> pts(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) {
        pts[i].x = xy[2 * i];
        pts[i].y = xy[2 * i + 1];
    }
    return pts;
}

void RoundPath(Handle dc, int l, int t, int r, int b, int w, int h) {
    // Quarter ellipses as cubic Béziers (control distance 0.5523 of the radius).
    double rx = w / 2.0, ry = h / 2.0, k = 0.5523;
    auto P = [](double x, double y) { return POINT{(LONG)(x < 0 ? x - 0.5 : x + 0.5), (LONG)(y < 0 ? y - 0.5 : y + 0.5)}; };
    HDC d = AsDc(dc);
    E().BeginPath(d);
    E().MoveToEx(d, (int)(l + rx), t, nullptr);
    E().LineTo(d, (int)(r - rx), t);
    POINT c1[3] = {P(r - rx + k * rx, t), P(r, t + ry - k * ry), P(r, t + ry)};
    E().PolyBezierTo(d, c1, 3);
    E().LineTo(d, r, (int)(b - ry));
    POINT c2[3] = {P(r, b - ry + k * ry), P(r - rx + k * rx, b), P(r - rx, b)};
    E().PolyBezierTo(d, c2, 3);
    E().LineTo(d, (int)(l + rx), b);
    POINT c3[3] = {P(l + rx - k * rx, b), P(l, b - ry + k * ry), P(l, b - ry)};
    E().PolyBezierTo(d, c3, 3);
    E().LineTo(d, l, (int)(t + ry));
    POINT c4[3] = {P(l, t + ry - k * ry), P(l + rx - k * rx, t), P(l + rx, t)};
    E().PolyBezierTo(d, c4, 3);
    E().CloseFigure(d);
    E().EndPath(d);
    E().StrokeAndFillPath(d);
}

// left, top, right, bottom; an empty rectangle for none.
RECT RectOf(const int32_t* ltrb) {
    RECT r{};
    if (ltrb) {
        r.left = ltrb[0];
        r.top = ltrb[1];
        r.right = ltrb[2];
        r.bottom = ltrb[3];
    }
    return r;
}

void TextRecord(Handle dc, int x, int y, unsigned options, const int32_t* rect, const std::u16string& text) {
    RECT r = RectOf(rect);
    auto units = Units(text);
    E().ExtTextOutW(AsDc(dc), x, y, options, rect ? &r : nullptr, units.data(), (UINT)text.size(), nullptr);
}

void PictureRecord(Handle dc, int x, int y, int w, int h, const void* bgrx, int pw, int ph) {
    // Bottom-up rows: the row order every metafile reader understands.
    std::vector<unsigned char> rows((size_t)pw * ph * 4);
    for (int row = 0; row < ph; ++row)
        memcpy(&rows[(size_t)(ph - 1 - row) * pw * 4], (const unsigned char*)bgrx + (size_t)row * pw * 4, (size_t)pw * 4);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = pw;
    bi.bmiHeader.biHeight = ph;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = (DWORD)(pw * ph * 4);
    E().StretchDIBits(AsDc(dc), x, y, w, h, 0, 0, pw, ph, rows.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace

Handle Begin(FILE* file, const int32_t* frame, const std::u16string& description) {
    RECT r = RectOf(frame);
    // The description already carries its inner and final 0 units.
    std::vector<WCHAR> desc(description.begin(), description.end());
    desc.push_back(0);
    const EmfLib* emf = Emf();
    if (!emf) return 0;
    return Guarded(0, Handle(0), [&] {
        HDC dc = emf->CreateEnhMetaFileWithFILEW(0, file, frame ? &r : nullptr,
                                                 description.empty() ? nullptr : desc.data());
        return (Handle)(uintptr_t)dc;
    });
}

bool End(Handle dc) {
    const bool closed = Guarded(dc, false, [&] {
        HENHMETAFILE mf = E().CloseEnhMetaFileWithFILE(AsDc(dc));
        if (!mf) return false;
        E().DeleteEnhMetaFile(mf);
        return true;
    });
    const int err = errno;
    const bool lost = TakeLost(dc);
    errno = err;
    return closed && !lost;
}

int DeviceCaps(Handle dc, int index) {
    return Guarded(dc, 0, [&] { return E().GetDeviceCaps(AsDc(dc), index); });
}

Handle CreatePen(int style, int width, uint32_t color) {
    return Emf() ? Guarded(0, Handle(0), [&] { return Of(E().CreatePen(style, width, color)); }) : 0;
}

Handle CreateBrush(unsigned style, uint32_t color, unsigned hatch) {
    if (!Emf()) return 0;
    LOGBRUSH lb{};
    lb.lbStyle = style;
    lb.lbColor = color;
    lb.lbHatch = hatch;
    return Guarded(0, Handle(0), [&] { return Of(E().CreateBrushIndirect(&lb)); });
}

Handle MakeFont(const FontSpec& s) {
    if (!Emf()) return 0;
    LOGFONTW lf{};
    lf.lfHeight = s.height;
    lf.lfWidth = s.width;
    lf.lfEscapement = s.escapement;
    lf.lfOrientation = s.orientation;
    lf.lfWeight = s.weight;
    lf.lfItalic = s.italic;
    lf.lfUnderline = s.underline;
    lf.lfStrikeOut = s.strikeOut;
    lf.lfCharSet = s.charSet;
    lf.lfOutPrecision = s.outPrecision;
    lf.lfClipPrecision = s.clipPrecision;
    lf.lfQuality = s.quality;
    lf.lfPitchAndFamily = s.pitchAndFamily;
    size_t n = s.face.size() < LF_FACESIZE - 1 ? s.face.size() : LF_FACESIZE - 1;
    for (size_t i = 0; i < n; ++i) lf.lfFaceName[i] = s.face[i];
    return Guarded(0, Handle(0), [&] { return Of(E().CreateFontIndirectW(&lf)); });
}

Handle Stock(int index) { return Emf() ? Guarded(0, Handle(0), [&] { return Of(E().GetStockObject(index)); }) : 0; }
Handle Select(Handle dc, Handle object) {
    return Guarded(dc, Handle(0), [&] { return Of(E().SelectObject(AsDc(dc), AsObj(object))); });
}
void Delete(Handle object) {
    if (Emf()) Guarded(0, [&] { E().DeleteObject(AsObj(object)); });
}

void MoveTo(Handle dc, int x, int y) {
    Guarded(dc, [&] { E().MoveToEx(AsDc(dc), x, y, nullptr); });
}
void LineTo(Handle dc, int x, int y) {
    Guarded(dc, [&] { E().LineTo(AsDc(dc), x, y); });
}

void Polyline(Handle dc, const int32_t* xy, int count) {
    Guarded(dc, [&] {
        auto pts = Points(xy, count);
        E().Polyline(AsDc(dc), pts.data(), count);
    });
}
void Polygon(Handle dc, const int32_t* xy, int count) {
    Guarded(dc, [&] {
        auto pts = Points(xy, count);
        E().Polygon(AsDc(dc), pts.data(), count);
    });
}
void PolyBezier(Handle dc, const int32_t* xy, int count) {
    Guarded(dc, [&] {
        auto pts = Points(xy, count);
        E().PolyBezier(AsDc(dc), pts.data(), count);
    });
}
void Rectangle(Handle dc, int l, int t, int r, int b) {
    Guarded(dc, [&] { E().Rectangle(AsDc(dc), l, t, r, b); });
}
void Ellipse(Handle dc, int l, int t, int r, int b) {
    Guarded(dc, [&] { E().Ellipse(AsDc(dc), l, t, r, b); });
}

void RoundRect(Handle dc, int l, int t, int r, int b, int w, int h) {
    Guarded(dc, [&] { RoundPath(dc, l, t, r, b, w, h); });
}

void SetPixel(Handle dc, int x, int y, uint32_t color) {
    Guarded(dc, [&] { E().SetPixel(AsDc(dc), x, y, color); });
}
void SetTextColor(Handle dc, uint32_t color) {
    Guarded(dc, [&] { E().SetTextColor(AsDc(dc), color); });
}
void SetBkColor(Handle dc, uint32_t color) {
    Guarded(dc, [&] { E().SetBkColor(AsDc(dc), color); });
}
void SetBkMode(Handle dc, int mode) {
    Guarded(dc, [&] { E().SetBkMode(AsDc(dc), mode); });
}
void SetTextAlign(Handle dc, unsigned align) {
    Guarded(dc, [&] { E().SetTextAlign(AsDc(dc), align); });
}
void SetPolyFillMode(Handle dc, int mode) {
    Guarded(dc, [&] { E().SetPolyFillMode(AsDc(dc), mode); });
}

void WriteText(Handle dc, int x, int y, unsigned options, const int32_t* rect, const std::u16string& text) {
    Guarded(dc, [&] { TextRecord(dc, x, y, options, rect, text); });
}

void StretchPicture(Handle dc, int x, int y, int w, int h, const void* bgrx, int pw, int ph) {
    Guarded(dc, [&] { PictureRecord(dc, x, y, w, h, bgrx, pw, ph); });
}

}  // namespace plt_emf_bridge
