// GDI objects and device contexts as the GUI layer sees them. Private to
// platform/gui: the window layer makes its window DCs through here.
#pragma once

#include <QFont>
#include <QImage>
#include <QPen>
#include <QBrush>
#include <QRegion>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/wingdi.h"

class QPainter;
class QPagedPaintDevice;
class QPaintDevice;

// ---- For the window layer ----------------------------------------------------------
// A DC drawing on image (not owned), e.g. a window's backing image. DC
// coordinates (0, 0) fall on image pixel origin; visible, when given, is in
// DC coordinates and bounds every drawing (a window's update region or the
// part of the image that belongs to the window). The DC reports 96 dpi.
// owner is a tag for the caller (PLT_GetDCOwner). Deleted with DeleteDC.
HDC PLT_CreateDCForImage(QImage* image, QPoint origin, const QRegion* visible, void* owner);
// Replaces the visible region of an image DC (NULL: the whole image).
BOOL PLT_SetDCVisibleRegion(HDC dc, const QRegion* visible);
// The visible region of an image DC into *visible; FALSE when it has none
// (it may draw anywhere on its image).
BOOL PLT_GetDCVisibleRegion(HDC dc, QRegion* visible);
void* PLT_GetDCOwner(HDC dc);
// The image a DC draws on (memory or image DC), or nullptr.
QImage* PLT_GetDCImage(HDC dc);
// A printer DC over a printer the caller configured (the print dialog): a
// QPrinter, held by its Qt GUI base so that only the print library needs
// Qt's print support; owned: the DC deletes the printer with itself.
HDC PLT_CreateDCForPrinter(QPagedPaintDevice* printer, bool owned);
QPagedPaintDevice* PLT_GetDCPrinter(HDC dc);
// The region behind a handle (empty when it is none).
QRegion PLT_GetRegion(HRGN region);
HRGN PLT_CreateRegion(const QRegion& region);
// The solid colour of a brush or system colour index + 1; false for hatch,
// pattern and null brushes.
bool PLT_GetBrushColor(HBRUSH brush, COLORREF* color);
// The Qt font of a font handle, the stock GUI font for NULL.
QFont PLT_GetQtFont(HFONT font);
// An icon as an image with alpha (null image for a bad handle).
QImage PLT_GetIconImage(HICON icon);
HICON PLT_CreateIconFromImage(const QImage& image);

