// Device contexts: memory, image (window), information, printer and
// metafile DCs; their state, capabilities, selected objects and clipping.
#include <QGuiApplication>
#include <QPainter>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QScreen>

#include "platform/gui/emf_writer.h"
#include "platform/gui/gdi_internal.h"

namespace plt_gdi {

// Creates device contexts and keeps the state drawing depends on: selected objects, colours,
// origins and clip, held together in dc.st. The creating functions set up a Dc for its kind and
// pass it to NewDc, which selects stock objects and registers the handle. To draw, code opens a
// PaintScope, which finds the right QPainter and applies clip and origins, while MakeQPen and
// MakeQBrush turn the selected objects into Qt ones. Since st is a plain value, SaveDC and
// RestoreDC copy it whole. A metafile DC also carries a writer, to which selections and attribute
// changes are passed on.
Dc::Dc() : Object(OBJ_DC) {}

// The order matters: a QPainter must be finished before its paint device goes away, so the painter
// ends before an owned printer is deleted.
Dc::~Dc() {
    if (painter && painter->isActive()) painter->end();
    painter.reset();
    if (ownsPrinter) delete printer;
}

// The image behind a Memory or Image DC, or null for the other kinds. The call also sets targeted,
// even when the result is null, so it is not a pure query.
QImage* Dc::Target() {
    targeted = true;
    if (kind == DcKind::Image) return image;
    if (kind == DcKind::Memory && st.bitmap) return &st.bitmap->image;
    return nullptr;
}

static QSize ScreenSize() {
    // primaryScreen needs a QGuiApplication. A program with only a QCoreApplication, or with no
    // application object yet, gets the fixed size below.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry().size();
    return QSize(1920, 1080);
}

// Size in device pixels. A printer gives its printable area, not the whole sheet; Info and
// Metafile DCs give the screen.
QSize Dc::DeviceSize() const {
    switch (kind) {
        case DcKind::Memory: return st.bitmap ? st.bitmap->image.size() : QSize(1, 1);
        case DcKind::Image: return image ? image->size() : QSize();
        case DcKind::Printer: return printer->pageLayout().paintRectPixels(Dpi()).size();
        default: return ScreenSize();
    }
}

int Dc::Dpi() const {
    if (kind == DcKind::Printer) return printer->logicalDpiX();  // the printer's resolution
    // memoryDpi is 0 unless the memory DC was made to match a printer, directly or through another
    // memory DC.
    return memoryDpi ? memoryDpi : 96;
}

bool IsRasterTarget(const Dc& dc) { return dc.kind == DcKind::Memory || dc.kind == DcKind::Image; }

// Combines the visible region given for an image DC with the clip the program selected. False
// means nothing limits drawing, and *out is then empty. An empty region with true means that
// everything is clipped away, so callers must test the result before using the region.
bool EffectiveClip(const Dc& dc, QRegion* out) {
    bool bounded = false;
    QRegion r;
    if (dc.kind == DcKind::Image && dc.hasVisible) {
        r = dc.visible;
        bounded = true;
    }
    if (dc.st.hasClip) {
        r = bounded ? r.intersected(dc.st.clip) : dc.st.clip;
        bounded = true;
    }
    if (out) *out = r;
    return bounded;
}

QFont DcFont(const Dc& dc) {
    const QFont& f = QtFont(*dc.st.font);
    // Ties the font to the printer, so that point sizes are worked out at the printer's resolution
    // and not the screen's.
    if (dc.kind == DcKind::Printer) return QFont(f, dc.printer);
    return f;
}

// Gets a painter ready for one drawing call. A printer DC lends its long-lived painter, with its
// state saved; an image gets a painter of its own. Where no drawing is possible painter_ stays
// null, so callers test ok() first. reach, if given, must cover everything the caller is about to
// draw, as the clip may be narrowed on the strength of it.
PaintScope::PaintScope(Dc& dc, const QRect* reach) : dc_(dc) {
    if (dc.kind == DcKind::Printer) {
        // Printing works only between the start and end of a page; outside it the scope stays
        // empty.
        if (!dc.painter || !dc.painter->isActive() || !dc.inPage) return;
        painter_ = dc.painter.get();
        painter_->save();
        // Starts from plain device coordinates without a clip, since the shared painter may carry
        // settings from elsewhere. The destructor's restore brings them back.
        painter_->resetTransform();
        painter_->setClipping(false);
    } else if (QImage* img = dc.Target()) {
        if (img->isNull()) return;
        own_ = std::make_unique<QPainter>(img);
        if (!own_->isActive()) return;
        painter_ = own_.get();
        // Moves DC coordinates to the DC's place in the image. It comes before the clip, because
        // the clip regions are in DC coordinates too.
        if (dc.kind == DcKind::Image) painter_->translate(dc.origin);
    } else {
        return;
    }
    // Each change of the hints makes the engine work out its state again.
    const QPainter::RenderHints hints = QPainter::TextAntialiasing;
    if (painter_->renderHints() != hints) {
        painter_->setRenderHint(QPainter::Antialiasing, false);
        painter_->setRenderHint(QPainter::TextAntialiasing, true);
        painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    QRegion clip;
    if (EffectiveClip(dc, &clip)) {
        const QRect* inside = nullptr;
        // If one rectangle of a complex clip holds the whole of reach, clipping to it alone gives
        // the same pixels and spares the painter a region clip. When no rectangle holds it, the
        // full region is used.
        if (reach && clip.rectCount() > 1)
            for (const QRect& r : clip)
                if (r.contains(*reach)) {
                    inside = &r;
                    break;
                }
        if (inside)
            painter_->setClipRect(*inside);
        else
            painter_->setClipRegion(clip);
    }
    // Must follow the clip: Qt reads clip coordinates through the transform in force, and the clip
    // is in device coordinates, which the viewport origin must not shift.
    painter_->translate(dc.st.viewportOrg.x, dc.st.viewportOrg.y);
    // The brush origin is in device coordinates, so the translation just made is taken off again.
    // With viewport x = 10 and brush x = 0 it is set to -10, which lands on device x = 0, and
    // patterns stay in place when the viewport moves.
    painter_->setBrushOrigin(dc.st.brushOrg.x - dc.st.viewportOrg.x, dc.st.brushOrg.y - dc.st.viewportOrg.y);
}

PaintScope::~PaintScope() {
    if (!painter_) return;
    // A painter made here is ended, so the image is free for the next one. The printer's painter
    // must stay active for the rest of the page and only gets its state back.
    if (own_)
        own_->end();
    else
        painter_->restore();
}

// Applies the DC's raster operation to the painter. False means the caller should draw nothing.
// Call it only on a scope that is ok, since it uses painter_ unchecked.
bool PaintScope::UseRop2() {
    // Raster operations need to read the pixels below, so on other targets they are ignored and
    // drawing is plain, except that R2_NOP still draws nothing.
    if (!IsRasterTarget(dc_)) return dc_.st.rop2 != R2_NOP;
    switch (dc_.st.rop2) {
        case R2_NOP: return false;
        case R2_XORPEN: painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
        case R2_NOTXORPEN: painter_->setCompositionMode(QPainter::RasterOp_NotSourceXorDestination); break;
        case R2_NOT: painter_->setCompositionMode(QPainter::RasterOp_NotDestination); break;
        case R2_BLACK: painter_->setCompositionMode(QPainter::RasterOp_ClearDestination); break;
        case R2_WHITE: painter_->setCompositionMode(QPainter::RasterOp_SetDestination); break;
        // R2_COPYPEN and the operations not listed above draw as an ordinary pen.
        default: painter_->setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    }
    return true;
}

// The stock DC_PEN has no colour of its own; it takes the one set with SetDCPenColor. It is
// recognised by address, so another solid pen of the same colour keeps its own.
COLORREF PenColor(const Dc& dc, const Pen& pen) {
    return pen.stock && pen.log.lopnStyle == PS_SOLID && &pen == StockPen(DC_PEN).get() ? dc.st.dcPenColor
                                                                                       : pen.log.lopnColor;
}

// Builds the Qt pen for a selected pen. closedShape tells whether the outline returns to its
// start, which decides the line ends of thin pens.
QPen MakeQPen(const Dc& dc, const Pen& pen, bool closedShape) {
    UINT style = pen.log.lopnStyle & PS_STYLE_MASK;
    if (style == PS_NULL) return QPen(Qt::NoPen);
    QPen p(ToQColor(PenColor(dc, pen)));
    int w = pen.log.lopnWidth.x;
    // Widths of 0 and 1 both mean one pixel.
    if (w <= 1) {
        // One-pixel lines leave out their last pixel, as LineTo does.
        p.setWidth(1);
        // A flat cap stops short of the end point. An outline that closes has no open end to leave
        // out, so it gets square caps and its corners are filled.
        p.setCapStyle(closedShape ? Qt::SquareCap : Qt::FlatCap);
        p.setJoinStyle(Qt::MiterJoin);
        switch (style) {
            // Qt counts dash lengths in pen widths. The width is 1 here, so these are pixels: 18
            // drawn, 6 left out.
            case PS_DASH: p.setDashPattern({18, 6}); break;
            case PS_DOT: p.setDashPattern({3, 3}); break;
            case PS_DASHDOT: p.setDashPattern({9, 6, 3, 6}); break;
            case PS_DASHDOTDOT: p.setDashPattern({9, 3, 3, 3, 3, 3}); break;
            default: break;
        }
    } else {
        // Wide pens draw solid, centred on the path, with round ends.
        p.setWidth(w);
        UINT cap = pen.log.lopnStyle & PS_ENDCAP_MASK, join = pen.log.lopnStyle & PS_JOIN_MASK;
        // Round is the fallback for both ends and joins, so a plain wide pen without style flags
        // gets it.
        p.setCapStyle(cap == PS_ENDCAP_FLAT ? Qt::FlatCap : cap == PS_ENDCAP_SQUARE ? Qt::SquareCap : Qt::RoundCap);
        p.setJoinStyle(join == PS_JOIN_BEVEL ? Qt::BevelJoin : join == PS_JOIN_MITER ? Qt::MiterJoin : Qt::RoundJoin);
    }
    return p;
}

// Draws one 8 x 8 cell of a hatch, which the brush repeats. The lines must therefore meet across
// cell edges: x == y leaves at the bottom right corner and enters the next cell at its top left.
static QImage HatchTile(int hatch, QColor fg, QColor bg, bool opaque) {
    QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
    // In transparent mode the gaps have alpha 0, so what lies under the hatch shows through.
    tile.fill(opaque ? bg : QColor(Qt::transparent));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool on = false;
            switch (hatch) {
                case HS_HORIZONTAL: on = y == 0; break;
                case HS_VERTICAL: on = x == 0; break;
                case HS_FDIAGONAL: on = x == y; break;
                case HS_BDIAGONAL: on = x + y == 7; break;
                case HS_CROSS: on = x == 0 || y == 0; break;
                case HS_DIAGCROSS: on = x == y || x + y == 7; break;
                default: break;
            }
            if (on) tile.setPixelColor(x, y, fg);
        }
    return tile;
}

// Builds the Qt brush at the moment of drawing, because a hatch depends on the DC's current
// background colour and mode, and DC_BRUSH on its current colour. A style it does not know, or a
// pattern brush without a picture, fills nothing.
QBrush MakeQBrush(const Dc& dc, const Brush& brush) {
    switch (brush.log.lbStyle) {
        case BS_SOLID: {
            COLORREF c = &brush == StockBrush(DC_BRUSH).get() ? dc.st.dcBrushColor : brush.log.lbColor;
            return QBrush(ToQColor(c));
        }
        case BS_HATCHED:
            // The gaps take the background colour in OPAQUE mode.
            return QBrush(HatchTile((int)brush.log.lbHatch, ToQColor(brush.log.lbColor), ToQColor(dc.st.bkColor),
                                    dc.st.bkMode == OPAQUE));
        case BS_PATTERN:
        case BS_PATTERN8X8:
            if (brush.pattern) return QBrush(brush.pattern->image);
            return QBrush(Qt::NoBrush);
        default: return QBrush(Qt::NoBrush);
    }
}

}  // namespace plt_gdi

