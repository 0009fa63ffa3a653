// The time-table grid: moving the time table of a control configuration
// between the configuration (minutes, device units) and the table control
// (the user's time unit, display units), the drivers' checks of new and
// edited rows, quick rows drawn apart, locked rows, automatic sorting by time
// and the interval view of the time column.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/winuser_dlg.h"

struct ControlConfig;
struct DeviceList;
struct DeviceContext;
struct ItemList;
struct TableValueList;

// Colours of the grid (COLORREF).
#define MDL_TIME_COLOR 0xCC0000u
#define MDL_INTERVAL_COLOR 0x0000CCu
#define MDL_NOWRITE_COLOR 0x808080u
#define MDL_ACTIONCOL_COLOR 0x0080FFu
#define MDL_NOTE_COLOR 0x178C08u
#define MDL_QUICK_TEXT 0x808080u
#define MDL_QUICK_BK 0xFFD0D0u

// The interval-mode and auto-sort flags the grid operations read; one time
// table page exists at a time.
int MDL_GetIntervalMode();
int MDL_GetAutoSort();
void MDL_SetAutoSortFlag(int on);

// Item callback of the cell-list store: frees a list when its node goes.
int MDL_FreeListItem(void** slot, int op, void* arg);

void MDL_FillTimeTableGrid(HWND grid, ControlConfig* config, DeviceList* devices, ItemList* store);
int MDL_MarkQuickRows(HWND grid, uint32_t first, uint32_t count, int erase);
int MDL_LockRows(HWND grid, int enabled, uint32_t lockedRows);
// Makes a method grid editable or read-only as a whole; which rows stay
// locked while it is editable is the caller's next step.
void MDL_SetGridEditable(HWND grid, int on);
// Both steps for the time and fraction tables: editable or read-only as the
// page is enabled or not, with lockedRows leading rows kept locked while it
// is editable.
void MDL_EnablePageGrid(HWND grid, int on, uint32_t lockedRows);
void MDL_SetAutoSort(HWND grid, int autoSort);
int MDL_SetIntervalMode(HWND grid, int mode);
// cells: a new array of columnCount values the caller frees with delete[].
int MDL_ReadGridRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row, uint64_t** cells);
int MDL_WriteGridRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row, const uint64_t* cells);
void MDL_CheckNewRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row);
void MDL_CheckEditedRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row, uint32_t column);
int MDL_CheckFutureRows(HWND grid, uint32_t first, double runMinutes);
int MDL_ReadTimeTableGrid(HWND grid, ControlConfig* config, DeviceList* devices);
TableValueList* MDL_MakeValueList(uint32_t kind, const wchar_t* texts);
TableValueList* MDL_MakeActionList(uint32_t kind, DeviceContext* device);

// Grid size helpers.
uint32_t MDL_GridRows(HWND grid, uint32_t* columns = nullptr);
// One cell of a table control as a number or a text.
double MDL_GetCellDouble(HWND grid, uint32_t column, uint32_t row);
int32_t MDL_GetCellInt(HWND grid, uint32_t column, uint32_t row);
std::wstring MDL_GetCellText(HWND grid, uint32_t column, uint32_t row);
void MDL_SetCellDouble(HWND grid, uint32_t column, uint32_t row, double value);
void MDL_SetCellInt(HWND grid, uint32_t column, uint32_t row, int32_t value);
void MDL_SetCellText(HWND grid, uint32_t column, uint32_t row, const wchar_t* text);
