// The graph under the mouse: pointer position in pixels and data units,
// the zoom rectangle dragged with the left button, autoscale on a double
// click, the cursor shape, and what is drawn over the painted picture
// (zoom frame, read-out, the caller's overlay) straight onto the window.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/graph_internal.h"

namespace {

// Keeps a graph's pointer position, zoom rectangle and cursor shape in step with the mouse, and
// draws the frame and read-out on top of the painted picture. GRAPH_MouseEvent converts the pixel
// to data units, stores it when it lies inside the plot, acts on the message and invalidates the
// window. GRAPH_DrawOverlay then draws from that stored state. What it last drew of the read-out
// is kept in readoutShown and readoutBox, which GRAPH_ReadoutStale compares with the read-out as
// it would look now.
constexpr int kFrameCursor = 20;

// The width and height serve as right and bottom edges and are not added to left and top: with
// left 10 and width 200, x = 199 is in and x = 200 is out.
bool InPaintRect(const GraphState* s, int x, int y) {
    return x >= s->left && x < s->width && y >= s->top && y < s->height;
}

// Step 5: the cursor for the point; set only when it changes.
void SetGraphCursor(GraphState* s, bool cross, int x, int y) {
    // The first match wins: the caller's own cursor, then the cross, then the frame cursor over
    // the paint rectangle, then the arrow.
    HCURSOR cursor;
    if (s->cursor.name)
        cursor = LoadCursorW(s->cursor.module, s->cursor.name);
    else if (cross)
        cursor = LoadCursorW(nullptr, IDC_CROSS);
    else if (s->frameCursor && InPaintRect(s, x, y))
        cursor = LoadCursorW(VSL_LibraryInstance(), MAKEINTRESOURCEW(kFrameCursor));
    else
        cursor = LoadCursorW(nullptr, IDC_ARROW);
    // A cursor that failed to load leaves the present one in place, since SetCursor with null
    // would hide the pointer.
    if (cursor && cursor != GetCursor()) SetCursor(cursor);
}

// Both spans must exceed their minimum, so a plain click, whose spans are 0, leaves the ranges
// alone. A drag from right to left, say 8 to 3, is swapped to 3..8 first. The drag is over in
// either case.
void FinishZoom(GraphState* s, int x, int y) {
    if (s->zoomFrame && s->zoomActive && std::fabs(s->zoomX2 - s->zoomX1) > s->minXSpan &&
        std::fabs(s->zoomY2 - s->zoomY1) > s->minYSpan) {
        if (s->zoomX1 > s->zoomX2) std::swap(s->zoomX1, s->zoomX2);
        if (s->zoomY1 > s->zoomY2) std::swap(s->zoomY1, s->zoomY2);
        GRAPH_SetRange(s, 0x31, s->zoomX1, s->zoomX2);
        GRAPH_SetRange(s, 0x32, s->zoomY1, s->zoomY2);
        GRAPH_Notify(s->hwnd, VSLN_GRAPH_ZOOMED, x, y, 0, s);
    }
    s->zoomActive = 0;
}

// Ending the drag first matters because Windows sends another button-up after the double click;
// FinishZoom then finds nothing to finish.
void DoubleClick(GraphState* s, bool inside, int x, int y) {
    s->zoomActive = 0;
    if (s->zoomFrame && !s->noDblClkReset && inside) {
        GRAPH_AutoScale(s, VSLG_AXIS_X | VSLG_AXIS_Y, LOWORD(s->zoomMargins), HIWORD(s->zoomMargins));
        GRAPH_Notify(s->hwnd, VSLN_GRAPH_ZOOMED, x, y, 0, s);
    }
}

void MouseMove(GraphState* s, WPARAM keys, bool inside, int x, int y) {
    if (s->zoomActive && s->zoomFrame) {
        // The keys must equal MK_LBUTTON exactly. A move with the button released, or with Shift,
        // Ctrl or another button also down, drops the frame without zooming.
        if (keys == MK_LBUTTON) {
            // The moving corner stays on the plot while the pointer leaves it: with plot.left at
            // 50, x = 20 becomes 50. The data values are then taken from the clamped pixel, so
            // they match the frame drawn.
            s->zoomPx2 = std::clamp<int>(x, s->plot.left, s->plot.right);
            s->zoomPy2 = std::clamp<int>(y, s->plot.top, s->plot.bottom);
            GRAPH_PixelToData(s, s->zoomPx2, s->zoomPy2, &s->zoomX2, &s->zoomY2);
        } else {
            s->zoomActive = 0;
        }
        SetGraphCursor(s, true, x, y);
        return;
    }
    // With no drag under way the first corner follows the pointer; a button press sets it again
    // together with the pixels.
    if (inside) {
        s->zoomX1 = s->mouseDataX;
        s->zoomY1 = s->mouseDataY;
    }
    SetGraphCursor(s, inside, x, y);
}

// Used both for drawing and for the recorded look, so that the two agree on the colour.
COLORREF ReadoutBack(const GraphState* s) {
    return VSL_DisabledColor(s->monochrome ? 0xFFFFFF : s->areaColor, s->disabled);
}

void DrawReadoutText(HDC dc, const GraphState* s, COLORREF color, const FontSpec& font, int align, int x, int y,
                     const wchar_t* text) {
    const bool mono = s->monochrome != 0;
    // Opaque mode fills the text's cell with the background colour, covering older text beneath
    // it. Of the DC settings made directly here, only the alignment is put back.
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, ReadoutBack(s));
    SetTextColor(dc, mono ? 0 : color);
    VslSelect f(dc, VSL_MakeScaledFont(dc, &font, nullptr));
    const UINT old = VSL_SetTextAlign(dc, align);
    TextOutW(dc, x, y, text, static_cast<int>(std::wcslen(text)));
    SetTextAlign(dc, old);
}