using namespace plt_gdi;

// Pen, brush and font must never be null: SelectObject, GetCurrentObject and DcFont follow these
// pointers unchecked. The fields are set directly, so a metafile writer is told nothing here.
static void InitState(Dc& dc) {
    dc.st.pen = StockPen(BLACK_PEN);
    dc.st.brush = StockBrush(WHITE_BRUSH);
    dc.st.font = StockFont(SYSTEM_FONT);
}

static HDC NewDc(std::shared_ptr<Dc> dc) {
    InitState(*dc);
    return (HDC)Add(dc);
}

// The new DC starts with the default bitmap and takes over a printer's resolution, so that text
// measured in it fits the printed page. An unknown or null hdc gives an ordinary screen DC.
HDC CreateCompatibleDC(HDC hdc) {
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Memory;
    if (auto source = FindDc(hdc)) {
        if (source->kind == DcKind::Printer)
            dc->memoryDpi = source->Dpi();
        else if (source->kind == DcKind::Memory)
            dc->memoryDpi = source->memoryDpi;
    }
    HDC h = NewDc(dc);
    // A memory DC has a bitmap from the start. SelectObject depends on that when it returns the
    // previous one.
    dc->st.bitmap = DefaultBitmap();
    return h;
}

// The DC borrows image and does not delete it, so the image must outlive the DC. origin is where
// DC point (0, 0) lies in the image. The visible region is copied, and it limits drawing in
// addition to the program's own clip.
HDC PLT_CreateDCForImage(QImage* image, QPoint origin, const QRegion* visible, void* owner) {
    if (!image) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Image;
    dc->image = image;
    dc->origin = origin;
    dc->owner = owner;
    if (visible) {
        dc->hasVisible = true;
        dc->visible = *visible;
    }
    return NewDc(dc);
}

