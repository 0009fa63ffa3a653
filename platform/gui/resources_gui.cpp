// Resources that become toolkit objects: icons and cursors of the modules'
// tables, the system icons, and the translation hook for the platform's own
// button texts.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/gui/dlg_internal.h"
#include "platform/gui/gdi_internal.h"

namespace {

// Guards g_images. PLT_LoadResourceImage takes it twice, once to look and once to insert, and
// leaves it free while it finds, scales and builds the image. LoadIconW holds it while it draws a
// system icon, so nothing called there may come back for this lock: std::mutex is not recursive.
std::mutex g_lock;
// Icons of resources are shared, as LoadIcon's are on Windows.
std::map<std::tuple<HINSTANCE, UINT, std::wstring, int, int>, HANDLE> g_images;
// Null means no translation. It is atomic because it is read and swapped without g_lock.
std::atomic<PLT_UiTextTranslator> g_translator{nullptr};

// Gives numbers and strings one key space: id 101 becomes "#101", and "Main" and "MAIN" both
// become "MAIN". The number test comes first because such a name is no pointer to read from.
std::wstring KeyOf(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    std::wstring s(name);
    for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
}

// Copies row by row because the source rows are packed, while QImage decides where each of its
// scan lines starts. The row length counts pixels in the source offset and is turned into bytes
// for the copy.
QImage ImageOf(const PLT_ResImage& r) {
    QImage img(r.width, r.height, QImage::Format_ARGB32);
    if (img.isNull()) return img;
    const size_t row = static_cast<size_t>(r.width);
    for (int y = 0; y < r.height; ++y) std::memcpy(img.scanLine(y), r.argb + y * row, row * sizeof(QRgb));
    return img;
}

// An icon handle with a hot spot, through the public icon calls.
HICON MakeCursor(const QImage& img, int hotX, int hotY) {
    const int w = img.width(), h = img.height();
    std::vector<DWORD> colour(static_cast<size_t>(w * h)), mask(static_cast<size_t>(w * h));
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = row[x];
            // A mask knows only on or off, so partial alpha is cut at the middle: 127 becomes
            // clear, 128 opaque.
            const bool clear = qAlpha(c) < 128;
            // A clear pixel needs both halves: a white mask keeps the screen and a black colour
            // adds nothing to it.
            colour[static_cast<size_t>(y * w + x)] = clear ? 0 : (c & 0x00FFFFFFu);
            mask[static_cast<size_t>(y * w + x)] = clear ? 0x00FFFFFFu : 0;
        }
    }
    HBITMAP hc = CreateBitmap(w, h, 1, 32, colour.data());
    HBITMAP hm = CreateBitmap(w, h, 1, 32, mask.data());
    // FALSE makes this a cursor, which is what gives the hot spot its meaning. The mask comes
    // before the colour bitmap in this structure.
    ICONINFO info{FALSE, static_cast<DWORD>(hotX), static_cast<DWORD>(hotY), hm, hc};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(hc);
    DeleteObject(hm);
    return icon;
}

// The system icons, drawn here: a window, and the four message-box signs.
QImage SystemIcon(WORD id) {
    QImage img(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the corners around the sign must be cleared first.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    auto sign = [&](QColor fill, const QString& text) {
        p.setPen(QPen(fill.darker(140), 1.5));
        p.setBrush(fill);
        p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, text);
    };
    switch (id) {
        case 32513: {  // hand: a red disc with a cross
            p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1.5));
            p.setBrush(QColor(0xD8, 0x28, 0x28));
            p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
            p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(11, 11), QPointF(21, 21));
            p.drawLine(QPointF(21, 11), QPointF(11, 21));
            break;
        }
        case 32514: sign(QColor(0x1E, 0x6F, 0xD0), QStringLiteral("?")); break;
        case 32515: {  // exclamation: a yellow triangle
            QPainterPath tri;
            tri.moveTo(16, 2.5);
            tri.lineTo(30, 28.5);
            tri.lineTo(2, 28.5);
            tri.closeSubpath();
            p.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.5));
            p.setBrush(QColor(0xF5, 0xC5, 0x18));
            p.drawPath(tri);
            p.setPen(Qt::black);
            // The painter keeps its own copy of the font, so the new size counts only after
            // setFont. The text box is also lowered, to rows 8 to 30, where the triangle is wide
            // enough for the mark.
            f.setPixelSize(18);
            p.setFont(f);
            p.drawText(QRect(0, 8, 32, 22), Qt::AlignCenter, QStringLiteral("!"));
            break;
        }
        case 32516: sign(QColor(0x1E, 0x6F, 0xD0), QStringLiteral("i")); break;
        default: {  // application: a small window
            p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
            p.setBrush(Qt::white);
            // The half coordinates put the 1 pixel pen on whole pixels: the left edge covers 3 to
            // 4, so the title strip starting at 4 touches it without overlap.
            p.drawRect(QRectF(3.5, 5.5, 25, 21));
            p.fillRect(QRectF(4, 6, 24, 5), QColor(0x1E, 0x6F, 0xD0));
            break;
        }
    }
    return img;
}

}  // namespace

