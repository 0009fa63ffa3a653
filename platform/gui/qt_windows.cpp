// Windows on screen: the widget behind each window, showing, geometry,
// enable state, focus and activation, and the default window procedure for
// shown windows.
//
// The window table in platform/core stays the record of every window: its
// rectangle, style and text are what the program reads back, and the widget
// follows them. Changes the window system makes on its own (the user drags a
// frame) are written back and announced afterwards, since Qt cannot veto them.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <map>

#include "platform/gui/qt_windows.h"

using plt_wm::Window;

namespace plt_gui {

namespace {

// Counts the overlapped windows that got a default place. ResolveDefaults takes it modulo 8 and
// raises it while holding the window lock.
int g_cascade = 0;

// Qt activates windows asynchronously: while our own request settles, the
// activation changes it reports are echoes of older requests, not the user.
QPointer<QWidget> g_pendingActivation;
// Tick count of the last activateWindow request made by ActivateWindow. It has a meaning only
// while g_pendingActivation is set.
qint64 g_pendingSince = 0;
// Once this has passed, changeEvent gives up waiting for the requested window, so a request the
// window system ignores cannot swallow activation changes for good.
constexpr qint64 kActivationSettleMs = 500;

// The window each top-level window took the activation from (GUI thread).
std::map<HWND, HWND> g_activatedFrom;

// The window that takes the activation when the active window top is hidden
// or destroyed: the one it took the activation from, or the one that one
// took it from, as far back as one is still shown and takes input, so that
// the user is back where the window was opened from (a window its owner
// made, opened from another window of that owner); else its owner when
// shown; else none.
HWND Successor(HWND top, HWND owner) {
    // Two windows opened from each other can form a ring in the map. The walk ends when it comes
    // back to top, and the hop limit ends it for rings that do not contain top.
    HWND from = top;
    for (int hops = 0; OnGuiThread() && hops < 32; ++hops) {
        auto it = g_activatedFrom.find(from);
        if (it == g_activatedFrom.end() || it->second == top) break;
        from = it->second;
        // A candidate that is hidden, disabled or minimised is passed over, but the walk goes on
        // through it, since its own entry may lead to a usable window further back.
        if (IsWindow(from) && IsWindowVisible(from) && IsWindowEnabled(from) && !IsIconic(from)) return from;
    }
    return owner && IsWindowVisible(owner) ? owner : nullptr;
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so both must be set. A plain test
// for non-zero would take a child with just a border for one with a caption.
bool HasCaption(DWORD style) {
    // Windows gives every overlapped top-level window a caption.
    if (style & WS_CHILD) return (style & WS_CAPTION) == WS_CAPTION;
    // Neither child nor pop-up means overlapped, whatever the caption bits say.
    if (!(style & WS_POPUP)) return true;
    return (style & WS_CAPTION) == WS_CAPTION;
}

// Picks the Qt window type first and adds the hints afterwards. WS_EX_TOOLWINDOW overrides the
// choice between dialog and normal window.
Qt::WindowFlags TopLevelFlags(DWORD style, DWORD exStyle, bool owned) {
    // A dialog frame is a dialog to the window manager also without an
    // owner (the station choice and the login before the station window):
    // as a normal window it would get minimise and maximise buttons.
    Qt::WindowFlags f = owned || (exStyle & WS_EX_DLGMODALFRAME) ? Qt::Dialog : Qt::Window;
    if (exStyle & WS_EX_TOOLWINDOW) f = Qt::Tool;
    if (DrawsOwnFrame(style)) {
        f |= Qt::FramelessWindowHint;
        // The window type is a value inside a mask, not a set of independent bits, so the old type
        // is cleared before Qt::Tool goes in. Combining the two would yield a different type.
        if (owned && !(exStyle & WS_EX_TOOLWINDOW)) f = (f & ~Qt::WindowType_Mask) | Qt::Tool;
    } else {
        // This hint turns off Qt's default title bar and buttons, so that the window shows just
        // those its style bits add below.
        f |= Qt::CustomizeWindowHint;
        if (HasCaption(style)) f |= Qt::WindowTitleHint;
        if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // On child windows the bits of WS_MINIMIZEBOX and WS_MAXIMIZEBOX mean WS_GROUP and
        // WS_TABSTOP, so they must not be read as buttons there.
        if (style & WS_MINIMIZEBOX && !(style & WS_CHILD)) f |= Qt::WindowMinimizeButtonHint;
        if (style & WS_MAXIMIZEBOX && !(style & WS_CHILD)) f |= Qt::WindowMaximizeButtonHint;
    }
    if (exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    return f;
}

// Falls back to the primary screen when the point lies on none, as for a window dragged out of
// view, and to a fixed size when there is no screen at all.
QRect WorkArea(const QPoint& near) {
    QScreen* s = QGuiApplication::screenAt(near);
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void SendWM(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Several messages are often sent in a row, and the handler of one may destroy the window the
    // next is meant for.
    if (IsWindow(hwnd)) SendMessageW(hwnd, msg, wParam, lParam);
}

// A window with WS_CHILD but no parent counts as top-level. ReadGeometry leaves the parent null
// for windows without WS_CHILD.
bool IsTopLevel(const Geometry& g) { return !(g.style & WS_CHILD) || !g.parent; }

// Fills the defaults a window gets before its own WM_GETMINMAXINFO handler.
MINMAXINFO DefaultMinMax(HWND hwnd, const Geometry& g) {
    const QMargins f = FrameOf(g.style, g.exStyle);
    const QRect work = WorkArea(ToQRect(g.rect).center());
    MINMAXINFO mm{};
    // The frame is added to the size and the position is moved out by the same margins, so that
    // the area inside the frame covers the work area. With a work area 1000 wide and side margins
    // of 4, the window is 1008 wide and starts at -4.
    mm.ptMaxSize = {work.width() + f.left() + f.right(), work.height() + f.top() + f.bottom()};
    mm.ptMaxPosition = {-f.left(), -f.top()};
    mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    (void)hwnd;
    return mm;
}

// Decides whether the default WM_WINDOWPOSCHANGING holds the window to its tracking sizes. Child
// windows with a parent take whatever size they are given.
bool Sizable(const Geometry& g) {
    return IsTopLevel(g) && (g.style & (WS_THICKFRAME | WS_CAPTION));
}

}  // namespace

// ---- State and lookups ----------------------------------------------------------------
GuiState& Gui() {
    // Allocated once and not freed, so the state stays usable for code that still runs while the
    // program's static objects are torn down.
    static GuiState* state = new GuiState;
    return *state;
}

// A thread id of zero stands for a GUI not started yet. No thread counts as the GUI thread then,
// and CreateNative makes no widgets.
bool OnGuiThread() { return Gui().tid.load() != 0 && Gui().tid.load() == GetCurrentThreadId(); }
bool Started() { return Gui().tid.load() != 0; }

Native* NativeOf(HWND hwnd) { return static_cast<Native*>(PLT_GetWindowNative(hwnd)); }

// Null for a window that lives without a widget, such as a message-only window or one made on
// another thread. Callers must allow for that.
WindowWidget* WidgetOf(HWND hwnd) {
    Native* n = NativeOf(hwnd);
    return n ? n->widget.data() : nullptr;
}

// Copies the window's record under the lock, so that callers can send messages and call Qt without
// holding it. The copy goes stale as soon as a message is sent or a style changed. Returns false,
// with g untouched, for a handle not in the table.
bool ReadGeometry(HWND hwnd, Geometry* g) {
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return false;
    std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
    // Relative to the parent's client area for child windows and to the screen for the others.
    g->rect = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
    g->style = w->style;
    g->exStyle = w->exStyle;
    g->parent = (w->style & WS_CHILD) ? w->parent : nullptr;
    g->owner = w->owner;
    g->messageOnly = w->messageOnly;
    g->tid = w->tid;
    // The scroll bar style of a combo box belongs to its drop-down list, so ClientSize must not
    // take room for a bar from the box itself.
    g->ownScrollBars = !(w->cls && w->cls->folded == L"COMBOBOX");
    return true;
}

// Changes the record alone; the widget follows when ApplyGeometry runs. Negative widths and
// heights are stored as zero.
void WriteRect(HWND hwnd, const RECT& r) {
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return;
    std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
    w->x = r.left;
    w->y = r.top;
    w->cx = std::max<LONG>(0, r.right - r.left);
    w->cy = std::max<LONG>(0, r.bottom - r.top);
}

// Clears before it sets, so a bit named in both masks ends up set. It sends no message and leaves
// the widget as it is; callers do both where needed.
void ChangeStyle(HWND hwnd, DWORD set, DWORD clear) {
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return;
    std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
    w->style = (w->style & ~clear) | set;
}

// The first matching border kind gives the basic width, and the two extended edges add to it:
// WS_BORDER with WS_EX_STATICEDGE gives 1 + 1 = 2 on each side. The caption counts into the top
// margin, while the menu bar and scroll bars are left to ClientOrigin and ClientSize.
QMargins FrameOf(DWORD style, DWORD exStyle) {
    int edge = 0;
    const bool caption = HasCaption(style);
    if (style & WS_THICKFRAME)
        edge = kSizingFrame;
    else if (caption || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = kFixedFrame;
    else if (style & WS_BORDER)
        edge = 1;
    if (exStyle & WS_EX_CLIENTEDGE) edge += kEdge;
    if (exStyle & WS_EX_STATICEDGE) edge += 1;
    return QMargins(edge, edge + (caption ? kCaptionHeight : 0), edge, edge);
}

// True when the frame is part of the widget and paintEvent must draw it. Windows with a caption or
// a sizing border, other than children, leave the frame to the window manager.
bool DrawsOwnFrame(DWORD style) {
    if (style & WS_CHILD) return true;
    return !HasCaption(style) && !(style & WS_THICKFRAME);
}

// The right and bottom of a RECT lie one past the last pixel, while those of a QRect name the last
// pixel itself. Converting by width keeps them apart: 10 to 110 becomes x 10, width 100, whose
// right() is 109.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
// Adds width and height for the same reason; right() and bottom() would lose one pixel on each
// round trip.
RECT FromQRect(const QRect& r) { return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// Finds the screen position of the client area by adding up each window's place and frame on the
// way to the top-level window. With a top-level window at 100, left margin 4, and a child at 10
// with a border of 1, the child's client area starts at x = 104 + 11 = 115.
QPoint ClientOrigin(HWND hwnd) {
    QPoint origin;
    Geometry g;
    while (hwnd && ReadGeometry(hwnd, &g)) {
        const QMargins f = FrameOf(g.style, g.exStyle);
        // Places of children are relative to the client area of their parent, which already lies
        // below the menu bar, so the bar is counted once, at the top-level window.
        origin += QPoint(g.rect.left + f.left(), g.rect.top + f.top() + (g.parent ? 0 : MenuBarHeight(hwnd)));
        hwnd = g.parent;
    }
    return origin;
}

// Works from the window table alone, so it also answers for windows without a widget. What does
// not fit is cut to zero: a window smaller than its own frame has an empty client area. An unknown
// handle gives an invalid QSize.
QSize ClientSize(HWND hwnd) {
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) return QSize();
    const QMargins f = FrameOf(g.style, g.exStyle);
    // The window's scroll bars sit inside the frame, right and below.
    const int vbar = g.ownScrollBars && (g.style & WS_VSCROLL) ? kScrollBar : 0;
    const int hbar = g.ownScrollBars && (g.style & WS_HSCROLL) ? kScrollBar : 0;
    const int menu = g.parent ? 0 : MenuBarHeight(hwnd);  // a top-level window's menu bar
    return QSize(std::max(0, int(g.rect.right - g.rect.left) - f.left() - f.right() - vbar),
                 std::max(0, int(g.rect.bottom - g.rect.top) - f.top() - f.bottom() - hbar - menu));
}

// ---- The widget ------------------------------------------------------------------------------
WindowWidget::WindowWidget(Native* n, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), native(n) {
    // With these two attributes Qt erases nothing before a paint event, which avoids flicker but
    // obliges paintEvent to cover the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Without tracking, Qt reports mouse moves only while a button is held down.
    setMouseTracking(true);
    // Focus moves only through SetFocus, as on Windows.
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
}

WindowWidget::~WindowWidget() = default;

// The distance from the widget's corner to the client area. With a window manager frame the widget
// starts inside the frame, so just the menu bar counts; otherwise the frame lies inside the widget
// too.
QPoint WindowWidget::ClientOffset() const {
    if (!native) return QPoint();
    const int menu = MenuBarHeight(native->hwnd);  // the menu bar is part of the widget
    if (native->wmFrame) return QPoint(0, menu);
    return QPoint(native->frame.left(), native->frame.top() + menu);
}

// Marks that a Qt event handler of this widget is on the stack. The program may destroy the window
// from a message sent inside it, and DestroyNative then leaves the widget alive for the handler to
// return into.
HandlerScope::HandlerScope(WindowWidget* w) : widget(w) { ++w->handlers; }

HandlerScope::~HandlerScope() {
    if (!widget) return;
    // The outermost scope frees an orphaned widget, and through the event loop, because Qt itself
    // is still using the widget when the handler returns.
    if (--widget->handlers == 0 && widget->orphaned) widget->deleteLater();
}

void WindowWidget::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // DestroyNative has cut the link to the window, but the widget may live on until its last
    // handler returns.
    if (!native) {
        p.fillRect(rect(), palette().window());
        return;
    }
    const QPoint off = ClientOffset();
    const QMargins f = native->wmFrame ? QMargins() : native->frame;
    const QImage& image = Backing(native);
    if (!native->wmFrame && !f.isNull()) {
        // Borders of child windows and frameless pop-ups. The ground goes
        // only where the window's picture does not cover it: a graph showing
        // twenty scans a second would otherwise fill its whole area each time
        // before its picture is copied over it.
        Geometry g;
        ReadGeometry(native->hwnd, &g);
        const QRect outer = rect();
        // The picture may have more pixels than the widget has units on a scaled screen, so its
        // size is taken in the widget's units before it is subtracted from the ground.
        const QRect covered(off, image.isNull() ? QSize() : image.deviceIndependentSize().toSize());
        p.save();
        p.setClipRegion(e->region().intersected(QRegion(outer).subtracted(QRegion(covered))));
        p.fillRect(outer, QColor(0xF0, 0xF0, 0xF0));
        p.restore();
        QRect r = outer.adjusted(0, 0, -1, -1);
        if (g.exStyle & WS_EX_CLIENTEDGE) {
            auto edge = [&](QColor topLeft, QColor bottomRight) {
                p.setPen(topLeft);
                p.drawLine(r.topLeft(), r.topRight());
                p.drawLine(r.topLeft(), r.bottomLeft());
                p.setPen(bottomRight);
                p.drawLine(r.bottomLeft(), r.bottomRight());
                p.drawLine(r.topRight(), r.bottomRight());
                r.adjust(1, 1, -1, -1);
            };
            edge(QColor(0xA0, 0xA0, 0xA0), QColor(0xFF, 0xFF, 0xFF));
            edge(QColor(0x69, 0x69, 0x69), QColor(0xE3, 0xE3, 0xE3));
        } else if (g.style & (WS_BORDER | WS_DLGFRAME)) {
            p.setPen(QColor(0x64, 0x64, 0x64));
            p.setBrush(Qt::NoBrush);
            // With a one pixel pen drawRect covers one column and one row more than the
            // rectangle's size, which the shrunken r makes up for: on a widget 100 wide the lines
            // fall on columns 0 and 99.
            p.drawRect(r);
        }
    }
    if (image.devicePixelRatio() != 1.0) {
        p.setClipRegion(e->region());
        p.drawImage(off, image);
        return;
    }
    // Each rectangle under a clip of its own: under one clip of several
    // rectangles the painter copies row by row through its span clipping,
    // under a rectangle it copies the picture's rows straight.
    for (const QRect& r : e->region()) {
        p.setClipRect(r);
        p.drawImage(off, image);
    }
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    // applying is set while this code moves or shows the widget itself. Without the test, each
    // change made from the window table would come back as a change by the user.
    if (native && !applying) {
        // SyncFromWidget sends messages, and their handlers may destroy this window.
        HandlerScope scope(this);
        SyncFromWidget(native);
    }
}

void WindowWidget::moveEvent(QMoveEvent*) {
    if (native && !applying) {
        // A drag of the left or top edge brings a move and a size event. SyncFromWidget compares
        // the whole rectangle, so the second one normally finds nothing left to report.
        HandlerScope scope(this);
        SyncFromWidget(native);
    }
}

void WindowWidget::closeEvent(QCloseEvent* e) {
    // The program decides: the close box becomes SC_CLOSE, and the default
    // procedure turns that into WM_CLOSE.
    e->ignore();
    // Posted rather than sent, so that the window is not destroyed while Qt is still inside its
    // close event.
    if (native) PostMessageW(native->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Turns activation changes made by the window system into the activation messages of Windows.
// Changes that are echoes of ActivateWindow's own request are dropped.
void WindowWidget::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (!native || applying || e->type() != QEvent::ActivationChange || !isWindow()) return;
    if (g_pendingActivation) {
        // The wait ends when the requested window is active or the time is up. The event that ends
        // it is dropped as well, because ActivateWindow has already sent the messages for it.
        if (QApplication::activeWindow() == g_pendingActivation ||
            GetTickCount64() - g_pendingSince > kActivationSettleMs)
            g_pendingActivation = nullptr;
        return;
    }
    HandlerScope scope(this);
    if (isActiveWindow()) {
        // When the table already names this window as active, the program has had its messages. A
        // mouse button held down at this moment is taken as activation by click.
        if (Gui().active.load() != native->hwnd)
            ActivateWindow(native->hwnd,
                           QGuiApplication::mouseButtons() != Qt::NoButton ? WA_CLICKACTIVE : WA_ACTIVE);
    } else if (Gui().active.load() == native->hwnd) {
        QWidget* now = QApplication::activeWindow();
        // If another of the program's windows is active now, its own event runs ActivateWindow,
        // which sends this window its messages with the new window named in them. Here that leaves
        // the case where another program or a plain Qt widget took over.
        if (!now || !PLT_GetWidgetWindow(now)) DeactivateWindow(native->hwnd);
    }
}

// ---- Geometry -----------------------------------------------------------------------------------
void ApplyGeometry(Native* n) {
    // Carries the rectangle from the window table to the widget, the opposite way to
    // SyncFromWidget. The two must convert alike, or a window would creep by its margins with each
    // round trip.
    WindowWidget* w = n->widget;
    Geometry g;
    if (!w || !ReadGeometry(n->hwnd, &g)) return;
    n->frame = FrameOf(g.style, g.exStyle);
    QRect r = ToQRect(g.rect);
    if (n->wmFrame) {
        // Qt's geometry leaves out the window manager's frame, while the table's rectangle
        // includes it.
        r = r.marginsRemoved(n->frame);
    } else if (g.parent) {
        // The table counts a child's place from the parent's client area, Qt from the corner of
        // the parent's widget.
        if (WindowWidget* pw = WidgetOf(g.parent)) r.translate(pw->ClientOffset());
    }
    if (r.width() < 0) r.setWidth(0);
    if (r.height() < 0) r.setHeight(0);
    // Saved and put back rather than cleared at the end, so that a call made while an outer step
    // is applying does not end that state early.
    const bool was = w->applying;
    w->applying = true;
    if (w->isWindow() && !(g.style & WS_THICKFRAME) && n->wmFrame) {
        // A frame without a sizing border must not be resized by the user, and equal minimum and
        // maximum sizes tell the window manager so.
        w->setFixedSize(r.size());
    } else if (w->isWindow() && n->wmFrame) {
        // Keep the minimum the program asked for; otherwise free.
        if (w->minimumWidth() > r.width() || w->minimumHeight() > r.height()) w->setMinimumSize(0, 0);
        // Lifts the maximum that setFixedSize leaves behind if the window had no sizing border
        // before.
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (w->geometry() != r) w->setGeometry(r);
    w->applying = was;
    UINT classStyle = static_cast<UINT>(GetClassLongPtrW(n->hwnd, GCL_STYLE));
    ResizeBacking(n, classStyle);
}

// The window system changed the widget: write the rectangle back and tell
// the window, which may still correct it.
void SyncFromWidget(Native* n) {
    WindowWidget* w = n->widget;
    Geometry g;
    // The rectangle Qt reports around minimising is not one the window should keep; the table
    // holds on to the one from before.
    if (!w || !ReadGeometry(n->hwnd, &g) || n->minimized) return;
    QRect r = w->geometry();
    if (n->wmFrame) {
        r = r.marginsAdded(n->frame);
    } else if (g.parent) {
        if (WindowWidget* pw = WidgetOf(g.parent)) r.translate(-pw->ClientOffset());
    }
    const RECT now = FromQRect(r);
    // Nothing new to tell. This also ends the round trip when the widget merely reports what the
    // table already says.
    if (now.left == g.rect.left && now.top == g.rect.top && now.right == g.rect.right &&
        now.bottom == g.rect.bottom)
        return;
    // The last argument marks a change by the window system. If the window answers with a larger
    // size, PositionWindow makes that size the widget's minimum.
    PositionWindow(n->hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                   SWP_NOZORDER | SWP_NOACTIVATE, true);
}

// The one path for moving, sizing, stacking, showing and hiding. The window may first change the
// request in WM_WINDOWPOSCHANGING, then the table is written, the widget follows, and
// WM_WINDOWPOSCHANGED comes last. Returns false if the handle is unknown or the window is
// destroyed by its own handler on the way.
bool PositionWindow(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, bool fromSystem) {
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // Callers pass zeros for what the flags tell to keep, so the current values go in before the
    // window sees the request.
    if (flags & SWP_NOMOVE) {
        x = g.rect.left;
        y = g.rect.top;
    }
    if (flags & SWP_NOSIZE) {
        cx = g.rect.right - g.rect.left;
        cy = g.rect.bottom - g.rect.top;
    }
    cx = std::max(0, cx);
    cy = std::max(0, cy);
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    const bool visible = g.style & WS_VISIBLE;
    // Showing a shown window or hiding a hidden one is dropped here, so that the blocks below run
    // on real changes only.
    if (visible && (wp.flags & SWP_SHOWWINDOW)) wp.flags &= ~SWP_SHOWWINDOW;
    if (!visible && (wp.flags & SWP_HIDEWINDOW)) wp.flags &= ~SWP_HIDEWINDOW;
    if (!(wp.flags & SWP_NOSENDCHANGING)) SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!IsWindow(hwnd)) return false;
    // A place or size equal to the present one becomes "not moved" or "not sized", which spares
    // the window a WM_MOVE or WM_SIZE. A window at 10, 10 sent to 20, 10 with its old size gets
    // WM_MOVE alone.
    if (!(wp.flags & SWP_NOMOVE) && wp.x == g.rect.left && wp.y == g.rect.top) wp.flags |= SWP_NOMOVE;
    if (!(wp.flags & SWP_NOSIZE) && wp.cx == g.rect.right - g.rect.left && wp.cy == g.rect.bottom - g.rect.top)
        wp.flags |= SWP_NOSIZE;
    // The handler may have set these flags itself and left other numbers in the structure. The
    // flags win, and the old values go back in.
    if (wp.flags & SWP_NOMOVE) {
        wp.x = g.rect.left;
        wp.y = g.rect.top;
    }
    if (wp.flags & SWP_NOSIZE) {
        wp.cx = g.rect.right - g.rect.left;
        wp.cy = g.rect.bottom - g.rect.top;
    }
    WriteRect(hwnd, RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy});

    Native* n = NativeOf(hwnd);
    WindowWidget* w = n ? n->widget.data() : nullptr;
    if (n && (wp.flags & SWP_FRAMECHANGED)) n->frame = FrameOf(g.style, g.exStyle);
    if (n && w) {
        // For a change by the window system this is the size it gave. A difference after
        // ApplyGeometry means the window corrected it in WM_WINDOWPOSCHANGING.
        const QRect before = w->geometry();
        ApplyGeometry(n);
        if (fromSystem && w->isWindow() && n->wmFrame && w->geometry() != before) {
            // The window refused the window manager's size: make it stick.
            const QSize min(std::max(0, wp.cx - n->frame.left() - n->frame.right()),
                            std::max(0, wp.cy - n->frame.top() - n->frame.bottom()));
            // Only a side that grew gets a new minimum. Say the user drags a window to 200 wide,
            // the window insists on 300 and the side margins are 4: the widget goes from 192 to
            // 292, and 292 becomes its minimum width.
            if (w->width() > before.width() || w->height() > before.height())
                w->setMinimumSize(w->width() > before.width() ? min.width() : w->minimumWidth(),
                                  w->height() > before.height() ? min.height() : w->minimumHeight());
        }
        if (!(wp.flags & SWP_NOZORDER)) {
            w->applying = true;
            if (after == HWND_BOTTOM) {
                w->lower();
            } else if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
                const bool top = after == HWND_TOPMOST;
                ChangeStyle(hwnd, 0, 0);
                auto win = plt_wm::LookupWindow(hwnd);
                if (win) {
                    std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
                    win->exStyle = top ? (win->exStyle | WS_EX_TOPMOST) : (win->exStyle & ~WS_EX_TOPMOST);
                }
                if (w->isWindow() && bool(w->windowFlags() & Qt::WindowStaysOnTopHint) != top) {
                    // Changing a window flag makes Qt hide a top-level widget, so one that was on
                    // screen has to be shown again.
                    const bool shown = w->isVisible();
                    w->setWindowFlag(Qt::WindowStaysOnTopHint, top);
                    if (shown) w->show();
                }
                w->raise();
            } else if (after && after != HWND_TOP) {
                // insertAfter names the window that is to lie directly above this one. If it has
                // no widget, the stacking stays as it is.
                if (WindowWidget* other = WidgetOf(after)) w->stackUnder(other);
            } else {
                // HWND_TOP is the null handle, so a null insertAfter without SWP_NOZORDER raises
                // the window.
                w->raise();
            }
            w->applying = false;
        }
    }
    if (wp.flags & SWP_SHOWWINDOW) {
        // The style comes first, so that code running while the widget appears already finds the
        // window visible.
        ChangeStyle(hwnd, WS_VISIBLE, 0);
        if (w) {
            w->applying = true;
            w->show();
            w->applying = false;
        }
        InvalidateTree(hwnd, true);
    }
    if (wp.flags & SWP_HIDEWINDOW) {
        ChangeStyle(hwnd, 0, WS_VISIBLE);
        if (w) {
            w->applying = true;
            w->hide();
            w->applying = false;
        }
        HWND focus = Gui().focus.load();
        // A hidden window must not keep the keyboard, nor may one of its children.
        if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
        if (Gui().active.load() == hwnd) {
            // Deactivated before the successor is activated: ActivateWindow then finds no former
            // window, and does not note the hidden one as the window its successor came from.
            DeactivateWindow(hwnd);
            Geometry now;
            // Read again, because a handler of the deactivation messages may have destroyed the
            // window; its owner then counts as none.
            if (HWND next = Successor(hwnd, ReadGeometry(hwnd, &now) ? now.owner : nullptr))
                ActivateWindow(next, WA_ACTIVE);
        }
    }
    // Placing a visible top-level window activates it unless the caller says otherwise. Children,
    // disabled windows and windows handled on other threads are left out.
    if (IsTopLevel(g) && !(wp.flags & SWP_NOACTIVATE) && IsWindowVisible(hwnd) && OnGuiThread() &&
        !(g.style & WS_DISABLED))
        ActivateWindow(hwnd, WA_ACTIVE);
    if (n && !(wp.flags & SWP_NOSIZE) == false && !(wp.flags & SWP_NOREDRAW) && (wp.flags & SWP_FRAMECHANGED))
        InvalidateTree(hwnd, true);
    // Sent when the table and the widget agree. The default procedure derives WM_MOVE and WM_SIZE
    // from it, using the flags as adjusted above.
    if (IsWindow(hwnd)) SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return true;
}

// ---- Activation and focus ---------------------------------------------------------------------------
void DeactivateWindow(HWND top) {
    // Takes the activation away without handing it on; choosing a successor is left to the caller.
    // It does nothing for a window that is not active.
    GuiState& s = Gui();
    if (s.active.load() != top) return;
    // Cleared before the first message, so that a handler asking for the active window no longer
    // gets this one.
    s.active = nullptr;
    HWND focus = s.focus.load();
    if (focus && (focus == top || IsChild(top, focus))) {
        s.focus = nullptr;
        SendWM(focus, WM_KILLFOCUS, 0, 0);
    }
    SendWM(top, WM_NCACTIVATE, FALSE, 0);
    // The high word tells whether the window is minimised, and the null last parameter that no
    // other window of the program takes over.
    SendWM(top, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(top) ? 1 : 0), 0);
}

// Hands the activation from the old window to top: the old one is told first, then the focus
// leaves it, then Qt is asked, then top is told. The keyboard focus arrives through the default
// handling of WM_ACTIVATE.
void ActivateWindow(HWND top, WORD how) {
    GuiState& s = Gui();
    HWND old = s.active.load();
    // This guard also ends the recursion between SetFocus and ActivateWindow, as SetFocus in the
    // new window finds it already active.
    if (old == top || !IsWindow(top)) return;
    if (old && IsWindow(old)) {
        s.active = nullptr;
        SendWM(old, WM_NCACTIVATE, FALSE, 0);
        SendWM(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(top));
        HWND focus = s.focus.load();
        if (focus && (focus == old || IsChild(old, focus))) {
            s.focus = nullptr;
            SendWM(focus, WM_KILLFOCUS, 0, 0);
        }
    }
    s.active = top;
    // Remembered for Successor. The old window's handlers have run by now and may have destroyed
    // it, hence the second IsWindow.
    if (old && old != top && IsWindow(old) && OnGuiThread()) g_activatedFrom[top] = old;
    if (WindowWidget* w = WidgetOf(top)) {
        w->applying = true;
        // When the user's click has already made Qt activate this widget, no request is needed.
        // Otherwise the request is noted first, so that changeEvent can tell its echoes from the
        // user.
        if (w->isVisible() && QApplication::activeWindow() != w) {
            g_pendingActivation = w;
            g_pendingSince = GetTickCount64();
            w->activateWindow();
        }
        w->applying = false;
    }
    SendWM(top, WM_NCACTIVATE, TRUE, 0);
    SendWM(top, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(top) ? 1 : 0), reinterpret_cast<LPARAM>(old));
}

}  // namespace plt_gui

