// The fraction collectors' settings pages and on-line panels (built only with
// the user-interface layer), and the tube readout they share.
#pragma once

#if VELTAR_DRIVER_PAGES

#include <cstdint>

#include "platform/core/win32.h"
#include "platform/core/winuser.h"

struct DeviceContext;

INT_PTR FC20_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR FC20_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CHF122SC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CHF122SC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR FC203B_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR FC203B_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR FC203B_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPARFLOW5_10_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPARFLOW5_10_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPARFLOW5_10_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The SEPARFLOW's valve grid: one column of times in minutes (0..180, one
// decimal), rows numbered 1..10; and its shading: the rows after the first
// zero time grey on the button face, the others black on white.
void SEPARFLOW5_10_SetupValveGrid(HWND grid);
void SEPARFLOW5_10_ShadeRows(HWND grid);

// A tube record's control: "Moving..." while moving, "Drain" for tube 0,
// "Error" for -1 when errorShown, else the number; the record's status
// colours it. Texts are the drivers' catalogue's.
void FLU_ShowTube(HWND panel, DeviceContext* dev, int record, uint32_t status, bool moving, bool errorShown);
// The device a collector's panel keeps in its user data (set at WM_INITDIALOG).
DeviceContext* FLU_PanelDevice(HWND panel, UINT message, LPARAM lParam);

#endif