// Null lifts the limit, while an empty region hides everything. The program's own clip is left
// alone.
BOOL PLT_SetDCVisibleRegion(HDC hdc, const QRegion* visible) {
    auto dc = FindDc(hdc);
    if (!dc || dc->kind != DcKind::Image) return FALSE;
    dc->hasVisible = visible != nullptr;
    dc->visible = visible ? *visible : QRegion();
    return TRUE;
}

// FALSE also means that the DC has no limit; *visible is then unchanged.
BOOL PLT_GetDCVisibleRegion(HDC hdc, QRegion* visible) {
    auto dc = FindDc(hdc);
    if (!dc || dc->kind != DcKind::Image || !dc->hasVisible) return FALSE;
    if (visible) *visible = dc->visible;
    return TRUE;
}

void* PLT_GetDCOwner(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->owner : nullptr;
}

// Tells whether drawing to the DC ends in plain 32-bit pixels at screen scale. Metafiles,
// printers, memory DCs that follow a printer's resolution, scaled images and 24-bit DIB sections
// all give FALSE.
BOOL PLT_DrawsScreenPixels(HDC hdc) {
    auto dc = FindDcWithoutFlush(hdc);
    if (!dc || !IsRasterTarget(*dc) || dc->emf || dc->memoryDpi) return FALSE;
    const QImage* to = dc->Target();
    return to && !to->isNull() && to->devicePixelRatio() == 1.0 && to->format() == QImage::Format_RGB32 ? TRUE
                                                                                                        : FALSE;
}

