// The MOLA detectors' scan window: the last scan as a curve with its flagged
// points, the channels' labels and the scan's minimum and maximum; one scan
// on demand or repeated, the scan range and band width, and the export of the
// scan as text or as a metafile. The on-line panel creates it hidden for the
// diode-array models; closing it only hides it.
#pragma once

#include "drivers/ccd/ui/ccd_scan_window.h"
#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

struct DeviceContext;
struct GraphOverlayInfo;

// The dialog procedure; the creation parameter is the device.
INT_PTR MOLA_ScanWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The window as the on-line panel creates it: modeless, owned by the
// device's notify window, titled "Scanning... (SN serial)", hidden.
HWND MOLA_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
// The graph's context menu ("Export scan" reaches the owner as command
// 10001); 1 when the menu's tracking answered 1.
int MOLA_ShowScanMenu(HWND owner, int x, int y);
// Prints "MIN: ..., MAX: ..." of the scan shown in the plot's bottom right
// corner; scanView is the window's ScanView. 1, or 0 without view or scan view.
int MOLA_DrawScanMinMax(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM scanView);