using namespace plt_gui;

// ---- Life of the widgets -----------------------------------------------------------------------------
namespace plt_gui {

// CW_USEDEFAULT as Windows reads it: a cascaded place and three quarters
// of the work area for overlapped windows, zero for the others.
void ResolveDefaults(HWND hwnd) {
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return;
    // Found before the lock is taken, so Qt is not called while the window table is locked.
    const QRect work = WorkArea(QPoint(0, 0));
    std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
    const bool overlapped = !(w->style & (WS_CHILD | WS_POPUP));
    if (w->x == CW_USEDEFAULT) {
        if (overlapped) {
            // The steps run 0, 26, 52 up to 182, and the ninth window starts at the corner again.
            // A default x replaces y as well, whatever y was given.
            const int step = 26 * (g_cascade++ % 8);
            w->x = work.x() + step;
            w->y = work.y() + step;
        } else {
            w->x = w->y = 0;
        }
    }
    if (w->cx == CW_USEDEFAULT) {
        // A default width replaces the height too: a work area of 1920 by 1040 gives 1440 by 780.
        // A default height next to a given width becomes zero below.
        w->cx = overlapped ? work.width() * 3 / 4 : 0;
        w->cy = overlapped ? work.height() * 3 / 4 : 0;
    }
    if (w->cy == CW_USEDEFAULT) w->cy = 0;
}

// Runs for new windows of every thread. Off the GUI thread no widget is made, but the window still
// gets WM_SIZE, WM_MOVE and its showing. Message-only windows get none of this.
void CreateNative(HWND hwnd) {
    ResolveDefaults(hwnd);
    Geometry g;
    if (!ReadGeometry(hwnd, &g) || g.messageOnly) return;
    // Windows gives overlapped windows a caption and clipped siblings.
    if (!(g.style & (WS_CHILD | WS_POPUP))) {
        ChangeStyle(hwnd, WS_CAPTION | WS_CLIPSIBLINGS, 0);
        g.style |= WS_CAPTION | WS_CLIPSIBLINGS;
    }
    if (OnGuiThread()) {
        auto* n = new Native;
        n->hwnd = hwnd;
        n->frame = FrameOf(g.style, g.exStyle);
        const bool child = (g.style & WS_CHILD) && g.parent;
        // Settles whether the widget's geometry excludes the frame. ApplyGeometry, SyncFromWidget
        // and paintEvent all depend on it.
        n->wmFrame = !child && !DrawsOwnFrame(g.style);
        QWidget* parent = nullptr;
        Qt::WindowFlags flags;
        if (child) {
            parent = WidgetOf(g.parent);
            flags = Qt::Widget;
        } else {
            // As a Qt child of its owner's widget, an owned window stays above the owner. It also
            // shares the owner's enabled state and lifetime in Qt, which EnableWindow and
            // DestroyNative have to undo.
            parent = g.owner ? WidgetOf(g.owner) : nullptr;
            flags = TopLevelFlags(g.style, g.exStyle, parent != nullptr);
        }
        if (child && !parent) {
            delete n;  // the parent lives headless (another thread)
        } else {
            n->widget = new WindowWidget(n, parent, flags);
            PLT_SetWindowNative(hwnd, n);
            std::wstring text;
            {
                // The text is copied inside this block so that the lock is released before Qt is
                // given the title.
                auto w = plt_wm::LookupWindow(hwnd);
                std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
                if (w) text = w->text;
            }
            if (!child) n->widget->setWindowTitle(QString::fromStdWString(text));
            if (g.style & WS_DISABLED) n->widget->setEnabled(false);
            if (g.exStyle & WS_EX_ACCEPTFILES) n->widget->setAcceptDrops(true);
            // Qt shows every child that was never hidden along with its
            // parent; a child window made without WS_VISIBLE under a parent
            // not shown yet (a dialog's hidden pages) must stay hidden then.
            if (child && !(g.style & WS_VISIBLE)) {
                n->widget->applying = true;
                n->widget->hide();
                n->widget->applying = false;
            }
            ApplyGeometry(n);
        }
    }
    // As CreateWindowEx does, the window learns its size and place before it
    // is shown.
    const QSize client = ClientSize(hwnd);
    SendWM(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.width(), client.height()));
    QPoint origin = ClientOrigin(hwnd);
    // WM_MOVE gives a child's client area relative to that of its parent, and a top-level window's
    // relative to the screen.
    if (g.parent) origin -= ClientOrigin(g.parent);
    SendWM(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x(), origin.y()));
    if (IsWindow(hwnd) && (g.style & WS_VISIBLE)) {
        // The window was made with the style already set. Clearing it lets ShowWindow see a hidden
        // window and go through the full showing, WM_SHOWWINDOW included.
        ChangeStyle(hwnd, 0, WS_VISIBLE);
        int cmd = SW_SHOW;
        if (g.style & WS_MAXIMIZE) cmd = SW_SHOWMAXIMIZED;
        if (g.style & WS_MINIMIZE) cmd = SW_SHOWMINIMIZED;
        // Comes last so that it overrides the others: a child appears without activating anything.
        if (g.style & WS_CHILD) cmd = SW_SHOWNA;
        ShowWindow(hwnd, cmd);
    }
}