// Returns a shared handle from the cache or builds and caches one. A zero cx or cy keeps the
// resource's own size in that direction. Failures are not cached, so a later call searches again.
HANDLE PLT_LoadResourceImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name || (type != IMAGE_ICON && type != IMAGE_CURSOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((flags & LR_DEFAULTSIZE) && !cx) cx = 32;
    if ((flags & LR_DEFAULTSIZE) && !cy) cy = 32;
    // The key holds the size asked for, not the resulting one, so 0 by 0 and 32 by 32 are separate
    // entries even for a 32 pixel image. A null instance is keyed as the main module, apart from
    // the system icons, which LoadIconW keys with null.
    const auto key = std::make_tuple(instance ? instance : GetModuleHandleW(nullptr), type, KeyOf(name), cx, cy);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_images.find(key);
        if (it != g_images.end()) return it->second;
    }
    auto r = static_cast<const PLT_ResImage*>(
        PLT_FindResource(instance, type == IMAGE_ICON ? RT_ICON : RT_CURSOR, name));
    // An icon may serve as a cursor and the reverse, as the toolkit's
    // loaders would take either file.
    if (!r) r = static_cast<const PLT_ResImage*>(PLT_FindResource(instance, type == IMAGE_ICON ? RT_CURSOR : RT_ICON, name));
    if (!r) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    QImage img = ImageOf(*r);
    int hotX = r->hotX, hotY = r->hotY;
    if ((cx && cx != img.width()) || (cy && cy != img.height())) {
        const int w = cx ? cx : img.width(), h = cy ? cy : img.height();
        // The hot spot moves with the scaling and must be worked out before img is replaced, as it
        // divides by the old size: 10 in a 48 pixel image scaled to 32 becomes 320 / 48 = 6.
        hotX = hotX * w / img.width();
        hotY = hotY * h / img.height();
        img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The type asked for decides the kind of handle, even when the resource was found in the other
    // table. Only the cursor path carries the hot spot.
    HANDLE h = type == IMAGE_CURSOR ? static_cast<HANDLE>(MakeCursor(img, hotX, hotY))
                                    : static_cast<HANDLE>(PLT_CreateIconFromImage(img));
    if (!h) return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    auto [it, added] = g_images.emplace(key, h);
    // Another thread may have cached the same image while the lock was free. Its handle stays and
    // ours is destroyed, so callers with the same key share one.
    if (!added) {
        DestroyIcon(static_cast<HICON>(h));
    } else if (auto icon = plt_gdi::FindAs<plt_gdi::Icon>(h, plt_gdi::Icon::OBJ_ICON_KIND)) {
        // Shared: a caller that destroys what it loaded must not empty the cache.
        icon->stock = true;
    }
    return it->second;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (!instance) {
        if (!IS_INTRESOURCE(name)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        if (id >= 32512 && id <= 32518) {
            const auto key = std::make_tuple(static_cast<HINSTANCE>(nullptr), UINT(IMAGE_ICON), KeyOf(name), 0, 0);
            std::lock_guard<std::mutex> lock(g_lock);
            auto it = g_images.find(key);
            if (it != g_images.end()) return static_cast<HICON>(it->second);
            // Two ids borrow a picture, 32517 that of 32512 and 32518 that of 32515, but each
            // keeps its own cache entry because the key is made from the id asked for.
            HICON icon = PLT_CreateIconFromImage(SystemIcon(id == 32517 ? 32512 : id == 32518 ? 32515 : id));
            if (icon) g_images[key] = icon;
            return icon;
        }
    }
    return static_cast<HICON>(PLT_LoadResourceImage(instance, name, IMAGE_ICON, 0, 0, 0));
}

PLT_UiTextTranslator PLT_SetUiTextTranslator(PLT_UiTextTranslator translator) {
    // Hands back the previous translator, so a caller can put it back later.
    return g_translator.exchange(translator);
}

LPCWSTR PLT_TranslateUiText(LPCWSTR english) {
    // Loaded once, so the pointer tested is the one called even if another thread swaps it in
    // between.
    PLT_UiTextTranslator t = g_translator.load();
    if (!t || !english) return english;
    LPCWSTR out = t(english);
    // A null answer means the translator has no text for this one, and the English stays. The
    // pointer is passed on uncopied, so the translator's text must outlive the caller's use of it.
    return out ? out : english;
}
