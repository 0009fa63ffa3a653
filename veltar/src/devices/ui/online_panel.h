// The on-line panel of a device: a child dialog of the on-line window that
// the driver builds at WM_INITDIALOG with these builders and whose other
// messages go to the common body DUI_PanelProc. User actions become write,
// action and read-back jobs on the device's request worker; read-backs come
// back as DUIM_UPDATECONTROL and refresh one control.
//
// Rows travel as one word: the row in the low 16 bits, DUI_PANEL_RIGHT for
// the right column, DUI_PANEL_FULL for the full width, DUI_PANEL_NARROW for
// a narrow group and the number of extra text rows in bits 20-23.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/ui/device_ui.h"
#include "platform/gui/winuser_dlg.h"

#define DUI_PANEL_RIGHT 0x10000u
#define DUI_PANEL_FULL 0x20000u
#define DUI_PANEL_NARROW 0x40000u
#define DUI_PANEL_EXTRA(rows) ((static_cast<uint32_t>(rows) & 0xFu) << 20)

// Panel style bit of a record (ParamRecord.style): the value in dark blue.
#define DPS_EMPHASIS 0x1u

// Messages of the on-line window to its panels.
#define OCM_METHODCHANGED (WM_USER + 1)
#define OCM_RUNSTARTED (WM_USER + 2)
#define OCM_RUNENDED (WM_USER + 3)
#define OCM_ENABLE (WM_USER + 5)
#define OCM_READY (WM_USER + 8)
#define OCM_PAUSED (WM_USER + 12)
#define OCM_RESUMED (WM_USER + 13)

// The operation box's list and button.
#define DUI_OPLIST_ID 3998
#define DUI_OPSET_ID 3999

// A tooltip's text from a value (value tooltips) or a bit number (bit tooltips).
typedef const wchar_t* (*DuiTooltipFn)(uint32_t value);

LRESULT DUI_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev);
int DUI_CreatePanelGroup(HWND panel, int id, const wchar_t* caption, uint32_t row, int rows);
int DUI_CreateOperationBox(HWND panel, DeviceContext* dev, uint32_t row);
int DUI_CreatePanelControl(HWND panel, int index, DeviceContext* dev, uint32_t row);
int DUI_CreatePanelReadout(HWND panel, int index, DeviceContext* dev, const wchar_t* caption, int rightAligned,
                           uint32_t row);
int DUI_MakeEditWritable(HWND panel, int id);
int DUI_CreatePanelRadio(HWND panel, int id, const wchar_t* caption, int k, int n, uint32_t row);
int DUI_CreatePanelButton(HWND panel, int id, const wchar_t* caption, int k, int n, uint32_t row, DWORD extraStyle);
// 2 when the control's content changed, 1 when not, 0 when the parameter or
// its control does not exist.
int DUI_UpdatePanelControl(HWND panel, int index, DeviceContext* dev, uint32_t status);
// 1 when the stored status changed (the control is redrawn), else 0.
int DUI_SetControlStatus(HWND control, uint32_t status);
int DUI_AddValueTooltip(HWND panel, int controlId, int enable, DuiTooltipFn callback);
int DUI_AddBitsTooltip(HWND panel, int controlId, int enable, DuiTooltipFn callback);
int DUI_ReleasePanelControl(HWND panel, int index, DeviceContext* dev);

// EnumChildWindows callback: enables (lParam != 0) or disables a child
// unless it is a static or carries "READONLY" or "PROPENABLE". Always 1.
BOOL CALLBACK DEV_EnableChildProc(HWND child, LPARAM enable);