namespace plt_gdi {

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQRgb(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

struct Object {
    explicit Object(DWORD t) : type(t) {}
    virtual ~Object() = default;
    DWORD type;
    bool stock = false;  // never deleted
    uintptr_t handle = 0;
};

struct Pen : Object {
    Pen() : Object(OBJ_PEN) {}
    LOGPEN log{};
};

struct Bitmap;

struct Brush : Object {
    Brush() : Object(OBJ_BRUSH) {}
    LOGBRUSH log{};
    std::shared_ptr<Bitmap> pattern;
};

struct Font : Object {
    Font() : Object(OBJ_FONT) {}
    LOGFONTW log{};
    QFont qfont;
    std::atomic<bool> ready{false};  // qfont made (and no longer changed)
    // The description's number in the font cache (MakeQFont), 0 for none:
    // the key of its measured text widths.
    uint32_t cacheId = 0;
    // Its screen ascent and descent once asked (-1 before): every text
    // drawn or measured asks them.
    std::atomic<int> screenAscent{-1}, screenDescent{-1};
};

struct Bitmap : Object {
    Bitmap() : Object(OBJ_BITMAP) {}
    QImage image;
    int bitsPixel = 32;
    bool dibSection = false;
    std::vector<unsigned char> storage;  // DIB section bits
    uintptr_t selectedIn = 0;            // the memory DC holding it
};

struct Region : Object {
    Region() : Object(OBJ_REGION) {}
    QRegion rgn;
};

struct Icon : Object {
    Icon() : Object(OBJ_ICON_KIND) {}
    static constexpr DWORD OBJ_ICON_KIND = 0x100;
    QImage color;  // RGB32
    QImage mask;   // RGB32, white = transparent
    BOOL isIcon = TRUE;
    DWORD hotX = 0, hotY = 0;
};

struct EnhMetaFile : Object {
    EnhMetaFile() : Object(OBJ_ENHMETAFILE) {}
    std::vector<unsigned char> bytes;
};

struct Dc;

// Handle table: process-wide, handles never reused.
uintptr_t Add(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(const void* handle);
// The same without drawing pending LineTo batches first (LineTo itself).
std::shared_ptr<Object> FindWithoutFlush(const void* handle);
template <class T>
std::shared_ptr<T> FindAs(const void* handle, DWORD type) {
    auto o = Find(handle);
    if (!o || o->type != type) return nullptr;
    return std::static_pointer_cast<T>(o);
}
bool Remove(const void* handle);
// Counts removals, so a cached lookup knows its handle may be gone.
uint64_t Removals();
std::shared_ptr<Dc> FindDc(HDC dc);
// For queries that neither look at nor change the picture (the position,
// the selected objects, the device's capabilities): a pending LineTo batch
// stays pending, so a loop asking them between its LineTo calls still
// draws one batch.
std::shared_ptr<Dc> FindDcWithoutFlush(HDC dc);
std::shared_ptr<Pen> StockPen(int index);
std::shared_ptr<Brush> StockBrush(int index);
std::shared_ptr<Font> StockFont(int index);
std::shared_ptr<Bitmap> DefaultBitmap();
// A brush handle or system colour index + 1.
std::shared_ptr<Brush> ResolveBrush(HBRUSH brush);

// The font's QFont, made on first use for stock fonts.
const QFont& QtFont(Font& font);
// The Qt font for a LOGFONTW (face substitution, the height sign rule).
// Descriptions already seen give the same font again, which keeps Qt's
// loaded font data; cacheId, when given, gets the description's number in
// that cache (0 once it is full).
QFont MakeQFont(const LOGFONTW& lf, uint32_t* cacheId = nullptr);

struct DcState {
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Font> font;
    std::shared_ptr<Bitmap> bitmap;  // memory DCs
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int rop2 = R2_COPYPEN;
    int polyFillMode = ALTERNATE;
    POINT pos{0, 0};
    POINT viewportOrg{0, 0};
    POINT brushOrg{0, 0};
    bool hasClip = false;
    QRegion clip;  // device coordinates
};

enum class DcKind { Memory, Image, Info, Printer, Metafile };

struct EmfWriter;  // emf_dc.cpp

struct Dc : Object {
    Dc();
    ~Dc() override;
    DcKind kind = DcKind::Memory;
    DcState st;
    std::vector<DcState> saved;

    // Image DCs.
    QImage* image = nullptr;
    QPoint origin;
    bool hasVisible = false;
    QRegion visible;  // DC coordinates
    void* owner = nullptr;

    // Printer DCs.
    QPagedPaintDevice* printer = nullptr;  // a QPrinter
    bool ownsPrinter = false;
    std::unique_ptr<QPainter> painter;  // from StartDocW to EndDoc
    bool inDoc = false, inPage = false;
    int pagesDone = 0;
    std::wstring pdfPath;  // where a PDF printer DC writes, unless DOCINFOW names a file

    // Metafile DCs.
    std::unique_ptr<EmfWriter> emf;

    // Memory DCs made compatible with a printer DC take its resolution, so
    // a picture drawn for the printer can be drawn into a bitmap first
    // (0: the screen's 96 dpi).
    int memoryDpi = 0;

    // LineTo calls on a picture not drawn yet: the start point, then each
    // end point (logical coordinates). Drawn as one batch before anything
    // else looks at or changes the DC (FlushLines). A MoveToEx between two
    // LineTo calls starts a new run in the same batch: pendingBreaks holds,
    // in order, the indices of pendingLine where a run starts (never 0), so
    // no segment joins the point before a break to the break.
    std::vector<QPoint> pendingLine;
    std::vector<int> pendingBreaks;

    // The image drawn on (memory and image DCs), else nullptr. Asking for
    // it marks the DC as one that may have drawn.
    QImage* Target();
    bool targeted = false;
    // The device's own size in device pixels (bitmap, image, page).
    QSize DeviceSize() const;
    int Dpi() const;
};

// The region drawing may touch, in device coordinates, and whether it
// bounds anything at all (false = unbounded).
bool EffectiveClip(const Dc& dc, QRegion* out);

// Draws the LineTo batches of this thread's DCs (all but `except`). Every
// handle lookup does it first, so a batch is drawn with the DC state it was
// made under, before any other call sees the picture.
void FlushLines(const Dc* except = nullptr);

// Font metrics as the DC measures them (printer resolution aware).
QFont DcFont(const Dc& dc);

// A painter set up for one drawing call: clipped to the DC's clip and
// visible regions, translated to logical coordinates, aliased for shapes
// and antialiased for text. Uses the printer's painter between StartDocW and
// EndDoc, else paints on the target image; ok() is false when the DC has
// nothing to paint on (a metafile or information DC, a printer outside a
// page). reach, when given, holds every device pixel the drawing may touch:
// when one rectangle of a clip region holds it, that rectangle is the clip,
// which sets the same pixels without working out the region's rows.
class PaintScope {
public:
    explicit PaintScope(Dc& dc, const QRect* reach = nullptr);
    ~PaintScope();
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    bool ok() const { return painter_ != nullptr; }
    QPainter* operator->() { return painter_; }
    QPainter& operator*() { return *painter_; }
    // Applies the DC's foreground mix (SetROP2) to what follows; false when
    // the mix draws nothing (R2_NOP).
    bool UseRop2();

private:
    Dc& dc_;
    QPainter* painter_ = nullptr;
    std::unique_ptr<QPainter> own_;
};

QPen MakeQPen(const Dc& dc, const Pen& pen, bool closedShape);
// The colour a pen draws with on the DC: the stock DC pen's is the DC's.
COLORREF PenColor(const Dc& dc, const Pen& pen);
QBrush MakeQBrush(const Dc& dc, const Brush& brush);
bool IsRasterTarget(const Dc& dc);

// Metafile forwarding (emf_dc.cpp); each returns false when the DC is no
// metafile DC, so callers fall through to the painter path.
namespace emf {
void Select(Dc& dc, Object& object);
void MoveTo(Dc& dc, int x, int y);
void LineTo(Dc& dc, int x, int y);
void Poly(Dc& dc, const POINT* pts, int n, int what);  // 0 polyline, 1 polygon, 2 bezier
void Shape(Dc& dc, int what, int l, int t, int r, int b, int w, int h);  // 0 rect, 1 ellipse, 2 roundrect
void FillSolid(Dc& dc, const RECT& r, const Brush& brush);
void Pixel(Dc& dc, int x, int y, COLORREF c);
void Text(Dc& dc, int x, int y, UINT options, const RECT* rect, const std::wstring& text);
void Attributes(Dc& dc);  // text colour, bk colour and mode, alignment
void Image(Dc& dc, int x, int y, int w, int h, const QImage& image);
int Caps(Dc& dc, int index);
}  // namespace emf

}  // namespace plt_gdi