void DestroyNative(HWND hwnd) {
    GuiState& s = Gui();
    // Focus and capture are dropped without messages, as the window is on its way out.
    if (s.focus.load() == hwnd) s.focus = nullptr;
    if (s.capture.load() == hwnd) s.capture = nullptr;
    Native* n = NativeOf(hwnd);
    if (s.active.load() == hwnd) {
        // Cleared first, so that activating the successor sends nothing to the dying window and
        // does not note it as the one the successor came from.
        s.active = nullptr;
        Geometry g;
        if (OnGuiThread())
            if (HWND next = Successor(hwnd, ReadGeometry(hwnd, &g) ? g.owner : nullptr)) ActivateWindow(next, WA_ACTIVE);
    }
    // After the successor is found, since that search starts from this very entry. A later window
    // could otherwise get the same handle and inherit it.
    if (OnGuiThread()) g_activatedFrom.erase(hwnd);
    ForgetInput(hwnd);
    if (!n) return;
    // The handle is parted from its widget before anything is freed, so that messages sent from
    // here on find no widget.
    PLT_SetWindowNative(hwnd, nullptr);
    ForgetPaint(n);
    if (WindowWidget* w = n->widget) {
        // The widget's event handlers test this and do nothing more for the window, even if the
        // widget outlives it.
        w->native = nullptr;
        w->applying = true;
        w->hide();
        // Child widgets of windows still alive (owned windows of another
        // owner) must not go down with this one.
        for (QObject* o : w->children()) {
            auto* cw = qobject_cast<QWidget*>(o);
            if (cw && PLT_GetWidgetWindow(cw)) {
                cw->setParent(nullptr);
            } else if (auto* d = qobject_cast<QDialog*>(cw); d && d->isWindow() && d->isVisible()) {
                // A dialog that Qt runs for this window (a message box, a
                // file dialog) belongs to the caller of its loop: it ends
                // with the window, as an owned dialog does, and its caller
                // frees it.
                d->setParent(nullptr, d->windowFlags());
                d->reject();
            }
        }
        // A handler of this widget is still on the stack, and deleting the widget would pull it
        // away from under that handler. The last HandlerScope frees it instead.
        if (w->handlers > 0)
            w->orphaned = true;
        else
            delete w;
    }
    delete n;
}

