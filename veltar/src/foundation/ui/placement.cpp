/*
 * Scales, centres, moves and measures windows through Win32 calls and keeps no state between them.
 * The scaling functions take a resolution from a device context and run rectangles through MulDiv
 * against the design resolution. Both centring functions choose an area on the screen and end in
 * CenterIn and PlaceAtScreen, which turns screen points into parent coordinates for child windows.
 * The text functions measure in the window's own device context, and the ones that fit a width
 * never return less than the width they were given. The last two functions are callbacks that fill
 * and manage a list of GuiLayoutItem records.
 */
#include "foundation/ui/placement.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/item_list.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Divisor of all the scaling here and the fallback resolution; at 96 dpi coordinates come out
// unchanged.
constexpr int kDesignDpi = 96;

// Collects handles only, so that windows are moved after the enumeration has ended.
// EnumChildWindows also descends into nested children.
BOOL CALLBACK CollectChild(HWND child, LPARAM out) {
    reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
    return TRUE;
}

// Both pointers are required, as they are read back here. A zero or negative reading becomes 96,
// so no caller scales a layout down to nothing.
void ScreenDpi(int* x, int* y) {
    HDC dc = GetDC(nullptr);
    UTL_GetDcDpi(dc, x, y);
    ReleaseDC(nullptr, dc);
    if (*x <= 0) *x = kDesignDpi;
    if (*y <= 0) *y = kDesignDpi;
}

// The window's rectangle in its parent's client coordinates (the screen
// for a top-level window).
RECT RectInParent(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // SetWindowPos takes parent client coordinates for child windows only. The style is tested
    // rather than GetParent, because that also returns the owner of a popup, whose position is in
    // screen coordinates.
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD)
        MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Carries the search through EnumDisplayMonitors: corner is the input in screen coordinates, and
// found is filled by the callback only when it sets any.
struct MonitorSearch {
    POINT corner;
    RECT found;
    bool any;
};

BOOL CALLBACK FindMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* s = reinterpret_cast<MonitorSearch*>(data);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // An unreadable monitor is skipped and the enumeration goes on.
    if (!GetMonitorInfoW(monitor, &mi)) return TRUE;
    const RECT& m = mi.rcMonitor;
    // Right and bottom are exclusive, so with monitors side by side a corner at x = 1920 belongs
    // to the one starting there, not to the one ending there.
    if (s->corner.x >= m.left && s->corner.x < m.right && s->corner.y >= m.top && s->corner.y < m.bottom) {
        s->found = m;
        s->any = true;
        return FALSE;
    }
    return TRUE;
}

// Places the window's top-left at the screen point, keeping size and order.
int PlaceAtScreen(HWND window, int x, int y) {
    POINT p{x, y};
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ScreenToClient(GetParent(window), &p);
    return SetWindowPos(window, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Adds half of the spare space to the area's origin. A window larger than the area gets a negative
// offset: 1000 pixels in an area from 0 to 800 start at -100 and stick out equally on both sides.
int CenterIn(HWND window, const RECT& area) {
    RECT w{};
    GetWindowRect(window, &w);
    const int width = w.right - w.left, height = w.bottom - w.top;
    return PlaceAtScreen(window, area.left + (area.right - area.left - width) / 2,
                         area.top + (area.bottom - area.top - height) / 2);
}

// Gives an empty line its height, since there are no characters to measure.
int LineHeight(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return tm.tmHeight;
}

}  // namespace

// A screen of 144 dpi gives 1.5.
void UTL_GetScreenScale(double* x, double* y) {
    int dx = 0, dy = 0;
    ScreenDpi(&dx, &dy);
    if (x) *x = dx / double(kDesignDpi);
    if (y) *y = dy / double(kDesignDpi);
}

void UTL_GetDcDpi(HDC dc, int* x, int* y) {
    if (x) *x = GetDeviceCaps(dc, LOGPIXELSX);
    if (y) *y = GetDeviceCaps(dc, LOGPIXELSY);
}

// Works on the current rectangles, so each call multiplies the result of the one before; call it
// once per layout. Nothing is redrawn, which leaves the repaint to the caller.
int UTL_ScaleChildrenForDpi(HWND window, int dpiX, int dpiY) {
    if (!window) return 0;
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        RECT r{};
        // The height set for a combo box includes its drop-down list, while GetWindowRect reports
        // the closed field. Scaling from the latter would lose the list's height. GetWindowRect
        // serves for other classes and when the message fails.
        if (!UTL_IsWindowClass(child, L"ComboBox") ||
            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r)) == CB_ERR)
            GetWindowRect(child, &r);
        // Either way r is in screen coordinates here. It is mapped to the child's direct parent,
        // which for a nested control is not the window passed in.
        MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
        // Edges are scaled instead of sizes, so controls that share an edge still share it after
        // rounding. At 144 dpi, 10 to 110 becomes 15 to 165, a width of 150.
        r.left = MulDiv(r.left, dpiX, kDesignDpi);
        r.right = MulDiv(r.right, dpiX, kDesignDpi);
        r.top = MulDiv(r.top, dpiY, kDesignDpi);
        r.bottom = MulDiv(r.bottom, dpiY, kDesignDpi);
        SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    return 1;
}

