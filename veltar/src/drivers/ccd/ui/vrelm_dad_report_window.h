// The VRELM DAD device report window of the on-line panel: the calibration
// registers as an RTF document in a read-only rich edit, refreshed through
// the device's request worker and saved through the save dialog.
#pragma once

#include "platform/core/winuser.h"

struct DeviceContext;

// Control identifiers.
#define VRELMDAD_REPORT_EDIT 20
#define VRELMDAD_REPORT_BTN_REFRESH 11
#define VRELMDAD_REPORT_BTN_SAVE 12
#define VRELMDAD_REPORT_BTN_ERRORS 13
// The completion of the register read posted by "Refresh" (also sent at
// creation): the document is written and shown again.
#define VRELMDAD_REPORT_DONE (WM_USER + 106)

INT_PTR VRELMDAD_ReportWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The window, hidden, titled "Device report (SN ...)"; null when it cannot
// be made (a device without parameters).
HWND VRELMDAD_CreateReportWindow(DeviceContext* dev, HINSTANCE instance);