void LifeHook(HWND hwnd, BOOL created) {
    if (created)
        CreateNative(hwnd);
    else
        DestroyNative(hwnd);
}

// Default handling for windows that pass a message on. TRUE means the message is dealt with and
// result holds its answer; FALSE leaves it to the caller.
BOOL DefProcHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
        case WM_PAINT:
        case WM_ERASEBKGND: return DefaultPaint(hwnd, msg, wParam, lParam, result);
        case WM_SETCURSOR:
        case WM_RBUTTONUP:
        case WM_MOUSEWHEEL: return DefaultInput(hwnd, msg, wParam, lParam, result);
        case WM_WINDOWPOSCHANGING: {
            auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
            Geometry g;
            *result = 0;
            if (!wp || (wp->flags & SWP_NOSIZE) || !ReadGeometry(hwnd, &g) || !Sizable(g)) return TRUE;
            // The defaults are filled in first, and the window's own WM_GETMINMAXINFO handler
            // changes just the fields it cares about.
            MINMAXINFO mm = DefaultMinMax(hwnd, g);
            SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
            // std::clamp needs its lower bound not above the upper one. If a window names a
            // minimum of 300 and a maximum of 200, its width stays as requested.
            if (mm.ptMaxTrackSize.x >= mm.ptMinTrackSize.x)
                wp->cx = std::clamp<int>(wp->cx, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
            if (mm.ptMaxTrackSize.y >= mm.ptMinTrackSize.y)
                wp->cy = std::clamp<int>(wp->cy, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
            return TRUE;
        }
        case WM_WINDOWPOSCHANGED: {
            // WM_MOVE and WM_SIZE come from here, so a window that handles this message without
            // passing it on gets neither of them for that change.
            auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
            *result = 0;
            if (!wp) return TRUE;
            Geometry g;
            if (!ReadGeometry(hwnd, &g)) return TRUE;
            if (!(wp->flags & SWP_NOMOVE)) {
                QPoint origin = ClientOrigin(hwnd);
                if (g.parent) origin -= ClientOrigin(g.parent);
                SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x(), origin.y()));
            }
            // A changed frame alters the client area even when the outer size stays the same.
            if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED)) {
                const QSize c = ClientSize(hwnd);
                const WPARAM type = (g.style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                    : (g.style & WS_MINIMIZE) ? SIZE_MINIMIZED
                                                              : SIZE_RESTORED;
                SendMessageW(hwnd, WM_SIZE, type, MAKELPARAM(c.width(), c.height()));
            }
            return TRUE;
        }
        case WM_GETMINMAXINFO:
        case WM_SHOWWINDOW:
        case WM_NCACTIVATE:
            *result = msg == WM_NCACTIVATE ? TRUE : 0;
            return TRUE;
        case WM_ACTIVATE:
            *result = 0;
            // Gives the focus to a newly activated window unless it is minimised. If the focus is
            // already on the window or one of its children, perhaps set by the program in its own
            // handler, it stays there.
            if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam) && OnGuiThread()) {
                HWND focus = Gui().focus.load();
                if (!focus || (focus != hwnd && !IsChild(hwnd, focus))) SetFocus(hwnd);
            }
            return TRUE;
        case WM_NCHITTEST: *result = HTCLIENT; return TRUE;
        case WM_MOUSEACTIVATE: *result = MA_ACTIVATE; return TRUE;
        case WM_SYSCOMMAND:
            *result = 0;
            // Windows uses the low four bits of the command for itself, so they are masked off
            // before comparing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
                case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
                case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
                case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
                default: break;
            }
            return TRUE;
        case WM_SETTEXT: {
            auto w = plt_wm::LookupWindow(hwnd);
            if (!w) return FALSE;
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            {
                std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
                w->text = text ? text : L"";
            }
            // Child windows have no title bar, so for them the text is kept in the table alone.
            if (WindowWidget* ww = WidgetOf(hwnd))
                if (ww->isWindow()) ww->setWindowTitle(QString::fromWCharArray(text ? text : L""));
            *result = TRUE;
            return TRUE;
        }
        default: return FALSE;
    }
}

}  // namespace plt_gui

