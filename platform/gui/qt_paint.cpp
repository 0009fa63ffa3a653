// Painting: update regions, WM_PAINT and WM_ERASEBKGND, BeginPaint/EndPaint
// and window DCs.
//
// Qt lets a widget paint only inside its paintEvent, while Windows programs
// draw whenever they hold a DC. So every window draws into a backing image
// of its client area, and the widget's paintEvent only copies that image to
// the screen: an exposure is answered from the image without a WM_PAINT, and
// the program's painting (WM_PAINT, or GetDC outside it) shows once its DC
// is released.
#include <QPainter>

#include <algorithm>
#include <vector>

#include "platform/gui/gdi_internal.h"
#include "platform/gui/qt_windows.h"

namespace plt_gui {

namespace {

// Windows waiting for WM_PAINT, oldest first. Guarded by PaintLock().
std::vector<Native*>& DirtyList() {
    static auto* list = new std::vector<Native*>;
    return *list;
}

// Called with the paint lock held.
void Unlist(Native* n) {
    if (!n->dirty) return;
    auto& l = DirtyList();
    l.erase(std::remove(l.begin(), l.end(), n), l.end());
    n->dirty = false;
}

// Called with the paint lock held.
void ListIfDue(Native* n) {
    const bool due = !n->update.isEmpty() || n->internalPaint;
    if (due && !n->dirty) {
        DirtyList().push_back(n);
        n->dirty = true;
    } else if (!due) {
        Unlist(n);
    }
}

QRect ClientRectOf(Native* n) { return QRect(QPoint(0, 0), ClientSize(n->hwnd)); }

bool Pending(HWND hwnd) {
    Native* n = NativeOf(hwnd);
    if (!n) return false;
    std::lock_guard<std::mutex> lock(PaintLock());
    return !n->update.isEmpty() || n->internalPaint;
}

// The update region to use: a region handle, a rectangle or the client area.
QRegion Area(Native* n, const RECT* rect, HRGN region) {
    const QRect client = ClientRectOf(n);
    if (region) return PLT_GetRegion(region).intersected(client);
    if (rect) return QRegion(ToQRect(*rect)).intersected(client);
    return QRegion(client);
}

void ShowOnScreen(Native* n, const QRect& clientRect) {
    WindowWidget* w = n->widget;
    if (!w) return;
    if (clientRect.isNull())
        w->update();
    else
        w->update(clientRect.translated(w->ClientOffset()));
}

// Only the pixels a paint could change go to the screen: two small areas
// far apart are not copied with all that lies between them.
void ShowOnScreen(Native* n, const QRegion& clientArea) {
    WindowWidget* w = n->widget;
    if (!w || clientArea.isEmpty()) return;
    w->update(clientArea.translated(w->ClientOffset()));
}

void Validate(Native* n, const QRegion* area) {
    std::lock_guard<std::mutex> lock(PaintLock());
    if (area)
        n->update -= *area;
    else
        n->update = QRegion();
    if (n->update.isEmpty()) n->erase = false;
    if (!area) n->internalPaint = false;
    ListIfDue(n);
}

void CollectTree(HWND hwnd, std::vector<HWND>& out) {
    out.push_back(hwnd);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) CollectTree(c, out);
}

}  // namespace

std::mutex& PaintLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

namespace {

// Brings the image to the client size, keeping what it showed and filling
// the rest; false when it already fits.
bool FitBacking(Native* n, QSize* old) {
    WindowWidget* w = n->widget;
    const QSize size = ClientSize(n->hwnd);
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    *old = n->backing.isNull() ? QSize(0, 0) : n->backing.deviceIndependentSize().toSize();
    if (!n->backing.isNull() && *old == size && n->backing.devicePixelRatio() == dpr) return false;
    // What a blank image keeps of a blank one is blank.
    n->blank = n->backing.isNull() || n->blank;
    QImage image = BlankImage(size * dpr, kBackingBlank);
    image.setDevicePixelRatio(dpr);
    if (!n->backing.isNull()) {
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), n->backing);
    }
    // The same QImage object, so DCs made on it stay valid.
    n->backing = image;
    return true;
}

}  // namespace