int UTL_ScaleChildrenToDpi(HWND window) {
    if (!window) return 0;
    int x = 0, y = 0;
    ScreenDpi(&x, &y);
    return UTL_ScaleChildrenForDpi(window, x, y);
}

int UTL_SetClientSize(HWND window, int cx, int cy) {
    if (!window) return 0;
    RECT w{}, c{};
    GetWindowRect(window, &w);
    GetClientRect(window, &c);
    // The frame is the difference between the outer and client sizes. With an outer width of 416
    // and a client width of 400, asking for 600 gives 616.
    const int width = cx + (w.right - w.left) - (c.right - c.left);
    const int height = cy + (w.bottom - w.top) - (c.bottom - c.top);
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    return 1;
}

int UTL_ScaleDialogToDpi(HWND window) {
    if (!window) return 0;
    int x = 0, y = 0;
    ScreenDpi(&x, &y);
    RECT c{};
    GetClientRect(window, &c);
    // Only the client area is scaled; UTL_SetClientSize adds the frame back at its present width.
    UTL_SetClientSize(window, MulDiv(c.right - c.left, x, kDesignDpi), MulDiv(c.bottom - c.top, y, kDesignDpi));
    return UTL_ScaleChildrenForDpi(window, x, y);
}

// A virtual screen of 1080 by 1920 gives 1 for a width of 1280; one of 1920 by 1080 gives 0 for
// every width.
int UTL_IsScreenNarrow(int width) {
    const int cx = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return cx < cy && cx < width ? 1 : 0;
}

int UTL_GetDisplayScale(double* x, double* y) {
    // Display modes are the toolkit's business here: a GDI pixel is already
    // a logical pixel, so the monitor's rectangle is its mode.
    if (x) *x = 1.0;
    if (y) *y = 1.0;
    return 1;
}

int UTL_CenterOnMonitor(HWND window) {
    if (window == reinterpret_cast<HWND>(INVALID_HANDLE_VALUE) || !window) return 0;
    RECT w{};
    GetWindowRect(window, &w);
    // The top-left corner alone decides, even when most of the window lies on another monitor.
    MonitorSearch s{{w.left, w.top}, {}, false};
    EnumDisplayMonitors(nullptr, nullptr, FindMonitor, reinterpret_cast<LPARAM>(&s));
    // No monitor contains the corner, for example when the window hangs over the left edge of the
    // screen.
    if (!s.any) {
        GetWindowRect(GetDesktopWindow(), &s.found);
        // The desktop window may have no size of its own: the primary
        // monitor is the desktop then.
        if (s.found.right <= s.found.left || s.found.bottom <= s.found.top) {
            MONITORINFO mi{};
            // GetMonitorInfoW requires the size to be set beforehand.
            mi.cbSize = sizeof mi;
            if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) s.found = mi.rcMonitor;
        }
    }
    return CenterIn(window, s.found);
}

