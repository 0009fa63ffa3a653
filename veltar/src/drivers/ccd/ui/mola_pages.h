// The MOLA family's settings pages, the dialog of the user's text kept in
// the detector, and the on-line panel with its scan and report windows.
#pragma once

#include "platform/core/winuser.h"

struct DeviceContext;

// The model page's own messages.
#define MOLAPM_MODEL (WM_USER + 80)  // limits and enabling from the selected model
#define MOLAPM_DFUNC (WM_USER + 81)  // enabling from the selected D-function
#define MOLAPM_TAB (WM_USER + 85)    // wParam: tab 0 or 1 of the narrow layout

// Identifiers the pages and the panel give their own controls.
#define MOLA_PAGE_TAB 5050
#define MOLA_PAGE_SOUND 5100
#define MOLA_PAGE_DL_CHANNELS 5120
#define MOLA_PANEL_SCAN 5101
#define MOLA_PANEL_REPORT 5102
#define MOLA_PANEL_ERRORS 5103
#define MOLA_PANEL_DARKNESS 5104

INT_PTR MOLA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR MOLA_ModelPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR MOLA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// The user's text of the detector, edited while its link is closed: 0 (also
// when cancelled), 6 without a device or the text's record, 1609 while the
// link is open or without open, identify or close, 2 when the detector is
// not identified, else the error of the open, the read or the write.
int MOLA_EditUserSpec(HWND page, DeviceContext* dev);
// The modal dialog; lParam of WM_INITDIALOG is a buffer of 17 characters.
// Ends with 1 ("Set", the text copied into the buffer) or 0.
INT_PTR MOLA_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
