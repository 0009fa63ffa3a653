// The GDI handle table, stock objects, pens, brushes, fonts, regions and
// system colours.
#include <QApplication>
#include <QFontMetricsF>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gui/gdi_internal.h"
#include "platform/gui/qt_windows.h"

namespace plt_gdi {
namespace {

// Implements GDI's pens, brushes, fonts and regions as shared objects behind integer handles, and
// also holds the plain rectangle functions and the creation of the Qt application. A create
// function builds an object, and Add stores it in one mutex-guarded table and numbers it; later
// calls turn the handle back into a shared reference through Find or FindAs. The stock objects
// enter the same table the first time Stocks runs, marked so that Remove leaves them in place.
// Fonts also pass through a cache keyed by their description, so new handles for a known
// description reuse its QFont.
struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    // Above the "system colour index + 1" brushes and any small integer.
    uintptr_t next = 0x10000;
};

Table& Objects() {
    static Table* table = new Table;  // outlives every static destructor
    return *table;
}

// The length is bounded by the array, so a name that fills every slot without a terminator is
// still read correctly.
std::wstring FaceOf(const LOGFONTW& lf) { return std::wstring(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE)); }

// Copies at most LF_FACESIZE - 1 characters and never writes the last slot, so lf must arrive
// zeroed for a long name to end in a terminator. The callers here pass value-initialised
// structures.
void SetFace(LOGFONTW& lf, const wchar_t* face) { wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1); }

// The fixed Windows default colours: the program's layouts were designed
// against them, so the desktop theme does not leak in.
const COLORREF kSysColors[31] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
    RGB(240, 240, 240)};

// Typed references to the shared objects, so code in this process reaches them without a table
// lookup. The table holds a second reference to each for lookups by handle.
struct Stock {
    // Indexed by the stock object constants. Slots 9 and DEFAULT_PALETTE stay null, and
    // GetStockObject turns those two indices away before it dereferences a slot.
    std::shared_ptr<Object> objects[20];
    std::shared_ptr<Brush> sysBrushes[31];
    std::shared_ptr<Bitmap> defaultBitmap;
};

// The brush has no handle until Add is called on it. The mask keeps the 24 colour bits and drops
// the top byte, so GetObjectW and PLT_GetBrushColor report a plain RGB value.
std::shared_ptr<Brush> NewBrush(UINT style, COLORREF color, ULONG_PTR hatch) {
    auto b = std::make_shared<Brush>();
    b->log.lbStyle = style;
    b->log.lbColor = color & 0xFFFFFF;
    b->log.lbHatch = hatch;
    return b;
}

// A negative width is stored as 0. The style is stored whole, including bits outside
// PS_STYLE_MASK.
std::shared_ptr<Pen> NewPen(UINT style, int width, COLORREF color) {
    auto p = std::make_shared<Pen>();
    p->log.lopnStyle = style;
    p->log.lopnWidth.x = width < 0 ? 0 : width;
    p->log.lopnColor = color & 0xFFFFFF;
    return p;
}

// Only the description is filled in. The QFont waits for QtFont, because the stock set may be
// built before an application object exists.
std::shared_ptr<Font> NewStockFont(LONG height, LONG weight, const wchar_t* face, BYTE pitch) {
    auto f = std::make_shared<Font>();
    f->log.lfHeight = height;
    f->log.lfWeight = weight;
    f->log.lfCharSet = DEFAULT_CHARSET;
    f->log.lfPitchAndFamily = pitch;
    SetFace(f->log, face);
    return f;
}

