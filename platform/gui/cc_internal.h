// What the common controls share: their per-window records, notifications
// to the parent, and the few drawing helpers all of them need. Private to
// platform/gui.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <string>

#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_gui.h"

class QPainter;

namespace plt_cc {

// The control's record lives in the first pointer of the window's extra
// bytes; every class registers with cbWndExtra = sizeof(void*).
template <class T>
T* DataOf(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}
template <class T>
T* Attach(HWND hwnd, T* data) {
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(data));
    return data;
}
template <class T>
void Detach(HWND hwnd) {
    delete DataOf<T>(hwnd);
    SetWindowLongPtrW(hwnd, 0, 0);
}

// The window notifications go to: the parent, or the owner of a pop-up.
HWND NotifyTarget(HWND from);
// Fills hwndFrom, idFrom and code and sends WM_NOTIFY to target (NULL: the
// parent). The header must start the record, as every NM* record does.
LRESULT Notify(HWND from, UINT code, NMHDR* header, HWND target = nullptr);
LRESULT NotifySimple(HWND from, UINT code);
// WM_COMMAND with the control's id and a notification code.
void Command(HWND from, WORD code);

// Colours and fills through GDI, so they land on the DC the way custom
// draw handlers expect.
COLORREF SysColor(int index);
void Fill(HDC dc, const RECT& r, COLORREF c);
// A one-pixel frame, light on top and left, dark on bottom and right.
void Frame3D(HDC dc, RECT r, COLORREF topLeft, COLORREF bottomRight);
// A raised (sunken = false) or sunken two-pixel edge, as controls draw them.
void Edge(HDC dc, RECT r, bool sunken);
// Text in a rectangle through DrawTextW with the given font (NULL: the GUI
// font) and colour, transparent background.
void Text(HDC dc, const std::wstring& text, RECT r, UINT format, HFONT font, COLORREF color);
SIZE TextSize(HFONT font, const std::wstring& text);
int FontHeight(HFONT font);
// A small filled triangle pointing up, down, left or right (0..3).
void Arrow(HDC dc, const RECT& r, int direction, COLORREF color);

// Image lists as the controls draw them (cc_imagelist.cpp).
bool ImageSize(HIMAGELIST list, int* cx, int* cy);
// Images the list has room for before it grows again (tests).
int ImageCapacity(HIMAGELIST list);
// Greyed drawing of one image for disabled buttons.
BOOL DrawDisabled(HIMAGELIST list, int index, HDC dc, int x, int y);

// String helpers: copies at most max-1 characters and terminates.
void CopyOut(const std::wstring& s, LPWSTR out, int max);
std::wstring FromText(LPCWSTR text);  // NULL and LPSTR_TEXTCALLBACKW give ""

// Registration helper: a global class with one pointer of window extra.
void RegisterControl(LPCWSTR name, WNDPROC proc, UINT style, int backgroundColorIndex);

// The tooltip control that a toolbar makes for itself (cc_tooltip.cpp):
// adds or removes a tool with a text callback covering a rectangle.
void TooltipSetTool(HWND tooltip, HWND owner, UINT_PTR id, const RECT& rect, bool add);

LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK RebarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StatusProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TooltipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace plt_cc