// The cursor's read-out: the mouse's place in display units.
void ReadoutText(const GraphState* s, wchar_t (&text)[100]) {
    // Scale comes before offset: a data value of 2 with scale 1000 and offset 5 reads 2005.
    const double x = s->mouseDataX * s->display.xScale + s->display.xOffset;
    const double y = s->mouseDataY * s->display.yScale + s->display.yOffset;
    // Clearing the buffer means a callback that writes nothing yields an empty string. The
    // callback is told 64 characters, although the buffer holds 100.
    std::fill(std::begin(text), std::end(text), L'\0');
    if (s->cursorProc)
        s->cursorProc(text, 64, x, y, s->cursorProcData);
    else
        PLT_swprintf(text, 100, s->cursorFormat, x, y);
    text[99] = 0;
}

RECT ReadoutBoxOf(const GraphState* s, HDC dc, const wchar_t (&text)[100]) {
    GraphState::ReadoutMeasure& m = s->readoutMeasure;
    const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY), mapMode = GetMapMode(dc);
    // Measuring is repeated only when the resolution, mapping mode, font or text differs from the
    // last time. The font is compared byte by byte, so a difference in unused bytes costs one more
    // measurement but cannot give a wrong match.
    if (!m.known || m.dpiX != dpiX || m.dpiY != dpiY || m.mapMode != mapMode ||
        std::memcmp(&m.font, &s->cursorFont, sizeof m.font) != 0 || std::wcscmp(m.text, text) != 0) {
        TextBox measured{};
        {
            VslSelect f(dc, VSL_MakeScaledFont(dc, &s->cursorFont, nullptr));
            VSL_GetTextBox(dc, text, &measured);
        }
        m = GraphState::ReadoutMeasure{true, {}, s->cursorFont, dpiX, dpiY, mapMode, measured};
        std::wmemcpy(m.text, text, std::size(text));
    }
    const TextBox box = m.box;
    // Its top right corner at the plot's, four units in; turned, within
    // its box's width and height of that corner. A little more for the
    // glyphs' overhang.
    const int x = s->plot.right - VSL_ScaleX(dc, 4), y = s->plot.top + VSL_ScaleY(dc, 4), pad = 3;
    // Upright example: plot.right 500, plot.top 20, a scaled inset of 4 and a text of 80 by 16
    // give x = 496, y = 24 and the box 413, 21, 499, 43.
    if (s->cursorFont.angle == 0) return RECT{x - box.cx - pad, y - pad, x + pad, y + box.cy + pad};
    // Turned text of the same size gives r = 80 + 16 + 3 = 99. The text's diagonal is no longer
    // than width plus height, so this square holds it at whatever angle.
    const int r = box.cx + box.cy + pad;
    return RECT{x - r, y - r, x + r, y + r};
}

