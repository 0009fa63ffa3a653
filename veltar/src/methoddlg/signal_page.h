// The "Record" tab of the device setup dialog: the measurement interval,
// automatic signal names from a format, and per signal whether it is
// measured and shown, its label, and its display scale and offset (through
// the small "Offset and scale settings" dialog).
#pragma once

#include "platform/gui/winuser_dlg.h"

#define SPM_ROWENABLE (WM_USER + 101)
#define SPM_ROWICON (WM_USER + 102)
#define SPM_FORMATSTATE (WM_USER + 103)

// Template 2038, lParam = the DeviceContext.
INT_PTR CALLBACK MDL_SignalPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Template 2402, lParam = the SignalRecord.
INT_PTR CALLBACK MDL_OffsetScaleDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A popup menu with one item per item of the multi-string ("-1" = a
// separator; text through textFn when given), command ids from firstId,
// tracked at (x, y) and sent to window. 0 when the multi-string is missing
// or empty.
int MDL_ShowFormatMenu(HWND window, int x, int y, int firstId, const wchar_t* items,
                       const wchar_t* (*textFn)(const wchar_t*));
