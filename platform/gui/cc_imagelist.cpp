// Image lists on the GDI layer's bitmaps and icons. Each image is kept as
// one ARGB picture: a masked list turns its mask into alpha, so drawing is a
// plain alpha blend whatever the DC.
#include <QPainter>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/gui/cc_internal.h"
#include "platform/gui/gdi_internal.h"

struct HIMAGELIST__ {
    int cx = 16, cy = 16;
    UINT flags = 0;
    COLORREF bk = CLR_NONE;
    std::vector<QImage> images;  // ARGB32, cx by cy
    size_t grow = 1;             // room added, in images, when the list is full

    // Makes room for `more` images in steps of `grow`, as the creator asked.
    void Room(size_t more) {
        // Example: 4 images, capacity 4, grow 4 and 5 more wanted give a need of 9, so (9 - 4 + 3)
        // / 4 = 2 steps and a reserve of 12. The division needs grow to be at least 1, which
        // ImageList_Create ensures.
        const size_t need = images.size() + more;
        if (need <= images.capacity()) return;
        const size_t steps = (need - images.capacity() + grow - 1) / grow;
        images.reserve(images.capacity() + steps * grow);
    }
};

namespace {

// The lock covers the set of live handles. The images inside a list are not covered by it.
std::mutex g_lock;
std::set<HIMAGELIST> g_lists;

// The handle is looked up by its pointer value and is not read through, so one that was already
// destroyed is refused instead of followed. Public functions call this before touching the list.
bool Valid(HIMAGELIST list) {
    std::lock_guard<std::mutex> g(g_lock);
    return list && g_lists.count(list);
}

// An unknown or null bitmap gives a null QImage, which AddStrip and ImageList_Replace turn into
// failure and StripOf takes as "no mask".
QImage BitmapImage(HBITMAP bitmap) {
    auto b = plt_gdi::FindAs<plt_gdi::Bitmap>(bitmap, OBJ_BITMAP);
    return b ? b->image : QImage();
}

// A strip of images as Cut reads it: its colours and its mask, whatever
// their depth, as the pixels read, converted once for all its images.
struct Strip {
    QImage colour, mask;
    bool keepAlpha;
};

Strip StripOf(HIMAGELIST list, const QImage& src, const QImage& mask) {
    // Source alpha is kept only if the bitmap has an alpha channel and the list was created with
    // 32-bit colour. Otherwise Cut sets the alpha itself. A mask is dropped here when the list has
    // no ILC_MASK.
    return Strip{src.convertToFormat(QImage::Format_ARGB32),
                 (list->flags & ILC_MASK) && !mask.isNull() ? mask.convertToFormat(QImage::Format_ARGB32) : QImage(),
                 src.hasAlphaChannel() && (list->flags & 0xFE) == ILC_COLOR32};
}

// The pixels of a mask or colour key that become transparent.
QImage Cut(HIMAGELIST list, const Strip& strip, int index, bool keyed, QRgb key) {
    // The output starts fully transparent, so where the source is smaller than the cell the rest
    // stays clear.
    QImage out(list->cx, list->cy, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    const QImage& colour = strip.colour;
    const QImage& cut = strip.mask;
    for (int y = 0; y < list->cy && y < colour.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(colour.constScanLine(y));
        const auto* clearRow = y < cut.height() ? reinterpret_cast<const QRgb*>(cut.constScanLine(y)) : nullptr;
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < list->cx; ++x) {
            // Image number index starts index times cx pixels into the strip: with cx 16, image 2
            // reads columns 32 to 47.
            const int sx = index * list->cx + x;
            if (sx >= colour.width()) break;
            QRgb c = in[sx];
            bool clear = false;
            if (list->flags & ILC_MASK) {
                // A white mask pixel means transparent and a black one means keep. With a colour
                // key the comparison with the key decides instead, ignoring the alpha byte.
                if (clearRow && sx < cut.width()) clear = qGray(clearRow[sx]) > 127;
                if (keyed) clear = (c & 0xFFFFFF) == (key & 0xFFFFFF);
            }
            if (clear)
                c = 0;
            else if (!strip.keepAlpha)
                c |= 0xFF000000u;
            to[x] = c;
        }
    }
    return out;
}

int AddStrip(HIMAGELIST list, const QImage& src, const QImage& mask, bool keyed, QRgb key) {
    if (src.isNull() || list->cx <= 0) return -1;
    // Whole cells count and leftover columns are dropped: a 70-pixel strip with cx 16 gives 4
    // images. A strip narrower than one cell still gives one image. The index of the first new
    // image is returned, or -1 on failure.
    const int n = std::max(1, src.width() / list->cx);
    const int first = static_cast<int>(list->images.size());
    list->Room(static_cast<size_t>(n));
    const Strip strip = StripOf(list, src, mask);
    for (int i = 0; i < n; ++i) list->images.push_back(Cut(list, strip, i, keyed, key));
    return first;
}

QColor Blend(COLORREF fg) {
    // Both special values stand for the system highlight colour, as neither is a colour that could
    // be used for tinting.
    const COLORREF c = (fg == CLR_DEFAULT || fg == CLR_NONE) ? GetSysColor(COLOR_HIGHLIGHT) : fg;
    return plt_gdi::ToQColor(c);
}

}  // namespace

