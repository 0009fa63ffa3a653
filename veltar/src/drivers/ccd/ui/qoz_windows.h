// The QOZ detector's windows: the report window, the on-line panel and the
// two settings pages.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct DeviceContext;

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