QWidget* PLT_GetWindowWidget(HWND hwnd) { return WidgetOf(hwnd); }

HWND PLT_GetWidgetWindow(const QWidget* widget) {
    // Null for plain Qt widgets as well as for a widget whose window is already destroyed. Several
    // callers use this to tell the program's windows from Qt's own.
    auto* w = dynamic_cast<const WindowWidget*>(widget);
    return w && w->native ? w->native->hwnd : nullptr;
}

// ---- Showing -------------------------------------------------------------------------------------------
BOOL ShowWindow(HWND hwnd, int command) {
    // Returns whether the window was visible before, not whether the call succeeded. State and
    // rectangle are worked out first, and PositionWindow then does the showing, moving and
    // activating.
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasVisible = (g.style & WS_VISIBLE) ? TRUE : FALSE;
    Native* n = NativeOf(hwnd);
    WindowWidget* w = n ? n->widget.data() : nullptr;
    const bool top = IsTopLevel(g);
    if (command == SW_HIDE) {
        if (!wasVisible) return FALSE;
        SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
        PositionWindow(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE, false);
        return wasVisible;
    }
    // Commands that minimise or that ask for no activation leave the active window alone, except
    // that SW_SHOWMINIMIZED is not among them. Child windows never activate.
    bool activate = top && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                    command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE && command != SW_FORCEMINIMIZE;
    const bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE ||
                          command == SW_FORCEMINIMIZE;
    const bool maximize = command == SW_MAXIMIZE;
    const bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT;
    if (!wasVisible) SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
    // The WM_SHOWWINDOW handler may have destroyed the window.
    if (!IsWindow(hwnd)) return wasVisible;

    RECT target = g.rect;
    UINT flags = SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE) | (wasVisible ? 0 : SWP_SHOWWINDOW);
    bool changeRect = false;
    if (minimize && !(g.style & WS_MINIMIZE)) {
        if (n) {
            // While maximised, the current rectangle is the large one, and normal already holds
            // the one to return to. The maximized mark stays set, so that restoring can tell where
            // the window came from.
            if (!n->maximized) n->normal = g.rect;
            n->minimized = true;
        }
        ChangeStyle(hwnd, WS_MINIMIZE, WS_MAXIMIZE);
    } else if (maximize && !(g.style & WS_MAXIMIZE) && top) {
        // From the minimised state normal has been saved already and must not be overwritten.
        if (n && !n->minimized) n->normal = g.rect;
        if (n) {
            n->minimized = false;
            n->maximized = true;
        }
        MINMAXINFO mm = DefaultMinMax(hwnd, g);
        SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
        const QRect work = WorkArea(ToQRect(g.rect).center());
        // The maximum position counts from the corner of the work area, not from that of the
        // screen.
        target = RECT{work.x() + mm.ptMaxPosition.x, work.y() + mm.ptMaxPosition.y,
                      work.x() + mm.ptMaxPosition.x + mm.ptMaxSize.x, work.y() + mm.ptMaxPosition.y + mm.ptMaxSize.y};
        ChangeStyle(hwnd, WS_MAXIMIZE, WS_MINIMIZE);
        changeRect = true;
    } else if (restore && (g.style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        const bool wasMax = g.style & WS_MAXIMIZE;
        ChangeStyle(hwnd, 0, WS_MINIMIZE | WS_MAXIMIZE);
        if (n) {
            // Minimised out of the maximised state: the style carries just WS_MINIMIZE, but both
            // marks are set. The window goes back to maximised, and its rectangle needs no change
            // because minimising never touched it. A second restore then takes the other branch
            // and returns to normal.
            if (n->minimized && n->maximized && !wasMax) {
                ChangeStyle(hwnd, WS_MAXIMIZE, 0);
            } else {
                target = n->normal;
                n->maximized = false;
                changeRect = true;
            }
            n->minimized = false;
        }
    }
    if (w) {
        w->applying = true;
        if (minimize) {
            w->showMinimized();
        } else if (w->isMinimized()) {
            w->showNormal();
        }
        w->applying = false;
    }
    if (changeRect) {
        // The window has had its say in WM_GETMINMAXINFO where that applies, so it is not asked
        // again. SWP_FRAMECHANGED makes the default handling send WM_SIZE with the new state even
        // if the size is the same.
        PositionWindow(hwnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                       flags | SWP_NOSENDCHANGING | SWP_FRAMECHANGED, false);
    } else {
        PositionWindow(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE, false);
    }
    if (minimize && IsWindow(hwnd)) {
        // The table keeps the old rectangle while minimised, so PositionWindow reports no new size
        // and the window is told here.
        SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        if (Gui().active.load() == hwnd) DeactivateWindow(hwnd);
    }
    return wasVisible;
}

