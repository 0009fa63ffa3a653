// The USB-HID starter and marker: two digital inputs and an analog input
// whose comparator forms a third, reported as HID measurement reports and
// turned into the "Inputs" and "Voltage" signals and the station's trigger
// actions (external start, stop, mark and the rest).
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;
struct DeviceInfo;
struct ItemList;

// Parameter indices (fixed: methods keep settings and signals by index).
#define B30H_DUMMY 0
#define B30H_INPUTS 1
#define B30H_VOLTAGE 2
#define B30H_SHARE 3
#define B30H_THRESH_UP 4
#define B30H_THRESH_DOWN 5
#define B30H_CONFI0 6
#define B30H_EVENT 12
#define B30H_THREAD 13
#define B30H_PARAM_COUNT 14
#define B30H_ROWS 5
#define B30H_INPUT_COUNT 3

// The unit on the bus.
#define B30H_VENDOR 0x03EB
#define B30H_PRODUCT 0x2013
#define B30H_MAX_UNITS 10

int B30H_Info(DeviceContext* dev, DeviceInfo* out);
int B30H_Create(DeviceContext* dev, int reserved);

int B30H_Open(DeviceContext* dev);
int B30H_Close(DeviceContext* dev);
int B30H_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int B30H_FindDevices(DeviceContext* dev, ItemList* list);
int B30H_Search(DeviceContext* dev, ItemList* list);
int B30H_Validate(DeviceContext* dev, int index);
int B30H_Event(DeviceContext* dev, int code, int arg);
// Closes the vanished unit and tries to reopen it (16 times, 500 ms apart,
// ended early by the thread's stop event). true when it is open again.
bool B30H_Reconnect(DeviceContext* dev);
// One pass of the reader over count bytes of whole reports of reportLen
// bytes, as the acquisition thread makes it after a read: the samples go to
// the signals' queues. 0, or 2 when no report held a sample.
uint32_t B30H_DecodeReports(DeviceContext* dev, const uint8_t* bytes, uint32_t count, uint32_t reportLen,
                            double t0);
#if VELTAR_DRIVER_PAGES
#include "platform/gui/winuser_dlg.h"
INT_PTR B30H_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR B30H_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The Communication page: the unit's address from a list of ten, Test, and
// Search with its "Search result" choice.
INT_PTR B30H_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR B30H_SelectDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The "Search result" choice over a search's entries (lParam, an ItemList),
// its rows written by fill: ends with the chosen row, -1 on Cancel.
INT_PTR B30H_ResultDlgProcOf(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                             void (*fill)(HWND listView, ItemList* list));
// The search's entries as rows: address, name, version, serial number.
void B30H_FillDeviceList(HWND listView, ItemList* list);
// The first selected row, -1 when none.
int B30H_GetSelectedRow(HWND listView);
#endif
// The address text's unit number minus one: 0..9 (outside 1..10: 9).
int B30H_AddressIndex(const wchar_t* userId);