QImage* PLT_GetDCImage(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->Target() : nullptr;
}

// With owned set, the DC deletes the printer when it goes away. Otherwise the caller must keep the
// printer alive for as long as the DC.
HDC PLT_CreateDCForPrinter(QPagedPaintDevice* printer, bool owned) {
    if (!printer) return nullptr;
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Printer;
    dc->printer = printer;
    dc->ownsPrinter = owned;
    return NewDc(dc);
}

QPagedPaintDevice* PLT_GetDCPrinter(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc && dc->kind == DcKind::Printer ? dc->printer : nullptr;
}

// The DC takes over the writer, which lives until the DC is destroyed. A set dc->emf is what makes
// later calls pass their changes on.
HDC PLT_NewMetafileDc(std::unique_ptr<EmfWriter> writer) {
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Metafile;
    dc->emf = std::move(writer);
    return NewDc(dc);
}

// DISPLAY, in upper or lower case, gives a DC for questions only, with no image to draw on. Any
// other driver, or none, is taken as a request for the printer named by device.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void*) {
    if (driver && wcscasecmp(driver, L"DISPLAY") == 0) {
        auto dc = std::make_shared<Dc>();
        dc->kind = DcKind::Info;
        return NewDc(dc);
    }
    return PLT_CreatePrinterDC(device, 0, 1, FALSE);
}