// A child counts as visible only if all its ancestors are: with a hidden page, the controls on it
// are invisible although their own style says otherwise.
BOOL IsWindowVisible(HWND hwnd) {
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) return FALSE;
    while (true) {
        if (!(g.style & WS_VISIBLE)) return FALSE;
        if (!g.parent) return TRUE;
        if (!ReadGeometry(g.parent, &g)) return FALSE;
    }
}

BOOL IsIconic(HWND hwnd) {
    Geometry g;
    return ReadGeometry(hwnd, &g) && (g.style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    Geometry g;
    return ReadGeometry(hwnd, &g) && (g.style & WS_MAXIMIZE) ? TRUE : FALSE;
}

// Returns whether the window was disabled before, as Windows does.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasDisabled = (g.style & WS_DISABLED) ? TRUE : FALSE;
    // The window is already in the requested state, so there is nothing to change and no WM_ENABLE
    // to send.
    if (bool(enable) == !wasDisabled) return wasDisabled;
    if (!enable) {
        HWND focus = Gui().focus.load();
        // Focus and capture are given up before the style changes, so that no input goes to a
        // disabled window.
        if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
        if (Gui().capture.load() == hwnd) ReleaseCapture();
    }
    ChangeStyle(hwnd, enable ? 0 : WS_DISABLED, enable ? WS_DISABLED : 0);
    if (WindowWidget* w = WidgetOf(hwnd)) {
        w->applying = true;
        w->setEnabled(enable != FALSE);
        w->applying = false;
        // Owned windows are Qt children of their owner's widget, and Qt
        // disables them along with it; on Windows a disabled owner (a modal
        // dialog's) leaves the windows it owns as they were, so a dialog
        // opened from a modal dialog still takes input.
        if (!enable) {
            for (QObject* o : w->children()) {
                auto* cw = qobject_cast<QWidget*>(o);
                HWND owned = cw && cw->isWindow() ? PLT_GetWidgetWindow(cw) : nullptr;
                // An owned window that the program disabled itself stays disabled; the window
                // table knows this, while Qt's state no longer tells the two cases apart.
                WindowWidget* ow = owned && IsWindowEnabled(owned) ? WidgetOf(owned) : nullptr;
                if (!ow) continue;
                ow->applying = true;
                ow->setEnabled(true);
                ow->applying = false;
            }
        }
    }
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    // Looks at the window's own style alone. SetFocus therefore asks for the top-level window
    // separately.
    Geometry g;
    return ReadGeometry(hwnd, &g) && !(g.style & WS_DISABLED) ? TRUE : FALSE;
}