int UTL_CenterOnParent(HWND window) {
    if (window == reinterpret_cast<HWND>(INVALID_HANDLE_VALUE) || !window) return 0;
    // For an owned popup GetParent returns the owner, so such a dialog is centred on its owner.
    HWND parent = GetParent(window);
    if (!parent) return UTL_CenterOnMonitor(window);
    RECT p{};
    GetWindowRect(parent, &p);
    return CenterIn(window, p);
}

int UTL_ScreenToClientRect(HWND window, RECT* rect) {
    if (!window || !rect) return 0;
    // A RECT is read as two adjacent points, left with top and right with bottom.
    ScreenToClient(window, reinterpret_cast<POINT*>(&rect->left));
    ScreenToClient(window, reinterpret_cast<POINT*>(&rect->right));
    return 1;
}

int UTL_ClientToScreenRect(HWND window, RECT* rect) {
    if (!window || !rect) return 0;
    ClientToScreen(window, reinterpret_cast<POINT*>(&rect->left));
    ClientToScreen(window, reinterpret_cast<POINT*>(&rect->right));
    return 1;
}

int UTL_GetChildRect(HWND reference, HWND window, RECT* rect) {
    // Without an output there is nothing to do, and that counts as success. A NULL reference
    // leaves the rectangle in screen coordinates.
    if (!rect) return 1;
    GetWindowRect(window, rect);
    MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(rect), 2);
    return 1;
}

int UTL_GetFrameWidths(HWND window, RECT* out) {
    RECT w{}, c{};
    GetWindowRect(window, &w);
    GetClientRect(window, &c);
    // The client rectangle starts at 0, 0 and must become screen coordinates before it can be
    // compared with the window's. A window at x = 100 whose client area starts at 108 has a left
    // border of 8.
    UTL_ClientToScreenRect(window, &c);
    if (out) *out = RECT{c.left - w.left, c.top - w.top, w.right - c.right, w.bottom - c.bottom};
    return 1;
}

int UTL_MoveBy(HWND window, int dx, int dy) {
    if (!window) return 0;
    // Comes back in the coordinates SetWindowPos expects, so the offsets can simply be added.
    const RECT r = RectInParent(window);
    SetWindowPos(window, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 1;
}

int UTL_MoveResizeBy(HWND window, int dx, int dy, int dw, int dh) {
    if (window == reinterpret_cast<HWND>(INVALID_HANDLE_VALUE) || !window) return 0;
    const RECT r = RectInParent(window);
    return SetWindowPos(window, nullptr, r.left + dx, r.top + dy, r.right - r.left + dw, r.bottom - r.top + dh,
                        SWP_NOZORDER | SWP_NOACTIVATE);
}

int UTL_FitWidthToParent(HWND reference, HWND window) {
    RECT ref{}, w{};
    if (!GetWindowRect(reference, &ref) || !GetWindowRect(window, &w)) return 0;
    // With reference from 100 to 500 and the window at 120, the width is 600 - 240 = 360. The
    // window then ends at 480, leaving 20 on each side.
    SetWindowPos(window, nullptr, 0, 0, ref.left + ref.right - 2 * w.left, w.bottom - w.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 1;
}

// Returns after the dialog has handled the command. The lParam is 0 when the dialog has no control
// of that id.
LRESULT UTL_SendCommand(HWND dialog, int id) {
    return SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0),
                        reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int UTL_MeasureText(HWND window, const wchar_t* text, int* out) {
    if (!text || !out) return 0;
    HDC dc = GetDC(window);
    HGDIOBJ old = nullptr;
    // A window that answers 0 uses the system font, which a fresh device context already has
    // selected.
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0))) old = SelectObject(dc, font);
    int widest = 0, height = 0;
    const wchar_t* line = text;
    for (;;) {
        const wchar_t* end = std::wcschr(line, L'\n');
        const int n = end ? static_cast<int>(end - line) : static_cast<int>(std::wcslen(line));
        SIZE s{};
        // Empty lines still count in the height: "ab\n\ncd" measures as three lines.
        if (n == 0) {
            height += LineHeight(dc);
        } else if (GetTextExtentPoint32W(dc, line, n, &s)) {
            widest = std::max<int>(widest, s.cx);
            height += s.cy;
        }
        // Tested after measuring, so text ending in '\n' gets one more pass for the empty last
        // line.
        if (!end) break;
        line = end + 1;
    }
    // The font belongs to the window and is deselected before the context is released.
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    out[0] = widest;
    out[1] = height;
    return 1;
}