BOOL DeleteDC(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // An unfinished print job is given up while the handle still works, because AbortDoc takes the
    // handle.
    if (dc->kind == DcKind::Printer && dc->inDoc) AbortDoc(hdc);
    // Releases the bitmap, which otherwise would count as selected in a DC that is gone and could
    // not be selected into another.
    if (dc->st.bitmap && dc->st.bitmap->selectedIn == (uintptr_t)hdc) dc->st.bitmap->selectedIn = 0;
    Remove(hdc);
    return TRUE;
}

// Returns the new depth of the stack, which serves as the level for RestoreDC; 0 means failure.
int SaveDC(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->st);
    return (int)dc->saved.size();
}

// Goes back to a saved level and drops that level and those above it. With three saved, level -1
// means 3 + (-1) + 1 = 3, the latest, and leaves two; level 1 restores the first and leaves none.
// Anything outside 1 to n changes nothing.
BOOL RestoreDC(HDC hdc, int level) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    int n = (int)dc->saved.size();
    int target = level < 0 ? n + level + 1 : level;  // the level SaveDC returned
    if (target < 1 || target > n) return FALSE;
    auto oldBitmap = dc->st.bitmap;
    dc->st = dc->saved[(size_t)target - 1];
    dc->saved.resize((size_t)target - 1);
    // The selectedIn marks live in the bitmaps and are not part of the saved state, so they are
    // moved by hand when the bitmap changes.
    if (oldBitmap != dc->st.bitmap) {
        if (oldBitmap && oldBitmap->selectedIn == (uintptr_t)hdc) oldBitmap->selectedIn = 0;
        if (dc->st.bitmap && !dc->st.bitmap->stock) dc->st.bitmap->selectedIn = (uintptr_t)hdc;
    }
    // The writer has not seen the change of state, so everything it tracks is sent to it again.
    if (dc->emf) {
        emf::Select(*dc, *dc->st.pen);
        emf::Select(*dc, *dc->st.brush);
        emf::Select(*dc, *dc->st.font);
        emf::Attributes(*dc);
    }
    return TRUE;
}

// Answers in two stages: values that depend on the page or the screen come first, and an index not
// handled there falls through to the shared table at the end. An unknown index gives 0.
int GetDeviceCaps(HDC hdc, int index) {
    auto dc = FindDcWithoutFlush(hdc);
    if (!dc) return 0;
    if (dc->kind == DcKind::Metafile) return emf::Caps(*dc, index);
    if (dc->kind == DcKind::Printer) {
        // What QPrinter's page and paper rectangles give, from its layout.
        const QPageLayout layout = dc->printer->pageLayout();
        const int dpi = dc->Dpi();
        QRect page = layout.paintRectPixels(dpi);
        QRect paper = layout.fullRectPixels(dpi);
        QRectF pageMm = layout.paintRect(QPageLayout::Millimeter);
        switch (index) {
            case TECHNOLOGY: return DT_RASPRINTER;
            case HORZRES: return page.width();
            case VERTRES: return page.height();
            case HORZSIZE: return (int)(pageMm.width() + 0.5);
            case VERTSIZE: return (int)(pageMm.height() + 0.5);
            case LOGPIXELSX:
            case LOGPIXELSY: return dpi;
            case PHYSICALWIDTH: return paper.width();
            case PHYSICALHEIGHT: return paper.height();
            // The distance from the paper's edge to the printable area, which is the left margin
            // in pixels.
            case PHYSICALOFFSETX: return page.x() - paper.x();
            case PHYSICALOFFSETY: return page.y() - paper.y();
            default: break;
        }
    } else {
        // Screen, memory and window DCs all describe the 96-dpi screen.
        QSize s = ScreenSize();
        switch (index) {
            case TECHNOLOGY: return DT_RASDISPLAY;
            case HORZRES:
            case DESKTOPHORZRES: return s.width();
            case VERTRES:
            case DESKTOPVERTRES: return s.height();
            // Millimetres at 96 dpi, rounded: 1920 pixels are 1920 * 25.4 / 96 = 508.
            case HORZSIZE: return (int)(s.width() * 25.4 / 96 + 0.5);
            case VERTSIZE: return (int)(s.height() * 25.4 / 96 + 0.5);
            case LOGPIXELSX:
            // Not always 96: a memory DC made for a printer reports the printer's resolution.
            case LOGPIXELSY: return dc->Dpi();
            case PHYSICALWIDTH:
            case PHYSICALHEIGHT:
            case PHYSICALOFFSETX:
            case PHYSICALOFFSETY: return 0;
            case VREFRESH: return 60;
            default: break;
        }
    }
    switch (index) {
        case DRIVERVERSION: return 0x4000;
        case BITSPIXEL: return 32;
        case PLANES: return 1;
        case NUMBRUSHES:
        case NUMPENS:
        case NUMCOLORS: return -1;
        case NUMFONTS: return 0;
        case CURVECAPS: return 0xFF;
        case LINECAPS: return 0xFE;
        case POLYGONALCAPS: return 0xFF;
        case TEXTCAPS: return 0x7807;
        case CLIPCAPS: return CP_RECTANGLE | CP_REGION;
        case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
        case ASPECTX:
        case ASPECTY: return 36;
        case ASPECTXY: return 51;
        case SIZEPALETTE:
        case NUMRESERVED: return 0;
        case COLORRES: return 24;
        case SCALINGFACTORX:
        case SCALINGFACTORY: return 0;
        default: return 0;
    }
}