// Moves the focus and returns the window that had it, or null if there was none, it is gone, or
// the request is refused. The top-level window is activated first, then the old window hears
// WM_KILLFOCUS and the new one WM_SETFOCUS. A null handle just takes the focus away.
HWND SetFocus(HWND hwnd) {
    GuiState& s = Gui();
    HWND old = s.focus.load();
    if (hwnd) {
        Geometry g;
        if (!ReadGeometry(hwnd, &g)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A thread can give the focus only to windows of its own.
        if (g.tid != GetCurrentThreadId()) return nullptr;
        // A window in a disabled or minimised top-level window gets no focus.
        HWND top = GetAncestor(hwnd, GA_ROOT);
        if (!IsWindowEnabled(hwnd) || !IsWindowEnabled(top)) return nullptr;
        if (s.active.load() != top && OnGuiThread()) {
            // Names the coming focus window while the activation messages run. The former value is
            // put back afterwards, because a handler may call SetFocus again inside this call.
            HWND coming = s.focusComing.exchange(hwnd);
            ActivateWindow(top, WA_ACTIVE);
            s.focusComing = coming;
            // The default handling of WM_ACTIVATE may have put the focus on the top-level window
            // meanwhile, and that window must then get the WM_KILLFOCUS.
            old = s.focus.load();
        }
        if (!IsWindow(hwnd)) return nullptr;
    }
    if (old == hwnd) return old;
    s.focus = hwnd;
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The WM_KILLFOCUS handler may have moved the focus elsewhere. The later call wins, and this
    // window then gets no WM_SETFOCUS.
    if (hwnd && s.focus.load() == hwnd) {
        if (WindowWidget* w = WidgetOf(hwnd)) {
            w->applying = true;
            w->setFocus(Qt::OtherFocusReason);
            w->applying = false;
        }
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return IsWindow(old) ? old : nullptr;
}

// Focus and activation belong to the GUI thread, so other threads get null once it is running.
HWND GetFocus() { return OnGuiThread() || !Started() ? Gui().focus.load() : nullptr; }
HWND GetActiveWindow() { return OnGuiThread() || !Started() ? Gui().active.load() : nullptr; }

HWND SetActiveWindow(HWND hwnd) {
    HWND old = Gui().active.load();
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Only top-level windows are activated, so a child stands for the window it lies in.
    ActivateWindow(GetAncestor(hwnd, GA_ROOT), WA_ACTIVE);
    return old;
}

HWND GetForegroundWindow() { return Gui().active.load(); }

BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    HWND top = GetAncestor(hwnd, GA_ROOT);
    if (WindowWidget* w = WidgetOf(top)) {
        w->applying = true;
        // Raised under applying so that events this causes are not taken for the user's doing.
        w->raise();
        w->applying = false;
    }
    ActivateWindow(top, WA_ACTIVE);
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Without SWP_NOACTIVATE, so a visible top-level window is also activated.
    return PositionWindow(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE, false) ? TRUE : FALSE;
}

HWND GetDesktopWindow() {
    // A message-only window of the GUI thread stands in for the desktop.
    static HWND desktop = nullptr;
    return desktop;
}

// Takes a point in the parent's client area. Outside that area the answer is null, and inside it
// but on no child it is the parent itself. Hidden and disabled children count too.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    Geometry g;
    if (!ReadGeometry(parent, &g)) return nullptr;
    const QSize c = ClientSize(parent);
    if (pt.x < 0 || pt.y < 0 || pt.x >= c.width() || pt.y >= c.height()) return nullptr;
    HWND found = parent;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Geometry cg;
        if (!ReadGeometry(child, &cg)) continue;
        // Left and top belong to the child, right and bottom do not, so two children side by side
        // never both claim a point on their common edge.
        if (pt.x >= cg.rect.left && pt.x < cg.rect.right && pt.y >= cg.rect.top && pt.y < cg.rect.bottom)
            found = child;  // later siblings lie above
    }
    return found;
}

