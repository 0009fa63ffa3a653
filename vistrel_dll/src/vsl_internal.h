// What the library's classes share: the class conventions (registration,
// the state pointer in the window's extra bytes, notifications) and the
// drawing helpers. Private to the library.
#pragma once

#include <algorithm>

#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

// The five exported functions are the only symbols the library shows; the
// build hides everything else (and a version script makes sure).
#define VSL_EXPORT extern "C" __attribute__((visibility("default")))

// ---- Library frame -------------------------------------------------------------------------

// The library's own module, for its own resources (cursors, icons).
HINSTANCE VSL_LibraryInstance();

// Registers one class with the conventions every class of the library
// follows (double clicks and full redraws on resize, one pointer of extra
// bytes for the state, no cursor, button-face background) for the caller's
// instance. The class atom, 0 on failure.
ATOM VSL_RegisterClass(HINSTANCE instance, LPCWSTR className, WNDPROC proc);

// Register functions of the classes, one per class source file.
ATOM GRAPH_Register(HINSTANCE instance);
ATOM TBL_RegisterClass(HINSTANCE instance);

// The window's state record (NULL before WM_CREATE and after WM_DESTROY).
template <class T>
T* VSL_GetState(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}
inline void VSL_SetState(HWND hwnd, void* state) {
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
}

// TRUE when the control's style lets it notify its parent.
BOOL VSL_CanNotify(HWND control);
// Sends a VslNotify with the code and values to the parent, whatever the
// style; the parent's answer.
LRESULT VSL_SendNotify(HWND control, int code, int value1, int value2);
// Sends any record that starts with an NMHDR, filling the header; the
// parent's answer.
LRESULT VSL_SendNotifyRecord(HWND control, int code, NMHDR* record);

// ---- Sizes in 96-dpi units -------------------------------------------------------------------
// MulDiv of a 96-dpi length by the DC's resolution in the direction asked.
int VSL_ScaleX(HDC dc, int value);
int VSL_ScaleY(HDC dc, int value);
// A pen width in 1/96 inch as device pixels: (int)(dpi × width / 96 + 0.5).
int VSL_PenWidth(HDC dc, double width);

// ---- Drawing helpers ---------------------------------------------------------------------------
// What VSL_LineTo comes to with the DC's current pen: LineTo for a solid
// pen, else VSL_LineTo itself. A loop of many lines with one pen asks once.
using VslLineProc = int (*)(HDC dc, int x, int y);
VslLineProc VSL_LineProc(HDC dc);
// Whether the DC's current pen is solid and one pixel wide on a picture:
// there a polyline, or several in one PolyPolyline, sets exactly the pixels
// of a move to its first point and a LineTo to each next one.
bool VSL_ThinSolidLines(HDC dc);
// MoveToEx to the first of count points and VSL_LineTo to each next one:
// the same pixels, a thin solid pen's run on a picture as one PolylineTo.
int VSL_Polyline(HDC dc, const POINT* points, size_t count);
// count segments, ends[2i] to ends[2i + 1], each drawn as MoveToEx and
// VSL_LineTo draw it; the dots of thin dotted lines on a picture all go
// out in one PolyPolyline.
int VSL_Segments(HDC dc, const POINT* ends, size_t count);
// A marker of a VSLMK_ type centred on (x, y) with the current pen and brush.
int VSL_DrawMarker(HDC dc, int x, int y, double size, int type);
// VSL_DrawMarker at each point in turn; round markers go to the DC together.
int VSL_DrawMarkers(HDC dc, const POINT* at, size_t count, double size, int type);
// The VSLMS_ shapes whose bits are set.
int VSL_DrawMarkerSet(HDC dc, int x, int y, double size, uint32_t bits);
// The box of the text in the DC's current (possibly rotated) font: 0, 6
// without text, box, DC or font, or the error of the measurement.
int VSL_GetTextBox(HDC dc, LPCWSTR text, TextBox* box);
// n times the full width of 'M' in the current font; 0 when unreadable.
int VSL_GetCharCellWidth(HDC dc, int n);
// Clips to the rectangle by the RGN_ mode; NULL removes the clip region.
int VSL_ClipToRect(HDC dc, const RECT* rect, int mode);

COLORREF VSL_DisabledColor(COLORREF color, BOOL disabled);
COLORREF VSL_DisabledTextColor(COLORREF color, BOOL disabled);
COLORREF VSL_InvertColor(COLORREF color);
COLORREF VSL_AverageColor(COLORREF a, COLORREF b);
int VSL_Luminance(COLORREF color);

// Orders two table values of a value type: -1, 0 or 1.
int VSL_CompareValues(int type, const TableValue* a, const TableValue* b);

// Splits a packed screen point (low word x, high word y, both signed) and
// converts it to the window's client coordinates. Either output may be NULL.
int VSL_ScreenPointToClient(HWND hwnd, LPARAM packed, int* x, int* y);

// The mapping that applies inner first and outer second; NULL inner is the
// identity, NULL outer leaves inner unchanged.
ScaleOffset* VSL_ComposeScaleOffset(ScaleOffset* out, const ScaleOffset* inner, const ScaleOffset* outer);

// The LOGFONTW of a font description (height scaled by the DC when given).
void VSL_FontSpecToLogFont(HDC dc, const FontSpec* spec, LOGFONTW* out);

// A font description with the library's defaults: "Arial", height, weight,
// angle.
FontSpec VSL_Font(int height, uint32_t weight, int angle);

// An object made for one drawing: selected into the DC for the scope's life,
// then the DC gets its previous object back and the object is deleted. A
// NULL object selects nothing.
class VslSelect {
public:
    VslSelect(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), old_(object ? SelectObject(dc, object) : nullptr) {}
    ~VslSelect() {
        if (!object_) return;
        SelectObject(dc_, old_);
        DeleteObject(object_);
    }
    VslSelect(const VslSelect&) = delete;
    VslSelect& operator=(const VslSelect&) = delete;

private:
    HDC dc_;
    HGDIOBJ object_;
    HGDIOBJ old_;
};