// The result is the previous mode, which can only have been MM_TEXT. Other modes are refused with
// 0.
int SetMapMode(HDC hdc, int mode) {
    auto dc = FindDc(hdc);
    if (!dc || mode != MM_TEXT) return 0;  // only pixel units are spoken here
    return MM_TEXT;
}

int GetMapMode(HDC hdc) { return FindDc(hdc) ? MM_TEXT : 0; }

// The origin is added to coordinates when drawing. The selected clip is kept in device coordinates
// and does not move with it.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.viewportOrg;
    dc->st.viewportOrg = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT origin) {
    auto dc = FindDc(hdc);
    if (!dc || !origin) return FALSE;
    *origin = dc->st.viewportOrg;
    return TRUE;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.brushOrg;
    dc->st.brushOrg = POINT{x, y};
    return TRUE;
}

// ---- Objects ------------------------------------------------------------------------------
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    // Returns the object that was selected before, so the caller can put it back. Regions differ:
    // they are copied into the clip, and the result is the region type.
    auto dc = FindDc(hdc);
    auto o = Find(object);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (o->type) {
        case OBJ_PEN:
            previous = (HGDIOBJ)dc->st.pen->handle;
            dc->st.pen = std::static_pointer_cast<Pen>(o);
            break;
        case OBJ_BRUSH:
            previous = (HGDIOBJ)dc->st.brush->handle;
            dc->st.brush = std::static_pointer_cast<Brush>(o);
            break;
        case OBJ_FONT:
            previous = (HGDIOBJ)dc->st.font->handle;
            dc->st.font = std::static_pointer_cast<Font>(o);
            break;
        case OBJ_BITMAP: {
            // Only memory DCs can change the bitmap they draw on.
            if (dc->kind != DcKind::Memory) return nullptr;
            auto bm = std::static_pointer_cast<Bitmap>(o);
            // A bitmap lives in one memory DC at a time.
            if (bm->selectedIn && bm->selectedIn != (uintptr_t)hdc && !bm->stock) return nullptr;
            previous = (HGDIOBJ)dc->st.bitmap->handle;
            // The old bitmap is released before the new one is marked, so selecting the same
            // bitmap again ends with it marked. Stock bitmaps are never marked and can be in
            // several DCs at once.
            if (dc->st.bitmap->selectedIn == (uintptr_t)hdc) dc->st.bitmap->selectedIn = 0;
            dc->st.bitmap = bm;
            if (!bm->stock) bm->selectedIn = (uintptr_t)hdc;
            break;
        }
        case OBJ_REGION: return (HGDIOBJ)(intptr_t)SelectClipRgn(hdc, (HRGN)object);
        default: SetLastError(ERROR_INVALID_HANDLE); return nullptr;
    }
    // Reached for pens, brushes and fonts only on a metafile, since bitmaps and regions have
    // returned or belong to memory DCs.
    if (dc->emf) emf::Select(*dc, *o);
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = FindDcWithoutFlush(hdc);
    if (!dc) return nullptr;
    switch (type) {
        case OBJ_PEN: return (HGDIOBJ)dc->st.pen->handle;
        case OBJ_BRUSH: return (HGDIOBJ)dc->st.brush->handle;
        case OBJ_FONT: return (HGDIOBJ)dc->st.font->handle;
        case OBJ_BITMAP: return dc->st.bitmap ? (HGDIOBJ)dc->st.bitmap->handle : nullptr;
        default: return nullptr;
    }
}

