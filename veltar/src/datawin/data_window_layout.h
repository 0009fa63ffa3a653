// The children of the data window and their places: the toolbar with its
// axis bar, the file and plot tabs, the graph, the two splitters, the two
// right-hand tab controls and the status bar; the window's stored place and
// the right column's stored size. Lengths are 96-dpi pixels times the
// screen scale. User-interface thread only.
#pragma once

#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"

struct MeasData;
struct ProgramSettings;

// Children that only this module and the tests address by id.
#define IDC_DW_TOOLBAR 530
#define IDC_DW_XLABEL 531
#define IDC_DW_XSEP 533
#define IDC_DW_YLABEL 535
#define IDC_DW_YSEP 537
#define IDC_DW_VSPLIT 551
#define IDC_DW_HSPLIT 552

// The smallest window the user can drag to, before scaling.
#define DW_MIN_TRACK_WIDTH 720
#define DW_MIN_TRACK_HEIGHT 140

// Creates every child for a client of width x height with the right-top tab
// control rightWidth x rightHeight (all already scaled). 1; 0 without a window.
int DW_CreateControls(HINSTANCE instance, HWND window, int width, int height, int rightWidth, int rightHeight);
// Places the children for a client size (0, 0: the current one) and stores
// the right-top tab control's client size in the settings. 1; 0 without a window.
int DW_LayoutControls(HWND window, int width, int height);
// Takes the validation off the four axis edits and frees the image list.
int DW_RemoveAxisValidation(HWND window);
// "Data information" with a record, "Show all plots" when one of its plots
// is hidden, the two mode buttons always.
int DW_EnableToolbarButtons(HWND toolbar, const MeasData* md);
// The y label of the axis bar: "quantity [unit]:" of the visible plots.
int DW_SetYAxisLabel(HWND toolbar, const wchar_t* quantity, const wchar_t* unit);
// The tool tip of a toolbar button; false for another notification.
bool DW_ToolbarTip(NMHDR* header);
// WM_WINDOWPOSCHANGING: the tracking size kept above the minimum and, while
// not maximised, the new place stored (unscaled).
void DW_TrackWindowPos(HWND window, WINDOWPOS* pos);
// The window's stored place, scaled (width and height 0 when none is stored).
RECT DW_StoredWindowRect(const ProgramSettings* settings);