GraphState::ReadoutLook LookNow(const GraphState* s, HDC dc) {
    GraphState::ReadoutLook look;
    ReadoutText(s, look.text);
    look.font = s->cursorFont;
    // Black in monochrome, the same choice DrawReadoutText makes.
    look.color = s->monochrome ? 0 : s->cursorColor;
    look.back = ReadoutBack(s);
    // Measured from the text just formatted: a live graph asks at every
    // scan, and the formatting is most of what the asking costs.
    look.box = ReadoutBoxOf(s, dc, look.text);
    return look;
}

bool SameLook(const GraphState::ReadoutLook& a, const GraphState::ReadoutLook& b) {
    return std::wcscmp(a.text, b.text) == 0 && std::memcmp(&a.font, &b.font, sizeof a.font) == 0 &&
           a.color == b.color && a.back == b.back && EqualRect(&a.box, &b.box);
}

// Decides what may be recorded after a paint: kPart can leave old and new pixels mixed, while
// kWhole means the window shows the new look.
enum class Reach { kNone, kPart, kWhole };

// How much of a box the paint's update region holds.
Reach PaintedPart(HRGN painted, const RECT& box) {
    // A null region stands for a paint without limits.
    if (!painted) return Reach::kWhole;
    if (!RectInRegion(painted, &box)) return Reach::kNone;
    HRGN rest = CreateRectRgnIndirect(&box);
    // Takes the painted region away from the box; if nothing remains, the box was covered. A
    // failed call returns ERROR, not NULLREGION, and so counts as kPart.
    const int kind = CombineRgn(rest, rest, painted, RGN_DIFF);
    DeleteObject(rest);
    return kind == NULLREGION ? Reach::kWhole : Reach::kPart;
}

// UnionRect ignores an empty rectangle and fails when both are empty, which gives a zero rectangle
// here.
RECT Joined(const RECT& a, const RECT& b) {
    RECT r;
    return UnionRect(&r, &a, &b) ? r : RECT{};
}

}  // namespace

// Gives the area the old read-out may cover and the box of the new one, so a caller can repaint
// both. A partly drawn read-out counts as stale even if its text is unchanged.
bool GRAPH_ReadoutStale(const GraphState* s, HDC dc, RECT* was, RECT* now) {
    const GraphState::ReadoutLook look = LookNow(s, dc);
    *was = Joined(s->readoutShown.reach, s->readoutBox);
    *now = look.box;
    return !s->readoutShown.whole || !SameLook(s->readoutShown.look, look);
}

RECT GRAPH_ReadoutBox(const GraphState* s, HDC dc) {
    wchar_t text[100];
    ReadoutText(s, text);
    return ReadoutBoxOf(s, dc, text);
}

