// What the small window classes (labelled boxes, static text, rack view,
// splitter, loop editor) share: their register functions, the memory bitmap
// of the double-buffered ones, owned texts and the focus handling.
#pragma once

#include <optional>
#include <string>

#include "vistrel_dll/src/vsl_internal.h"

ATOM RECTS_Register(HINSTANCE instance);
ATOM STATIC_Register(HINSTANCE instance);
ATOM FCVIEW_Register(HINSTANCE instance);
ATOM SPLIT_Register(HINSTANCE instance);
ATOM LOOP_Register(HINSTANCE instance);

// Result codes of the small classes' messages.
constexpr LRESULT kVslOk = 0;
constexpr LRESULT kVslNoState = 6;     // no state, or a NULL pointer where one is needed
constexpr LRESULT kVslBadRecord = 13;  // NULL record, position out of range
constexpr LRESULT kVslNoMemory = 14;
constexpr LRESULT kVslUnknownProp = 87;

// A memory DC with a bitmap of the client size selected into it for its
// whole life, so the picture stays between paints.
struct VslBuffer {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    int width = 0, height = 0;
    bool Make(HWND hwnd, int cx, int cy);
    void Free();
    // Copies the picture to the window's DC at (0, 0), only the part within
    // area when one is given.
    void Show(HDC to, const RECT* area = nullptr) const;
};

// f × c1 + (1 − f) × c2 byte by byte, truncated; f clamped into 0..1.
COLORREF VSL_BlendColors(COLORREF c1, COLORREF c2, double f);

// Replaces an owned text by a copy (NULL: none); false when memory ran out,
// the text then being none.
bool VSL_SetOwnedText(std::optional<std::wstring>* to, const wchar_t* text);
// At most max characters of text into to[max + 1], terminated.
void VSL_CopyCut(wchar_t* to, const wchar_t* text, size_t max);
// The text into a caller's buffer of size characters (size − 1 at most,
// terminated) when buffer and size are given and there is a text; the
// text's full length.
uint32_t VSL_CopyOutText(const std::optional<std::wstring>& text, wchar_t* buffer, uint32_t size);

// WM_SETFOCUS / WM_KILLFOCUS of a small class: the flag, an invalidation
// and the focus notification when the style allows it.
void VSL_FocusChanged(HWND hwnd, int* focusFlag, bool gained, int setCode, int killCode);
// Notifies with a VslNotify when the style allows it.
LRESULT VSL_NotifyIf(HWND hwnd, int code, int x, int y);
// Shows the standard cursor given unless it is shown already.
void VSL_ShowCursor(LPCWSTR standard);

// A coordinate computed in 64 bits, kept where the sum of two still fits an
// int and the drawing calls take it.
inline int VSL_Coord(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -(1 << 28), 1 << 28)); }

// A width or size from a caller kept drawable: NaN and negatives give 0,
// anything past 10000 gives 10000.
inline double VSL_SaneSize(double v) { return v >= 0 ? std::min(v, 10000.0) : 0.0; }

// A solid pen of a 96-dpi width on the DC, or a null pen when hidden.
HPEN VSL_MakePen(HDC dc, int style, double width, COLORREF color);
HBRUSH VSL_MakeBrush(COLORREF color);

// What the labelled boxes keep between paints, for looking at the picture
// in place: the memory DC and the tooltip window (NULL without state).
HDC RECTS_MemoryDC(HWND boxes);
HWND RECTS_Tooltip(HWND boxes);

// Column x (from the left) and row y (from the top) of tube m in a rack of
// `across` × `down` by the corner of tube 1 and the numbering order.
void FCVIEW_TubePosition(int m, int across, int down, int corner, int order, int* x, int* y);
// The other way round: the tube (0-based) at column x and row y.
int64_t FCVIEW_TubeAt(int64_t x, int64_t y, int64_t across, int64_t down, int corner, int order);

// ---- Standard messages handled alike -------------------------------------------------------
// The states of the small classes all have the client rectangle, update
// flags and disabled flag under the same names; `all` is the class's
// "everything" update mask.

// WM_ERASEBKGND, WM_CLOSE and WM_ENABLE; true when msg was one of them.
template <class S>
bool VSL_CommonMessage(HWND hwnd, S* s, UINT msg, WPARAM wParam, uint32_t all, LRESULT* result) {
    *result = 0;
    switch (msg) {
        case WM_ERASEBKGND: *result = 1; return true;  // painting covers the whole client area
        case WM_CLOSE: DestroyWindow(hwnd); return true;
        case WM_ENABLE:
            if (s) {
                s->disabled = !wParam;
                s->update |= all;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return true;
        default: return false;
    }
}

// WM_SIZE unless minimised: the new client rectangle, everything marked.
template <class S>
bool VSL_Resized(S* s, WPARAM wParam, LPARAM lParam, uint32_t all) {
    if (!s || wParam == SIZE_MINIMIZED) return false;
    s->client = RECT{0, 0, LOWORD(lParam), HIWORD(lParam)};
    s->update |= all;
    return true;
}

// WM_PAINT of a double-buffered class: paint(dc) draws into the memory
// bitmap, which is then copied to the window.
template <class S, class Paint>
void VSL_OnPaintBuffered(HWND hwnd, S* s, Paint paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (s && s->buffer.dc) {
        paint(s->buffer.dc);
        // The window shows only what is to be painted: copying the rest of
        // the picture would be thrown away.
        s->buffer.Show(dc, &ps.rcPaint);
    }
    EndPaint(hwnd, &ps);
}

// WM_PAINT of a class that draws straight into the DC of BeginPaint.
template <class S, class Paint>
void VSL_OnPaintDirect(HWND hwnd, S* s, Paint paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (s) paint(dc);
    EndPaint(hwnd, &ps);
}

// The client rectangle into and out of an info record (left, top, right,
// bottom under those names).
template <class Info>
void VSL_PutRect(Info* info, const RECT& r) {
    info->left = r.left;
    info->top = r.top;
    info->right = r.right;
    info->bottom = r.bottom;
}
template <class Info>
RECT VSL_TakeRect(const Info* info) {
    return RECT{info->left, info->top, info->right, info->bottom};
}

// The frame, background and margins of the classes that draw a framed box
// (static text, rack view) into their info record.
template <class Info, class S>
void VSL_PutFrame(Info* info, const S* s) {
    info->frameVisible = s->frameVisible;
    info->frameStyle = s->frameStyle;
    info->frameColor = s->frameColor;
    info->frameWidth = s->frameWidth;
    info->bkColor = s->bkColor;
    std::copy_n(s->margins, 4, info->margins);
}