// ---- Attributes ------------------------------------------------------------------------------
#define DC_ATTRIBUTE(Set, Get, Type, field, bad)  \
    Type Set(HDC hdc, Type value) {               \
        auto dc = FindDc(hdc);                    \
        if (!dc) return bad;                      \
        Type old = dc->st.field;                  \
        dc->st.field = value;                     \
        if (dc->emf) emf::Attributes(*dc);        \
        return old;                               \
    }                                             \
    Type Get(HDC hdc) {                           \
        auto dc = FindDc(hdc);                    \
        return dc ? dc->st.field : bad;           \
    }

// These lines each make a setter that returns the old value and a getter; the last argument is the
// answer for an unknown DC. Values are stored unchecked, and a metafile's writer is told after
// each change.
DC_ATTRIBUTE(SetTextColor, GetTextColor, COLORREF, textColor, CLR_INVALID)
DC_ATTRIBUTE(SetBkColor, GetBkColor, COLORREF, bkColor, CLR_INVALID)
DC_ATTRIBUTE(SetTextAlign, GetTextAlign, UINT, textAlign, GDI_ERROR)
DC_ATTRIBUTE(SetROP2, GetROP2, int, rop2, 0)

int SetBkMode(HDC hdc, int mode) {
    auto dc = FindDc(hdc);
    // An invalid mode is refused with 0, which is not a valid mode, so callers can tell it from an
    // old value.
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    int old = dc->st.bkMode;
    dc->st.bkMode = mode;
    if (dc->emf) emf::Attributes(*dc);
    return old;
}

int GetBkMode(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->st.bkMode : 0;
}

int SetPolyFillMode(HDC hdc, int mode) {
    auto dc = FindDc(hdc);
    if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
    int old = dc->st.polyFillMode;
    dc->st.polyFillMode = mode;
    if (dc->emf) emf::Attributes(*dc);
    return old;
}

COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
    auto dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.dcBrushColor;
    // Only the three colour bytes are kept. The colour matters once the stock DC_BRUSH is
    // selected, and MakeQBrush reads it at drawing time.
    dc->st.dcBrushColor = color & 0xFFFFFF;
    return old;
}

COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
    auto dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.dcPenColor;
    dc->st.dcPenColor = color & 0xFFFFFF;
    return old;
}

