// The "Devices" page of the method settings dialog: the drivers the system
// offers beside the devices of the working copy; adding, removing, moving,
// searching for and configuring devices, marking drivers for the automatic
// search, and a driver's information. Every change of the device list is
// carried into the copy's control configuration and into the device-name
// list behind the example file name.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct DeviceContext;
struct DeviceList;
struct ItemList;
struct ParamRecord;
struct ControlConfig;

// One enabled signal of the station, numbered over all devices.
struct SignalRef {
    uint32_t deviceIndex;
    DeviceContext* device;
    uint32_t paramIndex;
    ParamRecord* param;
    int32_t number;
    wchar_t name[82];  // the label, or the signal's name when it has none
};

#define MDL_MAX_DEVICES 15

// Template 2030, lParam = the working copy (MethodRecord).
INT_PTR CALLBACK MDL_DevicesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Inserts the line of drivers[index] at that position of the list box.
// 6 for a missing window or driver array; else 0.
int MDL_InsertDriverItem(HWND list, int index, void* const* drivers, const wchar_t* marks, int width);
// Refills the loaded-devices list of the page. 6 for a missing window or list.
int MDL_FillDeviceList(HWND page, const DeviceList* devices);
void MDL_UpdateDeviceButtons(HWND page, int driverCount, int availableSel, int deviceCount, int loadedSel, int level);

// The SignalRef item callback, and the enabled signals of a device list
// appended to list; the number appended.
int MDL_SignalRefProc(void** slot, int op, void* arg);
int MDL_ListSignals(ItemList* list, const DeviceList* devices);
// The first entry with the device and parameter index; its number to
// *number when given. 1 when found.
int MDL_FindSignalRef(ItemList* list, uint32_t deviceIndex, uint32_t paramIndex, int32_t* number);
// Follows a device setup in the control configuration: the fraction signal
// moves with its device and parameter; inputs and outputs whose signal is
// gone are switched off. 1 when something changed.
int MDL_ReconcileControlSignals(ControlConfig* config, ItemList* before, ItemList* after);