int UTL_MeasureWindowText(HWND window, int* out) {
    if (!out) return 0;
    const int len = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(window, text.data(), len + 1);
    // The reported length may exceed the text actually copied, so the string is cut at its
    // terminator.
    text.resize(std::wcslen(text.c_str()));
    return UTL_MeasureText(window, text.c_str(), out);
}

int UTL_GetTextWidth(HWND window, const wchar_t* text, int n) {
    if (!window || !text) return 0;
    if (n < 0) n = static_cast<int>(std::wcslen(text));
    HDC dc = GetDC(window);
    SIZE s{};
    GetTextExtentPoint32W(dc, text, n, &s);
    ReleaseDC(window, dc);
    return s.cx;
}

// A text of 80 with extra 10 needs 102, which replaces a current width of 90.
int UTL_FitTextWidth(HWND window, const wchar_t* text, int current, int extra) {
    if (!window || !text) return std::max(current, 0);
    return std::max(current, UTL_GetTextWidth(window, text, -1) + extra + 12);
}

int UTL_FitWrappedTextWidth(HWND window, const wchar_t* text, int current, int extra, int lines) {
    int width = UTL_GetTextWidth(window, text, -1);
    // Text without a space or line break cannot wrap and keeps its full width. A text of 300 on 3
    // lines with extra 10 asks for 110.
    if (text && lines > 1 && (std::wcschr(text, L' ') || std::wcschr(text, L'\n'))) width /= lines;
    return std::max(current, extra + width);
}

int UTL_FitListWidth(HWND list, int current) {
    if (!list) return current;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(list, GWL_STYLE));
    // Without CBS_HASSTRINGS an owner-drawn list returns its item data in place of text, so there
    // is nothing to measure.
    if ((style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(style & CBS_HASSTRINGS)) return current;
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    int widest = 0;
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // Covers both empty items and CB_ERR, which is negative.
        if (length <= 0) continue;
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        if (SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data())) == CB_ERR)
            continue;
        int size[2] = {};
        if (UTL_MeasureText(list, text.c_str(), size)) widest = std::max(widest, size[0]);
    }
    if (widest == 0) return current;
    // The arrow button, the field's border and the text's margins.
    return std::max(current, widest + GetSystemMetrics(SM_CXVSCROLL) + 5 * GetSystemMetrics(SM_CXEDGE));
}

// The record starts zeroed, which keeps spare at 0. The enumeration continues whatever LST_Append
// returns.
BOOL CALLBACK UTL_LayoutEnumProc(HWND child, LPARAM list) {
    GuiLayoutItem item{};
    item.child = child;
    item.rect = RectInParent(child);
    LST_Append(reinterpret_cast<ItemList*>(list), &item);
    return TRUE;
}

// Comparing answers 0 for every pair, so the records have no order among themselves. Operations
// other than compare and print go to LST_BlobItemOp with the record's size.
int UTL_LayoutItemProc(void** slot, int op, void* arg) {
    if (op == LSTOP_COMPARE) return 0;
    if (op == LSTOP_PRINT) return 1;
    return LST_BlobItemOp(slot, op, arg, sizeof(GuiLayoutItem));
}
