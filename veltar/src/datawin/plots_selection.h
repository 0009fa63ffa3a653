// The "Plots selection" dialog (plots shown and hidden one by one or in
// groups by device, unit and type), the font table that gives graphs and
// signal boxes their fonts for a size class, and the boxes of the signal
// panel. Shared by the data window and the station window. User-interface
// thread only.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct DeviceList;
struct FontSpec;
struct PlotRecord;

// Graph elements of the font table.
#define PSEL_FONT_TITLE 0
#define PSEL_FONT_XLABEL 1
#define PSEL_FONT_YLABEL 2
#define PSEL_FONT_XNUMBERS 3
#define PSEL_FONT_YNUMBERS 4
#define PSEL_FONT_LEGEND 5
#define PSEL_FONT_MARKS 6
#define PSEL_FONT_BOXVALUE 7

// Group boxes and buttons of the dialog.
#define IDC_PSEL_BYPLOTS 1000
#define IDC_PSEL_BYDEVICES 1100
#define IDC_PSEL_BYUNITS 1200
#define IDC_PSEL_BYTYPES 1300
#define IDC_PSEL_ALL 1401
#define IDC_PSEL_NONE 1402
#define IDC_PSEL_ONEPERDEVICE 1403
#define IDC_PSEL_APPLY 6
// Shows the states (lParam 1 also sets the choice's quantity and unit).
#define PSEL_WM_SHOWSTATES (WM_USER + 15)

// The PlotChoice dialog (template 6000): 1 after OK, 0 after Cancel, -1
// without a choice.
INT_PTR CALLBACK PSEL_PlotsSelectDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
int PSEL_SetPlotVisible(HWND graph, uint32_t object, int visible);
// The font of an element in a size class (-2 .. 4; any other value is 0).
int PSEL_GetFontSpec(FontSpec* out, int sizeClass, int element);
int PSEL_GetFontHeight(int sizeClass, int element);
int PSEL_ApplyGraphFonts(HWND graph, int sizeClass);
int PSEL_GetValueBoxWidth(HWND panel, int sizeClass);
int PSEL_GetBoxHeight(HWND panel, int sizeClass);
// One box a signal plot; titles by mode (0 none, 1 name, 2 label, 3 and 4
// with the device's label). 6 without a panel.
int PSEL_FillSignalBoxes(HWND panel, uint32_t count, const PlotRecord* plots, int sizeClass, int titleMode,
                         const DeviceList* devices);
int PSEL_ApplyBoxFonts(HWND panel, int sizeClass);
int PSEL_ResetPlotScales(HWND graph);
BOOL CALLBACK PSEL_InvalidateChildrenProc(HWND window, LPARAM recurse);
