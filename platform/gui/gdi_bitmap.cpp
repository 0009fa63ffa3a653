// Bitmaps, DIB sections, device-independent bits, BMP files and icons.
#include <QImageReader>
#include <QPainter>

#include <cstring>

#include "platform/core/plt_files.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_dlg.h"

using namespace plt_gdi;

namespace {

// Keeps bitmaps and icons as QImages behind Windows handles and moves pixels between them and the
// row layouts Windows callers pass in. The creating functions check the sizes and header, build a
// Bitmap or Icon and register it with Add; SetDIBits and GetDIBits then copy rows in and out,
// using the same stride and header checks. An icon is a colour picture plus a mask that is white
// where the icon is clear. Raster targets draw the two with AND and XOR, while metafiles and
// printers get them joined into one picture with alpha. LoadImageW reads a file and passes the
// result to the same bitmap or icon makers.
int DibStride(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Registers an image as an ordinary bitmap that owns its pixels. bitsPixel is only the depth
// reported to callers: a 1-bit bitmap is still held as a 32-bit image.
HBITMAP AddBitmap(QImage image, int bitsPixel) {
    auto b = std::make_shared<Bitmap>();
    b->image = std::move(image);
    b->bitsPixel = bitsPixel;
    return (HBITMAP)Add(b);
}

// The gate for every DIB header here. Height may have either sign, since the sign gives the row
// order, but zero is refused. A biPlanes of 0 passes as well as 1. Later code relies on this check
// when it takes biBitCount / 8 as 3 or 4.
bool SupportedDib(const BITMAPINFO* info) {
    if (!info) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    return h.biWidth > 0 && h.biHeight != 0 && h.biPlanes <= 1 && (h.biBitCount == 24 || h.biBitCount == 32) &&
           (h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && h.biBitCount == 32));
}

}  // namespace

// The bitmap and the caller share one block of memory: the QImage is laid over b->storage without
// a copy, and *bits points at the same bytes. What the program writes there shows up in the
// bitmap, and painting shows up in *bits. So storage must never be resized while the bitmap lives.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared before any check, so that a failed call leaves the caller with null and not an old
    // pointer.
    if (bits) *bits = nullptr;
    if (!SupportedDib(info) || usage != DIB_RGB_COLORS || section || info->bmiHeader.biHeight > 0) {
        // Bottom-up sections would need rows in reverse order under the painter.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int width = h.biWidth, height = -h.biHeight;
    // The product is taken in 64 bits, because 70000 x 70000 would overflow an int and slip under
    // the limit of 268435456 pixels.
    if ((long long)width * height > 256LL * 1024 * 1024) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes for 15 bytes of pixels.
    int stride = DibStride(width, h.biBitCount);
    auto b = std::make_shared<Bitmap>();
    b->dibSection = true;
    b->bitsPixel = h.biBitCount;
    b->storage.assign((size_t)stride * height, 0);
    // Windows 24-bit rows are blue, green, red bytes; 32-bit rows blue,
    // green, red, unused: the QImage formats with that byte layout.
    b->image = QImage(b->storage.data(), width, height, stride,
                      h.biBitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    if (bits) *bits = b->storage.data();
    return (HBITMAP)Add(b);
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width < 0 || height < 0 || (long long)width * height > 256LL * 1024 * 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty size in either direction gives a 1 x 1 bitmap, so 0 x 50 also becomes 1 x 1 and the
    // caller still gets a usable handle.
    if (width == 0 || height == 0) width = height = 1;
    return AddBitmap(plt_gui::BlankImage(QSize(width, height), 0xFF000000u), 32);
}

// Expands 1-bit or 32-bit rows, top row first, into a 32-bit image. Without bits the bitmap stays
// black.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (width <= 0 || height <= 0 || planes != 1 || (bitCount != 1 && bitCount != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    QImage img = plt_gui::BlankImage(QSize(width, height), 0xFF000000u);
    if (bits && !img.isNull()) {
        const auto* p = static_cast<const unsigned char*>(bits);
        // A 1-bit row of 17 pixels takes (17 + 15) / 16 = 2 words, so 4 bytes.
        int stride = bitCount == 1 ? ((width + 15) / 16) * 2 : width * 4;  // rows of whole 16-bit words
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            const unsigned char* row = p + (size_t)y * stride;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 tests row[1] with 0x80
                // >> 2 = 0x20. A set bit becomes white, a clear one black.
                if (bitCount == 1)
                    out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu : 0xFF000000u;
                else
                    out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
            }
        }
    }
    return AddBitmap(img, (int)bitCount);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    auto bm = FindAs<Bitmap>(bitmap, OBJ_BITMAP);
    if (!bm || !bits || !SupportedDib(info) || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    bool topDown = h.biHeight < 0;
    int height = topDown ? -h.biHeight : h.biHeight;
    int bpp = h.biBitCount / 8, stride = DibStride(h.biWidth, h.biBitCount);
    // Only the columns both sides have are copied; the rest of a wider bitmap keeps its pixels.
    int width = std::min(h.biWidth, bm->image.width());
    QImage& img = bm->image;
    int done = 0;
    for (UINT i = 0; i < lines; ++i) {
        int dibRow = (int)(start + i);
        if (dibRow >= height) break;
        // Scan line numbers count from the bottom in bottom-up bits.
        int y = topDown ? dibRow : height - 1 - dibRow;
        // A row outside the bitmap is skipped and not counted. The source address comes from i, so
        // skipping does not shift later rows. With bottom-up bits of height 10 and start 2, the
        // first row goes to y = 10 - 1 - 2 = 7.
        if (y < 0 || y >= img.height()) continue;
        const unsigned char* src = static_cast<const unsigned char*>(bits) + (size_t)i * stride;
        if (img.format() == QImage::Format_BGR888 && bpp == 3) {
            // The layouts match, so the row is copied as it is. The length covers pixels only, as
            // the padding of the two rows may differ.
            memcpy(img.scanLine(y), src, (size_t)width * 3);
        } else if (img.format() == QImage::Format_RGB32) {
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < width; ++x) out[x] = qRgb(src[bpp * x + 2], src[bpp * x + 1], src[bpp * x]);
        } else {
            // The general path, for instance 32-bit rows going into a 24-bit DIB section. setPixel
            // converts to the image's format one pixel at a time.
            for (int x = 0; x < width; ++x) img.setPixel(x, y, qRgb(src[bpp * x + 2], src[bpp * x + 1], src[bpp * x]));
        }
        ++done;
    }
    return done;
}

