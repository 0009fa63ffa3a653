// The QOZ detector's windows: the report window, the scan window, the
// on-line panel and the two settings pages.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

struct DeviceContext;
struct GraphOverlayInfo;

// The report window (the family's, Refresh posting the QOZ report read);
// the creation parameter is the device.
INT_PTR QOZ_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Modeless, owned by the device's notify window, titled "Device report (SN
// serial)", hidden.
HWND QOZ_CreateReportWindow(DeviceContext* dev, HINSTANCE instance);

// The numbers (bit + 1) of the set bits joined by ",", at most maxCount of
// them, ",..." once the set bits reach maxCount; "None" without any. out
// holds 260 characters. The number of set bits, -1 for a null out.
int QOZ_FormatErrorBits(uint32_t word, wchar_t* out, int maxCount);
// A message box of one line "%2d - text" a set bit ("None" without any).
// 1; 0 without a text function.
int QOZ_ShowErrorBits(HWND owner, uint32_t word, const wchar_t* caption, const wchar_t* (*text)(uint32_t));

// The scan window (the family's, over the scan block of "t_scandata"); the
// creation parameter is the device. Repeated scans pause while it is hidden.
INT_PTR QOZ_ScanWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Modeless, owned by the device's notify window, titled "Scanning... (SN
// serial)", hidden.
HWND QOZ_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
// The period of repeated scans by model: 350 ms for the 400 nm and the
// FIX400 models, 650 ms for the 600 nm ones, else 850 ms; 333 ms without
// the parameter table.
uint32_t QOZ_ScanPeriodMs(DeviceContext* dev);
// The graph's context menu and MIN/MAX text, as the family's.
int QOZ_ShowScanMenu(HWND owner, int x, int y);
int QOZ_DrawScanMinMax(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM scanView);

// What the QOZ detector's panel and the panels built like it share (the
// records of state, errors, autozero at injection and device time at the
// QOZ indexes). The state's name and at most five error numbers into
// controls 8 and 9 (text: 260 characters to format in).
void QOZ_PanelDrawStatus(HWND panel, DeviceContext* dev, uint32_t status, wchar_t* text);
// The buttons "Scan..." (5101) and "Device report" (5102) show their window
// and answer 1 (true); "Decode errors" (5103) shows the current errors; a
// run start posts the autozero when asked for and the device time read
// through the given operations. False: the panel goes on with the message.
bool QOZ_PanelButtonsAndRun(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev, HWND scan,
                            HWND report, int (*read)(DeviceContext*, int), int (*action)(DeviceContext*, int));
