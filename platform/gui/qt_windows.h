// The native side of platform windows, shared by the window, input, paint
// and loop sources of platform/gui. Private to platform/gui (and its tests).
#pragma once

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/window_internal.h"
#include "platform/gui/winuser_gui.h"

class QObject;
class QStyle;

namespace plt_gui {

class WindowWidget;

// Non-client sizes at 96 dpi (the Windows 10 defaults), shared by the
// frame arithmetic and GetSystemMetrics.
constexpr int kCaptionHeight = 23;
constexpr int kSizingFrame = 4;
constexpr int kFixedFrame = 3;
constexpr int kEdge = 2;
constexpr int kMenuHeight = 20;
constexpr int kScrollBar = 17;
constexpr int kMinTrackX = 136;
constexpr int kMinTrackY = 39;

// One per window that has a widget; reached through PLT_GetWindowNative.
// Touched on the GUI thread only, except the paint fields (paint lock).
struct Native {
    HWND hwnd = nullptr;
    QPointer<WindowWidget> widget;
    QImage backing;       // the client area, at the widget's pixel ratio
    bool backingDue = false;  // resized while hidden: Backing() fits it on first use
    bool blank = false;   // the backing shows only kBackingBlank: no DC has drawn on it yet
    bool wmFrame = false;  // the window manager draws the non-client area
    QMargins frame;        // non-client sizes inside the window rectangle
    bool minimized = false;
    bool maximized = false;
    RECT normal{};        // the restored rectangle while maximized or minimized
    bool trackLeave = false;
    bool mouseInside = false;

    // Guarded by PaintLock().
    QRegion update;  // client coordinates
    bool erase = false;
    bool internalPaint = false;
    bool dirty = false;  // in the paint list
};

// The widget of a window. Its events become WM_ messages: input is posted,
// geometry and activation changes made by the window system are sent.
class WindowWidget : public QWidget {
public:
    WindowWidget(Native* native, QWidget* parent, Qt::WindowFlags flags);
    ~WindowWidget() override;

    Native* native;  // null once the window is gone
    bool applying = false;   // our own geometry or state change is going on
    int handlers = 0;        // event handlers running (deletion waits for them)
    bool orphaned = false;   // delete when the last handler returns

    QPoint ClientOffset() const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
};

// Keeps a widget alive while one of its handlers calls window procedures.
struct HandlerScope {
    explicit HandlerScope(WindowWidget* w);
    ~HandlerScope();
    QPointer<WindowWidget> widget;
};

// ---- State of the GUI thread ----------------------------------------------------
struct GuiState {
    std::atomic<DWORD> tid{0};
    std::atomic<HWND> focus{nullptr};
    std::atomic<HWND> active{nullptr};
    // The window SetFocus gives the focus to while it activates that
    // window's top-level window: the activation leaves the focus alone.
    std::atomic<HWND> focusComing{nullptr};
    std::atomic<HWND> capture{nullptr};
    std::atomic<HCURSOR> cursor{nullptr};
    QPointer<QWidget> cursorWidget;  // the window the pointer was last over
};
GuiState& Gui();
bool OnGuiThread();
bool Started();

Native* NativeOf(HWND hwnd);
WindowWidget* WidgetOf(HWND hwnd);

// ---- Window records (the window lock is taken inside) -----------------------------
struct Geometry {
    RECT rect{};  // window rectangle: parent client coordinates, or screen
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // child windows only
    HWND owner = nullptr;
    bool messageOnly = false;
    DWORD tid = 0;
    // WS_VSCROLL and WS_HSCROLL are bars of the window's own; a combo box's
    // are those of its dropped list and take no room from its field.
    bool ownScrollBars = true;
};
bool ReadGeometry(HWND hwnd, Geometry* g);
void WriteRect(HWND hwnd, const RECT& rect);
// Sets and clears style bits without WM_STYLECHANGING (state bits).
void ChangeStyle(HWND hwnd, DWORD set, DWORD clear);
QMargins FrameOf(DWORD style, DWORD exStyle);
bool DrawsOwnFrame(DWORD style);  // top-level window without caption or sizing frame
QRect ToQRect(const RECT& r);
RECT FromQRect(const QRect& r);
// The client rectangle's origin in screen coordinates.
QPoint ClientOrigin(HWND hwnd);
QSize ClientSize(HWND hwnd);

// ---- Geometry, activation, focus (qt_windows.cpp) ------------------------------------
// fromSystem: the window system moved or sized the widget already.
bool PositionWindow(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, bool fromSystem);
void ActivateWindow(HWND top, WORD how);
void DeactivateWindow(HWND top);
void ApplyGeometry(Native* n);
void SyncFromWidget(Native* n);

// ---- Painting (qt_paint.cpp) -------------------------------------------------------------
std::mutex& PaintLock();
void ResizeBacking(Native* n, UINT classStyle);
// The backing image at the client's size; drawing, showing and invalidating
// go through it (GUI thread).
QImage& Backing(Native* n);
void InvalidateNative(Native* n, const QRegion& region, bool erase);
void InvalidateTree(HWND hwnd, bool erase);
void ForgetPaint(Native* n);
HWND PaintSource(HWND filter);
BOOL DefaultPaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

// A new backing shows the dialog face until the window paints it.
constexpr uint32_t kBackingBlank = 0xFFF0F0F0u;

// ---- Blank backings made ahead (qt_backing_arena.cpp) -------------------------------------
// Bytes of blank backing a thread of its own fills from the start; images
// are cut from what is filled, each going back to the system when it ends.
// The arena outlives the images taken from it.
class BackingArena {
public:
    explicit BackingArena(size_t bytes);
    ~BackingArena();
    BackingArena(const BackingArena&) = delete;
    BackingArena& operator=(const BackingArena&) = delete;