// ---- Clipping ----------------------------------------------------------------------------------
static int ClipType(const Dc& dc) {
    QRegion r;
    if (!EffectiveClip(dc, &r)) return SIMPLEREGION;
    if (r.isEmpty()) return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The area of the device itself, in device coordinates.
static QRegion DeviceArea(const Dc& dc) {
    // For an image DC the area is shifted back by origin: a 100 x 80 image with origin (20, 10)
    // covers x from -20 to 79 and y from -10 to 69.
    QRect r(QPoint(0, 0), dc.DeviceSize());
    if (dc.kind == DcKind::Image) r.translate(-dc.origin);
    return QRegion(r);
}

// Combines a region, in device coordinates, with the current clip. The region is copied, so the
// caller may change or delete it afterwards. A null region with RGN_COPY removes the clip; with
// other modes it is an error.
int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
    auto dc = FindDc(hdc);
    if (!dc) return ERROR;
    if (dc->kind == DcKind::Metafile) return SIMPLEREGION;  // the picture is drawn opaque, in order
    if (!region) {
        if (mode != RGN_COPY) return ERROR;
        dc->st.hasClip = false;
        dc->st.clip = QRegion();
        return ClipType(*dc);
    }
    auto r = FindAs<Region>(region, OBJ_REGION);
    if (!r) return ERROR;
    // Without a clip the whole device is the starting point, so that RGN_DIFF cuts a hole in it
    // and does not work on an empty region.
    QRegion current = dc->st.hasClip ? dc->st.clip : DeviceArea(*dc);
    QRegion result;
    switch (mode) {
        case RGN_COPY: result = r->rgn; break;
        case RGN_AND: result = current.intersected(r->rgn); break;
        case RGN_OR: result = current.united(r->rgn); break;
        case RGN_XOR: result = current.xored(r->rgn); break;
        case RGN_DIFF: result = current.subtracted(r->rgn); break;
        default: return ERROR;
    }
    // Set even when the result is empty: an empty clip hides everything, while no clip hides
    // nothing.
    dc->st.hasClip = true;
    dc->st.clip = result;
    return ClipType(*dc);
}

int SelectClipRgn(HDC hdc, HRGN region) { return ExtSelectClipRgn(hdc, region, RGN_COPY); }

// Turns a rectangle in the program's coordinates into device coordinates. Corners may come in any
// order, and the right and bottom edges are left out. With l = 10, r = 4 and a viewport x of 5,
// the result starts at 9 and is 6 wide, covering 9 to 14.
static QRect LogicalRect(const Dc& dc, int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return QRect(l + dc.st.viewportOrg.x, t + dc.st.viewportOrg.y, r - l, b - t);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = FindDc(hdc);
    if (!dc) return ERROR;
    if (dc->kind == DcKind::Metafile) return SIMPLEREGION;
    QRegion current = dc->st.hasClip ? dc->st.clip : DeviceArea(*dc);
    dc->st.clip = current.subtracted(LogicalRect(*dc, left, top, right, bottom));
    dc->st.hasClip = true;
    return ClipType(*dc);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = FindDc(hdc);
    if (!dc) return ERROR;
    if (dc->kind == DcKind::Metafile) return SIMPLEREGION;
    QRegion current = dc->st.hasClip ? dc->st.clip : DeviceArea(*dc);
    dc->st.clip = current.intersected(LogicalRect(*dc, left, top, right, bottom));
    dc->st.hasClip = true;
    return ClipType(*dc);
}

// The box around what can really be drawn: the device area cut by both the visible region and the
// clip, in the program's coordinates. If nothing is left, the box is all zeros.
int GetClipBox(HDC hdc, LPRECT rect) {
    auto dc = FindDc(hdc);
    if (!dc || !rect) return ERROR;
    QRegion area = DeviceArea(*dc);
    QRegion clip;
    if (EffectiveClip(*dc, &clip)) area = area.intersected(clip);
    QRect b = area.isEmpty() ? QRect() : area.boundingRect();
    if (b.isNull()) {
        *rect = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    // Undoes the viewport origin that drawing adds. Right and bottom come from the width and
    // height, because QRect::right() is the last pixel inside, one less than Windows expects.
    b.translate(-dc->st.viewportOrg.x, -dc->st.viewportOrg.y);
    *rect = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return area.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Returns 1 with a copy of the program's clip in device coordinates, 0 if none is set, and -1 for
// a bad handle. The visible region of an image DC is not included.
int GetClipRgn(HDC hdc, HRGN region) {
    auto dc = FindDc(hdc);
    auto r = FindAs<Region>(region, OBJ_REGION);
    if (!dc || !r) return -1;
    if (!dc->st.hasClip) return 0;
    r->rgn = dc->st.clip;
    return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    QPoint p(x + dc->st.viewportOrg.x, y + dc->st.viewportOrg.y);
    QRegion clip;
    if (!DeviceArea(*dc).contains(p)) return FALSE;
    // A point on the device is visible when nothing limits drawing or the combined clip holds it.
    return !EffectiveClip(*dc, &clip) || clip.contains(p);
}
