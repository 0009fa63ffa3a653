// The device settings pages: a driver's page is an empty dialog whose
// controls are built at WM_INITDIALOG from the parameter table on a grid of
// 254 x 22 pixel cells, filled from the records and read back into them.
//
// Positions are passed as column | width << 24 and row | height << 24 (width
// and height in cells, 0 counting as 1). The control of parameter i has the
// id i, its label i + 1000, its second control i + 2000 and the "---" of a
// range i + 3000.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "platform/gui/winuser_dlg.h"

// Control classes; 0 takes the class from the presentation kind.
#define DUC_EDIT 1
#define DUC_COMBO 2
#define DUC_CHECK 3
#define DUC_RANGE 4
#define DUC_TEXT 7
#define DUC_BUTTON 8
#define DUC_TABLE 11
#define DUC_TRIGGER 21

// Messages of the setup dialog to its pages.
#define DUIM_READSETTINGS (WM_USER + 1)
#define DUIM_SETUPLEVEL (WM_USER + 5)
#define DUIM_SHOWSETTINGS (WM_USER + 9)

// Grid cell and control id offsets.
#define DUI_CELL_W 254
#define DUI_CELL_H 22
#define DUI_LABEL_ID 1000
#define DUI_SECOND_ID 2000
#define DUI_THIRD_ID 3000
// A drop-down list's window height on the pages and panels: its field's 21
// pixels with the dropped list below them, as on Windows. A list made as
// high as its field alone drops a list of one row.
#define DUI_LIST_HEIGHT 120

// ---- Builders: 1; 0 for a null device or an index past the table ----------------
int DUI_CreateGroupBox(HWND page, const wchar_t* caption, int column, int row, int columns, int rows, int id);
int DUI_CreateParamControl(HWND page, int index, DeviceContext* dev, int controlClass, const wchar_t* caption,
                           uint32_t column, uint32_t row);
int DUI_CreateParamButton(HWND page, int index, DeviceContext* dev, const wchar_t* caption, int column, int row,
                          int k, int n);

// ---- Bit-set check boxes and radio groups ----------------------------------------
int DUI_CreateBitChecks(HWND page, int index, DeviceContext* dev, int firstId, int perRow, uint32_t column, int row);
int DUI_ShowBitChecks(HWND page, int index, DeviceContext* dev, int firstId);
// The OR of the checked bits into *result, or into the record's low word
// when result is null.
int DUI_ReadBitChecks(HWND page, int index, DeviceContext* dev, int firstId, uint32_t* result);
int DUI_EnableBitChecks(HWND page, int index, DeviceContext* dev, int firstId, int enable);
int DUI_CreateRadioGroup(HWND page, int index, DeviceContext* dev, int firstId, int perRow, int column, int row);
// The index of the last checked button (0 when none), as above.
int DUI_ReadRadioGroup(HWND page, int index, DeviceContext* dev, int firstId, uint32_t* result);
int DUI_CheckRadioGroup(HWND page, int index, DeviceContext* dev, int firstId);

// ---- Lists and edits ------------------------------------------------------------------
// Fills a drop-down list from the record's texts and selects its value; a
// value past the last item offered is pulled to it (in the record).
int DUI_FillListCombo(HWND list, ParamRecord* rec);
int DUI_FillActionCombo(HWND list, const DeviceContext* dev, int select);
int DUI_SetupNumberEdit(HWND edit, const ParamRecord* rec);
int DUI_SetupNumberEditEx(HWND edit, const ParamRecord* rec, const ParamValue* minimum, const ParamValue* maximum,
                          const int* decimals);
// half: 0 the "from" edit (low 16 bits), 1 the "to" edit (high 16 bits).
int DUI_SetupRangeEdit(HWND edit, int half, const ParamRecord* rec);
int DUI_UpdateRangeLimits(HWND edit, int half, const ParamRecord* rec, const uint32_t* minPair,
                          const uint32_t* maxPair);
int DUI_SetRangeLimits(HWND page, DeviceContext* dev, int index, const uint32_t* minPair, const uint32_t* maxPair);
int DUI_FixRangeOrder(HWND page, int editedHalf, int index, DeviceContext* dev);

// ---- Info tables (DPK_INFO blocks in a table control) -------------------------------
// The table control's class must be registered before a table is made.
// 1; 0 when the descriptor does not parse or the table cannot be made.
int DUI_CreateInfoTable(HWND page, int id, const wchar_t* caption, const wchar_t* descriptor, int width, int height,
                        int column, int row);
// One table row per whole row of the block. 1; 0 when the parameter is not
// a DVT_BLOB of kind DPK_INFO with a descriptor and a block.
int DUI_ShowInfoTable(HWND page, int index, DeviceContext* dev);
// At most min(table rows, block rows) rows back into the block. 1, 0 as above.
int DUI_ReadInfoTable(HWND page, int index, DeviceContext* dev);
int DUI_SetTableColumnRange(HWND page, int controlId, int column, double minimum, double maximum);
// Frees the value lists the table of controlId was given. 1.
int DUI_FreeInfoTableLists(HWND page, int controlId);
int DEV_FreeInfoTableCells(HWND page, int controlId);

// ---- Values between controls and records -----------------------------------------
// 1; 0 when the control is missing or holds no valid value.
int DUI_ShowParamValue(HWND page, int index, DeviceContext* dev);
int DUI_ReadParamValue(HWND page, int index, DeviceContext* dev);
// Every adjustable record (DPF_RECORDED and DPF_WRITABLE). 1.
int DUI_ShowSettings(HWND page, DeviceContext* dev);
int DUI_ReadSettings(HWND page, DeviceContext* dev);
int DUI_ShowParamControl(HWND page, int index, DeviceContext* dev, int command);
int DUI_ReleaseParamControl(HWND page, int index, DeviceContext* dev);
int DUI_ReleaseControls(HWND page, DeviceContext* dev);

// The common handler of every page: 1 when it handled the message.
int DUI_SettingsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev);