// Works in two steps: a call without bits fills in the header, and a call with bits copies rows in
// the format the header asks for. The second call returns the number of rows copied.
int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    auto bm = FindAs<Bitmap>(bitmap, OBJ_BITMAP);
    if (!bm || !info || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const QImage& img = bm->image;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (!bits) {
        h.biWidth = img.width();
        // A positive height means bottom-up, so a caller that passes this header back gets the
        // last image row first.
        h.biHeight = img.height();
        h.biPlanes = 1;
        h.biBitCount = (WORD)(bm->bitsPixel == 24 ? 24 : 32);
        h.biCompression = BI_RGB;
        // The size includes row padding: 5 x 4 pixels at 24 bits need 16 * 4 = 64 bytes.
        h.biSizeImage = (DWORD)(DibStride(img.width(), h.biBitCount) * img.height());
        return 1;
    }
    if (!SupportedDib(info)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool topDown = h.biHeight < 0;
    int height = topDown ? -h.biHeight : h.biHeight;
    int bpp = h.biBitCount / 8, stride = DibStride(h.biWidth, h.biBitCount);
    int width = std::min(h.biWidth, img.width());
    int done = 0;
    for (UINT i = 0; i < lines; ++i) {
        int dibRow = (int)(start + i);
        if (dibRow >= height) break;
        int y = topDown ? dibRow : height - 1 - dibRow;
        if (y < 0 || y >= img.height()) continue;
        // Rows are placed from the start of the buffer by i, whatever start is, so the buffer
        // needs room for lines rows of stride bytes. Row padding and columns beyond the bitmap are
        // left as they were.
        unsigned char* out = static_cast<unsigned char*>(bits) + (size_t)i * stride;
        for (int x = 0; x < width; ++x) {
            QRgb c = img.pixel(x, y);
            out[bpp * x] = (unsigned char)qBlue(c);
            out[bpp * x + 1] = (unsigned char)qGreen(c);
            out[bpp * x + 2] = (unsigned char)qRed(c);
            if (bpp == 4) out[bpp * x + 3] = 0;
        }
        ++done;
    }
    return done;
}

// ---- Icons ---------------------------------------------------------------------------------
HICON PLT_CreateIconFromImage(const QImage& image) {
    if (image.isNull()) return nullptr;
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto icon = std::make_shared<Icon>();
    icon->color = QImage(argb.size(), QImage::Format_RGB32);
    icon->mask = QImage(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        auto* colour = reinterpret_cast<QRgb*>(icon->color.scanLine(y));
        auto* mask = reinterpret_cast<QRgb*>(icon->mask.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // The mask has no half tones, so alpha is cut in the middle: 127 is clear, 128 is
            // solid.
            const bool clear = qAlpha(in[x]) < 128;
            // Clear pixels must be black here and white in the mask: AND with white keeps the
            // background and XOR with black changes nothing. Solid pixels have a black mask, which
            // blanks the background before XOR puts the colour in.
            colour[x] = clear ? 0xFF000000u : (in[x] | 0xFF000000u);
            mask[x] = clear ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    return (HICON)Add(icon);
}

// Joins picture and mask into one ARGB image, for targets that cannot use the AND and XOR rule. An
// unknown handle gives a null image.
QImage PLT_GetIconImage(HICON hicon) {
    auto icon = FindAs<Icon>(hicon, Icon::OBJ_ICON_KIND);
    if (!icon) return QImage();
    // Both are RGB32 (see Icon); a mask smaller than the picture hides nothing past its edges.
    QImage out(icon->color.size(), QImage::Format_ARGB32);
    const QImage& mask = icon->mask;
    for (int y = 0; y < out.height(); ++y) {
        const auto* colour = reinterpret_cast<const QRgb*>(icon->color.constScanLine(y));
        const auto* clear = y < mask.height() ? reinterpret_cast<const QRgb*>(mask.constScanLine(y)) : nullptr;
        // The number of columns the mask covers in this row, 0 below its last row. Pixels past it
        // count as solid.
        const int masked = clear ? std::min(out.width(), mask.width()) : 0;
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            to[x] = x < masked && qRed(clear[x]) > 127 ? 0u : (colour[x] | 0xFF000000u);
    }
    return out;
}

// The mask is required, the colour bitmap is not. The caller's bitmaps stay registered and remain
// the caller's to delete.
HICON CreateIconIndirect(PICONINFO info) {
    if (!info) return nullptr;
    auto mask = FindAs<Bitmap>(info->hbmMask, OBJ_BITMAP);
    auto color = FindAs<Bitmap>(info->hbmColor, OBJ_BITMAP);
    if (!mask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto icon = std::make_shared<Icon>();
    if (color) {
        icon->color = color->image.convertToFormat(QImage::Format_RGB32);
        icon->mask = mask->image.convertToFormat(QImage::Format_RGB32);
    } else {
        // A monochrome icon: AND mask on top, XOR picture below.
        int h = mask->image.height() / 2;
        // A 32 x 64 mask bitmap yields a 32 x 32 icon: rows 0 to 31 become the mask, rows 32 to 63
        // the picture.
        icon->mask = mask->image.copy(0, 0, mask->image.width(), h).convertToFormat(QImage::Format_RGB32);
        icon->color = mask->image.copy(0, h, mask->image.width(), h).convertToFormat(QImage::Format_RGB32);
    }
    icon->isIcon = info->fIcon;
    icon->hotX = info->xHotspot;
    icon->hotY = info->yHotspot;
    return (HICON)Add(icon);
}

BOOL GetIconInfo(HICON hicon, PICONINFO info) {
    auto icon = FindAs<Icon>(hicon, Icon::OBJ_ICON_KIND);
    if (!icon || !info) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    info->fIcon = icon->isIcon;
    // A stored hotspot of 0 counts as not set and is answered with the middle, 16 for a 32-pixel
    // icon.
    info->xHotspot = icon->hotX ? icon->hotX : (DWORD)icon->color.width() / 2;
    info->yHotspot = icon->hotY ? icon->hotY : (DWORD)icon->color.height() / 2;
    // Both bitmaps are new copies under new handles, which the caller has to delete. Changing them
    // does not touch the icon.
    info->hbmColor = AddBitmap(icon->color.copy(), 32);
    info->hbmMask = AddBitmap(icon->mask.copy(), 1);
    return TRUE;
}

BOOL DestroyIcon(HICON icon) {
    // The kind is checked first, so that a pen or bitmap handle passed by mistake is not removed.
    if (!FindAs<Icon>(icon, Icon::OBJ_ICON_KIND)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return Remove(icon) ? TRUE : FALSE;
}

HICON CopyIcon(HICON hicon) {
    auto icon = FindAs<Icon>(hicon, Icon::OBJ_ICON_KIND);
    if (!icon) return nullptr;
    auto copy = std::make_shared<Icon>(*icon);
    // A copy of a stock icon is an ordinary object.
    copy->stock = false;
    return (HICON)Add(copy);
}

// Draws through the metafile, raster or printer path, depending on the DC. Size 0 means 32 pixels
// with DI_DEFAULTSIZE, otherwise the icon's own size.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON hicon, int cx, int cy, UINT, HBRUSH flickerFree, UINT flags) {
    auto dc = FindDc(hdc);
    auto icon = FindAs<Icon>(hicon, Icon::OBJ_ICON_KIND);
    if (!dc || !icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (flags == 0) flags = DI_NORMAL;
    if (cx == 0) cx = (flags & DI_DEFAULTSIZE) ? 32 : icon->color.width();
    if (cy == 0) cy = (flags & DI_DEFAULTSIZE) ? 32 : icon->color.height();
    QSize size(cx, cy);
    // scaled picks the nearest pixel by default, so a resized mask stays pure black and white and
    // the AND step still works.
    QImage mask = icon->mask.size() == size ? icon->mask : icon->mask.scaled(size);
    QImage color = icon->color.size() == size ? icon->color : icon->color.scaled(size);
    // The background goes in first, since both the mask and the joined picture leave it visible in
    // clear places.
    if (flickerFree) {
        RECT r{x, y, x + cx, y + cy};
        FillRect(hdc, &r, flickerFree);
    }
    if (dc->emf) {
        emf::Image(*dc, x, y, cx, cy, PLT_GetIconImage(hicon).scaled(size));
        return TRUE;
    }
    PaintScope ps(*dc);
    // No painter, as on a printer DC outside a page, counts as success with nothing drawn.
    if (!ps.ok()) return TRUE;
    if (IsRasterTarget(*dc)) {
        // The screen rule: AND with the mask, then XOR with the picture.
        if (flags & DI_MASK) {
            ps->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            ps->drawImage(QPoint(x, y), mask);
        }
        if (flags & DI_IMAGE) {
            // XOR is right only after the mask has blanked the solid pixels. With DI_IMAGE alone
            // the picture simply replaces what is there.
            ps->setCompositionMode((flags & DI_MASK) ? QPainter::RasterOp_SourceXorDestination
                                                     : QPainter::CompositionMode_Source);
            ps->drawImage(QPoint(x, y), color);
        }
    } else {
        ps->drawImage(QRect(x, y, cx, cy), PLT_GetIconImage(hicon));
    }
    return TRUE;
}

// Zero sizes without DI_DEFAULTSIZE draw the icon at its own size.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

// Icons and cursors not marked as files go to the resource loader; everything else must be a file
// name. The type then decides whether the picture becomes a bitmap or an icon.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!(flags & LR_LOADFROMFILE) && name && (type == IMAGE_ICON || type == IMAGE_CURSOR))
        return PLT_LoadResourceImage(instance, name, type, cx, cy, flags);  // the modules' resource tables
    if (!(flags & LR_LOADFROMFILE) || !name || IS_INTRESOURCE(name)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::string path;
    if (!PLT_PathToUtf8(name, path)) return nullptr;
    QImageReader reader(QString::fromStdString(path));
    // Bitmaps are held to the BMP format. For icons and cursors the reader may work out the format
    // itself.
    if (type == IMAGE_BITMAP) reader.setFormat("bmp");
    QImage img = reader.read();
    if (img.isNull()) {
        SetLastError(reader.error() == QImageReader::FileNotFoundError ? ERROR_FILE_NOT_FOUND : ERROR_BAD_FORMAT);
        return nullptr;
    }
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        if ((flags & LR_DEFAULTSIZE) && !cx) cx = 32;
        if ((flags & LR_DEFAULTSIZE) && !cy) cy = 32;
    }
    // A size of 0 keeps that side as it is, without keeping the proportions: a 48 x 32 picture
    // with cx = 16 and cy = 0 becomes 16 x 32.
    if (cx || cy) img = img.scaled(cx ? cx : img.width(), cy ? cy : img.height());
    if (type == IMAGE_BITMAP) return AddBitmap(img.convertToFormat(QImage::Format_RGB32), img.depth() == 24 ? 24 : 32);
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) return PLT_CreateIconFromImage(img);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}