Stock& Stocks() {
    // The static initialiser runs once even when several threads arrive together, and the set is
    // never freed, so stock handles stay valid until the process ends. Nothing called inside may
    // reach Stocks again, which rules out Find; Add is fine because it touches only the table.
    static Stock* stock = [] {
        auto* s = new Stock;
        s->objects[WHITE_BRUSH] = NewBrush(BS_SOLID, RGB(255, 255, 255), 0);
        s->objects[LTGRAY_BRUSH] = NewBrush(BS_SOLID, RGB(192, 192, 192), 0);
        s->objects[GRAY_BRUSH] = NewBrush(BS_SOLID, RGB(128, 128, 128), 0);
        s->objects[DKGRAY_BRUSH] = NewBrush(BS_SOLID, RGB(64, 64, 64), 0);
        s->objects[BLACK_BRUSH] = NewBrush(BS_SOLID, RGB(0, 0, 0), 0);
        s->objects[NULL_BRUSH] = NewBrush(BS_NULL, 0, 0);
        s->objects[DC_BRUSH] = NewBrush(BS_SOLID, RGB(255, 255, 255), 0);
        s->objects[WHITE_PEN] = NewPen(PS_SOLID, 0, RGB(255, 255, 255));
        s->objects[BLACK_PEN] = NewPen(PS_SOLID, 0, RGB(0, 0, 0));
        s->objects[NULL_PEN] = NewPen(PS_NULL, 0, 0);
        s->objects[DC_PEN] = NewPen(PS_SOLID, 0, RGB(0, 0, 0));
        s->objects[OEM_FIXED_FONT] = NewStockFont(12, FW_NORMAL, L"Terminal", FIXED_PITCH | FF_MODERN);
        s->objects[ANSI_FIXED_FONT] = NewStockFont(12, FW_NORMAL, L"Courier", FIXED_PITCH | FF_MODERN);
        s->objects[ANSI_VAR_FONT] = NewStockFont(12, FW_NORMAL, L"MS Sans Serif", VARIABLE_PITCH | FF_SWISS);
        s->objects[SYSTEM_FONT] = NewStockFont(16, FW_BOLD, L"System", VARIABLE_PITCH | FF_SWISS);
        s->objects[DEVICE_DEFAULT_FONT] = NewStockFont(16, FW_BOLD, L"System", VARIABLE_PITCH | FF_SWISS);
        s->objects[SYSTEM_FIXED_FONT] = NewStockFont(15, FW_NORMAL, L"Fixedsys", FIXED_PITCH | FF_MODERN);
        s->objects[DEFAULT_GUI_FONT] = NewStockFont(-11, FW_NORMAL, L"MS Shell Dlg", VARIABLE_PITCH | FF_SWISS);
        for (int i = 0; i < 31; ++i) s->sysBrushes[i] = NewBrush(BS_SOLID, kSysColors[i], 0);
        s->defaultBitmap = std::make_shared<Bitmap>();
        s->defaultBitmap->image = QImage(1, 1, QImage::Format_RGB32);
        s->defaultBitmap->image.fill(Qt::black);
        // The depth reported to callers is 1 bit although the pixel is kept as RGB32. GetObjectW
        // uses this field, not the image format, for bmBitsPixel and the row size.
        s->defaultBitmap->bitsPixel = 1;
        std::vector<std::shared_ptr<Object>> all;
        for (auto& o : s->objects)
            if (o) all.push_back(o);
        for (auto& b : s->sysBrushes) all.push_back(b);
        all.push_back(s->defaultBitmap);
        // The stock flag is set before Add publishes the object, so no handle to it can exist
        // while Remove would still erase it.
        for (auto& o : all) {
            o->stock = true;
            Add(o);
        }
        return s;
    }();
    return *stock;
}

}  // namespace

// The table takes over one reference, and the object learns its own handle before anyone can look
// it up. The counter only goes up, so a stale handle finds nothing instead of a newer object.
uintptr_t Add(std::shared_ptr<Object> object) {
    Table& t = Objects();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t h = t.next++;
    object->handle = h;
    t.objects.emplace(h, std::move(object));
    return h;
}

