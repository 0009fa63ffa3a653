// "Table useful operations": changes many rows of the time-table grid at
// once, shifting and scaling the time column or filling one column with a
// value.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct TableValue;

// Template 2056, lParam = the time-table grid. Ends with 1 once an
// operation was applied, else 0.
INT_PTR CALLBACK MDL_TableOperationsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Time cells (column 0) of the rows first .. first + count - 1 become
// value x multiplier + offset, as the grid shows them. 0 without a grid;
// else 1 (nothing changes for offset 0 and multiplier 1).
int MDL_ShiftTimeColumn(HWND grid, uint32_t first, uint32_t count, double offset, double multiplier);
// The value into that column of the rows first .. first + count - 1 (the
// grid converts and clamps it). 1; 0 without a grid or value, or for a
// column beyond the grid.
int MDL_FillColumn(HWND grid, uint32_t column, uint32_t first, uint32_t count, const TableValue* value);