void GRAPH_MouseEvent(GraphState* s, UINT msg, WPARAM wParam, int x, int y) {
    double dx = 0, dy = 0;
    const bool inside = GRAPH_PixelToData(s, x, y, &dx, &dy);
    // Outside the plot the last inside position stays, and so does the read-out made from it.
    if (inside) {
        s->mouseDataX = dx;
        s->mouseDataY = dy;
        s->mouseX = x;
        s->mouseY = y;
    }
    if (inside) {
        switch (msg) {
            case WM_LBUTTONDOWN:
                // Both corners start at the press, so the frame has no size until the first move.
                s->zoomPx1 = s->zoomPx2 = x;
                s->zoomPy1 = s->zoomPy2 = y;
                s->zoomX1 = s->zoomX2 = s->mouseDataX;
                s->zoomY1 = s->zoomY2 = s->mouseDataY;
                // Takes over the zoomFrame setting, so with zooming off no drag begins.
                s->zoomActive = static_cast<uint32_t>(s->zoomFrame);
                SetGraphCursor(s, false, x, y);
                break;
            case WM_LBUTTONUP:
                s->zoomX2 = s->mouseDataX;
                s->zoomY2 = s->mouseDataY;
                FinishZoom(s, x, y);
                SetGraphCursor(s, true, x, y);
                break;
            case WM_LBUTTONDBLCLK:
                DoubleClick(s, true, x, y);
                SetGraphCursor(s, false, x, y);
                break;
            case WM_MOUSEMOVE: MouseMove(s, wParam, true, x, y); break;
            default: SetGraphCursor(s, false, x, y); break;
        }
    } else {
        switch (msg) {
            case WM_LBUTTONUP:
                // The second corner stays where the last move clamped it, so a drag released
                // outside the plot still zooms.
                FinishZoom(s, x, y);
                SetGraphCursor(s, false, x, y);
                break;
            case WM_MOUSEMOVE: MouseMove(s, wParam, false, x, y); break;
            case WM_LBUTTONDBLCLK:
                s->zoomActive = 0;
                SetGraphCursor(s, false, x, y);
                break;
            default: SetGraphCursor(s, false, x, y); break;
        }
    }
    // The new frame and read-out appear with the next paint; the background is not erased.
    InvalidateRect(s->hwnd, nullptr, FALSE);
}

GraphOverlayInfo GRAPH_OverlayInfo(const GraphState* s) {
    GraphOverlayInfo info{};
    info.left = s->left;
    info.top = s->top;
    info.width = s->width;
    info.height = s->height;
    info.plotLeft = s->plot.left;
    info.plotTop = s->plot.top;
    info.plotRight = s->plot.right;
    info.plotBottom = s->plot.bottom;
    info.mouseX = s->mouseX;
    info.mouseY = s->mouseY;
    info.mouseDataX = s->mouseDataX;
    info.mouseDataY = s->mouseDataY;
    return info;
}

void GRAPH_DrawOverlay(GraphState* s, HDC paintDC, HRGN painted) {
    // A paint without the read-out may have drawn over it.
    if (!s->cursorText) s->readoutShown.whole = false;
    // A window DC taken and given back shows the whole window again: with
    // nothing to draw on top, what the paint showed is left as it is.
    if (!s->overlay.proc && !(s->zoomFrame && s->zoomActive) && !s->cursorText) return;
    // Without a paint DC the window's own is borrowed, and the painted region is ignored.
    HDC dc = paintDC ? paintDC : GetDC(s->hwnd);
    if (!dc) return;
    if (s->overlay.proc) {
        const GraphOverlayInfo info = GRAPH_OverlayInfo(s);
        // The record is a local, so the callback may use the pointer only during the call.
        s->overlay.proc(s->hwnd, dc, &info, s->overlay.value1, s->overlay.value2);
    }
    if (s->zoomFrame && s->zoomActive) {
        const int l = std::min(s->zoomPx1, s->zoomPx2), r = std::max(s->zoomPx1, s->zoomPx2);
        const int t = std::min(s->zoomPy1, s->zoomPy2), b = std::max(s->zoomPy1, s->zoomPy2);
        {
            // Adding 0.5 rounds a positive width: 1.4 gives 1 and 1.5 gives 2.
            VslSelect pen(dc, CreatePen(s->zoomPen.style, static_cast<int>(s->zoomPen.width + 0.5), s->zoomPen.color));
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            MoveToEx(dc, l, t, nullptr);
            VSL_LineTo(dc, r, t);
            VSL_LineTo(dc, r, b);
            VSL_LineTo(dc, l, b);
            VSL_LineTo(dc, l, t);
            SelectObject(dc, oldBrush);
        }
        // No labels until the corners differ. Y is taken to grow upwards: a frame over X 2..6 and
        // Y 10..30 reads "2; 30" at its top left and "6; 10" at its bottom right.
        if (s->zoomFrameText && (s->zoomX1 != s->zoomX2 || s->zoomY1 != s->zoomY2)) {
            wchar_t text[100];
            PLT_swprintf(text, 100, L"%.6lg; %.6lg", std::min(s->zoomX1, s->zoomX2), std::max(s->zoomY1, s->zoomY2));
            DrawReadoutText(dc, s, s->zoomPen.color, s->zoomFrameFont, 3, l, t, text);
            PLT_swprintf(text, 100, L"%.6lg; %.6lg", std::max(s->zoomX1, s->zoomX2), std::min(s->zoomY1, s->zoomY2));
            DrawReadoutText(dc, s, s->zoomPen.color, s->zoomFrameFont, 8, r + 1, b + 1, text);
        }
    }
    if (s->cursorText) {
        // Drawn only where the paint reaches: outside it, every pixel of the
        // read-out would be clipped away.
        const GraphState::ReadoutLook look = LookNow(s, dc);
        const Reach reach = paintDC ? PaintedPart(painted, look.box) : Reach::kWhole;
        GraphState::ReadoutShown& shown = s->readoutShown;
        if (reach != Reach::kNone) {
            DrawReadoutText(dc, s, look.color, s->cursorFont, 8, s->plot.right - VSL_ScaleX(dc, 4),
                            s->plot.top + VSL_ScaleY(dc, 4), look.text);
            // Until a whole drawing replaces it, the reach gathers each box drawn into, because
            // pixels of older ones may still show.
            shown.reach = Joined(shown.reach, look.box);
        }
        // A partial paint with an unchanged look leaves the record as it is, since new and old
        // pixels match. With a changed look the window shows a mixture, so whole is cleared.
        if (reach == Reach::kWhole) {
            shown.whole = true;
            shown.look = look;
            shown.reach = look.box;
        } else if (reach == Reach::kPart && !SameLook(shown.look, look)) {
            shown.whole = false;
        }
        s->readoutBox = look.box;
    }
    // A DC passed in belongs to the caller and is not released.
    if (!paintDC) ReleaseDC(s->hwnd, dc);
}

