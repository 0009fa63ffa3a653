// Window placement, screen scaling and text measuring of the utility
// module. Dialogs are laid out in pixels for 96 dots per inch; these helpers
// scale them to what a device context reports, centre windows on their
// monitor and measure texts so that controls and columns fit them. The
// screen reports 96 dpi here (the toolkit scales to physical pixels), so
// the screen factors are 1; the arithmetic holds for any resolution a DC
// reports. User-interface thread only; no state.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

// ---- Scaling (96 dots per inch is the design resolution) -------------------
// LOGPIXELSX / 96 and LOGPIXELSY / 96 of the screen; each output optional.
void UTL_GetScreenScale(double* x, double* y);
// LOGPIXELSX and LOGPIXELSY of the context; each output optional.
void UTL_GetDcDpi(HDC dc, int* x, int* y);
// Moves and resizes every descendant from a 96-dpi layout to dpiX × dpiY
// (a combo box by its rectangle with the dropped-down list). 1, 0 for NULL.
int UTL_ScaleChildrenForDpi(HWND window, int dpiX, int dpiY);
// UTL_ScaleChildrenForDpi at the screen's resolution.
int UTL_ScaleChildrenToDpi(HWND window);
// Outer size = cx, cy plus the frame; position kept, nothing repainted.
// 1, 0 for NULL.
int UTL_SetClientSize(HWND window, int cx, int cy);
// Client size and then every descendant scaled to the screen's resolution.
int UTL_ScaleDialogToDpi(HWND window);
// 1 when the virtual screen is taller than wide and narrower than width.
int UTL_IsScreenNarrow(int width);
// Display pixels per monitor pixel of the monitor nearest the desktop (1
// and 1 when it cannot be read). Non-zero.
int UTL_GetDisplayScale(double* x, double* y);

// ---- Placement ---------------------------------------------------------------
// Centres the window on the monitor holding its top-left corner (else on
// the desktop), size and z-order kept; SetWindowPos's result, 0 for
// INVALID_HANDLE_VALUE.
int UTL_CenterOnMonitor(HWND window);
// The same on the parent's window rectangle; without a parent as above.
int UTL_CenterOnParent(HWND window);
// Converts both corners in place. 1, 0 for NULL.
int UTL_ScreenToClientRect(HWND window, RECT* rect);
int UTL_ClientToScreenRect(HWND window, RECT* rect);
// The window's rectangle relative to the reference window's client origin.
int UTL_GetChildRect(HWND reference, HWND window, RECT* rect);
// Border widths between the window rectangle and its client area.
int UTL_GetFrameWidths(HWND window, RECT* out);
// Moves the window by the offsets within its parent. 1, 0 for NULL.
int UTL_MoveBy(HWND window, int dx, int dy);
// Moves by dx, dy and grows by dw, dh; SetWindowPos's result, 0 for
// INVALID_HANDLE_VALUE.
int UTL_MoveResizeBy(HWND window, int dx, int dy, int dw, int dh);
// Width that leaves the same margin on the right inside reference as on the
// left. 1, 0 when a rectangle cannot be read.
int UTL_FitWidthToParent(HWND reference, HWND window);
// WM_COMMAND (code 0) with the control's id and window, as a click sends.
LRESULT UTL_SendCommand(HWND dialog, int id);

// ---- Text measuring ----------------------------------------------------------
// With the window's own font: out[0] the widest line, out[1] the sum of the
// line heights (lines split at '\n'; a final '\n' adds an empty line). 1, 0
// for a missing text or output.
int UTL_MeasureText(HWND window, const wchar_t* text, int* out);
int UTL_MeasureWindowText(HWND window, int* out);
// Width of n characters (-1: all) in the window's DC with its default font;
// 0 for NULL.
int UTL_GetTextWidth(HWND window, const wchar_t* text, int n);
// max(current, text width + extra + 12).
int UTL_FitTextWidth(HWND window, const wchar_t* text, int current, int extra);
// max(current, extra + text width / lines) when the text can wrap.
int UTL_FitWrappedTextWidth(HWND window, const wchar_t* text, int current, int extra, int lines);
// max(current, the width a drop-down list needs to show its widest item
// whole in its closed field, beside the arrow and inside the border, in
// the list's font); current for NULL, an empty or an owner-drawn list.
int UTL_FitListWidth(HWND list, int current);

// ---- The proportional re-layout's child records ---------------------------------
struct GuiLayoutItem {
    HWND child;
    RECT rect;       // in the parent's client coordinates
    uint32_t spare;  // 0
};
// EnumChildWindows procedure: appends a GuiLayoutItem of the child to the
// ItemList in lParam.
BOOL CALLBACK UTL_LayoutEnumProc(HWND child, LPARAM list);
// Item callback of that list: copies on create, frees on free, 0 to
// compare, 1 otherwise.
int UTL_LayoutItemProc(void** slot, int op, void* arg);