// Pending lines are drawn before the table lock is taken, because the mutex is not recursive and a
// lookup made while it is held would deadlock. A null handle returns first and leaves the batch
// pending.
std::shared_ptr<Object> Find(const void* handle) {
    if (!handle) return nullptr;
    FlushLines();
    return FindWithoutFlush(handle);
}

std::shared_ptr<Object> FindWithoutFlush(const void* handle) {
    if (!handle) return nullptr;
    // Registers the stock objects if that has not happened yet. It has to come before the lock
    // below, since the first call adds entries through Add, which takes the same mutex.
    Stocks();
    Table& t = Objects();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find((uintptr_t)handle);
    // The reference is copied while the lock is held, so the object stays alive for the caller
    // even if another thread removes the handle right afterwards.
    return it == t.objects.end() ? nullptr : it->second;
}

namespace {
// Grows by one for each erased entry and never goes back. A cache can store the count next to a
// looked-up object and repeat the lookup when the number has changed.
std::atomic<uint64_t> g_removals{0};
}  // namespace

uint64_t Removals() { return g_removals.load(std::memory_order_acquire); }

bool Remove(const void* handle) {
    Table& t = Objects();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find((uintptr_t)handle);
    if (it == t.objects.end()) return false;
    // Deleting a stock object counts as success but does nothing, and the removal count stays as
    // it was because no handle went away.
    if (it->second->stock) return true;
    t.objects.erase(it);
    g_removals.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

std::shared_ptr<Dc> FindDc(HDC dc) { return FindAs<Dc>(dc, OBJ_DC); }

// Checks the type by hand because FindAs goes through Find, which would draw the pending batch.
std::shared_ptr<Dc> FindDcWithoutFlush(HDC dc) {
    auto o = FindWithoutFlush(dc);
    return o && o->type == OBJ_DC ? std::static_pointer_cast<Dc>(o) : nullptr;
}

// In these three accessors the index is not checked and the cast is unchecked too: the caller must
// pass a constant between 0 and 19 that names an object of the matching type.
std::shared_ptr<Pen> StockPen(int index) { return std::static_pointer_cast<Pen>(Stocks().objects[index]); }
std::shared_ptr<Brush> StockBrush(int index) { return std::static_pointer_cast<Brush>(Stocks().objects[index]); }
std::shared_ptr<Font> StockFont(int index) { return std::static_pointer_cast<Font>(Stocks().objects[index]); }

const QFont& QtFont(Font& font) {
    // Once made, a font's QFont never changes: no lock for the many asks after.
    if (font.ready.load(std::memory_order_acquire)) return font.qfont;
    // Stock fonts are made on first use: a QFont needs the application object.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    // Checked again under the lock, since another thread may have made the font while this one
    // waited. Relaxed order is enough here because the mutex already orders the two threads.
    if (!font.ready.load(std::memory_order_relaxed)) {
        font.qfont = MakeQFont(font.log, &font.cacheId);
        // Stored last, with release order: a thread that reads true in the unlocked check above
        // also sees the finished qfont and cacheId.
        font.ready.store(true, std::memory_order_release);
    }
    return font.qfont;
}
std::shared_ptr<Bitmap> DefaultBitmap() { return Stocks().defaultBitmap; }

std::shared_ptr<Brush> ResolveBrush(HBRUSH brush) {
    uintptr_t v = (uintptr_t)brush;
    // Values 1 to 31 are a system colour index plus one and cannot clash with real handles, which
    // start at 0x10000. For example, 6 selects sysBrushes[5], which is white. This path does no
    // table lookup, so it draws no pending lines.
    if (v >= 1 && v <= 31) return Stocks().sysBrushes[v - 1];
    return FindAs<Brush>(brush, OBJ_BRUSH);
}

namespace {

QFont BuildQFont(const LOGFONTW& lf) {
    // Metric-compatible stand-ins keep column widths and layouts as designed.
    std::wstring face = FaceOf(lf);
    // Only this copy is lowered, for the comparisons below. A face outside the lists is passed to
    // Qt in its original spelling, and an empty face is chosen by pitch: fixed gives the
    // monospaced family, anything else the sans one.
    for (auto& c : face) c = towlower(c);
    QString family = QStringLiteral("Liberation Sans");
    if (face == L"courier new" || face == L"courier" || face == L"fixedsys" || face == L"terminal" ||
        face == L"lucida console" || face == L"consolas")
        family = QStringLiteral("Liberation Mono");
    else if (face == L"times new roman" || face == L"times")
        family = QStringLiteral("Liberation Serif");
    else if (!face.empty() && face != L"arial" && face != L"ms shell dlg" && face != L"ms shell dlg 2" &&
             face != L"ms sans serif" && face != L"tahoma" && face != L"segoe ui" && face != L"system" &&
             face != L"helvetica" && face != L"verdana")
        family = QString::fromWCharArray(lf.lfFaceName, (int)FaceOf(lf).size());
    else if (face.empty() && (lf.lfPitchAndFamily & 3) == FIXED_PITCH)
        family = QStringLiteral("Liberation Mono");

    QFont f(family);
    f.setStyleHint((lf.lfPitchAndFamily & 3) == FIXED_PITCH ? QFont::TypeWriter : QFont::SansSerif);
    // Zero or negative means no preference and becomes 400, the normal weight. The upper bound
    // keeps the value within Qt's range, which ends at 1000.
    f.setWeight(QFont::Weight(lf.lfWeight <= 0 ? 400 : lf.lfWeight > 1000 ? 1000 : lf.lfWeight));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    f.setKerning(false);  // GDI adds advance widths without kerning
    f.setStyleStrategy(lf.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias : QFont::PreferDefault);

    // Negative: the em height; positive: ascent + descent; 0: a default cell.
    LONG h = lf.lfHeight;
    int px;
    // Copied after the family, weight and slant are set, so the probe measures the face that will
    // be used. Measuring at 1000 pixels keeps rounding small, and the results scale down in
    // proportion.
    QFont probe(f);
    probe.setPixelSize(1000);
    QFontMetricsF pm(probe);
    if (h < 0) {
        px = -h;
    } else {
        double cell = pm.ascent() + pm.descent();
        double want = h == 0 ? 16 : h;
        // Finds the em size whose ascent plus descent fills the wanted cell. If the probe's cell
        // were 1150, a height of 16 would give 16 * 1000 / 1150 = 13.9, rounded to 14 pixels. An
        // unusable cell of 0 is treated as 1000, so the height is then taken as the em size.
        px = (int)(want * 1000.0 / (cell > 0 ? cell : 1000.0) + 0.5);
    }
    // A tiny height can round to 0, and Qt accepts only pixel sizes above 0.
    if (px < 1) px = 1;
    f.setPixelSize(px);
    if (lf.lfWidth > 0) {
        // lfWidth asks for an average character width, which Qt expresses as a percentage of the
        // natural one. If the probe averages 500 and px is 16, the natural width is 8, so an
        // lfWidth of 10 gives a stretch of 125. The result is clamped to 1 to 4000.
        double avg = pm.averageCharWidth() * px / 1000.0;
        if (avg > 0) {
            int stretch = (int)(lf.lfWidth * 100.0 / avg + 0.5);
            f.setStretch(stretch < 1 ? 1 : stretch > 4000 ? 4000 : stretch);
        }
    }
    return f;
}

// Windows draw their texts with the same few descriptions again and again,
// each time through a new font handle: the first font made of a
// description is kept and handed out again.
struct FontCache {
    // Once this many descriptions are kept, further ones are built on every request and get number
    // 0. Entries are never evicted or reordered, so a number handed out keeps meaning the same
    // description.
    static constexpr size_t kMax = 256;
    std::mutex lock;
    std::vector<std::pair<LOGFONTW, QFont>> fonts;  // number = index + 1
};

FontCache& Fonts() {
    static FontCache* cache = new FontCache;  // never destroyed: fonts may be made at exit
    return *cache;
}

// The description with the bytes past the face name's end cleared, so two
// equal descriptions compare equal byte for byte.
LOGFONTW Normalised(const LOGFONTW& lf) {
    LOGFONTW n = lf;
    const size_t len = wcsnlen(n.lfFaceName, LF_FACESIZE);
    std::fill(n.lfFaceName + len, n.lfFaceName + LF_FACESIZE, L'\0');
    return n;
}

}  // namespace

QFont MakeQFont(const LOGFONTW& lf, uint32_t* cacheId) {
    const LOGFONTW key = Normalised(lf);
    FontCache& cache = Fonts();
    // Held through the search, the build and the insertion, so two threads asking for the same new
    // description cannot add it twice under different numbers.
    std::lock_guard<std::mutex> hold(cache.lock);
    for (size_t i = 0; i < cache.fonts.size(); ++i)
        if (std::memcmp(&cache.fonts[i].first, &key, sizeof key) == 0) {
            if (cacheId) *cacheId = static_cast<uint32_t>(i + 1);
            return cache.fonts[i].second;
        }
    // Built from the normalised key, so the font depends on exactly the bytes that later requests
    // are compared with.
    QFont font = BuildQFont(key);
    if (cache.fonts.size() < FontCache::kMax) {
        cache.fonts.emplace_back(key, font);
        if (cacheId) *cacheId = static_cast<uint32_t>(cache.fonts.size());
    } else if (cacheId) {
        *cacheId = 0;
    }
    return font;
}

}  // namespace plt_gdi

