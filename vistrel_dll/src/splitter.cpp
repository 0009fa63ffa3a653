// The splitter bar: a thin bar between two panes that the user drags (or
// moves with keys). It never moves itself: it remembers where its centre
// should go, tells the parent, and answers where it belongs for a parent
// size, following the parent's edges or proportion.
#include <new>

#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vsl_small.h"

namespace {

// State of one bar, made on WM_CREATE and deleted on WM_DESTROY. Mouse and keys change just the
// wanted place in drag; the parent reads it through GetPos and moves the window.
struct SplitState {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    RECT client{};
    // The parent size against which drag is measured. GetPos compares the new size with it, so a
    // parent that resizes has to keep it current.
    int parentWidth = 0, parentHeight = 0;
    int focus = 0;
    int dragging = 0;
    uint32_t update = VSLU_ALL;
    int disabled = 0;
    int32_t movable = 1;
    int32_t orientation = 0;
    // 1 keeps the distance to the parent's right or bottom edge, 2 keeps the proportion; other
    // values keep the distance to the left or top.
    int32_t mode = 0;
    COLORREF lineColor = 0;
    COLORREF faceColor = 0;
    POINT drag{};  // where the bar's centre should go, in the bar's client coordinates
    // Offset from the mouse to the bar's centre, taken at the press, so that the bar does not jump
    // to the pointer.
    POINT grab{};
    uint32_t userValue = 0;
};

// A horizontal bar lies between an upper and a lower pane and moves up and down. If both style
// bits are set, horizontal wins.
bool Horizontal(const SplitState* s) { return s->orientation & VSLSS_HORZ; }

POINT Centre(const SplitState* s) {
    return POINT{(s->client.left + s->client.right) / 2, (s->client.top + s->client.bottom) / 2};
}

// Without a parent, or if the call fails, the former size stays.
void ReadParentSize(SplitState* s) {
    RECT rc{};
    if (s->parent && GetClientRect(s->parent, &rc)) {
        s->parentWidth = rc.right;
        s->parentHeight = rc.bottom;
    }
}

LPCWSTR AxisCursor(const SplitState* s) {
    if (Horizontal(s)) return IDC_SIZENS;
    return s->orientation & VSLSS_VERT ? IDC_SIZEWE : IDC_ARROW;
}

// Makes the parent lay out its panes through a WM_SIZE of zeros, so the parent must read its real
// size itself. It is posted, so it runs after the current message is done.
void Relayout(const SplitState* s) {
    if (GetWindowLongW(s->hwnd, GWL_STYLE) & VSLSS_RELAYOUT) PostMessageW(s->parent, WM_SIZE, 0, 0);
}

// Answers where the bar's centre belongs along its axis for the parent size packed in size, width
// in the low word and height in the high word. It works on a copy of drag and changes nothing.
LRESULT GetPos(const SplitState* s, LPARAM size) {
    POINT p = s->drag;
    MapWindowPoints(s->hwnd, s->parent, &p, 1);
    const bool horizontal = Horizontal(s);
    const int along = horizontal ? p.y : p.x;
    const int n = horizontal ? HIWORD(size) : LOWORD(size);
    const int o = horizontal ? s->parentHeight : s->parentWidth;
    int d = along;
    // For a bar at 300 in a parent of 400 that becomes 500: mode 1 gives 500 + 300 - 400 = 400,
    // still 100 from the far edge; mode 2 gives 500 * 300 / 400 = 375; other modes stay at 300. An
    // old size of 0 gives 0 in mode 2 instead of a division by zero.
    if (s->mode == 1)
        d = n + along - o;
    else if (s->mode == 2)
        d = o ? static_cast<int>(std::clamp(static_cast<double>(n) * along / o + 0.5, -1e9, 1e9)) : 0;
    // Half the bar's thickness keeps the whole bar within the parent: a bar 6 thick in a parent of
    // 500 gets a centre from 3 to 496.
    const int h = horizontal ? (s->client.bottom - s->client.top) / 2 : (s->client.right - s->client.left) / 2;
    if (d < h) return h;
    if (d < n - h) return d;
    return n - h - 1;
}

// ---- Input ----------------------------------------------------------------------------------------

void ButtonDown(SplitState* s, int x, int y) {
    const POINT p{x, y};
    if (!s->movable || !PtInRect(&s->client, p)) return;
    s->dragging = 1;
    // The bar is thin and the mouse soon leaves it; with capture the moves and the release still
    // come here.
    SetCapture(s->hwnd);
    const POINT c = Centre(s);
    // Pressed at x = 1 on a bar whose centre is 3, grab is 2; a move to x = 11 then gives a centre
    // of 13, which is 10 further, just like the mouse.
    s->grab = POINT{c.x - x, c.y - y};
    VSL_ShowCursor(Horizontal(s) ? IDC_SIZENS : IDC_SIZEWE);
}

void MouseMove(SplitState* s, int x, int y) {
    if (s->dragging) {
        s->drag = POINT{x + s->grab.x, y + s->grab.y};
        Relayout(s);
        VSL_NotifyIf(s->hwnd, VSLN_SPLIT_MOVING, x, y);
        VSL_ShowCursor(AxisCursor(s));
        return;
    }
    const POINT p{x, y};
    // A bar without an orientation has no axis to move along, so it shows the plain arrow.
    const bool over = s->movable && s->orientation && PtInRect(&s->client, p);
    VSL_ShowCursor(over ? AxisCursor(s) : IDC_ARROW);
}

void ButtonUp(SplitState* s, int x, int y) {
    if (!s->dragging) return;
    // Sent before the drag is ended, with drag still holding the last target, so the parent can
    // ask for the final place in its handler.
    VSL_NotifyIf(s->hwnd, VSLN_SPLIT_MOVED, x, y);
    s->dragging = 0;
    ReleaseCapture();
}

void KeyDown(SplitState* s, WPARAM key) {
    // Keys are ignored during a mouse drag, since both would write the same target.
    if (!s->focus || s->dragging) return;
    // Steps start from where the bar really is, not from the last target: until the parent moves
    // it, repeated presses ask for the same place.
    POINT c = Centre(s);
    MapWindowPoints(s->hwnd, s->parent, &c, 1);
    const bool horizontal = Horizontal(s);
    const int size = horizontal ? s->parentHeight : s->parentWidth;
    int v = horizontal ? c.y : c.x;
    const WPARAM toStart = horizontal ? VK_PRIOR : VK_HOME, toEnd = horizontal ? VK_NEXT : VK_END;
    const WPARAM back = horizontal ? VK_UP : VK_LEFT, forward = horizontal ? VK_DOWN : VK_RIGHT;
    // Works in parent coordinates. The digits 1 to 9 go to tenths of the parent: 3 in a parent of
    // 400 gives 3 * 400 / 10 = 120. GetPos later keeps the result within the parent.
    if (key == toStart && v > 0)
        v = 0;
    else if (key == toEnd && v <= size)
        v = size - 1;
    else if (key == back && v > 0)
        --v;
    else if (key == forward && v <= size)
        ++v;
    else if (key >= '1' && key <= '9')
        v = static_cast<int>(key - '0') * size / 10;
    else
        return;
    (horizontal ? c.y : c.x) = v;
    // Back to the bar's own coordinates, in which drag is kept.
    MapWindowPoints(s->parent, s->hwnd, &c, 1);
    s->drag = c;
    s->grab = POINT{0, 0};
    Relayout(s);
}

void Paint(HDC dc, SplitState* s) {
    const int saved = SaveDC(dc);
    SetBkMode(dc, TRANSPARENT);
    VSL_ClipToRect(dc, &s->client, RGN_COPY);
    const BOOL off = s->disabled;
    const RECT& r = s->client;
    {
        // The focus shows as a dotted outline; otherwise the outline has the face colour and
        // cannot be seen. A dotted pen needs a width of 1.
        VslSelect pen(dc, s->focus ? CreatePen(PS_DOT, 1, VSL_DisabledColor(s->lineColor, off))
                                   : CreatePen(PS_SOLID, 1, VSL_DisabledColor(s->faceColor, off)));
        VslSelect brush(dc, VSL_MakeBrush(VSL_DisabledColor(s->faceColor, off)));
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
    }
    VslSelect pen(dc, CreatePen(PS_SOLID, 1, VSL_DisabledColor(s->lineColor, off)));
    if (Horizontal(s)) {
        const int mid = (r.top + r.bottom) / 2;
        MoveToEx(dc, r.left + 1, mid, nullptr);
        LineTo(dc, r.right - 1, mid);
    } else {
        const int mid = (r.left + r.right) / 2;
        MoveToEx(dc, mid, r.top + 1, nullptr);
        LineTo(dc, mid, r.bottom - 1);
    }
    VSL_ClipToRect(dc, nullptr, RGN_COPY);
    RestoreDC(dc, saved);
    s->update &= ~0xFFu;
}

// ---- Properties and info ------------------------------------------------------------------------

int32_t* ScalarOf(SplitState* s, WORD id) {
    // One table serves both setting and reading, so a new property needs just a line here. Colours
    // and the user value are passed as plain 32-bit numbers.
    switch (id) {
        case VSLP_SPLIT_ORIENTATION: return &s->orientation;
        case VSLP_SPLIT_MODE: return &s->mode;
        case VSLP_SPLIT_MOVABLE: return &s->movable;
        case VSLP_SPLIT_LINECOLOR: return reinterpret_cast<int32_t*>(&s->lineColor);
        case VSLP_SPLIT_FACECOLOR: return reinterpret_cast<int32_t*>(&s->faceColor);
        case VSLP_SPLIT_USERVALUE: return reinterpret_cast<int32_t*>(&s->userValue);
        default: return nullptr;
    }
}

LRESULT SetInfo(SplitState* s, const SplitterInfo* info) {
    if (!info) return kVslNoState;
    const uint32_t m = info->mask;
    if (m & VSLPI_RECT) s->client = VSL_TakeRect(info);
    if (m & VSLPI_ORIENTATION) s->orientation = info->orientation;
    if (m & VSLPI_MODE) s->mode = info->mode;
    if (m & VSLPI_LINECOLOR) s->lineColor = info->lineColor;
    if (m & VSLPI_FACECOLOR) s->faceColor = info->faceColor;
    // Marks without invalidating; the caller sends VSLM_REDRAW to have the change shown.
    s->update |= VSLU_ALL;
    return kVslOk;
}

LRESULT GetInfo(const SplitState* s, SplitterInfo* info) {
    if (!info) return kVslNoState;
    info->mask = 0xFFFF;
    VSL_PutRect(info, s->client);
    info->orientation = s->orientation;
    info->mode = s->mode;
    info->lineColor = s->lineColor;
    info->faceColor = s->faceColor;
    info->userValue = s->userValue;
    return kVslOk;
}

SplitState* Create(HWND hwnd) {
    auto* s = new (std::nothrow) SplitState;
    if (!s) return nullptr;
    s->hwnd = hwnd;
    // The parent must be known before ReadParentSize asks for its size.
    s->parent = GetParent(hwnd);
    GetClientRect(hwnd, &s->client);
    ReadParentSize(s);
    s->orientation = GetWindowLongW(hwnd, GWL_STYLE) & (VSLSS_HORZ | VSLSS_VERT);
    s->faceColor = GetSysColor(COLOR_BTNFACE);
    s->lineColor = VSL_BlendColors(s->faceColor, 0, 0.6);
    // With the centre as target, GetPos gives the bar's present place before anything has been
    // dragged.
    s->drag = Centre(s);
    return s;
}

LRESULT StateMessage(HWND hwnd, SplitState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (msg) {
        case VSLM_SETPROP: {
            if (!s) return kVslNoState;
            int32_t* v = ScalarOf(s, LOWORD(wParam));
            if (!v) return kVslUnknownProp;
            *v = static_cast<int32_t>(lParam);
            s->update |= VSLU_ALL;
            return kVslOk;
        }
        case VSLM_GETPROP: {
            if (!s || !lParam) return kVslNoState;
            int32_t* v = ScalarOf(s, LOWORD(wParam));
            if (!v) return kVslUnknownProp;
            *reinterpret_cast<int32_t*>(lParam) = *v;
            return kVslOk;
        }
        case VSLM_SETINFO: return s ? SetInfo(s, reinterpret_cast<const SplitterInfo*>(lParam)) : kVslNoState;
        case VSLM_GETINFO: return s ? GetInfo(s, reinterpret_cast<SplitterInfo*>(lParam)) : kVslNoState;
        case VSLM_REDRAW:
            if (!s) return kVslNoState;
            s->update |= static_cast<uint32_t>(wParam);
            return InvalidateRect(hwnd, nullptr, FALSE);
        case VSLM_SPLIT_GETPOS: return s ? GetPos(s, lParam) : 0;
        // A parent sends this when it has applied a new size, so that the next VSLM_SPLIT_GETPOS
        // measures from that size.
        case VSLM_SPLIT_SETPARENTSIZE:
            if (!s) return 0;
            s->parentWidth = LOWORD(lParam);
            s->parentHeight = HIWORD(lParam);
            return 1;
        default: *handled = false; return 0;
    }
}

LRESULT CALLBACK SPLIT_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        SplitState* s = Create(hwnd);
        if (!s) return -1;
        VSL_SetState(hwnd, s);
        return 0;
    }
    auto* s = VSL_GetState<SplitState>(hwnd);
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    // Every mouse message ends with the bar drawn again.
    if (s && msg >= WM_MOUSEFIRST && msg <= WM_RBUTTONDBLCLK) {
        switch (msg) {
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN:
                // The drag has begun by the time the parent hears of the press. The right button
                // starts one as well.
                ButtonDown(s, x, y);
                VSL_NotifyIf(hwnd, msg == WM_LBUTTONDOWN ? VSLN_SPLIT_LBUTTONDOWN : VSLN_SPLIT_RBUTTONDOWN, x, y);
                break;
            case WM_LBUTTONDBLCLK:
            case WM_RBUTTONDBLCLK:
                VSL_NotifyIf(hwnd, msg == WM_LBUTTONDBLCLK ? VSLN_SPLIT_LBUTTONDBLCLK : VSLN_SPLIT_RBUTTONDBLCLK, x, y);
                break;
            case WM_MOUSEMOVE: MouseMove(s, x, y); break;
            case WM_LBUTTONUP:
            case WM_RBUTTONUP: ButtonUp(s, x, y); break;
            default: break;
        }
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    LRESULT common = 0;
    if (VSL_CommonMessage(hwnd, s, msg, wParam, VSLU_ALL, &common)) return common;
    switch (msg) {
        case WM_DESTROY:
            delete s;
            VSL_SetState(hwnd, nullptr);
            return 0;
        // In a dialog the arrow keys would otherwise move the focus instead of the bar.
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case WM_MOVE:
            // Once the parent has moved the bar, the old target is out of date, as it was relative
            // to the former place; the centre now stands for where the bar is.
            if (s) s->drag = POINT{s->client.right / 2, s->client.bottom / 2};
            break;
        case WM_SIZE:
            if (VSL_Resized(s, wParam, lParam, VSLU_ALL)) {
                // A parent that resizes its panes usually resizes the bar too, so its size is read
                // anew here together with the new centre.
                ReadParentSize(s);
                s->drag = POINT{LOWORD(lParam) / 2, HIWORD(lParam) / 2};
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (!s) return 0;
            // Losing the focus in the middle of a drag ends it without a VSLN_SPLIT_MOVED notice.
            if (msg == WM_KILLFOCUS && s->dragging) {
                s->dragging = 0;
                ReleaseCapture();
            }
            VSL_FocusChanged(hwnd, &s->focus, msg == WM_SETFOCUS, VSLN_SETFOCUS, VSLN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
            if (s) KeyDown(s, wParam);
            return 0;
        case WM_PAINT: VSL_OnPaintDirect(hwnd, s, [s](HDC dc) { Paint(dc, s); }); return 0;
        default: {
            bool handled = false;
            const LRESULT r = StateMessage(hwnd, s, msg, wParam, lParam, &handled);
            if (handled) return r;
            break;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

ATOM SPLIT_Register(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslSplitterClass", SPLIT_WndProc); }
