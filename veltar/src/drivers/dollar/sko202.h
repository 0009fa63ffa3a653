// The SKO202 column oven's tables and routines that its later form, the
// RQ10+ sample concentrator, shares: the records and actions, the status
// query, the calibration-constant write, the actions and the stop sequence.
#pragma once

#include <cstdint>

struct DeviceContext;
struct DeviceProgress;

enum SkoParam { SKO_SET = 0, SKO_TEMP, SKO_STATUS, SKO_ERROR, SKO_CALIB, SKO_PARAM_COUNT };

// The five records and two actions; 14 when a table cannot be had.
int SKO202_BuildTables(DeviceContext* dev);
// "$?STA\r": the status byte into Status and the error byte into Error.
int SKO202_ReadStatus(DeviceContext* dev);
// "$CS\r", the "$?" prompt, then the eight hexadecimal digits, and the wait
// while the unit stores them.
int SKO202_WriteCalibConst(DeviceContext* dev, uint32_t constant);
// The write switch: the set temperature (x 10) by setFormat, the constant;
// 1 for anything else.
union ParamValue;
int SKO202_WriteWith(DeviceContext* dev, int index, const ParamValue* value, const char* setFormat);
int SKO202_Action(DeviceContext* dev, int index);
int SKO202_Deinit(DeviceContext* dev, DeviceProgress* progress);

#if VELTAR_DRIVER_PAGES
#include "platform/core/win32.h"
#include "platform/core/winuser.h"
// The text of an error byte, the lowest known bit winning; null for a byte
// with none of them (shown as its number).
const wchar_t* SKO202_ErrorText(uint32_t error);
// The Error control shows the stored error byte's text with `result` as its
// status; false when the byte has no text.
bool SKO202_ShowError(HWND panel, DeviceContext* dev, uint32_t result);
#include "drivers/dollar/ui/dollar_pages.h"
// The oven's panel: its groups and controls (the later form reads with its
// own switch and cycle).
extern const DollarPanelLayout kSkoPanel;
INT_PTR SKO202_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SKO202_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RQ10_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
