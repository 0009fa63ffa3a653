// The trigger tables of the settings pages: the TriggerWords of a device's
// inputs edited in a table control (edge, action and filter per input, or
// per record with an input column). The logic that acts on the words is in
// devices/triggers.h.
//
// The table control's class must be registered (VSL_RegisterVistrelCtrls)
// before a table is created.
#pragma once

#include "devices/device_params.h"
#include "platform/gui/winuser_dlg.h"

// A table of n inputs (rows "Input <name or number>") with the columns edge,
// action and filter, placed on the settings grid at (column, row); null
// when it cannot be created.
HWND DUI_CreateTriggerTable(HWND page, int controlId, int inputCount, const wchar_t* const* inputNames,
                            int column, int row);
// Rows from and to n consecutive trigger records. 1; 0 for null arguments.
int DUI_ShowTriggerTable(HWND table, const ParamRecord* first, int inputCount);
int DUI_ReadTriggerTable(HWND table, ParamRecord* first, int inputCount);
// The same with an input column over "none" and the inputs (at most 15);
// null with the last error 14 when the input texts cannot be allocated.
HWND DUI_CreateTriggerTableEx(HWND page, int controlId, int rowCount, int inputCount,
                              const wchar_t* const* inputNames, int column, int row);
int DUI_ShowTriggerTableEx(HWND table, const ParamRecord* first, int rowCount, int inputCount);
int DUI_ReadTriggerTableEx(HWND table, ParamRecord* first, int rowCount, int inputCount);
// Frees the input texts and destroys the table: DestroyWindow's result, 0
// for null.
int DUI_DestroyTriggerTable(HWND table);