    // A blank RGB32 image of that many pixels, or a null image when the
    // filled bytes lack room or the arena is closed. *first: the first image.
    QImage Take(const QSize& pixels, bool* first = nullptr);
    // No more images; what was never taken goes back once the fill stops.
    void Close();
    size_t Filled() const;

private:
    void Fill();
    void ReleaseRest();  // lock held, fill stopped

    std::mutex lock_;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;       // lock_
    bool closed_ = false;   // lock_
    bool filling_ = false;  // lock_
    bool taken_ = false;    // lock_
    std::atomic<size_t> filled_{0};
    std::thread filler_;
};
// The process's arena, once; its first images close it a second later.
void StartBackingArena(size_t bytes);
// A new RGB32 image filled with the colour (0xAARRGGBB): from the
// process's arena while it has room (on the GUI thread), else from the
// allocator. Null when memory runs out.
QImage BlankImage(const QSize& pixels, uint32_t colour);

// ---- The widget style (qt_style.cpp) --------------------------------------------------------
// A new instance of the application's style: Fusion, its extension buttons'
// icons read when first drawn.
QStyle* NewApplicationStyle();
// Without a screen (the offscreen platform) the text caret stays drawn
// instead of blinking: nobody watches it there, and a window captured as a
// picture then shows the caret the same way whenever it is taken.
void SteadyCaretWithoutScreen();
// The factory name of a style, or of the style a proxy draws with.
QString StyleName(const QStyle* style);

// ---- Input (qt_input.cpp) ------------------------------------------------------------------
void NoteKeyState(int vk, bool down);
// Whether the last key posted was the release of an Alt pressed alone (no
// other key or mouse button between its press and release); asked once by
// the default procedure's WM_SYSKEYUP, which then selects the menu bar.
bool TakeLoneAltRelease();
// A click in a window whose top-level window is not the active one
// activates that window first, as on Windows and whatever the window
// manager does: the window is asked with WM_MOUSEACTIVATE, whose answer may
// keep the activation away or eat the click. true when the click is eaten.
bool ActivateOnClick(HWND target, Qt::MouseButton button);
void NoteModifiers(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
int TranslateKey(const MSG* msg, MSG* out, int max);
void ApplyCursor();
BOOL DefaultInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
void ForgetInput(HWND hwnd);

// ---- Menu bars (menus.cpp) -----------------------------------------------------------------------
// The height of a top-level window's menu bar (0 without one); the bar
// sits in the non-client area above the client area.
int MenuBarHeight(HWND hwnd);

// ---- Loop (qt_loop.cpp) ------------------------------------------------------------------------
// Makes the GUI thread look at its queue soon (a paint became due, a timer
// changed), from any thread.
void Kick();

}  // namespace plt_gui

// For tests and sibling layers: the widget behind a window (NULL when it
// has none).
QWidget* PLT_GetWindowWidget(HWND hwnd);
// The window behind one of our widgets, or NULL.
HWND PLT_GetWidgetWindow(const QWidget* widget);