namespace plt_cc {

int ImageCapacity(HIMAGELIST list) { return Valid(list) ? static_cast<int>(list->images.capacity()) : 0; }

bool ImageSize(HIMAGELIST list, int* cx, int* cy) {
    // On failure cx and cy keep their old values, so callers can set defaults beforehand.
    if (!Valid(list)) return false;
    *cx = list->cx;
    *cy = list->cy;
    return true;
}

BOOL DrawDisabled(HIMAGELIST list, int index, HDC hdc, int x, int y) {
    if (!Valid(list) || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    auto dc = plt_gdi::FindDc(hdc);
    if (!dc) return FALSE;
    // This is a copy: QImage separates it from the list's picture at the first setPixel, so the
    // stored image keeps its colours.
    QImage img = list->images[index];
    // Greyed like a disabled button: the picture's brightness, faded.
    for (int py = 0; py < img.height(); ++py)
        for (int px = 0; px < img.width(); ++px) {
            const QRgb c = img.pixel(px, py);
            // Brightness 0 to 255 is squeezed into 128 to 255: black becomes 128 and white stays
            // 255. Alpha is unchanged.
            const int g = 128 + qGray(c) / 2;
            img.setPixel(px, py, qRgba(g, g, g, qAlpha(c)));
        }
    plt_gdi::PaintScope ps(*dc);
    if (ps.ok()) ps->drawImage(QPoint(x, y), img);
    return TRUE;
}

}  // namespace plt_cc

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (cx <= 0 || cy <= 0) return nullptr;
    auto* list = new HIMAGELIST__;
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    // Grow is raised to at least 1 because Room divides by it; a negative initial count becomes 0.
    list->grow = static_cast<size_t>(std::max(1, grow));
    list->images.reserve(static_cast<size_t>(std::max(0, initial)));
    // The list joins the set once it is fully set up, since Valid accepts it from then on.
    std::lock_guard<std::mutex> g(g_lock);
    g_lists.insert(list);
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Erasing under the lock decides who owns the delete: a second call for the same handle
        // finds nothing and returns FALSE.
        if (!list || !g_lists.erase(list)) return FALSE;
    }
    delete list;
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    return Valid(list) ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
    if (!Valid(list)) return FALSE;
    // Growing adds fully transparent images, to be filled by a later replace; shrinking drops
    // images from the end.
    QImage blank(list->cx, list->cy, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    list->images.resize(count, blank);
    return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    if (!Valid(list) || !cx || !cy) return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    if (!Valid(list)) return -1;
    return AddStrip(list, BitmapImage(image), BitmapImage(mask), false, 0);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
    if (!Valid(list)) return -1;
    // The two colour types order their bytes differently: RGB(255, 128, 0) is 0x000080FF as a
    // COLORREF and 0xFFFF8000 as a QRgb. The key has an effect in lists with ILC_MASK.
    const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
    return AddStrip(list, BitmapImage(image), QImage(), true, key);
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
    if (!Valid(list) || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    const QImage src = BitmapImage(image);
    if (src.isNull()) return FALSE;
    // Index 0 is the source cell, so a wider bitmap contributes just its first image.
    list->images[index] = Cut(list, StripOf(list, src, BitmapImage(mask)), 0, false, 0);
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    if (!Valid(list)) return -1;
    // Here -1 is a valid index and means append, so the range check starts there.
    if (index < -1 || index >= static_cast<int>(list->images.size())) return -1;
    QImage img = PLT_GetIconImage(icon);
    if (img.isNull()) return -1;
    // Icons of another size are scaled to the list's, as LoadImage would.
    if (img.size() != QSize(list->cx, list->cy))
        img = img.scaled(list->cx, list->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (!(list->flags & ILC_MASK)) {
        // Without a mask the transparent parts take the list's colour, or black.
        QImage opaque(img.size(), QImage::Format_ARGB32);
        opaque.fill(list->bk == CLR_NONE ? QColor(Qt::black) : plt_gdi::ToQColor(list->bk));
        QPainter p(&opaque);
        p.drawImage(0, 0, img);
        // Painting has to end before the picture is handed on.
        p.end();
        img = opaque;
    }
    if (index == -1) {
        list->Room(1);
        list->images.push_back(img);
        return static_cast<int>(list->images.size()) - 1;
    }
    list->images[index] = img;
    return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    if (!Valid(list)) return FALSE;
    if (index == -1) {
        list->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    // Later images move down by one, so indexes held by callers beyond this one change.
    list->images.erase(list->images.begin() + index);
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    if (!Valid(list)) return CLR_NONE;
    const COLORREF old = list->bk;
    // Stored images are not recoloured. The colour is used when a masked list is drawn with the
    // default background, and when an icon is put into an unmasked list.
    list->bk = color;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) { return Valid(list) ? list->bk : CLR_NONE; }

namespace {

// The picture ImageList_DrawEx puts down for a style: the image over the
// list's background (unless transparent), tinted for the blend styles, or
// the mask alone.
QImage Rendered(HIMAGELIST list, int index, int w, int h, COLORREF background, COLORREF foreground, UINT style) {
    // The caller must have checked the index and kept w and h within the list's cell size, because
    // pixels are read from the image up to those bounds.
    const QImage& img = list->images[index];
    if (style & ILD_MASK) {
        // Black where the image is, white where it is clear.
        QImage m(w, h, QImage::Format_ARGB32);
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
                m.setPixel(px, py, qAlpha(img.pixel(px, py)) >= 128 ? 0xFF000000u : 0xFFFFFFFFu);
        return m;
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // CLR_DEFAULT takes the list's own colour, which may itself be CLR_NONE. The fill applies to
    // masked lists, where clear pixels can let it show.
    const COLORREF bk = background == CLR_DEFAULT ? list->bk : background;
    if (!(style & ILD_TRANSPARENT) && bk != CLR_NONE && (list->flags & ILC_MASK))
        p.fillRect(out.rect(), plt_gdi::ToQColor(bk));
    p.drawImage(QPoint(0, 0), img, QRect(0, 0, w, h));
    if (style & (ILD_BLEND25 | ILD_BLEND50)) {
        // Blend over the image's own pixels only, as a dithered highlight would.
        QImage tint(w, h, QImage::Format_ARGB32);
        const QColor c = Blend(foreground);
        // Alpha 128 mixes in about half of the tint and 64 about a quarter. If both style bits are
        // set, the stronger one wins.
        const int alpha = (style & ILD_BLEND50) ? 128 : 64;
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
                tint.setPixel(px, py, qAlpha(img.pixel(px, py)) >= 128 ? qRgba(c.red(), c.green(), c.blue(), alpha) : 0u);
        p.drawImage(QPoint(0, 0), tint);
    }
    p.end();
    return out.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC hdc, int x, int y, int cx, int cy, COLORREF background,
                      COLORREF foreground, UINT style) {
    if (!Valid(list) || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
    auto dc = plt_gdi::FindDc(hdc);
    if (!dc) return FALSE;
    // Zero or a negative size means the full cell. A larger size is cut down to the cell, as
    // nothing is stretched here.
    const int w = cx > 0 ? std::min(cx, list->cx) : list->cx;
    const int h = cy > 0 ? std::min(cy, list->cy) : list->cy;
    plt_gdi::PaintScope ps(*dc);
    if (!ps.ok()) return TRUE;
    ps->drawImage(QPoint(x, y), Rendered(list, index, w, h, background, foreground, style));
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
    return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags) {
    if (!Valid(list) || index < 0 || index >= static_cast<int>(list->images.size())) return nullptr;
    // The icon holds what ImageList_Draw with these flags would draw.
    return PLT_CreateIconFromImage(Rendered(list, index, list->cx, list->cy, CLR_DEFAULT, CLR_DEFAULT, flags));
}