HWND WindowFromPoint(POINT pt) {
    if (!Started()) return nullptr;
    // Qt may find a widget of its own inside a window. The loop climbs from there to the nearest
    // widget that stands for a window of the program.
    QWidget* w = QApplication::widgetAt(pt.x, pt.y);
    while (w && !PLT_GetWidgetWindow(w)) w = w->parentWidget();
    return w ? PLT_GetWidgetWindow(w) : nullptr;
}

// ---- Geometry -------------------------------------------------------------------------------------------
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PositionWindow(hwnd, insertAfter, x, y, cx, cy, flags, false) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const QSize c = ClientSize(hwnd);
    *rect = RECT{0, 0, c.width(), c.height()};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Geometry g;
    if (!rect || !ReadGeometry(hwnd, &g)) {
        SetLastError(rect ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QPoint base;
    // The table holds a child's place relative to its parent's client area, but callers expect
    // screen coordinates.
    if (g.parent) base = ClientOrigin(g.parent);
    *rect = RECT{g.rect.left + base.x(), g.rect.top + base.y(), g.rect.right + base.x(), g.rect.bottom + base.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT pt) {
    if (!pt || !IsWindow(hwnd)) return FALSE;
    const QPoint o = ClientOrigin(hwnd);
    pt->x += o.x();
    pt->y += o.y();
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT pt) {
    if (!pt || !IsWindow(hwnd)) return FALSE;
    const QPoint o = ClientOrigin(hwnd);
    pt->x -= o.x();
    pt->y -= o.y();
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    if ((from && !IsWindow(from)) || (to && !IsWindow(to))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const QPoint a = from ? ClientOrigin(from) : QPoint();
    const QPoint b = to ? ClientOrigin(to) : QPoint();
    // A null window stands for the screen, with its origin at zero. From an origin of 100, 100 to
    // one of 40, 70 the shift is 60, 30, so the point 5, 5 becomes 65, 35.
    const int dx = a.x() - b.x(), dy = a.y() - b.y();
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // Zero is also a valid result when both origins are equal, so a caller can tell it from
    // failure only by the last error.
    SetLastError(0);
    return MAKELONG(static_cast<WORD>(static_cast<SHORT>(dx)), static_cast<WORD>(static_cast<SHORT>(dy)));
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Grows a client rectangle by the same margins ClientSize takes off, so both must keep using
    // FrameOf. Scroll bars are not counted in, as on Windows.
    const QMargins f = FrameOf(style, exStyle);
    rect->left -= f.left();
    rect->top -= f.top() + (menu ? kMenuHeight : 0);
    rect->right += f.right();
    rect->bottom += f.bottom();
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    Geometry g;
    if (!placement || !ReadGeometry(hwnd, &g)) return FALSE;
    Native* n = NativeOf(hwnd);
    placement->flags = 0;
    placement->showCmd = (g.style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                         : (g.style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                   : SW_SHOWNORMAL;
    placement->ptMinPosition = {-1, -1};
    placement->ptMaxPosition = {-1, -1};
    // While minimised or maximised this is the rectangle ShowWindow saved. A window without a
    // widget has none saved and reports its current one.
    placement->rcNormalPosition = (n && (g.style & (WS_MINIMIZE | WS_MAXIMIZE))) ? n->normal : g.rect;
    return TRUE;
}

// Used by the loop when the GUI starts.
namespace plt_gui {
// CreateNative and DestroyNative are reached through the first hook, the default message handling
// through the second. Widgets are made only when the GUI thread's id is set, so that has to be in
// place before the first window that needs one.
void InstallWindowHooks() {
    PLT_SetWindowLifeHook(LifeHook);
    PLT_SetDefWindowProcHook(DefProcHook);
}
}  // namespace plt_gui
