// Helpers of the small window classes.
#include "vistrel_dll/src/vsl_small.h"

#include <new>

// Drops the earlier picture first, so a repeated call leaks nothing; after a failure every handle
// is null and Show copies nothing.
bool VslBuffer::Make(HWND hwnd, int cx, int cy) {
    Free();
    HDC windowDC = GetDC(hwnd);
    dc = CreateCompatibleDC(windowDC);
    // The bitmap is made from the window's DC because a new memory DC is monochrome until a colour
    // bitmap is selected. An empty client area still gets a 1 × 1 bitmap.
    bitmap = dc ? CreateCompatibleBitmap(windowDC, std::max(1, cx), std::max(1, cy)) : nullptr;
    ReleaseDC(hwnd, windowDC);
    if (!dc || !bitmap) {
        Free();
        return false;
    }
    old = SelectObject(dc, bitmap);
    width = cx;
    height = cy;
    return true;
}

void VslBuffer::Free() {
    // GDI won't delete a bitmap that is still selected into a DC, so the old one goes back first.
    if (dc && old) SelectObject(dc, old);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    dc = nullptr;
    bitmap = nullptr;
    old = nullptr;
    width = height = 0;
}

void VslBuffer::Show(HDC to, const RECT* area) const {
    if (!dc) return;
    RECT r{0, 0, width, height};
    if (area && !IntersectRect(&r, &r, area)) return;
    BitBlt(to, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, SRCCOPY);
}

COLORREF VSL_BlendColors(COLORREF c1, COLORREF c2, double f) {
    f = std::clamp(f, 0.0, 1.0);
    COLORREF out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Truncation shows at odd sums: f = 0.5 with bytes 255 and 0 gives 127.5, stored as 127.
        const double v = f * ((c1 >> shift) & 0xFF) + (1 - f) * ((c2 >> shift) & 0xFF);
        out |= static_cast<COLORREF>(static_cast<int>(v)) << shift;
    }
    return out;
}

bool VSL_SetOwnedText(std::optional<std::wstring>* to, const wchar_t* text) {
    try {
        // emplace destroys the old string before copying, so text must not point into it.
        if (text)
            to->emplace(text);
        else
            to->reset();
        return true;
    } catch (const std::bad_alloc&) {
        to->reset();
        return false;
    }
}

void VSL_CopyCut(wchar_t* to, const wchar_t* text, size_t max) {
    size_t n = 0;
    if (text)
        for (; n < max && text[n]; ++n) to[n] = text[n];
    to[n] = 0;
}

uint32_t VSL_CopyOutText(const std::optional<std::wstring>& text, wchar_t* buffer, uint32_t size) {
    if (!text) return 0;
    if (buffer && size > 0) {
        // With size 4, "abcdef" leaves "abc" in the buffer and returns 6, which tells the caller
        // it was cut.
        const size_t n = std::min<size_t>(text->size(), size - 1);
        text->copy(buffer, n);
        buffer[n] = 0;
    }
    return static_cast<uint32_t>(text->size());
}

LRESULT VSL_NotifyIf(HWND hwnd, int code, int x, int y) {
    return VSL_CanNotify(hwnd) ? VSL_SendNotify(hwnd, code, x, y) : 0;
}

void VSL_FocusChanged(HWND hwnd, int* focusFlag, bool gained, int setCode, int killCode) {
    *focusFlag = gained ? 1 : 0;
    InvalidateRect(hwnd, nullptr, FALSE);
    VSL_NotifyIf(hwnd, gained ? setCode : killCode, 0, 0);
}

void VSL_ShowCursor(LPCWSTR standard) {
    HCURSOR cursor = LoadCursorW(nullptr, standard);
    if (GetCursor() != cursor) SetCursor(cursor);
}

HPEN VSL_MakePen(HDC dc, int style, double width, COLORREF color) {
    // Width 0 rounds to 0, which CreatePen draws one pixel wide. The caller owns the pen.
    return CreatePen(style, VSL_PenWidth(dc, VSL_SaneSize(width)), color);
}

HBRUSH VSL_MakeBrush(COLORREF color) { return CreateSolidBrush(color); }
