// The MOLA detectors' scan window: the last scan as a curve with its flagged
// points, the channels' labels and the scan's minimum and maximum; one scan
// on demand or repeated, the scan range and band width, and the export of the
// scan as text or as a metafile. The on-line panel creates it hidden for the
// diode-array models; closing it only hides it.
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

struct DeviceContext;
struct GraphOverlayInfo;

// Scanning on (lParam 1) or off (0), posted by the actions and the panel.
#define SCANM_RUN (WM_USER + 91)

// Identifiers of its controls.
#define MOLA_SCAN_STATUS 10
#define MOLA_SCAN_GRAPH 11
#define MOLA_SCAN_RANGE_GROUP 12
#define MOLA_SCAN_MIN 15
#define MOLA_SCAN_MAX 16
#define MOLA_SCAN_TEXTS_BY 18
#define MOLA_SCAN_GRIDS_BY 20
#define MOLA_SCAN_BAND 22
#define MOLA_SCAN_AVAILABLE 23
#define MOLA_SCAN_KIND 31
#define MOLA_SCAN_MAKE 32
#define MOLA_SCAN_RUN 33
#define MOLA_SCAN_YFULL 34
#define MOLA_SCAN_YSCALE 35
#define MOLA_SCAN_EXPORT 36
#define MOLA_SCAN_MENU_EXPORT 10001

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