void ResizeBacking(Native* n, UINT classStyle) {
    // A hidden window shows nothing and is repainted whole when it is shown,
    // so a layout that moves it through several sizes would only fill fresh
    // images nobody sees: fresh memory is most of a start-up's cost.
    if (!IsWindowVisible(n->hwnd)) {
        n->backingDue = true;
        return;
    }
    n->backingDue = false;
    QSize old;
    if (!FitBacking(n, &old)) return;
    const QSize size = n->backing.deviceIndependentSize().toSize();
    QRegion exposed;
    const bool whole = ((classStyle & CS_HREDRAW) && size.width() != old.width()) ||
                       ((classStyle & CS_VREDRAW) && size.height() != old.height());
    if (whole)
        exposed = QRect(QPoint(0, 0), size);
    else
        exposed = QRegion(QRect(QPoint(0, 0), size)) - QRegion(QRect(QPoint(0, 0), old));
    if (!exposed.isEmpty()) InvalidateNative(n, exposed, true);
}

QImage& Backing(Native* n) {
    if (n->backingDue) {
        n->backingDue = false;
        QSize old;
        FitBacking(n, &old);
    }
    return n->backing;
}

void InvalidateNative(Native* n, const QRegion& region, bool erase) {
    // Off the GUI thread the image is not touched; a window resized while
    // hidden is measured by its client area instead.
    const QSize size = !n->backingDue                ? n->backing.deviceIndependentSize().toSize()
                       : OnGuiThread()               ? Backing(n).deviceIndependentSize().toSize()
                                                     : ClientSize(n->hwnd);
    {
        std::lock_guard<std::mutex> lock(PaintLock());
        const QRegion r = region.intersected(QRect(QPoint(0, 0), size));
        if (r.isEmpty()) return;
        n->update += r;
        if (erase) n->erase = true;
        ListIfDue(n);
    }
    Kick();
}

void InvalidateTree(HWND hwnd, bool erase) {
    std::vector<HWND> all;
    CollectTree(hwnd, all);
    for (HWND h : all) {
        Native* n = NativeOf(h);
        if (n && IsWindowVisible(h)) InvalidateNative(n, ClientRectOf(n), erase);
    }
}

void ForgetPaint(Native* n) {
    std::lock_guard<std::mutex> lock(PaintLock());
    Unlist(n);
    n->update = QRegion();
}

HWND PaintSource(HWND filter) {
    if (!OnGuiThread() || filter == reinterpret_cast<HWND>(-1)) return nullptr;
    std::lock_guard<std::mutex> lock(PaintLock());
    for (Native* n : DirtyList())
        if (!filter || filter == n->hwnd || plt_wm::IsSelfOrDescendant(filter, n->hwnd)) return n->hwnd;
    return nullptr;
}

namespace {

// Whether filling with the brush on the DC would change no pixel: the DC
// draws on the window's backing, which shows only the blank colour (no DC
// has drawn on it, this one included), and the brush is solid in that
// colour. A window's first erase is such a fill of its whole client area,
// two megabytes of a station's main window on the way to its first show.
bool FillsBlankWithBlank(Native* n, HDC hdc, HBRUSH hbrush) {
    if (!n || !n->blank) return false;
    const auto dc = plt_gdi::FindDcWithoutFlush(hdc);
    const auto brush = plt_gdi::ResolveBrush(hbrush);
    if (!dc || !brush || dc->kind != plt_gdi::DcKind::Image || dc->image != &n->backing || dc->targeted ||
        !dc->pendingLine.empty())
        return false;
    return brush->log.lbStyle == BS_SOLID && plt_gdi::ToQColor(brush->log.lbColor).rgb() == kBackingBlank;
}

}  // namespace

