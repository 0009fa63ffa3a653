// The "Fraction table" sub-page of the control page: the general settings of
// fraction collection, the input signal and the collector, a message line
// that says what is missing, the table of fraction windows, and the
// simulation window that draws the windows over a recorded signal.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct DeviceList;
struct ItemList;
struct UnitConversion;

#define MDL_HELP_FRACTION 18200
// Private messages of the fraction page and its simulation window.
#define MDLM_FR_HINTS (WM_USER + 115)       // page: update the hints; simulation: lParam = FractionConfig*
#define MDLM_FR_TOOLBARSTATE (WM_USER + 1000)
#define MDL_CMD_SIM 35

// Template 2053, lParam = the working copy (MethodRecord*).
INT_PTR CALLBACK MDL_FractionTablePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Template 2055, lParam = the working copy (MethodRecord*). Modeless.
INT_PTR CALLBACK MDL_FractionSimDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The display conversion of enabled signal number n of the list (its unit
// name the signal's own unit when it converts nothing). 1; 0 when there is
// no such signal (then the identity).
int MDL_GetSignalConversion(const DeviceList* devices, int32_t n, UnitConversion* out);
// The FractionEntry rows into the grid, start and stop values through the
// conversion.
void MDL_FillFractionGrid(HWND grid, ItemList* entries, const UnitConversion* conversion);
// The grid back into the rows (each clamped). 0; 11 for a grid of fewer
// than 9 columns.
int MDL_ReadFractionGrid(HWND grid, ItemList* entries, const UnitConversion* conversion);
// The unit column of every row, or of one row ("/s" for the slope modes).
// 0; 11 for a grid of fewer than 9 columns.
int MDL_SetFractionUnits(HWND grid, const UnitConversion* conversion);
int MDL_SetFractionUnit(HWND grid, uint32_t row, const UnitConversion* conversion);
// The defaults of the only row of a table that was empty.
void MDL_InitFirstFraction(HWND grid, const UnitConversion* conversion);
// "None" then the station's enabled signals; selects signal sid.
void MDL_FillSignalCombo(HWND combo, const DeviceList* devices, int32_t sid);
// "None" then the devices that can collect fractions; selects device fcid.
void MDL_FillCollectorCombo(HWND combo, const DeviceList* devices, int32_t fcid);
