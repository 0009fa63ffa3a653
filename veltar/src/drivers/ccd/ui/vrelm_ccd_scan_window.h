// The VRELM-CCD scan viewer (created hidden by the on-line panel).
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

struct DeviceContext;
struct GraphOverlayInfo;

INT_PTR VRELMCCD_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window, hidden, titled "Scanning... (SN ...)"; null without a table.
HWND VRELMCCD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
// The graph's after-paint text "MIN: %.2f, MAX: %.2f" of the shown spectrum
// (view: the window's display state). 0 without view or geometry, else 1.
int VRELMCCD_PaintMinMax(HWND graph, HDC dc, const GraphOverlayInfo* info, const void* view);