BOOL DefaultPaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
    if (msg == WM_PAINT) {
        if (!NativeOf(hwnd)) return FALSE;
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        *result = 0;
        return TRUE;
    }
    // WM_ERASEBKGND: the class background, if it has one.
    auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
    *result = 0;
    if (brush && wParam) {
        const auto dc = reinterpret_cast<HDC>(wParam);
        if (!FillsBlankWithBlank(NativeOf(hwnd), dc, brush)) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            FillRect(dc, &rc, brush);
        }
        *result = 1;
    }
    return TRUE;
}

}  // namespace plt_gui

using namespace plt_gui;

// ---- Update regions -----------------------------------------------------------------------------
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    if (!hwnd) {
        // Every window, as the desktop's invalidation reaches them all.
        EnumChildWindows(
            nullptr,
            [](HWND top, LPARAM e) -> BOOL {
                InvalidateTree(top, e != 0);
                return TRUE;
            },
            erase);
        return TRUE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Native* n = NativeOf(hwnd);
    if (n && IsWindowVisible(hwnd)) InvalidateNative(n, Area(n, rect, nullptr), erase != FALSE);
    return TRUE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Native* n = NativeOf(hwnd);
    if (n && IsWindowVisible(hwnd)) InvalidateNative(n, Area(n, nullptr, region), erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (Native* n = NativeOf(hwnd)) {
        if (rect) {
            const QRegion area(ToQRect(*rect));
            Validate(n, &area);
        } else {
            Validate(n, nullptr);
        }
    }
    return TRUE;
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (Native* n = NativeOf(hwnd)) {
        if (region) {
            const QRegion area = PLT_GetRegion(region);
            Validate(n, &area);
        } else {
            Validate(n, nullptr);
        }
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    Native* n = NativeOf(hwnd);
    QRect box;
    if (n) {
        std::lock_guard<std::mutex> lock(PaintLock());
        box = n->update.boundingRect();
    }
    if (rect) *rect = box.isEmpty() ? RECT{0, 0, 0, 0} : FromQRect(box);
    return box.isEmpty() ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL) {
    if (!IsWindow(hwnd)) return ERROR;
    Native* n = NativeOf(hwnd);
    QRegion copy;
    if (n) {
        std::lock_guard<std::mutex> lock(PaintLock());
        copy = n->update;
    }
    HRGN tmp = PLT_CreateRegion(copy);
    const int kind = CombineRgn(region, tmp, nullptr, RGN_COPY);
    DeleteObject(tmp);
    return kind;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Sent straight to the window, not through the queue.
    if (Pending(hwnd)) SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
    if (!hwnd) return InvalidateRect(nullptr, nullptr, (flags & RDW_ERASE) ? TRUE : FALSE);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::vector<HWND> targets{hwnd};
    if (flags & RDW_ALLCHILDREN) {
        targets.clear();
        CollectTree(hwnd, targets);
    }
    const QPoint base = ClientOrigin(hwnd);
    for (HWND h : targets) {
        Native* n = NativeOf(h);
        if (!n || !IsWindowVisible(h)) continue;
        // The area is given in hwnd's client coordinates.
        QRegion area = Area(NativeOf(hwnd) ? NativeOf(hwnd) : n, rect, region);
        if (!rect && !region) area = QRect(QPoint(0, 0), ClientSize(h));
        else if (h != hwnd) area.translate(base - ClientOrigin(h));
        if (flags & RDW_INVALIDATE) InvalidateNative(n, area, (flags & RDW_ERASE) != 0);
        if (flags & RDW_INTERNALPAINT) {
            {
                std::lock_guard<std::mutex> lock(PaintLock());
                n->internalPaint = true;
                ListIfDue(n);
            }
            Kick();
        }
        if (flags & RDW_VALIDATE) {
            Validate(n, (rect || region) ? &area : nullptr);
            if (flags & RDW_NOERASE) {
                std::lock_guard<std::mutex> lock(PaintLock());
                n->erase = false;
            }
            if (flags & RDW_NOINTERNALPAINT) {
                std::lock_guard<std::mutex> lock(PaintLock());
                n->internalPaint = false;
                ListIfDue(n);
            }
        }
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        for (HWND h : targets)
            if (IsWindow(h) && Pending(h)) SendMessageW(h, WM_PAINT, 0, 0);
    return TRUE;
}

// ---- Painting -----------------------------------------------------------------------------------------
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *paint = PAINTSTRUCT{};
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Native* n = NativeOf(hwnd);
    if (!n) {
        // A window without a screen: drawing goes nowhere.
        paint->hdc = CreateCompatibleDC(nullptr);
        return paint->hdc;
    }
    QRegion region;
    bool erase;
    {
        std::lock_guard<std::mutex> lock(PaintLock());
        region = n->update;
        erase = n->erase;
        n->update = QRegion();
        n->erase = false;
        n->internalPaint = false;
        Unlist(n);
    }
    paint->rcPaint = region.isEmpty() ? RECT{0, 0, 0, 0} : FromQRect(region.boundingRect());
    paint->hdc = PLT_CreateDCForImage(&Backing(n), QPoint(0, 0), &region, n);
    paint->fErase = TRUE;
    if (erase && paint->hdc)
        paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
    // The window draws from here on; its erase may have looked the blank up.
    if (NativeOf(hwnd) == n) n->blank = false;
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    if (!paint) return FALSE;
    // The paint DC draws only inside the update region it was given.
    QRegion painted;
    const bool bounded = paint->hdc && PLT_GetDCVisibleRegion(paint->hdc, &painted);
    if (paint->hdc) DeleteDC(paint->hdc);
    if (Native* n = NativeOf(hwnd)) {
        if (bounded)
            ShowOnScreen(n, painted);
        else
            ShowOnScreen(n, ToQRect(paint->rcPaint));
    }
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    if (!hwnd) return CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Native* n = NativeOf(hwnd);
    if (!n) return CreateCompatibleDC(nullptr);
    QImage& backing = Backing(n);
    n->blank = false;
    return PLT_CreateDCForImage(&backing, QPoint(0, 0), nullptr, n);
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND hwnd, HDC dc) {
    if (!dc) return 0;
    DeleteDC(dc);
    if (hwnd)
        if (Native* n = NativeOf(hwnd)) ShowOnScreen(n, QRect());
    return 1;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!rect && !clip) {
        // The children move with the contents.
        for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            RECT r;
            GetWindowRect(c, &r);
            POINT pt{r.left, r.top};
            ScreenToClient(hwnd, &pt);
            SetWindowPos(c, nullptr, pt.x + dx, pt.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    Native* n = NativeOf(hwnd);
    if (!n || Backing(n).isNull()) return TRUE;
    const QRect client = ClientRectOf(n);
    const QRect source = rect ? ToQRect(*rect).intersected(client) : client;
    const QRect bounds = clip ? ToQRect(*clip).intersected(client) : client;
    const QImage before = n->backing.copy();
    {
        QPainter p(&n->backing);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setClipRect(bounds);
        p.drawImage(source.topLeft() + QPoint(dx, dy), before,
                    QRectF(QPointF(source.topLeft()) * before.devicePixelRatio(),
                           QSizeF(source.size()) * before.devicePixelRatio()));
    }
    const QRegion covered = QRegion(source.translated(dx, dy)).intersected(bounds);
    const QRegion uncovered = QRegion(source).intersected(bounds) - covered;
    {
        // A pending update moves with the contents.
        std::lock_guard<std::mutex> lock(PaintLock());
        const QRegion moved = n->update.intersected(source).translated(dx, dy).intersected(bounds);
        n->update = (n->update - QRegion(source)) + moved;
        ListIfDue(n);
    }
    if (IsWindowVisible(hwnd)) InvalidateNative(n, uncovered, true);
    ShowOnScreen(n, QRect());
    return TRUE;
}
