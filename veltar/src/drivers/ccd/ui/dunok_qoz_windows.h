// The DUNOK-QOZ test driver's windows: the scan window with its two zones,
// the report window, and the error box of its on-line panel.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

#include "drivers/ccd/ccd_scan.h"

struct DeviceContext;
struct GraphOverlayInfo;

// The scan window's display state: the family's view with the two zones'
// value labels and bars instead of channel labels.
struct DunokQozZoneBar {
    double x[2];
    double y[2];
};
struct DunokQozScanView {
    ScanView view;  // the family's part (curve, markers, "Error", points), first

    int32_t textZone[2];
    int32_t plotZone[2];
    DunokQozZoneBar zoneBar[2];
};

// The spectrum the driver's measurement read last with the zones and their
// values; "Make a scan" asks the detector for nothing. Creation parameter:
// the device.
INT_PTR DUNOKQOZ_ScanWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
HWND DUNOKQOZ_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
// The zone part of a window's view (null before creation).
DunokQozScanView* DUNOKQOZ_ScanWindowZones(HWND window);
int DUNOKQOZ_ScanMenu(HWND owner, int x, int y);
int DUNOKQOZ_ExportScan(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                        int intensity);
int DUNOKQOZ_DrawScanMinMax(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM scanView);

// The report window: every "Refresh" posts a report read.
INT_PTR DUNOKQOZ_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
HWND DUNOKQOZ_CreateReportWindow(DeviceContext* dev, HINSTANCE instance);

// A message box of one line "%2d - text" a set bit ("None" without any).
int DUNOKQOZ_ShowBitsBox(HWND owner, uint32_t word, const wchar_t* caption, const wchar_t* (*text)(uint32_t));