// Region 1 asks for the plot, 2 for the paint rectangle outside the plot, and other values for the
// whole paint rectangle. Right and bottom edges lie outside: with plot.right at 300, x = 300 is no
// longer in the plot.
LRESULT GRAPH_HitTest(GraphState* s, HWND hwnd, const int32_t* point, LPARAM region, bool screen) {
    if (!point) return 0;
    RECT plot = s->plot, paint{s->left, s->top, s->width, s->height};
    if (screen) {
        // Works on local copies, so the stored client rectangles stay as they are.
        for (RECT* rc : {&plot, &paint}) {
            POINT a{rc->left, rc->top}, b{rc->right, rc->bottom};
            ClientToScreen(hwnd, &a);
            ClientToScreen(hwnd, &b);
            *rc = RECT{a.x, a.y, b.x, b.y};
        }
    }
    const int x = point[0], y = point[1];
    const bool inPlot = plot.left <= x && x < plot.right && plot.top <= y && y < plot.bottom;
    const bool inPaint = paint.left <= x && x < paint.right && paint.top <= y && y < paint.bottom;
    if (region == 1) return inPlot;
    if (region == 2) return inPaint && !inPlot;
    return inPaint;
}

// Returns 0 for a message that has no notification code, such as the middle button.
int GRAPH_MouseNotifyCode(UINT msg) {
    switch (msg) {
        case WM_LBUTTONDOWN: return VSLN_GRAPH_LBUTTONDOWN;
        case WM_RBUTTONDOWN: return VSLN_GRAPH_RBUTTONDOWN;
        case WM_LBUTTONDBLCLK: return VSLN_GRAPH_LBUTTONDBLCLK;
        case WM_RBUTTONDBLCLK: return VSLN_GRAPH_RBUTTONDBLCLK;
        case WM_MOUSEMOVE: return VSLN_GRAPH_MOUSEMOVE;
        case WM_MOUSEWHEEL: return VSLN_GRAPH_MOUSEWHEEL;
        case WM_LBUTTONUP: return VSLN_GRAPH_LBUTTONUP;
        case WM_RBUTTONUP: return VSLN_GRAPH_RBUTTONUP;
        default: return 0;
    }
}
