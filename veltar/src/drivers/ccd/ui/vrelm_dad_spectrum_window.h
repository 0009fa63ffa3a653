// The VRELM DAD spectrum window (created hidden by the on-line panel).
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

struct DeviceContext;
struct GraphOverlayInfo;

INT_PTR VRELMDAD_ScanWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window, hidden, titled "Scanning... (SN ...)"; null without a table.
HWND VRELMDAD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
// The graph's after-paint text "MIN: %.2f, MAX: %.2f" of the spectrum shown
// (view: the window's display state). 0 without view or geometry, else 1.
int VRELMDAD_PaintMinMax(HWND graph, HDC dc, const GraphOverlayInfo* info, const void* view);