using namespace plt_gdi;

template <class H>
static H Handle(const std::shared_ptr<Object>& o) {
    return (H)Add(o);
}

HGDIOBJ GetStockObject(int index) {
    // Besides the range check, this refuses the two indices whose slots are null; reading a handle
    // through them would crash.
    if (index < 0 || index >= 20 || index == DEFAULT_PALETTE || index == 9) return nullptr;
    return (HGDIOBJ)Stocks().objects[index]->handle;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Only the style bits are tested. Any other bits in style pass the check and are stored with
    // the pen.
    int s = style & PS_STYLE_MASK;
    if (s > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Handle<HPEN>(NewPen((UINT)style, width, color));
}

// Only the x part of the width is read; a GDI pen has no separate height.
HPEN CreatePenIndirect(const LOGPEN* pen) {
    if (!pen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePen((int)pen->lopnStyle, pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) { return Handle<HBRUSH>(NewBrush(BS_SOLID, color, 0)); }

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Handle<HBRUSH>(NewBrush(BS_HATCHED, color, (ULONG_PTR)hatch));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    auto bm = FindAs<Bitmap>(bitmap, OBJ_BITMAP);
    if (!bm) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // lbHatch records the handle the caller passed, which GetObjectW reports back. The pixels
    // belong to the separate pattern bitmap, which is never added to the table and is reached only
    // through the brush.
    auto b = NewBrush(BS_PATTERN, 0, (ULONG_PTR)bitmap);
    // The brush keeps its own copy: the bitmap may be deleted afterwards.
    b->pattern = std::make_shared<Bitmap>();
    b->pattern->image = bm->image.convertToFormat(QImage::Format_RGB32);
    return Handle<HBRUSH>(b);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The meaning of lbHatch depends on the style: a hatch number for BS_HATCHED, a bitmap handle
    // for the pattern styles. BS_NULL returns the shared stock brush instead of a new one, and
    // deleting that does no harm because Remove keeps stock objects.
    switch (brush->lbStyle) {
        case BS_SOLID: return CreateSolidBrush(brush->lbColor);
        case BS_NULL: return (HBRUSH)GetStockObject(NULL_BRUSH);
        case BS_HATCHED: return CreateHatchBrush((int)brush->lbHatch, brush->lbColor);
        case BS_PATTERN:
        case BS_PATTERN8X8: return CreatePatternBrush((HBITMAP)brush->lbHatch);
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->log = *font;
    // The caller's name may fill the whole array, so the copy is cut to end in a terminator.
    f->log.lfFaceName[LF_FACESIZE - 1] = 0;
    f->qfont = MakeQFont(f->log, &f->cacheId);
    // Set before Handle publishes the font, so QtFont returns qfont at once for these fonts and
    // never takes its lock.
    f->ready = true;
    return Handle<HFONT>(f);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = (BYTE)italic;
    lf.lfUnderline = (BYTE)underline;
    lf.lfStrikeOut = (BYTE)strikeOut;
    lf.lfCharSet = (BYTE)charSet;
    lf.lfOutPrecision = (BYTE)outPrecision;
    lf.lfClipPrecision = (BYTE)clipPrecision;
    lf.lfQuality = (BYTE)quality;
    lf.lfPitchAndFamily = (BYTE)pitchAndFamily;
    // A null face leaves the zeroed name empty, and BuildQFont then picks the family from the
    // pitch bits.
    if (face) SetFace(lf, face);
    return CreateFontIndirectW(&lf);
}

// An index out of range gives 0, which a caller cannot tell from black.
DWORD GetSysColor(int index) { return index >= 0 && index < 31 ? kSysColors[index] : 0; }

// Returns the shared brush, the same handle on each call. DeleteObject on it reports success and
// leaves it usable.
HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= 31) return nullptr;
    return (HBRUSH)Stocks().sysBrushes[index]->handle;
}

DWORD GetObjectType(HGDIOBJ object) {
    auto o = Find(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // All DCs carry the type OBJ_DC in the table, so the finer answer comes from their kind.
    // Image, information and printer DCs are reported as plain OBJ_DC.
    if (o->type == OBJ_DC) {
        auto dc = std::static_pointer_cast<Dc>(o);
        if (dc->kind == DcKind::Memory) return OBJ_MEMDC;
        if (dc->kind == DcKind::Metafile) return OBJ_ENHMETADC;
        return OBJ_DC;
    }
    // Icons share the handle table under a private type number that must not reach callers, so
    // they are reported as 0, here without setting an error.
    return o->type == Icon::OBJ_ICON_KIND ? 0 : o->type;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
    // A pen's, brush's or font's description says nothing of the picture;
    // a bitmap's may hand out its bits, so what is pending is drawn first.
    auto o = FindWithoutFlush(object);
    // The second lookup is made for its flush. It can come back empty if the bitmap was removed in
    // between, which is why the null test follows it.
    if (o && o->type == OBJ_BITMAP) o = Find(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto put = [&](const void* data, int n) {
        // A null buffer asks for the record's size, so a caller can allocate first and call again.
        if (!buffer) return n;
        if (size < n) {
            // Windows copies what fits for fonts; other records need room.
            if (o->type != OBJ_FONT) return 0;
            n = size;
        }
        memcpy(buffer, data, (size_t)n);
        return n;
    };
    switch (o->type) {
        case OBJ_PEN: return put(&static_cast<Pen&>(*o).log, sizeof(LOGPEN));
        case OBJ_BRUSH: return put(&static_cast<Brush&>(*o).log, sizeof(LOGBRUSH));
        case OBJ_FONT: return put(&static_cast<Font&>(*o).log, sizeof(LOGFONTW));
        case OBJ_BITMAP: {
            auto& b = static_cast<Bitmap&>(*o);
            BITMAP bm{};
            bm.bmWidth = b.image.width();
            bm.bmHeight = b.image.height();
            bm.bmPlanes = 1;
            bm.bmBitsPixel = (WORD)b.bitsPixel;
            // Rows are padded to whole 16-bit words. A 24-bit bitmap 3 pixels wide needs 72 bits:
            // (72 + 15) / 16 = 5 words, or 10 bytes.
            bm.bmWidthBytes = ((bm.bmWidth * b.bitsPixel + 15) / 16) * 2;
            if (b.dibSection) {
                // The caller may walk the section's bits directly, so the stride must be the real
                // one of the image, not the word-aligned figure. The pointer leads into the
                // bitmap's own storage and is valid only while the bitmap lives.
                bm.bmWidthBytes = (LONG)b.image.bytesPerLine();
                bm.bmBits = b.storage.data();
            }
            return put(&bm, sizeof(BITMAP));
        }
        default: SetLastError(ERROR_INVALID_HANDLE); return 0;
    }
}

BOOL DeleteObject(HGDIOBJ object) {
    auto o = Find(object);
    // DCs and icons live in the same table but are not deleted here, so their handles are refused
    // as invalid. The reference in o also keeps an accepted object alive through Remove, so it is
    // not destroyed while the table lock is held.
    if (!o || o->type == OBJ_DC || o->type == Icon::OBJ_ICON_KIND) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A DC still holding the object keeps its own reference and draws on.
    return Remove(object) ? TRUE : FALSE;
}

// ---- Regions -----------------------------------------------------------------------------
static int RegionType(const QRegion& r) {
    // Tested first because an empty region has no rectangles and would otherwise fall through to
    // COMPLEXREGION.
    if (r.isEmpty()) return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Accepts the corners in either order. Right and bottom are exclusive: 10, 10, 30, 20 becomes a
// rectangle 20 wide and 10 high, and equal edges give an empty one.
static QRect RectOf(int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return QRect(l, t, r - l, b - t);
}

HRGN PLT_CreateRegion(const QRegion& region) {
    auto r = std::make_shared<Region>();
    r->rgn = region;
    return (HRGN)Add(r);
}

// Returns a copy, so changing it does not affect the region behind the handle.
QRegion PLT_GetRegion(HRGN region) {
    auto r = FindAs<Region>(region, OBJ_REGION);
    return r ? r->rgn : QRegion();
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return PLT_CreateRegion(QRegion(RectOf(left, top, right, bottom)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    return PLT_CreateRegion(QRegion(RectOf(left, top, right, bottom), QRegion::Ellipse));
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    auto d = FindAs<Region>(dst, OBJ_REGION);
    auto a = FindAs<Region>(src1, OBJ_REGION);
    // RGN_COPY takes no second source, so src2 may be null in that mode; reusing a lets it pass
    // the check below.
    auto b = mode == RGN_COPY ? a : FindAs<Region>(src2, OBJ_REGION);
    if (!d || !a || !b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    // The result is worked out separately and stored at the end, so dst may also be one of the
    // sources, and an unknown mode leaves dst unchanged.
    QRegion r;
    switch (mode) {
        case RGN_AND: r = a->rgn.intersected(b->rgn); break;
        case RGN_OR: r = a->rgn.united(b->rgn); break;
        case RGN_XOR: r = a->rgn.xored(b->rgn); break;
        case RGN_DIFF: r = a->rgn.subtracted(b->rgn); break;
        case RGN_COPY: r = a->rgn; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
    }
    d->rgn = r;
    return RegionType(r);
}

// Replaces the shape inside the existing object, so the handle and everyone holding the object see
// the new rectangle.
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    auto r = FindAs<Region>(region, OBJ_REGION);
    if (!r) return FALSE;
    r->rgn = QRegion(RectOf(left, top, right, bottom));
    return TRUE;
}

int OffsetRgn(HRGN region, int dx, int dy) {
    auto r = FindAs<Region>(region, OBJ_REGION);
    if (!r) return ERROR;
    r->rgn.translate(dx, dy);
    return RegionType(r->rgn);
}

int GetRgnBox(HRGN region, LPRECT rect) {
    auto r = FindAs<Region>(region, OBJ_REGION);
    if (!r || !rect) return ERROR;
    QRect b = r->rgn.boundingRect();
    if (r->rgn.isEmpty()) b = QRect();
    rect->left = b.isNull() ? 0 : b.left();
    rect->top = b.isNull() ? 0 : b.top();
    // QRect::right() is the last column inside, one less than GDI's exclusive edge, so left plus
    // width is used. A region from 10 to 30 has width 20 and gives 30, where right() would give
    // 29.
    rect->right = b.isNull() ? 0 : b.left() + b.width();
    rect->bottom = b.isNull() ? 0 : b.top() + b.height();
    return RegionType(r->rgn);
}

BOOL PtInRegion(HRGN region, int x, int y) {
    auto r = FindAs<Region>(region, OBJ_REGION);
    return r && r->rgn.contains(QPoint(x, y)) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
    auto r = FindAs<Region>(region, OBJ_REGION);
    return r && rect && r->rgn.intersects(RectOf(rect->left, rect->top, rect->right, rect->bottom)) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
    auto x = FindAs<Region>(a, OBJ_REGION), y = FindAs<Region>(b, OBJ_REGION);
    // An invalid handle makes the answer FALSE, even when both arguments are the same bad handle.
    return x && y && x->rgn == y->rgn ? TRUE : FALSE;
}

bool PLT_GetBrushColor(HBRUSH brush, COLORREF* color) {
    auto b = ResolveBrush(brush);
    // On failure *color keeps its old value, so callers have to test the result before using it.
    if (!b || b->log.lbStyle != BS_SOLID) return false;
    if (color) *color = b->log.lbColor;
    return true;
}

QFont PLT_GetQtFont(HFONT font) {
    auto f = FindAs<Font>(font, OBJ_FONT);
    // A handle that is stale or not a font gets the GUI font as well, so the caller always has
    // something to draw with.
    if (!f) f = StockFont(DEFAULT_GUI_FONT);
    return QtFont(*f);
}

// ---- Rectangles --------------------------------------------------------------------------
#ifndef PLT_RECT_FUNCTIONS_ELSEWHERE
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
// A null pointer counts as empty, and so does a rectangle whose edges are crossed.
BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }
BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}
// Negative amounts shrink the rectangle and may cross its edges: 0 to 10 with dx -6 becomes 6 to
// 4, which IsRectEmpty reports as empty.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    // Built in a local, so dst may be a or b. Rectangles that only touch, such as one ending at 10
    // and one starting at 10, give zero width and count as not intersecting.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    // An empty rectangle adds nothing, wherever it lies: joining 0, 0, 0, 0 with 50, 50, 60, 60
    // gives the second one, not a box stretched to the origin.
    if (IsRectEmpty(a)) {
        *dst = *b;
    } else if (IsRectEmpty(b)) {
        *dst = *a;
    } else {
        *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return IsRectEmpty(dst) ? FALSE : TRUE;
}
BOOL PtInRect(const RECT* rect, POINT pt) {
    // Left and top belong to the rectangle, right and bottom do not, so a point on the edge shared
    // by two neighbours is inside only one of them.
    return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL CopyRect(LPRECT dst, const RECT* src) {
    if (!dst || !src) return FALSE;
    *dst = *src;
    return TRUE;
}
#endif

// ---- The application object -------------------------------------------------------------------
BOOL PLT_EnsureGuiApp() {
    // An existing application object is never replaced. If it is a plain QCoreApplication without
    // GUI support, the answer is FALSE.
    if (QCoreApplication::instance()) return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    // Static because QApplication keeps referring to argc and argv after its constructor returns;
    // locals would be left dangling.
    static int argc = 1;
    static char name[] = "veltar";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the process, like the program's own.
    new QApplication(argc, argv);
    QApplication::setStyle(plt_gui::NewApplicationStyle());
    plt_gui::SteadyCaretWithoutScreen();
    return TRUE;
}
