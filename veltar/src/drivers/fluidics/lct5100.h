// The LCT5100 column oven, a module of the RS-485 bus (uln_bus.h) addressed
// by the link's user id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/device_context.h"
#include "platform/core/win32.h"

struct ItemList;

// The records, in table order.
enum LCT5100_Param {
    LCT_HEAT = 0,
    LCT_SET_TEMPERATURE,
    LCT_TEMPERATURE,
    LCT_STATUS_WORD,
    LCT_STATE,
    LCT_I_HEAT,
    LCT_D_HEAT,
    LCT_PARAM_COUNT
};

int LCT5100_Info(DeviceContext* dev, DeviceInfo* out);
int LCT5100_Create(DeviceContext* dev, int reserved);
// A connection to the module at the user id's address in link.handle: 0, or
// 2 when the bus gives none.
int LCT5100_Connect(DeviceContext* dev);
int LCT5100_Close(DeviceContext* dev);
int LCT5100_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// The identification list's fields from a reply of length bytes: 1, or 0
// when it is not the oven's (list emptied). Exposed for the fuzz target.
int LCT5100_ParseIdent(const char* reply, int length, wchar_t* list, size_t size);
// Every address of the bus in turn; the number of entries added.
int LCT5100_Search(DeviceContext* dev, ItemList* results);
int LCT5100_Validate(DeviceContext* dev, int index);
int LCT5100_Read(DeviceContext* dev, int index);
int LCT5100_Write(DeviceContext* dev, int index, const ParamValue* value);
int LCT5100_ReadState(DeviceContext* dev);
int LCT5100_ReadTemperature(DeviceContext* dev, int mode, double* value, double* time);
int LCT5100_ReadStatusWord(DeviceContext* dev);
int LCT5100_SetHeat(DeviceContext* dev, bool on);
int LCT5100_SetTemperature(DeviceContext* dev, double celsius);
// The state word as the panel shows it ("Idle", "Ready", "Not ready" through
// the catalogue, else the number); text is returned.
const wchar_t* LCT5100_StateText(uint32_t word, wchar_t* text, size_t size);

#if VELTAR_DRIVER_PAGES
INT_PTR LCT5100_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LCT5100_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LCT5100_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LCT5100_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LCT5100_SearchResultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif
